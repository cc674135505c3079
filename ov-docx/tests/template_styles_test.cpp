// The template reader: the style XML sanitiser, the theme, the style part and the fonts.

#include <gtest/gtest.h>

#include <memory>

#include "template_support.hpp"

namespace ov_docx::test {
namespace {

// Checks how a template's styling is read, from single elements up to whole packages. The
// sanitiser tests parse one element beside a hand-built theme and compare the exact XML that comes
// back. The style, theme item and font tests fill a Dotx with parts, import it through templ, and
// look at both the resulting house data and the report items picked by key. Theme values link the
// two levels: a font or colour named through the theme has to be resolved before it can appear in
// the stored run properties or the font list.
tpl::Theme office_theme() {
  tpl::Theme theme;
  theme.major = "Cambria";
  theme.minor = "Calibri";
  theme.colours = {{"dk1", "000000"}, {"lt1", "FFFFFF"}, {"dk2", "1F497D"}, {"accent1", "4F81BD"}, {"hlink", "0000FF"}};
  return theme;
}

// The element is wrapped in a root that declares the namespaces, because a prefix resolves only
// through a declaration in scope. The sanitiser then gets the root's first element child, so the
// wrapper never shows in the result. It holds the theme through a shared pointer to a copy, which
// leaves the caller's theme untouched.
std::string sanitised(std::string_view element, const tpl::Theme& theme = office_theme()) {
  const tpl::San san(std::make_shared<tpl::Theme>(theme));
  const std::string text = "<root " + std::string(kNs) + " " + std::string(kA) + ">" + std::string(element) + "</root>";
  auto tree = tree_of(text);
  return san.element(*tree.root().elements().begin());
}

// Output is compared as a whole string, so attribute order, self-closing tags and quoting are part
// of what is fixed here, not just the meaning of the XML.
TEST(TemplateSanitiser, WritesTheGoldenBytes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Slot names are mapped before the look-up: text1 finds dk1 and gives 000000, hyperlink finds
  // hlink and gives 0000FF. Which attribute receives the colour depends on the element: w:fill for
  // w:shd, w:color for w:u, w:val for w:color. For fonts the major or minor half of the name
  // decides, so majorEastAsia gives Cambria and minorBidi gives Calibri. A w:t holding only spaces
  // loses xml:space together with its text and shrinks to an empty tag.
  const Case cases[] = {
      // Theme fonts become the theme's own; an explicit font stays and only the missing one is added.
      {R"(<w:rFonts w:asciiTheme="minorHAnsi" w:hAnsiTheme="minorHAnsi"/>)", R"(<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/>)"},
      {R"(<w:rFonts w:ascii="Arial" w:asciiTheme="minorHAnsi" w:hAnsiTheme="minorHAnsi"/>)", R"(<w:rFonts w:ascii="Arial" w:hAnsi="Calibri"/>)"},
      {R"(<w:rFonts w:asciiTheme="majorHAnsi" w:eastAsiaTheme="majorEastAsia" w:cstheme="minorBidi"/>)",
       R"(<w:rFonts w:ascii="Cambria" w:eastAsia="Cambria" w:cs="Calibri"/>)"},
      // Theme colours fill an automatic or missing value and never replace a given one.
      {R"(<w:color w:val="auto" w:themeColor="text1"/>)", R"(<w:color w:val="000000"/>)"},
      {R"(<w:color w:val="365F91" w:themeColor="accent1" w:themeShade="BF"/>)", R"(<w:color w:val="365F91"/>)"},
      {R"(<w:shd w:val="clear" w:color="auto" w:themeColor="accent1"/>)", R"(<w:shd w:val="clear" w:color="auto" w:fill="4F81BD"/>)"},
      {R"(<w:u w:val="single" w:themeColor="hyperlink"/>)", R"(<w:u w:val="single" w:color="0000FF"/>)"},
      // An unknown slot loses the theme attribute all the same.
      {R"(<w:color w:val="auto" w:themeColor="accent6"/>)", R"(<w:color w:val="auto"/>)"},
      // Other elements keep theme-like attributes.
      {R"(<w:lang w:val="en-US" w:themeX="1"/>)", R"(<w:lang w:val="en-US" w:themeX="1"/>)"},
      // Revision ids, other namespaces and comments go.
      {R"(<w:p w:rsidR="00A1" w:rsidRDefault="00A1" w14:paraId="1A2B" w:rsid="1"><!-- note --><w:r><w:t>A</w:t></w:r></w:p>)",
       R"(<w:p><w:r><w:t>A</w:t></w:r></w:p>)"},
      {R"(<w:rPr><mc:AlternateContent><mc:Choice Requires="w14"><w:b/></mc:Choice></mc:AlternateContent><w:i/></w:rPr>)",
       R"(<w:rPr><w:i/></w:rPr>)"},
      {R"(<w:r><w:t xml:space="preserve">   </w:t><w:t>Fish &amp; "chips"</w:t></w:r>)",
       R"(<w:r><w:t/><w:t>Fish &amp; &quot;chips&quot;</w:t></w:r>)"},
      // The border container is not cleaned; each border is.
      {R"(<w:pBdr w:themeColor="accent1"><w:top w:val="single" w:themeColor="accent1"/></w:pBdr>)",
       R"(<w:pBdr w:themeColor="accent1"><w:top w:val="single" w:color="4F81BD"/></w:pBdr>)"},
      {R"(<x:other xmlns:x="urn:x"/>)", ""},
  };
  // The input is the failure message, since the cases have no names of their own.
  for (const Case& c : cases) EXPECT_EQ(sanitised(c.in), c.out) << c.in;
}

// An empty theme still takes the theme attributes away; there is just nothing to put in their
// place. The font therefore ends with no w:ascii at all, and the colour stays auto.
TEST(TemplateSanitiser, WithoutThemeLeavesValuesUnresolved) {
  EXPECT_EQ(sanitised(R"(<w:rFonts w:asciiTheme="minorHAnsi" w:hint="eastAsia"/>)", tpl::Theme{}), R"(<w:rFonts w:hint="eastAsia"/>)");
  EXPECT_EQ(sanitised(R"(<w:color w:val="auto" w:themeColor="text1"/>)", tpl::Theme{}), R"(<w:color w:val="auto"/>)");
}

// A system colour is read from lastClr, not from its symbolic val. A slot repeated within the
// scheme takes the later value, so accent1 ends as C0504D, and dk2 from the second scheme must not
// leak in.
TEST(TemplateTheme, ReadsFontsAndTheFirstColourScheme) {
  auto tree = tree_of(std::string("<a:theme ") + std::string(kA) +
                      "><a:themeElements><a:clrScheme name=\"A\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                      "<a:accent1><a:srgbClr val=\"4f81bd\"/></a:accent1><a:accent1><a:srgbClr val=\"C0504D\"/></a:accent1></a:clrScheme>"
                      "<a:clrScheme name=\"B\"><a:dk2><a:srgbClr val=\"111111\"/></a:dk2></a:clrScheme>"
                      "<a:fontScheme><a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont>"
                      "<a:minorFont><a:latin typeface=\"\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>");
  const tpl::Theme theme = tpl::Theme::read(tree);
  EXPECT_EQ(theme.major, "Cambria");
  // An empty typeface counts as no font, so that later code never names a font with an empty
  // string.
  EXPECT_EQ(theme.minor, std::nullopt);
  // The transparent comparator is part of the map's type, and the comparison below needs both
  // sides to have the same type.
  const std::map<std::string, std::string, std::less<>> want = {{"dk1", "000000"}, {"accent1", "C0504D"}};
  EXPECT_EQ(theme.colours, want);
}

TEST(TemplateStyles, ReadsDefaultsLatentStylesAndEachStyle) {
  Dotx d;
  // Five style elements go in with deliberate oddities: a second rPr, a missing type, a missing
  // id, a repeated id and several spellings of the default flag.
  d.styles_xml(
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Garamond"/><w:lang w:val="de-CH"/></w:rPr></w:rPrDefault>)"
      R"(<w:pPrDefault><w:pPr><w:spacing w:after="200"/></w:pPr></w:pPrDefault></w:docDefaults>)"
      R"(<w:latentStyles w:defQFormat="0" w:count="2"><w:lsdException w:name="Normal" w:qFormat="1"/></w:latentStyles>)"
      R"(<w:style w:type="character" w:styleId="Strong"><w:rPr><w:b/></w:rPr><w:rPr><w:i/></w:rPr></w:style>)"
      R"(<w:style w:type="table" w:styleId="Grid" w:default="on" w:customStyle="true"><w:name w:val="Table Grid"/>)"
      R"(<w:basedOn w:val="TableNormal"/><w:uiPriority w:val="59"/><w:rsid w:val="00AB"/><w:pPr><w:spacing w:after="0"/></w:pPr>)"
      R"(<w:tblPr><w:tblBorders/></w:tblPr><w:tblStylePr w:type="firstRow"><w:rPr><w:b/></w:rPr></w:tblStylePr><w:trPr/><w:qFormat/></w:style>)"
      R"(<w:style w:styleId="Plain" w:default="yes"><w:name w:val="Plain"/><w:next w:val="Plain"/><w:link w:val="PlainChar"/><w:pPr/></w:style>)"
      R"(<w:style w:type="paragraph"><w:name w:val="No id"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Plain" w:default="0"><w:name w:val="Plain again"/></w:style>)");
  const auto t = templ(d);
  const auto& h = t.house;
  EXPECT_EQ(h.default_rpr, R"(<w:rFonts w:ascii="Garamond"/><w:lang w:val="de-CH"/>)");
  EXPECT_EQ(h.default_ppr, R"(<w:spacing w:after="200"/>)");
  EXPECT_EQ(h.lang, "de-CH");
  // The house keeps the full tag, while the template's own language is only the part before the
  // hyphen: de-CH becomes de.
  EXPECT_EQ(t.lang, "de");
  EXPECT_EQ(h.latent, R"(<w:latentStyles w:defQFormat="0" w:count="2"><w:lsdException w:name="Normal" w:qFormat="1"/></w:latentStyles>)");
  // Four of the five remain, because the style without an id is skipped. This has to be an ASSERT,
  // as the indexing below relies on the size.
  ASSERT_EQ(h.styles.size(), 4u);
  EXPECT_EQ(h.styles[0].id, "Strong");
  // A style without a w:name takes its id as its name.
  EXPECT_EQ(h.styles[0].name, "Strong");
  EXPECT_EQ(h.styles[0].kind, "character");
  // Only the first rPr counts; the italic in the second one is ignored.
  EXPECT_EQ(h.styles[0].rpr, "<w:b/>");
  const auto& grid = h.styles[1];
  EXPECT_EQ(grid.name, "Table Grid");
  EXPECT_EQ(grid.based_on, "TableNormal");
  EXPECT_TRUE(grid.default_);
  EXPECT_TRUE(grid.custom);
  // The two interface elements are gathered although other children stand between them, and w:rsid
  // is dropped on the way.
  EXPECT_EQ(grid.ui, R"(<w:uiPriority w:val="59"/><w:qFormat/>)");
  EXPECT_EQ(grid.ppr, R"(<w:spacing w:after="0"/>)");
  // Children without a field of their own are kept here in source order, conditional formats
  // included.
  EXPECT_EQ(grid.rest, R"(<w:tblPr><w:tblBorders/></w:tblPr><w:tblStylePr w:type="firstRow"><w:rPr><w:b/></w:rPr></w:tblStylePr><w:trPr/>)");
  const auto& plain = h.styles[2];
  // A style that states no type is taken as a paragraph style.
  EXPECT_EQ(plain.kind, "paragraph");
  EXPECT_FALSE(plain.default_);
  EXPECT_EQ(plain.next, "Plain");
  EXPECT_EQ(plain.link, "PlainChar");
  EXPECT_EQ(plain.ppr, "");
  // A repeated id does not replace the earlier style; both stay in the list, in source order.
  EXPECT_EQ(h.styles[3].name, "Plain again");
  // Several of these styles have no paragraph properties, and the JSON leaves the key out for them
  // instead of writing an empty string.
  EXPECT_EQ(h.to_json().find("\"ppr\":\"\""), std::string::npos);
}

TEST(TemplateStyles, DefaultFlagValues) {
  // The first pair spells out its type so that the bare braces after it can convert to it. Only 1,
  // on and true switch the flag on; yes is not one of the accepted words.
  for (auto [value, want] : {std::pair{"0", false}, {"false", false}, {"yes", false}, {"1", true}, {"on", true}, {"true", true}}) {
    Dotx d;
    d.styles_xml(para_style("S", "S", "", std::string(" w:default=\"") + value + "\""));
    EXPECT_EQ(templ(d).house.styles.at(0).default_, want) << value;
  }
}

TEST(TemplateStyles, DefaultsWithoutRunPropertiesStillReadParagraphOnes) {
  Dotx d;
  d.styles_xml(R"(<w:docDefaults><w:pPrDefault><w:pPr><w:jc w:val="both"/></w:pPr></w:pPrDefault></w:docDefaults>)");
  const auto t = templ(d);
  EXPECT_EQ(t.house.default_rpr, "");
  EXPECT_EQ(t.house.lang, std::nullopt);
  // With no language in the run defaults the template falls back to en, while the house language
  // stays unset, so the two can still be told apart.
  EXPECT_EQ(t.lang, "en");
  EXPECT_EQ(t.house.default_ppr, R"(<w:jc w:val="both"/>)");
}

TEST(TemplateStyles, WithoutStylePartUsesWordDefaults) {
  Dotx d;
  const auto t = templ(d);
  const auto s = items(t, "styles");
  ASSERT_EQ(s.size(), 1u);
  // The absence is reported but does not fail the import, which goes on with an empty style list.
  EXPECT_EQ(s[0].outcome, tpl::Outcome::left);
  EXPECT_EQ(s[0].detail, "the template has no style part: Word's own defaults are used");
  EXPECT_TRUE(t.house.styles.empty());
}

TEST(TemplateTheme, ItemOnlyWhenTheStylesUseTheTheme) {
  const std::string theme =
      "<a:fontScheme name=\"x\"><a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont>"
      "<a:minorFont><a:latin typeface=\"Cambria\"/></a:minorFont></a:fontScheme>";
  // An empty detail means that no theme item may be reported. A complex-script theme font alone is
  // such a case, while a theme colour alone is enough to raise the item, even though its text
  // names fonts.
  struct Case {
    std::string_view rpr;
    std::optional<std::string_view> detail;
  };
  const Case cases[] = {
      {R"(<w:rFonts w:cstheme="minorBidi"/>)", std::nullopt},
      {R"(<w:color w:val="000000"/>)", std::nullopt},
      {R"(<w:color w:val="auto" w:themeColor="text1"/>)", "resolved to \u201cCambria\u201d"},
      {R"(<w:rFonts w:asciiTheme="minorHAnsi"/>)", "resolved to \u201cCambria\u201d"},
  };
  for (const Case& c : cases) {
    Dotx d;
    d.theme(theme);
    d.styles_xml(para_style("Normal", "Normal", "<w:rPr>" + std::string(c.rpr) + "</w:rPr>", " w:default=\"1\""));
    const auto t = templ(d);
    const auto got = items(t, "theme");
    if (!c.detail) {
      EXPECT_TRUE(got.empty()) << c.rpr;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.rpr;
    // Major and minor are both Cambria here, and the font is named once.
    EXPECT_EQ(got[0].detail, *c.detail);
  }
  // Two fonts in byte order, and no fonts at all.
  Dotx two;
  two.theme("<a:fontScheme name=\"x\"><a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont>"
            "<a:minorFont><a:latin typeface=\"Calibri\"/></a:minorFont></a:fontScheme>");
  two.styles_xml(para_style("N", "N", R"(<w:rPr><w:rFonts w:asciiTheme="minorHAnsi"/></w:rPr>)"));
  // The minor font comes first because the names are sorted, not listed in major and minor order.
  EXPECT_EQ(items(templ(two), "theme").at(0).detail, "resolved to \u201cCalibri\u201d and \u201cCambria\u201d");
  Dotx none;
  none.styles_xml(para_style("N", "N", R"(<w:rPr><w:color w:themeColor="text1"/></w:rPr>)"));
  // Without a theme part the item still appears, since the style does refer to the theme; its text
  // then ends right after the space.
  EXPECT_EQ(items(templ(none), "theme").at(0).detail, "resolved to ");
}

TEST(TemplateFonts, CollectsEveryNamedFontAndReportsTheSubstitutes) {
  Dotx d;
  d.theme("<a:fontScheme name=\"x\"><a:minorFont><a:latin typeface=\"Calibri\"/></a:minorFont></a:fontScheme>");
  d.styles_xml(
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:hAnsiTheme="minorHAnsi"/></w:rPr></w:rPrDefault></w:docDefaults>)" +
      para_style("A", "A", R"(<w:rPr><w:rFonts w:ascii="ARIAL" w:hAnsi="ARIAL"/></w:rPr>)") +
      para_style("B", "B", R"(<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Garamond"/></w:rPr>)") +
      para_style("C", "C", R"(<w:rPr><w:rFonts w:ascii="Times New Roman Bold"/></w:rPr>)"));
  const auto t = templ(d);
  const std::vector<std::string> fonts = {"ARIAL", "Arial", "Calibri", "Garamond", "Times New Roman Bold"};
  // Sorting is by bytes and spelling counts: ARIAL and Arial are two entries, and R sorts before
  // r. Calibri gets in only through the theme font of the document defaults.
  EXPECT_EQ(t.house.fonts, fonts);
  const auto got = items(t, "font");
  // Garamond and Times New Roman Bold are in the font list but raise no item.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].what, "the font \u201cARIAL\u201d");
  // The substitute is found despite the capitals, and the text repeats the name as the template
  // spelled it.
  EXPECT_EQ(got[0].detail, "laid out with \u201cLiberation Sans\u201d, which has its metrics; the Word export names \u201cARIAL\u201d");
  EXPECT_EQ(got[1].what, "the font \u201cArial\u201d");
  EXPECT_EQ(got[2].what, "the font \u201cCalibri\u201d");
  EXPECT_EQ(got[2].detail, "laid out with \u201cCarlito\u201d, which has its metrics; the Word export names \u201cCalibri\u201d");
  EXPECT_EQ(got[2].outcome, tpl::Outcome::approximated);
}

}  // namespace
}  // namespace ov_docx::test

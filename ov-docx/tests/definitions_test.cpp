// The shared attribute functions and number readers, and the theme, styles and numbering readers.

#include <gtest/gtest.h>

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/numbers.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using namespace ov_docx::import;
using ov_model::Align;

// Runs each text through all three readers, so a row shows where their ranges part. A number out
// of range is refused, never clamped or wrapped.
TEST(Numbers, SignsDigitsAndOverflow) {
  // The expected values use types wider than the ranges under test, so 4294967295 and -2147483648
  // can be written down as they are. An empty optional means that the reader refuses the text.
  struct Case {
    std::string text;
    std::optional<int> u8;
    std::optional<long long> u32;
    std::optional<long long> i32;
  };
  // The rows sit on both sides of each limit: 255 and 256 for u8, 4294967295 and 4294967296 for
  // u32, 2147483647 and 2147483648 for i32, with the negative limit as well. One leading plus and
  // leading zeros are accepted. Spaces, a second sign, a fraction, a hex prefix and bytes outside
  // ASCII are not.
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"3", 3, 3, 3},
      {"+3", 3, 3, 3},
      {"08", 8, 8, 8},
      {"255", 255, 255, 255},
      {"256", std::nullopt, 256, 256},
      {"-1", std::nullopt, std::nullopt, -1},
      {"-720", std::nullopt, std::nullopt, -720},
      {"4294967295", std::nullopt, 4294967295LL, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"2147483647", std::nullopt, 2147483647LL, 2147483647LL},
      {"-2147483648", std::nullopt, std::nullopt, -2147483648LL},
      {"2147483648", std::nullopt, 2147483648LL, std::nullopt},
      {"-2147483649", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"++3", std::nullopt, std::nullopt, std::nullopt},
      {"+-3", std::nullopt, std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt, std::nullopt},
      {"3 ", std::nullopt, std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"\xD9\xA3", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make the empty text and the rows with a leading or trailing space recognisable in
    // a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    auto u8 = read_u8(c.text);
    auto u32 = read_u32(c.text);
    auto i32 = read_i32(c.text);
    // Each result is widened to the type of its column, so that the comparison is between numbers
    // of one type.
    EXPECT_EQ(u8 ? std::optional<int>(*u8) : std::nullopt, c.u8);
    EXPECT_EQ(u32 ? std::optional<long long>(*u32) : std::nullopt, c.u32);
    EXPECT_EQ(i32 ? std::optional<long long>(*i32) : std::nullopt, c.i32);
  }
  // A missing attribute can be passed straight to a reader, which answers with no value.
  EXPECT_EQ(read_u8(std::optional<std::string_view>()), std::nullopt);
}

// The snippet sets traps for a lookup by local name alone: a jc element in another namespace comes
// first, and the first real w:jc carries its val in that other namespace.
TEST(Attrs, ElementsAndValuesInTheMainNamespace) {
  Snippet s("<w:pPr xmlns:o=\"urn:o\"><o:jc w:val=\"left\"/><w:jc o:val=\"right\"/><w:jc w:val=\"center\"/>"
            "<w:ind w:start=\"360\" w:hanging=\"-20\"/></w:pPr>");
  xml::Node ppr = s.node();
  EXPECT_EQ(w(ppr, "jc").attr("urn:o", "val"), "right") << "the first w:jc, not o:jc";
  // The first w:jc has no w:val, and that settles it: the search does not go on to the second w:jc
  // with center.
  EXPECT_EQ(val(w(ppr, "jc")), std::nullopt);
  EXPECT_EQ(child_val(ppr, "jc"), std::nullopt);
  EXPECT_EQ(child_val(ppr, "missing"), std::nullopt);
  // A null node gives a null node back, so lookups can be chained without a test at each step.
  EXPECT_FALSE(w(xml::Node(), "jc"));
  xml::Node ind = w(ppr, "ind");
  // There is no w:left here, so the second name is tried and w:start supplies 360.
  EXPECT_EQ(number_attr(ind, "left", "start"), 360);
  // Without a second name, w:start is not considered, though it is there.
  EXPECT_EQ(number_attr(ind, "left"), std::nullopt);
  EXPECT_EQ(number_attr(ind, "hanging"), -20);
  EXPECT_EQ(number_attr(ind, "firstLine"), std::nullopt);
  Snippet both("<w:ind w:left=\"x\" w:start=\"100\" w:right=\"-720\" w:end=\"5\"/>");
  // Here w:left is present but unreadable. The result is no value, not the 100 from w:start: the
  // fallback is for a missing attribute, not for a bad one.
  EXPECT_EQ(number_attr(both.node(), "left", "start"), std::nullopt) << "the first name present decides";
  EXPECT_EQ(number_attr(both.node(), "right", "end"), -720);
}

// An element without a value is on. Of the values tried, exactly 0, off, none and false turn it
// off; the comparison is case-sensitive, so FALSE counts as on, as does an empty value.
TEST(Attrs, OnOff) {
  const std::pair<std::string, bool> cases[] = {
      {"<w:b/>", true},                 {"<w:b w:val=\"1\"/>", true},    {"<w:b w:val=\"on\"/>", true},
      {"<w:b w:val=\"true\"/>", true},  {"<w:b w:val=\"FALSE\"/>", true}, {"<w:b w:val=\"\"/>", true},
      {"<w:b w:val=\"0\"/>", false},    {"<w:b w:val=\"off\"/>", false},  {"<w:b w:val=\"none\"/>", false},
      {"<w:b w:val=\"false\"/>", false},
  };
  for (const auto& [el, want] : cases) EXPECT_EQ(on(Snippet(el).node()), want) << el;
}

// Font names are matched whole and without regard to case, while alignment words have to match
// exactly.
TEST(Attrs, FontsAndAlignment) {
  // Arial Narrow and Calibri Light show that a known name at the start is not enough. A font
  // without a replacement comes back as it was written, the empty name included.
  const std::pair<std::string, std::string> fonts[] = {
      {"Arial", "Liberation Sans"},   {"ARIAL", "Liberation Sans"},         {"times new roman", "Liberation Serif"},
      {"Calibri", "Carlito"},         {"cAMBRIA", "Caladea"},               {"Arial Narrow", "Arial Narrow"},
      {"Calibri Light", "Calibri Light"}, {"", ""},                         {"Georgia", "Georgia"},
  };
  for (const auto& [word, mine] : fonts) EXPECT_EQ(ours(word), mine) << word;
  // The justified variants all collapse into one alignment. The model's own word, justify, is not
  // a value of the file format and gives none, as does Center with its capital.
  const std::pair<std::string, std::optional<Align>> aligns[] = {
      {"left", Align::left},         {"start", Align::left},          {"right", Align::right},
      {"end", Align::right},         {"center", Align::center},       {"both", Align::justify},
      {"distribute", Align::justify}, {"lowKashida", Align::justify}, {"mediumKashida", Align::justify},
      {"highKashida", Align::justify}, {"thaiDistribute", Align::justify}, {"Center", std::nullopt},
      {"justify", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& [v, want] : aligns) EXPECT_EQ(align(v), want) << v;
  EXPECT_EQ(align(std::optional<std::string_view>()), std::nullopt);
}

// Merge works in place on a list of inlines. Two texts join only when their mark lists are equal
// element by element, so the same marks in another order keep them apart.
TEST(Attrs, MergeJoinsEqualMarksAndDropsEmptyText) {
  using ov_model::Inline;
  using ov_model::Mark;
  using ov_model::Text;
  const std::vector<Mark> bold = {Mark(Mark::Strong{})};
  const std::vector<Mark> both = {Mark(Mark::Strong{}), Mark(Mark::Em{})};
  const std::vector<Mark> reversed = {Mark(Mark::Em{}), Mark(Mark::Strong{})};
  struct Case {
    std::string what;
    std::vector<Inline> in, out;
  };
  // In the first case the empty bold text is dropped before it can separate its neighbours: a and
  // b then meet with equal marks and become ab. In the break case only b and c join, because a
  // stands on the far side of the break.
  const std::vector<Case> cases = {
      {"equal marks join over an empty text", {Text{"a", {}}, Text{"", bold}, Text{"b", {}}}, {Text{"ab", {}}}},
      {"other marks stay apart", {Text{"a", {}}, Text{"b", bold}}, {Text{"a", {}}, Text{"b", bold}}},
      {"the order of marks counts", {Text{"a", both}, Text{"b", reversed}}, {Text{"a", both}, Text{"b", reversed}}},
      {"a break stops joining",
       {Text{"a", {}}, ov_model::HardBreak{}, Text{"b", {}}, Text{"c", {}}},
       {Text{"a", {}}, ov_model::HardBreak{}, Text{"bc", {}}}},
      {"only empty texts", {Text{"", {}}, Text{"", bold}}, {}},
  };
  // Each case is copied because merge changes its argument and the table is const.
  for (Case c : cases) {
    merge(c.in);
    EXPECT_EQ(c.in, c.out) << c.what;
  }
}

// The base is a folder, not the name of the part that holds the relationship. Results carry no
// leading slash, in the form of the names inside the package.
TEST(Attrs, ResolveTargets) {
  struct Case {
    std::string base, target, name;
  };
  // A target with a leading slash ignores the base. Otherwise segments are pushed and popped: word
  // with a/../b.xml goes word, a, back to word, then b.xml. Going up beyond the root stops there,
  // so word with ../../../x.xml gives x.xml. Empty and single-dot segments vanish, and letter case
  // is kept, as customXML shows.
  const Case cases[] = {
      {"word", "media/image1.png", "word/media/image1.png"},
      {"word", "../customXml/item1.xml", "customXml/item1.xml"},
      {"", "/word/document.xml", "word/document.xml"},
      {"word", "/word/footer1.xml", "word/footer1.xml"},
      {"", "", ""},
      {"word", "", "word"},
      {"word/a", "../../x.xml", "x.xml"},
      {"word", "../../../x.xml", "x.xml"},
      {"", "word//./document.xml", "word/document.xml"},
      {"", "word/document.xml", "word/document.xml"},
      {"word", "./styles.xml", "word/styles.xml"},
      {"word", "a/../b.xml", "word/b.xml"},
      {"customXML", "itemProps1.xml", "customXML/itemProps1.xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.base, c.target), c.name) << c.base << " + " << c.target;
}

// The part before the first hyphen or underscore is lowered and has to be a supported language as
// a whole. So EN_us gives en, while deu is not cut down to de, and es is well formed but gives
// none.
TEST(Attrs, Languages) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"de-CH", "de"},       {"EN_us", "en"},   {"es-ES", std::nullopt}, {"fr", "fr"},
      {"it-IT", "it"},       {"en-GB", "en"},   {"", std::nullopt},      {"-de", std::nullopt},
      {"deu", std::nullopt}, {"x-none", std::nullopt},
  };
  for (const auto& [tag, lang] : cases) EXPECT_EQ(language(tag), lang) << tag;
}

TEST(Attrs, SmallReaders) {
  Snippet sdt("<w:sdt><w:sdtPr/><w:sdtContent><w:p/></w:sdtContent></w:sdt>");
  EXPECT_EQ(sdt_content(sdt.node()).local(), "sdtContent");
  // Without a content element the result is a null node, which tests as false.
  EXPECT_FALSE(sdt_content(Snippet("<w:sdt><w:sdtPr/></w:sdt>").node()));

  // The first flag is the answer expected of is_ins_del, the second that of is_tracked. The row in
  // a foreign namespace separates them: is_ins_del insists on the main namespace, while is_tracked
  // accepts the local name. Both compare whole names, so insert and moveFromRangeStart match
  // neither.
  const std::pair<std::string, std::pair<bool, bool>> tracked[] = {
      {"<w:ins/>", {true, true}},
      {"<w:del/>", {true, true}},
      {"<w:moveFrom/>", {false, true}},
      {"<w:moveTo/>", {false, true}},
      {"<o:ins xmlns:o=\"urn:o\"/>", {false, true}},
      {"<w:insert/>", {false, false}},
      {"<w:moveFromRangeStart/>", {false, false}},
  };
  for (const auto& [el, want] : tracked) {
    Snippet s(el);
    EXPECT_EQ(is_ins_del(s.node()), want.first) << el;
    EXPECT_EQ(is_tracked(s.node()), want.second) << el;
  }
  EXPECT_EQ(symbol_example(Snippet("<w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/>").node()), "Wingdings F0FC");
  // A missing font counts as empty text and the separating space stays, hence the leading space in
  // the result.
  EXPECT_EQ(symbol_example(Snippet("<w:sym w:char=\"F0B7\"/>").node()), " F0B7");
  // A single hyphen, en dash or em dash makes the dash style. Two hyphens, a bullet or no text do
  // not.
  const std::pair<std::string, bool> dashes[] = {
      {"-", true}, {"\u2013", true}, {"\u2014", true}, {"\u2022", false}, {"--", false}, {"", false}, {"o", false}};
  for (const auto& [text, dash] : dashes) EXPECT_EQ(dash_style(text) == "dash", dash) << text;
}

// Only the latin face of each font group matters, and the first group of a name decides, even when
// it holds nothing usable.
TEST(ThemeRead, FirstMajorAndMinorLatinFaces) {
  const std::string ns = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
  // Wraps a body in the elements that a theme part puts around its fonts, so each case shows just
  // what differs.
  auto theme = [&](std::string_view body) {
    return Theme::read(tree_of("<a:theme " + ns + "><a:themeElements><a:fontScheme>" + std::string(body) +
                               "</a:fontScheme></a:themeElements></a:theme>"));
  };
  // The ea element before the latin one is passed over, and its empty typeface does not end the
  // search.
  EXPECT_EQ(theme("<a:majorFont><a:latin typeface=\"Calibri Light\"/></a:majorFont>"
                  "<a:minorFont><a:ea typeface=\"\"/><a:latin typeface=\"Calibri\"/></a:minorFont>"),
            (Theme{"Calibri Light", "Calibri"}));
  // An empty typeface counts as no face, so the theme equals a default one.
  EXPECT_EQ(theme("<a:majorFont><a:latin typeface=\"\"/></a:majorFont>"), (Theme{}));
  EXPECT_EQ(theme("<a:majorFont/><a:majorFont><a:latin typeface=\"Later\"/></a:majorFont>"), (Theme{}))
      << "only the first majorFont is looked at";
  EXPECT_EQ(theme("<x:majorFont xmlns:x=\"urn:x\"><x:latin typeface=\"Any\"/></x:majorFont>"), (Theme{"Any", std::nullopt}))
      << "any namespace";
}

std::string styles_part(std::string_view body) {
  return "<w:styles " + std::string(kW) + ">" + std::string(body) + "</w:styles>";
}

// One part exercises most rules at once: theme fonts, defaults, a style without an id, a repeated
// id and outline levels at the limit. A style added here also changes the expected count below.
TEST(StyleSheetRead, DefaultsStylesAndLanguage) {
  const Theme theme{"Heading Face", "Body Face"};
  StyleSheet sheet = StyleSheet::read(
      tree_of(styles_part(
          "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\"/><w:sz w:val=\"22\"/>"
          "<w:lang w:val=\"de-CH\"/></w:rPr></w:rPrDefault></w:docDefaults>"
          "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
          "<w:pPr><w:jc w:val=\"both\"/></w:pPr><w:rPr><w:lang w:val=\"fr-FR\"/></w:rPr></w:style>"
          "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
          "<w:basedOn w:val=\"Normal\"/><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
          "<w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:rFonts w:asciiTheme=\"majorHAnsi\"/><w:b/></w:rPr></w:style>"
          "<w:style w:type=\"paragraph\" w:styleId=\"Nine\"><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr></w:style>"
          "<w:style w:type=\"paragraph\" w:styleId=\"Eight\"><w:pPr><w:outlineLvl w:val=\"08\"/></w:pPr></w:style>"
          "<w:style w:type=\"paragraph\" w:default=\"True\" w:styleId=\"NotDefault\"/>"
          "<w:style w:type=\"character\"><w:name w:val=\"no id\"/></w:style>"
          "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"/>"
          "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:name w:val=\"Table Grid\"/></w:style>"
          "<w:style w:type=\"paragraph\" w:styleId=\"Grid\"><w:name w:val=\"Replaced\"/></w:style>"
          "<w:latentStyles/>")),
      theme);
  // NotDefault comes later, but its flag is spelt True, which is not accepted.
  // DefaultParagraphFont has a valid flag but is a character style, and only a paragraph style can
  // become the default.
  EXPECT_EQ(sheet.default_style, "Normal");
  EXPECT_EQ(sheet.lang, "de") << "the document defaults' language comes first";
  // The defaults name no font themselves: minorHAnsi is looked up in the theme passed in, whose
  // second face is Body Face.
  EXPECT_EQ(sheet.defaults.font, "Body Face");
  EXPECT_EQ(sheet.defaults.size_hpt, 22u);
  // There are nine style elements. The one without an id is dropped and the two named Grid share
  // an entry, which leaves seven.
  EXPECT_EQ(sheet.styles.size(), 7u);
  const Style& normal = sheet.styles.at("Normal");
  EXPECT_EQ(normal.name, "Normal");
  EXPECT_EQ(normal.jc, Align::justify);
  EXPECT_EQ(normal.based_on, std::nullopt);
  const Style& h1 = sheet.styles.at("Heading1");
  EXPECT_EQ(h1.name, "heading 1");
  EXPECT_EQ(h1.based_on, "Normal");
  EXPECT_EQ(h1.outline, 0);
  // The reference holds the numId as text and the level as a number, in that order.
  EXPECT_EQ(h1.num, (NumPr{"1", 0}));
  EXPECT_EQ(h1.props.font, "Heading Face");
  EXPECT_EQ(h1.props.bold, Tri::on);
  // Outline levels run from 0 to 8. A 9 is left out, not stored, so the style does not pass for a
  // heading.
  EXPECT_EQ(sheet.styles.at("Nine").outline, std::nullopt);
  EXPECT_EQ(sheet.styles.at("Nine").name, "Nine") << "named by its id";
  // The leading zero is harmless, as with the number readers.
  EXPECT_EQ(sheet.styles.at("Eight").outline, 8);
  EXPECT_TRUE(sheet.styles.contains("DefaultParagraphFont"));
  // Ids are shared across style types: the later paragraph style takes the place of the table
  // style with the same id.
  EXPECT_EQ(sheet.styles.at("Grid").name, "Replaced");
}

// Two default styles pull in opposite directions: the last one becomes the default style, but the
// first one with a supported language sets the language. So B and it come out of the same part.
TEST(StyleSheetRead, LanguageFromTheDefaultStyleAndTheLastDefault) {
  StyleSheet only_style = StyleSheet::read(
      tree_of(styles_part("<w:style w:type=\"paragraph\" w:default=\"on\" w:styleId=\"A\"><w:rPr><w:lang w:val=\"it-IT\"/></w:rPr></w:style>"
                          "<w:style w:type=\"paragraph\" w:default=\"true\" w:styleId=\"B\"><w:rPr><w:lang w:val=\"en-US\"/></w:rPr></w:style>")),
      {});
  EXPECT_EQ(only_style.default_style, "B") << "a later default replaces an earlier one";
  EXPECT_EQ(only_style.lang, "it") << "the language is taken while none is known";
  StyleSheet spanish = StyleSheet::read(
      tree_of(styles_part("<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"es-ES\"/></w:rPr></w:rPrDefault></w:docDefaults>")), {});
  // An unsupported language leaves the sheet without one; no fallback is put in its place.
  EXPECT_EQ(spanish.lang, std::nullopt);
  // A part without styles reads as a default sheet, so nothing is made up for missing defaults.
  EXPECT_EQ(StyleSheet{}, StyleSheet::read(tree_of(styles_part("")), {}));
}

// Covers which levels and lists are kept. An entry without a usable key is dropped, and a repeated
// key replaces the earlier entry.
TEST(NumberingRead, LevelsOverridesAndRefusedLevels) {
  Numbering n = Numbering::read(tree_of(
      "<w:numbering " + std::string(kW) + ">"
      "<w:abstractNum w:abstractNumId=\"0\">"
      "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:pStyle w:val=\"Heading1\"/>"
      "<w:pPr><w:ind w:left=\"-720\" w:start=\"5\"/></w:pPr></w:lvl>"
      "<w:lvl w:ilvl=\"+3\"><w:pPr><w:ind w:start=\"360\"/></w:pPr></w:lvl>"
      "<w:lvl w:ilvl=\"256\"><w:lvlText w:val=\"dropped\"/></w:lvl>"
      "<w:lvl w:ilvl=\"-1\"/><w:lvl/>"
      "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"lowerLetter\"/></w:lvl>"
      "</w:abstractNum>"
      "<w:abstractNum><w:lvl w:ilvl=\"0\"/></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
      "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride>"
      "<w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"first\"/></w:lvl></w:lvlOverride>"
      "<w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"second\"/></w:lvl></w:lvlOverride>"
      "</w:num>"
      "<w:num w:numId=\"2\"/>"
      "<w:num><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"9\"/></w:num>"
      "</w:numbering>"));
  // The second abstractNum has no id, so no list could refer to it, and it is dropped.
  ASSERT_EQ(n.abstracts.size(), 1u);
  const Levels& levels = n.abstracts.at("0");
  // Levels 0 and 3 remain. The number 256 is beyond u8, -1 is negative and one level has no number
  // at all.
  ASSERT_EQ(levels.size(), 2u);
  // The replacement is complete, not a merge: the text %1., the style Heading1 and the indent -720
  // of the first level 0 are all gone.
  EXPECT_EQ(levels.at(0), (Level{"lowerLetter", "", std::nullopt, std::nullopt})) << "a later level 0 replaces";
  // A level without a format counts as decimal, and w:start serves as the indent when w:left is
  // missing.
  EXPECT_EQ(levels.at(3), (Level{"decimal", "", std::nullopt, 360}));
  // Lists 1 and 3 remain. List 2 names no abstract list, and the third element has no id.
  ASSERT_EQ(n.nums.size(), 2u);
  EXPECT_EQ(n.nums.at("1").abstract_id, "0");
  // The override that only sets a start adds no level. The other two both address level 0, so one
  // entry is left, the last.
  EXPECT_EQ(n.nums.at("1").levels.size(), 1u);
  EXPECT_EQ(n.nums.at("1").levels.at(0).text, "second");
  // List 3 points to abstract list 9, which is not defined. The reader keeps it all the same, so
  // whoever follows the reference has to allow for a missing target.
  EXPECT_TRUE(n.nums.at("3").levels.empty());
  EXPECT_EQ(Numbering{}, Numbering::read(tree_of("<w:numbering " + std::string(kW) + "/>")));

  // Reads one level directly, with its four fields filled. The negative indent is kept as it is.
  Snippet level("<w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2013\"/><w:pStyle w:val=\"List\"/>"
                "<w:pPr><w:ind w:left=\"-720\"/></w:pPr></w:lvl>");
  auto read = read_level(level.node());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, 2);
  EXPECT_EQ(read->second, (Level{"bullet", "\u2013", "List", -720}));
  // A level whose number cannot be read gives no result, which is how the reader above comes to
  // skip it.
  EXPECT_FALSE(read_level(Snippet("<w:lvl w:ilvl=\"x\"/>").node()));
}

// The numId is required and the level is optional. A level that cannot be read, such as 256 or -1,
// is only left empty and the reference survives, whereas a level definition with such a number is
// dropped.
TEST(NumberingRead, ParagraphReferences) {
  // A numId of 0 is passed on like any other, so the caller has to interpret it. A level without a
  // numId, or a numId without a value, gives no reference.
  const std::pair<std::string, std::optional<NumPr>> cases[] = {
      {"<w:pPr><w:numPr><w:ilvl w:val=\"+3\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr>", NumPr{"7", 3}},
      {"<w:pPr><w:numPr><w:ilvl w:val=\"256\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr>", NumPr{"7", std::nullopt}},
      {"<w:pPr><w:numPr><w:ilvl w:val=\"-1\"/><w:numId w:val=\"0\"/></w:numPr></w:pPr>", NumPr{"0", std::nullopt}},
      {"<w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr>", NumPr{"2", std::nullopt}},
      {"<w:pPr><w:numPr><w:ilvl w:val=\"1\"/></w:numPr></w:pPr>", std::nullopt},
      {"<w:pPr><w:numPr><w:numId/></w:numPr></w:pPr>", std::nullopt},
      {"<w:pPr/>", std::nullopt},
  };
  for (const auto& [ppr, want] : cases) EXPECT_EQ(num_pr(Snippet(ppr).node()), want) << ppr;
  // A paragraph without properties can be passed as a null node and has no reference.
  EXPECT_EQ(num_pr(xml::Node()), std::nullopt);
}

}  // namespace
}  // namespace ov_docx::test

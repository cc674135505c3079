// The template reader: numbering, clause levels, roles and looks.

#include <gtest/gtest.h>

#include "template_support.hpp"

namespace ov_docx::test {
namespace {

// A numbered heading style: bound to list `num` at `ilvl`, bold, with the list's level naming it.
std::string heading(int n, std::string_view num = "1", std::string_view extra = "") {
  // n counts from 1 and w:ilvl from 0: heading(2) gives the style Heading2 at w:ilvl 1. Its base,
  // Normal, is the style that numbered() puts in front.
  const std::string id = "Heading" + std::to_string(n);
  return para_style(id, "heading " + std::to_string(n),
                    "<w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/><w:numPr><w:ilvl w:val=\"" + std::to_string(n - 1) +
                        "\"/><w:numId w:val=\"" + std::string(num) + "\"/></w:numPr>" + std::string(extra) +
                        "</w:pPr><w:rPr><w:b/></w:rPr>");
}

// Builds one w:lvl that starts at 1. An empty style leaves out w:pStyle, so the list does not name
// a style and the link runs from the style to the list alone. In the text, %1 stands for the
// number of the first level, so "%1.%2" prints as 1.1.
std::string level(int i, std::string_view fmt, std::string_view text, std::string_view style, std::string_view extra = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + std::string(fmt) +
         "\"/>" + (style.empty() ? std::string() : "<w:pStyle w:val=\"" + std::string(style) + "\"/>") + "<w:lvlText w:val=\"" +
         std::string(text) + "\"/>" + std::string(extra) + "</w:lvl>";
}

// Gives the abstract definition alone. Callers add the w:num, because a style's w:numId refers to
// a w:num, which in turn points to the abstract definition.
std::string three_levels(std::string_view extra0 = "") {
  return "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1", "Heading1", extra0) +
         level(1, "decimal", "%1.%2", "Heading2") + level(2, "decimal", "%1.%2.%3", "Heading3") + "</w:abstractNum>";
}

// Puts a default style Normal in front of the caller's styles; it is the base of heading() and the
// style that the body role falls back to in these tests.
Dotx numbered(std::string styles, std::string numbering) {
  Dotx d;
  d.styles_xml(para_style("Normal", "Normal", "", " w:default=\"1\"") + styles);
  d.numbering(numbering);
  return d;
}

TEST(TemplateNumbering, ThreeHeadingsGiveNineLevels) {
  const auto t = templ(numbered(heading(1) + heading(2) + heading(3),
                                three_levels() + R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"));
  // One chosen heading is enough to fill the list to nine levels; the report's detail below still
  // counts just the three that have a heading.
  ASSERT_EQ(t.house.clauses.size(), 9u);
  const auto got = items(t, "numbering");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, tpl::Outcome::taken);
  EXPECT_EQ(got[0].detail,
            "3 levels: \u201c1\u201d, \u201c1.1\u201d, \u201c1.1.1\u201d; clause headings in \u201cheading 1\u201d, "
            "\u201cheading 2\u201d, \u201cheading 3\u201d");
  EXPECT_EQ(t.house.clauses[0].style, "Heading1");
  EXPECT_EQ(t.house.clauses[2].style, "Heading3");
  // Below the headings, the deepest heading's list numbers; without a level it is plain.
  EXPECT_EQ(t.house.clauses[3].style, std::nullopt);
  // Index 3 is level 4, hence plain(4). Apart from the list id it must equal a plain level, so a
  // level the list does not define still belongs to the list of the headings above it.
  EXPECT_EQ(t.house.clauses[3], [] {
    auto l = ov_model::Level::plain(4);
    l.list = "1";
    return l;
  }());
  for (const auto& l : t.house.clauses) EXPECT_EQ(l.list, "1");
  EXPECT_EQ(t.house.abstracts.size(), 1u);
  EXPECT_EQ(t.house.nums, std::vector<std::string>{R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"});
  EXPECT_EQ(t.house.roles.at("heading1"), "Heading1");
  EXPECT_EQ(t.house.roles.at("heading3"), "Heading3");
  // Having nine clause levels does not create nine roles: a level without a style gets none.
  EXPECT_EQ(t.house.roles.count("heading4"), 0u);
  EXPECT_EQ(t.house.roles.at("body"), "Normal");
}

TEST(TemplateNumbering, ScoresDecideTheHeadings) {
  // Each case isolates a reason. "Plain" is chosen or not by the list's link alone, "Titre" by its
  // name without link or bold, and "List Paragraph" is turned down although it is both linked and
  // bold.
  struct Case {
    std::string_view name;
    std::string_view rpr;
    bool linked;  // the list's level names the style
    bool chosen;
  };
  // 4 + 2 + 2 + 1 = 9; "List Paragraph" 4 + 2 - 4 - 3 = -1; "Body Text 2" 1 - 4 = -3; "Titre" 2.
  const Case cases[] = {
      {"heading 1", "<w:b/>", true, true},
      {"List Paragraph", "<w:b/>", true, false},
      {"Body Text 2", "", false, false},
      {"Titre", "", false, true},
      {"Plain", "", true, true},
      {"Plain", "", false, false},
  };
  for (const Case& c : cases) {
    // The binding to level 0 of list 1 is the same in all cases; the name, the run properties and
    // the link back from the list vary.
    const auto t = templ(numbered(
        para_style("S", c.name, "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:rPr>" + std::string(c.rpr) + "</w:rPr>"),
        "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1", c.linked ? "S" : "") +
            "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"));
    // When the one candidate is turned down there is no clause numbering at all, so the list is
    // empty rather than nine plain levels.
    EXPECT_EQ(t.house.clauses.size(), c.chosen ? 9u : 0u) << c.name;
  }
}

TEST(TemplateNumbering, EqualScoresGoToTheSmallerId) {
  // Both styles get the same name, binding and bold, and the list links to neither, so their
  // scores are equal.
  const std::string lvl = "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:rPr><w:b/></w:rPr>";
  const auto t = templ(numbered(para_style("Heading1", "heading 1", lvl) + para_style("H1", "heading 1", lvl),
                                "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1", "") +
                                    "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"));
  // Smaller means string order, not length or position: in "H1" and "Heading1" the second
  // characters decide, and '1' sorts before 'e'. H1 wins although it is declared last.
  EXPECT_EQ(t.house.roles.at("heading1"), "H1");
}

TEST(TemplateNumbering, LevelsAfterAGapAreNotChosen) {
  // Heading 2 is left out, so heading 3 is bound to the third level with nothing heading the
  // second.
  const auto t = templ(numbered(heading(1) + heading(3), three_levels() + R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"));
  ASSERT_EQ(t.house.clauses.size(), 9u);
  EXPECT_EQ(t.house.clauses[0].style, "Heading1");
  // The style Heading3 exists and the list links to it, but the gap at level 2 ends the run of
  // headings.
  EXPECT_EQ(t.house.clauses[2].style, std::nullopt);
  // A level without a heading still takes its number text from the list's definition.
  EXPECT_EQ(t.house.clauses[1].text, "%1.%2");
  // Compares the first eight characters, which also checks the singular "level".
  EXPECT_EQ(items(t, "numbering").at(0).detail.substr(0, 8), "1 level:");
}

TEST(TemplateNumbering, LevelNumbersAndListIdsAreInheritedSeparately) {
  // The base style gives w:ilvl 1 and list 1; whatever the derived style S leaves out must come
  // from here.
  const std::string normal = R"(<w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr></w:pPr>)";
  struct Case {
    std::string_view numpr;  // the style's own w:numPr
    std::optional<std::size_t> level;  // the level it heads, none when not chosen
  };
  // The first two rows set one half of w:numPr and inherit the other. An unreadable "x" and a
  // negative level count as not given, so the inherited 1 applies. In the last row w:numId 0 takes
  // the style out of numbering, although its base is numbered.
  const Case cases[] = {
      {R"(<w:numPr><w:ilvl w:val="0"/></w:numPr>)", 0},
      {R"(<w:numPr><w:numId w:val="1"/></w:numPr>)", 1},
      {R"(<w:numPr><w:ilvl w:val="x"/><w:numId w:val="1"/></w:numPr>)", 1},
      {R"(<w:numPr><w:ilvl w:val="-1"/></w:numPr>)", 1},
      {R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="0"/></w:numPr>)", std::nullopt},
  };
  for (const Case& c : cases) {
    // Top holds the first level, so that S at the second level does not come after a gap and get
    // passed over. In the first row S and Top compete for level 1 and S must win.
    const auto t = templ(numbered(
        para_style("Base", "Base", normal) +
            para_style("S", "heading 1", "<w:basedOn w:val=\"Base\"/><w:pPr>" + std::string(c.numpr) + "</w:pPr><w:rPr><w:b/></w:rPr>") +
            para_style("Top", "heading x", R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:rPr><w:b/></w:rPr>)"),
        three_levels() + R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"));
    // With S unnumbered, Top heads level 1 and no style is left for level 2.
    if (!c.level) {
      EXPECT_EQ(t.house.roles.at("heading1"), "Top") << c.numpr;
      EXPECT_EQ(t.house.roles.count("heading2"), 0u) << c.numpr;
      continue;
    }
    // The case holds a level index from 0, role names count from 1: index 1 expects the role
    // heading2.
    EXPECT_EQ(t.house.roles.at("heading" + std::to_string(*c.level + 1)), "S") << c.numpr;
  }
  // Without any level, the list's own pStyle link gives it; "12" is clamped to 8.
  const auto linked = templ(numbered(heading(1) + para_style("Heading2", "heading 2", R"(<w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr><w:rPr><w:b/></w:rPr>)"),
                                     three_levels() + R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"));
  // The style names its list but no level, neither itself nor through a base; the second level of
  // three_levels() names Heading2 in its w:pStyle.
  EXPECT_EQ(linked.house.roles.at("heading2"), "Heading2");
}

TEST(TemplateNumbering, ReadsLevelDefinitions) {
  const auto t = templ(numbered(
      heading(1),
      "<w:abstractNum w:abstractNumId=\"0\">" +
          level(0, "upperRoman", "Article %1", "Heading1",
                R"(<w:lvlJc w:val="end"/><w:suff w:val="space"/><w:isLgl/><w:lvlRestart w:val="0"/><w:pPr><w:ind w:start="720" w:firstLine="360"/></w:pPr>)"
                R"(<w:rPr><w:rFonts w:ascii="Arial"/><w:b w:val="0"/><w:i/><w:sz w:val="24"/></w:rPr>)") +
          "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride></w:num>"));
  ASSERT_EQ(t.house.clauses.size(), 9u);
  const auto& l = t.house.clauses[0];
  EXPECT_EQ(l.format, "upperRoman");
  EXPECT_EQ(l.text, "Article %1");
  // The override in the w:num beats the level's own start of 1.
  EXPECT_EQ(l.start, 5u);
  // w:start on w:ind is the newer name for w:left and must be read the same way.
  EXPECT_EQ(l.left_tw, 720);
  // Positive means hanging, so a first line indented by 360 becomes -360.
  EXPECT_EQ(l.hang_tw, -360);
  EXPECT_EQ(l.suffix, "space");
  EXPECT_TRUE(l.legal);
  // An explicit 0 says that the level does not restart, so it must be kept and not treated as a
  // missing value.
  EXPECT_EQ(l.restart_after, 0);
  // w:b with the value 0 is an explicit "not bold", while w:i without a value means on.
  EXPECT_EQ(l.bold, false);
  EXPECT_EQ(l.italic, true);
  // Arial is replaced by Liberation Sans, a font with the same character widths, so line breaks
  // stay close to Word's.
  EXPECT_EQ(l.font, "Liberation Sans");
  // Sizes are in half-points: 24 is 12 pt.
  EXPECT_EQ(l.size_hpt, 24u);
  EXPECT_EQ(l.jc, "right");
  // Besides the fields read from it, the level keeps its XML.
  EXPECT_TRUE(l.xml.starts_with("<w:lvl w:ilvl=\"0\">")) << l.xml;
  const auto* aligned = item(t, "numbering", "level 1 numbers aligned right");
  ASSERT_NE(aligned, nullptr);
  // The right alignment is stored in the house, but the report tells the user that the editor does
  // not reproduce it.
  EXPECT_EQ(aligned->detail, "set left-aligned in the number space");
}

TEST(TemplateNumbering, LengthsAndStartsAreReadWithinTheirRanges) {
  struct Case {
    std::string_view extra;
    std::int32_t left;
    std::int32_t hang;
    std::uint32_t start;
  };
  // Fractions are rounded with halves away from zero: 283.5 gives 284 and -567.5 gives -568.
  // Spellings such as inf, nan, 0x10 and 1e3 are no lengths and give 0. Numbers that are too large
  // stop at the 32-bit bound; the negative w:firstLine becomes a positive hang and stops at
  // 2147483647. A start stops at 32767.
  const Case cases[] = {
      {R"(<w:pPr><w:ind w:left="567.4" w:hanging="283.5"/></w:pPr>)", 567, 284, 1},
      {R"(<w:pPr><w:ind w:left="-567.5"/></w:pPr>)", -568, 0, 1},
      {R"(<w:pPr><w:ind w:left="inf" w:hanging="nan"/></w:pPr>)", 0, 0, 1},
      {R"(<w:pPr><w:ind w:left="0x10" w:hanging="1e3"/></w:pPr>)", 0, 0, 1},
      {R"(<w:pPr><w:ind w:left="99999999999999999999" w:firstLine="-99999999999"/></w:pPr>)", 2147483647, 2147483647, 1},
      {R"(<w:start w:val="40000"/>)", 0, 0, 32767},
  };
  for (const Case& c : cases) {
    // The level has no number format or text, and a start just where the case gives one, so the
    // other rows also show that a missing start is read as 1.
    const auto t = templ(numbered(heading(1), "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\">" + std::string(c.extra) +
                                                  "<w:pStyle w:val=\"Heading1\"/></w:lvl></w:abstractNum>"
                                                  "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"));
    ASSERT_EQ(t.house.clauses.size(), 9u) << c.extra;
    EXPECT_EQ(t.house.clauses[0].left_tw, c.left) << c.extra;
    EXPECT_EQ(t.house.clauses[0].hang_tw, c.hang) << c.extra;
    EXPECT_EQ(t.house.clauses[0].start, c.start) << c.extra;
    // The extreme values must also survive the way through JSON, where a number beyond the field's
    // range would come back changed or be refused.
    auto back = ov_model::House::from_json(t.house.to_json());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, t.house) << c.extra;
  }
  // A start override past what Word takes is held at its bound too.
  const auto big = templ(numbered(heading(1), three_levels() +
                                                  R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="4000000000"/></w:lvlOverride></w:num>)"));
  // 4000000000 still fits an unsigned 32-bit number, so it is the limit on starts that holds it
  // and not an overflow of the type.
  EXPECT_EQ(big.house.clauses.at(0).start, 32767u);
}

TEST(TemplateNumbering, ReportsListsFormatsAndOtherDefinitions) {
  // Each list triggers its own report line: heading 2 sits in a second list with a format of its
  // own, and the abstract definition 2 is used by no w:num, which makes it the "1 other"
  // definition.
  const auto t = templ(numbered(
      heading(1) + heading(2, "2"),
      "<w:numPicBullet w:numPicBulletId=\"0\"/>" + three_levels() + "<w:abstractNum w:abstractNumId=\"1\">" +
          level(1, "chineseCounting", "%2", "Heading2") + "</w:abstractNum><w:abstractNum w:abstractNumId=\"2\"/>"
          R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)"));
  std::vector<std::string> whats;
  for (const auto& i : items(t, "numbering")) whats.push_back(i.what);
  const std::vector<std::string> want = {"picture bullets", "clause numbering", "numbering in separate Word lists",
                                         "the number format \u201cchineseCounting\u201d", "1 other numbering definition"};
  // Compares the whole vector, so the order of the lines and the absence of further ones are
  // checked too.
  EXPECT_EQ(whats, want);
  EXPECT_EQ(item(t, "numbering", "numbering in separate Word lists")->detail.substr(0, 8), "2 lists;");
}

TEST(TemplateNumbering, NumberedParagraphsCountWithTheirHeading) {
  // The same binding as Heading2: second level of list 1. The list's w:pStyle names Heading2, so
  // the two other styles stay unlinked.
  const std::string bound = R"(<w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr></w:pPr>)";
  const auto t = templ(numbered(heading(1) + heading(2) + para_style("Para2", "Body Para 2", bound) +
                                    para_style("Plain2", "Plain 2", bound),
                                three_levels() + R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"));
  // Para2 and Plain2 have the same binding; what sets them apart is their names, and "Body Para 2"
  // is the one that gets the role.
  EXPECT_EQ(t.house.roles.at("para2"), "Para2");
  const auto* p = item(t, "numbering", "numbered paragraphs in \u201cBody Para 2\u201d");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->detail, "a numbered paragraph without a heading at level 2 (it counts with \u201cheading 2\u201d)");
  // The numbered body style is no body: the default style is.
  EXPECT_EQ(t.house.roles.at("body"), "Normal");
}

TEST(TemplateNumbering, AListWithoutItsAbstractDefinitionNumbersNothing) {
  // The w:num points to abstract definition 7, which does not exist, so the heading's binding
  // leads nowhere and must count as no numbering.
  const auto t = templ(numbered(heading(1), R"(<w:num w:numId="1"><w:abstractNumId w:val="7"/></w:num>)"));
  EXPECT_TRUE(t.house.clauses.empty());
  EXPECT_EQ(items(t, "numbering").at(0).detail, "no numbering is bound to a paragraph style: clauses are numbered 1, 1.1, 1.1.1");
}

TEST(TemplateRoles, HeadingsByNameOnlyWithoutClauseNumbering) {
  Dotx d;
  // There is no numbering, so names have to decide. "Heading 1" and "heading 2" differ in case and
  // must both be found, and the ids are chosen so that they do not give the role away.
  d.styles_xml(para_style("Normal", "Normal", "", " w:default=\"1\"") + para_style("H1", "Heading 1") + para_style("H2", "heading 2") +
               para_style("T", "Title") + para_style("FT", "footnote text") + para_style("Hd", "header"));
  const auto t = templ(d);
  EXPECT_EQ(t.house.roles.at("heading1"), "H1");
  EXPECT_EQ(t.house.roles.at("heading2"), "H2");
  EXPECT_EQ(t.house.roles.at("title"), "T");
  EXPECT_EQ(t.house.roles.at("footnote"), "FT");
  EXPECT_EQ(t.house.roles.at("header"), "Hd");
  // This test sets no tab width; 709 twips are 1.25 cm.
  EXPECT_EQ(t.house.default_tab_tw, 709u);
}

TEST(TemplateRoles, ThePrefixedStyleWins) {
  // The prefix appears in three spellings, "ACME", "Acme" and "acme-", so neither case nor the
  // separator may matter. Title and Body carry the plain names and would take the roles if the
  // prefixed styles were absent.
  const auto t = templ(numbered(
      para_style("Title", "Title") + para_style("XTitle", "ACME TITLE") +
          para_style("AH1", "Acme Heading 1", R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:rPr><w:b/></w:rPr>)") +
          para_style("Body", "Body Text") + para_style("AcmeBody", "acme-body"),
      "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1", "AH1") +
          "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"));
  EXPECT_EQ(t.house.roles.at("title"), "XTitle");
  EXPECT_EQ(t.house.roles.at("body"), "AcmeBody");
}

TEST(TemplateRoles, ANumberedBodyTextIsNoBody) {
  const std::string bound = R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)";
  // The level names no style, so the binding comes from the paragraph style alone.
  const std::string numbering = "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1", "") +
                                "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  // The two templates differ in nothing but the binding: numbered, the style loses the body role
  // to the default style; unnumbered, it gets it, with its name in capitals.
  EXPECT_EQ(templ(numbered(para_style("BT", "BODY TEXT", bound), numbering)).house.roles.at("body"), "Normal");
  EXPECT_EQ(templ(numbered(para_style("BT", "BODY TEXT"), numbering)).house.roles.at("body"), "BT");
}

TEST(TemplateRoles, TheCallersBodyStyle) {
  Dotx d;
  d.styles_xml(para_style("Normal", "Normal", "", " w:default=\"1\"") + para_style("BT", "My Body"));
  // The caller may give the style's name, in any case, or as in the next line its id.
  EXPECT_EQ(templ(d, "my body").house.roles.at("body"), "BT");
  EXPECT_EQ(templ(d, "BT").house.roles.at("body"), "BT");
  // Calls read_template itself because a refusal is expected and its error text is needed. A body
  // style that is not found refuses the template instead of quietly falling back to the default
  // style.
  auto missing = read_template(d.bytes(), "T.dotx", "Fancy");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "not a Word document: the template has no paragraph style \u201cFancy\u201d");
}

TEST(TemplateRoles, LooksAreClampedForTheEditorButKeptInTheHouse) {
  Dotx d;
  d.styles_xml(para_style("Normal", "Normal", R"(<w:rPr><w:rFonts w:ascii="Times New Roman"/><w:color w:val="AABBCC"/></w:rPr>)", " w:default=\"1\"") +
               para_style("Title", "Title", R"(<w:basedOn w:val="Normal"/><w:pPr><w:pBdr><w:bottom w:val="single"/></w:pBdr><w:ind w:hanging="360" w:firstLine="720"/></w:pPr><w:rPr><w:sz w:val="1000"/><w:u w:val="single"/><w:color w:val="auto"/></w:rPr>)") +
               para_style("Loop", "Loop", R"(<w:basedOn w:val="Loop"/>)") +
               "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:name w:val=\"Table Grid\"/></w:style>");
  const auto t = templ(d);
  // There are two sets of looks: the house keeps what the template says, 1000 half-points or 500
  // pt, while the set for the editor is held at 400.
  const auto& house_title = t.house.looks.at("title");
  EXPECT_EQ(house_title.size_hpt, 1000u);
  // The style gives both w:hanging and w:firstLine; hanging wins and is stored as a negative
  // first-line indent.
  EXPECT_EQ(house_title.indent_first_tw, -360);
  // "auto" becomes black and is a value of its own, so the colour of the base style Normal does
  // not show through.
  EXPECT_EQ(house_title.color, "#000000");
  // Title names no font; it comes from Normal through w:basedOn and is then replaced like any
  // other Times New Roman.
  EXPECT_EQ(house_title.font, "Liberation Serif");
  EXPECT_EQ(t.styles.defs.at("title").size_hpt, 400u);
  EXPECT_EQ(t.house.looks.at("body").color, "#aabbcc");
  // The reduced size gets its own item, named "the style" and not "the paragraph style", so it is
  // apart from the two items checked below.
  const auto* refused = item(t, "style", "the style \u201cTitle\u201d");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->outcome, tpl::Outcome::approximated);
  EXPECT_TRUE(refused->detail.ends_with("; the editor's own value is used")) << refused->detail;
  // Gathers every item with this text, because one style can have several: Title has one for its
  // role and one for what the editor does not draw.
  const auto styled = [&](std::string_view what) {
    std::vector<tpl::TemplateItem> out;
    for (const auto& i : t.report.items)
      if (i.key == "style" && i.what == what) out.push_back(i);
    return out;
  };
  const auto title = styled("the paragraph style \u201cTitle\u201d");
  ASSERT_EQ(title.size(), 2u);
  EXPECT_EQ(title[0].outcome, tpl::Outcome::taken);
  EXPECT_TRUE(title[0].detail.starts_with("Title (")) << title[0].detail;
  EXPECT_EQ(title[1].detail, "borders, underline kept for the Word export, not drawn in the editor or the PDF");
  // Loop is based on itself; reading it must end, and it is still reported like any other style
  // without a role.
  EXPECT_EQ(styled("the paragraph style \u201cLoop\u201d").at(0).detail, "kept for the Word export; it plays no role in the editor");
  EXPECT_EQ(styled("the table style \u201cTable Grid\u201d").at(0).detail,
            "kept for the Word export; tables in the editor and the PDF have the editor's own look");
}

TEST(TemplateRoles, ColoursAndNames) {
  struct Case {
    std::string_view colour;
    std::optional<std::string> want;
  };
  // A colour needs exactly six hexadecimal digits. Five digits or the letter G give no colour at
  // all, which differs from the black that "auto" stands for.
  const Case cases[] = {{"auto", "#000000"}, {"A1B2C3", "#a1b2c3"}, {"A1B2C", std::nullopt}, {"GGGGGG", std::nullopt}};
  for (const Case& c : cases) {
    Dotx d;
    d.styles_xml(para_style("Normal", "Normal", "<w:rPr><w:color w:val=\"" + std::string(c.colour) + "\"/></w:rPr>", " w:default=\"1\""));
    EXPECT_EQ(templ(d).house.looks.at("body").color, c.want) << c.colour;
  }
  EXPECT_EQ(tpl::role_name("header"), "Header");
  EXPECT_EQ(tpl::role_name("para2"), "numbered paragraph, level 2");
  EXPECT_EQ(tpl::role_name("heading4"), "Heading 4");
  EXPECT_EQ(tpl::role_name("heading1"), "Heading 1");
  EXPECT_EQ(tpl::role_name("title"), ov_model::styles::display_name("title"));
  // A centimetre is about 566.93 twips, so 1418 is 2.501 and prints as 2.5. The results have at
  // most two decimals and no trailing zeros: 11906 gives "21" and -1440, one inch, gives "-2.54".
  EXPECT_EQ(tpl::cm(1418), "2.5");
  EXPECT_EQ(tpl::cm(567), "1");
  EXPECT_EQ(tpl::cm(11906), "21");
  EXPECT_EQ(tpl::cm(0), "0");
  EXPECT_EQ(tpl::cm(-1440), "-2.54");
}

TEST(TemplateRoles, ClampBringsEveryFieldIntoRange) {
  // Every field set here lies outside its range, some below and some above, so each result is a
  // bound: indents stop at 11906 twips (21 cm) on either side, and spacing may not go below 0.
  ov_model::StyleDef def;
  def.size_hpt = 1;
  def.indent_left_tw = -20000;
  def.indent_first_tw = 20000;
  def.space_before_tw = -5;
  def.space_after_tw = 99999;
  def.line = ov_model::LineSpacing::auto_(5000);
  const auto c = tpl::clamp(def);
  EXPECT_EQ(c.size_hpt, 2u);
  EXPECT_EQ(c.indent_left_tw, -11906);
  EXPECT_EQ(c.indent_first_tw, 11906);
  EXPECT_EQ(c.space_before_tw, 0);
  EXPECT_EQ(c.space_after_tw, 11906);
  // Automatic spacing counts in 240ths of a line, so 2400 is ten lines.
  EXPECT_EQ(c.line, ov_model::LineSpacing::auto_(2400));
  // This is what clamping is for: a definition that has been through it passes the check.
  EXPECT_TRUE(c.check("body"));
  // Exact spacing has a different unit and bound: it is in twips, and 3 is raised to 20, which is
  // 1 pt.
  def.line = ov_model::LineSpacing::exact(3);
  EXPECT_EQ(tpl::clamp(def).line, ov_model::LineSpacing::exact(20));
}

TEST(TemplateRoles, HeadingIndentsFollowTheirLevels) {
  // Heading1 has no indent of its own and Heading2 has one, while both list levels define theirs.
  const auto t = templ(numbered(heading(1) + heading(2, "1", R"(<w:ind w:left="100" w:hanging="50"/>)"),
                                "<w:abstractNum w:abstractNumId=\"0\">" +
                                    level(0, "decimal", "%1", "Heading1", R"(<w:pPr><w:ind w:left="432" w:hanging="432"/></w:pPr>)") +
                                    level(1, "decimal", "%1.%2", "Heading2", R"(<w:pPr><w:ind w:left="576" w:hanging="576"/></w:pPr>)") +
                                    "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"));
  // Taken from the list's level, with the hanging part turned into a negative first-line indent;
  // the editor's set below must show it as well.
  EXPECT_EQ(t.house.looks.at("heading1").indent_left_tw, 432);
  EXPECT_EQ(t.house.looks.at("heading1").indent_first_tw, -432);
  EXPECT_EQ(t.styles.defs.at("heading1").indent_left_tw, 432);
  // The style's own indent of 100 and 50 wins over the 576 of its level.
  EXPECT_EQ(t.house.looks.at("heading2").indent_left_tw, 100);
  EXPECT_EQ(t.house.looks.at("heading2").indent_first_tw, -50);
}

}  // namespace
}  // namespace ov_docx::test

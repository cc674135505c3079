// The house style in exports: element fragments taken apart and merged, numbering levels in
// schema order, attribute values and highest ids, role ids, renames, the whole styles part and
// template pictures as drawings.

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "export_support.hpp"
#include "ov_docx/house.hpp"
#include "ov_docx/import/template/template.hpp"
#include "ov_docx/ns.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using ov_docx::house::El;

// Sets just the four fields given here. The properties, based_on, next and ui stay at their
// defaults, so house::styles writes such a style with little more than its type, id and name
// unless the test fills in the rest.
WordStyle style(std::string id, std::string name, std::string kind = "paragraph", bool def = false) {
  WordStyle s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.kind = std::move(kind);
  s.default_ = def;
  return s;
}

// A small template house style: Normal (default, with fonts and size), a heading, a footnote
// text style under its own id.
House small_house() {
  House h;
  h.source = "template";
  // The values are positional. In the tab calculation 11906 is the page width, from which two
  // margins of 1418 are taken, and the last value is a further deduction, zero here. The 1134 has
  // no part in it.
  h.setup = ov_model::house::Setup{11906, 16838, 1418, 1418, 1134, 1418, 709, 709, 0};
  // Being the default paragraph style matters in two places: role_ids leaves out a role that
  // points to it, and house::styles falls back to it as the base for added styles when no body
  // role exists.
  auto normal = style("Normal", "Normal", "paragraph", true);
  // Already in schema order, with a gap between the fonts and the italics where bold belongs. The
  // test that lays bold over this style relies on that gap to show that a merged element is put in
  // its place and not appended.
  normal.rpr = "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:i/><w:sz w:val=\"20\"/>";
  normal.ppr = "<w:spacing w:before=\"0\" w:after=\"120\"/>";
  h.styles.push_back(normal);
  auto h1 = style("Heading1", "heading 1");
  h1.based_on = "Normal";
  h1.next = "Normal";
  h1.ui = "<w:uiPriority w:val=\"9\"/><w:qFormat/>";
  h1.rpr = "<w:b/><w:sz w:val=\"28\"/>";
  h.styles.push_back(h1);
  // Roles map the editor's own style names to style ids of the template. The heading role is
  // needed for the editor's heading1 to be compared with, and written as, the template's Heading1.
  h.roles["body"] = "Normal";
  h.roles["heading1"] = "Heading1";
  // Differs from the 709 that an export without a house style writes, so finding 720 in the
  // settings proves that the house value was used.
  h.default_tab_tw = 720;
  return h;
}

// At the top level the comment and the blanks between elements are dropped, while the text inside
// an element is kept to the letter, double spaces included. Attribute values are unescaped on
// reading and escaped again on writing, whereas inner text stays escaped throughout: the same
// ampersand entity would be decoded in an attribute but not in the content of w:t.
TEST(HouseElements, TakenApartWithExactInnerText) {
  const auto els = house::elements(
      "<w:spacing w:before=\"240\" w:after=\"0\"/> <!-- c --><w:rPr><w:b/>  <w:i w:val=\"1\"/></w:rPr>"
      "<w:t xml:space=\"preserve\">a &amp; b</w:t><w:x foo=\"&lt;\"/>");
  ASSERT_EQ(els.size(), 4u);
  EXPECT_EQ(els[0], (El{"spacing", {{"w:before", "240"}, {"w:after", "0"}}, ""}));
  EXPECT_EQ(els[1].inner, "<w:b/>  <w:i w:val=\"1\"/>");
  EXPECT_EQ(els[2], (El{"t", {{"xml:space", "preserve"}}, "a &amp; b"}));
  EXPECT_EQ(els[3].attrs, (std::vector<std::pair<std::string, std::string>>{{"foo", "<"}}));
  EXPECT_EQ(house::write_elements(els, house::run_order),
            "<w:spacing w:before=\"240\" w:after=\"0\"/><w:rPr><w:b/>  <w:i w:val=\"1\"/></w:rPr>"
            "<w:t xml:space=\"preserve\">a &amp; b</w:t><w:x foo=\"&lt;\"/>");
  // Markup with an unclosed element gives an empty list, not the part that could be read. The
  // result alone therefore does not tell a caller whether the input was broken or empty.
  EXPECT_TRUE(house::elements("<w:b>").empty());
  EXPECT_TRUE(house::elements("").empty());
}

// Three rules meet in merge: attributes of an element present on both sides are laid over one by
// one, an element with content is replaced whole, and the result is sorted by the given order.
// Word expects property children in schema order, so appending the overlay at the end would not
// do.
TEST(HouseElements, MergedInSchemaOrder) {
  struct Case {
    const char* what;
    std::string base, overlay;
    // Paragraph and run properties have different schema sequences, so each case has to name the
    // one its fragment belongs to.
    house::Order order;
    std::string want;
  };
  // In the first case before stays 240 because the overlay does not mention it, and after goes
  // from 0 to 120. In the tabs case the stop at 100 disappears, since children are not merged one
  // by one. Switching bold off keeps an explicit element with value 0; merely dropping it would
  // let bold inherited from a base style through. Only an empty overlay skips parsing and sorting,
  // which is why its odd spacing and single quotes survive, while an unparsable overlay still gets
  // the base sorted.
  const std::vector<Case> cases = {
      {"attributes laid over",
       "<w:spacing w:before=\"240\" w:after=\"0\"/>",
       "<w:spacing w:after=\"120\"/>",
       house::paragraph_order,
       "<w:spacing w:before=\"240\" w:after=\"120\"/>"},
      {"bold in schema place",
       "<w:sz w:val=\"20\"/><w:i/><w:rFonts w:ascii=\"Arial\"/>",
       "<w:b/>",
       house::run_order,
       "<w:rFonts w:ascii=\"Arial\"/><w:b/><w:i/><w:sz w:val=\"20\"/>"},
      {"an element with content replaces",
       "<w:tabs><w:tab w:val=\"left\" w:pos=\"100\"/></w:tabs><w:jc w:val=\"left\"/>",
       "<w:tabs><w:tab w:val=\"right\" w:pos=\"9\"/></w:tabs><w:ind w:left=\"5\"/>",
       house::paragraph_order,
       "<w:tabs><w:tab w:val=\"right\" w:pos=\"9\"/></w:tabs><w:ind w:left=\"5\"/><w:jc w:val=\"left\"/>"},
      {"bold switched off", "<w:b/>", "<w:b w:val=\"0\"/>", house::run_order, "<w:b w:val=\"0\"/>"},
      {"unknown names after known ones", "<w:zzz/><w:b/>", "<w:i/>", house::run_order, "<w:b/><w:i/><w:zzz/>"},
      {"no overlay keeps the base as it is", "<w:sz  w:val='2'/>", "", house::run_order, "<w:sz  w:val='2'/>"},
      {"an unparsable overlay adds nothing", "<w:i/><w:b/>", "<w:b", house::run_order, "<w:b/><w:i/>"},
      {"an unparsable base loses its content", "<w:b", "<w:i/>", house::run_order, "<w:i/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(house::merge(c.base, c.overlay, c.order), c.want) << c.what;
}

TEST(HouseElements, LevelsInSchemaOrder) {
  // The first level arrives as lvlText, start, numFmt and leaves as start, numFmt, lvlText; the
  // second has its rPr moved behind its pPr. Each level is sorted by itself, and the children move
  // together with their content. The abstractNum tag around the levels is carried over as it
  // stands.
  EXPECT_EQ(house::levels_in_order("<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"%1.\"/>"
                                   "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/></w:lvl><w:lvl w:ilvl=\"1\">"
                                   "<w:rPr><w:b/></w:rPr><w:pPr><w:ind w:left=\"5\"/></w:pPr></w:lvl></w:abstractNum>"),
            "<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
            "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:pPr><w:ind w:left=\"5\"/>"
            "</w:pPr><w:rPr><w:b/></w:rPr></w:lvl></w:abstractNum>");
  // Content that does not parse stays; a level without its end ends the scan.
  EXPECT_EQ(house::levels_in_order("<w:lvl w:ilvl=\"0\"><w:b></w:lvl>"), "<w:lvl w:ilvl=\"0\"><w:b></w:lvl>");
  // Here pPr stands before start, which is out of order, so the unchanged result shows that the
  // unfinished level was really left alone and not just found to be sorted already.
  EXPECT_EQ(house::levels_in_order("<w:lvl w:ilvl=\"0\"><w:pPr/><w:start/>"), "<w:lvl w:ilvl=\"0\"><w:pPr/><w:start/>");
  EXPECT_EQ(house::levels_in_order("no levels"), "no levels");
}

TEST(HouseIds, AttributesAndHighestIds) {
  // Unlike house::elements, attr returns the value as written, with its entities still escaped. A
  // value without its closing quote counts as absent, just like an attribute that is not there.
  EXPECT_EQ(house::attr("<w:num w:numId=\"a&amp;b\"/>", "w:numId"), "a&amp;b");
  EXPECT_EQ(house::attr("<w:num w:numId=\"7", "w:numId"), std::nullopt);
  EXPECT_EQ(house::attr("<w:num/>", "w:numId"), std::nullopt);
  // One leading plus is accepted and the whole value must be digits after it, so 12a does not
  // count as 12. The range is that of an unsigned 32-bit int: 4294967295 is the last value taken,
  // and one more gives no id instead of wrapping round to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"+12", 12u}, {"12", 12u}, {"12a", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"++1", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt}};
  // The nested abstractNumId carries a 9 in another attribute. If max_id looked at more than the
  // attribute it was asked for, the cases without a valid id would return 9 and not nothing.
  for (const auto& [v, want] : cases)
    EXPECT_EQ(house::max_id("w:numId", "<w:num w:numId=\"" + v + "\"><w:abstractNumId w:val=\"9\"/></w:num>"), want)
        << v;
  House h;
  // The second entry puts an override before the reference and two blanks inside its tag, so
  // abstract_of must not depend on the exact position or spacing. The third has no reference at
  // all, which gives the same empty answer as the unknown number 7 below.
  h.nums = {"<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>",
            "<w:num w:numId=\"5\"><w:lvlOverride w:ilvl=\"0\"/><w:abstractNumId  w:val=\"2\"/></w:num>",
            "<w:num w:numId=\"6\"></w:num>"};
  EXPECT_EQ(house::abstract_of(h, "4"), "1");
  EXPECT_EQ(house::abstract_of(h, "5"), "2");
  EXPECT_EQ(house::abstract_of(h, "6"), std::nullopt);
  EXPECT_EQ(house::abstract_of(h, "7"), std::nullopt);
}

TEST(HouseIds, RoleIdsAndRenames) {
  House h = small_house();
  auto ids = house::role_ids(h);
  EXPECT_EQ(ids.count("body"), 0u);  // the default paragraph style needs no reference
  EXPECT_EQ(ids.at("heading1"), "Heading1");
  // No style with this id exists in the house, yet role_ids still returns it. The role's target is
  // not checked against the style list, and the entry is left out only when it names the default
  // paragraph style.
  h.roles["body"] = "BodyText";
  EXPECT_EQ(house::role_ids(h).at("body"), "BodyText");

  EXPECT_TRUE(house::renames(h).empty());
  // Styles are matched by name without regard to case, because the ids of footnote styles differ
  // between templates. Each hit pairs the id that the program writes with the id that the template
  // uses.
  h.styles.push_back(style("FNText", "Footnote Text"));
  h.styles.push_back(style("FNRef", "FOOTNOTE REFERENCE", "character"));
  // Its id already equals the one the program writes, so no rename results. The next style shares
  // its name with FNText but is a character style and comes later, and FNText remains the target.
  h.styles.push_back(style("Hyperlink", "Hyperlink", "character"));
  h.styles.push_back(style("Other", "footnote text", "character"));
  EXPECT_EQ(house::renames(h), (house::Renames{{"FootnoteText", "FNText"}, {"FootnoteReference", "FNRef"}}));
  // An explicit role wins over the match by name, so FNText is no longer chosen although it is
  // still in the list.
  h.roles["footnote"] = "Notes";
  EXPECT_EQ(house::renames(h)[0], (std::pair<std::string, std::string>{"FootnoteText", "Notes"}));
  // The whole attribute value has to match, which is why FootnoteTextX is untouched, and both
  // paragraph and run references are rewritten. The new id is given unescaped and is escaped when
  // it is inserted.
  EXPECT_EQ(house::rename("<w:pStyle w:val=\"FootnoteText\"/><w:rStyle w:val=\"FootnoteText\"/>"
                          "<w:pStyle w:val=\"FootnoteTextX\"/>",
                          {{"FootnoteText", "a&b"}}),
            "<w:pStyle w:val=\"a&amp;b\"/><w:rStyle w:val=\"a&amp;b\"/><w:pStyle w:val=\"FootnoteTextX\"/>");
}

TEST(HouseStyles, TemplateStylesAsStoredWhenLooksMatch) {
  House h = small_house();
  Document d;
  // A look is the resolved formatting of an editor style as it was recorded with the house. Taking
  // it from the same document means nothing differs, so the template's stored properties have to
  // come out unmerged.
  h.looks["body"] = d.styles.resolved("body");
  h.looks["heading1"] = d.styles.resolved("heading1");
  const std::string x = house::styles(d, h);
  // The small house sets no document defaults, and the wrapper elements are still written, only
  // empty.
  EXPECT_TRUE(x.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles "
                            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                            "<w:docDefaults><w:rPrDefault><w:rPr></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
                            "</w:pPr></w:pPrDefault></w:docDefaults>"));
  EXPECT_NE(x.find("<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                   "<w:pPr><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"Arial\" "
                   "w:hAnsi=\"Arial\"/><w:i/><w:sz w:val=\"20\"/></w:rPr></w:style>"),
            std::string::npos)
      << x;
  // Heading1 has no paragraph properties, and no empty pPr is written for it. The stored ui
  // fragment sits between next and rPr, where the schema puts it.
  EXPECT_NE(x.find("<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn "
                   "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/><w:rPr><w:b/>"
                   "<w:sz w:val=\"28\"/></w:rPr></w:style>"),
            std::string::npos);
  // The program's styles the template lacks follow, based on the body's style.
  EXPECT_NE(x.find("<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn "
                   "w:val=\"Normal\"/><w:qFormat/>"),
            std::string::npos);
  EXPECT_NE(x.find("<w:style w:type=\"paragraph\" w:styleId=\"FootnoteText\"><w:name w:val=\"footnote text\"/>"
                   "<w:basedOn w:val=\"Normal\"/><w:pPr>"),
            std::string::npos);
  EXPECT_NE(x.find("<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"><w:name w:val=\"footnote "
                   "reference\"/><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr></w:style>"),
            std::string::npos);
  EXPECT_NE(x.find("<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/></w:style>"),
            std::string::npos);
  // A4 with 1418-twip side margins: tabs at 4535 and 9070.
  EXPECT_TRUE(x.ends_with("<w:style w:type=\"paragraph\" w:styleId=\"Header\"><w:name w:val=\"header\"/><w:basedOn "
                          "w:val=\"Normal\"/><w:pPr><w:tabs><w:tab w:val=\"center\" w:pos=\"4535\"/><w:tab "
                          "w:val=\"right\" w:pos=\"9070\"/></w:tabs><w:spacing w:after=\"0\"/></w:pPr></w:style>"
                          "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:name w:val=\"footer\"/><w:basedOn "
                          "w:val=\"Normal\"/><w:pPr><w:tabs><w:tab w:val=\"center\" w:pos=\"4535\"/><w:tab "
                          "w:val=\"right\" w:pos=\"9070\"/></w:tabs><w:spacing w:after=\"0\"/></w:pPr></w:style>"
                          "</w:styles>"))
      << x;
}

TEST(HouseStyles, EditorChangesLaidOverTheTemplate) {
  House h = small_house();
  Document d;
  // This must come before the change to the style below. Recorded afterwards, the look would
  // already include bold, no difference would be found and the template's formatting would be
  // written without it.
  h.looks["body"] = d.styles.resolved("body");
  StyleDef bold;
  bold.bold = true;
  d.styles.set("body", bold);
  const std::string x = house::styles(d, h);
  // Only the changed property is laid over. Arial, the italics and size 20 come from the template,
  // and bold lands between fonts and italics because the merge follows the run order.
  EXPECT_NE(x.find("<w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:b/><w:i/><w:sz w:val=\"20\"/></w:rPr>"),
            std::string::npos)
      << x;
  // Other styles are not touched.
  EXPECT_NE(x.find("<w:rPr><w:b/><w:sz w:val=\"28\"/></w:rPr>"), std::string::npos);
}

TEST(HouseStyles, ProgramStylesOnlyWhereTheTemplateLacksThem) {
  House h = small_house();
  // There are three ways for the template to count as having a style: a role pointing to any
  // style, as for title and header; an equal id, as for Quote; and an equal name ignoring case, as
  // for the footnote text. Subtitle and Footer meet none of them and are therefore added.
  h.roles["title"] = "Heading1";
  h.styles.push_back(style("Quote", "Quote"));
  h.styles.push_back(style("FNText", "Footnote Text"));
  h.roles["header"] = "Heading1";
  const std::string x = house::styles(Document{}, h);
  EXPECT_EQ(x.find("w:styleId=\"Title\""), std::string::npos);
  EXPECT_EQ(count_of(x, "w:styleId=\"Quote\""), 1u);
  EXPECT_NE(x.find("w:styleId=\"Subtitle\""), std::string::npos);
  EXPECT_EQ(x.find("w:styleId=\"FootnoteText\""), std::string::npos);
  EXPECT_EQ(x.find("w:styleId=\"Header\""), std::string::npos);
  EXPECT_NE(x.find("w:styleId=\"Footer\""), std::string::npos);
  // Without a body role the default paragraph style is the base; without either there is none.
  h.roles.erase("body");
  EXPECT_NE(house::styles(Document{}, h).find("w:styleId=\"Subtitle\"><w:name w:val=\"Subtitle\"/><w:basedOn "
                                             "w:val=\"Normal\"/>"),
            std::string::npos);
  // Index 0 is Normal, which small_house adds first. With its default flag gone and the body role
  // erased above, no candidate is left, and basedOn is omitted instead of naming a style that
  // might not exist.
  h.styles[0].default_ = false;
  EXPECT_NE(house::styles(Document{}, h).find("w:styleId=\"Subtitle\"><w:name w:val=\"Subtitle\"/><w:qFormat/>"),
            std::string::npos);
}

TEST(HouseStyles, HeaderTabsHeldToTheirRange) {
  struct Case {
    ov_model::house::Setup setup;
    std::string center, right;
  };
  const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  // The right tab is the page width less the two side margins and the last value, and the centre
  // tab is half of it: 12240 - 2 * 1440 - 360 = 9000 and 4500. The two extreme cases show that the
  // width is held to a signed 32-bit int before it is halved: 4294967295 becomes 2147483647 and
  // then 1073741823. Halving first would have given 2147483647 for the centre as well.
  const std::vector<Case> cases = {
      {{11906, 16838, 1418, 1418, 1134, 1418, 709, 709, 0}, "4535", "9070"},
      {{12240, 15840, 1440, 1440, 1440, 1440, 709, 709, 360}, "4500", "9000"},
      {{big, 16838, 0, 0, 0, 0, 0, 0, 0}, "1073741823", "2147483647"},
      {{100, 16838, 0, big, 0, big, 0, 0, big}, "-1073741824", "-2147483648"},
  };
  for (const auto& c : cases) {
    House h = small_house();
    h.setup = c.setup;
    const std::string x = house::styles(Document{}, h);
    // The Header style comes before Footer, so the search meets its tabs first. Both stand at the
    // very end of the part, which is why a failure prints just the tail.
    EXPECT_NE(x.find("<w:tab w:val=\"center\" w:pos=\"" + c.center + "\"/><w:tab w:val=\"right\" w:pos=\"" + c.right +
                     "\"/>"),
              std::string::npos)
        << c.right << "\n" << x.substr(x.size() - 400);
  }
}

TEST(HouseDrawing, AnchoredPictureAndClampedLengths) {
  Image im;
  im.pages = "all";
  im.part = "header";
  im.kind = "png";
  im.x_tw = 1440;
  im.y_tw = 720;
  im.width_tw = 1440;
  im.height_tw = 720;
  im.alt = "Logo & Co";
  // Lengths go from twips to EMU at 635 each, so 1440 becomes 914400 and 720 becomes 457200. The
  // index 2 keeps pictures apart in three ways: it is added to the base of relativeHeight, it
  // gives the docPr id 1000 + 2, and counted from one it gives the file name image3.
  const std::string x = house::drawing(im, 2, "rIdImg3");
  EXPECT_TRUE(x.starts_with("<w:r><w:drawing><wp:anchor xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
                            "wordprocessingDrawing\" distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
                            "relativeHeight=\"251659266\" behindDoc=\"0\" locked=\"0\""));
  EXPECT_NE(x.find("<wp:positionH relativeFrom=\"page\"><wp:posOffset>914400</wp:posOffset></wp:positionH>"
                   "<wp:positionV relativeFrom=\"page\"><wp:posOffset>457200</wp:posOffset></wp:positionV>"
                   "<wp:extent cx=\"914400\" cy=\"457200\"/>"),
            std::string::npos);
  EXPECT_NE(x.find("<wp:docPr id=\"1002\" name=\"Picture 1002\" descr=\"Logo &amp; Co\"/>"), std::string::npos);
  EXPECT_NE(x.find("<pic:cNvPr id=\"0\" name=\"image3.png\"/>"), std::string::npos);
  EXPECT_NE(x.find("<a:blip r:embed=\"rIdImg3\"/>"), std::string::npos);
  EXPECT_NE(x.find("<a:ext cx=\"914400\" cy=\"457200\"/>"), std::string::npos);
  im.kind = "jpeg";
  im.behind = true;
  EXPECT_NE(house::drawing(im, 0, "r").find("behindDoc=\"1\""), std::string::npos);
  EXPECT_NE(house::drawing(im, 0, "r").find("name=\"image1.jpeg\""), std::string::npos);

  // Pictures at the ends of the twip range: positions held to a signed 32-bit int, extents no
  // less than 0.
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  // The product 2147483647 * 635 = 1363652115845 needs 64 bits. The width is written in full,
  // while the same product as a position is cut to 2147483647. On the negative side the position
  // stops at -2147483648 and the height becomes 0, as an extent cannot be negative.
  im.x_tw = max;
  im.y_tw = -max;
  im.width_tw = max;
  im.height_tw = -max;
  const std::string y = house::drawing(im, 0, "r");
  EXPECT_NE(y.find("<wp:posOffset>2147483647</wp:posOffset></wp:positionH>"), std::string::npos) << y;
  EXPECT_NE(y.find("<wp:posOffset>-2147483648</wp:posOffset></wp:positionV>"), std::string::npos);
  EXPECT_NE(y.find("<wp:extent cx=\"1363652115845\" cy=\"0\"/>"), std::string::npos);
  EXPECT_NE(y.find("<a:ext cx=\"1363652115845\" cy=\"0\"/>"), std::string::npos);
}

TEST(HouseExport, StylesNumberingAndRenamesInAWholeExport) {
  Ids ids;
  House h = small_house();
  h.styles.push_back(style("FNText", "Footnote Text"));
  // The id is written with a plus to show that it still counts as 7 when the highest id is sought;
  // were it skipped, the program's own numbering could take an id already in use. The level's
  // children are out of order on purpose.
  h.abstracts = {"<w:abstractNum w:abstractNumId=\"+7\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"%1.\"/><w:start "
                 "w:val=\"1\"/></w:lvl></w:abstractNum>"};
  h.nums = {"<w:num w:numId=\"3\"><w:abstractNumId w:val=\"7\"/></w:num>"};
  // The footnote makes the export refer to the footnote text style, which the rename has to
  // redirect to FNText. The bullet list needs a numbering definition of its own besides the one
  // for clauses.
  Document d = doc_of({para(ids, {text("Body"), Footnote{ids.next(), {para(ids, {text("note")}, "footnote")}}}),
                       List{.id = ids.next(), .kind = ListKind::bullet, .items = {ListItem{ids.next(), {para(ids, {text("i")})}}}}});
  d.house = h;
  auto bytes = clean(d, no_pages());
  ASSERT_TRUE(bytes);
  auto parts = parts_of(*bytes);
  const std::string& styles = parts["word/styles.xml"];
  EXPECT_NE(styles.find("w:styleId=\"FNText\""), std::string::npos);
  EXPECT_EQ(styles.find("w:styleId=\"FootnoteText\""), std::string::npos);
  // Leaving the program's style out of styles.xml is only half of the work: a reference to it left
  // in another part would point to a style that does not exist.
  EXPECT_EQ(parts["word/footnotes.xml"].find("FootnoteText"), std::string::npos);
  EXPECT_NE(parts["word/footnotes.xml"].find("<w:pStyle w:val=\"FNText\"/>"), std::string::npos);
  const std::string& numbering = parts["word/numbering.xml"];
  EXPECT_NE(numbering.find("<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"),
            std::string::npos)
      << numbering;
  // The program's clause numbering and the lists follow the house's highest ids.
  EXPECT_NE(numbering.find("<w:abstractNum w:abstractNumId=\"8\"><w:multiLevelType w:val=\"multilevel\"/>"),
            std::string::npos);
  // The highest num in the house is 3 and the highest abstract is 7, so the clause numbering takes
  // num 4 and abstract 8, and the bullet list gets abstract 9. The two kinds of id are counted
  // separately.
  EXPECT_NE(numbering.find("<w:num w:numId=\"4\"><w:abstractNumId w:val=\"8\"/></w:num>"), std::string::npos);
  EXPECT_NE(numbering.find("<w:abstractNum w:abstractNumId=\"9\"><w:multiLevelType w:val=\"singleLevel\"/>"),
            std::string::npos);
  EXPECT_NE(parts["word/settings.xml"].find("<w:defaultTabStop w:val=\"720\"/>"), std::string::npos);
}

// Documents made from every shared template and filled with the English sample's blocks.
std::vector<std::pair<std::string, Document>> template_documents() {
  std::vector<std::pair<std::string, Document>> out;
  const Document sample = ov_fixtures::english_sample();
  for (const auto& f : word_files()) {
    if (f.extension() != ".dotx") continue;
    auto t = import::template_::import_template(read_bytes(f), f.filename().string());
    // A template that fails to import is reported but does not stop the loop, so the others are
    // still tested. The error is read only on failure, because a successful result holds none.
    EXPECT_TRUE(t) << f << ": " << (t ? "" : t.error().text());
    if (!t) continue;
    // A fixed seed and a new generator for each template make the ids the same on every run,
    // whatever the order of the files.
    IdGen gen = IdGen::seeded(9);
    Document d = t->document(gen);
    // Only the content is exchanged. The house style that came with the template stays in the
    // document, and that is what the export is tested with.
    d.blocks = sample.blocks;
    d.signature = sample.signature;
    out.emplace_back(f.filename().string(), std::move(d));
  }
  return out;
}

TEST(HouseExport, EverySharedTemplatesHouseStyleExportsClean) {
  const auto docs = template_documents();
  // Without this check a missing template folder would leave the loop with nothing to do and the
  // test would pass.
  ASSERT_FALSE(docs.empty());
  for (const auto& [name, d] : docs) {
    auto bytes = clean(d, no_pages());
    ASSERT_TRUE(bytes) << name << ": " << bytes.error().text();
    const auto parts = parts_of(*bytes);
    for (const auto& [part, text] : parts)
      if (part.ends_with(".xml") || part.ends_with(".rels"))
        EXPECT_TRUE(xml::parse(text)) << name << ": " << part;
    const std::string& styles = parts.at("word/styles.xml");
    // The id is escaped before the search because it is written as an attribute value; an id with
    // an ampersand would otherwise never be found.
    for (const auto& s : d.house->styles)
      EXPECT_NE(styles.find("w:styleId=\"" + xml::esc(s.id) + "\""), std::string::npos) << name << ": " << s.id;
    // The house abstracts with the children of every level in schema order.
    const std::string& numbering = parts.at("word/numbering.xml");
    // The expected text comes from the same function the export relies on, so this shows that the
    // abstracts arrive but not that their order is right. The walk over the parsed tree below
    // checks the order independently.
    for (const auto& a : d.house->abstracts) EXPECT_NE(numbering.find(house::levels_in_order(a)), std::string::npos) << name;
    auto tree = xml::parse(numbering);
    ASSERT_TRUE(tree) << name;
    for (auto el : tree->root().descendant_elements()) {
      if (!el.is(ns::w, "lvl")) continue;
      // Reset for each level, as the order starts again there. Equal ranks are allowed, and a
      // child missing from level_order gets the rank one past the end, so it may only stand after
      // all the known ones.
      std::size_t last = 0;
      for (auto child : el.elements()) {
        const auto at = std::find(house::level_order.begin(), house::level_order.end(), child.local());
        const auto rank = static_cast<std::size_t>(at - house::level_order.begin());
        EXPECT_GE(rank, last) << name << ": " << child.local();
        last = rank;
      }
    }
  }
}

}  // namespace
}  // namespace ov_docx::test

// Blocks, paragraphs and runs in the body: clauses and their numbers, lists, tables, figures,
// marks, links, footnotes and the block-id bookmarks.

#include <gtest/gtest.h>

#include <regex>

#include "export_support.hpp"

namespace ov_docx::test {
namespace {

std::string body_xml(const Document& d) { return body_of(d).document; }

// Writes the document as a negotiation export by giving body::write the options of a negotiation
// with no threads. A function that returns a value cannot use ASSERT_TRUE, so a failed write is
// recorded by EXPECT_TRUE and yields an empty string, which the caller then compares.
std::string negotiation_xml(const Document& d) {
  Negotiation n{d, {}};
  const auto o = n.options();
  auto b = body::write(d, no_pages(), &o);
  EXPECT_TRUE(b);
  return b ? b->document : std::string();
}

// The body without its section properties.
std::string blocks_xml(const Document& d) {
  const std::string x = body_xml(d);
  // If the tag is absent, find gives npos and substr returns the whole string, so this helper does
  // not notice a missing section.
  return x.substr(0, x.find("<w:sectPr>"));
}

std::vector<Mark> marks(std::initializer_list<Mark> m) { return m; }

TEST(Paragraphs, RunsAndTheirProperties) {
  struct Case {
    const char* what;
    std::vector<Inline> inlines;
    std::string want;
  };
  // Builds the expected run. Empty props leave out w:rPr altogether, and t goes in unescaped, so a
  // case with markup characters must give the escaped form itself.
  auto r = [](const char* t, const char* props = "") {
    return std::string("<w:r>") + (*props ? std::string("<w:rPr>") + props + "</w:rPr>" : "") +
           "<w:t xml:space=\"preserve\">" + t + "</w:t></w:r>";
  };
  auto font = [](std::optional<std::string> family, std::optional<std::uint32_t> size, std::optional<std::string> c) {
    return Mark{Mark::Font{std::move(family), size, std::move(c)}};
  };
  // A six-digit colour is written in upper case without its hash, while a five-digit one and a
  // name are dropped and their text is kept. Properties come out in a fixed order whatever the
  // order of the marks: Sub is given first, yet vertAlign stands last. Carlito is written as
  // Calibri, Highlight leaves no property, and the size 20 goes through unchanged, which Word
  // reads as half-points, so 10 pt.
  const std::vector<Case> cases = {
      {"a strong middle", {text("a "), text("b", marks({Mark{Mark::Strong{}}})), text(" c")},
       r("a ") + r("b", "<w:b/>") + r(" c")},
      {"an empty text writes no run", {text(""), text("x")}, r("x")},
      {"colour", {text("c", marks({font(std::nullopt, std::nullopt, "#1f4e79")}))}, r("c", "<w:color w:val=\"1F4E79\"/>")},
      {"a five-digit colour", {text("c", marks({font(std::nullopt, std::nullopt, "#1f4e7")}))}, r("c")},
      {"a colour name", {text("c", marks({font(std::nullopt, std::nullopt, "red")}))}, r("c")},
      {"font, size and the rest in order",
       {text("x", marks({Mark{Mark::Sub{}}, Mark{Mark::Underline{true}}, font("Carlito", 20, std::nullopt),
                         Mark{Mark::Strike{}}, Mark{Mark::Caps{}}, Mark{Mark::SmallCaps{}}, Mark{Mark::Em{}},
                         Mark{Mark::Highlight{}}}))},
       r("x",
         "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Calibri\"/><w:i/><w:caps/><w:smallCaps/><w:strike/>"
         "<w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/><w:u w:val=\"double\"/><w:vertAlign w:val=\"subscript\"/>")},
      {"superscript wins", {text("x", marks({Mark{Mark::Sub{}}, Mark{Mark::Sup{}}}))},
       r("x", "<w:vertAlign w:val=\"superscript\"/>")},
      {"a hard break", {text("a"), Inline{HardBreak{}}, text("b")}, r("a") + "<w:r><w:br/></w:r>" + r("b")},
      {"escaped text", {text("A & B <c>")}, r("A &amp; B &lt;c&gt;")},
  };
  for (const auto& c : cases) {
    Ids ids;
    const Document d = doc_of({para(ids, c.inlines)});
    EXPECT_EQ(blocks_xml(d), "<w:p><w:pPr></w:pPr>" + c.want + "</w:p>") << c.what;
  }
}

// The writer adds the quotation marks itself: the text is the bare word, and the marks depend on
// the document language. No block carries the term's id; the mark alone brings the quotes and the
// bold.
TEST(Paragraphs, DefinitionQuotesByLanguage) {
  Ids ids;
  const Id term = ids.next();
  const Mark def{Mark::Definition{term}};
  for (const auto& [lang, want] : std::vector<std::pair<const char*, const char*>>{
           {"en", "\u201cBuyer\u201d"}, {"de", "\u00abBuyer\u00bb"}, {"fr", "\u00abBuyer\u00bb"}}) {
    const Document d = doc_of({para(ids, {text("Buyer", {def})})}, lang);
    EXPECT_NE(blocks_xml(d).find(std::string("<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">") + want),
              std::string::npos)
        << lang;
  }
  // One term split over two runs, because the second is also emphasised. The quotes belong to the
  // term and not to the run, so one goes before Bu and one after yer. Quoting each run would make
  // both counts 2.
  const Document split = doc_of({para(ids, {text("Bu", {def}), text("yer", {def, Mark{Mark::Em{}}})})});
  const std::string x = blocks_xml(split);
  EXPECT_EQ(count_of(x, "\u201c"), 1u) << x;
  EXPECT_EQ(count_of(x, "\u201d"), 1u) << x;
  EXPECT_NE(x.find("\u201cBu</w:t>"), std::string::npos);
  EXPECT_NE(x.find("yer\u201d</w:t>"), std::string::npos);
}

// Each side is judged by itself. A quote next to the term, in the neighbouring run or inside the
// marked text, suppresses the added one on that side. With an opening quote only, the straight one
// stays and a curly closing one is still added.
TEST(Paragraphs, DefinitionsAlreadyInQuotesGetNoMore) {
  Ids ids;
  const Mark def{Mark::Definition{ids.next()}};
  struct Case {
    const char* what;
    std::vector<Inline> inlines;
    std::string want;  // the shown text
  };
  const std::vector<Case> cases = {
      {"straight quotes around", {text("\""), text("Buyer", {def}), text("\" means")}, "&quot;Buyer&quot; means"},
      {"straight quotes inside", {text("\"Buyer\"", {def}), text(" means")}, "&quot;Buyer&quot; means"},
      {"curly quotes around", {text("\u201c"), text("Buyer", {def}), text("\u201d means")}, "\u201cBuyer\u201d means"},
      {"an opening quote only", {text("'"), text("Buyer", {def}), text(" means")}, "'Buyer\u201d means"},
      {"no quotes", {text("the "), text("Buyer", {def}), text(" means")}, "the \u201cBuyer\u201d means"},
  };
  for (const auto& c : cases) {
    const std::string x = blocks_xml(doc_of({para(ids, c.inlines)}));
    std::string shown;
    // Joins the content of the w:t elements, so the comparison ignores run borders and formatting.
    // The text is still XML-escaped, which is why the wanted strings spell a straight quote as an
    // entity.
    static const std::regex t("<w:t xml:space=\"preserve\">([^<]*)</w:t>");
    for (auto it = std::sregex_iterator(x.begin(), x.end(), t); it != std::sregex_iterator(); ++it) shown += (*it)[1];
    EXPECT_EQ(shown, c.want) << c.what;
  }
}

// A javascript: target is refused and its text stays a plain run. The target with spaces around it
// is trimmed and so equals the next one, which puts both runs into one hyperlink element. The
// second paragraph opens its own element but reuses the relationship id, so the list of links has
// one entry for three runs.
TEST(Paragraphs, Hyperlinks) {
  Ids ids;
  auto link = [](const char* href) { return std::vector<Mark>{Mark{Mark::Link{href}}}; };
  const Document d = doc_of({
      para(ids, {text("bad", link("javascript:alert(1)")), text("one", link(" https://a.example ")),
                 text("two", link("https://a.example")), text(" gap")}),
      para(ids, {text("again", link("https://a.example"))}),
  });
  const auto b = body_of(d);
  EXPECT_EQ(b.links, (std::vector<std::string>{"https://a.example"}));
  EXPECT_NE(b.document.find("<w:r><w:t xml:space=\"preserve\">bad</w:t></w:r><w:hyperlink r:id=\"rId7\"><w:r><w:t "
                            "xml:space=\"preserve\">one</w:t></w:r><w:r><w:t xml:space=\"preserve\">two</w:t></w:r>"
                            "</w:hyperlink><w:r><w:t xml:space=\"preserve\"> gap</w:t></w:r>"),
            std::string::npos)
      << b.document;
  EXPECT_EQ(count_of(b.document, "<w:hyperlink r:id=\"rId7\">"), 2u);
}

// In a negotiation export a block's id travels as a bookmark name with the prefix _OV_. The
// bookmark encloses nothing: its end directly follows its start, before the first run, so the
// empty paragraph gets one as well. Bookmark ids count from 1 in document order.
TEST(Paragraphs, BlockIdBookmarks) {
  Ids ids;
  const Document d = doc_of({para(ids, {}), para(ids, {text("x")})});
  const std::string a(d.blocks[0].id().str()), b(d.blocks[1].id().str());
  const std::string x = negotiation_xml(d);
  EXPECT_TRUE(x.starts_with("<w:p><w:pPr></w:pPr><w:bookmarkStart w:id=\"1\" w:name=\"_OV_" + a +
                            "\"/><w:bookmarkEnd w:id=\"1\"/></w:p><w:p><w:pPr></w:pPr><w:bookmarkStart w:id=\"2\" "
                            "w:name=\"_OV_" + b + "\"/><w:r>"))
      << x;
  EXPECT_EQ(body_xml(d).find("bookmark"), std::string::npos);
}

// Footnotes are collected apart from the body and numbered in the order of their references. The
// first paragraph of each opens with the reference mark, followed by a tab where the note has
// text. The note without paragraphs must still produce one to hold its mark.
TEST(Paragraphs, Footnotes) {
  Ids ids;
  // A footnote inside a footnote is dropped: First ends its paragraph, and the count below stays
  // at two.
  Footnote inner{.id = ids.next()};
  inner.paragraphs.push_back(para(ids, {text("deep")}));
  Footnote f{.id = ids.next()};
  f.paragraphs.push_back(para(ids, {text("First"), Inline{inner}}));
  f.paragraphs.push_back(para(ids, {text("Second")}));
  Footnote empty{.id = ids.next()};
  Document d = doc_of({para(ids, {text("Body"), Inline{f}, text(" more"), Inline{empty}})});
  auto b = body_of(d);
  ASSERT_EQ(b.footnotes.size(), 2u);
  EXPECT_EQ(b.footnotes[0],
            "<w:footnote w:id=\"1\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:rPr><w:rStyle "
            "w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r><w:r><w:tab/></w:r><w:r><w:t "
            "xml:space=\"preserve\">First</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr>"
            "<w:r><w:t xml:space=\"preserve\">Second</w:t></w:r></w:p></w:footnote>");
  EXPECT_EQ(b.footnotes[1],
            "<w:footnote w:id=\"2\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:rPr><w:rStyle "
            "w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r></w:p></w:footnote>");
  EXPECT_NE(b.document.find("<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference "
                            "w:id=\"1\"/></w:r>"),
            std::string::npos);

  // Under a house style in use the mark is followed by a space; footnote paragraphs carry
  // bookmarks in negotiation exports.
  House h;
  // The order is page width, page height, top, right, bottom and left margin, header, footer and
  // gutter, in twentieths of a point: an A4 page.
  h.setup = ov_model::house::Setup{11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0};
  h.styles.push_back(WordStyle{.id = "Normal", .name = "Normal", .kind = "paragraph"});
  d.house = h;
  Negotiation n{d, {}};
  const auto o = n.options();
  auto hb = body::write(d, no_pages(), &o);
  ASSERT_TRUE(hb);
  // The space replaces the tab seen above, and the bookmark comes after both mark and space.
  EXPECT_NE(hb->footnotes[0].find("<w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:bookmarkStart"),
            std::string::npos)
      << hb->footnotes[0];
}

// Word numbering has nine levels, 0 to 8. The tenth clause is therefore written at level 8 like
// the ninth, which makes that count two and leaves no level 9.
TEST(Clauses, NumbersLevelsAndStyles) {
  Ids ids;
  // Nine clauses deep, and one more inside.
  Clause deepest = clause(ids, "Ten", {});
  Block cur = deepest;
  // Wraps from the inside out, so Level1 ends up outermost and Ten is the tenth from the top.
  for (int k = 9; k >= 1; --k) cur = clause(ids, "Level" + std::to_string(k), {cur});
  const Document d = doc_of({cur});
  const std::string x = blocks_xml(d);
  const std::string I = std::to_string(body::number_indent(d));
  EXPECT_TRUE(x.starts_with("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
                            "w:val=\"1\"/></w:numPr><w:ind w:left=\"" + I + "\" w:hanging=\"" + I + "\"/></w:pPr>"))
      << x;
  EXPECT_NE(x.find("<w:pStyle w:val=\"Heading3\"/><w:numPr><w:ilvl w:val=\"5\"/>"), std::string::npos);
  EXPECT_EQ(count_of(x, "<w:ilvl w:val=\"8\"/>"), 2u) << x;
  EXPECT_EQ(count_of(x, "<w:ilvl w:val=\"9\"/>"), 0u);
}

// A clause with an empty heading gets no heading paragraph when its content opens with one. Its
// number goes on that first paragraph, bold through the paragraph mark's properties.
TEST(Clauses, RunInClausesAndClausesOpeningWithAList) {
  Ids ids;
  List l{.id = ids.next()};
  l.kind = ListKind::ordered;
  ListItem it{.id = ids.next()};
  it.blocks.push_back(para(ids, {text("item")}));
  l.items.push_back(it);
  Clause runin = clause(ids, "", {para(ids, {text("Run in.")})});
  Clause listed = clause(ids, "", {l});
  const Document d = doc_of({runin, listed});
  const std::string x = blocks_xml(d);
  EXPECT_TRUE(x.starts_with("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr><w:ind "
                            "w:left=\"709\" w:right=\"0\" w:hanging=\"709\"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:t "
                            "xml:space=\"preserve\">Run in.</w:t></w:r></w:p>"))
      << x;
  // A list item has its own number, so the clause number needs a paragraph to itself: empty, and
  // kept with the next. The item follows with numId 2, indented by 709 for the clause plus 567 for
  // the list, 1276 in all.
  EXPECT_NE(x.find("<w:p><w:pPr><w:keepNext/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr><w:ind "
                   "w:left=\"709\" w:right=\"0\" w:hanging=\"709\"/><w:rPr><w:b/></w:rPr></w:pPr></w:p><w:p><w:pPr>"
                   "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr><w:ind w:left=\"1276\""),
            std::string::npos)
      << x;
}

// Builds one item per inner vector; an empty inner vector makes an item without blocks.
List list_of(Ids& ids, ListKind kind, std::vector<std::vector<Block>> items, std::optional<std::string> style = {}) {
  List l{.id = ids.next()};
  l.kind = kind;
  l.style = std::move(style);
  for (auto& blocks : items) {
    ListItem it{.id = ids.next()};
    it.blocks = std::move(blocks);
    l.items.push_back(std::move(it));
  }
  return l;
}

// Level definitions are shared, instances are not. Both plain bullet lists use levels[0], but each
// list gets its own entry in nums, in document order. In the XML these start at 2, after the
// clauses' numId 1, so a is 2, inner 3, b 4 and dash 5; the checks on the document look for 3 and
// 5. The number inside NumDef::List is 1 for levels[0] and 2 for levels[1].
TEST(Lists, SharedLevelsSeparateInstancesAndNesting) {
  Ids ids;
  List inner = list_of(ids, ListKind::ordered, {{para(ids, {text("one")})}});
  List a = list_of(ids, ListKind::bullet, {{para(ids, {text("x")}), inner}});
  List b = list_of(ids, ListKind::bullet, {{para(ids, {text("y")})}});
  List dash = list_of(ids, ListKind::bullet, {{}}, "dash");
  const auto body = body_of(doc_of({a, b, dash}));
  ASSERT_EQ(body.levels.size(), 3u);
  EXPECT_EQ(body.levels[0], (body::ListLevel{"\u2022", "bullet", 567}));
  EXPECT_EQ(body.levels[1], (body::ListLevel{"%1.", "decimal", 1134}));
  EXPECT_EQ(body.levels[2], (body::ListLevel{"\u2013", "bullet", 567}));
  ASSERT_EQ(body.nums.size(), 4u);
  EXPECT_EQ(body.nums[0], (body::NumDef{body::NumDef::List{1}}));
  EXPECT_EQ(body.nums[1], (body::NumDef{body::NumDef::List{2}}));
  EXPECT_EQ(body.nums[2], (body::NumDef{body::NumDef::List{1}}));
  EXPECT_NE(body.document.find("<w:numId w:val=\"3\"/></w:numPr><w:ind w:left=\"1134\" w:right=\"0\" "
                               "w:hanging=\"567\"/></w:pPr><w:r><w:t xml:space=\"preserve\">one"),
            std::string::npos)
      << body.document;
  // An item without blocks is one empty numbered paragraph.
  EXPECT_NE(body.document.find("<w:numId w:val=\"5\"/></w:numPr><w:ind w:left=\"567\" w:right=\"0\" "
                               "w:hanging=\"567\"/></w:pPr></w:p>"),
            std::string::npos);
}

// Each depth has its own format, and the fourth starts again with the first: a, i, A, a in English
// and a, 1, i, a in German. The indent grows by 567 per depth, to 4 x 567 = 2268.
TEST(Lists, LegalCyclesByLanguage) {
  for (const auto& [lang, want] : std::vector<std::pair<const char*, std::vector<body::ListLevel>>>{
           {"en",
            {{"(%1)", "lowerLetter", 567}, {"(%1)", "lowerRoman", 1134}, {"(%1)", "upperLetter", 1701},
             {"(%1)", "lowerLetter", 2268}}},
           {"de",
            {{"%1.", "lowerLetter", 567}, {"%1.", "decimal", 1134}, {"%1.", "lowerRoman", 1701},
             {"%1.", "lowerLetter", 2268}}}}) {
    Ids ids;
    List l4 = list_of(ids, ListKind::legal, {{para(ids, {text("4")})}});
    List l3 = list_of(ids, ListKind::legal, {{para(ids, {text("3")}), l4}});
    List l2 = list_of(ids, ListKind::legal, {{para(ids, {text("2")}), l3}});
    List l1 = list_of(ids, ListKind::legal, {{para(ids, {text("1")}), l2}});
    EXPECT_EQ(body_of(doc_of({l1}, lang)).levels, want) << lang;
  }
}

// Each pair is a cell's colspan and rowspan, in that order.
Table table_of(Ids& ids, std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> rows,
               std::optional<std::string> style = {}) {
  Table t{.id = ids.next()};
  t.style = std::move(style);
  for (auto& r : rows) {
    Row row{.id = ids.next()};
    for (auto [colspan, rowspan] : r) {
      Cell c{.id = ids.next()};
      c.colspan = colspan;
      c.rowspan = rowspan;
      c.blocks.push_back(para(ids, {text("c")}));
      row.cells.push_back(std::move(c));
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

TEST(Tables, MergedPaddedAndPlainTables) {
  Ids ids;
  // The text area is 11906 - 2 x 1418 = 9070 wide. Three columns get 9070 / 3 = 3023 each, rounded
  // down, and the table width is their sum, 9069.
  const std::string x = blocks_xml(doc_of({table_of(ids, {{{1, 2}, {1, 1}, {1, 1}}, {{1, 1}}})}));
  EXPECT_NE(x.find("<w:tblW w:w=\"9069\" w:type=\"dxa\"/><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblBorders>"),
            std::string::npos)
      << x;
  EXPECT_EQ(count_of(x, "<w:gridCol w:w=\"3023\"/>"), 3u);
  EXPECT_NE(x.find("<w:tc><w:tcPr><w:tcW w:w=\"3023\" w:type=\"dxa\"/><w:vMerge w:val=\"restart\"/></w:tcPr>"),
            std::string::npos);
  // Second row: the covered cell, the row's own cell, a filler.
  EXPECT_NE(x.find("<w:tr><w:tc><w:tcPr><w:tcW w:w=\"3023\" w:type=\"dxa\"/><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc>"
                   "<w:tcPr><w:tcW w:w=\"3023\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr></w:pPr><w:r><w:t "
                   "xml:space=\"preserve\">c</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"3023\" "
                   "w:type=\"dxa\"/></w:tcPr><w:p/></w:tc></w:tr>"),
            std::string::npos)
      << x;
  const std::string plain = blocks_xml(doc_of({table_of(ids, {{{1, 1}}}, "plain")}));
  EXPECT_EQ(plain.find("w:tblBorders"), std::string::npos);
  // A table without rows still gets one grid column and closes right after the grid.
  const std::string empty = blocks_xml(doc_of({table_of(ids, {})}));
  EXPECT_EQ(empty.find("</w:tblGrid></w:tbl>") != std::string::npos && count_of(empty, "<w:gridCol") == 1, true)
      << empty;
}

TEST(Tables, HugeSpansAreWrittenOnTheirRealGrid) {
  Ids ids;
  // The largest 32-bit value, so adding even one column or row to it would wrap. In a table of one
  // cell both spans are clipped to 1, and neither is written.
  const std::uint32_t big = 4'294'967'295u;
  const std::string x = blocks_xml(doc_of({table_of(ids, {{{big, big}}})}));
  EXPECT_EQ(count_of(x, "<w:gridCol "), 1u);
  EXPECT_EQ(x.find("w:gridSpan"), std::string::npos);
  EXPECT_EQ(x.find("w:vMerge"), std::string::npos);
  // A span past the widest row's cell count is clipped to the table's four cells, a rowspan
  // to the rows left; the cell after it still takes its one column.
  const std::string y = blocks_xml(doc_of({table_of(ids, {{{big, big}, {1, 1}}, {{1, 1}}, {{1, 1}}})}));
  // Four columns for the clipped cell and one for its neighbour. The cells of the other two rows
  // land in the fifth column, and the three rows of the big cell give one restart and two
  // continuations.
  EXPECT_EQ(count_of(y, "<w:gridCol "), 5u);
  EXPECT_EQ(count_of(y, "<w:gridSpan w:val=\"4\"/><w:vMerge w:val=\"restart\"/>"), 1u) << y;
  EXPECT_EQ(count_of(y, "<w:gridSpan w:val=\"4\"/><w:vMerge/>"), 2u) << y;
  // The wrapper gives the fragment a single root and declares the w prefix, so that it can be
  // parsed.
  EXPECT_TRUE(xml::parse("<r xmlns:w=\"w\">" + y + "</r>"));
}

TEST(Tables, NestedTablesInCellsAndListItems) {
  Ids ids;
  Table outer = table_of(ids, {{{1, 1}}});
  outer.rows[0].cells[0].blocks = {table_of(ids, {{{1, 1}}})};
  const std::string x = blocks_xml(doc_of({outer}));
  // Word requires a cell to end with a paragraph, so an empty one follows the inner table.
  EXPECT_NE(x.find("</w:tbl><w:p/></w:tc>"), std::string::npos) << x;

  std::vector<Block> item{para(ids, {text("see")}), table_of(ids, {{{1, 1}, {1, 1}}})};
  const std::string y = blocks_xml(doc_of({list_of(ids, ListKind::bullet, {item})}));
  // The list indent comes off the width: 9070 - 567 = 8503, which gives two columns of 4251 and a
  // table of 8502.
  EXPECT_NE(y.find("<w:tblW w:w=\"8502\" w:type=\"dxa\"/><w:tblInd w:w=\"567\" w:type=\"dxa\"/>"), std::string::npos)
      << y;
  // Nested deep enough, the width stops at 1440.
  Block deep = table_of(ids, {{{1, 1}}});
  // Sixteen lists indent by 16 x 567 = 9072, more than the 9070 of the text area, so without the
  // floor the width left would be negative.
  for (int k = 0; k < 16; ++k) deep = list_of(ids, ListKind::bullet, {{para(ids, {text("x")}), deep}});
  const std::string z = blocks_xml(doc_of({deep}));
  EXPECT_NE(z.find("<w:tblW w:w=\"1440\" w:type=\"dxa\"/><w:tblInd w:w=\"9072\""), std::string::npos) << z;
}

TEST(Figures, AltTextInABoxAndTheCaption) {
  Ids ids;
  Figure f{.id = ids.next()};
  f.alt = "A map";
  f.caption = "Figure 1";
  Figure bare{.id = ids.next()};
  const std::string x = blocks_xml(doc_of({f, bare}));
  const std::string box =
      "<w:p><w:pPr><w:keepNext/><w:pBdr><w:top w:val=\"single\" w:sz=\"4\" w:space=\"8\" w:color=\"AAAAAA\"/><w:left "
      "w:val=\"single\" w:sz=\"4\" w:space=\"8\" w:color=\"AAAAAA\"/><w:bottom w:val=\"single\" w:sz=\"4\" "
      "w:space=\"8\" w:color=\"AAAAAA\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"8\" w:color=\"AAAAAA\"/>"
      "</w:pBdr><w:spacing w:before=\"240\" w:after=\"240\"/><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:color "
      "w:val=\"6E6E6E\"/><w:sz w:val=\"19\"/></w:rPr><w:t xml:space=\"preserve\">";
  // The figure without alt text still gets its box, with an empty run in it, but no caption
  // paragraph. The box string stops inside the open w:t so that both figures can append their own
  // ending.
  EXPECT_EQ(x, box + "A map</w:t></w:r></w:p><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:i/><w:sz "
                     "w:val=\"19\"/></w:rPr><w:t xml:space=\"preserve\">Figure 1</w:t></w:r></w:p>" +
                   box + "</w:t></w:r></w:p>");
}

}  // namespace
}  // namespace ov_docx::test

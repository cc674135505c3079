/*
 * Pins the Markdown that small documents render to, most of it compared whole. The documents come
 * from short builder functions that number their nodes, and a cross-reference names its target by
 * the same number. Two helpers stand between the cases and the renderer: one takes a document with
 * a table of page numbers, the other wraps inline content in a single paragraph. The later tests
 * turn to input that is too deep, too wide or unfit for a link address, where the output has to
 * stay bounded and well formed.
 */
#include "ov_model/markdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "doc_builders.hpp"
#include "ov_model/numbering.hpp"

using namespace build;
using ov_model::markdown::escape;
using ov_model::markdown::guard;
using ov_model::markdown::has_page_refs;
using ov_model::markdown::indent;
namespace mdw = ov_model::markdown;

namespace {

// Renders with a page lookup answered from pages, whose keys are the small numbers that mkid turns
// into ids. An id that is not listed has no page, which the renderer prints as an ellipsis.
std::string md(const Document& d, std::map<int, std::uint32_t> pages = {}) {
  return mdw::markdown(d, [pages](const Id& id) -> std::optional<std::uint32_t> {
    for (const auto& [n, page] : pages)
      if (mkid(n) == id) return page;
    return std::nullopt;
  });
}

// One paragraph of these inlines.
std::string md_inlines(std::vector<Inline> in, std::string lang = "en") {
  return md(D({Block(P(1, std::move(in)))}, std::move(lang)));
}

Mark link(std::string href) { return Mark::Link{std::move(href)}; }

}  // namespace

// The signs # + - = are left alone because they act as markers only at the start of a line, which
// is the concern of guard.
TEST(MarkdownText, Escape) {
  EXPECT_EQ(escape("&*<>[\\]_|~`"), "\\&\\*\\<\\>\\[\\\\\\]\\_\\|\\~\\`");
  EXPECT_EQ(escape("# + - = . ( ) \u00e9 \u2014"), "# + - = . ( ) \u00e9 \u2014");
  EXPECT_EQ(escape(""), "");
}

// guard drops leading white space, the no-break kind included, and disarms a marker that would
// start a list, a heading or an underline. For a number the backslash goes before the dot or
// bracket, since one before a digit would be printed. Markdown allows at most nine digits in a
// list number, so 1234567890 needs nothing. Stars stay as they are, so marks already written
// survive.
TEST(MarkdownText, Guard) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"\u00a0\u2003 text", "text"},
      {"- item", "\\- item"},
      {"+ item", "\\+ item"},
      {"# item", "\\# item"},
      {"=====", "\\====="},
      {"  -", "\\-"},
      {"1. item", "1\\. item"},
      {"12. item", "12\\. item"},
      {"123456789) item", "123456789\\) item"},
      {"1234567890. item", "1234567890. item"},
      {"1.", "1\\."},
      {"1x. item", "1x. item"},
      {"a - b", "a - b"},
      {"*x*", "*x*"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(guard(in), want) << in;
}

// The prefix goes only on lines with text, so blank lines gain no trailing spaces. CRLF becomes a
// plain line feed, and a line feed at the end is dropped while leading ones are kept.
TEST(MarkdownText, Indent) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"a\n\nb", "> ", "> a\n\n> b"},
      {"a\r\nb", "  ", "  a\n  b"},
      {"a\n", "  ", "  a"},
      {"", "  ", ""},
      {"\n\na", "    ", "\n\n    a"},
  };
  for (const auto& [text, prefix, want] : cases) EXPECT_EQ(indent(text, prefix), want) << text;
}

TEST(Markdown, EmptyDocumentIsOneLineFeed) {
  EXPECT_EQ(md(D({})), "\n");
  // An empty paragraph and a blank caption leave no gap behind, only the closing line feed.
  EXPECT_EQ(md(D({Block(P(1)), Fig(2, " ")})), "\n");
}

TEST(Markdown, ClauseHeadings) {
  std::vector<Block> inner;
  // Builds from the innermost clause outwards: 8 has no children, and each round puts the finished
  // part inside the next clause, ending with 3.
  for (int k = 8; k >= 3; --k) {
    std::vector<Block> children = std::move(inner);
    // A moved-from vector has unspecified content, so it is emptied before it is used again.
    inner.clear();
    inner.push_back(CT(k, "Deep", std::move(children)));
  }
  Document d = D({CT(1, "Payment", {CT(2, "Scope", std::move(inner))}), CT(9, "Costs_and *fees*")});
  // Top clauses start at two number signs, as a single one marks the document title. Each level
  // adds one up to six, the most Markdown has, so from the fifth level on only the printed number
  // shows the depth.
  EXPECT_EQ(md(d),
            "## 1 Payment\n\n### 1.1 Scope\n\n#### 1.1.1 Deep\n\n##### 1.1.1.1 Deep\n\n"
            "###### 1.1.1.1.1 Deep\n\n###### 1.1.1.1.1.1 Deep\n\n###### 1.1.1.1.1.1.1 Deep\n\n"
            "###### 1.1.1.1.1.1.1.1 Deep\n\n## 2 Costs\\_and \\*fees\\*\n");
}

TEST(Markdown, HeadingWithHardBreakStaysOneLine) {
  // A line feed would end the heading, so the backslash of the break is followed by a space
  // instead.
  EXPECT_EQ(md(D({C(1, {T("Line one"), HardBreak{}, T("Line two")})})), "## 1 Line one\\ Line two\n");
}

TEST(Markdown, HouseLevelsPrintTheReferenceNumber) {
  Document d = D({CT(1, "Scope", {CT(2, "Sub")})});
  house::House h;
  h.clauses = NumberingPreset(NumberingPreset::SwissArt).levels();
  d.house = h;
  // The house levels replace the standard clause numbers: the first level reads Art. 1, while the
  // second is 1.1 without the word in front.
  EXPECT_EQ(md(d), "## Art. 1 Scope\n\n### 1.1 Sub\n");
}

// A clause without heading text prints no heading line; its number waits and goes in bold before
// the first paragraph, inside the quote sign if that is a quote. When a list, a table or another
// clause comes first, or nothing does, the number gets a line of its own. White space alone counts
// as no heading. With two such clauses nested, 1 is written out before 1.1 takes its turn to wait.
TEST(Markdown, EmptyHeadingPendsItsNumber) {
  const std::vector<std::pair<Document, std::string>> cases = {
      {D({C(1, {}, {Block(PT(2, "Text")), Block(PT(3, "More"))})}), "**1** Text\n\nMore\n"},
      {D({C(1, {T(" \u00a0")}, {Block(PT(2, "Text"))})}), "**1** Text\n"},
      {D({C(1, {}, {L(2, ListKind::bullet, {IT(3, "x")})})}), "**1**\n\n- x\n"},
      {D({C(1, {}, {Tab(2, {R(3, {CeT(4, "c")})})})}), "**1**\n\n| c |\n| --- |\n"},
      {D({C(1, {}), CT(2, "Next")}), "**1**\n\n## 2 Next\n"},
      {D({C(1, {}, {C(2, {}, {Block(PT(3, "deep"))})})}), "**1**\n\n**1.1** deep\n"},
      {D({C(1, {}, {Block(PT(2, "q", "quote"))})}), "> **1** q\n"},
      // A title paragraph with a pending number is a plain paragraph.
      {D({C(1, {}, {Block(PT(2, "T", "title"))})}), "**1** T\n"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(md(d), want);
}

TEST(Markdown, TitleAndQuoteParagraphs) {
  Document d = D({Block(PT(1, "Agreement", "title")), Block(P(2, {}, "title")),
                  Block(P(3, {T("a"), HardBreak{}, T("b")}, "quote")), Block(PT(4, "plain", "heading1"))});
  // The empty title leaves nothing, each line of the quote gets its own sign, and the style
  // heading1 prints as a plain paragraph.
  EXPECT_EQ(md(d), "# Agreement\n\n> a\\\n> b\n\nplain\n");
}

// Markdown does not open or close emphasis next to white space, so spaces at the edge of a marked
// run move outside the stars, or vanish at the edge of a line. Neighbouring runs with the same
// mark share one pair, including a marked space between them. Strong goes outside em, and em
// outside strike and superscript. Small capitals, term references, highlights and fonts have no
// counterpart and leave the bare text.
TEST(Markdown, InlineMarks) {
  // A hard break closes the open marks before the line ends, and they are opened again after it.
  // Caps changes the letters themselves with full case mapping, so a sharp s becomes SS.
  const std::vector<std::pair<std::vector<Inline>, std::string>> cases = {
      {{T("bold ", {Mark::Strong{}}), T("plain")}, "**bold** plain"},
      {{T("both", {Mark::Strong{}, Mark::Em{}})}, "***both***"},
      {{T("a", {Mark::Strong{}}), T(" ", {Mark::Strong{}}), T("b", {Mark::Strong{}})}, "**a b**"},
      {{T("x"), T(" ", {Mark::Strong{}}), T("y", {Mark::Strong{}})}, "x **y**"},
      {{T("one", {Mark::Strong{}}), T(" "), T("two", {Mark::Strong{}})}, "**one** **two**"},
      {{T(" lead", {Mark::Em{}})}, "*lead*"},
      {{T("a"), T(" \u00a0b", {Mark::Em{}}), T("c")}, "a \u00a0*b*c"},
      {{T("x", {Mark::Strong{}}), T("y", {Mark::Em{}})}, "**x***y*"},
      {{T("u", {Mark::Underline{true}}), T("s", {Mark::Strike{}}), T("2", {Mark::Sup{}}), T("3", {Mark::Sub{}})},
       "<u>u</u>~~s~~<sup>2</sup><sub>3</sub>"},
      {{T("x", {Mark::Em{}, Mark::Strike{}, Mark::Sup{}})}, "*~~<sup>x</sup>~~*"},
      {{T("stra\u00dfe \u00e9t\u00e9", {Mark::Caps{}})}, "STRASSE \u00c9T\u00c9"},
      {{T("plain", {Mark::SmallCaps{}, Mark::TermRef{mkid(5)}, Mark::Highlight{}, Mark::Font{"Carlito", 22, "#000000"}})},
       "plain"},
      {{T("a*b_c [d]")}, "a\\*b\\_c \\[d\\]"},
      {{T("line"), HardBreak{}, T("  - next", {Mark::Strong{}})}, "line\\\n**- next**"},
      {{T("bold", {Mark::Strong{}}), HardBreak{}, T("more", {Mark::Strong{}})}, "**bold**\\\n**more**"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(md_inlines(in), want + "\n");
}

// Runs with the same address form one link with their other marks inside, while different
// addresses side by side stay two links. A javascript address loses its link and keeps its text.
// The scheme is matched in any case and after trimming, so MAILTO passes and is printed as
// written.
TEST(Markdown, Links) {
  // The space and the brackets are there for the encoding: left raw, a space or a closing bracket
  // could end the address early, so they become %20, %28 and %29.
  const std::string addr = "https://x.org/a b(c)";
  const std::vector<std::pair<std::vector<Inline>, std::string>> cases = {
      {{T("see ", {link(addr)}), T("here", {link(addr), Mark::Strong{}})}, "[see **here**](https://x.org/a%20b%28c%29)"},
      {{T("a", {link("https://a.org")}), T("b", {link("https://b.org")})}, "[a](https://a.org)[b](https://b.org)"},
      {{T("x", {link("javascript:alert(1)")})}, "x"},
      {{T("mail", {link(" MAILTO:a@b.org ")})}, "[mail](MAILTO:a@b.org)"},
      {{T("go ", {link("https://a.org")}), T("on")}, "[go](https://a.org) on"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(md_inlines(in), want + "\n");
}

// The quotation marks follow the language of the document: "en" gives curly quotes, "de" and
// "en-GB" give guillemets.
TEST(Markdown, DefinedTermsByLanguage) {
  EXPECT_EQ(md_inlines({T("Agreement", {def(7)}), T(" means")}), "**\u201cAgreement\u201d** means\n");
  EXPECT_EQ(md_inlines({T("Vertrag", {def(7)})}, "de"), "**\u00abVertrag\u00bb**\n");
  EXPECT_EQ(md_inlines({T("Contrat", {def(7)})}, "en-GB"), "**\u00abContrat\u00bb**\n");
  // One pair of marks over a term split into a plain and an italic run.
  EXPECT_EQ(md_inlines({T("Base ", {def(7)}), T("Rate", {def(7), Mark::Em{}})}), "**\u201cBase *Rate\u201d***\n");
  // Two different terms side by side each get their marks.
  EXPECT_EQ(md_inlines({T("A", {def(7)}), T("B", {def(8)})}), "**\u201cA\u201d\u201cB\u201d**\n");
}

TEST(Markdown, FootnotesAndNotesSection) {
  Document d = D({Block(P(1, {T("Text"), Fn(2, {PT(3, "First"), P(4, {T("Second"), HardBreak{}, T("line")})})}))});
  d.signature = SignatureBlock{mkid(10), PT(11, "Signed by:"),
                               {Signatory{mkid(12), "Acme_Ltd", "Jane", "CEO", std::nullopt},
                                Signatory{mkid(13), "", "", "", std::nullopt}}};
  // The notes come after the signature block. Later paragraphs of a note are indented by four
  // spaces, also after a hard break, which keeps them part of the note. A signatory prints its
  // non-empty fields joined by commas, and one without any leaves no line.
  EXPECT_EQ(md(d), "Text[^1]\n\nSigned by:\n\nAcme\\_Ltd, Jane, CEO\n\n[^1]: First\n\n    Second\\\n    line\n");
}

TEST(Markdown, FootnoteInsideFootnoteIsListedFirst) {
  Document d = D({Block(P(1, {T("a"), Fn(2, {P(3, {T("outer"), Fn(4, {PT(5, "inner")})})})})),
                  Block(P(6, {T("bold", {Mark::Strong{}}), Fn(7, {P(8)}), T("more", {Mark::Strong{}})}))});
  // Numbers follow the order of the references, outer 1 and inner 2, but the inner note is listed
  // before the one that contains it. The empty note keeps its entry, or its reference would point
  // nowhere. A reference also closes the bold around it, which then opens again.
  EXPECT_EQ(md(d), "a[^1]\n\n**bold**[^3]**more**\n\n[^2]: inner\n\n[^1]: outer[^2]\n\n[^3]: \n");
}

TEST(Markdown, CrossReferences) {
  Document d = D({CT(1, "A*",
                     {Block(P(2, {T("see "), X(1), T(", "), X(1, XrefForm::title), T(", "),
                                  X(1, XrefForm::number_title), T(", page "), X(1, XrefForm::page)})),
                      Tab(3, {R(4, {CeT(5, "c")})}),
                      Block(P(6, {X(4, XrefForm::page), T(" "), X(2, XrefForm::page), T(" "), X(99, XrefForm::page),
                                  T(" "), X(99), T(" "), X(2), T(" "),
                                  Xref{mkid(99), XrefForm::number, "other", "x_y"}}))})});
  // Page 9 belongs to table 3 and answers for its row 4, whereas paragraph 2 gets an ellipsis
  // although clause 1 around it has page 7. "missing reference" stands for an id that is not in
  // the document and for the number of paragraph 2, which has none. A reference into another
  // document prints the text it carries, escaped.
  EXPECT_EQ(md(d, {{1, 7}, {3, 9}}),
            "## 1 A\\*\n\nsee 1, A\\*, 1 (A\\*), page 7\n\n| c |\n| --- |\n\n"
            "9 \u2026 missing reference missing reference missing reference x\\_y\n");
  // Without a lookup every page number is an ellipsis.
  EXPECT_EQ(mdw::markdown(D({Block(P(1, {X(1, XrefForm::page)}))}), nullptr), "\u2026\n");
  // A reference closes the marks around it.
  EXPECT_EQ(md(D({CT(1, "A", {Block(P(2, {T("x ", {Mark::Strong{}}), X(1), T("y", {Mark::Strong{}})}))})})),
            "## 1 A\n\n**x** 1**y**\n");
}

// The search has to reach nested places: a footnote in a table cell, the signature text, a list
// item in a clause, a heading. A page reference into another document counts as well, while
// references by number or title do not.
TEST(Markdown, HasPageRefs) {
  auto page_in_cell_footnote = D({Tab(1, {R(2, {Ce(3, {Block(P(4, {Fn(5, {P(6, {X(1, XrefForm::page)})})}))})})})});
  auto in_signature = D({Block(PT(1, "x"))});
  in_signature.signature = SignatureBlock{mkid(2), P(3, {X(1, XrefForm::page)}), {}};
  auto other_doc = D({CT(1, "c", {L(2, ListKind::bullet, {I(3, {Block(P(4, {Xref{mkid(9), XrefForm::page, "d", {}}}))})})})});
  auto in_heading = D({C(1, {X(1, XrefForm::page)})});
  auto none = D({CT(1, "c", {Block(P(2, {X(1), X(1, XrefForm::title), Fn(3, {P(4, {X(1, XrefForm::number_title)})})}))})});
  EXPECT_TRUE(has_page_refs(page_in_cell_footnote));
  EXPECT_TRUE(has_page_refs(in_signature));
  EXPECT_TRUE(has_page_refs(other_doc));
  EXPECT_TRUE(has_page_refs(in_heading));
  EXPECT_FALSE(has_page_refs(none));
  EXPECT_FALSE(has_page_refs(D({})));
}

// Text that continues a bullet item is indented by two spaces, the width of its marker, and levels
// add up: b stands at two and c at four. Further text in ordered and legal lists stays at the left
// edge, even the nested (i). An empty item is a bare dash without a trailing space, and an item
// whose text starts with a dash is guarded so that it does not become a second list.
TEST(Markdown, Lists) {
  const std::vector<std::pair<Document, std::string>> cases = {
      {D({L(1, ListKind::bullet, {I(2, {Block(PT(3, "first")), Block(PT(4, "second"))}), IT(5, "next")}, "dash")}),
       "- first\n\n  second\n\n- next\n"},
      {D({L(1, ListKind::ordered, {I(2, {Block(PT(3, "first")), Block(PT(4, "second"))}), IT(5, " next ")})}),
       "1. first\n\nsecond\n\n2. next\n"},
      {D({L(1, ListKind::bullet, {I(2, {Block(PT(3, "a")), L(4, ListKind::bullet, {I(5, {Block(PT(6, "b")), Block(PT(7, "c"))})})})})}),
       "- a\n\n  - b\n\n    c\n"},
      {D({CT(1, "A", {L(2, ListKind::legal, {I(3, {Block(PT(4, "x")), L(5, ListKind::legal, {IT(6, "y")})})})})}),
       "## 1 A\n\n(a) x\n\n(i) y\n"},
      {D({L(1, ListKind::legal, {IT(2, "x")})}, "de"), "a. x\n"},
      {D({L(1, ListKind::bullet, {I(2, {Block(P(3))}), IT(4, "- dash")})}), "-\n\n- \\- dash\n"},
      {D({L(1, ListKind::ordered, {I(2, {Block(P(3, {T("a"), HardBreak{}}))})})}), "1. a\\\n"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(md(d), want);
}

// Markdown tables have no spans, so covered places become empty cells and short rows are padded to
// the full width. The first row serves as the header, which the syntax requires. A cell has to
// stay on one line, so its paragraphs, breaks and list items are joined by br tags. A span of 0
// counts as 1.
TEST(Markdown, Tables) {
  const std::vector<std::pair<Document, std::string>> cases = {
      // A cell spanning two rows leaves an empty first cell in the second row.
      {D({Tab(1, {R(2, {CeT(3, "A", 1, 2), CeT(4, "B")}), R(5, {CeT(6, "C")})})}),
       "| A | B |\n| --- | --- |\n|  | C |\n"},
      // A cell spanning two columns is followed by one empty cell.
      {D({Tab(1, {R(2, {CeT(3, "A", 2), CeT(4, "B")}), R(5, {CeT(6, "C"), CeT(7, "D"), CeT(8, "E")})})}),
       "| A |  | B |\n| --- | --- | --- |\n| C | D | E |\n"},
      // A short row is padded; a column covered from above after the row's last cell.
      {D({Tab(1, {R(2, {CeT(3, "A"), CeT(4, "B", 1, 2)}), R(5, {CeT(6, "C")}), R(7, {CeT(8, "D")})})}),
       "| A | B |\n| --- | --- |\n| C |  |\n| D |  |\n"},
      // Spans in every row.
      {D({Tab(1, {R(2, {CeT(3, "A", 2), CeT(4, "B")}), R(5, {CeT(6, "C"), CeT(7, "D", 2)})})}),
       "| A |  | B |\n| --- | --- | --- |\n| C | D |  |\n"},
      // A block of two by two.
      {D({Tab(1, {R(2, {CeT(3, "A", 2, 2), CeT(4, "B")}), R(5, {CeT(6, "C")}), R(7, {CeT(8, "D"), CeT(9, "E"), CeT(10, "F")})})}),
       "| A |  | B |\n| --- | --- | --- |\n|  |  | C |\n| D | E | F |\n"},
      // Two paragraphs, a hard break, a list and an escaped bar in cells.
      {D({Tab(1, {R(2, {Ce(3, {Block(PT(4, "x")), Block(P(5, {T("y"), HardBreak{}, T("z")}))}),
                        Ce(6, {Block(PT(7, "a|b")), L(8, ListKind::bullet, {IT(9, "i"), IT(10, "j")})})})})}),
       "| x<br>y\\<br>z | a\\|b<br>- i<br>- j |\n| --- | --- |\n"},
      // A row without cells and a cell with colspan 0.
      {D({Tab(1, {R(2, {CeT(3, "A", 0, 0)}), R(4, {})})}), "| A |\n| --- |\n|  |\n"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(md(d), want);
}

TEST(Markdown, HugeSpansAreClippedToTheRealCells) {
  // The largest 32-bit value: adding even 1 to it in 32 bits wraps round to 0, so column sums are
  // only sound after clipping.
  constexpr std::uint32_t kHuge = 4294967295u;
  EXPECT_EQ(md(D({Tab(1, {R(2, {CeT(3, "A", kHuge, kHuge)})})})), "| A |\n| --- |\n");
  const std::string out = md(D({Tab(1, {R(2, {CeT(3, "A", kHuge)}), R(4, {CeT(5, "B", 1, kHuge), CeT(6, "C")}),
                                        R(7, {CeT(8, "D", kHuge), CeT(9, "E", kHuge)})})}));
  EXPECT_LT(out.size(), 200u);
  // Six columns are left of the 4294967295 asked for.
  EXPECT_EQ(out.substr(0, out.find('\n')), "| A |  |  |  |  |  |");
  // A tall table of single cells: a huge span stops at 63 columns, not at the cell count.
  std::vector<Row> rows{R(1, {CeT(2, "wide", kHuge)})};
  // These rows bring the table to 201 cells, so a limit taken from the cell count alone would
  // allow 201 columns.
  for (int r = 0; r < 200; ++r) rows.push_back(R(10 + 2 * r, {CeT(11 + 2 * r, "x")}));
  const std::string tall = md(D({Tab(3, std::move(rows))}));
  const std::string first = tall.substr(0, tall.find('\n'));
  // A row has one bar more than it has columns.
  EXPECT_EQ(std::count(first.begin(), first.end(), '|'), 64);
  // At 63 columns a row holding x takes 191 characters, five for the first cell and three for each
  // of the 62 empty ones, so 200 per row is a close bound.
  EXPECT_LT(tall.size(), 201u * 200u);
}

TEST(Markdown, FigureCaptions) {
  EXPECT_EQ(md(D({Fig(1, "")})), "\n");
  EXPECT_EQ(md(D({Fig(1, "  Plan *A* ")})), "*Plan \\*A\\**\n");
  // A caption does not take up a waiting clause number, which gets its own line as it does before
  // a table.
  EXPECT_EQ(md(D({C(1, {}, {Fig(2, "F")})})), "**1**\n\n*F*\n");
}

// The 400 nested clauses go well past the bound; the ones below it are left out while the rest
// still prints.
TEST(Markdown, NestingPastTheBoundIsNotRendered) {
  std::vector<Block> inner;
  for (int k = 400; k >= 1; --k) {
    std::vector<Block> children = std::move(inner);
    inner.clear();
    inner.push_back(CT(k, "c", std::move(children)));
  }
  const std::string out = md(D(std::move(inner)));
  std::size_t headings = 0;
  // Stepping on by one after a hit counts a heading once, because only five signs are left from
  // there.
  for (std::size_t i = 0; (i = out.find("######", i)) != std::string::npos; ++i) ++headings;
  // Levels 0 to 256 are rendered; levels 0 to 3 have fewer than six number signs.
  EXPECT_EQ(headings, model::kMaxDepth + 1 - 4);
}

// Line feeds, tabs, DEL and angle brackets are percent-encoded, so the address stays one unbroken
// piece up to the closing bracket and no tag can begin inside it.
TEST(Markdown, LinkAddressCannotBreakOutOfTheLink) {
  EXPECT_EQ(md_inlines({T("x", {link("https://a.org/\n<script>alert(1)</script>")})}),
            "[x](https://a.org/%0A%3Cscript%3Ealert%281%29%3C/script%3E)\n");
  EXPECT_EQ(md_inlines({T("x", {link("https://a.org/a\tb\x7f")})}), "[x](https://a.org/a%09b%7F)\n");
}

TEST(Markdown, SignatorySummaryIsGuarded) {
  Document d = D({Block(PT(1, "x"))});
  d.signature = SignatureBlock{mkid(2), PT(3, "Signed:"),
                               {Signatory{mkid(4), "1. FC K\u00f6ln", "A*", "", std::nullopt},
                                Signatory{mkid(5), "- Beta", "", "", std::nullopt}}};
  // A name can look like a list marker, so the joined line is guarded like any paragraph: "1. FC"
  // gets its backslash before the dot. Empty fields leave no stray comma.
  EXPECT_EQ(md(d), "x\n\nSigned:\n\n1\\. FC K\u00f6ln, A\\*\n\n\\- Beta\n");
}

TEST(Markdown, FootnoteWithoutNumberTakesTheNextNoteNumber) {
  // The footnote's id is registered again later for a paragraph, so it has no footnote number.
  Document d = D({Block(P(1, {T("a"), Fn(5, {PT(6, "one")})})), Block(PT(5, "b"))});
  EXPECT_EQ(md(d), "a[^1]\n\nb\n\n[^1]: one\n");
}

// Footnotes 1000 deep and lists and tables 400 deep run past the bound, so the innermost words
// "end" and "leaf" must be missing while the outer levels still print. The ids start at 100000,
// 200000 and 300000 and the ranges do not meet, so no footnote loses its number to a repeated id.
TEST(Markdown, DeepFootnotesListsAndCellsAreBounded) {
  Paragraph p = PT(100000, "end");
  // Each round puts the paragraph so far into a new footnote behind an "n". The last footnote,
  // 100000 + 2 * 1000 = 102000, is therefore the outermost and comes first in the text, which
  // gives it number 1.
  for (int k = 1; k <= 1000; ++k) {
    Footnote f{mkid(100000 + 2 * k), {}};
    f.paragraphs.push_back(std::move(p));
    Paragraph outer = P(100001 + 2 * k, {T("n")});
    outer.inlines.push_back(Inline(std::move(f)));
    // The earlier move left p without a known value; this sets it again for the next round.
    p = std::move(outer);
  }
  Block list = L(200000, ListKind::legal, {IT(200001, "leaf")});
  // Built by moves: initializer lists would copy the whole tree at every level.
  for (int k = 1; k <= 400; ++k) {
    ListItem item{mkid(200001 + 3 * k), {}};
    item.blocks.push_back(Block(PT(200002 + 3 * k, "x")));
    item.blocks.push_back(std::move(list));
    List l{mkid(200000 + 3 * k), ListKind::legal, std::nullopt, {}};
    l.items.push_back(std::move(item));
    list = Block(std::move(l));
  }
  Block table = Tab(300000, {R(300001, {CeT(300002, "leaf")})});
  // Wraps from the inside out as well: the table so far goes into a cell, the cell into a row and
  // the row into a new table.
  for (int k = 1; k <= 400; ++k) {
    Cell cell{mkid(300002 + 3 * k), 1, 1, {}};
    cell.blocks.push_back(std::move(table));
    Row row{mkid(300001 + 3 * k), false, {}};
    row.cells.push_back(std::move(cell));
    Table t{mkid(300000 + 3 * k), std::nullopt, {}};
    t.rows.push_back(std::move(row));
    table = Block(std::move(t));
  }
  Document d = D({Block(std::move(p)), std::move(list), std::move(table)});
  const std::string out = md(d);
  EXPECT_EQ(out.find("end"), std::string::npos);
  EXPECT_EQ(out.find("leaf"), std::string::npos);
  EXPECT_NE(out.find("[^1]: n[^2]"), std::string::npos);
  // There is no page reference to find, so the search cannot stop early and has to get through the
  // whole nesting.
  EXPECT_FALSE(has_page_refs(d));
  const Numbers n = d.numbers();
  EXPECT_EQ(n.footnote(mkid(102000)), 1u);
}

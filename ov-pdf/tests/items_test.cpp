// Clause markers, list markers, definitions and lines into items, on hand-made lines.

#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_pdf/items.hpp"

namespace ov_pdf::test {
namespace {

using F = MarkerFamily;

// The wanted marker holds the nesting level from 0, the bytes the marker takes and its family. The
// bytes include leading blanks and the blank after the number: "   1.2 Scope" gives 3 + 4 = 7, and
// "§ 3 Haftung" gives 5 because § is two bytes.
TEST(ClauseMarkers, EveryForm) {
  struct Case {
    const char* text;
    double bold, size;
    std::optional<ClauseMarker> want;
  };
  const std::string long_tail(95, 'x');
  // This is 129 bytes, 34 of them before the tail. In body type it is no marker; a bold value of
  // 0.5, or size 12 against a body of 11, makes the same words one. The cases keep c_str()
  // pointers, so the string must stay alive and unchanged through the loop.
  const std::string section_long = "Section 4 of this Agreement shall " + long_tail;
  // Many cases come in pairs around a limit: 60. is a marker and 61. is not, 99.1 is and 100.1 is
  // not. Others change only the emphasis: "12 months after closing" is a quantity in body type but
  // a marker at bold 0.9.
  const Case cases[] = {
      {"Article IV Representations", 0, 11, ClauseMarker{0, 11, F::UsArticle}},
      {"ARTICLE 5 PURCHASE PRICE", 0, 11, ClauseMarker{0, 10, F::UsArticle}},
      {"Article iv Representations", 0, 11, std::nullopt},
      {"Section IV", 0, 11, std::nullopt},
      {"Section 5 Payment", 0, 11, ClauseMarker{1, 10, F::UsArticle}},
      {"Section 5.1 Payment", 0, 11, ClauseMarker{1, 12, F::UsArticle}},
      {"Section 5.1.2", 0, 11, ClauseMarker{2, 13, F::UsArticle}},
      {"Article 5.1", 0, 11, ClauseMarker{1, 11, F::UsArticle}},
      {"Clause 7", 0, 11, ClauseMarker{1, 8, F::Decimal}},
      {"7. Term", 0, 11, ClauseMarker{0, 3, F::Decimal}},
      {"\xC2\xA7 3 Haftung", 0, 11, ClauseMarker{0, 5, F::GermanSection}},
      {"\xC2\xA7" "3 Haftung", 0, 11, std::nullopt},
      {"Art. 12 Abs. 2", 0, 11, ClauseMarker{0, 8, F::SwissArt}},
      {"Art 3 Kauf", 0, 11, ClauseMarker{0, 6, F::SwissArt}},
      {"Ziff. 3.2", 0, 11, ClauseMarker{1, 9, F::SwissArt}},
      {"Ziffer 4 Preis", 0, 11, ClauseMarker{1, 9, F::SwissArt}},
      {"Article 5a", 0, 11, std::nullopt},
      {"Article 2.A", 0, 11, std::nullopt},
      {"Article C", 0, 11, std::nullopt},
      {"Article 7 - Term", 0, 11, ClauseMarker{0, 12, F::UsArticle}},
      {"Article 7.\xE2\x80\x93: Term", 0, 11, ClauseMarker{0, 15, F::UsArticle}},
      {section_long.c_str(), 0, 11, std::nullopt},
      {section_long.c_str(), 0.5, 11, ClauseMarker{1, 10, F::UsArticle}},
      {section_long.c_str(), 0, 12, ClauseMarker{1, 10, F::UsArticle}},
      {"12 months after closing", 0, 11, std::nullopt},
      {"12 months after closing", 0.9, 11, ClauseMarker{0, 3, F::Decimal}},
      {"12 Scope", 0, 11.6, ClauseMarker{0, 3, F::Decimal}},
      {"61. Term", 0, 11, std::nullopt},
      {"0. Term", 0, 11, std::nullopt},
      {"60. Term", 0, 11, ClauseMarker{0, 4, F::Decimal}},
      {"2.5 million shares", 0, 11, std::nullopt},
      {"1.5 % of", 0, 11, std::nullopt},
      {"2.5 Millions", 0, 11, ClauseMarker{1, 4, F::Decimal}},
      {"2.5 DAYS", 0, 11, std::nullopt},
      {"3. the Buyer shall pay,", 0, 11, std::nullopt},
      {"3.1 the Buyer shall pay,", 0, 11, ClauseMarker{1, 4, F::Decimal}},
      {"   ", 0, 11, std::nullopt},
      {"", 0, 11, std::nullopt},
      {"   1.2 Scope", 0, 11, ClauseMarker{1, 7, F::Decimal}},
      {"5.", 0, 11, std::nullopt},
      {"1.Introduction", 0, 11, std::nullopt},
      {"5) Term", 0, 11, std::nullopt},
      {"1..2 Term", 0, 11, std::nullopt},
      {".5 Term", 0, 11, std::nullopt},
      {"1.2.3.4 Term", 0, 11, std::nullopt},
      {"1.2.3 Term", 0, 11, ClauseMarker{2, 6, F::Decimal}},
      {"1000.1 Term", 0, 11, std::nullopt},
      {"100.1 Term", 0, 11, std::nullopt},
      {"99.1 Term", 0, 11, ClauseMarker{1, 5, F::Decimal}},
      {"1. Definitions", 0, 11, ClauseMarker{0, 3, F::Decimal}},
      // citations at the start of a wrapped line
      {"Section 4.1, Section 4.2 and Section 4.3", 0, 11, std::nullopt},
      {"Section 4.1, Section 4.2 and Section 4.3", 0.9, 11, ClauseMarker{1, 11, F::UsArticle}},
      {"Section 4.9 of the Disclosure Schedule lists", 0, 11, std::nullopt},
      {"Article 5; and", 0, 11, std::nullopt},
      {"\xC2\xA7 3 des Vertrages", 0, 11, std::nullopt},
      {"Section 4.9 Of Counsel", 0, 11, ClauseMarker{1, 12, F::UsArticle}},
      {"Section 6.4.", 0, 11, std::nullopt},
      {"Section 6.4.", 0.8, 11, ClauseMarker{1, 12, F::UsArticle}},
      {"Section 6.4", 0, 11, ClauseMarker{1, 11, F::UsArticle}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_clause_marker(c.text, c.bold, c.size, 11), c.want) << '"' << c.text << '"';
  // a one-number title must be shorter than 111 bytes
  EXPECT_TRUE(parse_clause_marker("7. " + std::string(110, 'a'), 0, 11, 11));
  // The limit counts the title without its marker: 110 letters after the three bytes of "7. "
  // pass, and one more is refused.
  EXPECT_FALSE(parse_clause_marker("7. " + std::string(111, 'a'), 0, 11, 11));
}

TEST(ListMarkers, Forms) {
  using K = ov_model::ListKind;
  struct Case {
    const char* text;
    std::optional<std::pair<K, std::size_t>> want;
  };
  // Digits alone in the brackets give an ordered item, small letters or a letter with a digit a
  // legal one. The count covers leading blanks, the marker and the blank after it, so "  (a) item"
  // gives 2 + 4 = 6. Without that following blank there is no marker, as with "(a)" alone.
  const Case cases[] = {
      {"(a) the Buyer", std::pair{K::legal, 4}},
      {"(1) notice", std::pair{K::ordered, 4}},
      {"(12) notice", std::pair{K::ordered, 5}},
      {"(iv) x", std::pair{K::legal, 5}},
      {"(b2) x", std::pair{K::legal, 5}},
      {"\xE2\x80\xA2 item", std::pair{K::bullet, 4}},
      {"- item", std::pair{K::bullet, 2}},
      {"\xE2\x80\x93 item", std::pair{K::bullet, 4}},
      {"\xE2\x97\xA6 item", std::pair{K::bullet, 4}},
      {"\xE2\x96\xAA item", std::pair{K::bullet, 4}},
      {"* item", std::pair{K::bullet, 2}},
      {"  (a) item", std::pair{K::legal, 6}},
      {"(A) text", std::nullopt},
      {"(abcde) text", std::nullopt},
      {"(a)text", std::nullopt},
      {"\xE2\x80\xA2item", std::nullopt},
      {"() x", std::nullopt},
      {"(a)", std::nullopt},
      {"-item", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_list_marker(c.text), c.want) << c.text;
}

TEST(Definitions, QuotedTermAndMeaningWord) {
  // There are 61 letters between the quotes, one too many; the last case has 60 and must pass.
  const std::string long_term = "\xE2\x80\x9C" + std::string(61, 'T') + "\xE2\x80\x9D means a day";
  struct Case {
    std::string text;
    bool want;
  };
  // A definition needs both the quotes and a meaning word: a quoted name before "is" fails, and so
  // does an unquoted one before "means". The first literal is split after its hex escape because
  // the B of Business would be read as another hex digit.
  const Case cases[] = {
      {"\xE2\x80\x9C" "Business Day\xE2\x80\x9D means a day on which banks are open", true},
      {"\"Agreement\" shall mean this agreement", true},
      {"\xE2\x80\x9E" "K\xC3\xA4ufer\xE2\x80\x9C bezeichnet die Partei", true},
      {"\xC2\xAB" "Vendeur\xC2\xBB d\xC3\xA9signe la partie", true},
      {"\"Affiliate\" has the meaning given in clause 1", true},
      {"\"Affiliate\" is a company", false},
      {"Business Day means a day", false},
      {long_term, false},
      {"\xE2\x80\x9C" + std::string(60, 'T') + "\xE2\x80\x9D MEANS x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(starts_definition(c.text), c.want) << c.text;
}

// Four long lines on a later page that fix the body margins at 72 and 520 and the wrapped gap at 14.
std::vector<VisualLine> frame(double y0 = 600) {
  std::vector<VisualLine> out;
  // The heights are 600, 614, 628 and 642, which gives three gaps of 14 to measure. Page 5 lies
  // behind pages 0 and 1, which the joining cases use.
  for (int i = 0; i < 4; ++i) out.push_back(line("Filler text line", y0 + 14 * i, 72, 520, 5));
  return out;
}

std::vector<std::string> texts(const std::vector<DraftItem>& items) {
  std::vector<std::string> out;
  // A table becomes a fixed word, so an unexpected one shows up in the comparison, where std::get
  // on it would throw.
  for (const DraftItem& it : items)
    out.push_back(std::holds_alternative<ParagraphItem>(it) ? std::get<ParagraphItem>(it).text : "<table>");
  return out;
}

TEST(LinesToItems, OneLineAndNone) {
  EXPECT_TRUE(lines_to_items({}, {}, 11).empty());
  auto items = lines_to_items({line("Hello", 100)}, {}, 11);
  ASSERT_EQ(items.size(), 1u);
  const auto& p = std::get<ParagraphItem>(items[0]);
  EXPECT_EQ(p.lines, 1u);
  // A single line has no continuation to take a left edge from, and line_ends leaves out the last
  // line, so it is empty too.
  EXPECT_EQ(p.cont_left, std::nullopt);
  EXPECT_TRUE(p.line_ends.empty());
}

TEST(LinesToItems, JoiningRules) {
  struct Case {
    const char* what;
    std::vector<VisualLine> lines;
    std::vector<std::string> want;
  };
  // The outcome turns on the gap above a line, where the line before it ends against the margin at
  // 520, and how the new line begins. A line ending at 200 is short: it closes its paragraph after
  // a full stop, or when the next line is indented from 72 to 120, but otherwise the text runs on.
  // The three cases with a wrapped "1." differ in their left edges and in the full stop before the
  // number.
  const Case cases[] = {
      {"wrapped lines join with a space",
       {line("The Seller shall", 100), line("deliver the goods.", 114)},
       {"The Seller shall deliver the goods."}},
      {"a hyphen at a lower-case continuation is undone",
       {line("the govern-", 100), line("ing law applies", 114)},
       {"the governing law applies"}},
      {"an upper-case continuation keeps the hyphen",
       {line("the govern-", 100), line("Law applies", 114)},
       {"the govern- Law applies"}},
      {"a spaced dash stays", {line("the term -", 100), line("and more", 114)}, {"the term - and more"}},
      {"a short line ending a sentence ends its paragraph",
       {line("Short sentence.", 100, 72, 200), line("Next one", 114)},
       {"Short sentence.", "Next one"}},
      {"a short line without punctuation and an indented next line",
       {line("Short line", 100, 72, 200), line("indented", 114, 120)},
       {"Short line", "indented"}},
      {"a short line without punctuation at the same indent joins",
       {line("Short line", 100, 72, 200), line("same indent", 114)},
       {"Short line same indent"}},
      {"a blank line between paragraphs",
       {line("First paragraph", 100), line("second paragraph", 140)},
       {"First paragraph", "second paragraph"}},
      {"a lower-case line on the next page continues",
       {line("runs onto", 700), line("the next page", 80, 72, 520, 1)},
       {"runs onto the next page"}},
      {"but not after a full stop",
       {line("ends here.", 700), line("the next page", 80, 72, 520, 1)},
       {"ends here.", "the next page"}},
      {"an upper-case line on the next page starts anew",
       {line("runs onto", 700), line("The next page", 80, 72, 520, 1)},
       {"runs onto", "The next page"}},
      {"a definition always starts an item",
       {line("wrapped text of a paragraph", 100),
        line("\xE2\x80\x9C" "Business Day\xE2\x80\x9D means a day on which", 114)},
       {"wrapped text of a paragraph", "\xE2\x80\x9C" "Business Day\xE2\x80\x9D means a day on which"}},
      {"a heading-like line is never joined",
       {line("wrapped text", 100), line("Bold Heading", 114, 72, 520, 0, 11, 0.9)},
       {"wrapped text", "Bold Heading"}},
      {"nothing joins a heading-like item",
       {line("Bold Heading", 100, 72, 520, 0, 11, 0.9), line("body text", 114)},
       {"Bold Heading", "body text"}},
      {"list and clause markers start items",
       {line("text", 100, 72, 200), line("(a) the Buyer", 114, 72, 200), line("2.1 Scope", 128)},
       {"text", "(a) the Buyer", "2.1 Scope"}},
      {"a cited number wrapped to the start of a line continues the paragraph",
       {line("The Buyer pays the Price", 100, 72), line("in full as set out in", 114, 108),
        line("1. The Seller delivers the goods.", 128, 108)},
       {"The Buyer pays the Price in full as set out in 1. The Seller delivers the goods."}},
      {"but at the number column it starts a clause",
       {line("The Buyer pays the Price", 100, 108), line("in full as set out in", 114, 108),
        line("1. The Seller delivers the goods.", 128, 72)},
       {"The Buyer pays the Price in full as set out in", "1. The Seller delivers the goods."}},
      {"and after a full stop it starts a clause",
       {line("The Buyer pays the Price", 100, 108), line("in full as set out in it.", 114, 108),
        line("1. The Seller delivers the goods.", 128, 108)},
       {"The Buyer pays the Price in full as set out in it.", "1. The Seller delivers the goods."}},
      {"nothing joins a short clause-marker line",
       {line("2.1 Scope", 100), line("continues", 114)},
       {"2.1 Scope", "continues"}},
  };
  for (const Case& c : cases) {
    std::vector<VisualLine> lines = frame();
    lines.insert(lines.begin(), c.lines.begin(), c.lines.end());
    auto items = lines_to_items(lines, {}, 11);
    std::vector<std::string> got = texts(items);
    // The frame adds at least one item, so the size is not 0 here. Just one entry is dropped: if
    // the frame's four lines came apart, or joined the case's text, the comparison below would
    // fail.
    got.resize(got.size() - 1);  // the frame's own paragraph
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(LinesToItems, JoinedFieldsAndPageBreaks) {
  // Different edges on each line show which line a field comes from. The second ends short at 300
  // but has no full stop, and the third starts only 8 further in, so all three still join.
  std::vector<VisualLine> lines{line("first line of text", 100, 90, 520), line("second", 114, 72, 300),
                                line("third line", 128, 80, 400)};
  auto items = lines_to_items(lines, {}, 11);
  ASSERT_EQ(items.size(), 1u);
  const auto& p = std::get<ParagraphItem>(items[0]);
  EXPECT_EQ(p.lines, 3u);
  EXPECT_EQ(p.first_left, 90);
  EXPECT_EQ(p.min_left, 72);
  // This comes from the continuation lines, at 72 and 80, and not from the first at 90. It equals
  // min_left here because the leftmost line is one of them.
  EXPECT_EQ(p.cont_left, 72);
  EXPECT_EQ(p.max_right, 520);
  EXPECT_EQ(p.last_right, 400);
  EXPECT_EQ(p.line_ends, (std::vector<double>{520, 300}));
  EXPECT_EQ(p.first_y, 100);
  EXPECT_EQ(p.last_y, 128);

  // A new page alone does not set the flag; the text before it must also stop well up the page, at
  // 500 but not at 600. The full stop keeps the two lines from joining, which would leave no
  // second item to carry the flag.
  for (auto [last_y, want] : {std::pair{500.0, true}, std::pair{600.0, false}}) {
    auto two = lines_to_items({line("Ends high.", last_y), line("New page", 80, 72, 520, 1)}, {}, 11);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FALSE(std::get<ParagraphItem>(two[0]).page_break_before);
    EXPECT_EQ(std::get<ParagraphItem>(two[1]).page_break_before, want) << last_y;
  }
}

TEST(LinesToItems, WrappedLineGap) {
  // With fewer than two lines there is no gap to measure, so 1.25 times the given size stands in:
  // 10 gives 12.5.
  EXPECT_DOUBLE_EQ(wrapped_line_gap({}, 10), 12.5);
  EXPECT_DOUBLE_EQ(wrapped_line_gap({line("a", 100)}, 10), 12.5);
  // Heights start again on a new page, so the step from 180 to 100 would give -80 if it were
  // counted. Of the gaps kept, the result is the smaller 12 and not the more frequent 14.
  std::vector<VisualLine> l{line("a", 100), line("a", 112), line("a", 126), line("a", 140), line("a", 180),
                            line("a", 100, 72, 520, 1)};
  // kept: 12, 14, 14 (40 is too wide, the next page is not counted)
  EXPECT_DOUBLE_EQ(wrapped_line_gap(l, 10), 12);
}

VisualLine row(std::vector<std::pair<double, std::string>> cells, double y, double bold = 0, std::uint32_t page = 0) {
  // There must be at least one cell, as the first and last give the line its edges. A cell counts
  // as 50 wide, so cells at 72 and 200 make a line from 72 to 250.
  VisualLine l = line("", y, cells.front().first, cells.back().first + 50, page, 11, bold);
  // What line() made from the empty text must go before the cells are added, so that the segments
  // match the cells one to one.
  l.segments.clear();
  l.spans.clear();
  for (auto& [x, t] : cells) {
    l.segments.push_back(LineSegment{{TextSpan{t, bold >= 0.5}}, t, x, x + 50});
    if (!l.text.empty()) l.text += ' ';
    l.text += t;
  }
  l.spans = {TextSpan{l.text, bold >= 0.5}};
  return l;
}

TEST(LinesToItems, Tables) {
  // The columns start near 72, 200 and 350. The second row has no date, which must leave an empty
  // cell, and the third is off by 8 and 5 but still falls into the first two columns.
  std::vector<VisualLine> rows{row({{72, "Name"}, {200, "Price"}, {350, "Date"}}, 100),
                               row({{72, "Goods"}, {200, "100"}}, 112),
                               row({{80, "Service"}, {205, "200"}, {350, "May"}}, 124)};
  auto items = lines_to_items(rows, {}, 11);
  ASSERT_EQ(items.size(), 1u);
  const auto& t = std::get<TableItem>(items[0]);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[1][2], std::vector<TextSpan>{});
  EXPECT_EQ(t.rows[2][0], (std::vector<TextSpan>{{"Service"}}));
  EXPECT_FALSE(t.header);
  EXPECT_EQ(t.last_y, 124);

  auto bold_first = rows;
  bold_first[0] = row({{72, "Name"}, {200, "Price"}, {350, "Date"}}, 100, 0.6);
  EXPECT_TRUE(std::get<TableItem>(lines_to_items(bold_first, {}, 11)[0]).header);
  // The rows sit at 100, 112 and 124. A rule at 105 lies between the first two and makes a header;
  // 115.5 is below the second row and 100 is level with the first, so neither does.
  for (auto [rule_y, want] : {std::pair{105.0, true}, std::pair{115.5, false}, std::pair{100.0, false}})
    EXPECT_EQ(std::get<TableItem>(lines_to_items(rows, {HRule{0, rule_y}}, 11)[0]).header, want) << rule_y;
  // The height is right but the rule is on page 1 and the table on page 0, so it must not count.
  EXPECT_FALSE(std::get<TableItem>(lines_to_items(rows, {HRule{1, 105}}, 11)[0]).header);

  // two segments: a short label and a long text is a hanging label, not a row
  std::string long_text(80, 'x');
  // By position these two rows would line up as a table; the 80-letter cell beside a three-letter
  // one makes them a label with its text.
  auto hanging = lines_to_items({row({{72, "1.1"}, {120, long_text}}, 100), row({{72, "abc"}, {120, long_text}}, 112)}, {}, 11);
  EXPECT_TRUE(std::holds_alternative<ParagraphItem>(hanging[0]));

  struct Case {
    const char* what;
    std::vector<VisualLine> lines;
  };
  // Each case breaks one condition for a table: rows 42 apart, a page change, cells starting only
  // 8 or 10 apart that fall into one column, and a row with no second one to match.
  const Case none[] = {
      {"rows too far apart", {row({{72, "a"}, {200, "b"}}, 100), row({{72, "a"}, {200, "b"}}, 142)}},
      {"rows on different pages", {row({{72, "a"}, {200, "b"}}, 100), row({{72, "a"}, {200, "b"}}, 112, 0, 1)}},
      {"one column", {row({{72, "a"}, {80, "b"}}, 100), row({{75, "a"}, {85, "b"}}, 112)}},
      {"a single row", {row({{72, "a"}, {200, "b"}}, 100)}},
  };
  for (const Case& c : none) {
    auto got = lines_to_items(c.lines, {}, 11);
    for (const DraftItem& it : got) EXPECT_TRUE(std::holds_alternative<ParagraphItem>(it)) << c.what;
  }
}

}  // namespace
}  // namespace ov_pdf::test

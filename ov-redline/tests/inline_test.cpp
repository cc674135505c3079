/*
 * Checks the two steps that compare inline content: inline_items cuts a side into words, spaces
 * and objects, and diff turns two such lists into hunks. An item's key decides whether it equals
 * another, while its pieces and marks carry what is shown, so text can match while formatting
 * differs. Offsets are half-open, count UTF-16 units and run separately for each side. The old
 * side is the one whose ids go through the map, so the flag given to inline_items must match the
 * order of the arguments to diff.
 */
#include "ov_redline/inline.hpp"

#include <gtest/gtest.h>

#include "builders.hpp"

namespace ov_redline::inline_ {
namespace {

using namespace test;

// The numbering of an empty document, for tests where no number matters; references and notes that
// need one then show a question mark.
const Numbers& no_numbers() {
  static const Numbers n = Document{}.numbers();
  return n;
}

std::vector<Hunk> run(const std::vector<Inline>& a, const std::vector<Inline>& b, CompareOptions o = {}) {
  static const IdMap map;
  return diff(inline_items(a, no_numbers(), o, map, true), inline_items(b, no_numbers(), o, map, false));
}

std::vector<Hunk> run(const std::string& a, const std::string& b, CompareOptions o = {}) {
  return run(std::vector<Inline>{text(a)}, std::vector<Inline>{text(b)}, o);
}

// One expected hunk: os to oe is the range in the old text and ns to ne the range in the new. The
// defaults let text hunks leave out the last two fields.
struct Want {
  std::string old_text, new_text;
  std::uint64_t os, oe, ns, ne;
  bool format = false;
  std::optional<std::string> detail = {};
};

void expect(const std::vector<Hunk>& got, const std::vector<Want>& want, const std::string& name) {
  // A wrong count ends this helper before it indexes past either list, but not the calling test,
  // so the remaining cases still run; the name tells which one failed.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(pieces_text(got[k].old), want[k].old_text) << name;
    EXPECT_EQ(pieces_text(got[k].new_), want[k].new_text) << name;
    EXPECT_EQ(got[k].old_start, want[k].os) << name;
    EXPECT_EQ(got[k].old_end, want[k].oe) << name;
    EXPECT_EQ(got[k].new_start, want[k].ns) << name;
    EXPECT_EQ(got[k].new_end, want[k].ne) << name;
    EXPECT_EQ(got[k].format, want[k].format) << name;
    EXPECT_EQ(got[k].detail, want[k].detail) << name;
  }
}

TEST(InlineDiff, TextCases) {
  struct Case {
    const char* name;
    std::string a, b;
    CompareOptions options;
    std::vector<Want> want;
  };
  // A deleted word takes the space after it along, as "always " at 10 to 17, but the last word
  // takes the one before, as " now" at 14 to 18. In the last row the emoji fills units 0 and 1 and
  // the space unit 2, which puts x at 3.
  const std::vector<Case> cases = {
      {"unchanged", "The buyer pays.", "The buyer pays.", {}, {}},
      {"one word replaced", "The buyer pays now.", "The seller pays now.", {}, {{"buyer", "seller", 4, 9, 4, 10}}},
      {"word inserted mid-sentence", "The buyer pays.", "The buyer always pays.", {},
       {{"", "always ", 9, 9, 10, 17}}},
      {"last word deleted", "The buyer pays now", "The buyer pays", {}, {{" now", "", 14, 18, 14, 14}}},
      {"middle word deleted", "The buyer always pays.", "The buyer pays.", {}, {{"always ", "", 10, 17, 10, 10}}},
      {"double space, spacing off", "a b", "a  b", {}, {}},
      {"double space, spacing on", "a b", "a  b", {true, false}, {{" ", "  ", 1, 2, 1, 3}}},
      {"curly quotes, quotes off", "the \"Buyer\"", "the \u201cBuyer\u201d", {}, {}},
      {"curly quotes, quotes on", "\"Buyer\"", "\u201cBuyer\u201d", {false, true},
       {{"\"", "\u201c", 0, 1, 0, 1}, {"\"", "\u201d", 6, 7, 6, 7}}},
      {"all new", "", "New text", {}, {{"", "New text", 0, 0, 0, 8}}},
      {"offsets count UTF-16 units", "\U0001F600 x", "\U0001F600 y", {}, {{"x", "y", 3, 4, 3, 4}}},
  };
  for (const auto& c : cases) expect(run(c.a, c.b, c.options), c.want, c.name);
}

// Words with equal text but different marks give a format hunk. Its detail names the marks gained
// or lost; if the names agree and only an attribute such as a link address differs, it falls back
// to a general phrase.
TEST(InlineDiff, FormatHunks) {
  const Mark bold = Mark::Strong{};
  const Mark italic = Mark::Em{};
  // Two adjacent words made bold: one hunk over both and the space between.
  expect(run(std::vector<Inline>{text("a quick brown fox")},
             std::vector<Inline>{text("a "), text("quick brown", {bold}), text(" fox")}),
         {{"quick brown", "quick brown", 2, 13, 2, 13, true, "bold added"}}, "bold");
  // Bold and italic: names in ascending order, em before strong.
  expect(run(std::vector<Inline>{text("a word")}, std::vector<Inline>{text("a "), text("word", {bold, italic})}),
         {{"word", "word", 2, 6, 2, 6, true, "italic added; bold added"}}, "bold italic");
  // The first case with its sides exchanged in kind: a mark found only on the old side reads as
  // removed.
  expect(run(std::vector<Inline>{text("a "), text("word", {bold})}, std::vector<Inline>{text("a word")}),
         {{"word", "word", 2, 6, 2, 6, true, "bold removed"}}, "removed");
  // Only an attribute differs.
  expect(run(std::vector<Inline>{text("site", {Mark::Link{"https://a.example"}})},
             std::vector<Inline>{text("site", {Mark::Link{"https://b.example"}})}),
         {{"site", "site", 0, 4, 0, 4, true, "formatting changed"}}, "link address");
  // A format run is closed before a text hunk that follows it.
  const auto h = run(std::vector<Inline>{text("one two three")},
                     std::vector<Inline>{text("one", {bold}), text(" two four")});
  // "one" differs only in its marks and "three" in its text, so they must not share a hunk
  // although both lie in the same sentence.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_TRUE(h[0].format);
  EXPECT_FALSE(h[1].format);
  EXPECT_EQ(pieces_text(h[1].new_), "four");
}

TEST(InlineItems, ObjectsAndStraddlingWords) {
  const Mark bold = Mark::Strong{};
  const auto items = inline_items({text("ab", {bold}), text("cd e"), HardBreak{}, text("f")}, no_numbers(), {},
                                  IdMap{}, false);
  ASSERT_EQ(items.size(), 5u);
  // A word straddling a bold and a plain run: two pieces, two mark lists.
  ASSERT_EQ(items[0].pieces.size(), 2u);
  EXPECT_EQ(items[0].pieces[0], Piece(Piece::Text{"ab", {"strong"}}));
  EXPECT_EQ(items[0].pieces[1], Piece(Piece::Text{"cd", {}}));
  EXPECT_EQ(items[0].marks.size(), 2u);
  // The key joins the text of both runs and leaves the marks out, so a word stays equal to itself
  // when part of it turns bold.
  EXPECT_EQ(items[0].key, "t:abcd");
  EXPECT_TRUE(items[1].space);
  EXPECT_FALSE(items[1].key);
  EXPECT_EQ(items[3].key, "b");
  // "abcd" covers 0 to 4, the space 4 to 5 and e 5 to 6; the break then takes one unit, as a
  // character would.
  EXPECT_EQ(items[3].start, 6u);
  EXPECT_EQ(items[3].end, 7u);
  EXPECT_EQ(items[4].start, 7u);
  // Neighbouring pieces with the same marks are joined again, so cd, the space and e become one
  // piece, while the bold ab stays apart.
  EXPECT_EQ(pieces(items), (std::vector<Piece>{Piece::Text{"ab", {"strong"}}, Piece::Text{"cd e", {}},
                                               Piece::Break{}, Piece::Text{"f", {}}}));
}

TEST(InlineItems, KeysMapOldIdsAndIgnoreShownText) {
  Xref x{id(5), XrefForm::number_title, std::nullopt, std::nullopt};
  Xref other{id(6), XrefForm::page, std::string("OTHERDOC"), std::string("Sched 1")};
  IdMap map{{id(5), id(9)}, {id(3), id(4)}};
  const std::vector<Inline> in{x, other, note(3, "Text")};
  // The same inlines go in twice and only the last argument differs: with true the ids pass
  // through the map, with false the map is left unused.
  const auto mapped = inline_items(in, no_numbers(), {}, map, true);
  const auto own = inline_items(in, no_numbers(), {}, map, false);
  EXPECT_EQ(mapped[0].key, "x:" + std::string(id(9).str()) + ":NumberTitle");
  EXPECT_EQ(own[0].key, "x:" + std::string(id(5).str()) + ":NumberTitle");
  EXPECT_EQ(mapped[1].key, "x:OTHERDOC/" + std::string(id(6).str()) + ":Page");
  EXPECT_EQ(mapped[2].key, "f:" + std::string(id(4).str()));
  // Pieces keep the side's own ids.
  EXPECT_EQ(mapped[2].pieces[0], Piece(Piece::Footnote{id(3), std::nullopt, "Text"}));
  // The question mark comes from the empty numbering. It is shown text only and takes no part in
  // the key, so a changed number alone makes no difference.
  EXPECT_EQ(mapped[0].pieces[0], Piece(Piece::Xref{id(5), "?"}));
  EXPECT_EQ(mapped[1].pieces[0], Piece(Piece::Xref{id(6), "Sched 1"}));
}

TEST(InlineDiff, FootnoteAddedAtTheEnd) {
  Document d = doc({para(1, {text("Pay now."), note(2, "Within a day.")})});
  const Numbers n = d.numbers();
  const auto& inl = d.blocks[0].get_if<Paragraph>()->inlines;
  const auto old_items = inline_items({text("Pay now.")}, n, {}, IdMap{}, true);
  const auto new_items = inline_items(inl, n, {}, IdMap{}, false);
  const auto h = diff(old_items, new_items);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0].old.empty());
  ASSERT_EQ(h[0].new_.size(), 1u);
  EXPECT_EQ(pieces_text(h[0].new_), "[footnote 1]");
  EXPECT_EQ(h[0].new_start, 8u);
  // The note counts as one unit, 8 to 9, however long the text that stands for it is.
  EXPECT_EQ(h[0].new_end, 9u);
}

TEST(InlinePieces, TextAndNouns) {
  EXPECT_EQ(pieces_text({Piece::Text{"a", {}}, Piece::Break{}, Piece::Xref{id(1), "3.1"},
                         Piece::Footnote{id(2), 4, "x"}, Piece::Footnote{id(3), std::nullopt, ""}}),
            "a\n3.1[footnote 4][footnote ?]");
  // Empty text gives no piece at all, not a piece with empty text.
  EXPECT_TRUE(plain_pieces("").empty());
  EXPECT_EQ(plain_pieces("x"), (std::vector<Piece>{Piece::Text{"x", {}}}));
  EXPECT_EQ(mark_noun("term_ref"), "defined-term mark");
  EXPECT_EQ(mark_noun("small_caps"), "small capitals");
  EXPECT_EQ(mark_noun("strike"), "strike-through");
  // A mark name without a noun of its own is returned as it is.
  EXPECT_EQ(mark_noun("mystery"), "mystery");
  const auto items = plain_items("a b", {});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].start, 2u);
}

}  // namespace
}  // namespace ov_redline::inline_

// Segments, words and locations.
#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_lint/text.hpp"
#include "../src/unicode.hpp"

using namespace build;
using ov_lint::text::Context;
using ov_lint::text::Segment;
using ov_lint::text::Tag;

namespace {

// The ranges from words() count code points, so they are cut from the UTF-32 text and only then
// turned back into UTF-8.
std::vector<std::string> word_texts(const std::string& text) {
  const auto chars = ov_lint::uni::from_utf8(text);
  std::vector<std::string> out;
  for (const auto& w : ov_lint::text::words(chars))
    out.push_back(ov_lint::uni::to_utf8(std::u32string_view(chars).substr(w.start, w.end - w.start)));
  return out;
}

// The numbers are taken from the same document as the segments, because the contexts' clause
// numbers come from them.
std::vector<Segment> segs(const Document& d) {
  return ov_lint::text::segments(d, d.numbers());
}

}  // namespace

TEST(LintWords, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // One hyphen between letters joins a word; a hyphen at the end or a double one does not.
  // Apostrophes, full stops, brackets and the object character U+FFFC split, so “4.2(a) — Straße”
  // gives four words.
  const std::vector<Case> cases = {
      {"Buyer’s agent", {"Buyer", "s", "agent"}},
      {"Buyer's", {"Buyer", "s"}},
      {"Sub-Clause 3", {"Sub-Clause", "3"}},
      {"end-", {"end"}},
      {"well-known ci-après", {"well-known", "ci-après"}},
      {"a--b", {"a", "b"}},
      {"x\uFFFCy", {"x", "y"}},
      {"4.2(a) — Straße", {"4", "2", "a", "Straße"}},
      {"", {}},
      {"  ,;  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(word_texts(c.text), c.words) << c.text;
}

TEST(LintSegments, UnitsCountObjectsOnceAndAstralCharactersTwice) {
  auto d = D({P(1, {T("a😀"), Fn(2, {PT(3, "n")}), T("b"), X(9), Br(), T("c")})});
  auto s = segs(d);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].chars, U"a😀\uFFFCb\uFFFC\uFFFCc");
  // Seven characters give eight entries: the offset of each in UTF-16 units, then the total
  // length. The emoji starts at 1 and takes two units, so the footnote after it starts at 3; each
  // object takes one.
  EXPECT_EQ(s[0].units, (std::vector<std::size_t>{0, 1, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(s[0].xrefs.size(), 1u);
  // Counts characters, not units: the cross-reference is character 4 but starts at unit 5.
  EXPECT_EQ(s[0].xrefs[0].first, 4u);
  ASSERT_EQ(s[0].notes.size(), 1u);
  EXPECT_EQ(s[0].notes[0].first, 2u);
  for (std::size_t k : {2u, 4u, 5u}) EXPECT_EQ(s[0].tags[k].kind, Tag::Kind::Object);
  EXPECT_EQ(s[1].block, mkid(3));
  EXPECT_EQ(s[1].context.describe(), "footnote 1");
}

TEST(LintSegments, DefinitionMarkDecidesOverOtherMarks) {
  auto d = D({P(1, {T("x", {Mark::Strong{}, Mark::Definition{mkid(900)}, Mark::TermRef{mkid(901)}}),
                    T("y", {Mark::TermRef{mkid(901)}}), T("z", {Mark::Em{}})})});
  auto s = segs(d);
  // The first run carries a definition and a term reference; the tag takes the kind and the id,
  // 900, of the definition.
  EXPECT_EQ(s[0].tags[0].kind, Tag::Kind::Definition);
  EXPECT_EQ(*s[0].tags[0].term, mkid(900));
  EXPECT_EQ(s[0].tags[1].kind, Tag::Kind::TermRef);
  EXPECT_EQ(s[0].tags[2].kind, Tag::Kind::None);
}

TEST(LintSegments, ReadingOrderAndContexts) {
  Document d = D({PT(1, "Title", "title"),
                  CT(10, "  Definitions  ",
                     {PT(11, "body"), C(12, {T("Sub"), Fn(13, {PT(14, "note in heading")})},
                                         {L(15, {{PT(16, "item")}}), Tab(17, {{PT(18, "cell")}}),
                                          Figure{mkid(19), std::nullopt, "", "caption"}})}),
                  C(20, {}, {PT(21, "untitled")})});
  d.signature = SignatureBlock{mkid(30), PT(31, "Signed by"), {}};
  auto s = segs(d);
  std::vector<std::pair<Id, bool>> order;
  std::vector<std::string> where;
  for (const auto& x : s) {
    order.push_back({x.block, x.heading});
    where.push_back(x.context.describe());
  }
  // A note follows the heading that holds it, before the body of that clause. Clause 20 yields a
  // heading segment although its heading is empty, the figure and its caption yield none, and the
  // signature block comes last.
  const std::vector<std::pair<Id, bool>> want = {{mkid(1), false},  {mkid(10), true},  {mkid(11), false},
                                                 {mkid(12), true},  {mkid(14), false}, {mkid(16), false},
                                                 {mkid(18), false}, {mkid(20), true},  {mkid(21), false},
                                                 {mkid(31), false}};
  EXPECT_EQ(order, want);
  // The heading is trimmed before it is quoted. List items and table cells take the clause around
  // them.
  const std::vector<std::string> places = {"the opening text",
                                           "clause 1 (Definitions)",
                                           "clause 1 (Definitions)",
                                           "clause 1.1 (Sub)",
                                           "footnote 1 in clause 1.1 (Sub)",
                                           "clause 1.1 (Sub)",
                                           "clause 1.1 (Sub)",
                                           "clause 2",
                                           "clause 2",
                                           "the signature block"};
  EXPECT_EQ(where, places);
  EXPECT_TRUE(s[0].title);
  EXPECT_FALSE(s[1].title);
  // Segment 5 is the list item inside clause 12; top names the outermost clause, 10, not the
  // nearest.
  EXPECT_EQ(s[5].context.top, mkid(10));
  EXPECT_TRUE(s[9].context.signature);
}

TEST(LintContext, Describe) {
  struct Case {
    Context c;
    std::string text;
  };
  // Filled by position: footnote number, then the clause's number and heading, and fourth the
  // signature flag. An empty heading drops the brackets, while an empty number still leaves
  // “clause ” with its space.
  const std::vector<Case> cases = {
      {Context{}, "the opening text"},
      {Context{std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt}, "the signature block"},
      {Context{std::nullopt, std::pair<std::string, std::string>{"4.2", "Price"}, std::nullopt, false, std::nullopt, std::nullopt},
       "clause 4.2 (Price)"},
      {Context{std::nullopt, std::pair<std::string, std::string>{"4", ""}, std::nullopt, false, std::nullopt, std::nullopt}, "clause 4"},
      {Context{std::nullopt, std::pair<std::string, std::string>{"", ""}, std::nullopt, false, std::nullopt, std::nullopt}, "clause "},
      {Context{3, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}, "footnote 3"},
      {Context{3, std::pair<std::string, std::string>{"2", "Term"}, std::nullopt, false, std::nullopt, std::nullopt}, "footnote 3 in clause 2 (Term)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.describe(), c.text);
}

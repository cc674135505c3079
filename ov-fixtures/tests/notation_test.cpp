/*
 * Tests the small text notation that sample::read turns into a Fixture. Marks at the start of a
 * line make headings and list items, and marks within a line make definitions, footnotes,
 * references and plain spans. Blocks, terms and the signature draw their ids from one series in
 * the order of the text, while footnotes have a series of their own, so the tests can predict ids
 * from the seed. The error cases pin message and line for texts that do not parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "ov_fixtures/sample.hpp"

namespace ov_fixtures {
namespace {

using sample::read;

// The ids the walk draws, in order, for a seed.
std::vector<std::string> draws(std::uint64_t seed, int n) {
  Rng rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(rng.ulid());
  return out;
}

// i counts blocks of every kind. Both at() and std::get throw, so a text split in an unexpected
// way fails the test instead of reading a wrong block.
const Paragraph& para(const Fixture& fx, std::size_t i) { return std::get<Paragraph>(fx.blocks.at(i)); }

TEST(Notation, LinesBecomeHeadingsParagraphsAndItems) {
  // A comment line neither ends nor enters the paragraph around it, and a line without a mark
  // continues the paragraph or item above until a blank line or a new mark. Indents, trailing
  // spaces and the carriage return vanish when lines are joined with one space.
  const auto fx = read(
      "// a comment\n"
      "First line\n"
      "  continues here.\r\n"
      "\n"
      "# Article One \n"
      "## Section\n"
      "Body\n"
      "// a comment inside keeps the paragraph whole\n"
      "still body.\n"
      "- item one\n"
      "wrapped\n"
      "\n"
      "- item two\n"
      "   - nested\n"
      "\n"
      "#no space is text\n",
      1);
  ASSERT_TRUE(fx) << fx.error().text();
  ASSERT_EQ(fx->blocks.size(), 6u);
  EXPECT_EQ(para(*fx, 0).inlines, std::vector<Inline>{Text{"First line continues here."}});
  EXPECT_EQ(std::get<Clause>(fx->blocks[1]).heading, "Article One");
  EXPECT_EQ(std::get<Clause>(fx->blocks[1]).level, 1);
  EXPECT_EQ(std::get<Clause>(fx->blocks[2]).heading, "Section");
  EXPECT_EQ(std::get<Clause>(fx->blocks[2]).level, 2);
  EXPECT_EQ(para(*fx, 3).inlines, std::vector<Inline>{Text{"Body still body."}});
  const auto& list = std::get<List>(fx->blocks[4]);
  ASSERT_EQ(list.items.size(), 2u);  // a blank line between items keeps the list open
  EXPECT_EQ(list.items[0].inlines, std::vector<Inline>{Text{"item one wrapped"}});
  ASSERT_TRUE(list.items[1].sublist);
  EXPECT_EQ(list.items[1].sublist->items.at(0).inlines, std::vector<Inline>{Text{"nested"}});
  EXPECT_EQ(para(*fx, 5).inlines, std::vector<Inline>{Text{"#no space is text"}});
}

TEST(Notation, IdsAreDrawnInWalkOrder) {
  const auto fx = read(
      "Opening [[Seller]] here.\n"
      "\n"
      "# One\n"
      "- a\n"
      "  - a-i\n"
      "  - a-ii\n"
      "- b [[Buyer]]\n",
      42);
  ASSERT_TRUE(fx) << fx.error().text();
  const auto d = draws(42, 15);
  const auto& p = para(*fx, 0);
  EXPECT_EQ(p.id, d[0]);
  ASSERT_EQ(fx->terms.size(), 2u);
  EXPECT_EQ(fx->terms[0], (Term{d[1], "Seller", d[0]}));
  EXPECT_EQ(std::get<Clause>(fx->blocks[1]).id, d[2]);
  const auto& list = std::get<List>(fx->blocks[2]);
  EXPECT_EQ(list.id, d[3]);
  EXPECT_EQ(list.items[0].id, d[4]);
  EXPECT_EQ(list.items[0].paragraph, d[5]);
  EXPECT_EQ(list.items[0].sublist->id, d[6]);
  EXPECT_EQ(list.items[0].sublist->items[0].id, d[7]);
  EXPECT_EQ(list.items[0].sublist->items[0].paragraph, d[8]);
  EXPECT_EQ(list.items[0].sublist->items[1].id, d[9]);
  // d[10] went to the paragraph of "a-ii", so item b starts at 11: an item's whole sublist is
  // drawn before the next item.
  EXPECT_EQ(list.items[1].id, d[11]);
  EXPECT_EQ(list.items[1].paragraph, d[12]);
  EXPECT_EQ(fx->terms[1], (Term{d[13], "Buyer", d[12]}));
  EXPECT_EQ(fx->signature.id, d[14]);
  EXPECT_EQ(fx->format, "ov-fixture/1");
  EXPECT_EQ(fx->seed, 42u);
  EXPECT_FALSE(fx->german);
}

TEST(Notation, MarkersBecomeInlines) {
  const auto fx = read(
      "The [[Purchase Price]] is set; the `Purchase Price` in backticks is plain^A note "
      "with <1> inside^ and see <1>.\n"
      "\n"
      "# One\n",
      5);
  ASSERT_TRUE(fx) << fx.error().text();
  const auto& article = std::get<Clause>(fx->blocks[1]).id;
  // Footnotes draw from their own series, so adding one leaves the ids of the blocks as they were.
  // Inside the note <1> stays as typed, while the same mark outside becomes a reference to the
  // heading that follows.
  Rng notes(5 ^ 0x5a3f1e);
  const std::vector<Inline> want = {Text{"The "},
                                    Define{"Purchase Price"},
                                    Text{" is set; the Purchase Price in backticks is plain"},
                                    Footnote{notes.ulid(), "A note with <1> inside"},
                                    Text{" and see "},
                                    Ref{article},
                                    Text{"."}};
  EXPECT_EQ(para(*fx, 0).inlines, want);
}

TEST(Notation, ItemLabelsFollowTheLastHeading) {
  const std::string body =
      "# One\n"
      "- a\n"
      "## S1\n"
      "- a\n"
      "- b\n"
      "- c\n"
      "  - c-i\n"
      "  - c-ii\n"
      "# Two\n"
      "- a\n"
      "- b\n";
  const auto fx = read("See <1>, <1.1>, <1(a)>, <1.1(c)>, <1.1(c)(ii)> and <2(b)>.\n\n" + body, 9);
  ASSERT_TRUE(fx) << fx.error().text();
  const auto& b = fx->blocks;
  ASSERT_EQ(b.size(), 7u);
  // Block 4 is the list under section 1.1. <1.1(c)(ii)> leads to its third item, index 2, and then
  // to the second item of the sublist, index 1. Letters start again under each heading.
  const auto& l11 = std::get<List>(b[4]);
  const std::vector<Inline> want = {Text{"See "},   Ref{std::get<Clause>(b[1]).id},
                                    Text{", "},     Ref{std::get<Clause>(b[3]).id},
                                    Text{", "},     Ref{std::get<List>(b[2]).items[0].id},
                                    Text{", "},     Ref{l11.items[2].id},
                                    Text{", "},     Ref{l11.items[2].sublist->items[1].id},
                                    Text{" and "},  Ref{std::get<List>(b[6]).items[1].id},
                                    Text{"."}};
  EXPECT_EQ(para(*fx, 0).inlines, want);
}

TEST(Notation, UsesOfDefinedTerms) {
  // Terms sorted longest first, as the walk sorts them.
  const std::vector<std::string> terms = {"Closing Date", "Closing", "Loss", "Seller"};
  struct Case {
    const char* text;
    std::vector<Inline> want;
  };
  // A term matches in its exact case, and a plural s or es stays behind it as text. A letter
  // before it, another ending such as "ed", or a byte above 0x7F on either side rules it out. A
  // hex escape swallows any hex digits after it, so a term that starts with A to F could not
  // follow \xA9 in the same literal.
  const Case cases[] = {
      {"the Closing", {Text{"the "}, Use{"Closing"}}},
      {"the Closing Date.", {Text{"the "}, Use{"Closing Date"}, Text{"."}}},
      {"both Closings", {Text{"both "}, Use{"Closing"}, Text{"s"}}},
      {"all Losses, Loss", {Text{"all "}, Use{"Loss"}, Text{"es, "}, Use{"Loss"}}},
      {"Closinged", {Text{"Closinged"}}},
      {"preSeller", {Text{"preSeller"}}},
      {"Seller's", {Use{"Seller"}, Text{"'s"}}},
      {"the seller", {Text{"the seller"}}},
      {"\xC3\xA9Seller Seller\xC3\xA9", {Text{"\xC3\xA9Seller Seller\xC3\xA9"}}},
      {"(Seller)", {Text{"("}, Use{"Seller"}, Text{")"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<Inline> out;
    sample::uses(c.text, terms, out);
    EXPECT_EQ(merge_text(out), c.want) << c.text;
  }
}

TEST(Notation, BackticksHideTermsAndCommentsKeepParagraphs) {
  const auto fx = read("The [[Seller]] and `Seller` and Sellers.\n", 3);
  ASSERT_TRUE(fx) << fx.error().text();
  const std::vector<Inline> want = {Text{"The "}, Define{"Seller"}, Text{" and Seller and "},
                                    Use{"Seller"}, Text{"s."}};
  EXPECT_EQ(para(*fx, 0).inlines, want);
}

TEST(Notation, BrokenTextsStopWithTheirMessage) {
  struct Case {
    const char* text;
    const char* problem;
    std::size_t line;
  };
  std::string many = "# One\n";
  for (int i = 0; i < 27; ++i) many += "- item\n";
  std::string deep = "# One\n- a\n";
  for (int i = 0; i < 11; ++i) deep += "  - sub\n";
  const Case cases[] = {
      {"# One\n- a\n\nText.\n\n- a\n- see <1(a)>\n", "1(a) twice", 6},
      {"Text with a [ bracket.\n", "a lone bracket: [ bracket.", 1},
      {"Text\nwith <open and more.\n", "< not closed: open and more.", 1},
      {"A ^note without end.\n", "^ not closed: note without end.", 1},
      {"A `mark without end.\n", "` not closed: mark without end.", 1},
      {"\n\nSee <4.1>.\n", "no clause or item 4.1", 3},
      {"# One\n  - nested first\n", "a list starts at the first depth: nested first", 2},
      {"An [[open definition.\n", "[[ closed", 1},
      {many.c_str(), "a list has more than 26 items", 28},
      {deep.c_str(), "an item has more than ten items under it", 13},
  };
  for (const auto& c : cases) {
    const auto fx = read(c.text, 1);
    ASSERT_FALSE(fx) << c.text;
    EXPECT_EQ(fx.error().problem, c.problem) << c.text;
    EXPECT_EQ(fx.error().line, c.line) << c.text;
    EXPECT_FALSE(fx.error().item.empty()) << c.text;
  }
}

TEST(Notation, SameSeedSameFixture) {
  const char* text = "A [[Term]] and a note^n^.\n\n# One\n- a <1>\n";
  EXPECT_EQ(read(text, 11), read(text, 11));
  // Only blocks are compared, because the seed is itself a field and would make the whole fixtures
  // differ in any case.
  EXPECT_NE(read(text, 11)->blocks, read(text, 12)->blocks);
}

}  // namespace
}  // namespace ov_fixtures

/*
 * Pins the seeded random source, the merging of text runs and the wording of fixture errors to
 * exact results. Because the generators are compared with literal values, a change in the number
 * or order of draws shows up here.
 */
#include <gtest/gtest.h>

#include "ov_fixtures/fixture.hpp"

namespace ov_fixtures {
namespace {

TEST(Rng, SeedSevenGivesTheSampleIds) {
  Rng rng(7);
  EXPECT_EQ(rng.ulid(), "01M7NZ8100CF5Y3S2S686XESGW");
  EXPECT_EQ(rng.ulid(), "01M7NZ8100WTC4105TP4N04AEB");
  EXPECT_EQ(rng.ulid(), "01M7NZ8100EF9KPSKA3RGXNAGH");
}

TEST(Rng, SplitMixSequenceFromZero) {
  // The reference SplitMix64 outputs for state 0.
  Rng rng(0);
  EXPECT_EQ(rng.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(rng.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(rng.next(), 0x06c45d188009454fULL);
}

TEST(Rng, UlidTakesTwoDrawsAndTheFixedTime) {
  Rng a(123), b(123);
  // One id and two plain draws must leave both generators at the same place, so the next value of
  // each is its third draw.
  const auto id = a.ulid();
  b.next();
  b.next();
  EXPECT_EQ(a.next(), b.next());
  ASSERT_EQ(id.size(), 26u);
  EXPECT_EQ(id.substr(0, 10), "01M7NZ8100");
  // The wrapping addition at the top of the range is well defined.
  Rng top(~0ULL);
  EXPECT_EQ(top.ulid().size(), 26u);
}

TEST(MergeText, DropsEmptyTextsAndJoinsNeighbours) {
  // Empty texts vanish and "a" and "b" join, while the Use between "ab" and "c" keeps those two
  // apart.
  const std::vector<Inline> in = {Text{""}, Text{"a"}, Text{"b"}, Use{"T"}, Text{""},
                                  Text{"c"}, Ref{"X"}, Text{""}};
  const std::vector<Inline> want = {Text{"ab"}, Use{"T"}, Text{"c"}, Ref{"X"}};
  EXPECT_EQ(merge_text(in), want);
  EXPECT_TRUE(merge_text({Text{""}}).empty());
}

TEST(FixtureError, TextIsASentenceNamingLineAndItem) {
  const FixtureError e{"no clause or item 3.9", 12, "see <3.9>"};
  EXPECT_EQ(e.text(),
            "The program's sample contract is broken at line 12 (\xE2\x80\x9Csee <3.9>\xE2\x80\x9D): "
            "no clause or item 3.9. Correct the sample text or the fixture that makes it.");
}

}  // namespace
}  // namespace ov_fixtures

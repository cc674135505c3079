// Comparisons of generated contracts with themselves and with randomly edited copies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "edits.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_redline/compare.hpp"

namespace ov_redline {
namespace {

// Setting the variable to anything but exactly "1" leaves the short run in place. The null test
// comes first because std::string can't be built from a null pointer.
bool long_mode() {
  const char* v = std::getenv("OV_LONG_TESTS");
  return v && std::string(v) == "1";
}

TEST(CompareProperty, ItselfGivesNoChange) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const auto d = ov_fixtures::generated(seed, 6, seed == 2);
    EXPECT_TRUE(compare(d, d).changes.empty()) << seed;
  }
  const auto sample = ov_fixtures::english_sample();
  EXPECT_TRUE(compare(sample, sample).changes.empty());
}

// Checks both directions: a reported change must name a touched object, and each touched object
// must be reported. Seed 7, for example, compares generated(107, 3, false) with a copy given
// apply's arguments 7 and 3.
TEST(CompareProperty, ChangesAccountForEveryEditedUnitAndNoneOther) {
  const std::uint64_t seeds = long_mode() ? 200 : 12;
  for (std::uint64_t seed = 0; seed < seeds; ++seed) {
    const auto before = ov_fixtures::generated(seed + 100, 3, seed % 3 == 0);
    auto after = before;
    const auto edit = edits::apply(after, seed, 1 + seed % 5);
    // Without at least one edit, both directions could pass on an empty result and prove nothing.
    ASSERT_GT(edit.edits, 0u);
    const auto c = compare(before, after);
    std::set<Id> seen;
    for (const auto& ch : c.changes) {
      EXPECT_TRUE(edit.touched.count(ch.object)) << "seed " << seed << ": unexpected " << kind_json(ch.kind)
                                                 << " of " << ch.object << " " << ch.describe("'", "'");
      seen.insert(ch.object);
      EXPECT_TRUE(ch.others.empty());
    }
    for (const auto& id : edit.touched) EXPECT_TRUE(seen.count(id)) << "seed " << seed << ": missed " << id;
  }
}

TEST(CompareProperty, EveryParagraphChanged) {
  const auto before = ov_fixtures::generated(5, 8);
  auto after = before;
  // The count returned here is the expected number of changes, so a split or merged change fails
  // the test.
  const std::size_t n = edits::change_all(after);
  const auto c = compare(before, after);
  EXPECT_EQ(c.changes.size(), n);
  for (const auto& ch : c.changes) {
    EXPECT_EQ(ch.kind, Kind::Text);
    // The new side holds just the inserted prefix, not the whole amended paragraph.
    EXPECT_EQ(ch.new_->text, "Amended: ");
  }
}

}  // namespace
}  // namespace ov_redline

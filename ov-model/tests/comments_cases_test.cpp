// The page finds a comment's passage again with its own copy of `resolve`; both read the same table of
// cases (web/tests/unit/cases/resolve.json), so the two cannot drift apart.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ov_model/comments.hpp"

using namespace ov_model;
using namespace ov_model::comments;

namespace resolve_cases {

// A string that is no valid id is recorded as a failure, but the helper still has to return
// something, so a zero id stands in and the case runs on.
Id id_of(const nlohmann::json& j) {
  auto id = Id::parse(j.get<std::string>());
  EXPECT_TRUE(id.has_value()) << j;
  return id ? *id : Id::from_bits(0, 0);
}

Point point_of(const nlohmann::json& j) { return Point{id_of(j.at("block")), j.at("heading").get<bool>(), j.at("offset").get<std::size_t>()}; }

// An unknown state name fails the EXPECT and then counts as exact, so a typo in the table cannot
// pass unnoticed.
ResolvedState state_of(const std::string& s) {
  if (s == "moved") return ResolvedState::moved;
  if (s == "changed") return ResolvedState::changed;
  EXPECT_EQ(s, "exact");
  return ResolvedState::exact;
}

}  // namespace resolve_cases

TEST(CommentCases, CoreResolvesAsThePageDoes) {
  using namespace resolve_cases;
  std::ifstream in(std::string(OV_SOURCE_DIR) + "/web/tests/unit/cases/resolve.json");
  // Parsing the empty text of an unopened file would throw, so the test ends here with a clear
  // message.
  ASSERT_TRUE(in) << "the shared case table is missing";
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json table = nlohmann::json::parse(text.str());
  // With no cases the loop below would check nothing and the test would pass.
  ASSERT_FALSE(table.at("cases").empty());
  for (const nlohmann::json& c : table.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    std::vector<TextBlock> blocks;
    for (const nlohmann::json& b : c.at("blocks"))
      blocks.push_back(TextBlock{id_of(b.at("block")), b.at("heading").get<bool>(), b.at("text").get<std::string>(), false});
    const nlohmann::json& a = c.at("anchor");
    const Anchor anchor{point_of(a.at("from")), point_of(a.at("to")), a.at("quote").get<std::string>()};
    const auto got = resolve(blocks, anchor);
    const nlohmann::json& want = c.at("found");
    // A null "found" means that resolve must give no result for this anchor.
    if (want.is_null()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->from, point_of(want.at("from")));
    EXPECT_EQ(got->to, point_of(want.at("to")));
    EXPECT_EQ(got->state, state_of(want.at("state").get<std::string>()));
  }
}

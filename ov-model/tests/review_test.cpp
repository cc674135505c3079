/*
 * Tests the review data kept in a document's "review" map: the baseline version, the status of
 * each change, agreed versions and settled changes. Records sit under prefixed keys such as
 * "status:v1/c1", some as plain strings and some as JSON text. Tests write raw entries beside
 * those made through the setters, to pin down how malformed or partial records are read.
 */
#include "ov_model/review.hpp"

#include <gtest/gtest.h>

using namespace ov_model::review;
using ov_crdt::Value;

TEST(Review, BaselineAndStatuses) {
  ov_crdt::Doc doc(1);
  auto m = doc.root_map("review");
  (void)m.set("baseline", Value(""));
  (void)m.set("status:v1/c1", Value("accepted"));
  (void)m.set("status:v1/c2", Value("proposed"));
  (void)m.set("status:v1/c3", Value("Accepted"));
  (void)m.set("status:v1/c4", Value(1.0));
  (void)m.set("status:v1/c5", Value("held"));
  Review r = read_review(doc);
  // An empty baseline string reads as no baseline at all.
  EXPECT_FALSE(r.baseline);
  EXPECT_EQ(r.status("v1", "c1"), Status::accepted);
  // Proposed is the fallback: it covers a wrongly cased word (c3), a number (c4) and a missing
  // entry (c9).
  for (const char* c : {"c2", "c3", "c4", "c9"}) EXPECT_EQ(r.status("v1", c), Status::proposed) << c;
  EXPECT_EQ(r.status("v1", "c5"), Status::held);
  ASSERT_TRUE(set_baseline(doc, std::string("v2")));
  EXPECT_EQ(read_review(doc).baseline, "v2");
  ASSERT_TRUE(set_baseline(doc, std::nullopt));
  EXPECT_FALSE(read_review(doc).baseline);
}

TEST(Review, AgreedMarks) {
  ov_crdt::Doc doc(1);
  // The largest unsigned 64-bit value must survive the round trip, which is why frontiers hold
  // that number as decimal text.
  auto f = ov_crdt::Frontiers::of({ov_crdt::Id{18446744073709551615ULL, 4}, ov_crdt::Id{7, 12}});
  Agreed late{"", "Second", 500, Agreed::keep(f), "Ann", 10};
  Agreed early{"", "First", 100, {}, "Bob", 900};
  ASSERT_TRUE(set_agreed(doc, "v2", late));
  ASSERT_TRUE(set_agreed(doc, "v1", early));
  auto m = doc.root_map("review");
  (void)m.set("agreed:v3", Value(R"({"name":"Bare","created_ms":300,"frontiers":[]})"));
  (void)m.set("agreed:v4", Value(R"({"name":"Broken","frontiers":[]})"));
  // Marks are sorted by creation time: v1 (100), v3 (300), v2 (500). The later "at" values, 900
  // and 10, would give another order. v4 lacks created_ms and is skipped, while v3 merely lacks
  // optional fields.
  auto marks = read_agreed(doc);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].version, "v1");
  EXPECT_EQ(marks[1].version, "v3");
  EXPECT_EQ(marks[1].by, "");
  EXPECT_EQ(marks[1].at, 0);
  EXPECT_EQ(marks[2].name, "Second");
  EXPECT_EQ(marks[2].frontiers_value(), f);
  EXPECT_EQ(marks[1].frontiers_value(), ov_crdt::Frontiers{});
  Agreed bad = late;
  bad.frontiers = {{"-1", 3}};
  EXPECT_FALSE(bad.frontiers_value());
  bad.frontiers = {{"12a", 3}};
  EXPECT_FALSE(bad.frontiers_value());
  // This is 2^64, one past the largest value that fits.
  bad.frontiers = {{"18446744073709551616", 3}};
  EXPECT_FALSE(bad.frontiers_value());
  ASSERT_TRUE(set_agreed(doc, "v2", std::nullopt));
  EXPECT_EQ(read_agreed(doc).size(), 2u);
}

TEST(Review, SettledChanges) {
  ov_crdt::Doc doc(1);
  auto m = doc.root_map("review");
  (void)m.set("status:v1/a", Value("accepted"));
  (void)m.set("status:v1/b", Value("held"));
  (void)m.set("status:v1/x/y", Value("rejected"));
  (void)m.set("settled:v1/a", Value(R"({"kind":"text","object":"o1","old":"x","new":"y","at":50})"));
  (void)m.set("settled:v1/b", Value(R"({"kind":"text","object":"o2","at":1})"));
  (void)m.set("settled:v1/c", Value(R"({"kind":"text","object":"o3","at":1})"));
  (void)m.set("settled:v1/x/y", Value(R"({"kind":"insert","object":"o4"})"));
  (void)m.set("settled:noslash", Value(R"({"kind":"insert","object":"o5"})"));
  (void)m.set("status:v1/d", Value("accepted"));
  (void)m.set("settled:v1/d", Value(R"({"kind":"insert","at":3})"));
  // Only a and x/y survive: b is held, c has no status, d has no object and "noslash" names no
  // change. The key splits at its first slash, so the change is "x/y". Its missing time reads as 0
  // and sorts before 50.
  auto s = read_settled(doc);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].change, "x/y");
  EXPECT_EQ(s[0].at, 0);
  EXPECT_EQ(s[0].status, Status::rejected);
  EXPECT_EQ(s[1].change, "a");
  EXPECT_EQ(s[1].old_text, "x");
  EXPECT_EQ(s[1].status, Status::accepted);
}

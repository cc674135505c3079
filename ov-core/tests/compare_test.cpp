// The attributed comparison against an open file: a version with itself, with a newer version
// (whose locks count), by exact name, with its own fork cache, the sentences of bad input, and
// the golden JSON of a small comparison.

#include <gtest/gtest.h>

#include "ov_core/who.hpp"
#include "ov_model/locks.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace compare_tests {

namespace {

// Each test edits one live document, marks points in it with version(), and compares two of those
// points. Edits come from a peer replica and reach the live document through send(), so that a
// change has an author to report; locks and review records are written to the live document
// directly. A version holds what was there when it was made, so the order of edits and version()
// calls decides the result. compare_who_in brings its own fork cache, while who_in takes the
// caller's cache and an optional current text.
ov_model::Document two() {
  return doc_of({ov_model::Block(para_of(1, "Hello world")), ov_model::Block(para_of(2, "Second"))});
}

// A lock on paragraph 1 whose seal no longer matches (it was taken of other words).
void bad_lock(ov_crdt::Doc& doc) {
  ASSERT_TRUE(ov_model::locks::set_lock(doc, ov_model::Lock{fixed_id(1), "fnv128:0", "Ann", 9}));
}

}  // namespace

TEST(Compare, AVersionWithItself) {
  Scripted s(two());
  bad_lock(s.store().doc());
  const auto v = s.version("One");
  auto r = session::compare_who_in(s.store(), v.id, v.id, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->changes.empty());
  EXPECT_TRUE(r->reach.empty());
  EXPECT_TRUE(r->reopened.empty());
  ASSERT_EQ(r->locks.size(), 1u);
  // Both sides are the same version, so the broken lock is still listed but no change can be named
  // as its cause.
  EXPECT_TRUE(r->locks[0].changes.empty());
}

TEST(Compare, ANewerVersionBringsItsOwnLocksAndName) {
  Scripted s(two());
  const auto v1 = s.version("One");
  auto a = s.peer(0xA, "Ann");
  ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).insert(11, "!"));
  s.send(a, 1'800'000'100);
  // The lock goes in after version One and comes out after version Two, so of the three states
  // compared here Two alone holds it.
  bad_lock(s.store().doc());
  const auto v2 = s.version("Two");
  ASSERT_TRUE(ov_model::locks::remove_lock(s.store().doc(), fixed_id(1).str()));
  // The current text, passed in, is ignored when a newer version is named.
  const auto ignored = doc_of({ov_model::Block(para_of(7, "Something else"))});
  forks::Forks cache;
  // Had the passed text been used, paragraphs 1 and 2 would be gone and paragraph 7 new, not the
  // single change expected below.
  auto to_two = session::who_in(s.store(), "One", std::string_view("Two"), {}, &ignored, cache);
  ASSERT_TRUE(to_two) << to_two.error();
  ASSERT_EQ(to_two->changes.size(), 1u);
  EXPECT_EQ(to_two->changes[0].by, std::vector<std::string>{"Ann"});
  ASSERT_EQ(to_two->locks.size(), 1u);
  // The lock and the edit are both on paragraph 1, so the lock names that change's ID as what
  // touched it.
  EXPECT_EQ(to_two->locks[0].changes, std::vector<std::string>{to_two->changes[0].change.id});
  // Both named versions need a fork, one for each side.
  EXPECT_GE(cache.size(), 2u);
  // To the current text the lock is gone: it was removed after the version.
  auto to_now = session::who_in(s.store(), v1.id, std::nullopt, {}, nullptr, cache);
  ASSERT_TRUE(to_now);
  EXPECT_TRUE(to_now->locks.empty());
  EXPECT_EQ(to_now->changes.size(), 1u);
}

TEST(Compare, TheNewerSideIsNamedInReopenedSentences) {
  Scripted s(doc_of({ov_model::Block(para_of(1, "Payment within 45 days."))}));
  const auto v0 = s.version("Round 1");
  // A settled change is two entries under one key, made of the version ID and the change ID: the
  // record of what was decided and its status. Both are committed before Round 2, so the older
  // side of the comparisons already holds the accepted "45 days".
  auto review = s.store().doc().root_map("review");
  const std::string key = v0.id + "/ch-a";
  ASSERT_TRUE(review.set("settled:" + key,
                         ov_crdt::Value(std::string(R"({"kind":"text","object":")") + std::string(fixed_id(1).str()) +
                                        R"(","context":"","old":"30 days","new":"45 days","at":1})")));
  ASSERT_TRUE(review.set("status:" + key, ov_crdt::Value("accepted")));
  ASSERT_TRUE(s.store().doc().commit());
  const auto v1 = s.version("Round 2");
  auto a = s.peer(0xA, "Ann");
  // "Payment within " is 15 characters long, so this replaces "45" with "60" and undoes the
  // accepted wording.
  ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).splice(15, 2, "60"));
  s.send(a, 1'800'000'100);
  const auto v2 = s.version("Round 3");
  auto draft = session::compare_who_in(s.store(), v1.id, std::nullopt, {});
  ASSERT_TRUE(draft);
  ASSERT_EQ(draft->reopened.size(), 1u);
  EXPECT_TRUE(draft->reopened[0].text.ends_with("; the draft takes it out again.")) << draft->reopened[0].text;
  // The text is the same as in the draft, so the two sentences differ just in how they name the
  // newer side.
  auto named = session::compare_who_in(s.store(), v1.id, v2.id, {});
  ASSERT_TRUE(named);
  ASSERT_EQ(named->reopened.size(), 1u);
  EXPECT_TRUE(named->reopened[0].text.ends_with("; \u201CRound 3\u201D takes it out again."));
}

TEST(Compare, ItsOwnCacheIsNeverReused) {
  Scripted s(two());
  const auto v = s.version("One");
  // Each call makes a cache of its own and forks again; both agree.
  auto first = session::compare_who_in(s.store(), "One", std::nullopt, {});
  auto second = session::compare_who_in(s.store(), v.id, std::nullopt, {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->to_json_text(), second->to_json_text());
  int made = 0;
  // The maker counts its calls and then forks as usual. With no newer version named, the older
  // side is the one fork needed, so two calls on one cache leave the count at 1.
  forks::Forks counted([&](ov_crdt::Doc& live, const ov_crdt::Frontiers& at) {
    ++made;
    return forks::make_fork(live, at);
  });
  ASSERT_TRUE(session::who_in(s.store(), "One", std::nullopt, {}, nullptr, counted));
  ASSERT_TRUE(session::who_in(s.store(), "One", std::nullopt, {}, nullptr, counted));
  EXPECT_EQ(made, 1);  // a shared cache forks once
}

TEST(Compare, BadInput) {
  Scripted s(two());
  s.version("One");
  auto unknown = session::compare_who_in(s.store(), "Nope", std::nullopt, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no version with the name or ID \"Nope\" in this document");
  auto unknown_to = session::compare_who_in(s.store(), "One", std::string_view("Later"), {});
  ASSERT_FALSE(unknown_to);
  EXPECT_EQ(unknown_to.error().text(), "no version with the name or ID \"Later\" in this document");
  // This maker ignores the frontier it is given and asks for an operation of peer 999, which never
  // wrote here, so the version is found by name but its fork fails.
  forks::Forks outside([](ov_crdt::Doc& live, const ov_crdt::Frontiers&) {
    return forks::make_fork(live, ov_crdt::Frontiers::of({{999, 5}}));
  });
  auto history = session::who_in(s.store(), "One", std::nullopt, {}, nullptr, outside);
  ASSERT_FALSE(history);
  // Just the start is compared, since the rest of the sentence gives the details of the failed
  // fork.
  EXPECT_TRUE(history.error().text().starts_with(
      "the document history could not be read: this version is not in the document's history: "))
      << history.error().text();
}

TEST(Compare, GoldenJson) {
  Scripted s(two());
  const auto v = s.version("One");
  auto a = s.peer(0xA, "Ann");
  ASSERT_TRUE(text_of(*a.doc, fixed_id(2)).insert(6, " part"));
  s.send(a, 1'800'000'100);
  auto r = session::compare_who_in(s.store(), v.id, std::nullopt, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->changes.size(), 1u);
  const auto& c = r->changes[0].change;
  ov_model::json::Json fields = ov_model::json::Json::object();
  c.write_fields(fields);
  std::string expected = ov_model::json::write(fields);
  // Dropping the closing brace lets the author and time follow the change's own fields in the same
  // object. The change ID is generated, so these fields are taken from the result and not spelled
  // out. The commit time of 1800000100 seconds appears as 1800000100000 milliseconds.
  expected.pop_back();
  expected += R"(,"by":["Ann"],"at_ms":1800000100000})";
  EXPECT_EQ(r->to_json_text(), R"({"changes":[)" + expected + R"(],"reach":[],"reopened":[],"locks":[]})");
  EXPECT_TRUE(expected.starts_with(R"({"id":"ch-)"));
  auto marked = r->changes[0];
  // The flag is written last and just when set; the golden text above, where it is unset, has no
  // such field.
  marked.untracked = true;
  EXPECT_TRUE(ov_model::json::write(marked.to_json()).ends_with(R"("at_ms":1800000100000,"untracked":true})"));
}

}  // namespace compare_tests

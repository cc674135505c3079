// What other writers and the page may send: node maps nested as deep as the library allows,
// read on a task-pool thread; unreadable records beside the text; updates that do not fit the
// editor tree. Nothing crashes, nothing is written.

#include <gtest/gtest.h>

#include <random>

#include "ov_core/issues.hpp"
#include "ov_core/view.hpp"
#include "ov_core/who.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/locks.hpp"
#include "ov_model/review.hpp"
#include "ov_redline/compare.hpp"
#include "ov_tasks/runtime.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace untrusted_tests {

TEST(Untrusted, DeeplyNestedNodeMapsOnATaskPoolThread) {
  ov_crdt::Doc doc(3);
  ov_model::crdt_io::configure(doc);
  ASSERT_TRUE(ov_model::crdt_io::write_document(doc, doc_of({ov_model::Block(para_of(1, "Top"))})));
  const auto before = doc.oplog_frontiers();
  auto fork = doc.fork_at(before);
  ASSERT_TRUE(fork);
  // Node maps under the first paragraph as deep as the library lets containers nest (512 levels,
  // a node map and its children list each one), every one carrying an id.
  ov_crdt::Map node = *node_of(doc, fixed_id(1));
  int depth = 0;
  for (; depth < 512; ++depth) {
    auto kids = node.get("children");
    auto* list = std::get_if<ov_crdt::List>(&kids);
    ASSERT_NE(list, nullptr);
    auto child = list->insert_map(list->size());
    if (!child) break;  // the library's own limit
    if (!child->set("nodeName", ov_crdt::Value("paragraph"))) break;
    auto attrs = child->insert_map("attributes");
    if (!attrs) break;
    ASSERT_TRUE(attrs->set("id", ov_crdt::Value(std::string(fixed_id(1000 + depth).str()))));
    auto next = child->insert_list("children");
    if (!next) break;
    node = *child;
  }
  ASSERT_GT(depth, 250);
  ASSERT_LT(depth, 512);  // the limit was reached
  ASSERT_TRUE(doc.commit(ov_crdt::CommitOptions{1'800'000'000, ""}));
  const ov_model::Id deepest = fixed_id(1000 + depth - 2);

  ov_tasks::Runtime runtime(ov_tasks::Runtime::Options{1, 2});
  auto task = runtime.spawn([&] {
    auto reader = who::Reader::make(doc, before, *fork);
    if (!reader) return std::size_t{0};
    ov_redline::Change inserted(ov_redline::Kind::Insert, deepest);
    auto found = reader->made(inserted);
    ov_redline::Change top(ov_redline::Kind::Insert, fixed_id(1));
    auto all = reader->made(top);
    return found.peers.size() + all.peers.size() + reader->now().subtree(*reader->now().block(fixed_id(1))).size();
  });
  auto result = task.join();
  ASSERT_TRUE(result);
  EXPECT_GE(*result, 2u + 3u * static_cast<std::size_t>(depth));
  // The model refuses to read so deep a tree: attribution answers, unattributed.
  forks::Forks cache;
  auto out = who::attribute_named(doc, before, {{3, "Ann"}}, {ov_redline::Change(ov_redline::Kind::Insert, deepest)},
                                  cache);
  ASSERT_EQ(out.changes.size(), 1u);
}

TEST(Untrusted, UnreadableRecordsAreSkipped) {
  Scripted s(doc_of({ov_model::Block(para_of(1, "Hello world")), ov_model::Block(para_of(2, "Second"))}));
  auto& doc = s.store().doc();
  auto locks = doc.root_map("locks");
  ASSERT_TRUE(locks.set("not an id", ov_crdt::Value(R"({"seal":"x","by":"A","at":1})")));
  ASSERT_TRUE(locks.set(std::string(fixed_id(1).str()), ov_crdt::Value("{broken")));
  ASSERT_TRUE(locks.set(std::string(fixed_id(2).str()), ov_crdt::Value(R"({"seal":"x","by":"A","at":1,"at":2})")));
  auto review = doc.root_map("review");
  ASSERT_TRUE(review.set("agreed:v", ov_crdt::Value(R"({"name":"x"})")));
  ASSERT_TRUE(review.set("settled:nokey", ov_crdt::Value("{}")));
  ASSERT_TRUE(doc.commit());
  const auto v = s.version("One");
  auto r = session::compare_who_in(s.store(), v.id, std::nullopt, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->locks.empty());
  EXPECT_TRUE(r->reopened.empty());
  auto current = s.store().document();
  ASSERT_TRUE(current);
  EXPECT_TRUE(view::view_locked(*current, ov_model::locks::read_locks(doc)).locks.empty());
}

}  // namespace untrusted_tests


namespace untrusted_tests {

// Seeded byte changes of a real update, imported into a fork of a small versioned document: the
// attribution, the locked view and the open points run on whatever the import made (the libFuzzer
// target in tests/fuzz does the same without end).
TEST(Untrusted, MutatedUpdatesOfAnotherWriter) {
  ov_crdt::Doc live(1);
  ov_model::crdt_io::configure(live);
  const auto d = doc_of({ov_model::Block(para_of(1, "Hello world")), ov_model::Block(para_of(2, "Second")),
                         ov_model::Block(clause_of(3, "Terms", {ov_model::Block(para_of(4, "Body"))}))});
  ASSERT_TRUE(ov_model::crdt_io::write_document(live, d));
  ASSERT_TRUE(ov_model::locks::set_lock(live, ov_model::Lock{fixed_id(1), "fnv128:0", "Ann", 1}));
  const auto version = live.oplog_frontiers();
  const auto before = live.oplog_vv();
  // The other writer's update: typing, a deletion, a new paragraph and a record beside the text.
  auto other = live.fork();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->set_peer_id(9));
  ASSERT_TRUE(text_of(*other, fixed_id(1)).insert(5, ", dear"));
  ASSERT_TRUE(text_of(*other, fixed_id(2)).remove(0, 3));
  ASSERT_TRUE(other->root_map("review").set("status:v/ch-1", ov_crdt::Value("held")));
  ASSERT_TRUE(other->commit(ov_crdt::CommitOptions{1'800'000'000, ""}));
  const auto update = other->export_updates(before);
  ASSERT_TRUE(update);
  const int rounds = long_tests() ? 5000 : 300;
  std::mt19937 rng(17);
  int imported = 0;
  for (int i = 0; i < rounds; ++i) {
    auto bytes = *update;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < changes; ++k) bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    auto doc = live.fork();
    ASSERT_TRUE(doc);
    if (doc->import(bytes)) ++imported;
    auto now = ov_model::crdt_io::read_document(*doc);
    if (!now) continue;
    forks::Forks cache;
    auto compared = who::attribute_named(*doc, version, {{9, "Ben"}}, ov_redline::compare(d, *now).changes, cache);
    const auto held = ov_model::locks::read_locks(*doc);
    compared.locks = locks::broken_locks(*now, &d, held, compared.changes);
    EXPECT_FALSE(view::view_locked(*now, held).body().empty());
    (void)issues::open_points(*now, compared, ov_model::review::read_review(*doc), "v",
                              ov_model::comments::read_comments(*doc));
  }
  // The unchanged update is read, and names its writer.
  auto doc = live.fork();
  ASSERT_TRUE(doc && doc->import(*update));
  auto now = ov_model::crdt_io::read_document(*doc);
  ASSERT_TRUE(now);
  forks::Forks cache;
  auto compared = who::attribute_named(*doc, version, {{9, "Ben"}}, ov_redline::compare(d, *now).changes, cache);
  ASSERT_FALSE(compared.changes.empty());
  for (const auto& a : compared.changes) EXPECT_EQ(a.by, std::vector<std::string>{"Ben"});
  RecordProperty("imported", imported);
}

}  // namespace untrusted_tests

// What other writers and the page may send: node maps nested as deep as the library allows,
// read on a task-pool thread; unreadable records beside the text; updates that do not fit the
// editor tree. Nothing crashes, nothing is written.

#include <gtest/gtest.h>

#include "ov_core/issues.hpp"
#include "ov_core/view.hpp"
#include "ov_core/who.hpp"
#include "ov_model/locks.hpp"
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

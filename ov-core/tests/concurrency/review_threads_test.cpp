// Two attributed comparisons share one fork cache on task-pool threads while a third thread
// applies the page's updates to the live document.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ov_core/view.hpp"
#include "ov_core/who.hpp"
#include "ov_model/locks.hpp"
#include "ov_tasks/runtime.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace review_threads_tests {

// Builds by hand the input that a comparison works from, then runs two tasks over it while a
// writer thread imports prepared updates into the same live document. The tasks share the input,
// the fork cache and the live document, and the test takes no lock around them, so it relies on
// those types to keep concurrent use in order.
TEST(ReviewThreads, ComparisonsShareForksWhileUpdatesArrive) {
  std::vector<ov_model::Block> blocks;
  for (int i = 1; i <= 20; ++i) blocks.emplace_back(para_of(i, "Paragraph " + std::to_string(i) + " of the deal"));
  Scripted s(doc_of(std::move(blocks)));
  const auto v = s.version("Start");
  auto a = s.peer(0xA, "Ann");
  // Paragraphs 1, 4, 7 and so on to 19 change, which gives the comparison seven edits by Ann to
  // attribute.
  for (int i = 1; i <= 20; i += 3) ASSERT_TRUE(text_of(*a.doc, fixed_id(i)).insert(0, "Now "));
  s.send(a, 1'800'000'000);

  who::Gathered g;
  g.from_id = v.id;
  auto frontiers = s.store().version_frontiers(v.id);
  ASSERT_TRUE(frontiers);
  g.from_frontiers = *frontiers;
  auto forks = std::make_shared<forks::Forks>();
  auto old_fork = forks->at(s.store().doc(), *frontiers);
  ASSERT_TRUE(old_fork);
  g.old_fork = *old_fork;
  auto current = s.store().document();
  ASSERT_TRUE(current);
  // The tasks read this fixed copy as the newer text, so the writer's imports don't alter it under
  // them.
  g.current = std::make_shared<const ov_model::Document>(*current);
  g.live = &s.store().doc();
  auto people = s.store().peers();
  ASSERT_TRUE(people);
  g.people = *people;
  g.rounds = {{v.id, v.name, v.created_ms}};
  g.label = "the draft";

  // The page's updates, made beforehand, applied while the comparisons run.
  auto page = s.peer(0xB, "Ben");
  std::vector<ov_crdt::Bytes> updates;
  for (int i = 0; i < 40; ++i) {
    // The index runs from 2 to 19 and then starts again, so paragraphs 1 and 20 get no edit from
    // Ben.
    ASSERT_TRUE(text_of(*page.doc, fixed_id(2 + i % 18)).insert(0, "x"));
    ASSERT_TRUE(page.doc->commit(ov_crdt::CommitOptions{1'800'000'100 + i, ""}));
    auto u = page.doc->export_updates(page.sent);
    ASSERT_TRUE(u);
    // Moving the mark after the export makes each update carry one commit; the writer must import
    // them in this order.
    page.sent = page.doc->oplog_vv();
    updates.push_back(std::move(*u));
  }

  ov_tasks::Runtime runtime(ov_tasks::Runtime::Options{2, 4});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (const auto& u : updates) {
      if (!s.store().doc().import(u)) std::abort();
    }
    done = true;
  });
  auto run = [&] {
    std::size_t named = 0;
    for (int k = 0; k < 5; ++k) {
      auto c = who::compare_gathered(g, {}, *forks);
      for (const auto& ch : c.changes) named += ch.by.size();
      // Reading the locks touches the live document once more while imports run.
      auto view = view::view_locked(*g.current, ov_model::locks::read_locks(*g.live));
      (void)view;
    }
    return named;
  };
  auto first = runtime.spawn(run);
  auto second = runtime.spawn(run);
  auto r1 = first.join();
  auto r2 = second.join();
  // All threads are joined before the first assertion that can return early, since destroying a
  // running std::thread ends the program.
  writer.join();
  ASSERT_TRUE(r1);
  ASSERT_TRUE(r2);
  EXPECT_GT(*r1, 0u);
  EXPECT_TRUE(done);
  EXPECT_LE(forks->size(), forks::Forks::kCapacity);
}

}  // namespace review_threads_tests

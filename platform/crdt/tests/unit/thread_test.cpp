// One thread edits and commits while others fork, fork_at, write and read forks (whole trees too)
// and read history; several threads import at once.
#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include "../helpers.hpp"

namespace ov_crdt {
namespace {

TEST(Threads, EditWhileOthersForkAndRead) {
  Doc doc(1);
  auto t = testing::text_at(doc);
  ASSERT_TRUE(t.insert(0, "start"));
  doc.commit();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      (void)t.insert(static_cast<std::size_t>(i % 5), "x");
      if (i % 7 == 0) (void)t.remove(0, 1);
      (void)doc.root_map("meta").set("i", Value(static_cast<std::int64_t>(i)));
      (void)doc.commit();
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      while (!stop) {
        auto f = doc.fork();
        ASSERT_TRUE(f.has_value());
        auto s = testing::text_at(*f).to_string();
        EXPECT_FALSE(s.empty());
        // whole-tree reads of the fork and of the source, whose shared state the writer clones
        Tree ft = f->root_map("doc").tree();
        EXPECT_FALSE(ft.entries_of(ft.root()).empty());
        (void)doc.root_map("doc").tree();
        auto fr = doc.oplog_frontiers();
        if (r == 0) {
          auto past = doc.fork_at(fr);
          ASSERT_TRUE(past.has_value());
          (void)past->export_state_only();
        } else if (r == 1) {
          auto ch = doc.changes_between({}, doc.oplog_vv());
          ASSERT_TRUE(ch.has_value());
          (void)doc.export_state_only(fr);
        } else {
          // writes into the fork clone the containers it still shares with the source, while
          // the writer changes those same containers in the source
          auto ft = testing::text_at(*f);
          ASSERT_TRUE(ft.insert(0, "fork "));
          ASSERT_TRUE(f->root_map("meta").set("i", Value("fork")));
          ASSERT_TRUE(f->commit());
          EXPECT_EQ(ft.to_string().rfind("fork ", 0), 0u);
          (void)f->root_map("doc").deep_value();
          (void)testing::text_at(doc).delta();
          auto g = *f->fork();  // a fork of the fork, dropped on another thread's watch
          (void)testing::text_at(g).to_string();
        }
        ++reads;
      }
    });
  writer.join();
  for (auto& th : readers) th.join();
  EXPECT_GT(reads.load(), 0);
}

// Imports on several threads at once, each into documents of its own and all into one shared
// document, with updates out of order so that they wait: every document ends as the writer's.
TEST(Threads, ImportsOnSeveralThreadsAtOnce) {
  Doc src(1);
  std::vector<Bytes> ups;
  auto sub = src.on_local_update([&](std::span<const std::uint8_t> u) { ups.emplace_back(u.begin(), u.end()); });
  auto t = testing::text_at(src);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(t.insert(static_cast<std::size_t>(i / 3), i % 2 ? "ab" : "c"));
    if (i % 9 == 0) {
      ASSERT_TRUE(t.remove(0, 1));
    }
    ASSERT_TRUE(src.commit());
  }
  const Bytes want = *src.export_snapshot();
  Doc shared(50);
  std::vector<std::thread> threads;
  std::atomic<int> equal{0};
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      std::vector<std::size_t> order(ups.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      if (k % 2 == 0) std::reverse(order.begin(), order.end());
      else std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(order.size() / (k + 1)), order.end());
      Doc own(static_cast<PeerId>(100 + k));
      for (std::size_t i : order) {
        if (!own.import(ups[i]) || !shared.import(ups[i])) return;
      }
      if (own.waiting_changes() == 0 && *own.export_snapshot() == want) ++equal;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(equal.load(), 4);
  EXPECT_EQ(shared.waiting_changes(), 0u);
  EXPECT_EQ(*shared.export_snapshot(), want);
}

}  // namespace
}  // namespace ov_crdt

#include "ov_tasks/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ov_tasks::Runtime;

TEST(Runtime, AnswersValuesVoidAndThrownErrors) {
  Runtime rt({.workers = 2});
  auto value = rt.spawn([] { return 41 + 1; });
  auto text = rt.spawn_blocking([] { return std::string("bytes"); });
  std::atomic<bool> ran{false};
  auto nothing = rt.spawn([&] { ran = true; });
  auto thrown = rt.spawn([]() -> int { throw std::runtime_error("disk gone"); });
  auto odd = rt.spawn_blocking([]() -> int { throw 7; });

  EXPECT_EQ(value.join(), 42);
  EXPECT_EQ(text.join(), "bytes");
  EXPECT_TRUE(nothing.join().has_value());
  EXPECT_TRUE(ran);
  auto e = thrown.join();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text, "task failed: disk gone");
  auto o = odd.join();
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().text, "task failed with an unknown exception");
}

// A blocking job held on a latch must not keep a short async job from finishing, even with a
// single worker and more held blocking jobs than workers.
TEST(Runtime, HeldBlockingJobsDoNotStarveAsyncWork) {
  Runtime rt({.workers = 1});
  std::latch release(1);
  std::latch all_started(3);
  std::vector<ov_tasks::Task<int>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(rt.spawn_blocking([&, i] {
      all_started.count_down();
      release.wait();
      return i;
    }));
  all_started.wait();  // every blocking job is running and holding its thread

  auto quick = rt.spawn([] { return std::string("done"); });
  EXPECT_EQ(quick.join(), "done");
  for (auto& h : held) EXPECT_FALSE(h.is_finished());  // still held: the order is async first

  release.count_down();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(held[i].join(), i);
}

// An async command that hands its heavy step to the blocking pool and waits for it (the shape of
// the commands that run child processes) completes even when it occupies the only worker.
TEST(Runtime, AsyncJobCanWaitOnBlockingJob) {
  Runtime rt({.workers = 1});
  auto outer = rt.spawn([&rt] {
    auto inner = rt.spawn_blocking([] { return 5; });
    auto v = inner.join();
    return v ? *v * 2 : -1;
  });
  EXPECT_EQ(outer.join(), 10);
}

// At the pool's bound further blocking jobs wait in line instead of starting more threads.
TEST(Runtime, BlockingPoolBoundQueuesExtraJobs) {
  Runtime rt({.workers = 1, .max_blocking = 1});
  std::latch release(1);
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_saw_first_done{false};
  auto first = rt.spawn_blocking([&] {
    release.wait();
    first_done = true;
  });
  auto second = rt.spawn_blocking([&] { second_saw_first_done = first_done.load(); });
  EXPECT_EQ(rt.blocking_threads(), 1u);
  release.count_down();
  EXPECT_TRUE(first.join().has_value());
  EXPECT_TRUE(second.join().has_value());
  EXPECT_TRUE(second_saw_first_done);
}

TEST(Runtime, ShutdownRunsQueuedJobsAndRefusesLaterOnes) {
  std::atomic<int> count{0};
  std::vector<ov_tasks::Task<void>> tasks;
  Runtime rt({.workers = 1});
  for (int i = 0; i < 50; ++i) tasks.push_back(rt.spawn([&] { ++count; }));
  rt.shutdown();
  EXPECT_EQ(count.load(), 50);
  for (auto& t : tasks) EXPECT_TRUE(t.join().has_value());

  auto late = rt.spawn([] { return 1; });
  auto r = late.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "the task runtime is shut down");
  rt.shutdown();  // a second call is harmless
}

}  // namespace

// The lock wrapper: a holder that leaves by an exception poisons the value for every thread;
// holders that return leave it usable.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "ov_core/guarded.hpp"

using ov_core::Guarded;

TEST(Guarded, ReturningHoldersLeaveItUsable) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto held = counter.lock();
        ASSERT_TRUE(held);
        ++**held;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(counter.poisoned());
  EXPECT_EQ(**counter.lock(), 4000);
}

TEST(Guarded, ThrowingHolderPoisonsItForEveryThread) {
  Guarded<std::vector<int>> shared(std::vector<int>{1, 2});
  std::thread failing([&] {
    try {
      auto held = shared.lock();
      ASSERT_TRUE(held);
      (*held)->push_back(3);
      throw std::runtime_error("half way");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  EXPECT_TRUE(shared.poisoned());

  std::vector<std::thread> later;
  std::atomic<int> refused{0};
  for (int t = 0; t < 3; ++t) {
    later.emplace_back([&] {
      if (!shared.lock()) ++refused;
    });
  }
  for (auto& t : later) t.join();
  EXPECT_EQ(refused.load(), 3);
  EXPECT_FALSE(shared.lock());
}

TEST(Guarded, ExceptionCaughtInsideTheHolderDoesNotPoison) {
  Guarded<int> value(1);
  {
    auto held = value.lock();
    ASSERT_TRUE(held);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      **held = 2;
    }
  }
  // A lock taken while another exception is already in flight, and released before it ends.
  try {
    struct Unwinding {
      Guarded<int>& v;
      ~Unwinding() {
        auto held = v.lock();
        if (held) **held = 3;
      }
    } during{value};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(**value.lock(), 3);
}

// Stores and whole-file writes used from several threads at once.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../store_support.hpp"
#include "ov_store/files.hpp"

using namespace ov_store;
using namespace ov_store::test;

// Runs the library's file helpers and stores from several threads and checks the combined result
// after joining them. The cases cover unique temporary names, two stores saving to one file, and
// whole-file writes to separate targets. Each thread works on its own slot, key prefix or file
// name, so a lost or mixed result shows up in the final comparison.
TEST(PartialName, ThreadsGetDistinctNames) {
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable moves on. Each thread appends only to
    // got[t], so the vectors need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) got[t].push_back(files::partial("T").filename().string());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> names;
  for (auto& v : got) names.insert(v.begin(), v.end());
  // 4 threads times 200 names; a name handed out twice would shrink the set below 800.
  EXPECT_EQ(names.size(), 800u);
}

TEST(ThreadedStores, TwoWritersOnOneFileFromTwoThreads) {
  TempDir dir;
  auto env = FakeEnv::make();
  auto file = dir / "Shared.ovdoc";
  { ASSERT_TRUE(Store::create_with(file, sample_document(), Access::OwnLock{}, env)); }
  // A failed ASSERT returns from this lambda only; the other writer carries on and the test still
  // reaches the joins.
  auto writer = [&](const std::string& prefix, bool own_lock) {
    auto s = own_lock ? Store::open_with(file, Access::OwnLock{}, env) : Store::open_with(file, second_writer(), env);
    ASSERT_TRUE(s) << s.error();
    for (int i = 0; i < 40; ++i) {
      // The prefixes keep the keys of the two writers apart, so neither overwrites the other and a
      // missing key means a lost save.
      ASSERT_TRUE(s->doc().root_map("test").set(prefix + std::to_string(i), ov_crdt::Value("x")));
      auto r = s->save();
      ASSERT_TRUE(r) << r.error();
    }
  };
  std::thread a(writer, "a", true), b(writer, "b", false);
  a.join();
  b.join();
  // Opened after both joins, so it reads what reached the file and not the memory of either
  // writer.
  auto s = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(s);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(value_of(s->doc(), "a" + std::to_string(i)), "x");
    EXPECT_EQ(value_of(s->doc(), "b" + std::to_string(i)), "x");
  }
}

TEST(WholeFileThreads, DifferentTargetsAtOnce) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The letter depends on the thread, 'a' for 0 up to 'd' for 3, so content landing in the
      // wrong file is noticed.
      std::string body(1000, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(files::write_whole(dir / ("f" + std::to_string(t)), as_bytes_view(body)));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(read_file(dir / ("f" + std::to_string(t))), std::string(1000, static_cast<char>('a' + t)));
}

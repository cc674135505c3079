// Several callers miss on one key at once while the live document takes in updates: each gets
// the document as it stood, and the cache ends with one entry for the key.

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "core_support.hpp"
#include "ov_core/forks.hpp"

using namespace ov_core;
using namespace ov_core::test;

TEST(ForksThreads, SimultaneousMissesWhileUpdatesArrive) {
  ov_crdt::Doc live(1);
  ov_model::crdt_io::configure(live);
  ASSERT_TRUE(ov_model::crdt_io::write_document(live, one_paragraph(std::string(2000, 'h'))));
  ASSERT_TRUE(first_text(live).insert(0, "Version one. "));
  ASSERT_TRUE(live.commit());
  const auto at = live.oplog_frontiers();
  const std::string want = "Version one. " + std::string(2000, 'h');

  // The page's replica, whose edits arrive while the forks are made.
  ov_crdt::Doc page(2);
  ASSERT_TRUE(page.import(*live.export_updates({})));
  std::vector<ov_crdt::Bytes> updates;
  for (int i = 0; i < 200; ++i) {
    const auto before = page.oplog_vv();
    ASSERT_TRUE(first_text(page).insert(static_cast<std::size_t>(i), "e"));
    ASSERT_TRUE(page.commit());
    updates.push_back(*page.export_updates(before));
  }

  for (int round = 0; round < (long_tests() ? 50 : 5); ++round) {
    forks::Forks cache;
    constexpr int kCallers = 4;
    std::latch start(kCallers + 1);
    std::vector<forks::ForkHandle> got(kCallers);
    std::vector<std::string> errors(kCallers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto f = cache.at(live, at);
        if (f) got[t] = *f;
        else errors[t] = f.error().text();
      });
    }
    std::thread importer([&] {
      start.arrive_and_wait();
      for (std::size_t i = static_cast<std::size_t>(round) * 40 % 200, n = 0; n < 40 && i < updates.size(); ++i, ++n) {
        ASSERT_TRUE(live.import(updates[i]));
      }
    });
    for (auto& t : threads) t.join();
    importer.join();
    for (int t = 0; t < kCallers; ++t) {
      ASSERT_TRUE(got[t]) << errors[t];
      EXPECT_EQ(got[t]->document().blocks.at(0).get_if<ov_model::Paragraph>()->plain_text(), want);
    }
    EXPECT_EQ(cache.size(), 1u);
    auto again = cache.at(live, at);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const auto& g) { return g.get() == again->get(); }));
  }
}

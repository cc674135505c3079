// Comparisons with a version from several threads at once through the dispatcher, beside the
// page's edits and saves: each comparison answers whole, the edits all reach the file, and a
// comparison afterwards answers as one made alone.

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "../doc_support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Json;

TEST(CompareThreads, ComparisonsBesideEditsAndSavesAnswerWholeAndLoseNoEdit) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  const fs::path file = contract_file(box.dir / "Lease.ovdoc");
  Layer layer;
  open_into(layer.app, file);
  const Json sent = json_of(layer.call("version_create", R"({"name":"Sent"})"));
  ASSERT_TRUE(sent.contains("id")) << sent.dump();

  constexpr int comparers = 3;
  const int rounds = long_tests() ? 20 : 4;
  const int edits = long_tests() ? 60 : 12;
  auto page = PageReplica::of(layer.app);
  std::barrier start(comparers + 2);
  std::atomic<bool> editing{true};
  std::atomic<int> failures{0};
  std::vector<std::string> errors(comparers);
  std::vector<std::thread> threads;
  for (int c = 0; c < comparers; ++c)
    threads.emplace_back([&, c] {
      start.arrive_and_wait();
      // By name and by id in turn: both find the one version.
      for (int i = 0; i < rounds || editing; ++i) {
        const std::string from = i % 2 ? "Sent" : sent["id"].get<std::string>();
        auto a = layer.call("doc_compare", Json{{"from", from}}.dump());
        const auto* j = std::get_if<Json>(&a);
        const bool whole = j && j->is_object() && j->size() == 4 && (*j)["changes"].is_array() &&
                           (*j)["reach"].is_array() && (*j)["reopened"].is_array() && (*j)["locks"].is_array();
        if (!whole) {
          ++failures;
          errors[c] = error_of(a);
        }
        if (i >= rounds * 4) break;  // the edits are slow under the sanitizer: enough rounds
      }
    });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < edits; ++i) {
      auto a = layer.call_raw("doc_update", page.type("y"));
      if (!std::holds_alternative<Json>(a)) ++failures;
    }
    editing = false;
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    while (editing) {
      auto a = layer.call("doc_save");
      if (!std::holds_alternative<Json>(a)) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int c = 0; c < comparers; ++c) EXPECT_EQ(errors[c], "") << "comparer " << c;

  // Quiet now: the same comparison twice gives the same answer, and it holds the edits.
  const Json after = json_of(layer.call("doc_compare", R"({"from":"Sent"})"));
  EXPECT_EQ(json_of(layer.call("doc_compare", Json{{"from", sent["id"]}}.dump())), after);
  EXPECT_FALSE(after["changes"].empty()) << after.dump();

  ASSERT_TRUE(std::holds_alternative<Json>(layer.call("doc_save")));
  {
    auto held = layer.app.open().lock();
    ASSERT_TRUE(held);
    (*held)->reset();  // closes the file
  }
  auto reopened = ov_store::Store::open(file);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(PageReplica(*reopened->snapshot()).text().starts_with(std::string(edits, 'y')));
}

}  // namespace

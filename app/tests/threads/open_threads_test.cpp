// Threads against the open document: the page's updates, the autosave and other commands at once.

#include <atomic>
#include <thread>
#include <vector>

#include "../doc_support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Answer;
using ov_webview::Bytes;

// Runs writers, an autosave loop and a polling reader against one open document, then checks that
// no edit was lost. Each writer types into its own page replica and sends the update through
// dispatch, whose answer lands in a sink. The other two threads loop until the writers are joined.
// A last save, a close and a fresh open of the file then show what reached the disk.
struct Collect final : ov_webview::AnswerSink {
  std::optional<Answer> got;
  void deliver(Answer a) override { got = std::move(a); }
};

// Runs a synchronous command on this thread, as the main thread would.
Answer call_here(App& app, const std::string& command, ov_webview::Body body) {
  auto sink = std::make_shared<Collect>();
  dispatch(app, {command, std::move(body), ov_webview::Reply(sink)});
  // An empty sink becomes an ErrorText, which the writers count as refused because it is not Json.
  return sink->got.value_or(Answer(ov_webview::ErrorText{"no answer"}));
}

TEST(OpenThreads, UpdatesSavesAndReadsFromManyThreadsLoseNothing) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  const fs::path file = contract_file(box.dir / "Lease.ovdoc");
  Layer layer;
  open_into(layer.app, file);

  constexpr int writers = 4;
  const int edits = long_tests() ? 200 : 40;
  std::vector<PageReplica> pages;
  // Each replica gets its own id, 0x100 to 0x103, and the vector is full before any thread takes a
  // reference into it.
  for (int w = 0; w < writers; ++w) pages.push_back(PageReplica::of(layer.app, 0x100 + w));

  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < edits; ++i)
        if (!std::holds_alternative<ov_webview::Json>(call_here(layer.app, "doc_update", pages[w].type("x"))))
          ++refused;
    });
  std::thread autosave([&] {
    while (!done) layer.app.open().save();
  });
  std::thread poll([&] {
    while (!done) {
      (void)call_here(layer.app, "doc_status", ov_webview::JsonText{});
      (void)layer.app.open().with([](Session& s) { return s.version_vector(); });
      (void)layer.app.open().folder();
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  autosave.join();
  poll.join();
  EXPECT_EQ(refused, 0);

  // The autosave's last pass may have begun before the last edit, so unsaved is only certain to be
  // false after this save.
  layer.app.open().save();
  auto st = layer.app.open().with([](Session& s) { return s.status(); });
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->unsaved);
  EXPECT_EQ(st->save_error, std::nullopt);
  {
    auto held = layer.app.open().lock();
    ASSERT_TRUE(held);
    (*held)->reset();  // closes the file
  }
  auto reopened = ov_store::Store::open(file);
  ASSERT_TRUE(reopened);
  PageReplica check(*reopened->snapshot());
  std::string text = check.text();
  // With 40 edits each, the text must start with 4 * 40 = 160 x's; a lost edit shortens the run.
  EXPECT_TRUE(text.starts_with(std::string(writers * edits, 'x'))) << text.substr(0, 80);
}

}  // namespace

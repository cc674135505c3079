// The autosave and backup threads at short periods beside the page's keystrokes and status
// polls, then stopped: every keystroke reaches the file and the threads end when asked.

#include <gtest/gtest.h>

#include <thread>

#include "../doc_support.hpp"
#include "ov_app/desktop.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using namespace std::chrono_literals;

TEST(BackgroundThreads, SaveAndBackUpBesideKeystrokesAndStopWhenAsked) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  fs::path file = contract_file(box.dir / "Lease.ovdoc");
  std::string typed;
  {
    Layer l;
    open_into(l.app, file);
    Background bg(l.app, {.autosave = 3ms, .backup = 5ms, .watchdog = 1h});
    bg.start_savers();
    auto replica = PageReplica::of(l.app);
    for (int i = 0; i < 150; ++i) {
      auto update = replica.type(std::string(1, static_cast<char>('a' + i % 26)));
      auto a = l.call_raw("doc_update", ov_webview::Bytes(update.begin(), update.end()));
      ASSERT_FALSE(std::holds_alternative<ov_webview::ErrorText>(a)) << error_of(a);
      if (i % 10 == 0) (void)l.call("doc_status");
    }
    auto t0 = std::chrono::steady_clock::now();
    bg.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    l.app.open().save();
    typed = replica.text();
  }
  Layer again;
  open_into(again.app, file);
  EXPECT_EQ(PageReplica::of(again.app).text(), typed);
}

}  // namespace

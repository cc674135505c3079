// The shell in a real window under Xvfb: one page run covers the channel, the policy, the
// page's permissions, events, the menu and a screenshot, since every start of WebKit is costly.

#include "ov_webview/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <functional>

#include "xvfb.hpp"

OV_DECLARE_EMBEDDED(test_page)

namespace {

using namespace ov_webview;
namespace fs = std::filesystem;

MenuBar test_menu() {
  return {
      Submenu{"File", {MenuItem{"open", "Open…", "CmdOrCtrl+O"}, Separator{}, StandardItem{Standard::quit}}},
      Submenu{"Review",
              {CheckItem{"track_changes", "Track Changes", "CmdOrCtrl+Shift+T"},
               Submenu{"Theme", {CheckItem{"theme:system", "Match System", "", true},
                                 Separator{}, CheckItem{"theme:dark", "Dark"}}}}},
      Submenu{"Format", {MenuItem{"format:strong", "Bold", "CmdOrCtrl+B"}, MenuItem{"off", "Greyed", "", false}}},
  };
}

// Run once with the window shown, and once as the self-test runs it: never shown, yet the page
// must run at full pace (animation frames, rendering for the snapshot).
class GtkShellRun : public ::testing::TestWithParam<bool> {};

TEST_P(GtkShellRun, PageRunsUnderThePolicyWithChannelEventsMenuAndSnapshot) {
  const bool self_test = GetParam();
  ovtest::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  fs::path home = fs::temp_directory_path() / ("ov_webview_gtk_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);

  ShellConfig config;
  config.identity = {"Shell test", "0.0.1", "org.orvane.ShellTest", "ov-test", "test", "ov-test"};
  config.window.title = "Shell start";  // replaced from another thread before the loop runs
  config.page = &ov_embedded::test_page();
  config.window.background_throttling = !self_test;
  auto created = GtkShell::create(config);
  ASSERT_TRUE(created.has_value()) << created.error().text;
  GtkShell& shell = **created;
  EXPECT_FALSE(shell.is_visible());  // created hidden

  Json report;
  std::vector<std::string> clicks;
  std::optional<Image> shot;
  bool mark_fired_callback = false;

  ASSERT_TRUE(shell.set_menu(test_menu()).has_value());
  // asked for before the page loads, it takes effect once the page has loaded
  shell.set_spell_checking(true, {"en_US", "de_DE"});
  shell.on_menu([&](const std::string& id) {
    clicks.push_back(id);
    shell.emit("menu", id);  // what the program does with a click
  });
  EXPECT_FALSE(shell.activate_menu_item("off"));  // greyed items do not react

  shell.set_command_handler([&](Call call) {
    const std::string& c = call.command;
    if (c == "echo_json" && std::holds_alternative<JsonText>(call.body))
      return call.reply.json(Json::parse(std::get<JsonText>(call.body).text));
    if (c == "echo_raw" && std::holds_alternative<Bytes>(call.body)) {
      // Answered from another thread, as asynchronous commands are.
      std::thread([r = std::move(call.reply), b = std::get<Bytes>(std::move(call.body))]() mutable {
        r.bytes(std::move(b));
      }).detach();
      return;
    }
    if (c == "answer_null") return call.reply.json(nullptr);
    if (c == "fail") return call.reply.error("the test command failed on purpose.");
    if (c == "ready") {
      call.reply.json(nullptr);
      shell.emit("menu", "direct");
      // Setting a mark is no click; then a click on a check item.
      std::size_t before = clicks.size();
      shell.set_checked("track_changes", true);
      mark_fired_callback = clicks.size() != before;
      shell.activate_menu_item("track_changes");
      return;
    }
    if (c == "report") {
      report = Json::parse(std::get<JsonText>(call.body).text);
      call.reply.json(nullptr);
      // the run ends once the spelling asked for is in effect (or the watch below ends it)
      struct Wait {
        GtkShell* shell;
        std::function<void()> done;
      };
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 50,
          +[](gpointer p) -> gboolean {
            auto* w = static_cast<Wait*>(p);
            if (!w->shell->spell_checking().first) return G_SOURCE_CONTINUE;
            w->done();
            return G_SOURCE_REMOVE;
          },
          new Wait{&shell, [&] {
                     shell.snapshot([&](std::optional<Image> img) {
                       shot = std::move(img);
                       shell.quit(0);
                     });
                   }},
          +[](gpointer p) { delete static_cast<Wait*>(p); });
      return;
    }
    call.reply.error(unknown_command_text(c));
  });

  // Window operations and dispatched work from another thread run on the main thread.
  bool dispatched_on_main = false;
  std::thread([&] {
    shell.set_title("Shell test");
    shell.dispatch([&] { dispatched_on_main = shell.on_main_thread(); });
  }).join();
  // A task's blocking dialog opens on the main thread (here the scripted stand-in).
  auto scripted = std::make_unique<ScriptedDialogs>();
  scripted->push_answer(fs::path("/tmp/chosen.ovdoc"));
  shell.set_dialogs(std::move(scripted));
  std::optional<fs::path> chosen;
  std::thread dialog_task([&] {
    auto r = shell.open_file(OpenDialog{"Open", {{"Documents", {"ovdoc"}}}, std::nullopt});
    if (r) chosen = *r;
  });

  if (!self_test) shell.show();
  EXPECT_EQ(shell.is_visible(), !self_test);
  bool timed_out = false;
  std::pair<GtkShell*, bool*> watch{&shell, &timed_out};
  guint timer = g_timeout_add_seconds(
      90, +[](gpointer p) -> gboolean {
        auto* t = static_cast<std::pair<GtkShell*, bool*>*>(p);
        *t->second = true;
        t->first->quit(3);
        return G_SOURCE_REMOVE;
      },
      &watch);
  int code = shell.run();
  if (!timed_out) g_source_remove(timer);
  dialog_task.join();
  EXPECT_TRUE(dispatched_on_main);
  EXPECT_EQ(chosen, fs::path("/tmp/chosen.ovdoc"));
  EXPECT_EQ(shell.title(), "Shell test");
  ASSERT_FALSE(timed_out) << "the page never reported";
  EXPECT_EQ(code, 0);

  SCOPED_TRACE(report.dump(2));
  ASSERT_FALSE(report.contains("crashed"));
  for (const char* check :
       {"interface", "json", "json_null", "raw_all_bytes", "raw_empty", "raw_1mib", "error", "unknown",
        "title_query", "size_query", "zoom", "dialog_refused", "resize_refused", "create_refused",
        "inline_script_blocked", "other_origin_blocked", "connect_only_ipc", "inline_style_applies",
        "random_uuid", "wasm", "popup_refused", "still_here", "get_refused"}) {
    EXPECT_EQ(report.value(check, Json()), Json(true)) << check;
  }
  EXPECT_EQ(report["events"], Json::parse(R"(["direct", "track_changes"])"));
  bool script_violation = false;
  for (auto& v : report["violations"])
    if (v["directive"].get<std::string>().starts_with("script-src")) script_violation = true;
  EXPECT_TRUE(script_violation) << "the inline script was not stopped by the policy";

  EXPECT_EQ(clicks, std::vector<std::string>{"track_changes"});
  EXPECT_FALSE(mark_fired_callback);
  auto mark = shell.item_state("track_changes");
  ASSERT_TRUE(mark.has_value());
  EXPECT_FALSE(mark->checked);  // set, then flipped by the click
  EXPECT_DOUBLE_EQ(shell.zoom(), 1.25);
  auto spelling = shell.spell_checking();
  EXPECT_TRUE(spelling.first);
  EXPECT_EQ(spelling.second, (std::vector<std::string>{"en_US", "de_DE"}));

  auto refused = shell.refused_navigations();
  auto has = [&](std::string_view u) {
    return std::any_of(refused.begin(), refused.end(), [&](auto& r) { return r.starts_with(u); });
  };
  EXPECT_TRUE(has("https://example.invalid/away"));

  ASSERT_TRUE(shot.has_value()) << "no snapshot";
  EXPECT_GT(shot->width, 100);
  EXPECT_GT(shot->height, 100);
  EXPECT_GT(shot->distinct_colours(), 16u) << "the snapshot is blank";
  if (const char* keep = std::getenv("OV_KEEP_SNAPSHOT")) shot->write_png(keep);

  EXPECT_EQ(shell.is_visible(), !self_test);

  std::error_code ec;
  fs::remove_all(home, ec);
}

INSTANTIATE_TEST_SUITE_P(Window, GtkShellRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HiddenSelfTest" : "Shown"; });

}  // namespace

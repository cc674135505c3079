// The desktop application in real windows under a private X server: the menu bar as GTK builds
// it, keys shared between the page and the menu's accelerators, the program's own page taking
// Ctrl+B once, and whole self-test runs of the program on a small test page (one of them opening,
// laying out and exporting a document over the real command channel).

// The program's headers before X11's, whose macros (None) would clash with their names.
#include "ov_app/app.hpp"
#include "ov_app/desktop.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/model.hpp"
#include "ov_store/store.hpp"
#include "ov_webview/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "ov_testing/pdffonts.hpp"
#include "window_support.hpp"
#include "xvfb.hpp"

OV_DECLARE_EMBEDDED(page)
OV_DECLARE_EMBEDDED(probe_page)

namespace {

namespace fs = std::filesystem;
using namespace ov_webview;
using namespace ov_app::window_test;

bool long_tests() {
  const char* v = std::getenv("OV_LONG_TESTS");
  return v && std::string_view(v) == "1";
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    folders.emplace("ov_app_desktop", true);
    home = folders->home();
  }
  void TearDown() override {
    app.reset();
    shell.reset();
    folders.reset();
  }

  // The command layer and the menu bar on a window with the page, shown; waits for the page.
  void open(const EmbeddedBundle& bundle, const char* ready_script) {
    ASSERT_TRUE(display_available());
    auto built = program_window(bundle, false);
    ASSERT_TRUE(built.has_value()) << built.error();
    shell = std::move(built->shell);
    app = std::move(built->app);
    // Counted here, then sent on as the program does.
    shell->on_menu([this](const std::string& id) {
      clicks.push_back(id);
      shell->emit("menu", id);
    });
    window = toplevel_window();
    ASSERT_NE(window, nullptr);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    shell->show();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }, 10000)) << "the window was not mapped";
    ASSERT_TRUE(pump_until([&] { return script(ready_script) == Json(true); }, 60000)) << "the page did not start";
  }

  std::optional<Json> script(const std::string& body, int ms = 20000) { return run_script(*shell, body, ms); }

  // Gives the window the keyboard and sends the keys with xdotool.
  void focus() {
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
    XFlush(d);
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5000)) << "no keyboard focus";
  }
  void keys(const std::string& combo) {
    std::string cmd = "xdotool key --clearmodifiers " + combo;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    pump_for(400);
  }

  ovtest::Xvfb x;
  std::optional<PrivateFolders> folders;
  fs::path home;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<ov_app::App> app;
  GtkWidget* window = nullptr;
  std::vector<std::string> clicks;
};

const char* probe_ready = "return document.body.hasAttribute('data-ready')";

TEST_F(Desktop, MenuBarShowsTheRegistryItemsAndSendsClicksToThePage) {
  open(ov_embedded::probe_page(), probe_ready);
  std::size_t n = 0;
  for (const ov_app::MenuCommand& c : ov_app::menu_commands()) {
    SCOPED_TRACE(std::string(c.id));
    auto state = shell->item_state(c.id);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->kind, c.check ? ItemKind::check : ItemKind::plain);
    EXPECT_TRUE(state->enabled);
    EXPECT_EQ(state->checked, c.id == "theme:system");
    auto shown = shell->shown_item(c.id);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->label, c.label);
    EXPECT_EQ(shown->keys, c.keys.empty() ? std::string() : parse_accelerator(c.keys)->label());
    ++n;
  }
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(shell->shown_item("version")->keys, "Ctrl+Shift+S");
  EXPECT_EQ(shell->shown_item("prev_term_use")->keys, "Ctrl+Alt+Shift+G");

  EXPECT_TRUE(shell->activate_menu_item("style:heading2"));
  EXPECT_TRUE(shell->activate_menu_item("track_changes"));
  ASSERT_TRUE(pump_until([&] { return script("return window.__menus.length") == Json(2); }, 5000));
  EXPECT_EQ(script("return window.__menus"), Json::parse(R"(["style:heading2","track_changes"])"));

  // The page keeps the bar in step over the real channel.
  auto run = [&](const std::string& command, const std::string& args) {
    return script("return await window.__ovShell.invoke('" + command + "', " + args + ")");
  };
  EXPECT_EQ(run("menu_enabled", R"({governed: ["compare", "lock_clause", "track_changes"], off: ["lock_clause", "track_changes"]})"),
            Json(nullptr));
  EXPECT_TRUE(shell->item_state("compare")->enabled);
  EXPECT_FALSE(shell->item_state("lock_clause")->enabled);
  EXPECT_TRUE(shell->item_state("track_changes")->enabled);
  EXPECT_FALSE(shell->activate_menu_item("lock_clause"));
  EXPECT_EQ(run("tracking_changed", "{on: false}"), Json(nullptr));
  EXPECT_FALSE(shell->item_state("track_changes")->checked);
  EXPECT_EQ(run("tracking_changed", "{on: true}"), Json(nullptr));
  EXPECT_TRUE(shell->item_state("track_changes")->checked);
  EXPECT_EQ(run("window_appearance", R"({choice: "night", scheme: "dark", background: "#101418"})"), Json(nullptr));
  for (auto& c : ov_app::menu_commands())
    if (c.menu == "Theme") {
      EXPECT_EQ(shell->item_state(c.id)->checked, c.id == "theme:night") << c.id;
    }
  pump_for(200);
  EXPECT_EQ(clicks.size(), 2u) << "setting marks sent menu events";
}

TEST_F(Desktop, AKeyGoesToThePageFirstAndToTheMenuOnlyWhenThePageLeavesIt) {
  open(ov_embedded::probe_page(), probe_ready);
  focus();
  script("document.getElementById('editor').focus(); return true");
  keys("ctrl+b");  // the page handles it: no menu event
  EXPECT_EQ(script("return window.__keys"), Json::parse(R"(["ctrl+b"])"));
  EXPECT_TRUE(clicks.empty()) << clicks.front();
  keys("ctrl+shift+s");  // left to the menu: exactly one
  EXPECT_EQ(clicks, std::vector<std::string>{"version"});
  EXPECT_EQ(script("return window.__menus"), Json::parse(R"(["version"])"));
  keys("ctrl+alt+bracketright");
  EXPECT_EQ(clicks, (std::vector<std::string>{"version", "next_change"}));
}

TEST_F(Desktop, CtrlBInTheProgramsEditorTogglesBoldOnce) {
  open(ov_embedded::page(), "return document.body.hasAttribute('data-ready') && !!(window.ov && window.ov.view)");
  focus();
  pump_for(1500);  // the page settles its start-up first
  auto selected = script(R"js(
    const v = window.ov.view;
    let from = -1, to = -1;
    v.state.doc.descendants((n, pos) => {
      if (from < 0 && n.isText && n.text.length > 3 && !n.marks.some((m) => m.type.name === "strong")) { from = pos; to = pos + 3; }
      return from < 0;
    });
    v.focus();
    v.dispatch(v.state.tr.setSelection(v.state.selection.constructor.create(v.state.doc, from, to)));
    return [from, to];)js");
  ASSERT_TRUE(selected.has_value() && selected->is_array());
  keys("ctrl+b");
  pump_for(500);
  auto bold = script("const v = window.ov.view; return v.state.doc.rangeHasMark(" + std::to_string((*selected)[0].get<int>()) +
                     ", " + std::to_string((*selected)[1].get<int>()) + ", v.state.schema.marks.strong)");
  EXPECT_EQ(bold, Json(true)) << "bold was toggled an even number of times";
  EXPECT_TRUE(clicks.empty()) << "the menu ran " << clicks.front() << " as well";
}

// The program's page greys in the menu bar what does not apply to its document: one that came from no
// Word file cannot be saved back into one. The spell checking asked for at start-up covers both
// dictionaries the setup installs.
TEST_F(Desktop, ThePageGreysTheWriteBackItemsOfADocumentFromNoWordFile) {
  open(ov_embedded::page(), "return document.body.hasAttribute('data-ready') && !!(window.ov && window.ov.view)");
  ov_app::enable_spellcheck(*app);
  ASSERT_TRUE(pump_until([&] { return !shell->item_state("write_back")->enabled; }, 10000)) << "write_back stays enabled";
  EXPECT_FALSE(shell->item_state("write_back_tracked")->enabled);
  EXPECT_FALSE(shell->item_state("write_back_tracked")->checked);
  EXPECT_TRUE(shell->item_state("export_pdf")->enabled) << "an ungoverned item";
  EXPECT_EQ(script("return document.querySelector('[data-cmd=\"write_back\"]').hidden"), Json(true));
  ASSERT_TRUE(pump_until([&] { return shell->spell_checking().first; }, 10000)) << "spell checking not on";
  EXPECT_EQ(shell->spell_checking().second, (std::vector<std::string>{"en_US", "de_DE"}));
}

// ---- whole runs of the program on the test page

ProgramRun run_probe(const std::vector<std::string>& env_extra, int timeout_ms) {
  return run_program({.exe = OV_PROBE, .env = env_extra, .drop = {"OV_SMOKE=", "OV_PROBE_WINDOW_LABEL="}}, timeout_ms);
}

// Files of the single-instance hand-over in the runtime folder.
std::vector<std::string> sockets_in(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_socket() && e.path().string().find("orvane") != std::string::npos) found.push_back(e.path().string());
  return found;
}

TEST_F(Desktop, SelfTestRunsPrintOneReportLineAndEndWithItsCode) {
  struct Case {
    std::string smoke;
    std::string line;
    int code;
  } cases[] = {
      {R"(report:{"ok":true,"failed":[]})", R"({"ok":true,"failed":[]})", 0},
      {R"(report:{"failed":[],"ok":true})", R"({"failed":[],"ok":true})", 0},
      {R"(report:{"ok":"yes"})", R"({"ok":"yes"})", 1},
      {R"(report:[1])", "[1]", 1},
      {"1", R"({"ok":true,"mode":"basic"})", 0},
      {"latency", R"({"ok":true,"mode":"latency"})", 0},
      {"author", R"({"ok":true,"peer":"4242","name":"Smoke Test"})", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.smoke);
    ProgramRun r = run_probe({"OV_SMOKE=" + c.smoke}, 90000);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.out, "OV_SMOKE " + c.line + "\n");
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string mode = c.smoke == "1" ? "basic" : c.smoke;
    EXPECT_NE(r.err.find("OV_SMOKE_LOG probe running in " + mode + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home / "ovdata/state.json"));
    EXPECT_TRUE(sockets_in(home / "run").empty());
  }
}

using ov_testing::unembedded;

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Runs of white space as one blank, so that a line broken by the layout reads as one.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\f';
    if (!blank) out += ch;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The clause headings of the top level, in order.
std::vector<std::string> headings(const ov_model::Document& d) {
  std::vector<std::string> out;
  for (const auto& b : d.blocks)
    if (const auto* c = b.get_if<ov_model::Clause>()) {
      const std::string h = ov_model::plain_text(c->heading);
      if (!h.empty()) out.push_back(h);
    }
  return out;
}

// The page of the self-test opens a copy of a contract, lays it out, draws its first page and
// exports it as PDF, all over the window's command channel; the PDF lands beside the document and
// outside readers take it: qpdf finds no fault, every font is embedded, the headings read in order.
// The English sample; the 100-page generated contract too with OV_LONG_TESTS=1.
TEST_F(Desktop, ASelfTestPageLaysOutDrawsAndExportsThePdfBesideTheDocument) {
  for (const char* p : {"qpdf", "pdffonts", "pdftotext"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed";
  struct Case {
    std::string name;
    std::function<ov_model::Document()> make;
  };
  std::vector<Case> cases{{"Lease", [] { return ov_fixtures::english_sample(); }}};
  if (long_tests()) cases.push_back({"Contract", [] { return ov_fixtures::generated(7, 100); }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = home / c.name;
    fs::create_directories(folder);
    const fs::path doc = folder / (c.name + ".ovdoc");
    const ov_model::Document document = c.make();
    ASSERT_TRUE(ov_store::Store::create(doc, document).has_value());

    ProgramRun r = run_probe({"OV_SMOKE=export", "OV_DOC=" + doc.string()}, 240000);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_TRUE(r.out.starts_with("OV_SMOKE ")) << r.out << r.err;
    const Json report = Json::parse(r.out.substr(9), nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.out;
    EXPECT_EQ(report.value("ok", false), true) << r.out;
    EXPECT_EQ(report.value("svg", ""), "<svg") << r.out;
    EXPECT_EQ(report.value("file_name", ""), c.name + ".pdf") << r.out;
    EXPECT_EQ(report.value("location", ""), folder.string()) << r.out;
    EXPECT_EQ(report.value("version", ""), "Exported as " + c.name + ".pdf") << r.out;
    if (c.name == "Contract") EXPECT_GE(report.value("pages", 0), 90) << r.out;

    const fs::path pdf = folder / (c.name + ".pdf");
    ASSERT_TRUE(fs::exists(pdf));
    const std::string quoted = "'" + pdf.string() + "'";
    const std::string check = output_of("qpdf --check " + quoted + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(unembedded(output_of("pdffonts " + quoted + " 2>&1")), std::vector<std::string>{});
    const std::string text = squeezed(output_of("pdftotext " + quoted + " - 2>&1"));
    std::size_t at = 0;
    for (const auto& heading : headings(document)) {
      const std::string h = squeezed(heading);
      const std::size_t found = text.find(h, at);
      ASSERT_NE(found, std::string::npos) << "heading " << h << " missing or out of order";
      at = found + h.size();
    }
  }
}

TEST_F(Desktop, ASelfTestThatNeverReportsEndsAfterTheWatchdogsTwoMinutes) {
  if (!long_tests()) GTEST_SKIP() << "two minutes long: OV_LONG_TESTS=1";
  auto t0 = Clock::now();
  ProgramRun r = run_probe({"OV_SMOKE=silent"}, 200000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("OV_SMOKE timeout: no report from the editor\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(120));
}

TEST_F(Desktop, AConfigurationWithoutTheMainWindowStopsStartUp) {
  ProgramRun r = run_probe({"OV_PROBE_WINDOW_LABEL=other"}, 60000);
  EXPECT_EQ(r.code, 101);
  EXPECT_NE(r.err.find("error while building the app: the configuration has no window labelled \"main\"\n"), std::string::npos) << r.err;
}

}  // namespace

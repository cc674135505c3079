// The program's own page in its real window on a generated 300-page contract, on a private Xvfb.
//
// Start (--check start, the default): the program (`orvane`) is started in a self-test run on the contract
// (OV_DOC), several times; each run is timed from the exec to the arrival of the page's start-up
// milestones on its standard error ("editor drawn", goal 1.5 s; "numbers shown", goal 2 s; "pages shown"
// for information), and the run is ended once they are in. LibreOffice beside it: `soffice --headless
// --convert-to pdf` of the shared 14-page contract, process start included.
//
// Typing (--check typing): the page on the real command layer in a window of this process (the program's
// shell, command layer and menu bar), the same contract; real keys through XTest (the typing benchmark's
// keys plan and pauses), each timed in the page from its keydown to the commit of its edit into the
// replica (goal p95 < 16 ms). The edits reach the core as the program's do.
//
// Usage: page_window --orvane <program> [--check start|typing|both] [--runs <n>] [--pages <n>] [--keys <n>]
//                    [--at <0..1>]
// Exit status 77: no Xvfb.

// The program's headers before X11's, whose macros (None) would clash with their names.
#include "ov_app/app.hpp"
#include "ov_app/desktop.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/opening.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_store/store.hpp"
#include "ov_webview/gtk_shell.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "xvfb.hpp"
#include "keys_plan.hpp"

OV_DECLARE_EMBEDDED(page)

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ov_webview::Json;

constexpr double goal_drawn_ms = 1500, goal_numbers_ms = 2000, goal_p95_ms = 16;

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  double at = std::clamp(std::ceil(q * static_cast<double>(v.size())) - 1, 0.0, static_cast<double>(v.size() - 1));
  return v[static_cast<std::size_t>(at)];
}

struct Options {
  std::string orvane;
  std::string check = "start";
  int runs = 5, pages = 300, keys = 400;
  double at = 0.5;
};

// ---- start-up of the program

// Milliseconds from exec to each milestone's line; empty on a run that ended without them.
std::map<std::string, double> start_once(const Options& o, const fs::path& home, const fs::path& doc, std::string& err) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("OV_SMOKE=") && !v.starts_with("OV_DOC=")) env.emplace_back(v);
  }
  for (std::string e : std::vector<std::string>{"OV_SMOKE=1", "OV_DOC=" + doc.string(), "OV_DATA=" + (home / "data").string(),
                        "XDG_RUNTIME_DIR=" + (home / "run").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                        "XDG_DATA_HOME=" + (home / "xdg").string()})
    env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipe_err[2];
  if (::pipe2(pipe_err, O_CLOEXEC) != 0) return {};
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_err[1], 2);
  posix_spawn_file_actions_adddup2(&fa, null, 1);
  std::string exe = o.orvane;
  char* argv[] = {exe.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) return {};
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_err[1]);
  ::close(null);
  std::map<std::string, double> at;
  std::string pending;
  const auto end = t0 + std::chrono::seconds(120);
  pollfd p{pipe_err[0], POLLIN, 0};
  while (Clock::now() < end && !at.contains("pages shown")) {
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(pipe_err[0], buf, sizeof buf);
    if (n <= 0) break;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    pending.append(buf, static_cast<std::size_t>(n));
    err.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      auto c = line.find(" ms: ");
      if (line.starts_with("OV_SMOKE_LOG ") && c != std::string::npos) {
        std::string what = line.substr(c + 5);
        if (what.starts_with("document received")) what = "document received";
        at.emplace(what, ms);
      }
    }
  }
  ::kill(pid, SIGKILL);
  ::close(pipe_err[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return at;
}

double soffice_ms(const fs::path& out) {
  const char* shared = std::getenv("OV_SHARED_DATA");
  const fs::path contract = (shared && *shared ? fs::path(shared) : fs::path(OV_SOURCE_DIR) / "../shared/data") /
                            "docx/contracts/common-paper-csa-with-sla.docx";
  if (!fs::exists(contract)) return -1;
  std::vector<double> v;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    std::string cmd = "soffice --headless --convert-to pdf --outdir '" + out.string() + "' '" + contract.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return quantile(v, 0.5);
}

int run_start(const Options& o, const fs::path& home, const fs::path& doc) {
  std::vector<std::map<std::string, double>> runs;
  for (int i = 0; i < o.runs; ++i) {
    std::string err;
    auto at = start_once(o, home, doc, err);
    if (!at.contains("numbers shown")) {
      std::fprintf(stderr, "page_window: run %d gave no \"numbers shown\":\n%s\n", i + 1, err.c_str());
      return 1;
    }
    runs.push_back(std::move(at));
  }
  std::printf("start of the program on a generated %d-page contract (self-test run, hidden window, not throttled), %d runs, from exec:\n",
              o.pages, o.runs);
  bool met = true;
  for (auto [what, goal] : std::vector<std::pair<std::string, double>>{{"page loaded", 0}, {"document received", 0},
                                                                        {"editor drawn", goal_drawn_ms}, {"numbers shown", goal_numbers_ms},
                                                                        {"pages shown", 0}}) {
    std::vector<double> v;
    for (auto& r : runs)
      if (r.contains(what)) v.push_back(r[what]);
    if (v.empty()) continue;
    std::printf("  %-18s median %7.0f ms, min %7.0f, max %7.0f", what.c_str(), quantile(v, 0.5), quantile(v, 0), quantile(v, 1));
    if (goal > 0) {
      bool ok = quantile(v, 0.5) < goal;
      met = met && ok;
      std::printf("   goal < %.0f ms: %s", goal, ok ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  double lo = soffice_ms(home / "lo");
  if (lo >= 0)
    std::printf("  LibreOffice headless, the shared 14-page contract to PDF, process start included: median %.0f ms\n", lo);
  else
    std::printf("  LibreOffice (soffice) did not run: no figure beside these\n");
  std::fflush(stdout);
  return 0;
}

// ---- typing in the window

bool pump_until(const std::function<bool()>& done, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
void pump_for(int ms) { pump_until([] { return false; }, ms); }

std::optional<Json> script(ov_webview::GtkShell& shell, const std::string& body, int ms = 60000) {
  std::optional<std::string> got;
  bool done = false;
  shell.run_script(body, [&](std::optional<std::string> r) {
    got = std::move(r);
    done = true;
  });
  if (!pump_until([&] { return done; }, ms) || !got) return std::nullopt;
  Json j = Json::parse(*got, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

using ov_bench_keys::plan;
using ov_bench_keys::Step;

bool press(Display* d, const std::string& key) {
  KeySym sym = key == "Backspace" ? XK_BackSpace : key == "Enter" ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(key[0]));
  KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return false;
  bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
  KeyCode s = XKeysymToKeycode(d, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(d, s, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, s, False, CurrentTime);
  XFlush(d);
  return true;
}

// In the page: each keydown's time, and the time of the next commit of the replica after it.
const char* timing_hook = R"js(
  const r = window.__ov.page.replica;
  const B = window.__bench = { samples: [], unmatched: 0, keyAt: null };
  window.addEventListener("keydown", () => {
    if (B.keyAt !== null) B.unmatched++;
    B.keyAt = performance.now();
  }, { capture: true });
  const commit = r.commit.bind(r);
  r.commit = (o) => {
    commit(o);
    if (B.keyAt !== null) {
      B.samples.push(performance.now() - B.keyAt);
      B.keyAt = null;
    }
  };
  return true;)js";

const char* place_cursor = R"js(
  const v = window.__ov.app.editor;
  const want = Math.floor(v.state.doc.content.size * at);
  let pos = -1, text = "";
  v.state.doc.descendants((n, p) => {
    if (pos >= 0) return false;
    if (n.type.name === "paragraph" && p >= want && n.textContent.length > 40) { pos = p + n.nodeSize - 1; text = n.textContent; }
    return true;
  });
  v.focus();
  v.dispatch(v.state.tr.setSelection(v.state.selection.constructor.near(v.state.doc.resolve(pos))).scrollIntoView());
  return text.slice(0, 40);)js";

int run_typing(const Options& o, const fs::path& doc) {
  ::setenv("OV_DOC", doc.c_str(), 1);
  auto created = ov_webview::GtkShell::create(ov_app::shell_config(ov_embedded::page()));
  if (!created) {
    std::fprintf(stderr, "page_window: %s\n", created.error().text.c_str());
    return 1;
  }
  auto shell = std::move(*created);
  int status = 0;
  {
    ov_app::App app(*shell);
    ov_app::install_commands(app);
    ov_app::install_hand_over();
    ov_app::attach(app);
    if (!ov_app::build_menu(app)) return 1;
    shell->on_menu([&](const std::string& id) { shell->emit("menu", id); });
    ov_app::Background background(app);
    background.start_savers();
    GtkWidget* window = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
      if (GTK_IS_WINDOW(t->data) && gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_TOPLEVEL && !window)
        window = GTK_WIDGET(t->data);
    g_list_free(tops);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_resize(GTK_WINDOW(window), 1280, 900);
    shell->show();
    if (!pump_until([&] { return gtk_widget_get_mapped(window); }, 10000)) return 1;
    const auto t0 = Clock::now();
    if (!pump_until([&] { return script(*shell, "return document.body.hasAttribute('data-ready') && !!window.__ov?.app") == Json(true); }, 180000)) {
      std::fprintf(stderr, "page_window: the page did not start\n");
      return 1;
    }
    const double ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
    XFlush(d);
    if (!pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5000)) {
      std::fprintf(stderr, "page_window: the window did not get the keyboard focus\n");
      return 1;
    }
    pump_for(3000);  // the first layout and the refreshers settle
    auto where = script(*shell, "const at = " + std::to_string(o.at) + ";" + place_cursor);
    if (script(*shell, timing_hook) != Json(true)) return 1;
    pump_for(300);
    for (const char* k : {"a", "Backspace"}) {
      press(d, k);
      pump_for(80);
    }
    pump_for(300);
    script(*shell, "window.__bench.samples.length = 0; window.__bench.unmatched = 0; return true;");
    auto steps = plan(o.keys);
    for (auto& s : steps) {
      press(d, s.key);
      pump_for(s.pause);
    }
    pump_for(500);
    auto got = script(*shell, "return { samples: window.__bench.samples, unmatched: window.__bench.unmatched, "
                              "saved: (await window.__ovShell.invoke('doc_status')).save_error }");
    if (!got) return 1;
    std::vector<double> v;
    for (auto& x : (*got)["samples"]) v.push_back(x.get<double>());
    const double p95 = quantile(v, 0.95);
    std::printf("typing in the program's page on the real command layer: a generated %d-page contract, window 1280 x 900\n", o.pages);
    std::printf("  page ready %.0f ms after the window was shown; cursor in a mid-document paragraph (\"%s...\")\n", ready_ms,
                where && where->is_string() ? where->get<std::string>().c_str() : "?");
    std::printf("  %zu keystrokes, %zu measured from keydown to the replica's commit of the edit\n", steps.size(), v.size());
    std::printf("  per keystroke: median %.2f ms, p95 %.2f ms, max %.2f ms   goal: p95 < %.0f ms: %s\n", quantile(v, 0.5), p95,
                quantile(v, 1), goal_p95_ms, p95 < goal_p95_ms ? "met" : "MISSED");
    if (int u = (*got).value("unmatched", 0)) std::printf("  %d keystrokes had no commit of their own\n", u);
    if (!(*got)["saved"].is_null()) std::printf("  the core reported a save error: %s\n", (*got)["saved"].dump().c_str());
    std::fflush(stdout);
    if (v.size() < steps.size() / 2) {
      std::fprintf(stderr, "page_window: most keystrokes were not measured\n");
      status = 1;
    }
    background.stop();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--orvane") o.orvane = v;
    else if (a == "--check") o.check = v;
    else if (a == "--runs") o.runs = std::atoi(v.c_str());
    else if (a == "--pages") o.pages = std::atoi(v.c_str());
    else if (a == "--keys") o.keys = std::atoi(v.c_str());
    else if (a == "--at") o.at = std::atof(v.c_str());
  }
  if ((o.check == "start" || o.check == "both") && o.orvane.empty()) {
    std::fprintf(stderr, "usage: page_window --orvane <program> [--check start|typing|both] [--runs <n>] [--pages <n>] [--keys <n>]\n");
    return 2;
  }
  ovtest::Xvfb x;
  if (x.display().empty()) {
    std::fprintf(stderr, "page_window: Xvfb did not start\n");
    return 77;
  }
  const fs::path home = fs::temp_directory_path() / ("ov_page_window_" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  ::setenv("OV_DATA", (home / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
  ::unsetenv("OV_SMOKE");
  const fs::path doc = home / ("contract-" + std::to_string(o.pages) + ".ovdoc");
  {
    auto made = ov_store::Store::create(doc, ov_fixtures::generated(1, static_cast<std::size_t>(o.pages)));
    if (!made) {
      std::fprintf(stderr, "page_window: %s\n", made.error().text().c_str());
      return 1;
    }
  }
  int status = 0;
  if (o.check == "start" || o.check == "both") status |= run_start(o, home, doc);
  if (o.check == "typing" || o.check == "both") {
    gtk_init(nullptr, nullptr);
    status |= run_typing(o, doc);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

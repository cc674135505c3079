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
// Long contract (--check long): the page on the real command layer as in the typing check, with its status
// poll and refreshers running, for each size of --sizes (default 300 pages): from the page's start to the
// editor drawn (and, where the page marks its milestones, from the snapshot received), the web process's
// memory once opened, then --keys keys in a mid-document paragraph and as many in the last one, each from
// keydown to the replica's commit (goal p95 < 10 ms) and to the main thread free after the next frame
// (goal p95 < 20 ms). With --before <page folder> (the previous build's page bundle, served as the shell
// serves a development page) the same figures of that page are taken in the same run and printed beside.
// Every page runs in a process of its own (this program again, --check long-one). --trace 1 lists, for the
// slowest 5 % of the keys, the page's own tasks, replies and writes between the keydown and the main thread
// free, and splits each key at its frame; --setup <file> runs a script in the page before the keys (an
// experiment: a style sheet rule, a panel closed, functions wrapped to be timed); lines the script's
// window.__ovSetupReport() returns after each place's keys are printed with the figures.
//
// Document flows (--check version, numbering, or flows for both), in the same window: File › Save Version…
// from the menu bar, its dialog's "Save Version" clicked with the real pointer, timed in the page until its
// notice is drawn (goal 300 ms); Format › Numbering Style…, a preset clicked and then "Apply Style", timed
// until the sidebar outline's new numbers are drawn (goal 500 ms), the four presets in turn (--rounds).
//
// Usage: page_window --orvane <program> [--check start|typing|both|long|version|numbering|flows] [--runs <n>]
//                    [--pages <n>] [--keys <n>] [--at <0..1>] [--sizes <n>,<n>…] [--before <page folder>]
//                    [--rounds <n>] [--cold-shaders] [--trace 1] [--setup <script file>]
// Mesa's shader cache is kept across runs, as a person's machine keeps it (shader_cache.hpp says where);
// --cold-shaders gives the run a fresh one, to time a machine's first run.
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
#include <webkit2/webkit2.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "xvfb.hpp"
#include "keys_plan.hpp"
#include "shader_cache.hpp"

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
  int rounds = 8;  // of the document flows' checks
  double at = 0.5;
  std::vector<int> sizes{300};
  std::string before;       // --check long: the previous build's page folder
  std::string page_folder;  // --check long-one: the page to serve instead of the embedded one
  std::string doc;          // --check long-one: the document already written
  bool cold_shaders = false;  // a fresh Mesa shader cache, as on a machine's first run
  bool trace = false;       // --check long: list the page's own tasks after the slowest keys
  std::string setup;        // --check long: a script file run in the page once it is ready, before the keys (experiments)
};

// ---- start-up of the program

// Milliseconds from exec to each milestone's line; empty on a run that ended without them.
std::map<std::string, double> start_once(const Options& o, const fs::path& home, const fs::path& doc, std::string& err) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("OV_SMOKE=") && !v.starts_with("OV_DOC=") && !v.starts_with("OV_TIMELINE=")) env.emplace_back(v);
  }
  for (std::string e : std::vector<std::string>{"OV_SMOKE=1", "OV_TIMELINE=1", "OV_DOC=" + doc.string(), "OV_DATA=" + (home / "data").string(),
                        "XDG_RUNTIME_DIR=" + (home / "run").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                        "XDG_DATA_HOME=" + (home / "xdg").string()})
    env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipe_err[2];
  if (::pipe2(pipe_err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_err[1], 2);
  // The report on standard output too, so a run that fails says why.
  posix_spawn_file_actions_adddup2(&fa, pipe_err[1], 1);
  std::string exe = o.orvane;
  char* argv[] = {exe.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) return {};
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_err[1]);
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
      } else if (line.starts_with("OV_TIMELINE ")) {
        // The program's own steps, each the first time it comes; apart from the page's milestones.
        at.emplace("~" + line.substr(12), ms);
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
  for (auto [what, goal] : std::vector<std::pair<std::string, double>>{{"page loaded", 0}, {"asking for the document", 0},
                                                                        {"document received", 0}, {"document imported", 0},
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
  // Where the time went: the program's steps and the page's milestones in the order of their medians.
  std::map<std::string, std::vector<double>> steps;
  for (auto& r : runs)
    for (auto& [what, ms] : r) steps[what].push_back(ms);
  std::vector<std::pair<double, std::string>> order;
  for (auto& [what, v] : steps) order.emplace_back(quantile(v, 0.5), what);
  std::sort(order.begin(), order.end());
  std::printf("  the steps of the start, from exec (median of the runs; \"~\" the program's own, the rest the page's):\n");
  double last = 0;
  for (auto& [ms, what] : order) {
    std::printf("    %7.0f ms (+%5.0f)  %s\n", ms, ms - last, what.c_str());
    last = ms;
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

// The command layer, the menu bar and the savers on the shell, set up as the program sets its own, and the
// program's window among the top-level windows.
class Program {
 public:
  explicit Program(ov_webview::GtkShell& shell) : shell_(shell), app_(shell) {
    ov_app::install_commands(app_);
    ov_app::install_hand_over();
    ov_app::attach(app_);
    if (!ov_app::build_menu(app_)) return;
    shell_.on_menu([&shell = shell_](const std::string& id) { shell.emit("menu", id); });
    background_.emplace(app_);
    background_->start_savers();
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
      if (GTK_IS_WINDOW(t->data) && gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_TOPLEVEL && !window)
        window = GTK_WIDGET(t->data);
    g_list_free(tops);
  }
  // False when the menu bar could not be built.
  bool ok() const { return background_.has_value(); }
  void stop() {
    if (background_) background_->stop();
  }

  GtkWidget* window = nullptr;

 private:
  ov_webview::GtkShell& shell_;
  ov_app::App app_;
  std::optional<ov_app::Background> background_;
};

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
    Program program(*shell);
    if (!program.ok()) return 1;
    GtkWidget* window = program.window;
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
    program.stop();
  }
  return status;
}


// ---- a long contract on the real command layer

constexpr double goal_long_commit_ms = 10, goal_long_free_ms = 20, goal_long_open_ms = 1000;

// In the page: each keydown's time to the next commit of the replica, and to the main thread free after
// the next frame (a timer set from the next animation frame).
const char* long_hook = R"js(
  const r = window.__ov.page.replica;
  const B = window.__long = { commit: [], free: [], unmatched: 0, keyAt: null, keys: [] };
  window.addEventListener("keydown", (e) => {
    if (B.keyAt !== null) B.unmatched++;
    const at = B.keyAt = performance.now();
    requestAnimationFrame(() => {
      const frame = performance.now();
      // Traced: the frame's style and layout forced here, to tell them from what follows (drawing).
      if (window.__ovTrace) void document.body.offsetTop;
      const laid = performance.now();
      setTimeout(() => {
        const free = performance.now();
        B.free.push(free - at);
        B.keys.push([e.key, at, frame, free, laid - frame]);
      }, 0);
    });
  }, { capture: true });
  const commit = r.commit.bind(r);
  r.commit = (o) => {
    commit(o);
    if (B.keyAt !== null) {
      B.commit.push(performance.now() - B.keyAt);
      B.keyAt = null;
    }
  };
  return true;)js";

// With --trace, put in the page before its own scripts: each callback of a timer, an animation frame, an
// idle callback, an event listener or an observer that runs 0.3 ms or more, by the function's name (or
// where it was registered), each reply of the command layer as it arrives, and each write to the page
// outside the draft (element and attribute); on while __ovTrace.on. (WebKit has no long-task entries.)
const char* trace_hook = R"js((() => {
  const P = performance, now = () => P.now();
  const T = window.__ovTrace = { on: false, tasks: [] };
  const MO = window.MutationObserver;
  const where = () => {
    const l = (new Error().stack || "").split("\n");
    return (l[3] || l[2] || "?").replace(/ov:\/\/app\/assets\//, "").slice(0, 90);
  };
  const wrap = (kind, fn) => {
    if (typeof fn !== "function") return fn;
    let label = null;
    const named = fn.name;
    const site = named ? null : T.on ? where() : null;
    return function (...a) {
      const t0 = now();
      try { return fn.apply(this, a); } finally {
        const d = now() - t0;
        if (T.on && d >= 0.3) T.tasks.push([label ??= kind + " " + (named || site || "?"), t0, d]);
      }
    };
  };
  for (const [name, kind] of [["setTimeout", "timer"], ["setInterval", "interval"], ["requestAnimationFrame", "frame"], ["requestIdleCallback", "idle"]]) {
    const orig = window[name];
    if (typeof orig !== "function") continue;
    window[name] = function (fn, ...rest) { return orig.call(window, wrap(kind, fn), ...rest); };
  }
  const wrapped = new WeakMap();
  const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, opts) {
    if (typeof fn !== "function") return add.call(this, type, fn, opts);
    let w = wrapped.get(fn);
    if (!w) wrapped.set(fn, (w = wrap("on " + type, fn)));
    return add.call(this, type, w, opts);
  };
  EventTarget.prototype.removeEventListener = function (type, fn, opts) {
    return remove.call(this, type, (typeof fn === "function" && wrapped.get(fn)) || fn, opts);
  };
  for (const name of ["MutationObserver", "ResizeObserver", "IntersectionObserver"]) {
    const Orig = window[name];
    if (typeof Orig !== "function") continue;
    window[name] = class extends Orig { constructor(fn, ...rest) { super(wrap(name, fn), ...rest); } };
  }
  const f = window.fetch;
  window.fetch = function (url, ...rest) {
    const what = String(url).replace(/^ov:\/\/ipc\//, "").replace(/\?.*/, "");
    return f.call(window, url, ...rest).then((r) => { if (T.on) T.tasks.push(["reply " + what, now(), 0]); return r; });
  };
  // What changes in the page outside the draft (the status bar, the panels, the toolbar), as it is written.
  const name = (n) => n.nodeType === 1 ? n.tagName.toLowerCase() + (n.id ? "#" + n.id : "") + (n.classList?.length ? "." + [...n.classList].slice(0, 2).join(".") : "") : name(n.parentNode);
  const outside = new MO((list) => {
    if (!T.on) return;
    const t = now(), seen = new Set();
    for (const m of list) {
      const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
      if (!el || el.closest(".ProseMirror")) continue;
      const k = m.type[0] + " " + name(el) + (m.attributeName ? "[" + m.attributeName + "]" : "");
      if (!seen.has(k)) { seen.add(k); T.tasks.push(["dom " + k, t, 0]); }
    }
  });
  document.addEventListener("DOMContentLoaded", () => outside.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true }));
})();)js";

// In the page: the slowest keys (from keydown to the main thread free after the next frame) with the
// page's own tasks between, and what the rest was (the browser's input handling, style, layout, drawing).
const char* trace_report = R"js(
  const B = window.__long, T = window.__ovTrace;
  const keys = [...B.keys].sort((a, b) => (b[3] - b[1]) - (a[3] - a[1]));
  const worst = keys.slice(0, Math.max(1, Math.ceil(keys.length / 20)));
  const med = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)] ?? NaN;
  const p95 = (v) => v.sort((a, b) => a - b)[Math.ceil(v.length * 0.95) - 1] ?? NaN;
  const toFrame = keys.map(([, at, frame]) => frame - at), afterFrame = keys.map(([, , frame, free]) => free - frame);
  const head = `keydown to the next frame median ${med([...toFrame])} p95 ${p95([...toFrame])} ms; that frame to the main thread free median ${med([...afterFrame])} p95 ${p95([...afterFrame])} ms; the slowest keys:`;
  const laidOut = keys.map((k) => k[4]);
  return [head + ` (style and layout in the frame median ${med([...laidOut])} p95 ${p95([...laidOut])} ms)`, ...worst.map(([k, at, frame, free, laid]) => {
    const inside = T.tasks.filter(([, t0, d]) => t0 + d > at && t0 < free);
    const ours = inside.reduce((s, [, , d]) => s + d, 0);
    return `key ${JSON.stringify(k)} free ${(free - at).toFixed(1)} ms (frame at +${(frame - at).toFixed(1)}, its style and layout ${laid.toFixed(1)}, own tasks ${ours.toFixed(1)} ms): ` +
      inside.map(([n, t0, d]) => `+${(t0 - at).toFixed(1)} ${n}${d ? " " + d.toFixed(1) : ""}`).join("; ");
  })];)js";

// The cursor at the end of the first paragraph of some length from `at` of the document on, or (at >= 1)
// of the last one.
const char* long_cursor = R"js(
  const v = window.__ov.app.editor;
  const want = Math.floor(v.state.doc.content.size * Math.min(at, 1));
  let pos = -1, text = "";
  v.state.doc.descendants((n, p) => {
    if (pos >= 0 && at < 1) return false;
    if (n.type.name === "paragraph" && n.textContent.length > 40 && (at >= 1 || p >= want)) { pos = p + n.nodeSize - 1; text = n.textContent; }
    return true;
  });
  if (pos < 0) return null;
  v.focus();
  v.dispatch(v.state.tr.setSelection(v.state.selection.constructor.near(v.state.doc.resolve(pos))).scrollIntoView());
  return text.slice(0, 40);)js";

// In the page, after the keys: the engine's own cost of one caret move inside the typed paragraph (the
// selection collapsed at another offset of its text, 200 times, no layout read), in microseconds. WebKit
// looks at every top-level box skipped out of sight (content-visibility: auto) at each selection change
// to see whether the selection is in it, comparing places in the tree, so this grows faster than the
// document; it is part of every key's handling.
const char* caret_move = R"js(
  const v = window.__ov.app.editor;
  const at = v.domAtPos(v.state.selection.head);
  let text = at.node.nodeType === 3 ? at.node : null;
  for (let n = at.node; !text && n; n = n.lastChild) if (n.nodeType === 3) text = n;
  if (!text || !text.length) return null;
  const sel = document.getSelection();
  v.domObserver.stop();
  const t0 = performance.now();
  for (let i = 0; i < 200; i++) sel.collapse(text, i % text.length);
  const us = (performance.now() - t0) / 200 * 1000;
  v.domObserver.start();
  const skipped = [...v.dom.children].filter((c) => getComputedStyle(c).contentVisibility === "auto").length;
  return { us, skipped };)js";

// The resident memory of the web processes this process started (their parent chain leads here), in MiB.
double web_process_mib() {
  auto field = [](const fs::path& f, const std::string& key) -> std::string {
    std::FILE* in = std::fopen(f.c_str(), "r");
    if (!in) return {};
    char line[512];
    std::string out;
    while (std::fgets(line, sizeof line, in))
      if (std::string_view(line).starts_with(key)) {
        out = line + key.size();
        break;
      }
    std::fclose(in);
    return out;
  };
  const pid_t me = ::getpid();
  double kib = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (field(e.path() / "status", "Name:\t").rfind("WebKitWebProces", 0) != 0) continue;
    bool mine = false;
    for (pid_t p = std::atoi(name.c_str()), hops = 0; p > 1 && hops < 16 && !mine; ++hops) {
      p = std::atoi(field(fs::path("/proc") / std::to_string(p) / "status", "PPid:\t").c_str());
      mine = p == me;
    }
    if (mine) kib += std::atof(field(e.path() / "status", "VmRSS:\t").c_str());
  }
  return kib / 1024;
}

// One page (the embedded one, or o.page_folder's) on o.doc: prints one JSON line of its figures.
int run_long_one(const Options& o) {
  ::setenv("OV_DOC", o.doc.c_str(), 1);
  auto config = ov_app::shell_config(ov_embedded::page());
  if (!o.page_folder.empty()) config.page_folder = o.page_folder;
  auto created = ov_webview::GtkShell::create(config);
  if (!created) {
    std::fprintf(stderr, "page_window: %s\n", created.error().text.c_str());
    return 1;
  }
  auto shell = std::move(*created);
  Json out = Json::object();
  if (o.trace) {
    // The load asked for is still to reach the web process: a script added now runs before the page's.
    GList* tops = gtk_window_list_toplevels();
    std::function<WebKitWebView*(GtkWidget*)> find = [&](GtkWidget* w) -> WebKitWebView* {
      if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
      if (!GTK_IS_CONTAINER(w)) return nullptr;
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      WebKitWebView* got = nullptr;
      for (GList* k = kids; k && !got; k = k->next) got = find(GTK_WIDGET(k->data));
      g_list_free(kids);
      return got;
    };
    WebKitWebView* view = nullptr;
    for (GList* t = tops; t && !view; t = t->next) view = find(GTK_WIDGET(t->data));
    g_list_free(tops);
    if (!view) {
      std::fprintf(stderr, "page_window: no web view to trace\n");
      return 1;
    }
    WebKitUserScript* s = webkit_user_script_new(trace_hook, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), s);
    webkit_user_script_unref(s);
  }
  {
    Program program(*shell);
    if (!program.ok()) return 1;
    GtkWidget* window = program.window;
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_resize(GTK_WINDOW(window), 1280, 900);
    shell->show();
    // The first time the page answers with its editor in place: its own clock, from the page's start.
    std::optional<Json> drawn;
    if (!pump_until([&] {
          drawn = script(*shell, "return document.querySelector('#editor .ProseMirror') ? performance.now() : null");
          return drawn && drawn->is_number();
        }, 180000)) {
      std::fprintf(stderr, "page_window: the page drew no editor\n");
      return 1;
    }
    out["drawn_ms"] = drawn->get<double>();
    if (!pump_until([&] { return script(*shell, "return document.body.hasAttribute('data-ready') && !!window.__ov?.app") == Json(true); }, 180000)) {
      std::fprintf(stderr, "page_window: the page did not start\n");
      return 1;
    }
    // The page's own milestones, where it marks them.
    if (auto marks = script(*shell, "const m = {}; for (const e of performance.getEntriesByType('mark')) m[e.name.replace(/ \\(.*/, '')] = e.startTime; return m;"))
      out["marks"] = *marks;
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
    XFlush(d);
    if (!pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5000)) {
      std::fprintf(stderr, "page_window: the window did not get the keyboard focus\n");
      return 1;
    }
    pump_for(3000);  // the first layout, the refreshers and the slices settle
    out["rss_mib"] = web_process_mib();
    if (!o.setup.empty()) {
      std::ifstream in(o.setup);
      const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) {
        std::fprintf(stderr, "page_window: the setup script %s cannot be read; give a readable file to --setup\n", o.setup.c_str());
        return 1;
      }
      auto ran = script(*shell, body + "\nreturn true;");
      if (!ran || *ran != Json(true)) {
        std::fprintf(stderr, "page_window: the setup script %s failed in the page\n", o.setup.c_str());
        return 1;
      }
      pump_for(1000);
    }
    if (script(*shell, long_hook) != Json(true)) return 1;
    const auto steps = plan(o.keys);
    for (double at : {0.5, 1.0}) {
      auto where = script(*shell, "const at = " + std::to_string(at) + ";" + long_cursor);
      if (!where || !where->is_string()) {
        std::fprintf(stderr, "page_window: no paragraph to type in at %.1f of the document\n", at);
        return 1;
      }
      pump_for(300);
      for (const char* k : {"a", "Backspace"}) {
        press(d, k);
        pump_for(80);
      }
      pump_for(300);
      script(*shell, "const B = window.__long; B.commit.length = 0; B.free.length = 0; B.keys.length = 0; B.unmatched = 0; "
                     "const T = window.__ovTrace; if (T) { T.tasks.length = 0; T.on = true; } return true;");
      for (auto& s : steps) {
        press(d, s.key);
        pump_for(s.pause);
      }
      pump_for(500);
      auto got = script(*shell, "const B = window.__long; return { commit: B.commit, free: B.free, unmatched: B.unmatched, "
                                "saved: (await window.__ovShell.invoke('doc_status')).save_error }");
      if (!got) return 1;
      (*got)["keys"] = steps.size();
      if (o.trace) {
        auto listed = script(*shell, "if (!window.__ovTrace) return ['the page was not traced']; window.__ovTrace.on = false;" + std::string(trace_report));
        if (listed) (*got)["trace"] = *listed;
      }
      if (auto moved = script(*shell, caret_move); moved && moved->is_object()) (*got)["caret_move"] = *moved;
      if (!o.setup.empty()) {
        auto said = script(*shell, "const r = window.__ovSetupReport; return typeof r === 'function' ? r().map(String) : [];");
        if (said && said->is_array()) (*got)["setup"] = *said;
      }
      out[at < 1 ? "middle" : "end"] = *got;
    }
    program.stop();
  }
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  return 0;
}

// The figures of one page on one size: the child's JSON line, or null when it failed.
Json long_child(const std::string& self, const fs::path& doc, const Options& o, int pages, const std::string& folder) {
  std::string cmd = "'" + self + "' --check long-one --doc '" + doc.string() + "' --pages " + std::to_string(pages) +
                    " --keys " + std::to_string(o.keys) + (folder.empty() ? "" : " --page-folder '" + folder + "'") +
                    (o.trace ? " --trace 1" : "") + (o.setup.empty() ? "" : " --setup '" + o.setup + "'");
  std::FILE* in = ::popen(cmd.c_str(), "r");
  if (!in) return nullptr;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  if (::pclose(in) != 0) return nullptr;
  Json j = Json::parse(text, nullptr, false);
  return j.is_discarded() ? Json(nullptr) : j;
}

int run_long(const Options& o, const fs::path& home) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::map<int, Json> now_by_size;
  int status = 0;
  for (int pages : o.sizes) {
    const fs::path doc = home / ("long-" + std::to_string(pages) + ".ovdoc");
    if (!fs::exists(doc)) {
      auto made = ov_store::Store::create(doc, ov_fixtures::generated(1, static_cast<std::size_t>(pages)));
      if (!made) {
        std::fprintf(stderr, "page_window: %s\n", made.error().text().c_str());
        return 1;
      }
    }
    // The previous build's page first, then this one's, each on a fresh copy of the document.
    std::vector<std::pair<std::string, Json>> pages_run;
    for (const std::string& folder : o.before.empty() ? std::vector<std::string>{""} : std::vector<std::string>{o.before, ""}) {
      const fs::path copy = home / ("typed-" + std::to_string(pages) + ".ovdoc");
      std::error_code ec;
      fs::remove(copy, ec);
      fs::copy_file(doc, copy, ec);
      Json r = long_child(self, copy, o, pages, folder);
      if (r.is_null()) {
        std::fprintf(stderr, "page_window: the %s page on %d pages gave no figures\n", folder.empty() ? "current" : "previous", pages);
        return 1;
      }
      pages_run.emplace_back(folder.empty() ? "now" : "before", std::move(r));
    }
    now_by_size[pages] = pages_run.back().second;
    std::printf("a generated %d-page contract on the real command layer (status poll, refreshers, autosave), window 1280 x 900%s:\n",
                pages, o.before.empty() ? "" : "; the previous build's page beside this one's, same run");
    auto row = [&](const char* what, const std::function<double(const Json&)>& get, double goal) {
      std::printf("  %-58s", what);
      for (auto& [label, r] : pages_run) {
        const double x = get(r);
        if (std::isnan(x)) std::printf("  %s %8s", label.c_str(), "-");  // a page that does not mark its milestones
        else std::printf("  %s %8.1f", label.c_str(), x);
      }
      if (goal > 0 && !std::isnan(get(pages_run.back().second))) {
        const bool ok = get(pages_run.back().second) < goal;
        std::printf("   goal < %.0f: %s", goal, ok ? "met" : "MISSED");
      }
      std::printf("\n");
    };
    auto samples = [](const Json& r, const char* where, const char* what) {
      std::vector<double> v;
      if (r.contains(where))
        for (auto& x : r[where][what]) v.push_back(x.get<double>());
      return v;
    };
    auto mark = [](const Json& r, const char* name) {
      return r.contains("marks") && r["marks"].contains(name) ? r["marks"][name].get<double>() : NAN;
    };
    row("page start to editor drawn, ms", [](const Json& r) { return r["drawn_ms"].get<double>(); }, 0);
    row("snapshot received to editor drawn (page's marks), ms", [&](const Json& r) { return mark(r, "editor drawn") - mark(r, "document received"); },
        goal_long_open_ms);
    row("  of which the snapshot imported, ms", [&](const Json& r) { return mark(r, "document imported") - mark(r, "document received"); }, 0);
    row("page start to asking for the document (page's marks), ms", [&](const Json& r) { return mark(r, "asking for the document"); }, 0);
    row("web process memory once opened, MiB", [](const Json& r) { return r["rss_mib"].get<double>(); }, 0);
    for (const char* where : {"middle", "end"}) {
      const std::string at = std::string("in the ") + (where == std::string("end") ? "last paragraph" : "middle");
      row((at + ": keydown to commit, median ms").c_str(), [&](const Json& r) { return quantile(samples(r, where, "commit"), 0.5); }, 0);
      row((at + ": keydown to commit, p95 ms").c_str(), [&](const Json& r) { return quantile(samples(r, where, "commit"), 0.95); },
          goal_long_commit_ms);
      row((at + ": keydown to main thread free, p95 ms").c_str(), [&](const Json& r) { return quantile(samples(r, where, "free"), 0.95); },
          goal_long_free_ms);
      row((at + ": keys measured (of " + std::to_string(o.keys) + ")").c_str(),
          [&](const Json& r) { return static_cast<double>(samples(r, where, "commit").size()); }, 0);
      row((at + ": a caret move in the text, the engine's own work, us").c_str(), [&](const Json& r) {
        return r.contains(where) && r[where].contains("caret_move") ? r[where]["caret_move"]["us"].get<double>() : NAN;
      }, 0);
      row("  top-level boxes skipped out of sight when not near", [&](const Json& r) {
        return r.contains(where) && r[where].contains("caret_move") ? r[where]["caret_move"]["skipped"].get<double>() : NAN;
      }, 0);
      for (auto& [label, r] : pages_run)
        if (r.contains(where) && r[where].contains("trace"))
          for (auto& line : r[where]["trace"]) std::printf("    %s %s\n", label.c_str(), line.get<std::string>().c_str());
      for (auto& [label, r] : pages_run)
        if (r.contains(where) && r[where].contains("setup"))
          for (auto& line : r[where]["setup"]) std::printf("    %s setup: %s\n", label.c_str(), line.get<std::string>().c_str());
      for (auto& [label, r] : pages_run)
        if (r.contains(where) && !r[where]["saved"].is_null())
          std::printf("  %s: the core reported a save error: %s\n", label.c_str(), r[where]["saved"].dump().c_str());
    }
    std::fflush(stdout);
  }
  // The cost must not grow with the document: each size against the first.
  if (now_by_size.size() > 1) {
    const int first = o.sizes.front();
    const Json& a = now_by_size[first];
    for (auto& [pages, b] : now_by_size) {
      if (pages == first) continue;
      for (const char* where : {"middle", "end"})
        for (const char* what : {"commit", "free"}) {
          auto get = [&](const Json& r) {
            std::vector<double> v;
            for (auto& x : r[where][what]) v.push_back(x.get<double>());
            return quantile(v, 0.95);
          };
          const double ratio = get(b) / get(a);
          std::printf("  %d against %d pages, %s, keydown to %s p95: %.2fx   goal <= 1.5x: %s\n", pages, first, where,
                      what == std::string("commit") ? "commit" : "main thread free", ratio, ratio <= 1.5 ? "met" : "MISSED");
        }
    }
  }
  return status;
}

// ---- Save Version and Numbering Style in the window (--check version, numbering or flows)

// In the page: the time of a click on a dialog's main button, then of the next notice that is not the one
// already shown, and of the sidebar outline's first number differing from the one shown at the click;
// each also until the main thread is free after the next frame (the change drawn).
const char* flows_hook = R"js(
  try {
  const F = window.__flows = { rounds: [], now: null };
  const firstNumber = () => document.querySelector("#outline .outline-number")?.textContent ?? null;
  const drawn = (r, key) => requestAnimationFrame(() => setTimeout(() => { r[key] = performance.now() - r.clickAt; }, 0));
  document.addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("dialog.ov-dialog button.primary") : null;
    if (!b) return;
    const r = F.now = { button: b.textContent, clickAt: performance.now(), before: document.querySelector(".notice"), number: firstNumber(), frames: [] };
    F.rounds.push(r);
    // The frames of the round's first 3 s: a long gap is the main thread held.
    const frame = () => {
      const at = performance.now() - r.clickAt;
      r.frames.push(Math.round(at));
      if (at < 3000) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, { capture: true });
  // Where a round's time goes: each core call (timed through a transport around the shell's), the flow's
  // steps on the page's context and each editor update, as [what, start after the click, duration].
  const A = window.__ov.page, B = window.__ov.bridge;
  const step = (what, at) => {
    const r = F.now;
    if (r) (r.steps ??= []).push([what, Math.round(at - r.clickAt), Math.round(performance.now() - at)]);
  };
  const timed = (what, fn) => async (...args) => {
    const at = performance.now();
    try { return await fn(...args); } finally { step(what, at); }
  };
  const shell = B.desktopTransport(window.__ovShell);
  F.pending = 0;
  B.useTransport({ ...shell, call: (command, args) => {
    F.pending++;
    return timed("core " + command, () => shell.call(command, args))().finally(() => F.pending--);
  } });
  for (const k of ["ready", "settled", "reloadVersions"]) A[k] = timed(k, A[k].bind(A));
  for (const k of ["pull", "settled"]) A.link[k] = timed("link." + k, A.link[k].bind(A.link));
  for (const k of ["viewRefresh", "pagesRefresh"]) A[k].now = timed(k, A[k].now.bind(A[k]));
  const dispatch = A.editor.dispatch.bind(A.editor);
  A.editor.dispatch = (tr) => {
    const at = performance.now();
    try { dispatch(tr); } finally { step(tr.getMeta(window.__ov.shownKey) !== undefined ? "editor update (view)" : tr.docChanged ? "editor update (text)" : "editor update", at); }
  };
  new MutationObserver(() => {
    const r = F.now;
    if (!r) return;
    const at = performance.now() - r.clickAt;
    const n = document.querySelector(".notice");
    if (r.closedAt === undefined && !document.querySelector("dialog.ov-dialog")) {
      r.closedAt = at;
      step("dialog gone", performance.now());
    }
    if (r.noticeAt === undefined && n && n !== r.before) {
      r.noticeAt = at;
      r.notice = n.textContent.replace(/×$/, "");
      drawn(r, "noticeDrawn");
    }
    const first = firstNumber();
    if (r.numbersAt === undefined && first !== null && first !== r.number) {
      r.numbersAt = at;
      r.numbers = first;
      drawn(r, "numbersDrawn");
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;
  } catch (e) {
    return String(e) + " " + (e?.line ?? "");
  })js";

// The web view inside the program's window.
GtkWidget* web_view_in(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* k = kids; k && !found; k = k->next) found = web_view_in(GTK_WIDGET(k->data));
  g_list_free(kids);
  return found;
}

// Clicks the middle of the page's element `selector` with the X pointer, as a person does.
bool click(ov_webview::GtkShell& shell, GtkWidget* window, GtkWidget* view, Display* d, const std::string& selector) {
  auto box = script(shell, "const e = document.querySelector(" + Json(selector).dump() +
                               "); if (!e) return null; const b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];");
  if (!box || !box->is_array()) return false;
  int vx = 0, vy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(view, window, 0, 0, &vx, &vy);
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  const double zoom = shell.zoom() > 0 ? shell.zoom() : 1;
  const int x = ox + vx + static_cast<int>(std::lround((*box)[0].get<double>() * zoom));
  const int y = oy + vy + static_cast<int>(std::lround((*box)[1].get<double>() * zoom));
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
  pump_for(50);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  return true;
}

struct FlowRound {
  double notice = NAN, notice_drawn = NAN, numbers = NAN, numbers_drawn = NAN;
  std::string notice_text, numbers_text;
};

// Each round opens the command's dialog from the menu bar, lets `choose` pick in it, and clicks its main
// button; answers the rounds as the page timed them.
std::optional<std::vector<FlowRound>> flow_rounds(ov_webview::GtkShell& shell, GtkWidget* window, GtkWidget* view, Display* d,
                                                  const std::string& command, int rounds, bool numbers,
                                                  const std::function<std::string(int)>& choose) {
  std::vector<FlowRound> out;
  for (int i = 0; i < rounds; ++i) {
    // The page's calls to the core before the round end first (the start-up's or the last round's layout).
    pump_until([&] { return script(shell, "return window.__flows.pending === 0") == Json(true); }, 120000);
    if (!shell.activate_menu_item(command)) {
      std::fprintf(stderr, "page_window: the menu item %s is not there or is greyed\n", command.c_str());
      return std::nullopt;
    }
    if (!pump_until([&] { return script(shell, "return !!document.querySelector('dialog.ov-dialog[open] button.primary')") == Json(true); }, 30000)) {
      std::fprintf(stderr, "page_window: %s: no dialog opened\n", command.c_str());
      return std::nullopt;
    }
    pump_for(400);
    if (std::string pick = choose(i); !pick.empty() && !click(shell, window, view, d, pick)) {
      std::fprintf(stderr, "page_window: %s: %s is not in the dialog\n", command.c_str(), pick.c_str());
      return std::nullopt;
    }
    pump_for(300);
    // The round starts with the click's arrival in the page (XTest's events come in their own time).
    script(shell, "window.__flows.now = null; return true;");
    if (!click(shell, window, view, d, "dialog.ov-dialog[open] button.primary")) return std::nullopt;
    const std::string done = std::string("const r = window.__flows.now; return !!r && r.noticeDrawn !== undefined") +
                             (numbers ? " && r.numbersDrawn !== undefined;" : ";");
    if (!pump_until([&] { return script(shell, done) == Json(true); }, 60000)) {
      auto seen = script(shell, "return window.__flows.now ?? null;");
      std::fprintf(stderr, "page_window: %s: round %d gave no notice%s (%s)\n", command.c_str(), i + 1,
                   numbers ? " or no new numbers" : "", seen ? seen->dump().c_str() : "nothing clicked");
      return std::nullopt;
    }
    auto r = script(shell, "const r = window.__flows.now; return { noticeAt: r.noticeAt, noticeDrawn: r.noticeDrawn, notice: r.notice, "
                           "numbersAt: r.numbersAt ?? null, numbersDrawn: r.numbersDrawn ?? null, numbers: r.numbers ?? null };");
    if (!r) return std::nullopt;
    FlowRound f;
    auto num = [&](const char* k) { return (*r)[k].is_number() ? (*r)[k].get<double>() : NAN; };
    f.notice = num("noticeAt");
    f.notice_drawn = num("noticeDrawn");
    f.numbers = num("numbersAt");
    f.numbers_drawn = num("numbersDrawn");
    if ((*r)["notice"].is_string()) f.notice_text = (*r)["notice"].get<std::string>();
    if ((*r)["numbers"].is_string()) f.numbers_text = (*r)["numbers"].get<std::string>();
    out.push_back(f);
    pump_for(1500);
  }
  return out;
}

// Where the rounds of the dialog's button `button` went: per step, its median total per round and how often
// it ran, then the last round's steps in order.
void print_steps(ov_webview::GtkShell& shell, const std::string& button) {
  auto got = script(shell, "const rs = window.__flows.rounds.filter((r) => r.button === " + Json(button).dump() + R"js( && r.steps);
    const med = (v) => { v = [...v].sort((a, b) => a - b); return v.length ? v[Math.floor((v.length - 1) / 2)] : 0; };
    const names = [...new Set(rs.flatMap((r) => r.steps.map((s) => s[0])))];
    const lines = names.map((n) => {
      const per = rs.map((r) => r.steps.filter((s) => s[0] === n));
      return `    ${n.padEnd(40)} median ${String(med(per.map((p) => p.reduce((a, s) => a + s[2], 0)))).padStart(5)} ms a round, ${med(per.map((p) => p.length))} a round`;
    });
    const last = rs.at(-1);
    if (last) lines.push("    the last round, each step's start after the click and its time:",
      ...last.steps.map((s) => `      ${String(s[1]).padStart(6)} ms  ${s[0].padEnd(40)} ${String(s[2]).padStart(5)} ms`),
      "    its frames held over 50 ms (the frame's time after the click, and the gap before it): " +
        last.frames.map((f, i) => [f, f - (i ? last.frames[i - 1] : 0)]).filter(([, g]) => g > 50).map(([f, g]) => `${f} (${g})`).join(", "));
    return lines.join("\n");)js");
  if (got && got->is_string()) std::printf("  where the time went:\n%s\n", got->get<std::string>().c_str());
}

void print_column(const char* what, const std::vector<FlowRound>& rounds, double FlowRound::*field, double goal) {
  std::vector<double> v;
  for (auto& r : rounds)
    if (!std::isnan(r.*field)) v.push_back(r.*field);
  if (v.empty()) return;
  std::printf("  %-58s median %6.0f ms, min %6.0f, max %6.0f (%zu)", what, quantile(v, 0.5), quantile(v, 0), quantile(v, 1), v.size());
  if (goal > 0) std::printf("   goal < %.0f ms: %s", goal, quantile(v, 0.5) < goal ? "met" : "MISSED");
  std::printf("\n");
}

// Save Version (the dialog's suggested name, not agreed) and Numbering Style (the four presets in turn),
// timed in the page from the click on the dialog's button with the real pointer.
int run_flows(const Options& o, const fs::path& doc) {
  ::setenv("OV_DOC", doc.c_str(), 1);
  auto config = ov_app::shell_config(ov_embedded::page());
  if (!o.page_folder.empty()) config.page_folder = o.page_folder;
  auto created = ov_webview::GtkShell::create(config);
  if (!created) {
    std::fprintf(stderr, "page_window: %s\n", created.error().text.c_str());
    return 1;
  }
  auto shell = std::move(*created);
  int status = 0;
  {
    Program program(*shell);
    if (!program.ok()) return 1;
    GtkWidget* window = program.window;
    GtkWidget* view = window ? web_view_in(window) : nullptr;
    if (!view) {
      std::fprintf(stderr, "page_window: no web view in the program's window\n");
      return 1;
    }
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_resize(GTK_WINDOW(window), 1280, 900);
    shell->show();
    if (!pump_until([&] { return gtk_widget_get_mapped(window); }, 10000)) return 1;
    if (!pump_until([&] { return script(*shell, "return document.body.hasAttribute('data-ready') && !!window.__ov?.app") == Json(true); }, 180000)) {
      std::fprintf(stderr, "page_window: the page did not start\n");
      return 1;
    }
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
    XFlush(d);
    if (!pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5000)) {
      std::fprintf(stderr, "page_window: the window did not get the keyboard focus\n");
      return 1;
    }
    pump_for(3000);  // the first layout and the refreshers settle
    script(*shell, "const at = " + std::to_string(o.at) + ";" + place_cursor);
    if (auto hooked = script(*shell, flows_hook); hooked != Json(true)) {
      std::fprintf(stderr, "page_window: the page's timing hook failed: %s\n", hooked ? hooked->dump().c_str() : "no answer");
      return 1;
    }
    pump_for(300);
    std::printf("document flows in the program's page on the real command layer: a generated %d-page contract, window 1280 x 900\n", o.pages);
    if (o.check == "version" || o.check == "flows") {
      auto got = flow_rounds(*shell, window, view, d, "version", o.rounds, false, [](int) { return std::string(); });
      if (!got) status = 1;
      else {
        std::printf("  Save Version, %d rounds, from the click on \"Save Version\" (the suggested name) to its notice (\"%s\"):\n",
                    o.rounds, got->empty() ? "" : got->back().notice_text.c_str());
        print_column("notice in the page", *got, &FlowRound::notice, 0);
        print_column("notice drawn (main thread free after the next frame)", *got, &FlowRound::notice_drawn, 300);
        print_steps(*shell, "Save Version");
      }
    }
    if (o.check == "numbering" || o.check == "flows") {
      static const char* presets[] = {"us_article", "swiss_art", "german_section", "decimal"};
      auto got = flow_rounds(*shell, window, view, d, "numbering_style", o.rounds, true, [](int i) {
        return std::string("dialog.ov-dialog[open] input[value=\"") + presets[i % 4] + "\"]";
      });
      if (!got) status = 1;
      else {
        std::printf("  Numbering Style, %d rounds (US Corporate, Swiss / Civil Law, German, International Decimal in turn), from the click on \"Apply Style\":\n",
                    o.rounds);
        for (std::size_t i = 0; i < got->size() && i < 4; ++i)
          std::printf("    %s: the outline's first number \"%s\", notice \"%s\"\n", presets[i], (*got)[i].numbers_text.c_str(),
                      (*got)[i].notice_text.c_str());
        print_column("new numbers in the outline", *got, &FlowRound::numbers, 0);
        print_column("new numbers drawn (main thread free after the next frame)", *got, &FlowRound::numbers_drawn, 500);
        print_column("notice drawn", *got, &FlowRound::notice_drawn, 0);
        print_steps(*shell, "Apply Style");
      }
    }
    std::fflush(stdout);
    program.stop();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cold-shaders") {
      o.cold_shaders = true;
      continue;
    }
    if (i + 1 >= argc) break;
    std::string v = argv[++i];
    if (a == "--orvane") o.orvane = v;
    else if (a == "--check") o.check = v;
    else if (a == "--runs") o.runs = std::atoi(v.c_str());
    else if (a == "--pages") o.pages = std::atoi(v.c_str());
    else if (a == "--keys") o.keys = std::atoi(v.c_str());
    else if (a == "--at") o.at = std::atof(v.c_str());
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(v.c_str()));
    else if (a == "--before") o.before = v;
    else if (a == "--page-folder") o.page_folder = v;
    else if (a == "--doc") o.doc = v;
    else if (a == "--trace") o.trace = v != "0";
    else if (a == "--setup") o.setup = v;
    else if (a == "--sizes") {
      o.sizes.clear();
      for (std::size_t from = 0; from <= v.size();) {
        std::size_t comma = std::min(v.find(',', from), v.size());
        if (int n = std::atoi(v.substr(from, comma - from).c_str()); n > 0) o.sizes.push_back(n);
        from = comma + 1;
      }
      if (o.sizes.empty()) o.sizes.push_back(o.pages);
    }
  }
  if ((o.check == "start" || o.check == "both") && o.orvane.empty()) {
    std::fprintf(stderr, "usage: page_window --orvane <program> [--check start|typing|both|long|version|numbering|flows] [--runs <n>] [--pages <n>] [--keys <n>] [--rounds <n>] [--cold-shaders] [--trace 1] [--setup <script file>]\n");
    return 2;
  }
  ovtest::Xvfb x;
  if (x.display().empty()) {
    std::fprintf(stderr, "page_window: Xvfb did not start\n");
    return 77;
  }
  if (o.check == "long-one") {
    // A child of --check long: its environment and document are the parent's.
    gtk_init(nullptr, nullptr);
    return run_long_one(o);
  }
  const fs::path home = fs::temp_directory_path() / ("ov_page_window_" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // Before XDG_CACHE_HOME points into the temporary home; the children inherit MESA_SHADER_CACHE_DIR.
  const ov_bench::ShaderCache shaders = ov_bench::use_shader_cache(o.cold_shaders, home / "mesa", ov_bench::user_cache_folder());
  std::printf("%s\n", ov_bench::describe(shaders).c_str());
  std::fflush(stdout);
  ::setenv("OV_DATA", (home / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
  ::unsetenv("OV_SMOKE");
  if (o.check == "long") {
    const int status = run_long(o, home);
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
  }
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
  if (o.check == "version" || o.check == "numbering" || o.check == "flows") {
    gtk_init(nullptr, nullptr);
    status |= run_flows(o, doc);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

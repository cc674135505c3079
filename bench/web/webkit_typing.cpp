// Typing latency and caret placement of the page's editor in WebKitGTK, the engine the program ships in.
// The editor runs in a GTK window with a WebKitWebView set up as the shell sets its own (same settings,
// the page served from ov://app/ under the shell's content security policy), on a private Xvfb server.
// Keys are real: XTest key events go through the X server, GDK, GTK's input method context and WebKit,
// as a person's keys do.
//
// Typing (the default): the typing benchmark's page (typing-page.ts, the same as typing.mjs in chromium)
// on the 300-page contract, the same keys plan with the same pauses, the same in-page timing from keydown
// to the commit of the edit and to the main thread being free after the next frame; prints median, p95
// and maximum against the goal in the same form as typing.mjs.
//
// Caret check (--check caret): the selection is set far away into the document (by the editor, scrolled
// into view and not, and by Ctrl+End and Ctrl+Home), a word is typed there, and the editor's document
// says whether the word landed at the selection. Exit status 1 when one did not, or when a key put the
// cursor elsewhere than it should.
//
// Theme switch (--check theme): each of the six themes chosen in turn, several rounds, on the open
// contract; each timed in the page from the choice to the main thread being free after the next frame
// (the new colours drawn); prints median, p95 and maximum against the goal of 50 ms.
//
// Command palette (--check palette): Ctrl+K opens the page's palette over the contract, a word is typed in
// its field and Escape closes it, several rounds, with real keys; timed in the page from the keydown to
// the list drawn (every row) and the main thread free after the next frame, and from each typed letter's
// keydown to the list ranked again and drawn; goals 50 ms and 16 ms. A letter's goal is its work: the
// time less the wait from the end of its script to the start of the display's next frame, which a 60 Hz
// frame clock makes up to 16.7 ms whatever the page does (the time with that wait is printed beside it). The page variant "find" (typing with
// a search open on the contract's most frequent long word, its matches sought again after every edit)
// also prints the first search's time against its goal of 100 ms.
//
// With the page variant "split-frame" the theme and palette checks also print where each step's time went
// (script, style, layout, the wait for the frame, the frame's painting) and how often the frame was held
// back with the page's main thread free.
//
// Usage: webkit_typing --page <folder from webkit-page.mjs> --contract <editor tree JSON>
//          [--keys <count>] [--at <0..1>] [--settle <ms>] [--warm-rounds <n>] [--variant <page variant>] [--style <style sheet>] [--css <rules>]
//          [--check caret|theme|palette] [--label <text>] [--use-display] [--cold-shaders]
// --style and --css change the served style sheet only; --use-display types on $DISPLAY instead of a
// private Xvfb (keys then go to whatever window has the focus there). Mesa's shader cache is kept across
// runs, as a person's machine keeps it (shader_cache.hpp says where); --cold-shaders gives the run a fresh
// one, to time a machine's first run. Exit status 77: no Xvfb or no display to open the window on.

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ov_webview/config.hpp"
#include "webkit_setup.hpp"
#include "xvfb.hpp"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "keys_plan.hpp"
#include "shader_cache.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr double goal_p95_ms = 16;
constexpr double goal_theme_ms = 50;
constexpr double goal_palette_open_ms = 50;
constexpr double goal_palette_letter_ms = 16;
constexpr int exit_skipped = 77;

struct Options {
  fs::path page;
  fs::path contract;
  std::optional<fs::path> style;
  std::string css;
  std::string variant;
  int keys = 400;
  double at = 0.5;
  int settle_ms = 500;  // the wait after the cursor is placed, before the theme or palette check begins
  int warm_rounds = 0;  // palette rounds run before the timed ones and not counted (an experiment)
  bool caret = false;
  bool theme = false;
  bool palette = false;
  bool use_display = false;
  bool cold_shaders = false;  // a fresh Mesa shader cache, as on a machine's first run
  std::string label;
};

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- The keys plan: the same seeded plan as typing.mjs, key for key and pause for pause.

using ov_bench_keys::plan;
using ov_bench_keys::Step;

double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return NAN;
  double at = std::ceil(q * static_cast<double>(sorted.size())) - 1;
  at = std::clamp(at, 0.0, static_cast<double>(sorted.size() - 1));
  return sorted[static_cast<std::size_t>(at)];
}

std::string ms(double x) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f ms", x);
  return b;
}

// ---- The main loop, run until something happens.

void pump_for(int milliseconds) {
  bool done = false;
  g_timeout_add(static_cast<guint>(milliseconds), +[](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

template <class Pred>
bool pump_until(Pred done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Wakes at least every 10 ms, so the condition is looked at even when no source fires.
    bool tick = false;
    guint id = g_timeout_add(10, +[](gpointer p) -> gboolean {
      *static_cast<bool*>(p) = true;
      return G_SOURCE_REMOVE;
    }, &tick);
    g_main_context_iteration(nullptr, TRUE);
    if (!tick) g_source_remove(id);
  }
  return true;
}

// ---- The page's files, served from ov://app/ as the shell serves its own.

struct Site {
  std::map<std::string, std::string, std::less<>> files;  // name -> bytes
  std::string csp;
};

const char* media_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

void on_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* site = static_cast<Site*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  constexpr std::string_view origin = "ov://app/";
  std::string_view name = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view{};
  if (auto q = name.find_first_of("?#"); q != std::string_view::npos) name = name.substr(0, q);
  auto it = site->files.find(name);
  if (it == site->files.end()) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", std::string(uri).c_str());
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  GBytes* bytes = g_bytes_new(it->second.data(), it->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(it->second.size()));
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  std::string type = media_type(name);
  webkit_uri_scheme_response_set_content_type(resp, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  if (name.ends_with(".html")) soup_message_headers_append(h, "Content-Security-Policy", site->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- The window, its web view and the page's script.

struct Page {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Display* x = nullptr;
  bool crashed = false;
};

struct CallResult {
  bool done = false;
  std::optional<std::string> value;
  std::string error;
};

// Results of calls given up on: a late callback may still write into them, so they live until the
// program ends, when no callback runs any more.
std::vector<std::unique_ptr<CallResult>>& late_results() {
  static std::vector<std::unique_ptr<CallResult>> kept;
  return kept;
}

// Runs `body` as an async function in the page with `args` (a{sv} of strings and numbers, taken over) and
// answers the string it returns, or the error.
std::optional<std::string> call(Page& page, const std::string& body, GVariant* args, std::string& error,
                                int timeout_ms = 60000) {
  // The callback may come after a time-out: the result it writes into is then kept (late_results).
  auto* r = new CallResult;
  webkit_web_view_call_async_javascript_function(
      page.view, body.c_str(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        auto* out = static_cast<CallResult*>(p);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          out->error = err ? err->message : "the page's script failed";
          if (err) g_error_free(err);
        } else {
          if (jsc_value_is_string(v)) {
            char* s = jsc_value_to_string(v);
            out->value = s;
            g_free(s);
          } else {
            out->error = "the page's script did not answer a string";
          }
          g_object_unref(v);
        }
        out->done = true;
      },
      r);
  if (!pump_until([&] { return r->done || page.crashed; }, timeout_ms)) {
    error = "the page did not answer in time";
    late_results().emplace_back(r);
    return std::nullopt;
  }
  if (!r->done) {  // the web process ended first
    error = "the web process ended";
    late_results().emplace_back(r);
    return std::nullopt;
  }
  std::unique_ptr<CallResult> owned(r);
  if (!r->value) error = r->error;
  return r->value;
}

std::optional<Json> call_json(Page& page, const std::string& body, GVariant* args, std::string& error,
                              int timeout_ms = 60000) {
  auto s = call(page, body, args, error, timeout_ms);
  if (!s) return std::nullopt;
  Json j = Json::parse(*s, nullptr, false);
  if (j.is_discarded()) {
    error = "the page answered no JSON";
    return std::nullopt;
  }
  return j;
}

GVariant* no_args() { return nullptr; }

// ---- Keys through XTest.

struct Key {
  KeySym sym = NoSymbol;
  bool ctrl = false;
};

std::optional<Key> key_for(std::string_view name) {
  // "Control+End" and the like: modifiers first.
  Key k;
  if (name.starts_with("Control+")) {
    k.ctrl = true;
    name.remove_prefix(8);
  }
  if (name.size() == 1 && name[0] >= 0x20 && name[0] < 0x7f) {
    k.sym = static_cast<KeySym>(name[0]);  // printable ASCII keysyms are the characters' codes
  } else if (name == "Backspace") {
    k.sym = XK_BackSpace;
  } else if (name == "Enter") {
    k.sym = XK_Return;
  } else if (name == "End") {
    k.sym = XK_End;
  } else if (name == "Home") {
    k.sym = XK_Home;
  } else if (name == "Escape") {
    k.sym = XK_Escape;
  } else {
    return std::nullopt;
  }
  return k;
}

bool press(Page& page, std::string_view name) {
  auto k = key_for(name);
  if (!k) return false;
  KeyCode code = XKeysymToKeycode(page.x, k->sym);
  if (code == 0) return false;
  bool shift = XkbKeycodeToKeysym(page.x, code, 0, 0) != k->sym && XkbKeycodeToKeysym(page.x, code, 0, 1) == k->sym;
  KeyCode ctrl = XKeysymToKeycode(page.x, XK_Control_L);
  KeyCode shift_code = XKeysymToKeycode(page.x, XK_Shift_L);
  if (k->ctrl) XTestFakeKeyEvent(page.x, ctrl, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(page.x, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(page.x, code, True, CurrentTime);
  XTestFakeKeyEvent(page.x, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(page.x, shift_code, False, CurrentTime);
  if (k->ctrl) XTestFakeKeyEvent(page.x, ctrl, False, CurrentTime);
  XFlush(page.x);
  return true;
}

// ---- Setting up.

struct TempHome {
  fs::path dir;
  TempHome() {
    dir = fs::temp_directory_path() / ("ov_webkit_typing_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Builds the window and its web view with the shell's settings and loads the page.
bool open_window(Page& page, Site& site, std::string& error) {
  WebKitWebContext* context = webkit_web_context_get_default();
  ov_webview::detail::register_ov_scheme(context, on_scheme, &site);
  // The shell's settings, developer tools off as shipped.
  WebKitSettings* settings = ov_webview::detail::new_page_settings(false);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  page.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                           "user-content-manager", ucm, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(page.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                     static_cast<Page*>(p)->crashed = true;
                   }),
                   &page);

  // The chromium benchmark's viewport: 1280 x 900.
  page.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(page.window), 1280, 900);
  gtk_container_add(GTK_CONTAINER(page.window), GTK_WIDGET(page.view));
  gtk_widget_show_all(page.window);
  if (!pump_until([&] { return gtk_widget_get_mapped(page.window); }, 10000)) {
    error = "the window was not mapped";
    return false;
  }
  page.x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int event, err, major, minor;
  if (!XTestQueryExtension(page.x, &event, &err, &major, &minor)) {
    error = "the X server has no XTest extension";
    return false;
  }
  // No window manager gives the focus: the window takes it, as a click would.
  Window xid = GDK_WINDOW_XID(gtk_widget_get_window(page.window));
  pump_for(100);
  XSetInputFocus(page.x, xid, RevertToParent, CurrentTime);
  XFlush(page.x);
  gtk_widget_grab_focus(GTK_WIDGET(page.view));
  if (!pump_until([&] { return gtk_window_is_active(GTK_WINDOW(page.window)); }, 5000)) {
    error = "the window did not get the keyboard focus";
    return false;
  }

  webkit_web_view_load_uri(page.view, "ov://app/typing.html");
  bool ready = pump_until(
      [&] {
        if (page.crashed) return true;
        std::string e;
        auto r = call(page, "return String(!!(document.body && document.body.hasAttribute('data-ready')));",
                      no_args(), e, 5000);
        return r && *r == "true";
      },
      60000);
  if (!ready || page.crashed) {
    error = page.crashed ? "the web process ended while loading the page" : "the page did not get ready";
    return false;
  }
  return true;
}

GVariant* args(std::initializer_list<std::pair<const char*, GVariant*>> items) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (auto& [k, v] : items) g_variant_builder_add(&b, "{sv}", k, v);
  return g_variant_builder_end(&b);
}

std::optional<Json> open_editor(Page& page, const std::string& contract, const Options& o, std::string& error) {
  return call_json(page,
                   "const r = await window.bench.open(JSON.parse(json), variant); return JSON.stringify(r);",
                   args({{"json", g_variant_new_string(contract.c_str())},
                         {"variant", g_variant_new_string(o.variant.c_str())}}),
                   error, 180000);
}

std::string webkit_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

void print_heading(const Options& o, const ov_bench::ShaderCache& shaders) {
  std::printf("WebKitGTK %s (webkit2gtk-4.1, GTK %u.%u, under Xvfb, real keys through XTest)\n",
              webkit_version().c_str(), gtk_get_major_version(), gtk_get_minor_version());
  std::printf("%s\n", ov_bench::describe(shaders).c_str());
  std::vector<std::string> parts;
  if (!o.label.empty()) parts.push_back(o.label);
  if (o.style) parts.push_back("style sheet " + o.style->string());
  if (!o.css.empty()) parts.push_back("added CSS \"" + o.css + "\"");
  if (!o.variant.empty()) parts.push_back("page variant " + o.variant);
  if (!parts.empty()) {
    std::string s;
    for (auto& p : parts) s += (s.empty() ? "" : "; ") + p;
    std::printf("experiment: %s\n", s.c_str());
  }
}

std::string short_text(std::string s, std::size_t n) {
  if (s.size() <= n) return s;
  // Cut on a character boundary.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Runs the main loop until the page's number `js` differs from `from` (or equals `to` when given), at
// most `timeout_ms`; answers the last value read.
std::optional<long> wait_for_number(Page& page, const std::string& js, std::optional<long> from, std::optional<long> to,
                                    int timeout_ms) {
  std::optional<long> last;
  std::string error;
  pump_until(
      [&] {
        auto r = call(page, "return String(" + js + ");", no_args(), error, 5000);
        if (!r) return true;
        last = std::atol(r->c_str());
        return to ? *last == *to : *last != from;
      },
      timeout_ms);
  return last;
}

// ---- Typing.

// "a generated 300-page contract" for the generated contract-300.json, else the file's name.
std::string contract_name(const fs::path& file) {
  std::string stem = file.stem().string();
  if (stem.starts_with("contract-") && stem.size() > 9 &&
      std::all_of(stem.begin() + 9, stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "a generated " + stem.substr(9) + "-page contract";
  return "the contract " + file.filename().string();
}

// Puts the editor's cursor at a fraction `at` of the document and lets the page settle; answers the
// page's account of where it went.
std::optional<std::string> place_cursor(Page& page, double at) {
  std::string error;
  auto where = call(page, "window.benchAt = at; return window.bench.placeCursor();",
                    args({{"at", g_variant_new_double(at)}}), error);
  if (!where) {
    std::fprintf(stderr, "webkit_typing: placing the cursor failed: %s\n", error.c_str());
    return std::nullopt;
  }
  pump_for(300);
  return where;
}

int run_typing(Page& page, const Json& opened, const Options& o) {
  std::string error;
  auto where = place_cursor(page, o.at);
  if (!where) return 1;
  // A few keys first, so the measured ones do not include the first compilation of the typing path.
  for (const char* k : {"a", "Backspace"}) {
    press(page, k);
    pump_for(50);
  }
  // XTest's keys arrive in their own time: the warm-up keys' edits are committed before the samples go.
  wait_for_number(page, "window.bench.samples.length", std::nullopt, 2, 5000);
  pump_for(100);
  if (!call(page, "window.bench.samples.length = 0; window.bench.unmatched = 0; return '';", no_args(), error)) {
    std::fprintf(stderr, "webkit_typing: %s\n", error.c_str());
    return 1;
  }
  auto steps = plan(o.keys);
  for (auto& s : steps) {
    press(page, s.key);
    pump_for(s.pause);
    if (page.crashed) break;
  }
  pump_for(200);
  auto result = call_json(
      page,
      "return JSON.stringify({ samples: window.bench.samples, unmatched: window.bench.unmatched, "
      "same: window.bench.roundTrip(), errors: window.caret.errors });",
      no_args(), error);
  if (!result) {
    std::fprintf(stderr, "webkit_typing: reading the samples failed: %s\n", error.c_str());
    return 1;
  }
  const Json& samples = (*result)["samples"];
  auto column = [&](const char* name, const char* key = nullptr) {
    std::vector<double> v;
    for (auto& s : samples)
      if (s.contains(name) && s[name].is_number() && (!key || s.value("key", "") == key)) v.push_back(s[name].get<double>());
    std::sort(v.begin(), v.end());
    return v;
  };
  int typed = 0, back = 0, enter = 0;
  for (auto& s : steps) {
    if (s.key.size() == 1) ++typed;
    if (s.key == "Backspace") ++back;
    if (s.key == "Enter") ++enter;
  }
  auto totals = column("total");
  auto part = [&](const char* name) {
    auto v = column(name);
    return "median " + ms(quantile(v, 0.5)) + ", p95 " + ms(quantile(v, 0.95));
  };
  double p95 = quantile(totals, 0.95);
  std::printf("typing in the page editor: %s (%d paragraphs, %d characters, snapshot %d bytes)\n",
              contract_name(o.contract).c_str(), opened.value("paragraphs", 0), opened.value("chars", 0), opened.value("snapshotBytes", 0));
  std::printf("  opened from the snapshot in %s; cursor in a mid-document paragraph (\"%s...\")\n",
              ms(opened.value("load", 0.0)).c_str(), short_text(*where, 40).c_str());
  std::printf("  %zu keystrokes (%d characters, %d Backspace, %d Enter), %zu measured from keydown to the view update that committed the replica\n",
              steps.size(), typed, back, enter, samples.size());
  std::printf("  per keystroke: median %s, p95 %s, max %s   goal: p95 < %g ms: %s\n", ms(quantile(totals, 0.5)).c_str(),
              ms(p95).c_str(), ms(totals.empty() ? NAN : totals.back()).c_str(), goal_p95_ms,
              p95 < goal_p95_ms ? "met" : "MISSED");
  std::printf("  of which: browser input to first transaction %s; editor state %s; view update %s; replica write and commit %s\n",
              part("input").c_str(), part("apply").c_str(), part("view").c_str(), part("sync").c_str());
  std::vector<double> own;
  for (auto& s : samples) own.push_back(s.value("total", 0.0) - s.value("input", 0.0));
  std::sort(own.begin(), own.end());
  std::printf("  from the first transaction to the commit (the page's work, and the browser's inside its view update): median %s, p95 %s, max %s\n",
              ms(quantile(own, 0.5)).c_str(), ms(quantile(own, 0.95)).c_str(), ms(own.empty() ? NAN : own.back()).c_str());
  auto frames = column("frame");
  if (!frames.empty())
    std::printf("  from keydown until the main thread is free after the next frame (work put off after the commit included): median %s, p95 %s (%zu)\n",
                ms(quantile(frames, 0.5)).c_str(), ms(quantile(frames, 0.95)).c_str(), frames.size());
  for (const char* k : {"Enter", "Backspace"}) {
    auto v = column("total", k);
    if (!v.empty()) std::printf("  %s: median %s, max %s (%zu)\n", k, ms(quantile(v, 0.5)).c_str(), ms(v.back()).c_str(), v.size());
  }
  int unmatched = result->value("unmatched", 0);
  if (unmatched) std::printf("  %d keystrokes had no committed update of their own\n", unmatched);
  if (auto notes = call_json(page, "return JSON.stringify(window.bench.notes);", no_args(), error))
    for (auto& n : *notes) std::printf("  %s\n", n.get<std::string>().c_str());
  std::fflush(stdout);
  int status = 0;
  if (page.crashed) {
    std::fprintf(stderr, "webkit_typing: the web process ended while typing\n");
    status = 1;
  }
  if (!result->value("same", false)) {
    std::fprintf(stderr, "webkit_typing: the replica does not hold the editor's document after typing\n");
    status = 1;
  }
  if (samples.size() < steps.size() / 2) {
    std::fprintf(stderr, "webkit_typing: most keystrokes were not measured\n");
    status = 1;
  }
  if (!(*result)["errors"].empty()) {
    std::fprintf(stderr, "webkit_typing: the page reported errors: %s\n", (*result)["errors"].dump().c_str());
    status = 1;
  }
  return status;
}

// ---- The caret check.

struct Case {
  const char* label;
  // How the selection is set: by the editor at `at` (scrolled into view or not), or by a key ("" for
  // where it is); `expect` names where the key must put it ("end", "start"). `prepare` runs first.
  double at = 0;
  bool scroll = false;
  const char* key = nullptr;
  const char* expect = nullptr;
  const char* prepare = nullptr;
  int settle_ms = 300;  // between setting the selection and the first key
};

int run_caret(Page& page, const Options& o) {
  std::string error;
  if (!place_cursor(page, o.at)) return 1;
  const std::vector<Case> cases = {
      {"cursor placed by the editor in a paragraph on screen", 0, false, ""},
      {"selection set by the editor far ahead, scrolled into view", 0.9, true},
      {"selection set by the editor far back, not scrolled into view", 0.1, false},
      {"selection set by the editor far ahead again, not scrolled into view", 0.7, false},
      {"selection set by the editor far back, scrolled into view, typed at once", 0.3, true, nullptr, nullptr, nullptr, 0},
      {"Ctrl+End, the document ending with the signature block", 0, false, "Control+End", "end"},
      {"Ctrl+Home", 0, false, "Control+Home", "start"},
      {"Ctrl+End, the document ending in text (signature block taken off)", 0, false, "Control+End", "end", "window.caret.endInText()"},
  };
  const std::string word = "qzx";
  // Failures: typed text away from the cursor, and a key that moved the cursor elsewhere than it should.
  // A key that did not move the cursor at all is told, not counted (WebKitGTK does not move it to an end
  // taken by content that cannot be edited, such as the signature block's signatory lines).
  int misplaced = 0, astray = 0, stuck = 0;
  std::printf("caret placement: the word \"%s\" typed with real keys after the selection is set\n", word.c_str());
  for (const Case& c : cases) {
    if (c.prepare && !call(page, std::string("return String(") + c.prepare + ");", no_args(), error)) {
      std::fprintf(stderr, "webkit_typing: %s: %s\n", c.label, error.c_str());
      return 1;
    }
    std::optional<Json> placed;
    std::optional<long> head_before;
    if (c.key) {
      if (*c.key) {
        // The key's move is done when the selection changes (or never, after a while).
        auto head = wait_for_number(page, "window.caret.head()", std::nullopt, std::nullopt, 0);
        head_before = head;
        press(page, c.key);
        wait_for_number(page, "window.caret.head()", head, std::nullopt, 3000);
      }
      placed = call_json(page, "return JSON.stringify(window.caret.here());", no_args(), error);
    } else {
      placed = call_json(page, "return JSON.stringify(window.caret.select(at, scroll === 1));",
                         args({{"at", g_variant_new_double(c.at)}, {"scroll", g_variant_new_double(c.scroll ? 1 : 0)}}),
                         error);
    }
    if (!placed) {
      std::fprintf(stderr, "webkit_typing: %s: setting the selection failed: %s\n", c.label, error.c_str());
      return 1;
    }
    if (c.settle_ms) pump_for(c.settle_ms);
    for (char ch : word) {
      press(page, std::string_view(&ch, 1));
      pump_for(60);
    }
    // Every key taken in (or a while gone by), and a little more for the view update that follows.
    wait_for_number(page, "window.caret.grown()", std::nullopt, static_cast<long>(word.size()), 5000);
    pump_for(200);
    auto landing = call_json(page, "return JSON.stringify(window.caret.verify(word));",
                             args({{"word", g_variant_new_string(word.c_str())}}), error);
    if (!landing) {
      std::fprintf(stderr, "webkit_typing: %s: reading the document failed: %s\n", c.label, error.c_str());
      return 1;
    }
    const Json& l = *landing;
    bool ok = l.value("ok", false) && l.value("caret", -1) == l.value("expectedCaret", -2);
    std::string where_to = "at " + std::to_string(placed->value("pos", 0)) + ", its block " +
                           (placed->value("inView", false) ? "in view" : "out of view") +
                           (placed->value("skippable", false) ? " with content-visibility: auto" : "") +
                           " when the selection was set";
    std::printf("  %s (%s): %s\n", c.label, where_to.c_str(), ok ? "lands in the right place" : "MISPLACED");
    if (c.expect) {
      int pos = placed->value("pos", 0);
      int want = placed->value(c.expect, -1);
      if (pos != want) {
        bool moved = !head_before || *head_before != pos;
        ++(moved ? astray : stuck);
        std::printf("    the key %s the cursor at %d (the browser's caret %s), the document's %s is %d\n",
                    moved ? "PUT" : "did not move; it stays", pos,
                    (*placed)["domCaret"].is_number() ? std::to_string((*placed)["domCaret"].get<int>()).c_str() : "outside the editor",
                    c.expect, want);
        auto seen = call(page, "return window.caret.keys.join(', ');", no_args(), error);
        if (seen) std::printf("    the page's last keydowns: %s\n", seen->c_str());
      }
    }
    if (!ok) {
      ++misplaced;
      std::printf("    intended %d: \"%s\"\n", l.value("intended", 0), l.value("intendedText", "").c_str());
      if (l["landed"].is_number())
        std::printf("    the document changed first at %d (%d textblocks away): \"%s\"\n", l["landed"].get<int>(),
                    l.value("blocksAway", 0), l.value("landedText", "").c_str());
      std::printf("    editor caret %d (expected %d), browser caret %s\n", l.value("caret", 0), l.value("expectedCaret", 0),
                  l["domCaret"].is_number() ? std::to_string(l["domCaret"].get<int>()).c_str() : "outside the editor");
    }
    if (!l.value("sameAsReplica", false)) {
      std::printf("    the replica does not hold the editor's document\n");
      ++misplaced;
    }
  }
  auto errs = call_json(page, "return JSON.stringify(window.caret.errors);", no_args(), error);
  if (errs && !errs->empty()) {
    std::printf("  the page reported errors: %s\n", errs->dump().c_str());
    ++misplaced;
  }
  std::printf("  %zu cases: %d misplaced, %d where the key put the cursor elsewhere, %d where it did not move it\n",
              cases.size(), misplaced, astray, stuck);
  std::fflush(stdout);
  return misplaced || astray ? 1 : 0;
}

// ---- The theme switch.

/** Prints the page's split of the frames (the split-frame variant), when it made one. */
void print_splits(Page& page) {
  std::string error;
  if (auto notes = call_json(page, "return JSON.stringify(window.bench.splitNotes());", no_args(), error))
    for (auto& n : *notes) std::printf("  %s\n", n.get<std::string>().c_str());
}

int run_theme(Page& page, const Options& o) {
  std::string error;
  if (!place_cursor(page, o.at)) return 1;
  pump_for(o.settle_ms);
  const char* ids[] = {"paper", "dark", "night", "contrast-light", "contrast-dark", "light"};
  constexpr int rounds = 6;
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    for (const char* id : ids) {
      auto got = call(page, "return String(await window.bench.chooseTheme(id));", args({{"id", g_variant_new_string(id)}}), error);
      if (!got) {
        std::fprintf(stderr, "webkit_typing: choosing the theme %s failed: %s\n", id, error.c_str());
        return 1;
      }
      times.push_back(std::atof(got->c_str()));
      pump_for(100);
    }
  }
  // Which choices are the slow ones: each theme's first choice, and its later ones (in the order of `ids`).
  constexpr std::size_t themes = std::size(ids);
  std::string by_theme;
  for (std::size_t t = 0; t < themes; ++t) {
    std::vector<double> later;
    for (std::size_t i = t + themes; i < times.size(); i += themes) later.push_back(times[i]);
    std::sort(later.begin(), later.end());
    by_theme += std::string(t ? "; " : "") + ids[t] + " first " + ms(times[t]) + ", later median " + ms(quantile(later, 0.5)) +
                " max " + ms(later.empty() ? NAN : later.back());
  }
  std::sort(times.begin(), times.end());
  double p95 = quantile(times, 0.95);
  std::printf("theme chosen, from the choice to the main thread free after the next frame (%zu choices of the six themes):\n",
              times.size());
  std::printf("  median %s, p95 %s, max %s   goal: under %g ms: %s\n", ms(quantile(times, 0.5)).c_str(), ms(p95).c_str(),
              ms(times.back()).c_str(), goal_theme_ms, p95 < goal_theme_ms ? "met" : "MISSED");
  std::printf("  by theme (each after the one before it in the round): %s\n", by_theme.c_str());
  print_splits(page);
  std::fflush(stdout);
  return 0;
}

// ---- The command palette.

int run_palette(Page& page, const Options& o, const ov_bench::ShaderCache& shaders) {
  std::string error;
  if (!place_cursor(page, o.at)) return 1;
  pump_for(o.settle_ms);
  // The shaders Mesa compiled (entries added to its cache) before the rounds and in each round.
  std::size_t cached = ov_bench::files_under(shaders.dir);
  std::string compiled = std::to_string(cached - shaders.files);
  constexpr int rounds = 12;
  const char* words[] = {"zoom", "export", "track", "accept"};
  for (int r = -o.warm_rounds; r < rounds; ++r) {
    if (r == 0 && o.warm_rounds > 0 &&
        !call(page, "window.bench.forgetPalette(); return 'ok';", no_args(), error)) {
      std::fprintf(stderr, "webkit_typing: forgetting the untimed palette rounds failed: %s\n", error.c_str());
      return 1;
    }
    press(page, "Control+k");
    pump_for(300);
    for (const char* c = words[(r + 4 * o.warm_rounds) % 4]; *c; ++c) {
      press(page, std::string_view(c, 1));
      pump_for(120);
    }
    press(page, "Escape");
    pump_for(200);
    std::size_t now = ov_bench::files_under(shaders.dir);
    compiled += (r == 0 ? "; in the timed rounds " : r < 0 ? "; in an untimed round " : ", ") + std::to_string(now - cached);
    cached = now;
  }
  auto got = call_json(page, "return JSON.stringify(window.bench.palette);", no_args(), error);
  if (!got) {
    std::fprintf(stderr, "webkit_typing: reading the palette's times failed: %s\n", error.c_str());
    return 1;
  }
  auto sorted = [](const Json& a) {
    std::vector<double> v;
    for (auto& x : a) v.push_back(x.get<double>());
    std::sort(v.begin(), v.end());
    return v;
  };
  auto open = sorted((*got)["open"]), letters = sorted((*got)["letters"]), work = sorted((*got)["letterWork"]);
  double open95 = quantile(open, 0.95), work95 = quantile(work, 0.95);
  std::printf("command palette on %s: Ctrl+K to the list drawn with every row and the main thread free after the next frame (%zu):\n",
              contract_name(o.contract).c_str(), open.size());
  std::printf("  median %s, p95 %s, max %s   goal: under %g ms: %s\n", ms(quantile(open, 0.5)).c_str(), ms(open95).c_str(),
              ms(open.empty() ? NAN : open.back()).c_str(), goal_palette_open_ms, open95 < goal_palette_open_ms ? "met" : "MISSED");
  std::printf("  a typed letter to the list ranked again, laid out and drawn (the main thread free after the frame), less the wait for "
              "the display's next frame to begin (%zu):\n", work.size());
  std::printf("  median %s, p95 %s, max %s   goal: under %g ms: %s\n", ms(quantile(work, 0.5)).c_str(), ms(work95).c_str(),
              ms(work.empty() ? NAN : work.back()).c_str(), goal_palette_letter_ms,
              work95 < goal_palette_letter_ms ? "met" : "MISSED");
  std::printf("  the same with that wait: median %s, p95 %s, max %s\n", ms(quantile(letters, 0.5)).c_str(),
              ms(quantile(letters, 0.95)).c_str(), ms(letters.empty() ? NAN : letters.back()).c_str());
  if (!(*got)["open"].empty()) {
    auto w = got->find("warmedFirst");
    std::printf("  the first opening %s (the palette styled out of sight after the start beforehand: %s)\n",
                ms((*got)["open"][0].get<double>()).c_str(), w == got->end() ? "unknown" : w->get<bool>() ? "yes" : "no");
  }
  auto open_script = sorted((*got)["openScript"]), letter_scripts = sorted((*got)["letterScripts"]);
  if (!open_script.empty())
    std::printf("  of which in script, until the list is made (the rest is the browser's style, layout and painting): opening median %s, "
                "p95 %s; a letter median %s, p95 %s\n",
                ms(quantile(open_script, 0.5)).c_str(), ms(quantile(open_script, 0.95)).c_str(), ms(quantile(letter_scripts, 0.5)).c_str(),
                ms(quantile(letter_scripts, 0.95)).c_str());
  if (!shaders.disabled)
    std::printf("  shaders compiled by Mesa (entries added to its cache): before the palette's rounds %s\n", compiled.c_str());
  print_splits(page);
  std::fflush(stdout);
  return open.size() == rounds && !letters.empty() ? 0 : 1;
}

void usage() {
  std::fprintf(stderr,
               "usage: webkit_typing --page <folder> --contract <editor tree JSON> [--keys <count>] [--at <0..1>] [--settle <ms>] [--warm-rounds <n>] "
               "[--variant <names>] [--style <file>] [--css <rules>] [--check caret|theme|palette] [--label <text>] [--use-display] "
               "[--cold-shaders]\n");
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--use-display") {
      o.use_display = true;
      continue;
    }
    if (a == "--cold-shaders") {
      o.cold_shaders = true;
      continue;
    }
    if (!(v = value())) return std::nullopt;
    if (a == "--page") o.page = v;
    else if (a == "--contract") o.contract = v;
    else if (a == "--style") o.style = fs::path(v);
    else if (a == "--css") o.css = v;
    else if (a == "--variant") o.variant = v;
    else if (a == "--label") o.label = v;
    else if (a == "--keys") o.keys = std::atoi(v);
    else if (a == "--at") o.at = std::atof(v);
    else if (a == "--settle") o.settle_ms = std::atoi(v);
    else if (a == "--warm-rounds") o.warm_rounds = std::atoi(v);
    else if (a == "--check" && std::string_view(v) == "caret") o.caret = true;
    else if (a == "--check" && std::string_view(v) == "theme") o.theme = true;
    else if (a == "--check" && std::string_view(v) == "palette") o.palette = true;
    else return std::nullopt;
  }
  if (o.page.empty() || o.contract.empty() || o.keys < 0 || o.keys > 100000 || !(o.at >= 0 && o.at <= 1))
    return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto o = parse(argc, argv);
  if (!o) {
    usage();
    return 2;
  }
  Site site;
  for (const char* name : {"typing.html", "typing.js"}) {
    auto f = read_file(o->page / name);
    if (!f) {
      std::fprintf(stderr, "webkit_typing: %s is missing in %s (make it with bench/web/webkit-page.mjs)\n", name,
                   o->page.c_str());
      return 2;
    }
    site.files[name] = std::move(*f);
  }
  auto style = read_file(o->style ? *o->style : o->page / "style.css");
  auto contract = read_file(o->contract);
  if (!style || !contract) {
    std::fprintf(stderr, "webkit_typing: cannot read %s\n", (!style ? (o->style ? *o->style : o->page / "style.css") : o->contract).c_str());
    return 2;
  }
  // The contract goes to the page as one string argument: it must be UTF-8, and is bounded.
  constexpr std::size_t max_contract = 256u << 20;
  if (contract->size() > max_contract || !g_utf8_validate(contract->data(), static_cast<gssize>(contract->size()), nullptr)) {
    std::fprintf(stderr, "webkit_typing: %s is not a UTF-8 text of at most 256 MiB\n", o->contract.c_str());
    return 2;
  }
  site.files["style.css"] = *style + (o->css.empty() ? "" : "\n" + o->css + "\n");
  // The shell's policy for the page (its scripts are files of the page, so no digests are needed).
  site.csp = ov_webview::content_security_policy({});

  const fs::path user_cache = ov_bench::user_cache_folder();
  TempHome home;
  const ov_bench::ShaderCache shaders = ov_bench::use_shader_cache(o->cold_shaders, home.dir / "mesa", user_cache);
  std::optional<ovtest::Xvfb> xvfb;
  if (!o->use_display) {
    xvfb.emplace();
    if (xvfb->display().empty()) {
      std::printf("webkit_typing skipped: Xvfb did not start (is it installed?)\n");
      return exit_skipped;
    }
  }
  if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    std::printf("webkit_typing skipped: no X display to open the window on\n");
    return exit_skipped;
  }
  Page page;
  std::string error;
  if (!open_window(page, site, error)) {
    std::fprintf(stderr, "webkit_typing: %s\n", error.c_str());
    return 1;
  }
  print_heading(*o, shaders);
  auto opened = open_editor(page, *contract, *o, error);
  if (!opened) {
    std::fprintf(stderr, "webkit_typing: opening the contract failed: %s\n", error.c_str());
    return 1;
  }
  int status = o->caret     ? run_caret(page, *o)
               : o->theme   ? run_theme(page, *o)
               : o->palette ? run_palette(page, *o, shaders)
                            : run_typing(page, *opened, *o);
  gtk_widget_destroy(page.window);
  return status;
}

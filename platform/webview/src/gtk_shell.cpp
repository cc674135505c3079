// The shell over GTK 3 and WebKitGTK 4.1: the window, its web view, the ov:// scheme (page files
// and the command channel), the menu bar, dialogs, drops and the main loop.

#include "ov_webview/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ov_webview/page_folder.hpp"
#include "ov_webview/timeline.hpp"
#include "ov_webview/uri.hpp"
#include "webkit_setup.hpp"

namespace ov_webview {

namespace detail {

void register_ov_scheme(WebKitWebContext* context, WebKitURISchemeRequestCallback handler, gpointer data) {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "ov");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ov");
  webkit_web_context_register_uri_scheme(context, "ov", handler, data, nullptr);
}

// Returns a new reference, which the caller releases once the view holds its own. Windows opened
// by scripts are switched off here, and on_create and on_decide_policy refuse them as well.
// OV_WEBVIEW_CONSOLE set to exactly "1" sends the page's console messages to standard output.
WebKitSettings* new_page_settings(bool developer_tools) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (const char* c = std::getenv("OV_WEBVIEW_CONSOLE"); c && std::string_view(c) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return settings;
}
extern const std::string_view page_interface_js;
}

namespace {

// Untrusted input from the page is bounded: the largest request body the channel reads.
constexpr std::size_t max_body_bytes = 256u << 20;

// A null `s` matches nothing, so a URI that WebKit reports as null fails the callers' origin
// checks.
bool starts_with(const char* s, std::string_view prefix) {
  return s && std::string_view(s).starts_with(prefix);
}

// "ov://host/path?query" split into its parts.
struct OvUri {
  std::string host, path, query;
};
std::optional<OvUri> split_ov_uri(std::string_view uri) {
  if (!uri.starts_with("ov://")) return std::nullopt;
  uri.remove_prefix(5);
  auto frag = uri.find('#');
  if (frag != std::string_view::npos) uri = uri.substr(0, frag);
  OvUri u;
  auto slash = uri.find('/');
  u.host = std::string(uri.substr(0, slash));
  std::string_view rest = slash == std::string_view::npos ? "/" : uri.substr(slash);
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = std::string(rest);
  return u;
}

// Accepts 1 to 64 characters from a-z, 0-9, '_' and '.', so slashes, capitals and percent signs
// are refused. Command names and event names both go through it.
bool valid_command_name(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

// Sends `bytes` as the answer to `req`, which can be finished only once. The stream takes its own
// reference to `bytes`, so the caller still releases the one it holds.
void finish_response(WebKitURISchemeRequest* req, int status, const char* type, GBytes* bytes,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  // WebKit takes the bare media type here; parameters would make it unreadable.
  std::string mime(type);
  // "text/html; charset=utf-8" becomes "text/html" here; the full value still goes into the header
  // list below.
  if (auto semi = mime.find(';'); semi != std::string::npos) mime.resize(semi);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces the response's headers, so it carries the type as well.
  soup_message_headers_append(h, "Content-Type", type);
  for (auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The response takes over `h`, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Built once and shared by the channel's answers: only the page's origin may read them, they are
// not cached, and the browser must not guess another type.
const std::vector<std::pair<std::string, std::string>>& ipc_headers() {
  static const std::vector<std::pair<std::string, std::string>> h{
      {"Access-Control-Allow-Origin", std::string(page_origin)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"}};
  return h;
}

// Must run on the main thread. JSON and bytes both go out with status 200 and differ by content
// type. g_bytes_new copies the data, so the local text may go before WebKit has read the response.
void finish_answer(WebKitURISchemeRequest* req, Answer a) {
  GBytes* bytes = nullptr;
  int status = 200;
  const char* type = "application/json";
  if (auto* j = std::get_if<Json>(&a)) {
    // The replace handler writes U+FFFD for invalid UTF-8; the default one would throw from inside
    // a GLib callback.
    std::string text = j->dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes = g_bytes_new(text.data(), text.size());
  } else if (auto* b = std::get_if<Bytes>(&a)) {
    type = "application/octet-stream";
    bytes = g_bytes_new(b->data(), b->size());
  } else {
    auto& e = std::get<ErrorText>(a);
    status = 400;  // anything but 200 is an error text to the page
    type = "text/plain; charset=utf-8";
    bytes = g_bytes_new(e.text.data(), e.text.size());
  }
  finish_response(req, status, type, bytes, ipc_headers());
  g_bytes_unref(bytes);
}

// Flag shared with work that may outlive the shell. Posted tasks, timers and sinks hold it weakly
// and check it before they touch Impl: a failed lock or a false value means the shell is gone or
// going.
struct Alive {
  std::atomic<bool> yes{true};
};

}  // namespace

// The state behind GtkShell. GTK and WebKit objects belong to the main thread; the fields guarded
// by mirror_mutex are copies that other threads may read. Signal handlers and menu items hold raw
// pointers to this object, so it has to stay at one address until the window has been destroyed.
struct GtkShell::Impl {
  ShellConfig config;
  std::string csp;
  std::thread::id main;
  std::shared_ptr<Alive> alive = std::make_shared<Alive>();

  // Destroying the window in ~GtkShell also takes down box, menubar and view, which are only
  // borrowed here.
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  GtkAccelGroup* accel = nullptr;
  GtkCssProvider* css = nullptr;
  // GTK's dark preference as found at creation; Theme::system goes back to it.
  gboolean initial_prefer_dark = FALSE;

  CommandHandler handler;
  std::function<void(const std::string&)> menu_cb;
  std::function<void(std::vector<std::filesystem::path>)> drop_cb;
  std::function<void()> exit_cb;
  std::unique_ptr<Dialogs> dialogs;
  std::set<std::string> listened;
  // Set between drag-drop and the arrival of its data, so that on_drag_data takes only the data
  // this shell asked for.
  bool awaiting_drop = false;
  bool files_over = false;  // outside files are being dragged over the window
  // Web process crashes so far; on_crashed reloads the page for the first three.
  int crashes = 0;

  // One menu entry with an id. Its address is the user data of the signal handler, so the map
  // holds it through unique_ptr: the address must not change while the widget lives.
  struct Item {
    Impl* impl;
    std::string id;
    ItemKind kind;
    GtkWidget* widget;
    gulong handler = 0;
    GtkWidget* label = nullptr;
    GtkWidget* keys = nullptr;
  };
  std::map<std::string, std::unique_ptr<Item>, std::less<>> items;

  // What off-main-thread queries answer.
  mutable std::mutex mirror_mutex;
  std::string title;
  Size size;
  bool visible = false;
  double zoom = 1.0;
  // Kept in step with `items` by build, set_menu and the setters, so that item_state needs no GTK
  // call.
  std::map<std::string, ItemState, std::less<>> states;
  std::vector<std::string> refused;

  bool quit_requested = false;
  bool loop_running = false;
  int exit_code = 0;

  // Spell checking asked for before the page's first load has finished: loading the dictionaries
  // holds the main thread for about half a second, which would hold up the page's first requests
  // and commands, so they load once the page has loaded and sent them.
  std::optional<std::pair<bool, std::vector<std::string>>> spelling;
  bool page_loaded = false;

  bool on_main() const { return std::this_thread::get_id() == main; }

  // Applies the waiting choice and clears it, so when both timers fire (after the load, and at the
  // latest) the second finds nothing to do. An empty language list leaves WebKit's current
  // languages unchanged.
  void apply_spelling() {
    if (!spelling) return;
    auto [on, languages] = std::move(*spelling);
    spelling.reset();
    webkit_web_context_set_spell_checking_enabled(context, on);
    if (!languages.empty()) {
      std::vector<const gchar*> l;
      for (auto& s : languages) l.push_back(s.c_str());
      l.push_back(nullptr);
      webkit_web_context_set_spell_checking_languages(context, l.data());
    }
  }
  // Runs apply_spelling after `ms` milliseconds on the main thread, unless the shell has gone.
  void apply_spelling_after(guint ms) {
    struct Box {
      Impl* impl;
      std::weak_ptr<Alive> alive;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
          auto* b = static_cast<Box*>(p);
          if (auto a = b->alive.lock(); a && a->yes) b->impl->apply_spelling();
          return G_SOURCE_REMOVE;
        },
        new Box{this, alive}, [](gpointer p) { delete static_cast<Box*>(p); });
  }

  // Sends an event to the page through its one entry point (main thread).
  void emit_event(std::string_view event, const Json& payload) {
    // The guard in the script lets an event sent before the page's interface exists do nothing
    // instead of raising an error. The name is written as a JSON string, so a quote in it stays
    // part of the name, and the payload is escaped to ASCII. emit_event("files_dragged", true)
    // runs window.__ovShell&&window.__ovShell.emit("files_dragged",true).
    std::string js = "window.__ovShell&&window.__ovShell.emit(" + Json(std::string(event)).dump() + "," +
                     payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The page is told when outside files first come over the window and when they leave or drop.
  void set_files_over(bool over) {
    // Drag-motion fires for each pointer move; only a change is sent to the page.
    if (files_over == over) return;
    files_over = over;
    emit_event("files_dragged", over);
  }

  // Queues a task for the main loop, also when called on the main thread. GLib runs sources of
  // equal priority in the order they were added, which keeps the posting order; the default
  // priority, higher than the idle one, keeps tasks from waiting behind redraws. A task whose
  // shell has gone is freed without being run.
  void post(Task task) {
    struct Box {
      Task task;
      std::weak_ptr<Alive> alive;
    };
    auto* b = new Box{std::move(task), alive};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* b = static_cast<Box*>(p);
          if (auto a = b->alive.lock(); a && a->yes) b->task();
          return G_SOURCE_REMOVE;
        },
        b, [](gpointer p) { delete static_cast<Box*>(p); });
  }

  // ---- the ov:// scheme
  void serve_file(WebKitURISchemeRequest* req, const OvUri& u) {
    // Only the bare "/" stands for the start page. A configured page folder replaces the embedded
    // bundle completely: a file missing there is not looked up in the bundle.
    std::string path = u.path == "/" ? config.window.start_page : u.path;
    if (timeline_on()) timeline_mark("page file asked for: " + path);
    std::optional<std::string> bytes = !config.page_folder.empty() ? read_page_folder_file(config.page_folder, path)
                                       : config.page                ? config.page->read(path)
                                                                    : std::nullopt;
    if (!bytes) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers{{"X-Content-Type-Options", "nosniff"}};
    auto type = media_type(path);
    if (type.starts_with("text/html")) headers.emplace_back("Content-Security-Policy", csp);
    // Moved to the heap so that GBytes can use the data without a copy; the free function deletes
    // it with the last reference.
    auto* b = new std::string(std::move(*bytes));
    GBytes* gb = g_bytes_new_with_free_func(b->data(), b->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, b);
    finish_response(req, 200, std::string(type).c_str(), gb, headers);
    g_bytes_unref(gb);
  }

  // Carries a command's answer from the thread that gives it to the main thread, where WebKit has
  // to be called. It holds a reference to the request and hands it on at the first deliver: `req`
  // is emptied there, so neither a second call nor the destructor can use it again. `impl` may be
  // used only after `alive` has been checked, as a sink can outlive the shell.
  struct SchemeSink final : AnswerSink {
    WebKitURISchemeRequest* req;
    std::weak_ptr<Alive> alive;
    Impl* impl;
    SchemeSink(WebKitURISchemeRequest* r, Impl* i) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), alive(i->alive), impl(i) {}
    void deliver(Answer a) override {
      auto* r = std::exchange(req, nullptr);
      if (!r) return;
      auto finish = [r, a = std::move(a), alive = alive]() mutable {
        if (auto l = alive.lock(); l && l->yes) finish_answer(r, std::move(a));
        g_object_unref(r);
      };
      auto l = alive.lock();
      if (l && l->yes && impl->on_main()) {
        finish();
      } else if (l && l->yes) {
        impl->post(std::move(finish));
      } else {
        // The shell is gone; the request object is released where GLib releases it.
        g_idle_add([](gpointer p) -> gboolean { g_object_unref(p); return G_SOURCE_REMOVE; }, r);
      }
    }
    // `req` is still set here only when no answer was delivered. The reference is then dropped
    // from the main loop, because the sink may be destroyed on another thread.
    ~SchemeSink() override {
      if (req) g_idle_add([](gpointer p) -> gboolean { g_object_unref(p); return G_SOURCE_REMOVE; }, req);
    }
  };

  // Checks a channel request step by step: preflight, sender, method, body size, then the name.
  // Refusals go through `reply`, so the page gets them as error text with status 400. A path under
  // "/shell/" is carried out by shell_operation; other names go to the program's handler, which is
  // called on the main thread and holds up the window until it returns.
  void serve_ipc(WebKitURISchemeRequest* req, const OvUri& u) {
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    std::string m = method ? method : "";
    // The browser announces a cross-origin POST with a content type such as application/json by an
    // OPTIONS request, and sends the POST only after this answer. No command runs here, so it
    // comes before the sender check.
    if (m == "OPTIONS") {
      auto headers = ipc_headers();
      headers.emplace_back("Access-Control-Allow-Methods", "POST");
      headers.emplace_back("Access-Control-Allow-Headers", "content-type");
      GBytes* empty = g_bytes_new(nullptr, 0);
      finish_response(req, 204, "text/plain", empty, headers);
      g_bytes_unref(empty);
      return;
    }
    Reply reply(std::make_shared<SchemeSink>(req, this));
    // Only the page served from the embedded files reaches the channel.
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(req);
    const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
    // Both the view and the page it shows must match. The added "/" keeps a longer host name that
    // merely begins like the page's origin from passing.
    if (from != view || !starts_with(page, std::string(page_origin) + "/")) {
      reply.error("the command channel is only open to the program's own page");
      return;
    }
    if (m != "POST") {
      reply.error("commands are sent with POST");
      return;
    }
    std::string body;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
      char buf[65536];
      for (;;) {
        GError* err = nullptr;
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &err);
        if (n < 0) {
          reply.error(std::string("the request body could not be read: ") + err->message);
          g_error_free(err);
          g_object_unref(in);
          return;
        }
        if (n == 0) break;
        // Tested before the append, so `body` never grows beyond 256 << 20 = 268435456 bytes.
        if (body.size() + static_cast<std::size_t>(n) > max_body_bytes) {
          reply.error("the request body is larger than the channel accepts");
          g_object_unref(in);
          return;
        }
        body.append(buf, static_cast<std::size_t>(n));
      }
      g_object_unref(in);
    }
    std::string_view path = u.path;
    path.remove_prefix(1);
    if (path.starts_with("shell/")) {
      shell_operation(std::string(path.substr(6)), body, std::move(reply));
      return;
    }
    std::string command(path);
    if (timeline_on()) timeline_mark("command asked for: " + command);
    if (!valid_command_name(command)) {
      reply.error(unknown_command_text(command));
      return;
    }
    Body b;
    if (u.query == "raw") {
      // The query "raw" marks a binary body; with any other query, or none, the text is passed on
      // as JSON without being parsed here.
      b = Bytes(body.begin(), body.end());
    } else {
      b = JsonText{std::move(body)};
    }
    if (!handler) {
      reply.error(unknown_command_text(command));
      return;
    }
    // An exception must not travel through the C frames of WebKit and GLib that called this
    // function.
    try {
      handler(Call{std::move(command), std::move(b), std::move(reply)});
    } catch (...) {
      // The reply was moved into the call; its destructor has answered the page.
    }
  }

  // Operations that the shell carries out for the page without the program's handler. The
  // permission list comes first, so nothing is parsed for an operation that is not allowed, and an
  // unknown name is reported as such only when the list lets it through.
  void shell_operation(const std::string& op, const std::string& body, Reply reply) {
    if (!config.permissions.allows(op)) {
      reply.error("shell operation " + op + " is not permitted for this page");
      return;
    }
    // The last argument turns exceptions off: malformed JSON comes back as a discarded value,
    // which the next line replaces with an empty object. The operation then reports its missing
    // argument.
    Json args = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
    if (!args.is_object()) args = Json::object();
    auto event_name = [&]() -> std::optional<std::string> {
      auto it = args.find("event");
      if (it == args.end() || !it->is_string()) return std::nullopt;
      std::string e = *it;
      if (!valid_command_name(e)) return std::nullopt;
      return e;
    };
    if (op == ops::event_listen || op == ops::event_unlisten) {
      auto e = event_name();
      if (!e) return reply.error("an event name is needed");
      if (op == ops::event_listen) listened.insert(*e); else listened.erase(*e);
      return reply.json(nullptr);
    }
    if (op == ops::webview_set_zoom) {
      auto it = args.find("scale");
      if (it == args.end() || !it->is_number()) return reply.error("a zoom scale is needed");
      set_zoom(it->get<double>());
      return reply.json(nullptr);
    }
    if (op == ops::window_title) return reply.json(gtk_window_get_title(GTK_WINDOW(window)) ?: "");
    if (op == ops::window_inner_size) {
      Size s = current_size();
      return reply.json(Json{{"width", s.width}, {"height", s.height}});
    }
    if (op == ops::window_is_visible) return reply.json(static_cast<bool>(gtk_widget_get_visible(window)));
    if (op == ops::window_is_focused) return reply.json(static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window))));
    if (op == ops::window_is_maximized) return reply.json(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window))));
    if (op == ops::window_scale_factor) return reply.json(gtk_widget_get_scale_factor(window));
    reply.error("unknown shell operation " + op);
  }

  Size current_size() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    return {w, h};
  }

  void set_zoom(double factor) {
    // A factor of 0.1 becomes 0.25 and 9 becomes 5; zoom() answers the clamped value, not the one
    // asked for.
    factor = std::clamp(factor, 0.25, 5.0);
    webkit_web_view_set_zoom_level(view, factor);
    std::lock_guard lock(mirror_mutex);
    zoom = factor;
  }

  // ---- menus
  void standard_action(Standard kind) {
    switch (kind) {
      case Standard::undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
      case Standard::redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
      case Standard::cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
      case Standard::copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
      case Standard::paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
      case Standard::select_all: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
      case Standard::minimize: gtk_window_iconify(GTK_WINDOW(window)); break;
      case Standard::maximize:
        if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
        else gtk_window_maximize(GTK_WINDOW(window));
        break;
      case Standard::about:
        gtk_show_about_dialog(GTK_WINDOW(window), "program-name", config.identity.product_name.c_str(),
                              "version", config.identity.version.c_str(), "comments",
                              config.identity.description.c_str(), nullptr);
        break;
      case Standard::quit:
      case Standard::close_window: request_quit(0); break;
      default: break;
    }
  }

  // Builds an item whose label, keys and action come from the shell. It has no id, so clicking it
  // does not reach menu_cb and item_state does not know it. Null means the kind has no counterpart
  // here, and build() leaves it out.
  GtkWidget* standard_item(Standard kind) {
    struct Spec {
      const char* label;
      const char* accel;  // in the menu notation
      bool bind;          // editing keys stay with the web view: shown, not bound
    };
    Spec s{};
    switch (kind) {
      case Standard::about: s = {"About", nullptr, false}; break;
      case Standard::quit: s = {"Quit", "CmdOrCtrl+Q", true}; break;
      case Standard::close_window: s = {"Close Window", "CmdOrCtrl+W", true}; break;
      case Standard::undo: s = {"Undo", "CmdOrCtrl+Z", false}; break;
      case Standard::redo: s = {"Redo", "CmdOrCtrl+Shift+Z", false}; break;
      case Standard::cut: s = {"Cut", "CmdOrCtrl+X", false}; break;
      case Standard::copy: s = {"Copy", "CmdOrCtrl+C", false}; break;
      case Standard::paste: s = {"Paste", "CmdOrCtrl+V", false}; break;
      case Standard::select_all: s = {"Select All", "CmdOrCtrl+A", false}; break;
      case Standard::minimize: s = {"Minimize", nullptr, false}; break;
      case Standard::maximize: s = {"Maximize", nullptr, false}; break;
      default: return nullptr;  // items of another desktop
    }
    std::string label = s.label;
    if (kind == Standard::about) label += " " + config.identity.product_name;
    GtkWidget* item = gtk_menu_item_new();
    labelled(item, label, s.accel ? s.accel : "");
    if (s.accel && s.bind) add_accel(item, s.accel);
    struct Ctx {
      Impl* impl;
      Standard kind;
    };
    auto* ctx = new Ctx{this, kind};
    // The closure's destroy notify frees the context together with the item, so replacing the menu
    // does not leak it.
    g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                            auto* c = static_cast<Ctx*>(p);
                            c->impl->standard_action(c->kind);
                          }),
                          ctx, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); },
                          GConnectFlags{});
    return item;
  }

  // The item's label, and its keys as this desktop writes them ("Ctrl+Shift+S") at the right;
  // GTK's own accelerator label would write "Shift+Ctrl+S".
  std::pair<GtkWidget*, GtkWidget*> labelled(GtkWidget* item, const std::string& label, const std::string& accel) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* name = gtk_label_new(label.c_str());
    gtk_label_set_xalign(GTK_LABEL(name), 0.0f);
    gtk_widget_set_hexpand(name, TRUE);
    gtk_box_pack_start(GTK_BOX(box), name, TRUE, TRUE, 0);
    GtkWidget* keys = nullptr;
    // Keys that cannot be parsed are not shown, and add_accel does not bind them either.
    if (!accel.empty())
      if (auto a = parse_accelerator(accel)) {
        keys = gtk_label_new(a->label().c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
        gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
      }
    // The box takes the place of GTK's own label child; the returned labels belong to it and live
    // as long as the item.
    gtk_container_add(GTK_CONTAINER(item), box);
    return {name, keys};
  }

  // Handles a click on an item with an id. GTK has already flipped a check item's mark, so the new
  // state is copied before the callback can ask for it. The lock ends before menu_cb runs;
  // otherwise a callback that calls item_state would deadlock.
  static void on_item_activate(GtkMenuItem*, gpointer p) {
    auto* item = static_cast<Item*>(p);
    Impl* impl = item->impl;
    if (item->kind == ItemKind::check) {
      std::lock_guard lock(impl->mirror_mutex);
      impl->states[item->id].checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget));
    }
    if (impl->menu_cb) impl->menu_cb(item->id);
  }

  // Binds the keys in the window's accelerator group, so they work while the menu is closed;
  // on_key_press decides when that group gets its turn. Text that either parser rejects binds
  // nothing.
  void add_accel(GtkWidget* w, const std::string& text) {
    if (text.empty()) return;
    auto a = parse_accelerator(text);
    if (!a) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(a->gtk_name().c_str(), &key, &mods);
    // No visible flag is given, because labelled() already shows the keys.
    if (key) gtk_widget_add_accelerator(w, "activate", accel, key, mods, GtkAccelFlags{});
  }

  // Fills one menu, recursing through submenu(). A separator is held back until another item
  // follows, so it never comes first, last or twice in a row, even where a standard item was left
  // out. Cut, separator, left-out item, separator, Quit gives Cut, one separator, Quit.
  void build(GtkWidget* shell, const std::vector<MenuEntry>& entries) {
    bool last_separator = true;  // no separator first
    GtkWidget* pending_separator = nullptr;
    auto append = [&](GtkWidget* w) {
      if (pending_separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), pending_separator);
        pending_separator = nullptr;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
      last_separator = false;
    };
    for (auto& e : entries) {
      if (auto* m = std::get_if<MenuItem>(&e)) {
        GtkWidget* w = gtk_menu_item_new();
        auto [name, keys] = labelled(w, m->label, m->accelerator);
        add_accel(w, m->accelerator);
        gtk_widget_set_sensitive(w, m->enabled);
        auto item = std::make_unique<Item>(Item{this, m->id, ItemKind::plain, w, 0, name, keys});
        item->handler = g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), item.get());
        {
          std::lock_guard lock(mirror_mutex);
          states[m->id] = {ItemKind::plain, m->enabled, false};
        }
        // Moving the unique_ptr does not move the Item, so the pointer given to the signal stays
        // valid.
        items[m->id] = std::move(item);
        append(w);
      } else if (auto* c = std::get_if<CheckItem>(&e)) {
        GtkWidget* w = gtk_check_menu_item_new();
        auto [name, keys] = labelled(w, c->label, c->accelerator);
        // The mark is set before the handler is connected, so building a menu does not count as a
        // click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), c->checked);
        add_accel(w, c->accelerator);
        gtk_widget_set_sensitive(w, c->enabled);
        auto item = std::make_unique<Item>(Item{this, c->id, ItemKind::check, w, 0, name, keys});
        item->handler = g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), item.get());
        {
          std::lock_guard lock(mirror_mutex);
          states[c->id] = {ItemKind::check, c->enabled, c->checked};
        }
        items[c->id] = std::move(item);
        append(w);
      } else if (std::holds_alternative<Separator>(e)) {
        if (!last_separator && !pending_separator) pending_separator = gtk_separator_menu_item_new();
      } else if (auto* s = std::get_if<StandardItem>(&e)) {
        if (GtkWidget* w = standard_item(s->kind)) append(w);
      } else if (auto* sub = std::get_if<Submenu>(&e)) {
        append(submenu(*sub));
      }
    }
    if (pending_separator) gtk_widget_destroy(pending_separator);  // never a trailing one
  }

  GtkWidget* submenu(const Submenu& s) {
    GtkWidget* top = gtk_menu_item_new_with_label(s.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    build(menu, s.entries);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    return top;
  }

  // The first call decides the exit code. Before run() it only records the request, as
  // gtk_main_quit would have no loop to end; run() then skips the loop.
  void request_quit(int code) {
    if (quit_requested) return;
    quit_requested = true;
    exit_code = code;
    if (loop_running) gtk_main_quit();
  }
};

namespace {

// Set by create and cleared by the destructor. The scheme handler stays registered with the web
// context after a shell has gone, so on_scheme looks here and answers "not found" when there is
// none.
GtkShell::Impl* current = nullptr;  // the one shell of the process (the scheme is registered once)

// WebKit hands the page's frames to the window as DMA-BUF buffers by default. Without a GPU render
// node (a virtual display such as Xvfb, a container, a remote session) those buffers cannot be the
// GPU's, yet WebKit first sets that renderer up in this process and in the web process, which costs
// the start about 80 ms under Xvfb (the web process asks for the page that much later); its
// shared-memory frames need no set-up. A choice the environment already makes stands. Decided before
// the first web context, the first thing of WebKit's to read it.
void use_shared_memory_frames_without_gpu() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  std::error_code ec;
  // With the error_code form a missing /dev/dri gives an empty range, which counts as having no
  // GPU.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// WebKitGTK 2.50's JavaScriptCore now and then corrupts a WebAssembly function's state while it moves
// functions between its tiers in the middle of a long call: the page's first import of a large
// document into its replica then fails in about one start in thirty with "call_indirect to a null
// table entry", "Out of bounds memory access" or an abort, inside the CRDT library (bench/web/README.md).
// The same calls never fail in V8 or without that tier change. Compiling the module with the baseline
// JIT before it runs and keeping it there (no interpreter tier, no optimising tier) removes the
// change at about the speed of a start; switching off only loop entry leaves the first import
// interpreted, three to four times slower. JSC_* variables reach the web process through its
// environment; a choice already made there stands. Decided before the first web context, as
// JavaScriptCore reads its options once per process.
void keep_wasm_in_one_tier() {
  for (const char* name : {"JSC_useWasmIPInt", "JSC_useWasmLLInt", "JSC_useOMGJIT"}) ::setenv(name, "0", 0);
}

void on_scheme(WebKitURISchemeRequest* req, gpointer) {
  auto u = split_ov_uri(webkit_uri_scheme_request_get_uri(req));
  if (current && u && u->host == "app") return current->serve_file(req, *u);
  if (current && u && u->host == "ipc") return current->serve_ipc(req, *u);
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nothing is served there");
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

// Answers WebKit's question whether a navigation may go ahead: TRUE means it was decided here,
// FALSE leaves it to WebKit's default. A link to another site is ignored and its URI kept for
// refused_navigations().
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // Has to come before the cast, as a response decision is not a navigation decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page stays on the embedded files; links and scripts cannot take the view elsewhere,
  // and no second window is ever opened.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (starts_with(uri, std::string(page_origin) + "/") || (uri && std::string_view(uri) == "about:blank"))) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  {
    std::lock_guard lock(impl->mirror_mutex);
    impl->refused.emplace_back(uri ? uri : "");
  }
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// Null tells WebKit that no new view was made, so window.open in the page opens nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Requests such as location or camera access are denied without asking; TRUE keeps WebKit's
// default handler out.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
  webkit_permission_request_deny(req);
  return TRUE;
}

// After the page's first load: the spelling dictionaries a little later, once its start-up commands
// have been answered.
constexpr guint spelling_after_load_ms = 500;
// When the page never finishes loading, they load after this long all the same.
constexpr guint spelling_at_latest_ms = 5000;

// Starts the short spelling timer at the first finished load and ignores later ones, such as
// reloads after a crash. Once page_loaded is set, set_spell_checking applies its choice at once.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (timeline_on()) {
    // Indexed by the WebKitLoadEvent value, 0 to 3, so the order has to follow that enum.
    static constexpr const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) timeline_mark(names[event]);
  }
  if (event != WEBKIT_LOAD_FINISHED || impl->page_loaded) return;
  impl->page_loaded = true;
  if (impl->spelling) impl->apply_spelling_after(spelling_after_load_ms);
}

// The first three crashes are answered with a reload and the fourth is not, so a page that crashes
// while loading cannot loop for ever. The count is not reset by a good load.
gboolean on_crashed(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (!impl->quit_requested && ++impl->crashes <= 3) webkit_web_view_reload(view);
  return FALSE;
}

// GTK runs a window's accelerators before the focused widget sees a key. Here the page comes
// first: the web view passes every key to the page and, when the page leaves it unhandled,
// WebKit sends the same key through the window again; only then may a menu accelerator take it.
// So each key press runs its command once, from the page's own keys or from the menu.
gboolean on_key_press(GtkWidget* w, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(w);
  // When WebKit sends an unhandled key a second time, the web view declines it here and the
  // accelerators below get their turn.
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  // The window's own key bindings; the event goes no further, or the web view would send it to
  // the page a second time.
  gtk_bindings_activate_event(G_OBJECT(w), event);
  return TRUE;
}

// The close button quits just as the menu does. TRUE stops GTK's default, which would destroy the
// window while the shell still holds its pointer.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->request_quit(0);
  return TRUE;  // the window goes when the shell does
}

// Keeps the size copy current for inner_size() on other threads. The event also comes for moves,
// which write the same size again. FALSE lets GTK go on with its own handling.
gboolean on_configure(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  std::lock_guard lock(impl->mirror_mutex);
  impl->size = {width, height};
  return FALSE;
}

// True for a drag that offers text/uri-list and starts in another program. GTK knows a source
// widget only for drags begun in this process, so links dragged within the page stay with WebKit.
bool external_file_drag(GtkWidget*, GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // a drag inside the page
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// TRUE claims the drag before the web view's own handler runs, and FALSE leaves other drags to it.
// The status has to be sent for each motion, or the source takes the drop as not accepted.
gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  if (!external_file_drag(w, ctx)) return FALSE;
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  static_cast<GtkShell::Impl*>(data)->set_files_over(true);
  return TRUE;  // handled here: the page never sees files dragged in
}

// GTK sends drag-leave both when the files leave and just before they are dropped.
void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer data) {
  if (!external_file_drag(w, ctx)) return;
  // This signal has no return value to stop it with, so its emission is stopped by name; the web
  // view would otherwise see a drag leave that it never saw enter.
  g_signal_stop_emission_by_name(w, "drag-leave");
  static_cast<GtkShell::Impl*>(data)->set_files_over(false);
}

// Only asks for the data; the paths arrive later in on_drag_data. Clearing the files_over state
// again does no harm after a drag-leave, as set_files_over ignores a repeated value.
gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  if (!external_file_drag(w, ctx)) return FALSE;
  static_cast<GtkShell::Impl*>(data)->set_files_over(false);
  static_cast<GtkShell::Impl*>(data)->awaiting_drop = true;
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

// Takes the data that on_drag_drop asked for. Data the web view requested itself passes through
// untouched, as awaiting_drop is false then. For the shell's own request the emission is stopped,
// so the web view does not handle data it never asked for.
void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                  guint time, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (!impl->awaiting_drop) return;
  impl->awaiting_drop = false;
  g_signal_stop_emission_by_name(w, "drag-data-received");
  std::vector<std::filesystem::path> paths;
  if (gchar** uris = gtk_selection_data_get_uris(sel)) {
    for (gchar** u = uris; *u; ++u)
      if (auto p = file_uri_to_path(*u)) paths.push_back(std::move(*p));
    g_strfreev(uris);
  }
  // Tells the source that the drop is over and that nothing is to be deleted, also when no usable
  // path was found. It comes before the callback, so a slow callback does not keep the other
  // program waiting.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  if (impl->drop_cb && !paths.empty()) impl->drop_cb(std::move(paths));
}

// File patterns are case-sensitive, so each letter becomes a set of both forms: "Md7" gives
// "*.[mM][dD]7". The extension is expected without its dot.
std::string case_free_pattern(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      p += '[';
      p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      p += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

// File dialogs through GTK's native chooser, for use on the main thread. Both methods go through
// run(), which returns at once; `done` is called later from the main loop with the chosen path, or
// with none after a cancel.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkShell::Impl* impl) : impl_(impl) {}

  void pick_open(const OpenDialog& d, DialogDone done) override {
    run(GTK_FILE_CHOOSER_ACTION_OPEN, d.title, d.filters, d.folder, "", std::move(done));
  }
  void pick_save(const SaveDialog& d, DialogDone done) override {
    run(GTK_FILE_CHOOSER_ACTION_SAVE, d.title, d.filters, d.folder, d.file_name, std::move(done));
  }

 private:
  void run(GtkFileChooserAction action, const std::string& title, const std::vector<FileFilter>& filters,
           const std::optional<std::filesystem::path>& folder, const std::string& name, DialogDone done) {
    GtkFileChooserNative* n = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(impl_->window), action,
        action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(n);
    for (auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (auto& e : f.extensions) gtk_file_filter_add_pattern(filter, case_free_pattern(e).c_str());
      gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    if (folder) gtk_file_chooser_set_current_folder(fc, folder->c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // GTK then asks before an existing file is chosen, so `done` gets such a path only after the
      // person has agreed.
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(n), TRUE);
    auto* cb = new DialogDone(std::move(done));
    g_signal_connect_data(n, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer p) {
                            auto* cb = static_cast<DialogDone*>(p);
                            std::optional<std::filesystem::path> chosen;
                            if (response == GTK_RESPONSE_ACCEPT) {
                              if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
                                chosen = std::filesystem::path(f);
                                g_free(f);
                              }
                            }
                            // Moved out before the unref, because releasing the dialog can destroy
                            // the closure and with it the DialogDone behind `cb`. Calling it last
                            // also lets it open another dialog.
                            DialogDone done = std::move(*cb);
                            *cb = nullptr;
                            g_object_unref(dlg);
                            if (done) done(std::move(chosen));
                          }),
                          cb, [](gpointer p, GClosure*) { delete static_cast<DialogDone*>(p); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
  }
  GtkShell::Impl* impl_;
};

}  // namespace

// Counts different pixel values, alpha included: 1 for a picture of one plain colour, 0 for an
// empty one.
std::size_t Image::distinct_colours() const {
  std::set<std::uint32_t> s(argb.begin(), argb.end());
  return s.size();
}

// Expects argb to hold width * height pixels in rows without padding. It works on a copy because
// cairo wants a writable buffer and this method is const.
bool Image::write_png(const std::string& path) const {
  if (width <= 0 || height <= 0) return false;
  auto copy = argb;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(copy.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// GTK is initialised on the first call and the result is kept, so a display that appears later is
// not noticed.
bool display_available() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

// Builds the window and starts loading the page; nothing is served or drawn until the event loop
// runs. The order matters: environment variables before the first web context, the scheme before
// the load, and `current` before the load as well, because on_scheme looks there. The calling
// thread is recorded as the main thread. Only one shell can exist at a time, but another can be
// made after it is destroyed.
std::expected<std::unique_ptr<GtkShell>, ShellError> GtkShell::create(const ShellConfig& config) {
  if (!display_available()) return std::unexpected(ShellError{"no display to open the window on"});
  if (current) return std::unexpected(ShellError{"the shell's window exists already"});
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  p->config = config;
  p->main = std::this_thread::get_id();
  if (!config.page_folder.empty()) {
    // The folder's scripts change while a developer works on the page; their digests are read at start.
    std::vector<std::string> digests = page_folder_script_digests(config.page_folder);
    std::vector<std::string_view> views(digests.begin(), digests.end());
    p->csp = content_security_policy(views);
  } else {
    // Without a bundle the digest list is empty, which leaves 'self' and 'wasm-unsafe-eval' as the
    // script sources.
    p->csp = content_security_policy(config.page ? config.page->script_digests()
                                                 : std::span<const std::string_view>{});
  }
  p->dialogs = std::make_unique<GtkDialogs>(p);
  p->title = config.window.title.empty() ? config.identity.product_name : config.window.title;

  timeline_mark("shell: making the window");
  // Static because the default web context and its scheme handler last as long as the process: a
  // later shell reuses both.
  static bool scheme_registered = false;
  if (!scheme_registered) {
    use_shared_memory_frames_without_gpu();
    keep_wasm_in_one_tier();
  }
  p->context = webkit_web_context_get_default();
  if (!scheme_registered) {
    detail::register_ov_scheme(p->context, on_scheme, nullptr);
    if (timeline_on())
      g_signal_connect(p->context, "initialize-web-extensions",
                       G_CALLBACK(+[](WebKitWebContext*, gpointer) { timeline_mark("web process launching"); }), nullptr);
    scheme_registered = true;
  }

  WebKitSettings* settings = detail::new_page_settings(config.window.developer_tools);
  // Settled for running as root under Xvfb (WebKitGTK 2.50, API 4.1): nothing has to be forced.
  // The bubblewrap sandbox of the web process is opt-in in this API and stays off, so
  // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is not needed; the default hardware-acceleration
  // policy renders in software when there is no GPU (Xvfb has none), and snapshots of that
  // rendering work; no WEBKIT_DISABLE_COMPOSITING_MODE or LIBGL_ALWAYS_SOFTWARE is set, and
  // WEBKIT_DISABLE_DMABUF_RENDERER only where there is no GPU (above). This API has no
  // background-throttling switch; a window that must run unthrottled while hidden is mapped
  // off-screen instead (below).

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string js(detail::page_interface_js);
  // Injected at document start, so the page's interface is in place before the page's own scripts
  // run; frames inside the page do not get it.
  WebKitUserScript* script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  // The context and the content manager can be set only at construction, so they are passed as
  // properties here.
  p->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", p->context, "settings",
                                         settings, "user-content-manager", ucm, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(p->window), p->title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(p->window), config.window.width, config.window.height);
  GdkGeometry geo{};
  geo.min_width = config.window.min_width;
  geo.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(p->window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(p->window), config.window.resizable);
  // Icon data of any other length is ignored, as the pixbuf is told to expect size rows of size *
  // 4 bytes.
  if (config.icon && config.icon->rgba.size() == WindowIcon::size * WindowIcon::size * 4) {
    GBytes* b = g_bytes_new(config.icon->rgba.data(), config.icon->rgba.size());
    GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::size,
                                               WindowIcon::size, WindowIcon::size * 4);
    gtk_window_set_icon(GTK_WINDOW(p->window), pix);
    g_object_unref(pix);
    g_bytes_unref(b);
  }
  p->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(p->window), p->accel);
  p->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed from the end, which leaves the start of the box to the menu bar.
  gtk_box_pack_end(GTK_BOX(p->box), GTK_WIDGET(p->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(p->window), p->box);
  gtk_widget_show_all(p->box);
  {
    GtkSettings* gs = gtk_settings_get_default();
    if (gs) g_object_get(gs, "gtk-application-prefer-dark-theme", &p->initial_prefer_dark, nullptr);
  }
  p->size = {config.window.width, config.window.height};

  g_signal_connect(p->window, "delete-event", G_CALLBACK(on_delete), p);
  g_signal_connect(p->window, "key-press-event", G_CALLBACK(on_key_press), p);
  g_signal_connect(p->window, "configure-event", G_CALLBACK(on_configure), p);
  g_signal_connect(p->view, "decide-policy", G_CALLBACK(on_decide_policy), p);
  g_signal_connect(p->view, "create", G_CALLBACK(on_create), p);
  g_signal_connect(p->view, "permission-request", G_CALLBACK(on_permission), p);
  g_signal_connect(p->view, "web-process-terminated", G_CALLBACK(on_crashed), p);
  g_signal_connect(p->view, "load-changed", G_CALLBACK(on_load_changed), p);
  if (config.window.shell_takes_file_drops) {
    g_signal_connect(p->view, "drag-motion", G_CALLBACK(on_drag_motion), p);
    g_signal_connect(p->view, "drag-leave", G_CALLBACK(on_drag_leave), p);
    g_signal_connect(p->view, "drag-drop", G_CALLBACK(on_drag_drop), p);
    g_signal_connect(p->view, "drag-data-received", G_CALLBACK(on_drag_data), p);
  }

  if (!config.window.background_throttling) {
    // WebKit treats a window that is not mapped as hidden and stops animation frames and
    // rendering there. A window that must stay hidden yet run at full pace (the self-test) is
    // mapped far outside every screen instead, kept out of task bars and never focused.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(p->window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(p->window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(p->window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(p->window), FALSE);
    gtk_window_move(GTK_WINDOW(p->window), -32000, -32000);
    gtk_widget_show(p->window);
  }

  current = p;
  std::string start = std::string(page_origin) + config.window.start_page;
  webkit_web_view_load_uri(p->view, start.c_str());
  timeline_mark("shell: page asked for");
  if (config.window.visible) gtk_widget_show(p->window);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The flag goes false first, so that work still queued leaves Impl alone. Destroying the window
// takes the view and the menus with it; css and accel are references of their own and are released
// separately. The web context is the process's default one and stays.
GtkShell::~GtkShell() {
  impl_->alive->yes = false;
  if (current == impl_.get()) current = nullptr;
  impl_->items.clear();
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->css) g_object_unref(impl_->css);
  if (impl_->accel) g_object_unref(impl_->accel);
}

// Off the main thread, a window operation is posted to it and runs there in order.
#define OV_ON_MAIN(call)                                  \
  if (!impl_->on_main()) {                                \
    impl_->post([=, this]() mutable { call; });           \
    return;                                               \
  }

// Commands that arrive while no handler is set are answered as unknown.
void GtkShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

// Off the main thread the event is posted as a second call of emit. The name is copied, because
// the text behind the string_view may be gone by the time the task runs.
void GtkShell::emit(std::string_view event, Json payload) {
  if (!impl_->on_main()) {
    impl_->post([this, e = std::string(event), p = std::move(payload)]() mutable { emit(e, std::move(p)); });
    return;
  }
  impl_->emit_event(event, payload);
}

// Replaces the whole bar. It is validated first, so a refused one leaves the present menu in
// place. The old widgets are destroyed before `items` is cleared, because their signal handlers
// point into it. Off the main thread the call is refused, not posted.
std::expected<void, ShellError> GtkShell::set_menu(const MenuBar& bar) {
  if (auto v = validate(bar); !v) return v;
  if (!impl_->on_main()) return std::unexpected(ShellError{"the menu bar is built on the main thread"});
  if (impl_->menubar) gtk_widget_destroy(impl_->menubar);
  impl_->items.clear();
  {
    std::lock_guard lock(impl_->mirror_mutex);
    impl_->states.clear();
  }
  impl_->menubar = gtk_menu_bar_new();
  for (auto& menu : bar) gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menubar), impl_->submenu(menu));
  gtk_box_pack_start(GTK_BOX(impl_->box), impl_->menubar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(impl_->box), impl_->menubar, 0);
  gtk_widget_show_all(impl_->menubar);
  return {};
}

void GtkShell::on_menu(std::function<void(const std::string&)> callback) { impl_->menu_cb = std::move(callback); }

// Off the main thread the change is posted and the answer comes from the mirrored states: it says
// that the id is known, not that the change has been made.
bool GtkShell::set_enabled(std::string_view id, bool enabled) {
  if (!impl_->on_main()) {
    impl_->post([this, i = std::string(id), enabled] { set_enabled(i, enabled); });
    return item_state(id).has_value();
  }
  auto it = impl_->items.find(id);
  if (it == impl_->items.end()) return false;
  gtk_widget_set_sensitive(it->second->widget, enabled);
  std::lock_guard lock(impl_->mirror_mutex);
  impl_->states[it->first].enabled = enabled;
  return true;
}

bool GtkShell::set_checked(std::string_view id, bool checked) {
  if (!impl_->on_main()) {
    impl_->post([this, i = std::string(id), checked] { set_checked(i, checked); });
    auto s = item_state(id);
    return s && s->kind == ItemKind::check;
  }
  auto it = impl_->items.find(id);
  if (it == impl_->items.end() || it->second->kind != ItemKind::check) return false;
  auto& item = *it->second;
  // GTK activates a check item when its mark changes; that is no click, so the callback is held.
  g_signal_handler_block(item.widget, item.handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), checked);
  g_signal_handler_unblock(item.widget, item.handler);
  std::lock_guard lock(impl_->mirror_mutex);
  impl_->states[it->first].checked = checked;
  return true;
}

// Reads only the mirrored copy. It must not be called with mirror_mutex held, as a std::mutex
// cannot be locked twice by one thread.
std::optional<ItemState> GtkShell::item_state(std::string_view id) const {
  std::lock_guard lock(impl_->mirror_mutex);
  auto it = impl_->states.find(id);
  if (it == impl_->states.end()) return std::nullopt;
  return it->second;
}

void GtkShell::set_title(std::string title) {
  {
    // The copy changes at once on the calling thread, so title() gives the new text while the GTK
    // change is still queued.
    std::lock_guard lock(impl_->mirror_mutex);
    impl_->title = title;
  }
  OV_ON_MAIN(set_title(title))
  gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
}

std::string GtkShell::title() const {
  std::lock_guard lock(impl_->mirror_mutex);
  return impl_->title;
}

Size GtkShell::inner_size() const {
  if (impl_->on_main()) return impl_->current_size();
  std::lock_guard lock(impl_->mirror_mutex);
  return impl_->size;
}

bool GtkShell::is_visible() const {
  std::lock_guard lock(impl_->mirror_mutex);
  return impl_->visible;
}

void GtkShell::show() {
  OV_ON_MAIN(show())
  gtk_widget_show(impl_->window);
  std::lock_guard lock(impl_->mirror_mutex);
  impl_->visible = true;
}

void GtkShell::present() {
  OV_ON_MAIN(present())
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
  std::lock_guard lock(impl_->mirror_mutex);
  impl_->visible = true;
}

std::expected<void, ShellError> GtkShell::set_theme(Theme theme) {
  if (!impl_->on_main()) {
    impl_->post([this, theme] { (void)set_theme(theme); });
    return {};
  }
  GtkSettings* gs = gtk_settings_get_default();
  if (!gs) return std::unexpected(ShellError{"the window's theme cannot be set"});
  // GTK has only a dark preference: light switches it off, and system restores the value found at
  // creation.
  gboolean dark = theme == Theme::system ? impl_->initial_prefer_dark : theme == Theme::dark;
  g_object_set(gs, "gtk-application-prefer-dark-theme", dark, nullptr);
  return {};
}

// Colours both the web view and the window behind it, so the same colour shows where the page has
// not painted yet. The style provider is added once and then reloaded, so earlier colours do not
// pile up.
void GtkShell::set_background(Rgb c) {
  OV_ON_MAIN(set_background(c))
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
  webkit_web_view_set_background_color(impl_->view, &rgba);
  if (!impl_->css) {
    impl_->css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(impl_->window),
                                   GTK_STYLE_PROVIDER(impl_->css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The text is 37 characters and the final null, as each channel prints as exactly two digits.
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", c.r, c.g, c.b);
  gtk_css_provider_load_from_data(impl_->css, css, -1, nullptr);
}

void GtkShell::set_zoom(double factor) {
  OV_ON_MAIN(set_zoom(factor))
  impl_->set_zoom(factor);
}

double GtkShell::zoom() const {
  std::lock_guard lock(impl_->mirror_mutex);
  return impl_->zoom;
}

void GtkShell::set_spell_checking(bool on, std::vector<std::string> languages) {
  OV_ON_MAIN(set_spell_checking(on, languages))
  const bool waiting = impl_->spelling.has_value();
  impl_->spelling.emplace(on, std::move(languages));
  if (impl_->page_loaded) {
    impl_->apply_spelling();
  } else if (!waiting) {
    // Only the first request before the load starts this timer; a later one replaces the waiting
    // choice, and whichever timer fires first applies the newest.
    impl_->apply_spelling_after(spelling_at_latest_ms);
  }
}

// Answers what the web context uses now; a choice still waiting for the page to load does not show
// here.
std::pair<bool, std::vector<std::string>> GtkShell::spell_checking() const {
  std::pair<bool, std::vector<std::string>> r{webkit_web_context_get_spell_checking_enabled(impl_->context) != FALSE, {}};
  if (const gchar* const* l = webkit_web_context_get_spell_checking_languages(impl_->context))
    for (; *l; ++l) r.second.emplace_back(*l);
  return r;
}

std::expected<void, ShellError> GtkShell::open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return std::unexpected(ShellError{text});  // the reason alone: the caller words the sentence
  }
  return {};
}

void GtkShell::on_file_drop(std::function<void(std::vector<std::filesystem::path>)> cb) {
  impl_->drop_cb = std::move(cb);
}

Dialogs& GtkShell::dialogs() { return *impl_->dialogs; }

void GtkShell::set_dialogs(std::unique_ptr<Dialogs> dialogs) {
  // Null keeps the present dialogs, so dialogs() always has an object to refer to.
  if (dialogs) impl_->dialogs = std::move(dialogs);
}

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

// Queued even on the main thread, so a task never runs inside dispatch itself.
void GtkShell::dispatch(Task task) { impl_->post(std::move(task)); }

void GtkShell::on_exit(std::function<void()> callback) { impl_->exit_cb = std::move(callback); }

void GtkShell::quit(int code) {
  OV_ON_MAIN(quit(code))
  impl_->request_quit(code);
}

// Runs the GTK loop until request_quit ends it, then the exit callback, which also runs when the
// quit came before the loop. The window still exists at that point, as only the destructor takes
// it down. The quit flag is not reset, so a later run() does not start the loop again.
int GtkShell::run() {
  if (!impl_->quit_requested) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  if (impl_->exit_cb) impl_->exit_cb();
  return impl_->exit_code;
}

// Reads the text from the label widgets and not from the menu description, so the answer is what
// the menu really shows. Main thread only.
std::optional<GtkShell::ShownItem> GtkShell::shown_item(std::string_view id) const {
  auto it = impl_->items.find(id);
  if (it == impl_->items.end()) return std::nullopt;
  const auto& item = *it->second;
  ShownItem shown;
  if (item.label) shown.label = gtk_label_get_text(GTK_LABEL(item.label));
  if (item.keys) shown.keys = gtk_label_get_text(GTK_LABEL(item.keys));
  return shown;
}

// Goes through GTK like a real click, so a check item flips and menu_cb is called; a disabled item
// answers false.
bool GtkShell::activate_menu_item(std::string_view id) {
  auto it = impl_->items.find(id);
  if (it == impl_->items.end() || !gtk_widget_is_sensitive(it->second->widget)) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second->widget));
  return true;
}

// Runs `body` as the body of an async function in the page, so "return 1 + 1" answers "2" and a
// returned promise is awaited first. `done` gets none when the script throws or its result has no
// JSON form. The call returns at once; the answer comes through the main loop.
void GtkShell::run_script(const std::string& body, std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        // Takes back ownership of the callback allocated below, so it is freed however this ends.
        std::unique_ptr<Done> cb(static_cast<Done*>(p));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        std::optional<std::string> out;
        if (v) {
          if (char* json = jsc_value_to_json(v, 0)) {
            out = json;
            g_free(json);
          }
          g_object_unref(v);
        }
        if (err) g_error_free(err);
        (*cb)(std::move(out));
      },
      new Done(std::move(done)));
}

std::vector<std::string> GtkShell::refused_navigations() const {
  std::lock_guard lock(impl_->mirror_mutex);
  return impl_->refused;
}

// Takes a picture of the visible part of the page and hands it to `done` later, from the main
// loop; none when WebKit cannot make one.
void GtkShell::snapshot(std::function<void(std::optional<Image>)> done) {
  auto* cb = new std::function<void(std::optional<Image>)>(std::move(done));
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(std::optional<Image>)>> cb(
            static_cast<std::function<void(std::optional<Image>)>*>(p));
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!s) {
          if (err) g_error_free(err);
          (*cb)(std::nullopt);
          return;
        }
        // Drawn into an image surface of known layout, whatever kind of surface came back.
        double x1, y1, x2, y2;
        cairo_t* probe = cairo_create(s);
        // The clip of a fresh context covers the whole surface, so its extents give the size
        // whatever the surface's type: from 0,0 to 1320,860 makes an image of 1320 by 860.
        cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
        cairo_destroy(probe);
        Image img;
        img.width = static_cast<int>(x2 - x1);
        img.height = static_cast<int>(y2 - y1);
        // Starts fully transparent. Cairo draws straight into this vector, so it must not be
        // resized or moved before `out` is destroyed.
        img.argb.assign(static_cast<std::size_t>(img.width) * img.height, 0);
        cairo_surface_t* out = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(img.argb.data()), CAIRO_FORMAT_ARGB32, img.width, img.height,
            img.width * 4);
        cairo_t* cr = cairo_create(out);
        // Shifted by the origin of the extents, so the first pixel lands at 0,0 even when the
        // source's area starts elsewhere.
        cairo_set_source_surface(cr, s, -x1, -y1);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(out);
        cairo_surface_destroy(out);
        cairo_surface_destroy(s);
        (*cb)(std::move(img));
      },
      cb);
}

}  // namespace ov_webview

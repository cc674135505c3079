#pragma once
// The web-view application shell as the program sees it: one window with the page, the native
// menu bar, dialogs, file drops, events to the page, the command channel and the event loop.
// The GTK/WebKit shell (gtk_shell.hpp) and the in-memory FakeShell (fake_shell.hpp) implement
// it, so code above the shell never includes GTK or WebKit and can be tested without a window.
//
// Threads: run() and the callbacks run on the main thread. Window, menu and event operations
// may be called from any thread; off the main thread they are posted to it and run there in
// order. Queries (title, size, menu state) answer the state the main thread last set.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_webview/channel.hpp"
#include "ov_webview/dialogs.hpp"
#include "ov_webview/error.hpp"
#include "ov_webview/menu.hpp"

namespace ov_webview {

enum class Theme : std::uint8_t { system, light, dark };

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Reads "#rrggbb" (any number of leading '#'); none for anything else.
std::optional<Rgb> parse_hex_colour(std::string_view text);

using Task = std::move_only_function<void()>;

class Shell {
 public:
  virtual ~Shell() = default;

  // --- command channel and events
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Sends an event to the page through its one entry point. Any thread.
  virtual void emit(std::string_view event, Json payload) = 0;

  // --- native menu bar
  virtual std::expected<void, ShellError> set_menu(const MenuBar& bar) = 0;
  // One callback for every click on an item with an id (main thread).
  virtual void on_menu(std::function<void(const std::string& id)> callback) = 0;
  // Answer false when no item has that id. Setting a mark never counts as a click.
  virtual bool set_enabled(std::string_view id, bool enabled) = 0;
  virtual bool set_checked(std::string_view id, bool checked) = 0;
  virtual std::optional<ItemState> item_state(std::string_view id) const = 0;

  // --- the window
  virtual void set_title(std::string title) = 0;
  virtual std::string title() const = 0;
  virtual Size inner_size() const = 0;
  virtual bool is_visible() const = 0;
  virtual void show() = 0;
  // Un-minimises, shows and focuses the window.
  virtual void present() = 0;
  virtual std::expected<void, ShellError> set_theme(Theme theme) = 0;
  virtual void set_background(Rgb colour) = 0;
  virtual void set_zoom(double factor) = 0;
  virtual void set_spell_checking(bool on, std::vector<std::string> languages) = 0;
  // Hands a URI ("mailto:…") to the desktop's default application.
  // A failure answers the launcher's reason alone.
  virtual std::expected<void, ShellError> open_uri(const std::string& uri) = 0;

  // --- files
  // Paths of files dropped on the window, in drop order (main thread). The page never sees them.
  virtual void on_file_drop(std::function<void(std::vector<std::filesystem::path>)> cb) = 0;
  virtual Dialogs& dialogs() = 0;
  virtual void set_dialogs(std::unique_ptr<Dialogs> dialogs) = 0;

  // --- the event loop
  virtual bool on_main_thread() const = 0;
  // Runs `task` on the main thread, later, in posting order. Any thread.
  virtual void dispatch(Task task) = 0;
  // Runs once on the main thread when the loop ends (the last save).
  virtual void on_exit(std::function<void()> callback) = 0;
  // Ends the event loop; run() then answers `code`. Any thread.
  virtual void quit(int code) = 0;
  virtual int run() = 0;

  // Blocking forms of the dialogs for asynchronous tasks: the dialog opens on the main thread
  // and the calling thread waits for its answer. Refused on the main thread (it would wait on
  // itself).
  std::expected<std::optional<std::filesystem::path>, ShellError> open_file(OpenDialog d);
  std::expected<std::optional<std::filesystem::path>, ShellError> save_file(SaveDialog d);
};

}  // namespace ov_webview

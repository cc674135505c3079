#pragma once
// The shell over GTK 3 and WebKitGTK 4.1. This header names no GTK type.
// The page is served from ov://app/ (its files, the HTML under the content security policy) and
// talks to the program over ov://ipc/ (see src/page_interface.js for the page's side).
// OV_WEBVIEW_CONSOLE=1 copies the page's console to standard output, for work on the page.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov_webview/config.hpp"
#include "ov_webview/shell.hpp"

namespace ov_webview {

// Whether a window system can be reached ($DISPLAY or $WAYLAND_DISPLAY answers).
bool display_available();

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, row by row
  // Distinct pixel values, a cheap test that something was drawn.
  std::size_t distinct_colours() const;
  bool write_png(const std::string& path) const;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK (once per process), builds the window with its web view and starts loading
  // the start page. The window stays hidden until show().
  static std::expected<std::unique_ptr<GtkShell>, ShellError> create(const ShellConfig& config);
  ~GtkShell() override;

  void set_command_handler(CommandHandler handler) override;
  void emit(std::string_view event, Json payload) override;
  std::expected<void, ShellError> set_menu(const MenuBar& bar) override;
  void on_menu(std::function<void(const std::string&)> callback) override;
  bool set_enabled(std::string_view id, bool enabled) override;
  bool set_checked(std::string_view id, bool checked) override;
  std::optional<ItemState> item_state(std::string_view id) const override;
  void set_title(std::string title) override;
  std::string title() const override;
  Size inner_size() const override;
  bool is_visible() const override;
  void show() override;
  void present() override;
  std::expected<void, ShellError> set_theme(Theme theme) override;
  void set_background(Rgb colour) override;
  void set_zoom(double factor) override;
  void set_spell_checking(bool on, std::vector<std::string> languages) override;
  std::expected<void, ShellError> open_uri(const std::string& uri) override;
  void on_file_drop(std::function<void(std::vector<std::filesystem::path>)> cb) override;
  Dialogs& dialogs() override;
  void set_dialogs(std::unique_ptr<Dialogs> dialogs) override;
  bool on_main_thread() const override;
  void dispatch(Task task) override;
  void on_exit(std::function<void()> callback) override;
  void quit(int code) override;
  int run() override;

  // For tests: activate a menu item as a click does; the navigations the shell refused; a
  // snapshot of the web view (the callback runs on the main thread, with none on failure); run
  // `body` as the body of an async function in the page and hand back its result as JSON text
  // (none when it threw or gave nothing JSON can hold).
  bool activate_menu_item(std::string_view id);
  // The label and keys a menu item shows (main thread).
  struct ShownItem {
    std::string label;
    std::string keys;  // "Ctrl+Shift+S", or empty
  };
  std::optional<ShownItem> shown_item(std::string_view id) const;
  void run_script(const std::string& body, std::function<void(std::optional<std::string>)> done);
  std::vector<std::string> refused_navigations() const;
  void snapshot(std::function<void(std::optional<Image>)> done);
  double zoom() const;
  // The spell checking in effect in the web view (main thread): on or off, and its languages. What
  // set_spell_checking asks for takes effect once the page's first load has finished.
  std::pair<bool, std::vector<std::string>> spell_checking() const;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov_webview

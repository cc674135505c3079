#pragma once
// An in-memory shell for testing the command layer without a window: it keeps what the program
// set (title, theme, menu states), records events, and runs calls against the command handler.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "ov_webview/shell.hpp"

namespace ov_webview {

class FakeShell final : public Shell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  FakeShell();

  // Delivers a call to the handler as the page would and pumps dispatched work until it is
  // answered (an asynchronous handler may answer from another thread).
  Answer call(std::string command, Body body);
  // Simulates a click on the item (only enabled items with an id reach the callback).
  bool click(std::string_view id);
  void drop_files(std::vector<std::filesystem::path> paths);
  // Runs the dispatched tasks queued so far; answers how many ran.
  std::size_t run_pending();

  std::vector<Event> events() const;
  Theme theme() const;
  std::optional<Rgb> background() const;
  double zoom() const;
  std::optional<int> quit_code() const;
  bool presented() const;
  const MenuBar& menu() const { return bar_; }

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

  std::vector<std::string> opened_uris() const;
  // Makes open_uri fail with this reason (none: succeed).
  void fail_open_uri(std::optional<std::string> reason);
  struct Spelling {
    bool on = false;
    std::vector<std::string> languages;
  };
  // What set_spell_checking last set; none before it was called.
  std::optional<Spelling> spelling() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable pending_cv_;
  std::thread::id main_;
  CommandHandler handler_;
  std::function<void(const std::string&)> menu_cb_;
  std::function<void(std::vector<std::filesystem::path>)> drop_cb_;
  std::function<void()> exit_cb_;
  std::deque<Task> pending_;
  std::vector<Event> events_;
  MenuBar bar_;
  std::map<std::string, ItemState, std::less<>> items_;
  std::string title_;
  Theme theme_ = Theme::system;
  std::optional<Rgb> background_;
  double zoom_ = 1.0;
  bool visible_ = false;
  bool presented_ = false;
  std::optional<int> quit_code_;
  std::unique_ptr<Dialogs> dialogs_;
  std::vector<std::string> uris_;
  std::optional<std::string> uri_failure_;
  std::optional<Spelling> spelling_;
};

}  // namespace ov_webview

#pragma once
// The desktop application's handle: the shell it runs in, its task runtime, its command
// handlers and the state it shares between commands and threads. There is one per process;
// tests make their own on a FakeShell.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ov_app/commands.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/open.hpp"
#include "ov_app/state_file.hpp"
#include "ov_tasks/runtime.hpp"
#include "ov_webview/shell.hpp"

namespace ov_app {

struct AppOptions {
  // The running program's file, beside which a portable data folder is looked for; none reads
  // /proc/self/exe.
  std::optional<std::filesystem::path> executable;
  // Workers of the asynchronous pool (0: one per hardware thread).
  unsigned workers = 0;
};

class App {
 public:
  explicit App(ov_webview::Shell& shell, AppOptions options = {});
  // Finishes the asynchronous commands still running before anything they use goes.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  ov_webview::Shell& shell() { return shell_; }
  ov_tasks::Runtime& runtime() { return *runtime_; }
  Commands& commands() { return commands_; }
  const Commands& commands() const { return commands_; }
  // The open document, shared by every command and thread.
  Open& open() { return open_; }
  // The menu bar's check items the page marks; empty until the bar is built.
  TrackMenu& track_menu() { return track_menu_; }
  ThemeMenu& theme_menu() { return theme_menu_; }

  // The program's file as given, or read from /proc/self/exe; none when it cannot be read.
  std::optional<std::filesystem::path> executable() const;

  // The data folder, chosen at the first call and kept for the life of the handle.
  const std::optional<std::filesystem::path>& data_dir();

  // The local author this handle last answered, kept for when the state file holds none.
  // Read and written only under the state file's lock.
  std::optional<Me>& kept_author() { return kept_author_; }

 private:
  ov_webview::Shell& shell_;
  AppOptions options_;
  Commands commands_;
  Open open_;
  ThemeMenu theme_menu_;
  TrackMenu track_menu_;
  std::once_flag dir_once_;
  std::optional<std::filesystem::path> dir_;
  std::optional<Me> kept_author_;
  // Last, so that it goes first: its running tasks still see the rest.
  std::unique_ptr<ov_tasks::Runtime> runtime_;
};

// Makes the shell deliver every command call to `dispatch`.
void attach(App& app);

// Answers one call: matches the command against the table, decodes its arguments and runs its
// handler, at once or as a task. The call is answered exactly once.
void dispatch(App& app, ov_webview::Call call);

// Installs the handlers of this build.
void install_commands(App& app);

// The self-test mode: OV_SMOKE unset, empty or "0" is none, "1" is "basic", anything else names
// the mode. Read at each call.
std::optional<std::string> smoke_mode();

}  // namespace ov_app

#pragma once
// The desktop application's run: its start-up in order, the setup step, the background threads
// (autosave, backup, and the self-test's watchdog), and the places where documents named
// outside the page (start arguments, a second start, files dropped on the window) are handed
// over to the opening commands.

#include <array>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ov_webview/config.hpp"
#include "ov_webview/embedded.hpp"

namespace ov_app {

class App;

// The hand-over of documents named outside the page. The opening commands fill it; a part left
// empty does nothing (no document is taken from the arguments, drops and second starts only
// bring the window forward).
struct HandOverSeam {
  // The first argument after the program's path that names an existing openable file.
  std::function<std::optional<std::filesystem::path>(std::span<const std::string> args)> document_argument;
  // Whether the file's name is of a kind the program opens.
  std::function<bool(const std::filesystem::path&)> is_openable;
  // Records the path for the opening commands and tells the page (any thread).
  std::function<void(App&, const std::filesystem::path&)> request_open;
  // A second start of the program: its arguments (its own path first) and working folder.
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> second_start;
};
HandOverSeam& hand_over_seam();

// Files dropped on the window: the first regular file of an openable kind is handed over.
void take_dropped(App& app, const std::vector<std::filesystem::path>& paths);

// The periods of the background threads.
struct Periods {
  std::chrono::milliseconds autosave{500};
  std::chrono::milliseconds backup{60'000};
  std::chrono::milliseconds watchdog{120'000};
};

inline constexpr std::string_view watchdog_text = "OV_SMOKE timeout: no report from the editor";

// The autosave and backup threads and the watchdog. Each waits first and acts afterwards. They
// are stopped and joined by stop() (and by the destructor), which the run calls after the exit
// save, so no thread still works while the rest of the program goes.
class Background {
 public:
  Background(App& app, Periods periods = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Throw std::system_error when a thread cannot be started.
  void start_savers();
  void start_watchdog();
  void stop();

 private:
  // Waits for the period; false when stopped meanwhile.
  bool wait(std::chrono::milliseconds period);
  App& app_;
  Periods periods_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The setup step, run once before the event loop: the menu bar, the takeover of an earlier
// installation, the document named in `args` (the process's arguments, its path first), the data
// folder and its fonts, the autosave and backup threads, spelling, then the window shown (or,
// in self-test mode, left hidden with the watchdog started). The error ends start-up.
std::expected<void, std::string> setup(App& app, Background& background, std::span<const std::string> args);

// One backup check of the open document: the copy is made after the session is released.
void back_up(App& app);

// Spelling for the web view: checking as one types, in the installed English and German
// dictionaries. WebKitGTK corrects nothing by itself, checks no grammar and makes no dash or
// quote substitutions, so nothing else needs turning off.
inline constexpr std::array<std::string_view, 2> spelling_languages{"en_US", "de_DE"};
void enable_spellcheck(App& app);

// Builds and runs the desktop application on `page`; answers the process's exit code (0, or the
// self-test's 1 or 2; 101 when start-up fails). `args` holds the program's path first.
int run(std::span<const std::string> args, const ov_webview::EmbeddedBundle& page);
// The same with the shell configuration made by `make_config` (on its own thread).
int run(std::span<const std::string> args, std::function<ov_webview::ShellConfig()> make_config);

}  // namespace ov_app

#pragma once
// What the window tests share: the program's window built as its run builds it, the GTK main loop
// pumped until a condition holds, private per-user folders for the window and the programs it starts,
// a script run in the window's page, and the program run as a child process (waited for, or left
// running in the background).

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ov_app/app.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/opening.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_webview/gtk_shell.hpp"

extern char** environ;

namespace ov_app::window_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program's window on `page` as the program's run builds it: the shell, the command layer (with the
// hand-over of documents from later starts, unless `hand_over` is false) and the menu bar; not shown.
// The command layer goes before the shell.
struct ProgramWindow {
  std::unique_ptr<ov_webview::GtkShell> shell;
  std::unique_ptr<ov_app::App> app;
};
inline std::expected<ProgramWindow, std::string> program_window(const ov_webview::EmbeddedBundle& page, bool hand_over = true) {
  auto created = ov_webview::GtkShell::create(ov_app::shell_config(page));
  if (!created) return std::unexpected(created.error().text);
  ProgramWindow w{std::move(*created), nullptr};
  w.app = std::make_unique<ov_app::App>(*w.shell);
  ov_app::install_commands(*w.app);
  if (hand_over) ov_app::install_hand_over();
  ov_app::attach(*w.app);
  if (auto menu = ov_app::build_menu(*w.app); !menu) return std::unexpected("the menu bar was not built: " + menu.error());
  return w;
}

// The process's first top-level window (the program's), or null.
inline GtkWidget* toplevel_window() {
  GtkWidget* window = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t && !window; t = t->next)
    if (GTK_IS_WINDOW(t->data) && gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_TOPLEVEL) window = GTK_WIDGET(t->data);
  g_list_free(tops);
  return window;
}

inline bool pump_until(const std::function<bool()>& done, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// A fresh folder named after the test program and this process, holding the XDG data and cache
// folders and the runtime folder (mode 0700), all set in the environment; with `whole_home`
// also HOME and OV_DATA ("ovdata"), and OV_SMOKE unset. Removed when it goes.
class PrivateFolders {
 public:
  explicit PrivateFolders(const std::string& name, bool whole_home = false)
      : home_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(home_);
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    if (whole_home) {
      ::setenv("HOME", home_.c_str(), 1);
      ::setenv("OV_DATA", (home_ / "ovdata").c_str(), 1);
      ::unsetenv("OV_SMOKE");
    }
  }
  ~PrivateFolders() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;
  const fs::path& home() const { return home_; }

 private:
  fs::path home_;
};

// Runs the body of an async function in the window's page; its JSON result, or none. An answer that
// comes after the time limit (a busy machine, a page reloading) lands in state the callback shares,
// not in this call's finished frame.
inline std::optional<ov_webview::Json> run_script(ov_webview::GtkShell& shell, const std::string& body, int ms = 20000) {
  struct Answer {
    std::optional<std::string> got;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  shell.run_script(body, [answer](std::optional<std::string> r) {
    answer->got = std::move(r);
    answer->done = true;
  });
  if (!pump_until([&] { return answer->done; }, ms) || !answer->got) return std::nullopt;
  ov_webview::Json j = ov_webview::Json::parse(*answer->got, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// A program started as a child: its arguments after its own path, environment entries added to
// this process's (those named in `drop` left out first) and its working folder.
struct Launch {
  std::string exe = {};
  std::vector<std::string> args = {};
  std::vector<std::string> env = {};
  std::vector<std::string> drop = {"OV_SMOKE="};
  std::optional<fs::path> cwd = {};
};

struct ProgramRun {
  int code = -1;
  std::string out, err;
  bool timed_out = false;
};

// A child left running, its output gathered by finish(); killed when it goes unfinished.
class Child {
 public:
  explicit Child(const Launch& l) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      bool dropped = false;
      for (const auto& d : l.drop) dropped = dropped || v.starts_with(d);
      if (!dropped) env.emplace_back(v);
    }
    for (const auto& e : l.env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{l.exe};
    argv_text.insert(argv_text.end(), l.args.begin(), l.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (l.cwd) posix_spawn_file_actions_addchdir_np(&fa, l.cwd->c_str());
    if (posix_spawn(&pid_, l.exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Still running (an ended child is left to finish() to collect).
  bool running() const {
    siginfo_t si{};
    return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == 0;
  }

  // Gathers the output until the child ends, killing it after `timeout_ms`; SIGTERM first with
  // `terminate`.
  ProgramRun finish(int timeout_ms, bool terminate = false) {
    ProgramRun r;
    if (terminate && pid_ > 0) ::kill(pid_, SIGTERM);
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int open_fds = 2;
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    while (open_fds > 0) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) {
        r.timed_out = true;
        ::kill(pid_, SIGKILL);
        break;
      }
      if (::poll(fds, 2, left) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          into[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          fds_[i] = -1;
          --open_fds;
        }
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
};

// Runs the program to its end (killed after `timeout_ms`).
inline ProgramRun run_program(const Launch& l, int timeout_ms) { return Child(l).finish(timeout_ms); }

}  // namespace ov_app::window_test

// The desktop run under a private X server. Start: from exec of the program (on the small test
// page, in a self-test run) to its page's first answered commands, the mode and a progress line
// (goal < 1 s). Menu: build_menu on the real shell, the ten menus and 99 commands (goal < 20 ms).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "ov_app/app.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_webview/gtk_shell.hpp"
#include "xvfb.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

ovtest::Xvfb& server() {
  static ovtest::Xvfb x;
  return x;
}

// Seconds from exec to the page's progress line, which it sends once `smoke` has answered.
double start_once(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("OV_SMOKE=")) env.emplace_back(*e);
  env.push_back(R"(OV_SMOKE=report:{"ok":true})");
  env.push_back("OV_DATA=" + (home / "data").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return -1;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_adddup2(&fa, null, 1);
  std::string exe = OV_PROBE;
  char* argv[] = {exe.data(), nullptr};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  ::close(null);
  std::string got;
  double seconds = -1;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<std::size_t>(n));
    if (seconds < 0 && got.find("OV_SMOKE_LOG ") != std::string::npos)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  ::close(err[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return seconds;
}

void StartToFirstCommands(benchmark::State& state) {
  if (server().display().empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  fs::path home = fs::temp_directory_path() / ("ov_app_bench_" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  for (auto _ : state) {
    double s = start_once(home);
    if (s < 0) {
      state.SkipWithError("the program gave no progress line");
      break;
    }
    state.SetIterationTime(s);
  }
  fs::remove_all(home);
}
BENCHMARK(StartToFirstCommands)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BuildMenu(benchmark::State& state) {
  if (server().display().empty() || !ov_webview::display_available()) {
    state.SkipWithError("no display");
    return;
  }
  static const ov_webview::EmbeddedBundle no_page({}, {});
  auto created = ov_webview::GtkShell::create(ov_app::shell_config(no_page));
  if (!created) {
    state.SkipWithError(created.error().text.c_str());
    return;
  }
  {
    ov_app::App app(**created);
    for (auto _ : state) {
      auto built = ov_app::build_menu(app);
      if (!built) state.SkipWithError(built.error().c_str());
    }
  }
}
BENCHMARK(BuildMenu)->Unit(benchmark::kMillisecond);

}  // namespace

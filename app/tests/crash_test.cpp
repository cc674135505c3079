// The program killed at random moments while keystrokes arrive and the autosave runs: the file
// always passes its check and holds every keystroke the program had seen saved.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "doc_support.hpp"
#include "ov_store/check.hpp"

extern char** environ;

namespace {

using namespace ov_app::test;
using namespace std::chrono_literals;

std::string first_text_of(const fs::path& file) {
  auto store = ov_store::Store::open_read_only(file);
  if (!store) return "(cannot open: " + store.error().text() + ")";
  return first_text(store->doc()).to_string();
}

std::string typed(std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += static_cast<char>('a' + k % 26);
  return s;
}

// Runs the child on the file until its first report and `ms` milliseconds more, kills it and
// answers the last count it reported as saved.
std::size_t run_and_kill(const fs::path& file, int ms) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string exe = OV_CRASH_CHILD, path = file.string();
  char* argv[] = {exe.data(), path.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string got;
  std::atomic<bool> reported{false};
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find('\n') != std::string::npos) reported = true;
    }
  });
  for (int i = 0; i < 3000 && !reported; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  reader.join();
  ::close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
  // Only whole lines count: the kill may cut the last one.
  std::size_t last = 0, end = got.rfind('\n');
  if (end != std::string::npos) {
    std::size_t start = got.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    last = std::stoul(got.substr(start, end - start));
  }
  return last;
}

TEST(Crash, KilledWhileTypingTheFileIsSoundAndHoldsEverySavedKeystroke) {
  TempDir dir;
  const fs::path seed = contract_file(dir / "seed.ovdoc", 3, 29);
  const std::string original = first_text_of(seed);
  const int rounds = long_tests() ? 50 : 3;
  std::mt19937 rng(20261217);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::path file = dir / ("Lease " + std::to_string(round) + ".ovdoc");
    fs::copy_file(seed, file);
    std::size_t saved = run_and_kill(file, std::uniform_int_distribution<int>(0, 1500)(rng));
    auto report = ov_store::check_file(file);
    EXPECT_TRUE(report.ok()) << report.summary(file) << ": " << (report.problems.empty() ? "" : report.problems[0]);
    std::string text = first_text_of(file);
    EXPECT_TRUE(text.starts_with(original + typed(saved))) << "saved " << saved << ", file holds " << text.substr(0, original.size() + saved + 8);
    EXPECT_GT(saved, 0u) << "no save was ever reported";
  }
}

}  // namespace

// A writer killed at random moments never leaves a file that fails to open or loses a save
// that had returned.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>

#include "ov_store/check.hpp"
#include "store_support.hpp"

using namespace ov_store;
using namespace ov_store::test;

namespace {

bool long_tests() {
  const char* v = std::getenv("OV_LONG_TESTS");
  return v != nullptr && std::string_view(v) == "1";
}

// The child: saves in a loop, reporting each number after its save returned.
[[noreturn]] void saving_child(const std::filesystem::path& file, int report_fd, std::int64_t start) {
  auto store = Store::open(file);
  if (!store) ::_exit(3);
  for (std::int64_t i = start;; ++i) {
    if (!store->doc().root_map("test").set("n", ov_crdt::Value(std::to_string(i)))) ::_exit(4);
    if (i % 20 == 0) {
      if (!store->doc().root_map("test").set("big", ov_crdt::Value(std::string(120'000, char('a' + i % 26))))) ::_exit(4);
    }
    auto saved = store->save();
    if (!saved || !*saved) ::_exit(5);
    if (::write(report_fd, &i, sizeof i) != sizeof i) ::_exit(6);
  }
}

}  // namespace

TEST(StoreCrash, KilledWriterLosesNoReturnedSave) {
  TempDir dir;
  auto file = dir / "Crash.ovdoc";
  {
    auto s = Store::create_with(file, sample_document(), Access::OwnLock{}, FakeEnv::make());
    ASSERT_TRUE(s) << s.error();
  }
  const int rounds = long_tests() ? 50 : 8;
  std::mt19937 rng(12345);
  std::int64_t next = 1;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      saving_child(file, fds[1], next);
    }
    ::close(fds[1]);
    // Let it get going, then kill it at a random moment.
    std::int64_t first = 0;
    ASSERT_EQ(::read(fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    ::usleep(std::uniform_int_distribution<int>(0, 60'000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;
    std::int64_t last = first, v = 0;
    while (::read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) last = v;
    ::close(fds[0]);

    EXPECT_TRUE(check_file(file).ok()) << check_file(file).problems.front();
    // The stale lock of the killed writer is taken over.
    auto s = Store::open_with(file, Access::OwnLock{}, FakeEnv::make());
    ASSERT_TRUE(s) << s.error();
    auto n = value_of(s->doc(), "n");
    ASSERT_TRUE(n);
    EXPECT_GE(std::stoll(*n), last);
    next = std::stoll(*n) + 1;
  }
}

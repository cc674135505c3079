/*
 * Checks that one process can hold a folder as the running instance and that later launches pass
 * it their arguments over a Unix socket. Claims are made in the test process and in real child
 * processes, whose exit code tells whether they handed over or became first. What the listener
 * receives goes through a callback into an Inbox, which a mutex guards and the test waits on. Each
 * test works in a temporary folder of its own.
 */
#include "ov_webview/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using namespace ov_webview;
namespace fs = std::filesystem;

// The process id and a clock reading keep the name apart from other runs and tests. Removal uses
// the error code form, since an exception leaving a destructor would end the program.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("ov_si_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The callback keeps a pointer to this object, so an Inbox has to outlive the listener that calls
// it; the tests declare it before the claim for that reason.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<HandOver> got;
  HandOverCallback callback() {
    return [this](HandOver h) {
      std::lock_guard l(m);
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  // The count is tested before the first wait, so hand-overs that came earlier are not missed.
  // Gives false if fewer than n have arrived after ten seconds.
  bool wait_for(std::size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
  }
};

int run_second_launch(const std::vector<std::string>& args) {
  std::vector<char*> argv;  // built before fork: the child only execs
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(OV_SECOND_LAUNCH, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 means the child was ended by a signal, and 127 that the exec failed; both stay apart from
  // the helper's own codes 0, 1 and 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
  TempDir dir;
  Inbox inbox;
  HandOver first{{"orvane"}, "/"};
  auto claim = claim_single_instance(dir.path, "orvane", first, inbox.callback());
  ASSERT_TRUE(claim.has_value()) << claim.error().text;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*claim));
  auto& listener = std::get<std::unique_ptr<InstanceListener>>(*claim);
  struct stat st{};
  ASSERT_EQ(::stat(listener->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // 077 picks out the permission bits of group and others, which must all be clear.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is open to others";

  // A newline, a byte that is not valid UTF-8 and, in the call below, an empty argument must all
  // arrive unchanged and in place.
  std::string odd = "odd\nname \xff.pdf";
  EXPECT_EQ(run_second_launch({OV_SECOND_LAUNCH, dir.path.string(), "Contract.ovdoc", "", odd}), 0);
  // A message that is not a hand-over is dropped and the listener keeps serving.
  {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, listener->socket_path().c_str());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char junk[] = "OVSI1\xff\xff\xff\xff";
    ::send(s, junk, sizeof junk - 1, MSG_NOSIGNAL);
    ::close(s);
  }
  EXPECT_EQ(run_second_launch({OV_SECOND_LAUNCH, dir.path.string()}), 0);

  ASSERT_TRUE(inbox.wait_for(2));
  // Taken only after wait_for has returned, because that locks the same mutex. The lock is needed
  // since the listener may still call back.
  std::lock_guard l(inbox.m);
  ASSERT_EQ(inbox.got.size(), 2u);
  // The folder argument is for the helper alone and is not handed over. Two entries in all show
  // that the junk message produced none.
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{OV_SECOND_LAUNCH, "Contract.ovdoc", "", odd}));
  EXPECT_EQ(inbox.got[0].cwd, fs::current_path().string());
  EXPECT_EQ(inbox.got[1].args, (std::vector<std::string>{OV_SECOND_LAUNCH}));
}

TEST(SingleInstance, StaleSocketOfAnEndedRunDoesNotBlockANewFirst) {
  TempDir dir;
  {
    Inbox inbox;
    // This claim ends with the block, so its listener is gone before the test binds the same path
    // by hand.
    auto first = claim_single_instance(dir.path, "orvane", {{"a"}, "/"}, inbox.callback());
    ASSERT_TRUE(first.has_value());
  }
  // A socket file nobody listens on, as a crashed run leaves it.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, (dir.path / "orvane.sock").c_str());
  // bind fails on a path that exists, so this also shows that the ended listener removed its
  // socket file. Closing the socket leaves the new file behind, which is the stale state wanted
  // here.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(s);

  EXPECT_EQ(run_second_launch({OV_SECOND_LAUNCH, dir.path.string(), "x"}), 1);  // became first
  // The child became first and has ended, so the folder must be free to claim once more.
  Inbox inbox;
  auto again = claim_single_instance(dir.path, "orvane", {{"b"}, "/"}, inbox.callback());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*again));
}

TEST(SingleInstance, FolderIsRuntimeDirElsePrivateFolderInData) {
  TempDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may no longer hold after setenv; later it only tells
  // whether the variable was set at all.
  std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  EXPECT_EQ(instance_folder(std::nullopt), dir.path);

  ::unsetenv("XDG_RUNTIME_DIR");
  // With neither a runtime folder nor a data folder there is no place for the socket, and that is
  // an error.
  EXPECT_FALSE(instance_folder(std::nullopt).has_value());
  fs::path data = dir.path / "data";
  fs::create_directories(data / "instance");
  ::chmod((data / "instance").c_str(), 0755);  // too open: made private again
  auto f = instance_folder(data);
  ASSERT_TRUE(f.has_value()) << f.error().text;
  EXPECT_EQ(*f, data / "instance");
  struct stat st{};
  ASSERT_EQ(::stat(f->c_str(), &st), 0);
  // The mask drops the file type bits that stat returns as well; 0755 must have become 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The link leads to a folder that exists, so a check that followed links would find nothing
  // missing.
  fs::create_directories(dir.path / "target");
  fs::path linked = dir.path / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(dir.path / "target", linked / "instance");
  EXPECT_FALSE(instance_folder(linked).has_value()) << "a link in place of the folder is followed";
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace

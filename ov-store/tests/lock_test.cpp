/*
 * Checks the lock that keeps a second writer away from a document, from the wording of the
 * holder's description to the lock file itself. Acquiring writes a record with user, host, process
 * and time into a hidden file beside the document, and a refused attempt turns that record into
 * its error message. Dropping the lock removes the file. The clock comes from a fake environment,
 * so ages in messages are exact.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ov_store/lock.hpp"
#include "test_support.hpp"

using namespace ov_store;
using ov_store::test::FakeEnv;
using ov_store::test::TempDir;

TEST(LockDescribe, HolderRecords) {
  const std::int64_t now = 1'000'000'000;
  struct Case {
    std::string content;
    std::int64_t now;
    std::string want;
  };
  // Builds a record in the line order user, host, pid, since_ms. All values are passed as text so
  // that cases can hold broken numbers too.
  auto rec = [](std::string u, std::string h, std::string pid, std::string since) {
    return "user=" + u + "\nhost=" + h + "\npid=" + pid + "\nsince_ms=" + since + "\n";
  };
  // Ages are in milliseconds: 119 * 60000 still reads as minutes, 120 * 60000 becomes "2 hours". A
  // start time in the future reads as "just now", and one that does not parse drops the age
  // altogether. In the extreme case the true difference does not fit 64 bits; it is held at the
  // largest value, and 9223372036854775807 / 3600000 gives 2562047788015 hours.
  std::vector<Case> cases = {
      {rec("reviewer", "box", "4242", std::to_string(now - 5 * 60000)), now,
       "process 4242 of reviewer on this computer, opened 5 minutes ago"},
      {"", now, "another window or program"},
      {rec("me", "office2", "77", std::to_string(now - 60000)), now,
       "process 77 on office2, opened a minute ago"},
      {rec("me", "box", "1", std::to_string(now - 119 * 60000)), now,
       "process 1 on this computer, opened 119 minutes ago"},
      {rec("me", "box", "1", std::to_string(now - 120 * 60000)), now,
       "process 1 on this computer, opened 2 hours ago"},
      {rec("me", "box", "1", std::to_string(now + 999999)), now,
       "process 1 on this computer, opened just now"},
      {rec("me", "box", "1", "soon"), now, "process 1 on this computer"},
      {rec("me", "", "", "x"), now, "process "},
      {"pid=9\r\nuser=\r\n", now, "process 9"},
      // Values far apart must not overflow the age.
      {rec("me", "box", "1", "-9223372036854775808"), INT64_MAX,
       "process 1 on this computer, opened 2562047788015 hours ago"},
      {rec("me", "box", "1", "9223372036854775807"), INT64_MIN,
       "process 1 on this computer, opened just now"},
      {rec("me", "box", "1", "99999999999999999999"), now, "process 1 on this computer"},
  };
  // The reader is user "me" on host "box". A name equal to the reader's own is left out, so only a
  // different user is named, and the reader's own host becomes "this computer".
  for (const auto& c : cases) EXPECT_EQ(describe(c.content, c.now, "me", "box"), c.want) << c.content;
}

TEST(LockPath, BesideTheDocument) {
  EXPECT_EQ(lock_path("/Documents/Sale.ovdoc"), "/Documents/.Sale.ovdoc.lock");
  EXPECT_EQ(lock_path("Sale.ovdoc"), ".Sale.ovdoc.lock");
}

TEST(DocLock, WritesRecordAndRemovesItOnDrop) {
  TempDir dir;
  auto env = std::make_shared<FakeEnv>(123456);
  auto doc = dir / "Sale.ovdoc";
  {
    auto lock = DocLock::acquire(doc, env);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(lock->held());
    // The time in the record is the fake clock's value at acquisition, and the process number is
    // that of the caller.
    EXPECT_EQ(test::read_file(dir / ".Sale.ovdoc.lock"),
              holder_record(user(), host(), static_cast<std::uint32_t>(::getpid()), 123456));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / ".Sale.ovdoc.lock"));
}

TEST(DocLock, SecondHandleInThisProcessIsRefusedNamingThisProcess) {
  TempDir dir;
  auto env = std::make_shared<FakeEnv>(10'000'000);
  auto doc = dir / "Sale.ovdoc";
  auto first = DocLock::acquire(doc, env);
  ASSERT_TRUE(first);
  // Moves the shared clock on by 300000 ms, which the refusal must report as 5 minutes. The
  // refusal must come although both handles belong to the same process.
  env->advance(5 * 60000);
  auto second = DocLock::acquire(doc, env);
  ASSERT_FALSE(second);
  ASSERT_EQ(second.error().kind(), StoreError::Kind::Locked);
  EXPECT_EQ(second.error().text(),
            doc.string() + " is open in process " + std::to_string(::getpid()) +
                " on this computer, opened 5 minutes ago; close it there first (reading it, for "
                "example with `ov-doc text`, works meanwhile)");
}

TEST(DocLock, StaleLockFileIsTakenOver) {
  TempDir dir;
  auto env = std::make_shared<FakeEnv>(500);
  auto doc = dir / "Sale.ovdoc";
  // A child takes the lock and dies without cleaning up; its record stays behind.
  pid_t child = ::fork();
  if (child == 0) {
    auto lock = DocLock::acquire(doc, env);
    ::_exit(lock ? 0 : 1);  // _exit skips the destructor: the lock file remains
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit status tells whether the child really got the lock; without this check the takeover
  // below could pass with nothing to take over.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto lp = dir / ".Sale.ovdoc.lock";
  // The child's record is still on disk here, so the file's mere existence must not count as a
  // held lock.
  ASSERT_NE(test::read_file(lp).find("pid=" + std::to_string(child) + "\n"), std::string::npos);
  auto lock = DocLock::acquire(doc, env);
  ASSERT_TRUE(lock) << lock.error();
  // The new holder must replace the old record, or a later refusal would name the dead process.
  EXPECT_NE(test::read_file(lp).find("pid=" + std::to_string(::getpid()) + "\n"),
            std::string::npos);
}

TEST(DocLock, FolderWithoutWritePermissionIsAnIoError) {
  // Permission bits do not stop root, so the lock would succeed and the test would fail for no
  // good reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
  auto lock = DocLock::acquire(dir / "a.ovdoc", std::make_shared<FakeEnv>());
  // Write permission is restored before the checks, because a failed ASSERT returns early and
  // would leave a folder whose content can't be deleted.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(lock.error().text(), "Permission denied");
}

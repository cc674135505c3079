/*
 * These tests run the file helpers against real files in a temporary folder and look at the disk
 * afterwards, not just at the returned result. The replacing helpers are expected to build their
 * output beside the target under a `.partial-` name and then move it into place. A run must
 * therefore end with either the complete new content or the untouched old target, and in both
 * cases with no temporary left over. SQLite files made by hand serve as input for the document
 * copy.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>


#include "ov_store/files.hpp"
#include "test_support.hpp"

using namespace ov_store;
using ov_store::test::TempDir;

namespace {

// The span borrows the string's memory. Passing a temporary works here because it lives until the
// end of the full expression that contains the call; storing the span for later would leave it
// dangling.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Looks at the direct children of the folder only, which is enough because a temporary is a
// sibling of its target.
bool has_partial(const std::filesystem::path& dir) {
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".partial-") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(PartialName, FollowsTheTargetProcessAndCounter) {
  auto a = files::partial("/x/Deal.zip");
  auto b = files::partial("/x/Deal.zip");
  EXPECT_EQ(a.parent_path(), "/x");
  std::string prefix = ".Deal.zip.partial-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(a.filename().string().rfind(prefix, 0), 0u) << a;
  auto na = std::stoull(a.filename().string().substr(prefix.size()));
  auto nb = std::stoull(b.filename().string().substr(prefix.size()));
  // The number after the last dash grows by one per call within the process, so two writes to the
  // same target never share a temporary name.
  EXPECT_EQ(nb, na + 1);
}

TEST(WriteWhole, ReplacesTargetAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir / "state.json";
  test::write_file(target, "old");
  ASSERT_TRUE(files::write_whole(target, bytes_of("new content")));
  EXPECT_EQ(test::read_file(target), "new content");
  EXPECT_FALSE(has_partial(dir.path()));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a umask
  // of 022 the expected mode is 0666 & ~022 = 0644, the mode an ordinarily created file would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(WriteWhole, BareFileNameInCurrentFolder) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto r = files::write_whole("bare.txt", bytes_of("x"));
  // The old working folder comes back before the first ASSERT, since a failed ASSERT returns at
  // once and would leave later tests running inside this temporary folder.
  std::filesystem::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(test::read_file(dir / "bare.txt"), "x");
}

TEST(WriteWhole, FailedRenameKeepsOldTargetAndNoTemporary) {
  TempDir dir;
  // A non-empty folder as the target: the rename fails, the folder stays.
  auto target = dir / "occupied";
  std::filesystem::create_directory(target);
  test::write_file(target / "inside", "keep");
  auto r = files::write_whole(target, bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(test::read_file(target / "inside"), "keep");
  EXPECT_FALSE(has_partial(dir.path()));
}

TEST(WriteWhole, StaleTemporaryLinkIsNotFollowed) {
  TempDir dir;
  auto target = dir / "out.txt";
  auto victim = dir / "victim.txt";
  test::write_file(victim, "precious");
  // Plant links under the next few temporary names this process will use.
  auto probe = files::partial(target);
  // If the probe is `.out.txt.partial-900-7`, the stem is `.out.txt.partial-900-` and the next
  // number is 8, so the links get the numbers 8 to 11. Four of them leave room for a write that
  // uses up more than one name.
  std::string name = probe.filename().string();
  std::string stem = name.substr(0, name.rfind('-') + 1);
  auto next = std::stoull(name.substr(name.rfind('-') + 1)) + 1;
  for (unsigned i = 0; i < 4; ++i) {
    std::filesystem::create_symlink(victim, dir / (stem + std::to_string(next + i)));
  }
  ASSERT_TRUE(files::write_whole(target, bytes_of("written")));
  // Opening a planted link for writing would have put the new bytes into the victim, so its old
  // content proves that no link was followed.
  EXPECT_EQ(test::read_file(victim), "precious");
  EXPECT_EQ(test::read_file(target), "written");
}

TEST(CreateExclusive, RemovesAStaleFileFirst) {
  TempDir dir;
  auto p = dir / ".x.creating-1";
  test::write_file(p, "stale");
  auto fd = files::create_exclusive(p);
  ASSERT_TRUE(fd);
  ::close(*fd);
  EXPECT_EQ(test::read_file(p), "");
}

namespace {

// Returns void because the ASSERT macros need that. A failure in here ends only this helper, not
// the test that called it.
void make_sqlite(const std::filesystem::path& p, int app_id) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  std::string sql = "PRAGMA journal_mode=WAL; PRAGMA application_id=" + std::to_string(app_id) +
                    "; CREATE TABLE t(x); INSERT INTO t VALUES (1),(2),(3);";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace

TEST(CopyDocument, CopiesAndReplacesDestination) {
  TempDir dir;
  auto src = dir / "a.ovdoc";
  make_sqlite(src, 0x4F564431);
  auto dst = dir / "b.ovdoc";
  test::write_file(dst, "old bytes");
  ASSERT_TRUE(files::copy_document(src, dst));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dst.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // Three rows prove that the table's content arrived and that nothing of the "old bytes" is left
  // in the way.
  EXPECT_EQ(sqlite3_column_int(st, 0), 3);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_FALSE(has_partial(dir.path()));
}

TEST(CopyDocument, RefusesWhatIsNotADocument) {
  TempDir dir;
  auto text = dir / "notes.txt";
  test::write_file(text, "just some text, not a database at all, long enough to be read");
  auto foreign = dir / "other.db";
  make_sqlite(foreign, 0);
  // The two sources fail for different reasons: the first is not a SQLite file, the second is a
  // valid one whose application_id is 0. Both must give the same error kind and text.
  for (const auto& src : {text, foreign}) {
    auto dst = dir / "copy.ovdoc";
    auto r = files::copy_document(src, dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::NotADocument) << r.error();
    EXPECT_EQ(r.error().text(), src.string() + " is not a Orvane document");
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_FALSE(has_partial(dir.path()));
  }
}

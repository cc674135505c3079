// Backup copies: their folder and names, when a copy is due, which copies the thinning keeps,
// and restoring a copy into a new document file.

#include <gtest/gtest.h>

#include <ctime>

#include "core_support.hpp"
#include "ov_core/backups.hpp"
#include "ov_store/check.hpp"
#include "ov_store/files.hpp"

using namespace ov_core;
using namespace ov_core::test;
using namespace ov_core::backups;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

// Milliseconds of a local date and time.
std::int64_t local_ms(int year, int month, int day, int hour, int minute, int second) {
  // std::tm counts years from 1900 and months from zero, so March 2026 is stored as 126 and 2.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

// Noon, so that an hour or two either side stays on the same local date.
const std::int64_t kNow = local_ms(2026, 3, 10, 12, 0, 0);

// A file named as a copy made at that moment, with that modification time.
fs::path put_copy(const fs::path& folder, std::string_view stem, std::int64_t ms) {
  fs::create_directories(folder);
  const fs::path p = folder / copy_name(stem, ms);
  write_file(p, "copy");
  // The modification time agrees with the time in the name, so both put the copies in the same
  // order.
  set_mtime(p, ms);
  return p;
}

// A fresh document in its own temporary directory for each test. `dir` must stay the first member
// because `root` and `doc` are built from it. The constructor works out the backup folder's path
// without creating it, so tests that place files there directly create it first.
struct Fixture {
  TempDir dir;
  fs::path root = dir / "backups";
  fs::path doc = dir / "docs" / "Contract.ovdoc";
  std::string id;
  fs::path folder;
  Fixture() {
    fs::create_directories(doc.parent_path());
    id = new_file(doc).id();
    folder = backup_folder(root, id);
  }
};

}  // namespace

TEST(BackupNames, FolderFromTheIdsLettersAndDigits) {
  // Separators, dots and non-ASCII letters are dropped, which also keeps "/.." from leading out of
  // the backups root. An id with nothing left falls back to "unnamed". The literal with the two
  // escaped bytes is split because a hex escape would otherwise take in the following "be".
  const struct {
    std::string id, folder;
  } cases[] = {
      {"01JC0000000000000000000001", "01JC0000000000000000000001"},
      {"ab-CD_9.z/..", "abCD9z"},
      {"\xC3\xBC" "ber", "ber"},
      {"!!--..//", "unnamed"},
      {"", "unnamed"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_folder("/data/backups", c.id), fs::path("/data/backups") / c.folder) << c.id;
}

TEST(BackupNames, CopiesAreNamedInLocalTime) {
  EXPECT_EQ(copy_name("Contract", local_ms(2026, 3, 1, 9, 5, 0)), "Contract 2026-03-01 09.05.00.ovdoc");
  // The extra 999 ms must not show: times are cut to the whole second, not rounded up into the
  // next year.
  EXPECT_EQ(copy_name("Lease v2", local_ms(2026, 12, 31, 23, 59, 59) + 999), "Lease v2 2026-12-31 23.59.59.ovdoc");
  EXPECT_EQ(copy_stem("/a/Contract.ovdoc"), "Contract");
  // A path without a file name gives the stem "Document".
  EXPECT_EQ(copy_stem("/a/"), "Document");
  // Outside the calendar of the names: the present moment instead.
  for (std::int64_t ms : {INT64_MAX, INT64_MIN, std::int64_t{253'402'300'800'000}}) {
    // The moment used instead is the real clock's, so the exact name cannot be predicted and only
    // its form is checked.
    EXPECT_TRUE(is_copy_name(copy_name("Contract", ms), "Contract")) << ms;
  }
}

TEST(BackupNames, RecogniserTakesOnlyCopiesOfTheDocument) {
  // The stem has to match in full, and exactly one space must separate it from the date. The date
  // has to exist: 29 February passes for 2024 but not for 2026. Hours stop at 23 and minutes at
  // 59, every field has its fixed width, and the extension is case-sensitive with nothing after
  // it.
  const struct {
    std::string name, stem;
    bool copy;
  } cases[] = {
      {"Contract 2026-03-01 09.05.00.ovdoc", "Contract", true},
      {"Contract 2024-02-29 23.59.59.ovdoc", "Contract", true},
      {"Document 2026-03-01 09.05.00.ovdoc", "Document", true},
      {"Contract v2 2026-03-01 09.05.00.ovdoc", "Contract v2", true},
      {"Contract v2 2026-03-01 09.05.00.ovdoc", "Contract", false},
      {".Contract 2026-03-01 09.05.00.ovdoc", "Contract", false},
      {".notes 2026-03-01 09.05.00.ovdoc", ".notes", true},
      {"Contract final version.ovdoc", "Contract", false},
      {"Contract 2026-03-01 09.05.00 old.ovdoc", "Contract", false},
      {"Contract 2026-02-29 09.05.00.ovdoc", "Contract", false},
      {"Contract 2026-03-01 24.00.00.ovdoc", "Contract", false},
      {"Contract 2026-03-01 09.60.00.ovdoc", "Contract", false},
      {"Contract 2026-03-01 09:05:00.ovdoc", "Contract", false},
      {"Contract  2026-03-01 09.05.00.ovdoc", "Contract", false},
      {"Contract 2026-3-1 9.5.0.ovdoc", "Contract", false},
      {"Contract 2026-03-01 09.05.00.OVDOC", "Contract", false},
      {"Contract 2026-03-01 09.05.00.ovdoc.partial-17-0", "Contract", false},
      {"Contract2026-03-01 09.05.00.ovdoc", "Contract", false},
      {"Contract .ovdoc", "Contract", false},
      {"Contract.ovdoc", "Contract", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_copy_name(c.name, c.stem), c.copy) << c.name << " / " << c.stem;
}

TEST(BackUpIfDue, FirstCheckCopiesWhateverTheLastSave) {
  // With no copy in the folder yet, neither an unknown last save nor one far in the past holds the
  // first copy back.
  for (std::optional<std::int64_t> saved : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}}) {
    Fixture f;
    auto made = back_up_if_due(f.root, f.doc, f.id, saved, kNow);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(made->has_value());
    EXPECT_EQ(**made, f.folder / copy_name("Contract", kNow));
    // The result must itself pass the store's check as a document, not merely exist under the
    // right name.
    EXPECT_TRUE(ov_store::check_file(**made).ok());
    EXPECT_EQ(copies(f.folder, "Contract").size(), 1u);
  }
}

// Two conditions must hold together: at least 600,000 ms since the newest copy, and a save
// strictly later than that copy. A save at exactly `t` counts as already covered, and an unknown
// save time does not make a copy due once one exists.
TEST(BackUpIfDue, TenMinutesAfterTheNewestCopyAndASaveSinceIt) {
  const std::int64_t t = kNow - 3 * 60 * kMinute;
  const struct {
    const char* what;
    std::optional<std::int64_t> saved;
    std::int64_t after;
    bool due;
  } cases[] = {
      {"599,999 ms after", t + 1, 599'999, false},
      {"600,000 ms after", t + 1, 600'000, true},
      {"hours after", t + 1, 180 * kMinute, true},
      {"no save since the copy", t, 600'000, false},
      {"last save unknown", std::nullopt, 600'000, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    put_copy(f.folder, "Contract", t);
    // The current time is passed in as `t + c.after`, so the limit is tested to the millisecond
    // without waiting.
    auto made = back_up_if_due(f.root, f.doc, f.id, c.saved, t + c.after);
    ASSERT_TRUE(made) << c.what << ": " << made.error();
    EXPECT_EQ(made->has_value(), c.due) << c.what;
    EXPECT_EQ(copies(f.folder, "Contract").size(), c.due ? 2u : 1u) << c.what;
  }
}

TEST(BackUpIfDue, ThinningKeepsTheNewestAndOnePerRecentDay) {
  std::vector<std::int64_t> minutes_ago(11);
  // Together with the copy made during the test these are twelve, which fills the newest group
  // exactly; anything older stays only as the one copy for its day.
  std::iota(minutes_ago.begin(), minutes_ago.end(), 1);  // eleven copies earlier today
  auto with = [&](std::vector<std::int64_t> extra) {
    auto all = minutes_ago;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // Offsets around whole days pick the local date. With the ten extra minutes, d - 60 is 23 h 10
  // min before noon, so 12:50 yesterday, and d + 60 is 10:50 yesterday. Both fall on one date and
  // the later one is kept. In the last case 13:50 yesterday is already the twelfth newest, so
  // yesterday has its copy and 10:50 goes.
  const std::int64_t d = 1440;  // a day in minutes
  const struct {
    const char* what;
    std::vector<std::int64_t> before;  // minutes before now
    std::vector<std::int64_t> kept;
  } cases[] = {
      {"thirteen today", with({12, 13}), minutes_ago},
      {"five past days", with({d - 60, d + 60, 2 * d - 60, 2 * d + 60, 3 * d - 60, 3 * d + 60, 4 * d - 60, 4 * d + 60,
                               5 * d - 60, 5 * d + 60}),
       with({d - 60, 2 * d - 60, 3 * d - 60, 4 * d - 60, 5 * d - 60})},
      {"seven days old stays, eight days old goes", with({7 * d, 8 * d}), with({7 * d})},
      {"a day among the twelve newest keeps no more",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, d - 120, d + 60}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, d - 120}},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Ten minutes more, so that the next copy is due.
    for (auto m : c.before) put_copy(f.folder, "Contract", kNow - (m + 10) * kMinute);
    // The newest earlier copy is eleven minutes old and the save thirty seconds old, so a copy is
    // due in each case and thinning follows it.
    auto made = back_up_if_due(f.root, f.doc, f.id, kNow - 30'000, kNow);
    ASSERT_TRUE(made) << c.what << ": " << made.error();
    ASSERT_TRUE(made->has_value()) << c.what;
    std::vector<std::string> want{copy_name("Contract", kNow)};
    for (auto m : c.kept) want.push_back(copy_name("Contract", kNow - (m + 10) * kMinute));
    // The whole folder listing is compared, order included, so a copy wrongly kept, a copy wrongly
    // removed and a leftover temporary file would all fail here.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(f.folder), want) << c.what;
  }
}

TEST(BackUpIfDue, FilesThatAreNoCopiesAreNeverRemoved) {
  Fixture f;
  // Fourteen copies from today plus the new one make fifteen, so thinning has real work to do
  // while the other files lie beside them.
  for (int m = 11; m <= 24; ++m) put_copy(f.folder, "Contract", kNow - m * kMinute);
  const std::string strangers[] = {
      ".Contract 2026-02-01 09.05.00.ovdoc",  "Contract final version.ovdoc",
      "Contract 2026-02-30 09.05.00.ovdoc",   "Other 2026-02-01 09.05.00.ovdoc",
      "Contract 2026-02-01 09.05.00.ovdoc.partial-9-1",
  };
  for (const auto& s : strangers) {
    write_file(f.folder / s, "x");
    // Twenty days is older than any day still kept, so these files would be removed if they were
    // taken for copies.
    set_mtime(f.folder / s, kNow - 20 * kDay);
  }
  ASSERT_TRUE(back_up_if_due(f.root, f.doc, f.id, kNow - 1, kNow));
  for (const auto& s : strangers) EXPECT_TRUE(fs::exists(f.folder / s)) << s;
  // All the copies are from today, so the one-per-day rule saves none beyond the newest group.
  EXPECT_EQ(copies(f.folder, "Contract").size(), kNewest);
}

TEST(BackUpIfDue, FailuresReachTheCaller) {
  Fixture f;
  // The backups root is a file: the folder cannot be made.
  write_file(f.dir / "blocked", "");
  // The document itself is fine, so the error can come only from making the folder below a plain
  // file.
  auto blocked = back_up_if_due(f.dir / "blocked", f.doc, f.id, std::nullopt, kNow);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "Not a directory");
  // A document that is not one.
  write_file(f.dir / "docs" / "Notes.ovdoc", "plain text");
  // A different id gives this attempt a folder of its own, where a half-made copy would be
  // noticed.
  auto refused = back_up_if_due(f.root, f.dir / "docs" / "Notes.ovdoc", "N1", std::nullopt, kNow);
  ASSERT_FALSE(refused);
  // The message names the document being backed up, not the copy that was to be made.
  EXPECT_EQ(refused.error().text(), (f.dir / "docs" / "Notes.ovdoc").string() + " is not a Orvane document");
  EXPECT_TRUE(names_in(backup_folder(f.root, "N1")).empty());
}

TEST(RestoreBackup, NewFileBesideTheDocumentNeverReplacingOne) {
  Fixture f;
  fs::create_directories(f.folder);
  // The restored file takes its name from the copy, so a plain name without a date keeps the
  // expected results short.
  const fs::path copy = f.folder / "X.ovdoc";
  ASSERT_TRUE(ov_store::files::copy_document(f.doc, copy));
  // Takes the first choice of name in the document's folder, which forces numbering to start at 2.
  write_file(f.doc.parent_path() / "X.ovdoc", "someone else's");
  const fs::path docs = f.doc.parent_path();

  // The second round finds "X 2.ovdoc" taken by the first and must move on to 3.
  for (const char* want : {"X 2.ovdoc", "X 3.ovdoc"}) {
    auto restored = restore_backup(copy, f.doc);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, docs / want);
    // Opening the result shows that the restored file is a readable document and not just a
    // reserved name.
    auto opened = ov_store::Store::open_read_only(*restored);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->document());
  }
  // A name taken only by a dangling link is still taken: the link stays as it was.
  fs::create_symlink(docs / "elsewhere.ovdoc", docs / "X 4.ovdoc");
  auto restored = restore_backup(copy, f.doc);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, docs / "X 5.ovdoc");
  EXPECT_TRUE(fs::is_symlink(docs / "X 4.ovdoc"));
  // Writing through the link would have created its target, so the target's absence shows that the
  // link was not followed.
  EXPECT_FALSE(fs::exists(docs / "elsewhere.ovdoc"));
  EXPECT_EQ(read_file(docs / "X.ovdoc"), "someone else's");
  std::vector<std::string> restored_names;
  for (const auto& n : names_in(docs)) {
    // Leaves out the open document and the side files and lock named after it. Anything else in
    // the folder stays in the list, so a stray temporary file would make the comparison fail.
    if (n != "Contract.ovdoc" && !n.starts_with("Contract.ovdoc-") && n != ".Contract.ovdoc.lock") restored_names.push_back(n);
  }
  // No temporary file is left behind.
  EXPECT_EQ(restored_names, (std::vector<std::string>{"X 2.ovdoc", "X 3.ovdoc", "X 4.ovdoc", "X 5.ovdoc", "X.ovdoc"}));
}

TEST(RestoreBackup, NonDocumentIsNamedAndNothingIsCreated) {
  Fixture f;
  fs::create_directories(f.folder);
  // The name is a proper copy name, so the refusal must come from the content.
  const fs::path copy = f.folder / "Contract 2026-03-01 09.05.00.ovdoc";
  write_file(copy, "not a database at all, just some words");
  // Taken before the attempt, so the later comparison would reveal any file the failed restore
  // left beside the document.
  const auto before = names_in(f.doc.parent_path());
  auto r = restore_backup(copy, f.doc);
  ASSERT_FALSE(r);
  // The error carries the full path of the copy, which tells the user which of the files was
  // refused.
  EXPECT_EQ(r.error().text(), copy.string() + " is not a Orvane document");
  EXPECT_EQ(names_in(f.doc.parent_path()), before);
}

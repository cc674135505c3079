// Exported files reach their target whole: the destination check, the delivery through a
// temporary sibling, the old file kept aside until the export is recorded.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "core_support.hpp"
#include "ov_core/exports.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_core::exports::deliver;
using ov_core::exports::ExportError;
namespace fs = std::filesystem;

namespace {

// The tests work on real files in a temporary folder and mostly compare the whole folder listing
// afterwards, so a forgotten sibling file fails them. deliver puts the bytes at the target, then
// calls the recording step and returns its value; an error from that step undoes the delivery and
// becomes the result. This helper gives the step a successful result of the right type.
ov_store::Result<int> recorded(int value) { return value; }

}  // namespace

TEST(CheckDestination, RefusesTheDocumentAndFilesNotToReplace) {
  TempDir dir;
  const auto doc = dir / "Contract.ovdoc";
  ov_store::Store store = new_file(doc);
  fs::create_directory(dir / "sub");
  fs::create_symlink(doc, dir / "link.pdf");
  write_file(dir / "Existing.pdf", "old");
  const std::string is_doc = " is the document itself; choose another name for the export";
  const std::string exists = " already exists; choose another name, or allow replacing it";

  // Permission to replace does not help when the target is the document, reached by another
  // spelling, a link or other letter case, or one of its database side files. The names must match
  // whole: "-walrus" and ".ovdocx" are accepted. A missing folder passes here and shows up later,
  // when deliver tries to write.
  const struct {
    fs::path target;
    bool replace;
    std::string error;  // empty: accepted
  } cases[] = {
      {doc, true, is_doc},
      {dir / "CONTRACT.OVDOC", true, is_doc},     // refused on a case-sensitive file system as well
      {dir / "sub/../Contract.ovdoc", true, is_doc},
      {dir / "link.pdf", true, is_doc},
      {dir / "Contract.ovdoc-wal", true, is_doc},
      {dir / "Contract.ovdoc-shm", true, is_doc},
      {dir / "Contract.ovdoc-journal", true, is_doc},
      {dir / "contract.OVDOC-Journal", true, is_doc},
      {dir / "Contract.ovdoc-walrus", false, ""},
      {dir / "Contract.ovdocx", false, ""},
      {dir / "Contract.pdf", false, ""},
      {dir / "Existing.pdf", false, exists},
      {dir / "Existing.pdf", true, ""},
      {dir / "missing/Export.pdf", false, ""},
  };
  for (const auto& c : cases) {
    auto r = exports::check_destination(store, c.target, c.replace);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.target << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.target;
      // The sentence starts with the path as the caller gave it, so "sub/../Contract.ovdoc" is not
      // shortened.
      EXPECT_EQ(r.error().text(), c.target.string() + c.error);
    }
  }
}

TEST(Deliver, PutsTheBytesInPlaceAndKeepsNothingAside) {
  TempDir dir;
  const auto target = dir / "Export.pdf";
  const std::string bytes = "%PDF new";

  // A new target.
  auto made = deliver(target, bytes_of(bytes), [] { return recorded(7); });
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, 7);
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Export.pdf"});

  // A replaced one: the recording step already sees the new file.
  write_file(target, "old bytes");
  // The step returns 1 if it reads the new bytes at the target, which shows that it runs after the
  // replacement and not before.
  auto replaced = deliver(target, bytes_of(bytes), [&] { return recorded(read_file(target) == bytes ? 1 : 0); });
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(*replaced, 1);
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Export.pdf"});

  // Without a recording step.
  ASSERT_TRUE(deliver(target, bytes_of(std::string("again"))));
  EXPECT_EQ(read_file(target), "again");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Export.pdf"});
}

TEST(Deliver, FailedRecordingPutsTheOldFileBack) {
  // Any store error would do here; this one has a fixed sentence, which must come through
  // unchanged.
  const auto refuse = [] { return ov_store::Result<int>(std::unexpected(ov_store::StoreError::NoSuchVersion{"v9"})); };
  const struct {
    const char* what;
    std::optional<std::string> before;
  } cases[] = {{"an existing target", "old bytes"}, {"no target before", std::nullopt}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir / "Export.pdf";
    if (c.before) write_file(target, *c.before);
    auto r = deliver(target, bytes_of(std::string("new")), refuse);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), "no version with the name or ID \"v9\" in this document") << c.what;
    EXPECT_TRUE(r.error().is<ExportError::Store>());
    if (c.before) {
      EXPECT_EQ(read_file(target), *c.before) << c.what;
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Export.pdf"}) << c.what;
    } else {
      // With no earlier file to put back, undoing means removing the new one, so the folder ends
      // empty.
      EXPECT_TRUE(names_in(dir.path()).empty()) << c.what;
    }
  }
}

TEST(Deliver, StaleTemporaryFileIsReplacedNeverWrittenThrough) {
  TempDir dir;
  const auto target = dir / "Export.pdf";
  EXPECT_EQ(exports::partial_path(target), dir / ".Export.pdf.partial");
  EXPECT_EQ(exports::previous_path(target), dir / ".Export.pdf.previous");

  // A file left by an earlier failed attempt, longer than the new bytes.
  write_file(dir / ".Export.pdf.partial", std::string(100, 'x'));
  // Writing 3 bytes over the old 100 without truncating would leave 97 x's behind them.
  ASSERT_TRUE(deliver(target, bytes_of(std::string("new"))));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Export.pdf"});

  // A link planted under the temporary name: the file it points to is left alone.
  write_file(dir / "victim.txt", "keep me");
  fs::create_symlink(dir / "victim.txt", dir / ".Export.pdf.partial");
  // Opening the temporary name through the link would write "newer" into victim.txt, and renaming
  // it would make the target itself a link.
  ASSERT_TRUE(deliver(target, bytes_of(std::string("newer"))));
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep me");
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Export.pdf", "victim.txt"}));
}

TEST(Deliver, BareNameIsWrittenInTheCurrentFolder) {
  TempDir dir;
  // The working folder belongs to the whole process. Declared after the temporary folder, this
  // object is destroyed first, so the process has left the folder before it goes.
  InFolder here(dir.path());
  write_file("victim.txt", "keep me");
  fs::create_symlink("victim.txt", ".Export.pdf.partial");
  // A bare name has no parent path, so the sibling is placed under "./".
  EXPECT_EQ(exports::partial_path("Export.pdf"), fs::path("./.Export.pdf.partial"));
  ASSERT_TRUE(deliver("Export.pdf", bytes_of(std::string("bytes"))));
  EXPECT_EQ(read_file(dir / "Export.pdf"), "bytes");
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep me");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Export.pdf", "victim.txt"}));
}

TEST(Deliver, WriteFailuresNameTheTargetAndLeaveNothing) {
  TempDir dir;
  const auto nowhere = dir / "missing" / "Export.pdf";
  auto r = deliver(nowhere, bytes_of(std::string("x")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "could not write " + nowhere.string() + ": No such file or directory");

  // A write cut short (the file size limit): the half-written temporary file goes, the old
  // target stays.
  const auto target = dir / "Export.pdf";
  write_file(target, "old");
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignoring it first
  // turns the event into a write error that deliver can report.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Lowering the soft limit alone lets the process raise it again without special rights. The 8192
  // bytes then fail after at most 1024.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto cut = deliver(target, bytes_of(std::string(8192, 'y')));
  // The limit is restored before the result is examined, because a failed assertion returns at
  // once and would leave later tests under the small limit.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "could not write " + target.string() + ": File too large");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Export.pdf"});
}

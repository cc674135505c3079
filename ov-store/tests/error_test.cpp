/*
 * Pins the exact wording of store errors with a table: each row holds an error, the kind it must
 * report and the full text it must produce. One loop compares both for each row, so changing a
 * message means changing its row here as well.
 */
#include <gtest/gtest.h>

#include "ov_store/error.hpp"

using ov_store::StoreError;

TEST(StoreErrorText, EveryVariantFillsItsTemplate) {
  // The expected text is written out in full and not built from the error, so a change to
  // punctuation or advice also fails the test.
  struct Case {
    StoreError error;
    StoreError::Kind kind;
    std::string text;
  };
  // The path is only inserted into messages; no file has to exist there.
  const std::filesystem::path p = "/Documents/Sale.ovdoc";
  // Numbers show up only where the wording uses them: TooNew{p, 3, 1} prints format 3 and reads up
  // to 1, while the two codes of the Sql row do not appear in its text. The Io row expects the
  // system's own message for ENOENT, so that wording comes from the platform.
  std::vector<Case> cases = {
      {StoreError::NotFound{p}, StoreError::Kind::NotFound, "no document at /Documents/Sale.ovdoc"},
      {StoreError::Exists{p}, StoreError::Kind::Exists,
       "/Documents/Sale.ovdoc already exists; choose another name or open it"},
      {StoreError::NotADocument{p}, StoreError::Kind::NotADocument,
       "/Documents/Sale.ovdoc is not a Orvane document"},
      {StoreError::TooNew{p, 3, 1}, StoreError::Kind::TooNew,
       "/Documents/Sale.ovdoc was written by a newer version of the app (file format 3, this "
       "version reads up to 1); update the app to open it"},
      {StoreError::Damaged{p, "meta.id missing"}, StoreError::Kind::Damaged,
       "/Documents/Sale.ovdoc is damaged (meta.id missing); do not save over it, keep a copy and "
       "run `ov-doc check` on it"},
      {StoreError::Locked{p, "process 4242 of reviewer on this computer, opened 5 minutes ago"},
       StoreError::Kind::Locked,
       "/Documents/Sale.ovdoc is open in process 4242 of reviewer on this computer, opened 5 "
       "minutes ago; close it there first (reading it, for example with `ov-doc text`, works "
       "meanwhile)"},
      {StoreError::ReadOnly{p}, StoreError::Kind::ReadOnly,
       "/Documents/Sale.ovdoc is open read-only here, so it cannot be changed"},
      {StoreError::Changed{p}, StoreError::Kind::Changed,
       "another program changed /Documents/Sale.ovdoc in the meantime; its changes are now "
       "shown, check them and try again"},
      {StoreError::BadUpdate{"it builds on earlier changes that have not arrived"},
       StoreError::Kind::BadUpdate,
       "the editor sent a change the core could not read (it builds on earlier changes that have "
       "not arrived); reopen the document"},
      {StoreError::UnnamedVersion{}, StoreError::Kind::UnnamedVersion, "a version needs a name"},
      {StoreError::NoSuchVersion{"Draft 9"}, StoreError::Kind::NoSuchVersion,
       "no version with the name or ID \"Draft 9\" in this document"},
      {StoreError::VersionAltered{"Draft 2", "01HZX"}, StoreError::Kind::VersionAltered,
       "version \"Draft 2\" (01HZX) no longer matches its recorded hash; the file has been "
       "altered outside the app"},
      {StoreError::Text{"a comment c1 exists already"}, StoreError::Kind::Text,
       "a comment c1 exists already"},
      {StoreError::History{"bad envelope"}, StoreError::Kind::History,
       "the document history could not be read: bad envelope"},
      {StoreError::sql({19, 1811, "the history is append-only"}), StoreError::Kind::Sql,
       "file error: the history is append-only"},
      {StoreError::io_errno(ENOENT), StoreError::Kind::Io, "No such file or directory"},
  };
  // The expected text labels a kind mismatch, since the loop would otherwise not tell which row
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

// Creating and opening document files.

#include <gtest/gtest.h>

#include "ov_store/files.hpp"
#include "ov_store/sha256.hpp"
#include "store_support.hpp"

using namespace ov_store;
using namespace ov_store::test;

namespace {

// Unlike a fixture that creates its store up front, this one only prepares the path, so tests can
// decide what lies there before a store is created or opened. The clock is fixed and moves only
// through advance().
class StoreFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeEnv> env = FakeEnv::make(1'790'000'000'000);
  std::filesystem::path file = dir / "Sale.ovdoc";

  Store create() {
    auto s = Store::create_with(file, sample_document(), Access::OwnLock{}, env);
    // ADD_FAILURE is used because the ASSERT macros return without a value and so do not compile
    // in a function that returns a Store.
    if (!s) ADD_FAILURE() << s.error();
    return std::move(*s);
  }
};

}  // namespace

TEST_F(StoreFile, CreateThenReopenRoundTrips) {
  std::string id;
  {
    // The inner block ends the store's life, which releases the lock and closes the database
    // before the folder is inspected.
    Store s = create();
    // Creation itself is op 1, and the first snapshot already covers it. That is why the counters
    // since the snapshot start at zero and not at one.
    EXPECT_EQ(s.last_op(), 1);
    EXPECT_EQ(s.ops_since_snapshot(), 0u);
    EXPECT_EQ(s.bytes_since_snapshot(), 0u);
    EXPECT_EQ(s.created_ms(), 1'790'000'000'000);
    EXPECT_EQ(s.last_saved_ms(), s.created_ms());
    EXPECT_EQ(s.merges(), 0u);
    EXPECT_FALSE(s.unsaved());
    EXPECT_TRUE(s.is_locked());
    id = s.id();
    EXPECT_EQ(id.size(), 26u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / ".Sale.ovdoc.lock"));
  // Only the document is left: no temporary file, no lock file.
  for (const auto& name : entries(dir.path())) {
    // The prefix "Sale.ovdoc-" lets through the side files SQLite may keep in WAL mode, such as
    // "Sale.ovdoc-wal". Anything else in the folder is a leftover.
    EXPECT_TRUE(name == "Sale.ovdoc" || name.string().rfind("Sale.ovdoc-", 0) == 0) << name;
  }
  auto again = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(again) << again.error();
  // The ID is read from the file, so it has to survive closing and reopening.
  EXPECT_EQ(again->id(), id);
  auto doc = again->document();
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, sample_document());
  EXPECT_FALSE(again->is_locked());
}

TEST_F(StoreFile, FileLayoutAndIdentification) {
  { Store s = create(); }
  RawDb db(file);
  // These two header numbers identify the file: application_id marks it as a document of this
  // kind, and user_version is the format number that decides whether it can be opened.
  EXPECT_EQ(db.count("PRAGMA application_id"), 0x4F564431);
  EXPECT_EQ(db.count("PRAGMA user_version"), 1);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.raw(), "PRAGMA journal_mode", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // WAL mode is stored in the file itself, so a new connection sees it without setting it.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  // meta rows in order, every table strict, the snapshot's checksum right.
  sqlite3_prepare_v2(db.raw(), "SELECT key, value FROM meta ORDER BY rowid", -1, &st, nullptr);
  std::vector<std::string> keys;
  while (sqlite3_step(st) == SQLITE_ROW) keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  // Sorting by rowid shows the order in which the rows were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "id", "created_ms"}));
  EXPECT_EQ(db.count("SELECT count(*) FROM meta WHERE key = 'format' AND value = 'ov-container/1'"), 1);
  // The filter on strict makes the count reach 8 only if all eight tables exist and every one of
  // them is strict.
  EXPECT_EQ(db.count("SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND strict = 1 AND name IN "
                     "('meta','ops','snapshots','versions','exports','blobs','settings','peers')"),
            8);
  // The snapshot states the last op it contains. Loading starts from there and replays only later
  // ops, so a wrong number would skip or repeat some.
  EXPECT_EQ(db.count("SELECT count(*) FROM snapshots WHERE upto_op = 1"), 1);
  auto snap = db.blobs("SELECT bytes FROM snapshots");
  ASSERT_EQ(snap.size(), 1u);
  // The hash is computed anew from the stored bytes and must match the one beside them, since
  // loading rejects a snapshot whose hash differs.
  EXPECT_EQ(db.count("SELECT count(*) FROM snapshots WHERE sha256 = '" + sha256_hex(snap[0]) + "'"), 1);
  EXPECT_EQ(db.count("SELECT count(*) FROM settings"), 0);
}

TEST_F(StoreFile, CreatingOverAnExistingFileLeavesItUntouched) {
  write_file(file, "precious");
  auto s = Store::create_with(file, sample_document(), Access::OwnLock{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), file.string() + " already exists; choose another name or open it");
  EXPECT_EQ(read_file(file), "precious");
  // The exact listing also shows that the refused creation left neither a temporary file nor a
  // lock file.
  EXPECT_EQ(entries(dir.path()), std::vector<std::filesystem::path>{"Sale.ovdoc"});
}

TEST_F(StoreFile, DuplicateIdIsRefusedBeforeAnythingIsWritten) {
  Document d = sample_document();
  // Repeating the first block makes its ID occur twice. The empty folder at the end shows that the
  // content is checked before the first file is created.
  d.blocks.push_back(d.blocks[0]);
  auto s = Store::create_with(file, d, Access::OwnLock{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), StoreError::Kind::Invalid);
  EXPECT_EQ(s.error().text(), "the document content is invalid: id 01JC0000000000000000000001 used more than once");
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(StoreFile, PlaceNeverOverwrites) {
  auto temp = dir / ".t";
  write_file(temp, "new");
  write_file(file, "old");
  auto r = place(temp, file);
  // Refusing an existing target has to leave the temporary file in place, as the second call below
  // moves that same file once the target is gone.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Exists);
  EXPECT_EQ(read_file(file), "old");
  std::filesystem::remove(file);
  ASSERT_TRUE(place(temp, file));
  EXPECT_EQ(read_file(file), "new");
}

TEST_F(StoreFile, TemporaryCreationNameIsHiddenSibling) {
  auto t = temp_path(file, env);
  // The temporary has to be a sibling of the target, because a file can only be moved or linked
  // into place within one file system.
  EXPECT_EQ(t.parent_path(), dir.path());
  std::string name = t.filename().string();
  ASSERT_EQ(name.rfind(".Sale.ovdoc.creating-", 0), 0u) << name;
  // The suffix has 26 characters, the same length as a document ID.
  EXPECT_EQ(name.size(), std::string(".Sale.ovdoc.creating-").size() + 26);
}

TEST_F(StoreFile, WhatIsNotADocumentIsRefused) {
  // Three ways of not being a document: no SQLite file at all, a SQLite file with a foreign table
  // and no application_id, and a database that was opened and closed with nothing written to it.
  for (std::string name : {"text.ovdoc", "foreign.ovdoc", "empty-sqlite.ovdoc"}) {
    auto p = dir / name;
    if (name == "text.ovdoc") {
      write_file(p, std::string(4096, 'x'));
    } else {
      sqlite3* db = nullptr;
      sqlite3_open(p.c_str(), &db);
      if (name == "foreign.ovdoc") sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    // Both access modes must give the same answer. The writable one takes the lock before it looks
    // into the file, so it also has to give the lock back on failure.
    for (bool ro : {false, true}) {
      auto s = ro ? Store::open_with(p, Access::ReadOnly{}, env) : Store::open_with(p, Access::OwnLock{}, env);
      ASSERT_FALSE(s) << name;
      EXPECT_EQ(s.error().kind(), StoreError::Kind::NotADocument) << name << ": " << s.error();
      EXPECT_EQ(s.error().text(), p.string() + " is not a Orvane document");
    }
    // A failed open leaves no lock file.
    EXPECT_FALSE(std::filesystem::exists(dir / ("." + name + ".lock")));
  }
}

TEST_F(StoreFile, MissingPathIsNotFoundAndTakesNoLock) {
  auto s = Store::open_with(file, Access::OwnLock{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "no document at " + file.string());
  // The missing file is noticed before the lock is taken; otherwise a mistyped path would leave a
  // lock file behind or create an empty database.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(StoreFile, FormatNumberDecidesWhatOpens) {
  { Store s = create(); }
  // Format 2 is above the highest readable number, 1, so even a read-only open is refused.
  RawDb(file).exec("PRAGMA user_version = 2");
  auto s = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), file.string() +
                                  " was written by a newer version of the app (file format 2, this version "
                                  "reads up to 1); update the app to open it");
  RawDb(file).exec("PRAGMA user_version = 0");
  // A number below the current one is no obstacle, and this holds for a writable open.
  EXPECT_TRUE(Store::open_with(file, Access::OwnLock{}, env));
}

TEST_F(StoreFile, MissingMetaRowsAreDamage) {
  { Store s = create(); }
  // Without its ID the file can't be identified. The open fails and names the missing row instead
  // of making up a new ID.
  RawDb(file).exec("DELETE FROM meta WHERE key = 'id'");
  auto s = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), file.string() +
                                  " is damaged (meta.id missing); do not save over it, keep a copy and run "
                                  "`ov-doc check` on it");
}

TEST_F(StoreFile, ExtraMetaAndOtherFormatTextAndBadTimeAreTolerated) {
  { Store s = create(); }
  RawDb(file).exec("INSERT INTO meta VALUES ('extra', 'x'); UPDATE meta SET value = 'ov-container/9' WHERE key = "
                   "'format'; UPDATE meta SET value = '99999999999999999999' WHERE key = 'created_ms'");
  // Three oddities that must not block opening: an unknown key, a different format text and a time
  // too large for 64 bits. The format number in the header decides, not the text in meta, and the
  // unreadable time falls back to 0.
  auto s = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->created_ms(), 0);
}

TEST_F(StoreFile, PlainSqlCannotRewriteHistoryVersionsOrExports) {
  {
    // Puts one row in each of the ops, versions and exports tables. SQLite triggers run per
    // affected row, so on an empty table the statements below would succeed and prove nothing.
    Store s = create();
    auto v = s.create_version("Draft");
    ASSERT_TRUE(v) << v.error();
    std::string bytes = "pdf bytes";
    ASSERT_TRUE(s.record_export({v->id, "pdf", "Bank", "Sale.pdf"}, as_bytes_view(bytes)));
  }
  RawDb db(file);
  struct Case {
    std::string sql, message;
  };
  std::vector<Case> cases = {
      {"DELETE FROM ops", "the history is append-only"},
      {"UPDATE ops SET saved_ms = 0", "the history is append-only"},
      {"DELETE FROM versions", "named versions are immutable"},
      {"UPDATE versions SET name = 'x'", "named versions are immutable"},
      {"DELETE FROM exports", "the export registry is immutable"},
      {"UPDATE exports SET recipient = 'x'", "the export registry is immutable"},
  };
  // exec returns the database's error text, which here is the message raised by the trigger. The
  // rule thus also holds for programs that go round the store and write plain SQL.
  for (const auto& c : cases) EXPECT_EQ(db.exec(c.sql), c.message) << c.sql;
  // Still a single op: the version was made with nothing unsaved and so added none.
  EXPECT_EQ(db.count("SELECT count(*) FROM ops"), 1);
  EXPECT_EQ(db.count("SELECT count(*) FROM versions"), 1);
  EXPECT_EQ(db.count("SELECT count(*) FROM exports"), 1);
}

TEST_F(StoreFile, SecondWriterIsToldWhoHoldsTheLock) {
  Store first = create();
  // The age in the message is the distance between the holder's recorded time and the shared
  // clock, here 300000 ms.
  env->advance(5 * 60000);
  auto second = Store::open_with(file, Access::OwnLock{}, env);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), file.string() + " is open in process " + std::to_string(::getpid()) +
                                       " on this computer, opened 5 minutes ago; close it there first "
                                       "(reading it, for example with `ov-doc text`, works meanwhile)");
  // Reading works meanwhile.
  EXPECT_TRUE(Store::open_with(file, Access::ReadOnly{}, env));
}

TEST_F(StoreFile, PeersTableIsAddedOnlyByWritableOpens) {
  { Store s = create(); }
  // Brings the file into a state without the peers table and without WAL. The store has to be
  // closed first, because SQLite can't leave WAL mode while another connection is open.
  RawDb(file).exec("DROP TABLE peers; PRAGMA journal_mode = DELETE");
  // Opens a new connection for each call, so it reports the mode kept in the file and not one set
  // on an older connection.
  auto journal = [&] {
    RawDb db(file);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.raw(), "PRAGMA journal_mode", -1, &st, nullptr);
    sqlite3_step(st);
    std::string mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return mode;
  };
  {
    auto ro = Store::open_with(file, Access::ReadOnly{}, env);
    ASSERT_TRUE(ro);
    auto peers = ro->peers();
    ASSERT_TRUE(peers);
    // The missing table reads as an empty list, because a reader may not add it.
    EXPECT_TRUE(peers->empty());
  }
  EXPECT_EQ(RawDb(file).count("SELECT count(*) FROM sqlite_master WHERE name = 'peers'"), 0);
  // The read-only open changed neither the tables nor the journal mode.
  EXPECT_EQ(journal(), "delete");
  { ASSERT_TRUE(Store::open_with(file, Access::OwnLock{}, env)); }
  // One writable open restores both WAL and the table. The format number stays at 1, so adding the
  // table doesn't count as a new format.
  EXPECT_EQ(journal(), "wal");
  RawDb db(file);
  EXPECT_EQ(db.count("SELECT count(*) FROM sqlite_master WHERE name = 'peers'"), 1);
  EXPECT_EQ(db.count("PRAGMA user_version"), 1);
}

TEST_F(StoreFile, DamagedSnapshotsFallBackToOlderOnesAndThenToOps) {
  {
    Store s = create();
    // A large edit makes the save write a second snapshot.
    edit(s, "big", noise(600'000));
    auto saved = s.save();
    ASSERT_TRUE(saved && *saved);
    EXPECT_TRUE((*saved)->snapshot);
    edit(s, "after", "later");
    ASSERT_TRUE(s.save());
  }
  RawDb db(file);
  // State of the file now: op 1 with the first snapshot, op 2 (the large edit) with the second,
  // and op 3 without one.
  ASSERT_EQ(db.count("SELECT count(*) FROM snapshots"), 2);
  // Newest snapshot's checksum wrong: the older one (at the first op) plus the two later ops.
  db.exec("UPDATE snapshots SET sha256 = '" + std::string(64, '0') + "' WHERE seq = (SELECT max(seq) FROM snapshots)");
  {
    auto s = Store::open_with(file, Access::ReadOnly{}, env);
    ASSERT_TRUE(s) << s.error();
    // The older snapshot reaches up to op 1, so ops 2 and 3 are replayed. The reader falls back
    // silently, with no error for the caller.
    EXPECT_EQ(s->ops_since_snapshot(), 2u);
    EXPECT_EQ(value_of(s->doc(), "after"), "later");
    EXPECT_EQ(value_of(s->doc(), "big")->size(), 600'000u);
  }
  // Both bad (one by checksum, one unreadable): every op row is replayed.
  db.exec("UPDATE snapshots SET bytes = x'00010203', sha256 = '" + sha256_hex(std::string_view("\x00\x01\x02\x03", 4)) +
          "' WHERE seq = (SELECT min(seq) FROM snapshots)");
  {
    // The older snapshot now has bytes that can't be decoded but a matching hash, so it passes the
    // checksum and fails only on import. Loading has to survive both kinds of damage.
    auto s = Store::open_with(file, Access::ReadOnly{}, env);
    ASSERT_TRUE(s) << s.error();
    // With no usable snapshot, all three ops are replayed from an empty document. This works only
    // because saving a snapshot does not remove the ops it covers.
    EXPECT_EQ(s->ops_since_snapshot(), 3u);
    EXPECT_EQ(s->last_op(), 3);
    EXPECT_EQ(value_of(s->doc(), "after"), "later");
    auto d = s->document();
    ASSERT_TRUE(d);
    // The values written by edit() show up in the live document, as checked above, but not in the
    // content that document() returns, so that still equals the sample.
    EXPECT_EQ(*d, sample_document());
  }
}

TEST_F(StoreFile, UnreadableOpsAreDamage) {
  { Store s = create(); }
  RawDb db(file);
  // The new row comes after the op covered by the snapshot, so loading has to read it. Unlike a
  // bad snapshot, a bad op has no substitute, and skipping it would lose changes without notice.
  db.exec("INSERT INTO ops(saved_ms, bytes) VALUES (1, x'DEADBEEF')");
  auto s = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), StoreError::Kind::Damaged);
  // Only the start is compared; the part in brackets depends on what the decoder reports.
  EXPECT_EQ(s.error().text().rfind(file.string() + " is damaged (", 0), 0u) << s.error();
}

TEST_F(StoreFile, CopyOfAnOpenDocumentOpens) {
  Store s = create();
  edit(s, "k", "v");
  ASSERT_TRUE(s.save());
  auto copy = dir / "Copy.ovdoc";
  // The store is still open and its last save may so far be only in the WAL side file. The copy
  // has to include it, so copying the main file's bytes alone would not do.
  ASSERT_TRUE(files::copy_document(file, copy));
  auto c = Store::open_with(copy, Access::ReadOnly{}, env);
  ASSERT_TRUE(c) << c.error();
  // A copy keeps the ID of its source, so the ID doesn't tell the two files apart.
  EXPECT_EQ(c->id(), s.id());
  EXPECT_EQ(value_of(c->doc(), "k"), "v");
}

TEST_F(StoreFile, LockIsCheckedBeforeTheDatabase) {
  // A held lock is reported even for a file that is not a document: the database is not opened.
  write_file(file, std::string(4096, 'x'));
  // The lock is taken directly, with no store involved. Had the database been opened first, the
  // error would be NotADocument, so the kind Locked proves the order.
  auto held = DocLock::acquire(file, env);
  ASSERT_TRUE(held);
  auto s = Store::open_with(file, Access::OwnLock{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), StoreError::Kind::Locked);
}

// The created store keeps the document it wrote instead of reading the file back: it must hold
// exactly the state the file holds, continue under a peer of its own, and its edits must reach
// the file like those of a store opened from it.
TEST_F(StoreFile, CreatedStoreHoldsWhatTheFileHolds) {
  Store s = create();
  auto read = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(read) << read.error();
  // Equal version vectors mean that both sides know the same changes from the same peers; the
  // equal snapshots below extend this to the exported bytes.
  EXPECT_EQ(s.version_vector(), read->version_vector());
  auto mine = s.snapshot();
  auto theirs = read->snapshot();
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(*mine, *theirs);
  auto doc = s.document();
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, sample_document());

  // The peer that wrote the creation is not the one that goes on.
  const auto created_by = s.doc().oplog_vv().entries();
  ASSERT_EQ(created_by.size(), 1u);
  // A peer's changes are numbered in sequence, so two copies going on under the same peer ID could
  // give one number to two different changes.
  EXPECT_NE(s.doc().peer_id(), created_by[0].first);

  ASSERT_TRUE(update_document(s.doc(), sample_document("Changed")));
  auto saved = s.save();
  ASSERT_TRUE(saved && *saved) << (saved ? "nothing saved" : saved.error().text());
  EXPECT_EQ(s.last_op(), 2);
  // One entry belongs to the peer that wrote the creation, the other to the store's own peer,
  // which appears with its first change.
  EXPECT_EQ(s.doc().oplog_vv().entries().size(), 2u);
  auto caught = read->catch_up();
  ASSERT_TRUE(caught) << caught.error();
  // The reader was opened before the save and had op 1, so catching up brings in exactly one op,
  // without reopening the file.
  EXPECT_EQ(*caught, 1u);
  auto now = read->document();
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(*now, sample_document("Changed"));
}

TEST_F(StoreFile, CreationWhoseFinalOpenFailsKeepsTheNewFile) {
  // Taking the lock beforehand makes only the last step of the creation fail: the file is written
  // and put in its place first, then opened under the lock. The document is complete by then, so
  // it is kept and can be read.
  auto held = DocLock::acquire(file, env);
  ASSERT_TRUE(held);
  auto s = Store::create_with(file, sample_document(), Access::OwnLock{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), StoreError::Kind::Locked);
  EXPECT_TRUE(Store::open_with(file, Access::ReadOnly{}, env));
}

TEST_F(StoreFile, CallersGuardIsKeptAndReportsItself) {
  { Store s = create(); }
  auto s = Store::open_with(file, second_writer(), env);
  ASSERT_TRUE(s);
  // With this access the store takes no lock of its own and reports none, yet it may write. Code
  // must therefore ask writable(), not is_locked(), to learn whether saving is allowed.
  EXPECT_FALSE(s->is_locked());
  EXPECT_FALSE(std::filesystem::exists(dir / ".Sale.ovdoc.lock"));
  EXPECT_TRUE(s->writable());
}

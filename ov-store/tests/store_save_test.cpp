// The live document: updates, saves, other writers' rows, snapshots.

#include <gtest/gtest.h>

#include "store_support.hpp"

using namespace ov_store;
using namespace ov_store::test;

namespace {

class StoreSaving : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeEnv> env = FakeEnv::make(1'790'000'000'000);
  std::filesystem::path file = dir / "Sale.ovdoc";

  void SetUp() override {
    auto s = Store::create_with(file, sample_document(), Access::OwnLock{}, env);
    ASSERT_TRUE(s) << s.error();
    store.emplace(std::move(*s));
  }
  Store& s() { return *store; }
  Store other() {
    auto o = Store::open_with(file, second_writer(), env);
    if (!o) ADD_FAILURE() << o.error();
    return std::move(*o);
  }
  std::optional<Store> store;
};

}  // namespace

TEST_F(StoreSaving, NothingToSaveWritesNothing) {
  auto r = s().save();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(RawDb(file).count("SELECT count(*) FROM ops"), 1);
  auto ro = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(ro);
  auto r2 = ro->save();
  ASSERT_TRUE(r2);
  EXPECT_FALSE(*r2);
}

TEST_F(StoreSaving, SaveAppendsOneRowAndUpdatesTheRecord) {
  env->advance(1000);
  edit(s(), "k", "v");
  EXPECT_TRUE(s().unsaved());
  auto r = s().save();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->saved_ms, 1'790'000'001'000);
  EXPECT_EQ((*r)->taken_in, 0u);
  EXPECT_FALSE((*r)->snapshot);
  EXPECT_FALSE(s().unsaved());
  EXPECT_EQ(s().last_op(), 2);
  EXPECT_EQ(s().ops_since_snapshot(), 1u);
  EXPECT_EQ(s().bytes_since_snapshot(), (*r)->bytes);
  EXPECT_EQ(s().last_saved_ms(), 1'790'000'001'000);
  auto rows = RawDb(file).blobs("SELECT bytes FROM ops WHERE seq = 2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), (*r)->bytes);
}

TEST_F(StoreSaving, ReadOnlyStoreRefusesChangesButFollowsOthers) {
  auto ro = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(ro);
  // Another writer saves; the viewer catches up without a change of its own.
  edit(s(), "k", "v1");
  ASSERT_TRUE(s().save());
  auto n = ro->catch_up();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(value_of(ro->doc(), "k"), "v1");
  EXPECT_EQ(ro->merges(), 1u);
  // With a change of its own it refuses.
  edit(*ro, "mine", "x");
  std::string msg = file.string() + " is open read-only here, so it cannot be changed";
  auto saved = ro->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), msg);
  auto caught = ro->catch_up();
  ASSERT_FALSE(caught);
  EXPECT_EQ(caught.error().text(), msg);
  EXPECT_EQ(ro->writable().error().text(), msg);
  EXPECT_TRUE(s().writable());
}

TEST_F(StoreSaving, SaveTakesInAnotherWritersRowsFirst) {
  Store o = other();
  edit(o, "a", "1");
  ASSERT_TRUE(o.save());
  edit(o, "b", "2");
  ASSERT_TRUE(o.save());
  edit(s(), "mine", "m");
  auto r = s().save();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->taken_in, 2u);
  EXPECT_EQ(s().merges(), 1u);
  EXPECT_EQ(s().last_op(), 4);
  EXPECT_EQ(s().ops_since_snapshot(), 3u);
  EXPECT_EQ(value_of(s().doc(), "a"), "1");
  EXPECT_EQ(value_of(s().doc(), "b"), "2");
  EXPECT_FALSE(s().unsaved());
  // The new row holds only our change: replaying the history without the other writer's rows
  // gives our key and not theirs.
  RawDb db(file);
  auto first = db.blobs("SELECT bytes FROM ops WHERE seq = 1");
  auto ours = db.blobs("SELECT bytes FROM ops WHERE seq = 4");
  ov_crdt::Doc replay;
  ASSERT_TRUE(replay.import(first[0]));
  auto st = replay.import(ours[0]);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->pending);
  EXPECT_EQ(value_of(replay, "mine"), "m");
  EXPECT_EQ(value_of(replay, "a"), std::nullopt);
  EXPECT_EQ(value_of(replay, "b"), std::nullopt);
}

TEST_F(StoreSaving, TakeInCountsAndSetsTheNewestSaveTime) {
  auto empty = s().take_in({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(s().merges(), 0u);
  EXPECT_EQ(s().last_op(), 1);
  RawDb db(file);
  auto u1 = independent_update(7, "x", "1");
  db.insert_op(5, u1);
  auto rows = std::vector<OpRow>{{2, u1}};
  auto n = s().take_in(rows);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(s().merges(), 1u);
  EXPECT_EQ(s().last_op(), 2);
  EXPECT_EQ(s().ops_since_snapshot(), 1u);
  EXPECT_EQ(s().bytes_since_snapshot(), u1.size());
  // The newest save time of the whole table, here the creation's own row.
  EXPECT_EQ(s().last_saved_ms(), 1'790'000'000'000);
  EXPECT_FALSE(s().unsaved());
}

TEST_F(StoreSaving, FailedTakeInQueryStillCountsWhatWasImported) {
  // The last query of a take-in fails (the table is gone from under it): the rows are in the
  // live document, and the counters and merges say so, so the page still pulls them.
  auto u1 = independent_update(7, "x", "1");
  RawDb db(file);
  ASSERT_EQ(db.exec("DROP TRIGGER ops_append_only_update; DROP TRIGGER ops_append_only_delete; "
                    "ALTER TABLE ops RENAME TO ops_gone"),
            "");
  auto n = s().take_in({{2, u1}});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind(), StoreError::Kind::Sql);
  EXPECT_EQ(value_of(s().doc(), "x"), std::nullopt);  // other root map: check it there
  auto e = s().doc().root_map("other").get("x");
  EXPECT_TRUE(std::holds_alternative<ov_crdt::Value>(e));
  EXPECT_EQ(s().merges(), 1u);
  EXPECT_EQ(s().last_op(), 2);
  EXPECT_EQ(s().ops_since_snapshot(), 1u);
  EXPECT_EQ(s().bytes_since_snapshot(), u1.size());
  EXPECT_FALSE(s().unsaved());
}

TEST_F(StoreSaving, UnreadableRowOfAnotherWriterIsDamageAndRollsBack) {
  RawDb(file).insert_op(5, Bytes{0xde, 0xad});
  edit(s(), "k", "v");
  auto r = s().save();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Damaged);
  EXPECT_EQ(r.error().text().rfind(file.string() + " is damaged (another writer's save: ", 0), 0u) << r.error();
  EXPECT_EQ(s().last_op(), 1);
  EXPECT_TRUE(s().unsaved());
  EXPECT_EQ(RawDb(file).count("SELECT count(*) FROM ops"), 2);
}

TEST_F(StoreSaving, ThreeHundredthRowWritesTheSnapshotCountingRowsTakenIn) {
  RawDb db(file);
  ov_crdt::Doc o(99);
  ov_crdt::VersionVector vv;
  ASSERT_EQ(db.exec("BEGIN"), "");
  for (int i = 0; i < 298; ++i) {
    ASSERT_TRUE(o.root_map("other").set("n", ov_crdt::Value(std::to_string(i))));
    ASSERT_TRUE(o.commit());
    db.insert_op(10, *o.export_updates(vv));
    vv = o.oplog_vv();
  }
  ASSERT_EQ(db.exec("COMMIT"), "");
  edit(s(), "k", "1");
  auto r = s().save();  // 298 taken in + 1 = 299 rows
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->taken_in, 298u);
  EXPECT_FALSE((*r)->snapshot);
  EXPECT_EQ(s().ops_since_snapshot(), 299u);
  edit(s(), "k", "2");
  r = s().save();  // the 300th
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->snapshot);
  EXPECT_EQ(s().ops_since_snapshot(), 0u);
  EXPECT_EQ(s().bytes_since_snapshot(), 0u);
  EXPECT_EQ(db.count("SELECT max(upto_op) FROM snapshots"), s().last_op());
  EXPECT_EQ(s().last_op(), 301);
}

namespace {

// An update of an independent document whose length is exactly `size`, found by trying value
// lengths (small values are not compressed, so the length grows with the value).
std::optional<Bytes> update_of_size(std::size_t size, ov_crdt::PeerId peer) {
  for (std::size_t key = 1; key < 4; ++key) {
    for (std::size_t n = 0; n < 900; ++n) {
      Bytes u = independent_update(peer, std::string(key, 'k'), std::string(n, 'v'));
      if (u.size() == size) return u;
      if (u.size() > size) break;
    }
  }
  return std::nullopt;
}

}  // namespace

TEST_F(StoreSaving, SnapshotIsDueAtExactlyTheByteThreshold) {
  for (std::uint64_t goal : {Store::kSnapshotBytes, Store::kSnapshotBytes - 1}) {
    SCOPED_TRACE(goal);
    std::filesystem::path f = dir / ("b" + std::to_string(goal) + ".ovdoc");
    auto st = Store::create_with(f, sample_document(), Access::OwnLock{}, env);
    ASSERT_TRUE(st);
    Store& me = *st;
    Bytes vv0 = me.version_vector();
    edit(me, "k", "small");
    auto ours = me.updates_since(vv0);
    ASSERT_TRUE(ours);
    // Another writer's two rows fill the rest up to the goal: a large one and an exact one.
    std::uint64_t rest = goal - ours->size();
    // A large row of about rest - 500 bytes: its size follows the length of the text, so a few
    // corrections reach it.
    Bytes big;
    std::int64_t n = static_cast<std::int64_t>(rest) - 600;
    for (int tries = 0; tries < 8; ++tries) {
      big = independent_update(41, "big", noise(static_cast<std::size_t>(n)));
      std::int64_t off = static_cast<std::int64_t>(rest) - 500 - static_cast<std::int64_t>(big.size());
      if (off >= 0 && off < 200) break;
      n += off;
    }
    ASSERT_LT(big.size(), rest - 300);
    ASSERT_GT(big.size(), rest - 700);
    auto exact = update_of_size(rest - big.size(), 42);
    ASSERT_TRUE(exact) << "no update of " << rest - big.size() << " bytes";
    RawDb db(f);
    db.insert_op(1, big);
    db.insert_op(1, *exact);
    auto r = me.save();
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
    EXPECT_EQ((*r)->bytes, ours->size());
    EXPECT_EQ((*r)->taken_in, 2u);
    EXPECT_EQ((*r)->snapshot, goal == Store::kSnapshotBytes);
    EXPECT_EQ(me.bytes_since_snapshot(), goal == Store::kSnapshotBytes ? 0u : goal);
  }
}

TEST_F(StoreSaving, OnlyTheNewestTwoSnapshotsRemain) {
  RawDb db(file);
  std::vector<std::int64_t> uptos;
  for (int i = 0; i < 3; ++i) {
    edit(s(), "big", noise(530'000, i + 1));
    auto r = s().save();
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE((*r)->snapshot);
    uptos.push_back(s().last_op());
  }
  EXPECT_EQ(db.count("SELECT count(*) FROM snapshots"), 2);
  EXPECT_EQ(db.count("SELECT min(upto_op) FROM snapshots"), uptos[1]);
  EXPECT_EQ(db.count("SELECT max(upto_op) FROM snapshots"), uptos[2]);
}

TEST_F(StoreSaving, EditorUpdatesAreCheckedBeforeTheyCount) {
  // An editor replica that has the file's history makes two changes; the second alone builds
  // on the first, which the core lacks.
  ov_crdt::Doc editor;
  auto snap = s().snapshot();
  ASSERT_TRUE(snap);
  ASSERT_TRUE(editor.import(*snap));
  ov_crdt::VersionVector v0 = editor.oplog_vv();
  ASSERT_TRUE(editor.root_map("test").set("a", ov_crdt::Value("1")));
  ASSERT_TRUE(editor.commit());
  ov_crdt::VersionVector v1 = editor.oplog_vv();
  ASSERT_TRUE(editor.root_map("test").set("b", ov_crdt::Value("2")));
  ASSERT_TRUE(editor.commit());
  auto second = editor.export_updates(v1);
  ASSERT_TRUE(second);
  auto r = s().apply(*second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "the editor sent a change the core could not read (it builds on earlier changes that have not "
            "arrived); reopen the document");
  // Garbage is refused with the library's text inside the same sentence.
  Bytes junk{1, 2, 3};
  auto bad = s().apply(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), StoreError::Kind::BadUpdate);
  EXPECT_EQ(bad.error().text().rfind("the editor sent a change the core could not read (", 0), 0u);
  // The whole of the editor's changes is accepted and makes the store unsaved.
  auto all = editor.export_updates(v0);
  ASSERT_TRUE(all);
  EXPECT_FALSE(s().unsaved());
  ASSERT_TRUE(s().apply(*all));
  EXPECT_TRUE(s().unsaved());
  EXPECT_EQ(value_of(s().doc(), "b"), "2");
}

TEST_F(StoreSaving, UpdatesSinceTheCurrentVectorAreEmpty) {
  Bytes vv = s().version_vector();
  auto u = s().updates_since(vv);
  ASSERT_TRUE(u);
  ov_crdt::Doc probe;
  auto st = probe.import(*u);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->applied, 0u);
  auto bad = s().updates_since(Bytes{9, 9});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), StoreError::Kind::BadUpdate);
}

TEST_F(StoreSaving, SavesOfTwoWritersInterleaveOnOneFile) {
  Store o = other();
  for (int i = 0; i < 5; ++i) {
    edit(s(), "mine" + std::to_string(i), "m");
    ASSERT_TRUE(s().save());
    edit(o, "theirs" + std::to_string(i), "t");
    ASSERT_TRUE(o.save());
  }
  ASSERT_TRUE(s().catch_up());
  auto fresh = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(fresh);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(value_of(fresh->doc(), "mine" + std::to_string(i)), "m");
    EXPECT_EQ(value_of(fresh->doc(), "theirs" + std::to_string(i)), "t");
    EXPECT_EQ(value_of(s().doc(), "theirs" + std::to_string(i)), "t");
  }
  EXPECT_EQ(s().merges(), 5u);
}

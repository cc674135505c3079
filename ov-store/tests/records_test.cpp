// Named versions, the export registry, blobs and peers on real files.

#include <gtest/gtest.h>

#include "ov_store/canonical.hpp"
#include "ov_store/sha256.hpp"
#include "store_support.hpp"

using namespace ov_store;
using namespace ov_store::test;

namespace {

// Gives each test its own folder with a freshly created, locked store. Time stands still unless a
// test advances the fake clock, so records made one after another carry the same time and exact
// values can be expected.
class StoreRecords : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeEnv> env = FakeEnv::make(1'790'000'000'000);
  std::filesystem::path file = dir / "Sale.ovdoc";
  // Empty until SetUp fills it. It is declared last and so destroyed first, which closes the
  // database and drops the lock while the folder and the clock still exist.
  std::optional<Store> store;

  void SetUp() override {
    auto s = Store::create_with(file, sample_document(), Access::OwnLock{}, env);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reaches an empty
    // store through s().
    ASSERT_TRUE(s) << s.error();
    store.emplace(std::move(*s));
  }
  Store& s() { return *store; }
};

}  // namespace

TEST_F(StoreRecords, VersionNamesAreTrimmedAndRequired) {
  auto v = s().create_version("  Draft 2  ");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->name, "Draft 2");
  EXPECT_EQ(v->created_ms, 1'790'000'000'000);
  // The recorded hash is that of the document's canonical form, so it can be computed again from
  // equal content without the store.
  EXPECT_EQ(v->content_sha256, *canonical::content_sha256(sample_document()));
  EXPECT_EQ(json_write(v->to_json()), R"({"id":")" + v->id + R"(","name":"Draft 2","created_ms":1790000000000,)"
                                      R"("content_sha256":")" + v->content_sha256 + R"("})");
  // The last entry ends in U+3000, the ideographic space: trimming has to know Unicode blanks, not
  // just ASCII ones.
  for (const char* blank : {"", "   ", "\t\xE3\x80\x80"}) {
    auto r = s().create_version(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "a version needs a name");
  }
  // A reader can be opened while the fixture holds the lock. The refusal then comes from its
  // access mode, not from the lock.
  auto ro = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(ro);
  auto r = ro->create_version("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::ReadOnly);
}

TEST_F(StoreRecords, VersionContentAndFrontiersReadBack) {
  auto v1 = s().create_version("One");
  ASSERT_TRUE(v1);
  // A later change does not reach the version's content.
  ASSERT_TRUE(update_document(s().doc(), sample_document("Changed")));
  ASSERT_TRUE(s().save());
  auto v2 = s().create_version("Two");  // same clock reading: insertion order decides
  ASSERT_TRUE(v2) << v2.error();
  auto list = s().versions();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Both versions have the same created_ms, so a list sorted by time alone would leave their order
  // open.
  EXPECT_EQ((*list)[0], *v1);
  EXPECT_EQ((*list)[1], *v2);
  auto d1 = s().version_document(v1->id);
  ASSERT_TRUE(d1) << d1.error();
  EXPECT_EQ(*d1, sample_document());
  auto d2 = s().version_document(v2->id);
  ASSERT_TRUE(d2);
  EXPECT_EQ(*d2, sample_document("Changed"));
  auto f = s().version_frontiers(v2->id);
  ASSERT_TRUE(f);
  // Nothing was changed after "Two", so its frontiers must equal the current ones of the live
  // document.
  EXPECT_EQ(*f, s().doc().oplog_frontiers());
  // Both lookups must fail with the same text. It speaks of a name or ID because the string that
  // was asked for may be either.
  for (auto r : {s().version_document("Nope").error(), s().version_frontiers("Nope").error()}) {
    EXPECT_EQ(r.text(), "no version with the name or ID \"Nope\" in this document");
  }
}

TEST_F(StoreRecords, AlteredVersionStateIsRefused) {
  auto v1 = s().create_version("One");
  ASSERT_TRUE(update_document(s().doc(), sample_document("Other")));
  ASSERT_TRUE(s().save());
  auto v2 = s().create_version("Two");
  ASSERT_TRUE(v1 && v2);
  // A second, plain connection to the file while the store stays open, used to change rows behind
  // the store's back.
  RawDb db(file);
  // The trigger has to go first, since it refuses updates of this table. Version "One" then gets
  // the state of "Two", which decodes without trouble but holds other content, so only the
  // comparison with the recorded hash can reveal the swap.
  ASSERT_EQ(db.exec("DROP TRIGGER versions_immutable_update; UPDATE versions SET state = (SELECT state FROM "
                    "versions WHERE id = '" + v2->id + "') WHERE id = '" + v1->id + "'"),
            "");
  auto d = s().version_document(v1->id);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "version \"One\" (" + v1->id +
                                  ") no longer matches its recorded hash; the file has been altered outside the app");
  // Frontiers that cannot be decoded are damage.
  db.exec("UPDATE versions SET frontiers = x'00' WHERE id = '" + v2->id + "'");
  auto f = s().version_frontiers(v2->id);
  ASSERT_FALSE(f);
  // Only the beginning is compared, because the rest is the decoder's own wording. The trigger is
  // already gone at this point, so the update of the frontiers goes through.
  EXPECT_EQ(f.error().text().rfind(file.string() + " is damaged (frontiers of version " + v2->id + ": ", 0), 0u)
      << f.error();
}

TEST_F(StoreRecords, FormOneHashesStillVerify) {
  auto v = s().create_version("Old style");
  ASSERT_TRUE(v);
  RawDb db(file);
  // Hash of the same content in the earlier canonical form. A version that carries such a hash has
  // to verify as well, so dropping form 1 from the check would make those versions look altered.
  // The update has no WHERE clause because the file holds a single version.
  std::string form1 = sha256_hex(*canonical::form1_bytes(sample_document()));
  ASSERT_EQ(db.exec("DROP TRIGGER versions_immutable_update; UPDATE versions SET content_sha256 = '" + form1 + "'"), "");
  EXPECT_TRUE(s().version_document(v->id));
}

TEST_F(StoreRecords, VersionIsRefusedWhenAnotherProgramSavedMeanwhile) {
  // The fixture already holds the lock, so the other writer is opened with an access that doesn't
  // take the lock file.
  auto o = Store::open_with(file, second_writer(), env);
  ASSERT_TRUE(o);
  edit(*o, "theirs", "t");
  ASSERT_TRUE(o->save());
  auto v = s().create_version("Mine");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "another program changed " + file.string() +
                                  " in the meantime; its changes are now shown, check them and try again");
  // The refused attempt still has an effect: the foreign change is merged into the live document,
  // but no version is recorded. A version thus never contains changes its maker has not seen. The
  // second attempt finds nothing new and succeeds.
  EXPECT_EQ(s().merges(), 1u);
  EXPECT_EQ(value_of(s().doc(), "theirs"), "t");
  EXPECT_TRUE(s().versions()->empty());
  // Having seen them, the person tries again.
  EXPECT_TRUE(s().create_version("Mine"));
}

TEST_F(StoreRecords, VersionSavesPendingChangesFirst) {
  edit(s(), "k", "v");
  auto v = s().create_version("With edit");
  ASSERT_TRUE(v) << v.error();
  EXPECT_FALSE(s().unsaved());
  // Creation wrote op 1, and the pending edit became op 2 when the version was made. Without that
  // save the version would refer to a state the ops in the file don't contain.
  EXPECT_EQ(s().last_op(), 2);
}

TEST_F(StoreRecords, ExportRegistry) {
  auto v = s().create_version("Sent");
  ASSERT_TRUE(v);
  std::string pdf = "%PDF-1.7 fake";
  // The version is checked before anything is recorded, which is why the registry is still empty
  // afterwards.
  auto unknown = s().record_export({"01JXXXXXXXXXXXXXXXXXXXXXXX", "pdf", "Bank", "Sale.pdf"}, as_bytes_view(pdf));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no version with the name or ID \"01JXXXXXXXXXXXXXXXXXXXXXXX\" in this document");
  EXPECT_TRUE(s().exports()->empty());
  auto a = s().record_export({v->id, "pdf", "Bank", "Sale.pdf"}, as_bytes_view(pdf));
  auto b = s().record_export({v->id, "docx-clean", "Buyer's counsel", "Sale.docx"}, as_bytes_view(std::string("docx")));
  ASSERT_TRUE(a && b);
  // The registry stores hash and size worked out from the bytes passed in, so a file found later
  // can be matched to its entry by hash.
  EXPECT_EQ(a->sha256, sha256_hex(pdf));
  EXPECT_EQ(a->size, pdf.size());
  EXPECT_TRUE(is_sha256_hex(a->sha256));
  auto all = s().exports();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);  // same created_ms: recorded order
  EXPECT_EQ((*all)[0], *a);
  EXPECT_EQ((*all)[1], *b);
  EXPECT_EQ(json_write(a->to_json()).rfind(R"({"id":")" + a->id + R"(","version_id":")", 0), 0u);
  auto by_hash = s().query_exports(ExportQuery::BySha256, a->sha256);
  ASSERT_TRUE(by_hash);
  ASSERT_EQ(by_hash->size(), 1u);
  EXPECT_EQ((*by_hash)[0], *a);
  // The argument is data, never SQL.
  auto injected = s().query_exports(ExportQuery::BySha256, "x' OR 1 = 1 --");
  // The query succeeds and finds nothing, because the whole string is compared as a hash. Pasted
  // into the SQL text, it would have matched every row.
  ASSERT_TRUE(injected);
  EXPECT_TRUE(injected->empty());
  // The foreign key holds for plain SQL too.
  EXPECT_NE(RawDb(file).exec("PRAGMA foreign_keys = ON; INSERT INTO exports VALUES ('e','nope','pdf','r','f',1,'h',1)"), "");
  auto ro = Store::open_with(file, Access::ReadOnly{}, env);
  ASSERT_TRUE(ro);
  // The version exists and the data is valid, so the access mode is the only reason left for a
  // refusal.
  EXPECT_EQ(ro->record_export({v->id, "pdf", "r", "f"}, as_bytes_view(pdf)).error().kind(), StoreError::Kind::ReadOnly);
}

TEST_F(StoreRecords, BlobsAreKeptByHashWithTheirFirstMediaType) {
  std::string bytes = "source file bytes";
  auto h1 = s().put_blob("application/pdf", as_bytes_view(bytes));
  auto h2 = s().put_blob("image/png", as_bytes_view(bytes));
  ASSERT_TRUE(h1 && h2);
  // Equal bytes share one entry. The second call returns the same hash, and its "image/png" is
  // dropped in favour of the type given first.
  EXPECT_EQ(*h1, *h2);
  EXPECT_EQ(*h1, sha256_hex(bytes));
  auto b = s().blob(*h1);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->media_type, "application/pdf");
  EXPECT_EQ(std::string((*b)->bytes.begin(), (*b)->bytes.end()), bytes);
  // An unknown hash is no error: the outer result succeeds and the inner optional is empty.
  // Callers have to test both.
  auto none = s().blob(std::string(64, '0'));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto empty = s().put_blob("application/octet-stream", {});
  ASSERT_TRUE(empty);
  // Zero bytes are a valid blob and must stay distinguishable from a blob that isn't there.
  EXPECT_EQ((*s().blob(*empty))->bytes.size(), 0u);
}

TEST_F(StoreRecords, PeersKeepFirstSightAndFollowTheLastName) {
  ASSERT_TRUE(s().register_peer(42, "  Reviewer  "));
  env->advance(1000);
  ASSERT_TRUE(s().register_peer(7, "Author"));
  env->advance(1000);
  ASSERT_TRUE(s().register_peer(42, "Senior Reviewer"));
  auto peers = s().peers();
  ASSERT_TRUE(peers);
  // Peer 42 takes the new name but keeps its first time, and so stays ahead of peer 7, which was
  // first seen 1000 ms later.
  EXPECT_EQ(*peers, (std::vector<Peer>{{42, "Senior Reviewer", 1'790'000'000'000}, {7, "Author", 1'790'000'001'000}}));
  RawDb db(file);
  // Peer texts that are not unsigned 64-bit decimals are left out.
  db.exec("INSERT INTO peers VALUES ('+5','plus',9000000000000000), ('-5','m',9000000000000001), "
          "('5a','x',9000000000000002), ('','e',9000000000000003), ('18446744073709551616','big',9000000000000004), "
          "('18446744073709551615','max',9000000000000005)");
  peers = s().peers();
  ASSERT_TRUE(peers);
  // Two peers were there before, and of the six rows just added only two parse: "+5" as 5 and the
  // largest 64-bit value. The negative, the mixed, the empty and the one-too-large text are
  // skipped without failing the whole list.
  ASSERT_EQ(peers->size(), 4u);
  EXPECT_EQ((*peers)[2], (Peer{5, "plus", 9'000'000'000'000'000}));
  EXPECT_EQ((*peers)[3].peer, UINT64_MAX);
  auto ro = Store::open_with(file, Access::ReadOnly{}, env);
  // error() is read without a check first, so these lines rely on the calls being refused.
  EXPECT_EQ(ro->register_peer(1, "x").error().kind(), StoreError::Kind::ReadOnly);
  EXPECT_EQ(ro->put_blob("a", {}).error().kind(), StoreError::Kind::ReadOnly);
}

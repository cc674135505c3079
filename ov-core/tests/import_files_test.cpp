// Word files of the shared data imported into document files: the text before the revisions as
// the first version, every revision in the history under its author, comments as threads.

#include <gtest/gtest.h>

#include "core_support.hpp"
#include "ov_core/import.hpp"
#include "ov_core/who.hpp"
#include "word_support.hpp"

namespace ov_core::test::import_files_tests {
namespace {

namespace fs = std::filesystem;
namespace imp = ov_docx::import;

fs::path shared(const std::string& rel) { return fs::path(OV_SHARED_DATA) / "docx" / rel; }


// The file read by the Word import with only the listed changes (none) or all of them taken.
ov_model::Document read_as(const fs::path& file, imp::AcceptMode mode) {
  const auto bytes = ov_docx::test::read_bytes(file);
  // The options name no changes, so Listed takes none and gives the text before the revisions,
  // while All gives the text after them. A failed read does not stop the test here: the caller
  // gets an empty document to compare.
  auto gen = ov_model::IdGen::seeded(1);
  imp::ImportOptions options;
  options.accept = mode;
  auto r = imp::import_with(bytes, gen, options);
  EXPECT_TRUE(r) << r.error();
  return r ? r->document : ov_model::Document{};
}

// Members are destroyed in reverse order, so the store inside imported goes before dir, the folder
// that holds its file. imported stays empty after a failed import, so the tests assert it before
// they use the store.
struct Opened {
  TempDir dir;
  std::optional<import::Imported> imported;
  std::string first_text;
  std::vector<ov_store::Peer> peers;
};

// Imports a copy in a temporary folder, because import_docx without a target puts the document
// file next to its source and would otherwise write into the shared data. The copy keeps its file
// name, which goes into the name of the version.
std::unique_ptr<Opened> open_copy(const std::string& rel, ov_model::EnvHandle env = FakeEnv::make()) {
  auto o = std::make_unique<Opened>();
  const fs::path copy = o->dir / fs::path(rel).filename();
  fs::copy_file(shared(rel), copy);
  auto r = import::import_docx(copy, std::nullopt, env);
  EXPECT_TRUE(r) << rel << ": " << r.error();
  if (!r) return o;
  auto versions = r->store.versions();
  EXPECT_EQ(versions->size(), 1u);
  o->first_text = all_text_of(*r->store.version_document((*versions)[0].id));
  o->peers = *r->store.peers();
  // The move comes last: first_text and peers above are still read from the store in r.
  o->imported.emplace(std::move(*r));
  return o;
}

TEST(ImportFiles, TrackedChangesAsHistory) {
  struct Case {
    const char* file;
    const char* author;
  } cases[] = {
      {"features/track_changes_insertion.docx", "eng-dept"},
      {"features/track_changes_deletion.docx", "eng-dept"},
      {"features/track_changes_move.docx", "Jesse Rosenthal"},
      {"features/paragraph_insertion_deletion.docx", "Seeley, Jason"},
  };
  for (const auto& c : cases) {
    auto o = open_copy(c.file);
    ASSERT_TRUE(o->imported) << c.file;
    EXPECT_EQ(o->first_text, all_text_of(read_as(shared(c.file), imp::AcceptMode::Listed))) << c.file;
    const auto live = o->imported->store.document();
    EXPECT_EQ(all_text_of(*live), all_text_of(read_as(shared(c.file), imp::AcceptMode::All))) << c.file;
    // A file whose revisions leave the text alone would pass both comparisons above, so the two
    // texts must also differ.
    EXPECT_NE(o->first_text, all_text_of(*live)) << c.file;
    ASSERT_EQ(o->peers.size(), 1u) << c.file;
    EXPECT_EQ(o->peers[0].name, c.author);
  }
}

TEST(ImportFiles, ParagraphSplitReplayed) {
  const char* file = "features/paragraph_insertion_deletion.docx";
  auto o = open_copy(file);
  ASSERT_TRUE(o->imported);
  // Both readings are pinned to literal texts below. Comparing the store with read_as alone would
  // still pass if both went wrong in the same way.
  const auto before = read_as(shared(file), imp::AcceptMode::Listed);
  const auto after = read_as(shared(file), imp::AcceptMode::All);
  // The split moves where the paragraphs break: the first version breaks as before it.
  EXPECT_EQ(all_text_of(before), "This is a split\nParagraph.\n");
  // " split" goes from the end of the first paragraph to the start of the second. The letters stay
  // the same and in the same order, so a check that ignored the breaks would see no change.
  EXPECT_EQ(all_text_of(after), "This is a\n splitParagraph.\n");
  EXPECT_EQ(o->first_text, all_text_of(before));
  EXPECT_EQ(all_text_of(*o->imported->store.document()), all_text_of(after));
}

TEST(ImportFiles, ScrubbedAuthorsAndDates) {
  auto env = FakeEnv::make(1'790'000'123'456);
  auto o = open_copy("features/track_changes_scrubbed_metadata.docx", env);
  ASSERT_TRUE(o->imported);
  ASSERT_EQ(o->peers.size(), 1u);
  EXPECT_EQ(o->peers[0].name, "Unnamed author");
  auto& doc = o->imported->store.doc();
  // An empty version vector as the start asks for the whole history, including what was written
  // before the first version.
  auto changes = doc.changes_between(ov_crdt::VersionVector{}, doc.oplog_vv());
  ASSERT_TRUE(changes);
  std::size_t by_author = 0;
  for (const auto& ch : *changes)
    if (ch.meta.peer == o->peers[0].peer) {
      ++by_author;
      // The clock of the test stands at 1'790'000'123'456 milliseconds and the history counts in
      // seconds, so the author's changes carry 1'790'000'123, the moment of the import.
      EXPECT_EQ(ch.meta.timestamp, 1'790'000'123);
    }
  // Guards the loop: if no change belonged to the peer, the timestamp check would not have run at
  // all.
  EXPECT_GT(by_author, 0u);
}

TEST(ImportFiles, CommentsWithReplies) {
  auto o = open_copy("features/comments.docx");
  ASSERT_TRUE(o->imported);
  const auto threads = o->imported->store.comments();
  ASSERT_FALSE(threads.empty());
  std::size_t messages = 0, with_replies = 0;
  for (const auto& t : threads) {
    messages += t.messages.size();
    if (t.messages.size() > 1) ++with_replies;
    EXPECT_EQ(t.log.front().what, "imported");
  }
  EXPECT_GT(with_replies, 0u);
  // Holds when no thread came over empty: messages of 2, 1 and 1 in three threads add up to 4, but
  // 2, 1 and 0 would give 3 and fail.
  EXPECT_GT(messages, threads.size());
}

TEST(ImportFiles, RedlineUnderOnePeer) {
  auto o = open_copy("contracts/NDA-Redline.docx");
  ASSERT_TRUE(o->imported);
  ASSERT_EQ(o->peers.size(), 1u);
  EXPECT_EQ(o->peers[0].name, "Accord Demo");
  // The baseline is found by the version name the import made from the file name, so renaming the
  // copy in open_copy would break this lookup.
  auto cmp = session::compare_who_in(o->imported->store, "Imported from NDA-Redline.docx", std::nullopt, {});
  ASSERT_TRUE(cmp) << cmp.error();
  ASSERT_FALSE(cmp->changes.empty());
  for (const auto& c : cmp->changes) EXPECT_EQ(c.by, std::vector<std::string>{"Accord Demo"}) << c.change.id;
}

}  // namespace
}  // namespace ov_core::test::import_files_tests

// Word's tracked revisions read into states by author run and written as history under one
// peer per author.

#include <gtest/gtest.h>

#include <set>

#include "core_support.hpp"
#include "ov_core/returns.hpp"
#include "ov_core/revisions.hpp"
#include "ov_model/crdt_io.hpp"
#include "word_support.hpp"

namespace ov_core::test::revisions_tests {
namespace {

namespace imp = ov_docx::import;
using revisions::Revisions;

// `revisions` is empty when the file holds no tracked changes, which is not an error.
struct Read {
  imp::Imported first;
  std::optional<Revisions> revisions;
};

// Reads the same bytes twice: first as a plain import, then for the states in between. The second
// reading gets the first result, so that the blocks of the states can carry the ids already given
// out.
Read read(const Docx& docx, const ov_model::EnvHandle& env = FakeEnv::make()) {
  const auto bytes = docx.bytes();
  ov_model::IdGen gen(env);
  auto first = imp::import(bytes, gen);
  EXPECT_TRUE(first) << first.error();
  auto revs = revisions::read_revisions(bytes, env, *first);
  EXPECT_TRUE(revs) << revs.error();
  // Two layers: the outer value tells whether the reading worked, the inner optional whether there
  // were revisions.
  return {std::move(*first), std::move(*revs)};
}

std::vector<std::string> authors_of(const Revisions& r) {
  std::vector<std::string> out;
  for (const auto& s : r.steps) out.push_back(s.author);
  return out;
}


// Changes are put in order of date, then neighbours by the same author join into one step. Ann at
// 1 and 2 gives one step, but Ann, Ben, Ann gives three, since Ben stands between.
TEST(ReadRevisions, StepsByAuthorRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> changes;  // (author, minute), one paragraph each
    std::vector<std::string> steps;
  } cases[] = {
      {"one author", {{"Ann", 1}, {"Ann", 2}}, {"Ann"}},
      {"A, B, A", {{"Ann", 1}, {"Ben", 2}, {"Ann", 3}}, {"Ann", "Ben", "Ann"}},
      {"dates order the steps", {{"Ann", 5}, {"Ben", 1}}, {"Ben", "Ann"}},
      {"equal dates keep document order", {{"Ben", 1}, {"Ann", 1}}, {"Ben", "Ann"}},
      {"author texts are compared exactly", {{"Ann", 1}, {"Ann ", 2}}, {"Ann", "Ann "}},
  };
  for (const auto& c : cases) {
    const Read r = read(ov_core::test::authored(c.changes));
    ASSERT_TRUE(r.revisions) << c.name;
    EXPECT_EQ(authors_of(*r.revisions), c.steps) << c.name;
    // The last state has every change applied, so it must equal the plain import, ids included.
    EXPECT_EQ(r.revisions->steps.back().document, r.first.document) << c.name;
    // The text of each added paragraph contains "added by", so finding none shows that the base
    // lies before the first change.
    EXPECT_EQ(all_text_of(r.revisions->base).find("added by"), std::string::npos) << c.name;
  }
}

TEST(ReadRevisions, ManyRunsRegroupByAuthor) {
  std::vector<std::pair<std::string, int>> changes;
  // Even numbers go to Ben and odd ones to Ann, so no neighbours share an author and the 25
  // changes are 25 runs, one more than stay separate. Beyond that there is one step per author, in
  // the order of first appearance.
  for (int i = 0; i < 25; ++i) changes.emplace_back(i % 2 ? "Ann" : "Ben", i + 1);
  const Read r = read(authored(changes));
  ASSERT_TRUE(r.revisions);
  EXPECT_EQ(authors_of(*r.revisions), (std::vector<std::string>{"Ben", "Ann"}));
  // Ben's state holds all of his changes and none of Ann's.
  const std::string ben = all_text_of(r.revisions->steps[0].document);
  EXPECT_NE(ben.find("added by Ben"), std::string::npos);
  EXPECT_EQ(ben.find("added by Ann"), std::string::npos);

  changes.pop_back();  // 24 runs stay runs
  const Read r24 = read(authored(changes));
  EXPECT_EQ(r24.revisions->steps.size(), 24u);
}

TEST(ReadRevisions, StatesCarryTheFinalIds) {
  Docx d;
  // The deletion and the insertion share author and date, so they form a single step: the base
  // still has "ten", and the step has "twelve" in its place.
  d.body = w_para(w_run("Kept paragraph.")) + w_para(w_run("Price ") + w_del(1, "Ann", word_date(1), "ten") +
                                                w_ins(2, "Ann", word_date(1), "twelve") + w_run(" euros."));
  const Read r = read(d);
  ASSERT_TRUE(r.revisions);
  EXPECT_EQ(all_text_of(r.revisions->base), "Kept paragraph.\nPrice ten euros.\n");
  EXPECT_EQ(all_text_of(r.revisions->steps[0].document), "Kept paragraph.\nPrice twelve euros.\n");
  ASSERT_EQ(r.revisions->base.blocks.size(), r.first.document.blocks.size());
  // Equal ids let a block be followed from state to state as the same block; with new ids the
  // history would show it as removed and written anew.
  for (std::size_t i = 0; i < r.first.document.blocks.size(); ++i)
    EXPECT_EQ(r.revisions->base.blocks[i].id(), r.first.document.blocks[i].id());
  EXPECT_GE(r.revisions->ids.size(), r.first.ids.size());
}

TEST(ReadRevisions, NoneWithoutRevisions) {
  Docx d;
  d.body = w_para(w_run("Plain."));
  EXPECT_FALSE(read(d).revisions);
}

TEST(ReadRevisions, FallbackNoteWhenReadingAgainFails) {
  Docx d;
  d.body = w_para(w_run("Plain.") + w_ins(1, "Ann", word_date(1), " more"));
  auto env = FakeEnv::make();
  ov_model::IdGen gen(env);
  auto first = imp::import(d.bytes(), gen);
  ASSERT_TRUE(first);
  // Stands for the note of a successful import. The fallback has to turn it from kept into
  // changed, not add a second one beside it, hence the count below.
  first->report.note("tracked-change", imp::Effect::kept, "tracked changes", "kept");
  // Other bytes than the first import read: the re-import fails.
  const std::vector<std::uint8_t> broken{'n', 'o', 't'};
  const auto before = first->document;
  // A failure gives back an empty result and a note, while the imported document stays as it was.
  EXPECT_FALSE(revisions::revisions_or_accepted(broken, env, *first));
  EXPECT_EQ(first->document, before);
  std::size_t notes = 0;
  for (const auto& n : first->report.notes)
    if (n.key == "tracked-change") {
      ++notes;
      EXPECT_EQ(n.effect, imp::Effect::changed);
      // rfind with position 0 tests only the beginning, so the rest of the reason may vary.
      EXPECT_EQ(n.why.rfind("taken as accepted: the text before them could not be read (not a Word document", 0), 0u)
          << n.why;
      EXPECT_TRUE(n.examples.empty());
    }
  EXPECT_EQ(notes, 1u);
}

// Surrounding spaces and tabs are dropped first. Then an empty name, or exactly "Author" in that
// spelling, counts as unnamed; Word writes this word when personal information is removed.
// "author" and "Authors" are kept as real names.
TEST(AuthorName, DisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Author  ", "Unnamed author"}, {"", "Unnamed author"}, {" \t", "Unnamed author"},
      {"author", "author"},             {" Ann Lee ", "Ann Lee"}, {"Authors", "Authors"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(revisions::author_name(in), want) << '"' << in << '"';
}

TEST(PartyPeer, HashesAndTheTwoLargestValues) {
  // The two largest values wrap round to 0 and 1, and the next one down is the largest that stays
  // unchanged.
  EXPECT_EQ(returns::party_peer_of_hash(UINT64_MAX - 1), 0u);
  EXPECT_EQ(returns::party_peer_of_hash(UINT64_MAX), 1u);
  EXPECT_EQ(returns::party_peer_of_hash(UINT64_MAX - 2), UINT64_MAX - 2);
  EXPECT_EQ(returns::party_peer_of_hash(0), 0u);
  // A new peer is the hash of a new id's text: reproducible from the environment.
  auto a = FakeEnv::make(1'700'000'000'000, {}, 9);
  auto b = FakeEnv::make(1'700'000'000'000, {}, 9);
  EXPECT_EQ(returns::new_party_peer(a), returns::new_party_peer(b));
  // Each call draws a new id from the environment, so two calls on one environment differ although
  // equal environments agree.
  EXPECT_NE(returns::new_party_peer(a), returns::new_party_peer(a));
}

// The live document of a new store made from the base, with the replay written on it.
struct Written {
  // Declared before the store because members are destroyed in reverse order: the store goes
  // first, while its directory still exists.
  TempDir dir;
  std::optional<ov_store::Store> store;
  revisions::Replay replay;
  ov_crdt::VersionVector start;
};

std::unique_ptr<Written> write(const Revisions& r, std::int64_t now_ms = 1'800'000'000'000) {
  auto w = std::make_unique<Written>();
  w->store.emplace(new_file(w->dir / "doc.ovdoc", r.base));
  // Taken before the replay is applied, so that changes between this point and the end leave out
  // those that wrote the base.
  w->start = w->store->doc().oplog_vv();
  auto replay = revisions::word_revisions(w->store->doc(), r, FakeEnv::make(), now_ms);
  EXPECT_TRUE(replay) << replay.error();
  // EXPECT_TRUE does not end the function, so the value is used only when there is one.
  if (replay) {
    w->replay = std::move(*replay);
    EXPECT_TRUE(w->store->apply(w->replay.update));
  }
  return w;
}

TEST(WordRevisions, OnePeerPerAuthorAndWholeSeconds) {
  const Read r = read(authored({{"Ann", 1}, {"Ben", 2}, {"Ann", 3}}));
  ASSERT_TRUE(r.revisions);
  auto w = write(*r.revisions);
  // Three steps but two authors: Ann's second step goes under the peer of her first.
  ASSERT_EQ(w->replay.authors.size(), 2u);
  EXPECT_EQ(w->replay.authors[0].name, "Ann");
  EXPECT_EQ(w->replay.authors[1].name, "Ben");
  auto doc = w->store->document();
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, r.first.document);

  auto changes = w->store->doc().changes_between(w->start, w->store->doc().oplog_vv());
  ASSERT_TRUE(changes);
  std::set<std::uint64_t> peers;
  std::vector<std::int64_t> times;
  for (const auto& c : *changes) {
    peers.insert(c.meta.peer);
    times.push_back(c.meta.timestamp);
  }
  EXPECT_EQ(peers, (std::set<std::uint64_t>{w->replay.authors[0].peer, w->replay.authors[1].peer}));
  // Word's dates are parsed to milliseconds while the history counts seconds, hence the division.
  const std::int64_t minute1 = *imp::parse_date_time(word_date(1)) / 1000;
  EXPECT_NE(std::find(times.begin(), times.end(), minute1), times.end());
  // Ann's second change is dated minute 3, which is 120 seconds after minute 1.
  EXPECT_NE(std::find(times.begin(), times.end(), minute1 + 120), times.end());
}

TEST(WordRevisions, UndatedStepsTakeTheImportTime) {
  Docx d;
  d.body = w_para(w_run("Plain.") + w_ins(1, "Ann", "", " more"));
  const Read r = read(d);
  ASSERT_TRUE(r.revisions);
  EXPECT_EQ(r.revisions->steps[0].at_ms, 0);
  // The 999 milliseconds at the end show that the time is rounded down to whole seconds:
  // 1'800'000'000, not one more.
  auto w = write(*r.revisions, 1'800'000'000'999);
  auto changes = w->store->doc().changes_between(w->start, w->store->doc().oplog_vv());
  ASSERT_TRUE(changes);
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(changes->empty());
  for (const auto& c : *changes) EXPECT_EQ(c.meta.timestamp, 1'800'000'000);
}

TEST(WordRevisions, AStepChangingNothingAddsNoAuthor) {
  Revisions r;
  r.base = one_paragraph("Same");
  r.steps.push_back({"Ann", 0, r.base});
  r.steps.push_back({"Ben", 1'700'000'000'000, r.base});
  // Both steps equal the base, so neither is written, whether dated or not. write() also checks
  // that the store accepts the resulting update.
  auto w = write(r);
  EXPECT_TRUE(w->replay.authors.empty());
}

}  // namespace
}  // namespace ov_core::test::revisions_tests

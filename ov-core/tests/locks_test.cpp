// Clause locks: taking one, the locks a newer text breaks (moved, changed, gone, with and
// without the older text), their order, their issues and their JSON.

#include <gtest/gtest.h>

#include "ov_core/locks.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/locks.hpp"
#include "ov_redline/compare.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_redline::Kind;

namespace locks_tests {

namespace {

// P1 "Intro", clause 3 "Notices" holding P4 "Send notices by post.", a list 5 with item 6
// holding P7, P2 "Closing".
ov_model::Document older() {
  ov_model::List list{fixed_id(5), ov_model::ListKind::bullet, std::nullopt,
                      {ov_model::ListItem{fixed_id(6), {ov_model::Block(para_of(7, "An item"))}}}};
  return doc_of({ov_model::Block(para_of(1, "Intro")),
                 ov_model::Block(clause_of(3, "Notices", {ov_model::Block(para_of(4, "Send notices by post."))})),
                 ov_model::Block(std::move(list)), ov_model::Block(para_of(2, "Closing"))});
}

// Seals the block as it stands in d, so a lock made from the older text breaks once that block
// differs in a newer one. The helper returns a value, which rules out ASSERT macros here; a wrong
// block number aborts instead.
ov_model::Lock lock_on(const ov_model::Document& d, int block, std::string by = "Alice", std::int64_t at = 5) {
  const auto* b = locks::find_block(d.blocks, fixed_id(block));
  if (!b) std::abort();
  return ov_model::Lock{fixed_id(block), ov_model::locks::seal(*b), std::move(by), at};
}

// Builds a change on the block object. With old_block it also gets an old side on that block:
// change("ch-3", Kind::Text, 1, 4) sits on block 1 but came from block 4, which is how it can be
// traced to a deleted clause.
who::Attributed change(const char* id, Kind kind, int object, std::optional<int> old_block = std::nullopt,
                       bool untracked = false) {
  ov_redline::Change c(kind, fixed_id(object));
  c.id = id;
  if (old_block) c.old = ov_redline::Side{ov_redline::Span{fixed_id(*old_block), false, 0, 1}, {}, "x"};
  return who::Attributed{c, {}, std::nullopt, untracked};
}

}  // namespace

TEST(Locks, BlockWalks) {
  const auto d = older();
  std::vector<ov_model::Id> order;
  // Each call appends to order, parents before their children. Item 6 does not appear, since it is
  // a list item and not a block.
  for (const auto& b : d.blocks) locks::walk(b, order);
  EXPECT_EQ(order, (std::vector<ov_model::Id>{fixed_id(1), fixed_id(3), fixed_id(4), fixed_id(5), fixed_id(7),
                                              fixed_id(2)}));
  std::unordered_set<ov_model::Id> with_items;
  // Unlike walk, ids_in gathers item ids as well, so 6 is expected here next to the list and its
  // paragraph.
  locks::ids_in(d.blocks[2], with_items);
  EXPECT_EQ(with_items, (std::unordered_set<ov_model::Id>{fixed_id(5), fixed_id(6), fixed_id(7)}));
  ASSERT_NE(locks::find_block(d.blocks, fixed_id(7)), nullptr);
  EXPECT_EQ(locks::find_block(d.blocks, fixed_id(6)), nullptr);  // an item is not a block
}

TEST(Locks, TakingALock) {
  ov_crdt::Doc doc(1);
  ov_model::crdt_io::configure(doc);
  const auto d = older();
  ASSERT_TRUE(ov_model::crdt_io::write_document(doc, d));
  // One id is well formed but names no block, the other is no id at all; both get the same
  // refusal, quoting the text as given.
  for (const std::string& bad : {std::string(fixed_id(99).str()), std::string("not an id")}) {
    auto refused = locks::lock(doc, d, bad, "Alice", 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "there is no block " + bad + " in the document");
  }
  // Checked before the first good call, to show that the refused ones recorded nothing.
  EXPECT_TRUE(ov_model::locks::read_locks(doc).empty());
  auto made = locks::lock(doc, d, fixed_id(3).str(), "  Alice  ", 77);
  ASSERT_TRUE(made) << made.error();
  // The spaces around the name are trimmed before the lock is stored.
  EXPECT_EQ(made->by, "Alice");
  EXPECT_EQ(made->seal, ov_model::locks::seal(d.blocks[1]));
  EXPECT_EQ(ov_model::locks::read_locks(doc), std::vector<ov_model::Lock>{*made});
}

TEST(Locks, BrokenLocks) {
  const auto old_doc = older();
  // Each case edits a copy of the older text. The numbers in locked are block ids, and their order
  // is the order in which the locks are handed over, which two of the cases rely on.
  struct Case {
    const char* name;
    std::function<void(ov_model::Document&)> edit;
    bool with_older;
    std::vector<int> locked;
    std::vector<who::Attributed> changes;
    // block, gone, changes, location
    std::vector<std::tuple<int, bool, std::vector<std::string>, std::string>> broken;
  };
  const std::vector<Case> cases = {
      {"a moved locked clause that holds",
       [](ov_model::Document& d) { std::swap(d.blocks[0], d.blocks[1]); }, true, {3}, {}, {}},
      {"a change of style breaks it as much as words",
       [](ov_model::Document& d) { d.blocks[0].get_if<ov_model::Paragraph>()->style = "party"; }, true, {1},
       {change("ch-1", Kind::Style, 1)}, {{1, false, {"ch-1"}, "paragraph 1"}}},
      {"broken with no change of the comparison inside it",
       [](ov_model::Document& d) { d.blocks[3].get_if<ov_model::Paragraph>()->inlines = {ov_model::Text{"End", {}}}; },
       true, {2}, {change("ch-9", Kind::Text, 1)}, {{2, false, {}, "paragraph 3"}}},
      {"a deleted clause is gone, its changes found through the older ids",
       [](ov_model::Document& d) { d.blocks.erase(d.blocks.begin() + 1); }, true, {3},
       {change("ch-2", Kind::Delete, 3), change("ch-3", Kind::Text, 1, 4)}, {{3, true, {"ch-2", "ch-3"}, "clause 1"}}},
      {"without the older text a gone lock sorts after the others",
       [](ov_model::Document& d) {
         // Locks go in as 3, 1 and come out as 1, 3: block 1 still has a place in the newer text
         // and block 3 has none. Without the older text, ch-2 is not listed under block 3 although
         // it names that block, and the location falls back to a general phrase.
         d.blocks.erase(d.blocks.begin() + 1);
         d.blocks[0].get_if<ov_model::Paragraph>()->inlines = {ov_model::Text{"Intro!", {}}};
       },
       false, {3, 1}, {change("ch-2", Kind::Delete, 3), change("ch-4", Kind::Text, 1)},
       {{1, false, {"ch-4"}, "paragraph 1"}, {3, true, {}, "a locked passage"}}},
      {"locks given out of order come out in reading order",
       [](ov_model::Document& d) {
         // blocks[3] is the paragraph with id 2, the last in the text. Both paragraphs are
         // restyled and the locks are given as 2, 1, so the expected order 1, 2 must come from the
         // document.
         d.blocks[3].get_if<ov_model::Paragraph>()->style = "party";
         d.blocks[0].get_if<ov_model::Paragraph>()->style = "party";
       },
       true, {2, 1}, {}, {{1, false, {}, "paragraph 1"}, {2, false, {}, "paragraph 3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto newer = old_doc;
    c.edit(newer);
    std::vector<ov_model::Lock> held;
    // The seals are taken from the older text, not from the edited copy; sealing the copy would
    // make each remaining block match and nothing would break.
    for (int b : c.locked) held.push_back(lock_on(old_doc, b));
    const auto places = ov_redline::places(old_doc);
    const auto broken = locks::broken_locks(newer, c.with_older ? &old_doc : nullptr, held, c.changes);
    // An ASSERT, because the loop below indexes c.broken by the positions in broken.
    ASSERT_EQ(broken.size(), c.broken.size());
    for (std::size_t i = 0; i < broken.size(); ++i) {
      const auto& [block, gone, changes, location] = c.broken[i];
      EXPECT_EQ(broken[i].block, fixed_id(block).str());
      EXPECT_EQ(broken[i].gone, gone);
      EXPECT_EQ(broken[i].changes, changes);
      // Place names come from the redline's own labels.
      if (location == "a locked passage") {
        EXPECT_EQ(broken[i].location, location);
      } else {
        // For these rows the expected name is looked up in the older document's places, so the
        // location text in the table is there for the reader. "a locked passage" is the one
        // compared as written.
        auto it = places.find(fixed_id(block));
        ASSERT_NE(it, places.end());
        EXPECT_EQ(broken[i].location, it->second);
      }
    }
  }
}

TEST(Locks, UntrackedChangesMarkTheLock) {
  const auto old_doc = older();
  auto newer = old_doc;
  newer.blocks[0].get_if<ov_model::Paragraph>()->style = "party";
  const auto broken = locks::broken_locks(newer, &old_doc, {lock_on(old_doc, 1)},
                                          {change("ch-1", Kind::Style, 1, std::nullopt, true)});
  ASSERT_EQ(broken.size(), 1u);
  // The restyled paragraph is broken by a change marked untracked, and that mark has to carry over
  // to the lock.
  EXPECT_TRUE(broken[0].untracked);
}

TEST(Locks, IssuesOfBrokenLocks) {
  const auto d = older();
  // Made by hand to reach three outcomes: block 3 is in the text and changed, block 8 is marked
  // gone, and block 9 is neither in the text nor marked gone.
  const std::vector<locks::BrokenLock> broken = {
      {std::string(fixed_id(3).str()), "clause 1 (Notices)", "  ", 5, false, {}, false},
      {std::string(fixed_id(8).str()), "clause 2", "Bob", 6, true, {}, false},
      {std::string(fixed_id(9).str()), "clause 3", "Bob", 6, false, {}, false},  // not in the text: no issue
  };
  const auto issues = locks::lock_issues(d, broken);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].kind, ov_lint::Kind::BrokenLock);
  EXPECT_EQ(issues[0].severity, ov_lint::Severity::Warning);
  // The name on this lock is just spaces, so the message leaves out the "by" part that the next
  // one has.
  EXPECT_EQ(issues[0].message, "Locked as agreed, and changed since: the text no longer matches its seal.");
  EXPECT_EQ(issues[0].at, (ov_lint::Place{fixed_id(3), true, 0, 0}));
  EXPECT_EQ(issues[0].location, "clause 1 (Notices)");
  // A changed clause gets a warning without a fix; the gone one below is offered the removal of
  // its lock.
  EXPECT_FALSE(issues[0].fix);
  EXPECT_EQ(issues[1].message,
            "A clause locked as agreed by Bob was deleted whole: the agreed text is no longer in the document. Reject "
            "the deletion to bring it back, or remove the lock.");
  // A gone block has no place of its own, so the issue is put at the first block of the document,
  // paragraph 1. The fix still names block 8, the one that was locked.
  EXPECT_EQ(issues[1].at, (ov_lint::Place{fixed_id(1), false, 0, 0}));
  EXPECT_EQ(issues[1].location, "a clause no longer in the text");
  ASSERT_TRUE(issues[1].fix);
  EXPECT_EQ(issues[1].fix->get_if<ov_lint::Fix::RemoveLock>()->block, fixed_id(8));
  // With no blocks at all there is nowhere to put the issue, so even a gone lock yields none.
  EXPECT_TRUE(locks::lock_issues(doc_of({}), {broken[1]}).empty());
}

TEST(Locks, BrokenLockJson) {
  const locks::BrokenLock b{"01JC0000000000000000000003", "clause 1 (Notices)", "Alice", 5, false, {"ch-1"}, false};
  // Comparing the written text pins the order of the keys as well as their values. The j delimiter
  // is needed because the location ends in a parenthesis followed by a quote, which would close a
  // plain raw string early.
  EXPECT_EQ(ov_model::json::write(b.to_json()),
            R"j({"block":"01JC0000000000000000000003","location":"clause 1 (Notices)","by":"Alice","at":5,)j"
            R"j("gone":false,"changes":["ch-1"],"untracked":false})j");
}

}  // namespace locks_tests

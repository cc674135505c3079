// The cache of documents forked at earlier states: hits, the least recently used going first,
// keys independent of the order of the frontier ids, failures not kept, and a fork made twice
// at once.

#include <gtest/gtest.h>

#include "core_support.hpp"
#include "ov_core/forks.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_core::forks::ForkHandle;
using ov_core::forks::Forks;

namespace {

// A live document with one paragraph and the frontiers after each of a few edits.
struct History {
  ov_crdt::Doc live{1};
  std::vector<ov_crdt::Frontiers> states;  // "Hello", "0Hello", "10Hello", …

  explicit History(int edits) {
    ov_model::crdt_io::configure(live);
    if (!ov_model::crdt_io::write_document(live, one_paragraph())) std::abort();
    states.push_back(live.oplog_frontiers());
    for (int i = 0; i < edits; ++i) {
      if (!first_text(live).insert(0, std::to_string(i))) std::abort();
      if (!live.commit()) std::abort();
      states.push_back(live.oplog_frontiers());
    }
  }
};

std::string text_of(const ForkHandle& f) {
  return f->document().blocks.at(0).get_if<ov_model::Paragraph>()->plain_text();
}

// A cache that counts the forks it makes.
struct Counted {
  int made = 0;
  Forks forks{[this](ov_crdt::Doc& live, const ov_crdt::Frontiers& at) {
    ++made;
    return forks::make_fork(live, at);
  }};
};

}  // namespace

TEST(Forks, TwoAsksForkOnceAndShareTheFork) {
  History h(2);
  Counted c;
  auto first = c.forks.at(h.live, h.states[1]);
  ASSERT_TRUE(first) << first.error();
  auto second = c.forks.at(h.live, h.states[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(c.made, 1);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(text_of(*first), "0Hello");
  // Later edits do not change a fork.
  ASSERT_TRUE(first_text(h.live).insert(0, "X"));
  ASSERT_TRUE(h.live.commit());
  EXPECT_EQ(text_of(*c.forks.at(h.live, h.states[1])), "0Hello");
  EXPECT_EQ(first_text((*first)->doc()).to_string(), "0Hello");
}

TEST(Forks, LeastRecentlyUsedGoesFirst) {
  History h(5);
  Counted c;
  const auto& A = h.states[0];
  const auto& B = h.states[1];
  const auto& E = h.states[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.forks.at(h.live, h.states[i]));  // A B C D
  ASSERT_EQ(c.made, 4);
  auto a = c.forks.at(h.live, A);  // A moves to the back
  ASSERT_TRUE(c.forks.at(h.live, E));  // B goes
  EXPECT_EQ(c.made, 5);
  EXPECT_EQ(c.forks.size(), Forks::kCapacity);
  EXPECT_EQ(c.forks.at(h.live, A)->get(), a->get());
  EXPECT_EQ(c.made, 5);
  auto b = c.forks.at(h.live, B);
  ASSERT_TRUE(b);
  EXPECT_EQ(c.made, 6);
  EXPECT_EQ(text_of(*b), "0Hello");
  // A handle outlives its entry.
  auto held = c.forks.at(h.live, h.states[5]);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.forks.at(h.live, h.states[i]));
  EXPECT_EQ(text_of(*held), "43210Hello");
}

TEST(Forks, FrontiersInAnotherOrderHitTheSameEntry) {
  History h(0);
  ov_crdt::Doc other(2);
  ASSERT_TRUE(other.import(*h.live.export_updates({})));
  ASSERT_TRUE(first_text(h.live).insert(0, "L"));
  ASSERT_TRUE(h.live.commit());
  ASSERT_TRUE(first_text(other).insert(5, "R"));
  ASSERT_TRUE(other.commit());
  const ov_crdt::Id left = h.live.oplog_frontiers().ids().at(0);
  const ov_crdt::Id right = other.oplog_frontiers().ids().at(0);
  ASSERT_TRUE(h.live.import(*other.export_updates({})));

  EXPECT_EQ(forks::fork_key(ov_crdt::Frontiers::of({left, right})),
            forks::fork_key(ov_crdt::Frontiers::of({right, left})));
  EXPECT_NE(forks::fork_key(ov_crdt::Frontiers::of({left})), forks::fork_key(ov_crdt::Frontiers::of({right})));
  EXPECT_NE(forks::fork_key(ov_crdt::Frontiers::of({left})),
            forks::fork_key(ov_crdt::Frontiers::of({left, right})));

  Counted c;
  auto both = c.forks.at(h.live, ov_crdt::Frontiers::of({left, right}));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(text_of(*both), "LHelloR");
  EXPECT_EQ(c.forks.at(h.live, ov_crdt::Frontiers::of({right, left}))->get(), both->get());
  EXPECT_EQ(c.made, 1);
}

TEST(Forks, FailuresLeaveNoEntry) {
  History h(1);
  Counted c;
  ASSERT_TRUE(c.forks.at(h.live, h.states[0]));

  // A state the live document has not received yet: refused now, made once it has arrived.
  ov_crdt::Doc other(2);
  ASSERT_TRUE(other.import(*h.live.export_updates({})));
  ASSERT_TRUE(first_text(other).insert(0, "Z"));
  ASSERT_TRUE(other.commit());
  const auto ahead = other.oplog_frontiers();
  auto refused = c.forks.at(h.live, ahead);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("this version is not in the document's history: "))
      << refused.error();
  EXPECT_EQ(c.forks.size(), 1u);
  ASSERT_TRUE(h.live.import(*other.export_updates(h.live.oplog_vv())));
  auto made = c.forks.at(h.live, ahead);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(text_of(*made), "Z0Hello");
  EXPECT_EQ(c.made, 3);
  EXPECT_EQ(c.forks.size(), 2u);

  // A state whose content is not a document: the reader's text.
  ov_crdt::Doc broken(3);
  ASSERT_TRUE(broken.root_map("doc").set("nodeName", ov_crdt::Value("doc")));
  ASSERT_TRUE(broken.root_map("doc").set("children", ov_crdt::Value("not a list")));
  ASSERT_TRUE(broken.commit());
  auto fork = broken.fork_at(broken.oplog_frontiers());
  ASSERT_TRUE(fork);
  const auto reader = ov_model::crdt_io::read_document(*fork);
  ASSERT_FALSE(reader);
  auto unread = c.forks.at(broken, broken.oplog_frontiers());
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().text(), reader.error().text());
  EXPECT_EQ(c.forks.size(), 2u);
}

// Two callers miss on one key at once: the first to finish inserts its fork; the other answers
// its own and leaves the entry where it is.
TEST(Forks, SecondOfTwoMissesAtOnceInsertsNothing) {
  History h(6);
  const auto& K = h.states[0];
  const auto& Y = h.states[1];
  int made = 0;
  ForkHandle inner;
  Forks* self = nullptr;
  Forks forks([&](ov_crdt::Doc& live, const ov_crdt::Frontiers& at) {
    ++made;
    if (made == 1) {
      // While the first fork of K is being made, another caller makes and inserts K, then Y.
      inner = *self->at(live, K);
      if (!self->at(live, Y)) std::abort();
    }
    return forks::make_fork(live, at);
  });
  self = &forks;
  auto outer = forks.at(h.live, K);
  ASSERT_TRUE(outer) << outer.error();
  EXPECT_EQ(made, 3);
  EXPECT_NE(outer->get(), inner.get());
  EXPECT_EQ(text_of(*outer), "Hello");
  EXPECT_EQ(forks.size(), 2u);
  // K stayed before Y: three more forks push K out first.
  for (int i = 2; i < 5; ++i) ASSERT_TRUE(forks.at(h.live, h.states[i]));
  const int before = made;
  ASSERT_TRUE(forks.at(h.live, Y));
  EXPECT_EQ(made, before);
  ASSERT_TRUE(forks.at(h.live, K));
  EXPECT_EQ(made, before + 1);
}

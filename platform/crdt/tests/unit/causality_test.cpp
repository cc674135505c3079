// Causal delivery: pending changes, duplicates, overlaps, conflicts, dropped changes, peers.
#include <algorithm>

#include "../helpers.hpp"
#include "base/base.hpp"
#include "doc_impl.hpp"

namespace ov_crdt {
namespace {

using testing::sync;

struct Three {
  Doc a{1};
  Bytes u1, u2, u12;
  Three() {
    auto t = testing::text_at(a);
    EXPECT_TRUE(t.insert(0, "one"));
    a.commit();
    auto vv1 = a.oplog_vv();
    u1 = *a.export_updates({});
    EXPECT_TRUE(t.insert(3, " two"));
    a.root_map("meta").set("k", Value(2));
    a.commit();
    u2 = *a.export_updates(vv1);
    u12 = *a.export_updates({});
  }
};

TEST(Causality, OutOfOrderUpdatesWaitThenApply) {
  Three s;
  Doc b(2);
  auto st = *b.import(s.u2);
  EXPECT_TRUE(st.pending);
  EXPECT_EQ(st.waiting, 1u);
  EXPECT_EQ(st.applied, 0u);
  EXPECT_TRUE(b.oplog_vv().empty());
  EXPECT_EQ(b.waiting_changes(), 1u);
  // pending changes are absent from every export
  EXPECT_TRUE(is_empty_update(*b.export_updates({})));
  Doc fresh(9);
  EXPECT_EQ(*b.export_snapshot(), *fresh.export_snapshot());
  // re-importing a pending change is a no-op
  st = *b.import(s.u2);
  EXPECT_EQ(st.waiting, 1u);
  st = *b.import(s.u1);
  EXPECT_FALSE(st.pending);
  EXPECT_EQ(st.waiting, 0u);
  EXPECT_EQ(st.applied, 2u);
  EXPECT_EQ(b.oplog_vv(), s.a.oplog_vv());
  EXPECT_EQ(testing::text_at(b).to_string(), "one two");
  EXPECT_EQ(*b.export_snapshot(), *s.a.export_snapshot());
}

TEST(Causality, DuplicatesAndPartialOverlapsAreCut) {
  Three s;
  Doc b(2);
  ASSERT_TRUE(b.import(s.u1));
  auto before = *b.export_snapshot();
  auto st = *b.import(s.u1);
  EXPECT_EQ(st.applied, 0u);
  EXPECT_EQ(*b.export_snapshot(), before);
  st = *b.import(s.u12);  // overlaps what b holds
  EXPECT_FALSE(st.pending);
  EXPECT_EQ(*b.export_snapshot(), *s.a.export_snapshot());
  std::span<const std::uint8_t> batch[] = {s.u2, s.u12, s.u1, s.u2};
  Doc c(3);
  st = *c.import_batch(batch);
  EXPECT_FALSE(st.pending);
  EXPECT_EQ(*c.export_snapshot(), *s.a.export_snapshot());
}

TEST(Causality, ConflictingChangeUnderOnePeerIsRefused) {
  Doc x(1), y(1), two(2);
  ASSERT_TRUE(x.root_map("m").set("a", Value(1)));
  x.commit();
  ASSERT_TRUE(two.root_map("q").set("q", Value(1)));
  two.commit();
  ASSERT_TRUE(y.import(*two.export_updates({})));
  ASSERT_TRUE(y.root_map("m").set("a", Value(2)));  // counter 0 again, lamport 1
  y.commit();
  Doc c(5);
  ASSERT_TRUE(c.import(*x.export_updates({})));
  auto snap = *c.export_snapshot();
  auto r = c.import(*y.export_updates({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(r.error().message, "conflicting change for peer 1 at counter 0");
  EXPECT_EQ(*c.export_snapshot(), snap);  // nothing applied, not even peer 2's change
}

TEST(Causality, PendingChangeThatProvesBadIsDropped) {
  // b's change refers to an element whose creating change is swapped for a different one
  Doc a(1);
  auto t = testing::text_at(a);
  a.commit();
  auto base_u = *a.export_updates({});
  auto vv0 = a.oplog_vv();
  ASSERT_TRUE(t.insert(0, "abc"));
  a.commit();
  auto ins = *a.export_updates(vv0);
  auto vv1 = a.oplog_vv();
  ASSERT_TRUE(t.remove(0, 1));
  a.commit();
  auto del = *a.export_updates(vv1);
  // the same counters from peer 1, made differently: a map write instead of the text insert
  Doc alt(1);
  ASSERT_TRUE(alt.import(base_u));
  ASSERT_TRUE(alt.root_map("m").set("a", Value(1)));
  ASSERT_TRUE(alt.root_map("m").set("b", Value(1)));
  ASSERT_TRUE(alt.root_map("m").set("c", Value(1)));
  alt.commit();
  auto alt_u = *alt.export_updates(vv0);
  Doc b(2);
  ASSERT_TRUE(b.import(base_u));
  auto st = *b.import(del);
  EXPECT_TRUE(st.pending);
  st = *b.import(alt_u);
  EXPECT_FALSE(st.pending);
  EXPECT_EQ(st.applied, 1u);
  EXPECT_EQ(st.dropped, 1u);
  EXPECT_EQ(st.waiting, 0u);
}

// One peer's changes that continue each other wait as one joined change; when one of them proves bad,
// those before it still apply, it alone is dropped, and those after it keep waiting, exactly as when
// they come one by one in order.
TEST(Causality, JoinedWaitingChangesSplitWhereOneProvesBad) {
  Doc a(1);
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "zz"));
  a.commit();
  auto base_u = *a.export_updates({});
  const auto vv0 = a.oplog_vv();
  std::vector<Bytes> u;  // u[0] types "a"; u[1] appends "b"; u[2] removes the "a"; u[3] appends "d"
  auto step = [&](auto&& edit) {
    auto before = a.oplog_vv();
    ASSERT_TRUE(edit());
    a.commit();
    u.push_back(*a.export_updates(before));
  };
  step([&] { return t.insert(0, "a"); });
  step([&] { return t.insert(3, "b"); });
  step([&] { return t.remove(0, 1); });
  step([&] { return t.insert(2, "d"); });
  // the same counters as u[0] from peer 1, made differently: a map write, so removing "a" refers to
  // an element that is not in the text
  Doc alt(1);
  ASSERT_TRUE(alt.import(base_u));
  ASSERT_TRUE(alt.root_map("m").set("k", Value(1)));
  alt.commit();
  auto alt_u = *alt.export_updates(vv0);

  Doc b(2);
  ASSERT_TRUE(b.import(base_u));
  for (std::size_t k = u.size(); k-- > 1;) EXPECT_TRUE(b.import(u[k])->pending);
  EXPECT_EQ(b.waiting_changes(), 1u);  // joined
  auto st = *b.import(alt_u);
  EXPECT_FALSE(st.pending);
  EXPECT_EQ(st.applied, 2u);  // alt_u and u[1]
  EXPECT_EQ(st.dropped, 1u);  // u[2]
  EXPECT_EQ(st.waiting, 1u);  // u[3], for ever
  EXPECT_EQ(testing::text_at(b).to_string(), "zzb");

  // the same updates one by one in causal order: u[2] is refused, u[3] waits
  Doc c(2);
  ASSERT_TRUE(c.import(base_u));
  ASSERT_TRUE(c.import(alt_u));
  ASSERT_TRUE(c.import(u[1]));
  EXPECT_FALSE(c.import(u[2]).has_value());
  EXPECT_TRUE(c.import(u[3])->pending);
  EXPECT_EQ(*b.export_snapshot(), *c.export_snapshot());
  EXPECT_EQ(b.oplog_vv(), c.oplog_vv());
  EXPECT_EQ(b.waiting_changes(), c.waiting_changes());
  // a re-import of the change that still waits adds nothing
  st = *b.import(u[3]);
  EXPECT_TRUE(st.pending);
  EXPECT_EQ(st.waiting, 1u);
}

TEST(Causality, WritesAsAPeerWithWaitingChangesAreRefused) {
  Three s;
  Doc b(2);
  ASSERT_TRUE(b.import(s.u2));
  ASSERT_TRUE(b.set_peer_id(1));
  auto r = b.root_map("m").set("k", Value(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "peer 1 has changes still waiting for their dependencies");
  ASSERT_TRUE(b.import(s.u1));
  ASSERT_TRUE(b.root_map("m").set("k", Value(1)));
  b.commit();
  EXPECT_EQ(b.oplog_vv().get(1), s.a.oplog_vv().get(1) + 1);
}

// A change whose dependency never arrives stays waiting and reported, and costs later imports that do
// not close its gap nothing: they look at no waiting change.
TEST(Causality, AChangeWaitingForeverCostsLaterImportsNothing) {
  Doc a(1);
  ASSERT_TRUE(a.root_map("m").set("base", Value(1)));
  a.commit();
  auto base_u = *a.export_updates({});
  auto vv0 = a.oplog_vv();
  ASSERT_TRUE(a.root_map("m").set("lost", Value(1)));  // never delivered
  a.commit();
  auto lost = *a.export_updates(vv0);
  Doc x = *a.fork();
  ASSERT_TRUE(x.set_peer_id(7));
  ASSERT_TRUE(x.root_map("m").set("after lost", Value(1)));
  x.commit();
  auto waits = *x.export_updates(a.oplog_vv());

  Doc b(2);
  ASSERT_TRUE(b.import(base_u));
  auto st = *b.import(waits);
  EXPECT_TRUE(st.pending);
  EXPECT_EQ(st.waiting, 1u);
  // another writer's updates, one import each, apply normally and look at no waiting change
  Doc y(3);
  ASSERT_TRUE(y.import(base_u));
  std::vector<Bytes> ups;
  auto sub = y.on_local_update([&](std::span<const std::uint8_t> u) { ups.emplace_back(u.begin(), u.end()); });
  auto t = testing::text_at(y);
  y.commit();
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(t.insert(static_cast<std::size_t>(i), "k"));
    y.commit();
  }
  std::size_t most = 0;
  for (auto& u : ups) {
    st = *b.import(u);
    ASSERT_FALSE(st.pending);
    ASSERT_EQ(st.applied, 1u);
    ASSERT_EQ(st.waiting, 1u);
    most = std::max(most, detail::pending_examined(b));
  }
  EXPECT_EQ(most, 0u);
  EXPECT_EQ(b.waiting_changes(), 1u);
  EXPECT_EQ(testing::text_at(b).size(), 500u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(b.root_map("m").get("after lost")));
  // a re-import of the waiting change is reported again, and still adds nothing
  st = *b.import(waits);
  EXPECT_TRUE(st.pending);
  EXPECT_EQ(st.waiting, 1u);
  // a fork keeps it waiting on its own; closing the gap there applies it there only
  Doc f = *b.fork();
  st = *f.import(lost);
  EXPECT_FALSE(st.pending);
  EXPECT_EQ(st.applied, 2u);
  EXPECT_EQ(st.waiting, 0u);
  EXPECT_EQ(detail::pending_examined(f), 1u);
  EXPECT_FALSE(std::holds_alternative<std::monostate>(f.root_map("m").get("after lost")));
  EXPECT_EQ(b.waiting_changes(), 1u);
}

// Updates taken in newest first: each import adds one waiting change and looks at none; the import
// that closes the gap looks at each waiting change once.
TEST(Causality, NewestFirstLooksAtEachWaitingChangeOnce) {
  Doc a(1);
  std::vector<Bytes> ups;
  auto sub = a.on_local_update([&](std::span<const std::uint8_t> u) { ups.emplace_back(u.begin(), u.end()); });
  auto t = testing::text_at(a);
  a.commit();
  Doc other(4);  // a second writer, so that the chain has concurrent branches
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(t.insert(t.size() / 2, i % 3 == 0 ? "ab" : "c"));
    if (i % 7 == 0) {
      ASSERT_TRUE(t.remove(0, 1));
    }
    a.commit();
    if (i % 50 == 25) {
      testing::sync(a, other);
      ASSERT_TRUE(testing::text_at(other).insert(0, "o"));
      other.commit();
      ups.push_back(*other.export_updates(a.oplog_vv()));
      testing::sync(other, a);
    }
  }
  Doc b(2);
  std::size_t total = 0;
  for (std::size_t k = ups.size(); k-- > 0;) {
    auto st = *b.import(ups[k]);
    EXPECT_EQ(st.pending, k != 0) << k;
    if (k != 0) {
      EXPECT_EQ(detail::pending_examined(b), 0u) << k;
    }
    total += detail::pending_examined(b);
  }
  EXPECT_EQ(b.waiting_changes(), 0u);
  EXPECT_LE(total, 2 * ups.size());
  EXPECT_EQ(*b.export_snapshot(), *a.export_snapshot());
}

TEST(Snapshots, LoadEqualsReplayAndBrokenOrderIsRefused) {
  Doc a(1), b(2);
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "aaaa"));
  a.commit();
  sync(a, b);
  ASSERT_TRUE(t.insert(2, "XX"));
  ASSERT_TRUE(testing::text_at(b).insert(2, "YY"));
  a.commit();
  b.commit();
  sync(b, a);
  auto snap = *a.export_snapshot();
  Doc c(3);
  ASSERT_TRUE(c.import(snap));
  EXPECT_EQ(*c.export_snapshot(), snap);
  EXPECT_EQ(testing::text_at(c).to_string(), testing::text_at(a).to_string());
  // swap two runs of the text in the state section and re-seal
  auto o = *base::open(snap);
  auto body = *detail::decode_update_body(o.body, true);
  auto state = body.state;
  ASSERT_FALSE(state.empty());
  auto& runs = state.back().second;
  ASSERT_GE(runs.size(), 2u);
  std::swap(runs[0], runs[1]);
  auto bad = base::seal(base::kSnapshot, detail::encode_update_body(body.changes, &state), false);
  Doc d(4);
  auto r = d.import(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "snapshot element order is inconsistent");
  Doc empty(9);
  EXPECT_EQ(*d.export_snapshot(), *empty.export_snapshot());
  EXPECT_TRUE(d.oplog_vv().empty());
}

}  // namespace
}  // namespace ov_crdt

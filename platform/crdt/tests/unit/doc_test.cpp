// Documents: maps, lists, texts, positions, transactions, peers, merge interval, forks, history, events.
#include "../helpers.hpp"

namespace ov_crdt {
namespace {

using testing::sync;

TEST(Maps, LastWriterWinsAndKeysAreSorted) {
  Doc a(1), b(2);
  auto ma = a.root_map("meta");
  ASSERT_TRUE(ma.set("b", Value(1)));
  ASSERT_TRUE(ma.set("a", Value("x")));
  a.commit();
  // Brings b level with a, so that the next write on each side gets the same lamport and only the
  // peer can decide.
  sync(a, b);
  // concurrent writes: equal lamports, the higher peer wins on both sides
  ASSERT_TRUE(a.root_map("meta").set("a", Value("from a")));
  ASSERT_TRUE(b.root_map("meta").set("a", Value("from b")));
  a.commit();
  b.commit();
  sync(a, b);
  sync(b, a);
  EXPECT_EQ(std::get<Value>(a.root_map("meta").get("a")).as_string(), "from b");
  EXPECT_EQ(a.root_map("meta").deep_value(), b.root_map("meta").deep_value());
  // The keys were written as b, then a; the read order does not follow the write order.
  EXPECT_EQ(a.root_map("meta").keys(), (std::vector<std::string>{"a", "b"}));
  // remove of an absent key writes nothing
  auto vv = a.oplog_vv();
  // The call succeeds although there is nothing to remove; the unchanged version vector shows that
  // no operation was made.
  ASSERT_TRUE(a.root_map("meta").remove("nope"));
  EXPECT_EQ(a.oplog_vv(), vv);
  ASSERT_TRUE(a.root_map("meta").remove("b"));
  EXPECT_EQ(a.root_map("meta").size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a.root_map("meta").get("b")));
  // containers are refused as values; deep values are bounded
  EXPECT_FALSE(a.root_map("meta").set("c", Value::container(ContainerId::root("x", Kind::Map))).has_value());
}

// The id of a mergeable map comes from its parent and key, not from the operation that made it.
// Two peers that have never synced therefore get the same container, and their writes merge
// instead of one map replacing the other.
TEST(Maps, MergeableMapsShareContentsAcrossReplicas) {
  Doc a(1), b(2);
  auto sa = *a.root_map("styles").mergeable_map("Heading1");
  auto sb = *b.root_map("styles").mergeable_map("Heading1");
  EXPECT_EQ(sa.id(), sb.id());
  ASSERT_TRUE(sa.set("size", Value(14.0)));
  ASSERT_TRUE(sb.set("bold", Value(true)));
  a.commit();
  b.commit();
  sync(a, b);
  sync(b, a);
  // The double 14.0 prints as 14, and the keys come out sorted whichever peer wrote them.
  EXPECT_EQ(a.root_map("styles").deep_value().to_json(), R"({"Heading1":{"bold":true,"size":14}})");
  EXPECT_EQ(a.root_map("styles").deep_value(), b.root_map("styles").deep_value());
  // overwritten and set again: the contents survive
  ASSERT_TRUE(a.root_map("styles").set("Heading1", Value(1)));
  // The plain value 1 hid the map but did not clear it: the same id leads back to the contents,
  // with size still 14.
  auto again = *a.root_map("styles").mergeable_map("Heading1");
  EXPECT_EQ(std::get<Value>(again.get("size")).as_double(), 14.0);
  // a second get writes nothing
  a.commit();
  // Taken after the commit, so the write that put the map back is already counted and the
  // comparison covers the second get alone.
  auto vv = a.oplog_vv();
  (void)a.root_map("styles").mergeable_map("Heading1");
  EXPECT_EQ(a.oplog_vv(), vv);
}

// Unlike mergeable maps, insert_list makes a new container on each side, so the two lists compete
// for one key and only one stays visible.
TEST(Maps, ContainersThatLoseStayWritable) {
  Doc a(1), b(2);
  auto la = *a.root_map("doc").insert_list("children");
  auto lb = *b.root_map("doc").insert_list("children");
  ASSERT_TRUE(la.insert_value(0, Value("a")));
  a.commit();
  b.commit();
  sync(a, b);
  sync(b, a);
  // b's list wins (same lamport, higher peer); writes into a's still apply and sync
  ASSERT_TRUE(la.insert_value(1, Value("late")));
  a.commit();
  sync(a, b);
  // The visible list is b's empty one; "a" and "late" sit in the list that lost and do not show
  // here.
  EXPECT_EQ(a.root_map("doc").deep_value().to_json(), R"({"children":[]})");
  // The deep value cannot show whether "late" reached b, since the losing list is hidden. Equal
  // snapshots do.
  EXPECT_EQ(a.export_snapshot().value(), b.export_snapshot().value());
}

TEST(Lists, InsertRemoveAndNestedContainers) {
  Doc a(1);
  auto l = *a.root_map("doc").insert_list("children");
  auto n0 = *l.insert_map(0);
  ASSERT_TRUE(n0.set("nodeName", Value("paragraph")));
  auto t = *l.insert_text(1);
  ASSERT_TRUE(t.insert(0, "hi"));
  // Inserting at 0 shifts the others: the map moves to index 1 and the text to index 2.
  ASSERT_TRUE(l.insert_value(0, Value(3.0)));
  EXPECT_EQ(l.size(), 3u);
  EXPECT_EQ(l.deep_value().to_json(), R"([3,{"nodeName":"paragraph"},"hi"])");
  EXPECT_FALSE(l.insert_value(9, Value(1)).has_value());
  // Only one item is left from index 2, so a removal of two is refused as a whole and not cut
  // short; the next removal still finds all three items.
  EXPECT_FALSE(l.remove(2, 2).has_value());
  ASSERT_TRUE(l.remove(0, 2));
  EXPECT_EQ(l.deep_value().to_json(), R"(["hi"])");
  EXPECT_TRUE(std::holds_alternative<Text>(l.get(0)));
  // Reading past the end gives the empty alternative, not an error, while the writes above fail on
  // a bad index.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(l.get(1)));
}

// Scalar positions count code points, UTF-16 positions count code units. A character outside the
// basic plane is one of the first and two of the second, so the units drift apart after it.
TEST(Texts, PositionsInBothUnits) {
  Doc a(1);
  auto t = testing::text_at(a);
  // The literal is split before b because b is a hex digit and would otherwise be read as part of
  // the \x80 escape.
  ASSERT_TRUE(t.insert(0, "a\xF0\x9F\x98\x80" "b"));  // a, U+1F600, b
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.size(Unit::Utf16), 4u);
  struct Case { std::size_t pos; Unit from, to; std::optional<std::size_t> want; };
  // UTF-16 offset 2 falls between the two surrogates and has no scalar position. The end of the
  // text, 4 or 3, converts; one step past it does not.
  std::vector<Case> cases = {
      {0, Unit::Utf16, Unit::Scalar, 0}, {1, Unit::Utf16, Unit::Scalar, 1}, {2, Unit::Utf16, Unit::Scalar, std::nullopt},
      {3, Unit::Utf16, Unit::Scalar, 2}, {4, Unit::Utf16, Unit::Scalar, 3}, {5, Unit::Utf16, Unit::Scalar, std::nullopt},
      {2, Unit::Scalar, Unit::Utf16, 3}, {3, Unit::Scalar, Unit::Utf16, 4}, {4, Unit::Scalar, Unit::Utf16, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(t.convert(c.pos, c.from, c.to), c.want) << c.pos;
  // counters 0 and 1 made the list and the text
  EXPECT_EQ(t.id_at(1, Unit::Utf16), (Id{1, 3}));
  // Half a surrogate pair names no element. The three characters hold counters 2, 3 and 4, so
  // offset 1 gives 3 and offset 3 gives 4.
  EXPECT_EQ(t.id_at(2, Unit::Utf16), std::nullopt);
  EXPECT_EQ(t.id_at(3, Unit::Utf16), (Id{1, 4}));
  // The end is a valid position for convert but has no element, hence no id.
  EXPECT_EQ(t.id_at(4, Unit::Utf16), std::nullopt);
  EXPECT_EQ(t.id_at(2), (Id{1, 4}));
  auto r = t.insert(2, "x", Unit::Utf16);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "offset 2 is inside a surrogate pair");
  // UTF-16 offset 3 is just after the pair, so x lands between the emoji and b.
  ASSERT_TRUE(t.insert(3, "x", Unit::Utf16));
  EXPECT_EQ(t.to_string(), "a\xF0\x9F\x98\x80xb");
  // Two UTF-16 units from offset 1 cover the whole emoji, which goes as one character.
  ASSERT_TRUE(t.remove(1, 2, Unit::Utf16));
  EXPECT_EQ(t.to_string(), "axb");
  // Removes one character at 1, the x, and puts YZ in its place.
  ASSERT_TRUE(t.splice(1, 1, "YZ"));
  EXPECT_EQ(t.to_string(), "aYZb");
  EXPECT_FALSE(t.insert(0, "\xC0\x80").has_value());  // over-long form
  EXPECT_FALSE(t.insert(9, "x").has_value());
}

TEST(Transactions, EmptyCommitAndPeerCounters) {
  Doc a(7);
  auto vv = a.oplog_vv();
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(a.oplog_vv(), vv);
  EXPECT_TRUE(a.oplog_frontiers().ids().empty());
  int events = 0;
  auto sub = a.on_change([&](const ChangeEvent&) { ++events; });
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(events, 0);
  ASSERT_TRUE(a.root_map("m").set("k", Value(1)));
  ASSERT_TRUE(a.root_map("m").set("k", Value(2)));
  auto r = a.set_peer_id(9);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "cannot change the peer while changes are uncommitted");
  a.commit();
  // Two writes in one commit raise one event, and the refused peer change did not close the open
  // transaction early.
  EXPECT_EQ(events, 1);
  EXPECT_EQ(a.set_peer_id(kReservedPeer).error().message, "peer 18446744073709551615 is reserved");
  ASSERT_TRUE(a.set_peer_id(9));
  ASSERT_TRUE(a.root_map("m").set("k", Value(3)));
  a.commit();
  ASSERT_TRUE(a.set_peer_id(7));
  ASSERT_TRUE(a.root_map("m").set("k", Value(4)));
  a.commit();
  EXPECT_EQ(a.oplog_vv().get(7), 3);  // continues from vv[7] with no gap
  EXPECT_EQ(a.oplog_vv().get(9), 1);
  // One head is left although two peers wrote: the last change of peer 7 follows peer 9's, which
  // follows peer 7's first two atoms at counters 0 and 1.
  EXPECT_EQ(a.oplog_frontiers().ids(), (std::vector<Id>{{7, 2}}));
}

// Rollback has to undo text, new containers and counters together, and let nothing of the
// discarded work reach subscribers.
TEST(Transactions, RollbackRestoresEverything) {
  Doc a(1);
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "base"));
  a.commit();
  auto snap = *a.export_snapshot();
  auto vv = a.oplog_vv();
  int updates = 0;
  auto sub = a.on_local_update([&](std::span<const std::uint8_t>) { ++updates; });
  ASSERT_TRUE(t.insert(4, " more"));
  auto child = *a.root_map("doc").insert_map("child");
  ASSERT_TRUE(child.set("x", Value(1)));
  ASSERT_TRUE(t.remove(0, 2));
  // The failed mark leaves the transaction open, so the rollback below still has the earlier edits
  // to undo.
  ASSERT_TRUE(t.mark(0, 2, "strong", Value(true)).has_value() == false);  // no rule configured: a failed step
  ASSERT_TRUE(a.rollback());
  EXPECT_EQ(t.to_string(), "base");
  EXPECT_FALSE(child.set("y", Value(2)).has_value());  // handle names no container any more
  // Nothing is left to commit after the rollback, so no update goes out and the version vector and
  // snapshot stay as they were.
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(a.oplog_vv(), vv);
  EXPECT_EQ(*a.export_snapshot(), snap);
  ASSERT_TRUE(a.rollback());  // nothing open: a no-op
  ASSERT_TRUE(t.insert(0, "x"));
  a.commit();
  // The counters of discarded operations are used again. Setup took 2 atoms and "base" 4, so the
  // vector stood at 6 and is 7 after "x"; a gap would make it larger.
  EXPECT_EQ(a.oplog_vv().get(1), vv.get(1) + 1);  // next counter as before the discarded transaction
  EXPECT_EQ(updates, 1);
}

// Two commits of one peer join into one change when the second is no more than the interval later
// and nothing was imported between them.
TEST(Transactions, MergeIntervalEdges) {
  struct Case { std::int64_t dt; bool import_between; std::size_t changes; };
  // The interval is 60 and includes its end: 60 joins, 61 does not. A timestamp that goes back by
  // 1 starts a new change, and so does an import in between, even at 10.
  std::vector<Case> cases = {{59, false, 1}, {60, false, 1}, {61, false, 2}, {10, true, 2}, {-1, false, 2}};
  for (auto& c : cases) {
    Doc a(1), other(2);
    ASSERT_TRUE(other.root_map("x").set("k", Value(1)));
    other.commit();
    a.set_change_merge_interval(60);
    auto t = testing::text_at(a);
    // Closes the two setup atoms at time 1000, far more than 60 before the first edit at 2000, so
    // that the edit cannot join them. The count below then skips them with start >= 2.
    a.commit(CommitOptions{1000, ""});
    ASSERT_TRUE(t.insert(0, "a"));
    a.commit(CommitOptions{2000, ""});
    if (c.import_between) {
      auto u = *other.export_updates({});
      ASSERT_TRUE(a.import(u));
      // the import made the other change the last one; a's next commit does not depend on a alone
    }
    ASSERT_TRUE(t.insert(1, "b"));
    a.commit(CommitOptions{2000 + c.dt, ""});
    auto all = *a.changes_between({}, a.oplog_vv());
    std::size_t mine = 0;
    std::int64_t last_ts = 0;
    for (auto& ch : all)
      if (ch.meta.peer == 1 && ch.meta.start >= 2) {
        ++mine;
        last_ts = ch.meta.timestamp;
      }
    EXPECT_EQ(mine, c.changes) << c.dt;
    if (c.changes == 1) {
      // A joined change keeps the time of its first commit, 2000, not that of the commit that
      // extended it.
      EXPECT_EQ(last_ts, 2000);
    }
  }
}

TEST(Forks, IndependentBothWaysAndForkAtReadsThePast) {
  Doc a(1);
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "hello"));
  a.commit();
  auto mid = a.oplog_frontiers();
  // Taken while the document is still at mid, as the reference for the two ways of reading that
  // version later.
  auto mid_state = *a.export_state_only();
  ASSERT_TRUE(t.insert(5, " world"));
  ASSERT_TRUE(a.root_map("meta").set("k", Value(1)));
  a.commit();
  auto f = *a.fork();
  // The fork must write under another peer; with the same one, both documents would give out the
  // same counters for different edits.
  EXPECT_NE(f.peer_id(), a.peer_id());
  EXPECT_EQ(*f.export_snapshot(), *a.export_snapshot());
  ASSERT_TRUE(testing::text_at(f).insert(0, ">"));
  f.commit();
  ASSERT_TRUE(t.insert(0, "<"));
  a.commit();
  EXPECT_EQ(t.to_string(), "<hello world");
  EXPECT_EQ(testing::text_at(f).to_string(), ">hello world");

  auto past = *a.fork_at(mid);
  EXPECT_EQ(testing::text_at(past).to_string(), "hello");
  EXPECT_EQ(*past.export_state_only(), mid_state);
  // Exports the past version directly, without a fork, and has to give the same bytes.
  EXPECT_EQ(*a.export_state_only(mid), mid_state);
  EXPECT_EQ(past.oplog_frontiers(), mid);
  // a change on the past merges back (peer 0 sorts before peer 1 at the same origin)
  ASSERT_TRUE(past.set_peer_id(0));
  ASSERT_TRUE(testing::text_at(past).insert(5, "!"));
  past.commit();
  sync(past, a);
  EXPECT_EQ(t.to_string(), "<hello! world");
  // The pair is peer 4242, counter 17; the message prints it the other way round, as counter@peer.
  auto bad = a.fork_at(Frontiers::of({{4242, 17}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "id 17@4242 is not in the history");
  // state-only paths agree
  EXPECT_EQ(*a.export_state_only(), *a.export_state_only(a.oplog_frontiers()));
  // Forking at the current heads must end in the same state as the live document, byte for byte.
  auto replay = *a.fork_at(a.oplog_frontiers());
  EXPECT_EQ(*replay.export_state_only(), *a.export_state_only());
}

TEST(StateOnly, LoadsReadOnlyAndReadsLikeTheDocument) {
  Doc a(1);
  // The style rules have to be set before the mark below; without a rule for "strong" the mark
  // fails.
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "bold plain"));
  ASSERT_TRUE(t.mark(0, 4, "strong", Value(true)));
  auto st = *a.root_map("styles").mergeable_map("H1");
  ASSERT_TRUE(st.set("size", Value(12.0)));
  a.commit();
  auto so = *a.export_state_only();
  Doc r(2);
  ASSERT_TRUE(r.import(so));
  EXPECT_TRUE(r.is_state_only());
  EXPECT_EQ(r.oplog_vv(), a.oplog_vv());
  EXPECT_EQ(r.oplog_frontiers(), a.oplog_frontiers());
  EXPECT_EQ(r.root_map("doc").deep_value(), a.root_map("doc").deep_value());
  EXPECT_EQ(r.root_map("styles").deep_value(), a.root_map("styles").deep_value());
  // r was given no style rules, so reading marks back does not depend on them.
  EXPECT_EQ(testing::delta_str(testing::text_at(r).delta()), testing::delta_str(t.delta()));
  EXPECT_EQ(*r.export_state_only(), so);
  auto w = r.root_map("meta").set("k", Value(1));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "this document holds a state without history and cannot be changed");
  // Snapshots and updates carry history, which this document does not have, so both exports fail
  // while the state-only export above works.
  EXPECT_FALSE(r.export_snapshot().has_value());
  EXPECT_FALSE(r.export_updates({}).has_value());
  Doc nonempty(3);
  // The write is not committed, yet it is enough for the document to count as not empty.
  ASSERT_TRUE(nonempty.root_map("m").set("k", Value(1)));
  auto e = nonempty.import(so);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, "a state-only snapshot can only be loaded into an empty document");
}

// A state-only document's containers and entries share the memory of their load: forks share
// them in turn, and every document must read them whole whichever of them goes first.
TEST(StateOnly, ForksOutliveTheLoadedDocument) {
  Doc a(1);
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "one two three four"));
  ASSERT_TRUE(t.mark(0, 3, "strong", Value(true)));
  ASSERT_TRUE(t.mark(8, 13, "link", Value("https://x")));
  auto doc = a.root_map("doc");
  for (int i = 0; i < 40; ++i) {  // repeated and distinct string values, nested maps, lists
    auto m = *doc.insert_map("node" + std::to_string(i));
    ASSERT_TRUE(m.set("nodeName", Value("paragraph")));
    ASSERT_TRUE(m.set("id", Value("n" + std::to_string(i) + std::string(20, 'x'))));
    auto l = *m.insert_list("children");
    ASSERT_TRUE(l.insert_value(0, Value("paragraph")));
    ASSERT_TRUE(l.insert_text(1));
  }
  a.commit();
  // The expected results come from a, which shares nothing with the load, so they stay valid
  // whichever document is destroyed.
  const Bytes so = *a.export_state_only();
  const Value deep = a.root_map("doc").deep_value();
  const std::string delta = testing::delta_str(t.delta());
  // Held by pointer so that each document can be destroyed at a chosen moment while its forks live
  // on.
  auto loaded = std::make_unique<Doc>(2);
  ASSERT_TRUE(loaded->import(so));
  auto r1 = loaded->fork();
  ASSERT_TRUE(r1);
  auto f1 = std::make_unique<Doc>(std::move(*r1));
  loaded.reset();  // the fork alone holds the load's memory now
  // Forks the fork after the loaded document is gone, so the sharing has to pass on through f1.
  auto r2 = f1->fork();
  ASSERT_TRUE(r2);
  auto f2 = std::make_unique<Doc>(std::move(*r2));
  for (Doc* d : {f1.get(), f2.get()}) {
    EXPECT_EQ(d->root_map("doc").deep_value(), deep);
    EXPECT_EQ(testing::delta_str(testing::text_at(*d).delta()), delta);
    EXPECT_EQ(testing::text_at(*d).to_string(), t.to_string());
    EXPECT_EQ(*d->export_state_only(), so);
  }
  // Leaves f2 as the last holder; its reads below must not rely on memory that went with f1.
  f1.reset();
  EXPECT_EQ(f2->root_map("doc").deep_value(), deep);
  EXPECT_EQ(*f2->export_state_only(), so);
}

TEST(History, ChangesBetweenAndChangeAt) {
  Doc a(1);
  auto t = testing::text_at(a);  // 2 atoms: the list and the text
  a.commit(CommitOptions{100, ""});
  ASSERT_TRUE(t.insert(0, "abcd"));
  a.commit(CommitOptions{200, ""});
  ASSERT_TRUE(t.remove(1, 2));
  a.commit(CommitOptions{300, ""});
  VersionVector from;
  // A version vector holds the next counter, so 3 means counters 0 to 2 are known. The insert has
  // counters 2 to 5, so the range starts inside it.
  from.set(1, 3);
  auto ch = *a.changes_between(from, a.oplog_vv());
  ASSERT_EQ(ch.size(), 2u);
  // The change is cut to its unknown part: 3 atoms from counter 3, depending on the atom just
  // before the cut.
  EXPECT_EQ(ch[0].meta.start, 3);
  EXPECT_EQ(ch[0].meta.atoms, 3);
  EXPECT_EQ(ch[0].deps, (std::vector<Id>{{1, 2}}));
  EXPECT_EQ(ch[1].ops.size(), 1u);
  EXPECT_EQ(ch[1].ops[0].kind, OpKind::Delete);
  // Removing two characters at index 1 took b and c, which were inserted with counters 3 and 4.
  EXPECT_EQ(ch[1].ops[0].deleted->start, 3);
  EXPECT_EQ(ch[1].ops[0].deleted->len, 2);
  VersionVector beyond;
  beyond.set(1, 99);
  EXPECT_EQ(a.changes_between({}, beyond).error().message, "the version is not in the history");
  // Counter 4 lies inside the insert, not at its start; the lookup still finds the change
  // committed at 200.
  auto meta = a.change_at({1, 4});
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->timestamp, 200);
  EXPECT_FALSE(a.change_at({1, 50}).has_value());
  // backspaces coalesce into one descending delete, read back ascending
  ASSERT_TRUE(t.insert(2, "xyz"));  // counters 8..10
  a.commit(CommitOptions{400, ""});
  ASSERT_TRUE(t.remove(4, 1));
  ASSERT_TRUE(t.remove(3, 1));
  a.commit(CommitOptions{500, ""});
  // The insert ended at counter 10, so 11 selects just the two removals.
  from.set(1, 11);
  auto bs = *a.changes_between(from, a.oplog_vv());
  ASSERT_EQ(bs.size(), 1u);
  ASSERT_EQ(bs[0].ops.size(), 1u);
  // z (counter 10) went first, then y (9). The one operation names the range from its lowest
  // counter, 9, with length 2.
  EXPECT_EQ(bs[0].ops[0].deleted->start, 9);
  EXPECT_EQ(bs[0].ops[0].deleted->len, 2);
  EXPECT_EQ(t.to_string(), "adx");
  auto f = a.frontiers_to_vv(a.oplog_frontiers());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, a.oplog_vv());
}

TEST(Events, LocalAndImportEventsNameRootsAndContainers) {
  Doc a(1), b(2);
  std::vector<ChangeEvent> got;
  std::vector<Bytes> updates;
  auto s1 = a.on_change([&](const ChangeEvent& e) { got.push_back(e); });
  auto s2 = a.on_local_update([&](std::span<const std::uint8_t> u) { updates.emplace_back(u.begin(), u.end()); });
  ASSERT_TRUE(a.root_map("comments").set("c", Value(1)));
  ASSERT_TRUE(a.root_map("doc").set("d", Value(1)));
  a.commit(CommitOptions{std::nullopt, "mine"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].by, ChangeEvent::By::Local);
  EXPECT_EQ(got[0].origin, "mine");
  EXPECT_EQ(got[0].roots, (std::vector<std::string>{"comments", "doc"}));
  ASSERT_EQ(updates.size(), 1u);
  // The bytes given to the local-update callback are a complete update that another document can
  // import as they are.
  ASSERT_TRUE(b.import(updates[0]));
  EXPECT_EQ(b.root_map("doc").deep_value(), a.root_map("doc").deep_value());
  ASSERT_TRUE(b.root_map("review").set("x", Value(2)));
  b.commit();
  sync(b, a);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].by, ChangeEvent::By::Import);
  EXPECT_EQ(got[1].origin, "");
  // Names what the import changed and nothing else; comments and doc, which a wrote itself, are
  // absent.
  EXPECT_EQ(got[1].roots, (std::vector<std::string>{"review"}));
  ASSERT_EQ(got[1].containers.size(), 1u);
  EXPECT_EQ(got[1].containers[0].to_string(), "root:map:review");
  // a callback may call the document
  auto s3 = a.on_change([&](const ChangeEvent&) { (void)a.root_map("doc").size(); });
  ASSERT_TRUE(a.root_map("doc").set("e", Value(1)));
  a.commit();
  s1.cancel();
  ASSERT_TRUE(a.root_map("doc").set("f", Value(1)));
  a.commit();
  // The commit tagged "mine", the import and the write of "e" make three. The write of "f" came
  // after the cancel and is not recorded.
  EXPECT_EQ(got.size(), 3u);
}

// Ids sort by form first: root, then normal, then mergeable, although a mergeable id prints with
// its parent's root prefix.
TEST(ContainerIds, StringsAndOrder) {
  auto r = ContainerId::root("doc", Kind::Map);
  auto n = ContainerId::normal({4242, 17}, Kind::List);
  auto m = ContainerId::mergeable(r, "H1");
  EXPECT_EQ(r.to_string(), "root:map:doc");
  EXPECT_EQ(n.to_string(), "17@4242:list");
  EXPECT_EQ(m.to_string(), "root:map:doc/H1:map");
  EXPECT_LT(r, n);
  EXPECT_LT(n, m);
  EXPECT_LT(r, m);
  // Built from a separate but equal parent, the id is equal too; this is what lets replicas agree
  // on it without syncing.
  EXPECT_EQ(m, ContainerId::mergeable(ContainerId::root("doc", Kind::Map), "H1"));
}

}  // namespace
}  // namespace ov_crdt

// Documents: transactions, local writes, commit and the merge interval, peers, reads through handles.
#include <algorithm>
#include <chrono>

#include "doc_impl.hpp"
#include "state/tree_read.hpp"

namespace ov_crdt {

using namespace detail;

// Turns calls on the Map, List, Text and Doc handles into work on one shared DocImpl, mostly
// inside with_doc. A write resolves its container with write_target, opens or joins the
// transaction with begin_write, changes the state at once, leaves an Undo record and queues its op
// with record_local. commit then moves the queued ops into the change log, growing the last change
// where it can, while rollback plays the Undo records backwards. Several Doc calls that read a
// version or copy the document commit first, so that they include the writes made so far.
struct DocAccess {
  static Map map(std::shared_ptr<DocShared> d, ContainerId id) { return Map(std::move(d), std::move(id)); }
  static List list(std::shared_ptr<DocShared> d, ContainerId id) { return List(std::move(d), std::move(id)); }
  static Text text(std::shared_ptr<DocShared> d, ContainerId id) { return Text(std::move(d), std::move(id)); }
  static Entry entry(const std::shared_ptr<DocShared>& d, const ContainerId& id) {
    switch (id.kind()) {
      case Kind::Map: return map(d, id);
      case Kind::List: return list(d, id);
      default: return text(d, id);
    }
  }
  static Doc doc(std::shared_ptr<DocShared> d) { return Doc(std::move(d)); }
  static std::shared_ptr<DocShared>& shared(Doc& d) { return d.d_; }
};

namespace {
Error unknown_container(const ContainerId& id) { return base::invalid(describe(id) + " is not in the document"); }
Error out_of_range(std::size_t pos, std::size_t size) {
  return base::invalid("position " + std::to_string(pos) + " is out of range (size " + std::to_string(size) + ")");
}
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// Draws again when the reserved id comes up, so a random peer is never that value.
PeerId random_peer() {
  while (true) {
    PeerId p = base::random_u64();
    if (p != kReservedPeer) return p;
  }
}
}  // namespace

namespace detail {

// Every local op passes here before it takes a counter. The first one in a transaction fixes its
// dependencies, first counter and lamport; later ones find it open and change nothing. A peer with
// changes still waiting is refused because new local atoms would take counters those changes may
// already use.
Result<void> DocImpl::begin_write() {
  if (state_only) return fail(read_only_error());
  if (pending.has_peer(peer))
    return fail(Error{ErrorKind::Conflict, "peer " + std::to_string(peer) + " has changes still waiting for their dependencies"});
  if (!txn.open) {
    // commit, rollback and set_peer_id leave a closed transaction reset; only its fields are set here
    if (!txn.ops.empty() || !txn.undo.empty() || !txn.undo_runs.empty() || !txn.undo_maps.empty() || !txn.touched.empty() ||
        !txn.touched_set.empty())
      txn.reset();
    txn.open = true;
    txn.atoms = 0;
    if (frontiers.size() == 1) {  // one writer typing on
      txn.deps.clear();
      txn.deps.push_back(frontiers[0]);
    } else {
      txn.deps.assign(frontiers.begin(), frontiers.end());
    }
    txn.start = vv.get(peer);
    txn.lamport = next_lamport;
    // Containers from this index on belong to the transaction, and rollback removes them.
    txn.conts_before = static_cast<std::uint32_t>(conts.size());
  }
  return {};
}

// Queues an op whose effect is already in the state. The op's counter must have been read before
// this call, since adding op.len to txn.atoms moves the position of the next op.
void DocImpl::record_local(Op&& op, const ContainerId& touched) {
  txn.atoms += op.len;
  next_lamport = std::max(next_lamport, txn.lamport + static_cast<std::uint32_t>(txn.atoms));
  bool fresh;
  if (txn.touched.size() < 8) {
    fresh = std::find(txn.touched.begin(), txn.touched.end(), touched) == txn.touched.end();
  } else {  // a large transaction: hashed
    // The set is filled only when a ninth lookup finds 8 containers listed; from then on both are
    // kept, the set for the test and the vector for the change event.
    if (txn.touched_set.empty()) txn.touched_set.insert(txn.touched.begin(), txn.touched.end());
    fresh = txn.touched_set.insert(touched).second;
  }
  if (fresh) txn.touched.push_back(touched);
  append_op(txn.ops, std::move(op), peer);
}

// The commit of typing: the transaction began on a document whose only frontier is the last atom
// of the log's last change, and that change is this peer's own (so it is the peer's latest) with
// the lamport and timestamp continuing. It grows in place, as the per-peer route of try_extend
// would grow it, without looking the peer up.
bool DocImpl::extend_last(std::int64_t ts) {
  // A start of 0 means the peer has no earlier atom to continue, and start - 1 would name no atom.
  if (log.empty() || txn.deps.size() != 1 || frontiers.size() != 1 || txn.start == 0) return false;
  const Id dep{peer, txn.start - 1};
  const Change& b = log.back();
  // For example, a last change with start 10, length 5 and lamport 20 can grow only if the
  // transaction starts at 15, depends on atom 14 alone and has lamport 25. The timestamps must be
  // equal too, which commit arranges within the merge interval. Nothing is moved before all these
  // tests pass, so on false the ops are still whole for the next route.
  if (b.peer != peer || txn.deps[0] != dep || frontiers[0] != dep || b.start + b.len != txn.start ||
      txn.lamport != b.lamport + static_cast<std::uint32_t>(b.len) || ts != b.ts)
    return false;
  Change& prev = log.mut(log.size() - 1);
  prev.len += txn.atoms;
  for (auto& op : txn.ops) append_op(prev.ops, std::move(op), peer);
  // The frontier names the last atom while the version vector holds the count after it: 3 atoms
  // from start 15 give frontier 17 and vector entry 18.
  frontiers[0] = Id{peer, txn.start + txn.atoms - 1};
  vv.set(peer, txn.start + txn.atoms);
  next_lamport = std::max(next_lamport, txn.lamport + static_cast<std::uint32_t>(txn.atoms));
  return true;
}

// Closes the transaction: picks a timestamp, queues events for subscribers, then puts the ops in
// the log. An open transaction without atoms leaves no change and still succeeds.
Result<void> DocImpl::commit(const CommitOptions& o) {
  if (!txn.open || txn.atoms == 0) {
    txn.reset();
    return {};
  }
  // An explicit timestamp wins. Without one, the clock set on the document or else the system
  // clock is read, but only when timestamps are recorded; otherwise the change gets 0.
  std::int64_t ts = o.timestamp ? *o.timestamp : record_ts ? (clock ? clock() : now_seconds()) : 0;
  // A commit soon after this peer's last one takes over its timestamp, which lets the log join the
  // two. With an interval of 60 and a previous timestamp of 1000, a commit at 1045 becomes 1000
  // but one at 1061 stays. The joined change keeps 1000, so the window runs from its first commit
  // and does not slide. A clock that went backwards gives a negative difference and no join.
  if (merge_interval > 0 && last_is_local && !log.empty()) {
    auto it = peer_changes.find(peer);
    if (it != peer_changes.end() && !it->second->empty() && it->second->back() == log.size() - 1) {
      const Change& prev = log.back();
      if (prev.peer == peer && prev.start + prev.len == txn.start && txn.deps.size() == 1 &&
          txn.deps[0] == Id{peer, txn.start - 1} && ts - prev.ts >= 0 && ts - prev.ts <= merge_interval)
        ts = prev.ts;
    }
  }
  // The update is encoded before the ops are moved into the log, from a copy that holds just this
  // transaction. Subscribers thus get only the new atoms, even when the log adds them to an older
  // change.
  if (has_update_subs) {
    Change c;
    c.peer = peer;
    c.start = txn.start;
    c.len = txn.atoms;
    c.lamport = txn.lamport;
    c.ts = ts;
    c.deps = txn.deps;
    c.ops = txn.ops;
    QueuedEvent e;
    e.is_update = true;
    e.update = base::seal(base::kUpdate, encode_update_body({c}, nullptr), true);
    events.push_back(std::move(e));
  }
  if (has_change_subs) {
    QueuedEvent ce;
    ce.change.by = ChangeEvent::By::Local;
    ce.change.origin = o.origin;
    // record_local lists each container once, so sorting is enough here. Several containers can
    // share a root, so the roots are also made unique below.
    std::sort(txn.touched.begin(), txn.touched.end());
    for (auto& id : txn.touched) {
      ce.change.containers.push_back(id);
      auto ci = find_cont(id);
      if (ci != kNone) ce.change.roots.push_back(cst(ci).root);
    }
    std::sort(ce.change.roots.begin(), ce.change.roots.end());
    ce.change.roots.erase(std::unique(ce.change.roots.begin(), ce.change.roots.end()), ce.change.roots.end());
    events.push_back(std::move(ce));
  }
  // Three routes, cheapest first: grow the log's last change, let try_extend look for a change to
  // grow, or append a new one. The last route takes txn.ops whole, so a route that returns false
  // must not have consumed them.
  if (!extend_last(ts) && !try_extend(peer, txn.start, txn.atoms, txn.lamport, ts, txn.deps, txn.ops)) {
    Change c;
    c.peer = peer;
    c.start = txn.start;
    c.len = txn.atoms;
    c.lamport = txn.lamport;
    c.ts = ts;
    c.deps = txn.deps;
    c.ops = std::move(txn.ops);
    // Gives back spare room only when it is worth a reallocation: 100 ops keep a capacity of up to
    // 100 + 25 + 8 = 133, and a single op keeps up to 9.
    if (c.ops.capacity() > c.ops.size() + c.ops.size() / 4 + 8) c.ops.shrink_to_fit();  // a large transaction
    append_to_log(std::move(c));
  }
  // Lets the next commit consider the merge interval; set_peer_id clears it when the peer changes.
  last_is_local = true;
  txn.reset();
  return {};
}

// Restores the state from before the transaction opened. Each record assumes the state just after
// its own op, for example that its content is the tail of the arena or its mark is the last one,
// so the records must be undone newest first.
void DocImpl::rollback() {
  if (!txn.open) return;
  // revert the ops newest first, then drop the containers the transaction created
  for (auto u = txn.undo.rbegin(); u != txn.undo.rend(); ++u) {
    if (u->cont == kNone || u->cont >= conts.size()) continue;
    ContainerState& cs = wst(u->cont);
    switch (u->what) {
      case Undo::What::Insert:
        // The spans go before the content they point into. Cutting the arena back to its recorded
        // size then drops what this op appended, as later inserts are already undone.
        seq_remove_ids(cs, peer, u->ctr, u->ctr + u->len);
        if (cs.kind == Kind::Text) cs.text.resize(u->arena);
        else cs.items.resize(u->arena);
        break;
      case Undo::What::Delete: {
        auto revive = [&](Id first, std::int32_t len) {
          Counter lo = first.counter, hi = first.counter + len;
          // The run may by now be cut into several spans, so it is revived piece by piece. For
          // counters 10 to 19 and a span of length 7 starting at 8, the offset is 2 and k is 5;
          // the next lookup starts at 15.
          while (lo < hi) {
            auto l = locate(cs, Id{first.peer, lo});
            if (!l) break;
            Counter k = std::min<Counter>(cs.span(*l).len - static_cast<Counter>(l->off), hi - lo);
            set_deleted(cs, *l, static_cast<std::uint32_t>(k), false);
            lo += k;
          }
        };
        if (u->len > 0) revive(u->r1, u->len);
        // The first run sits in the record itself; further ones are a slice of the transaction's
        // shared undo_runs.
        for (std::uint32_t k = 0; k < u->n_more; ++k) revive(txn.undo_runs[u->more + k].first, txn.undo_runs[u->more + k].second);
        break;
      }
      case Undo::What::MapWrite: {
        MapUndo& m = txn.undo_maps[u->more];
        // An empty slot in the record means that the key had no entry before the write, so the
        // entry is erased rather than set to an empty value.
        if (m.slot) cs.map[m.key] = std::move(*m.slot);
        else cs.map.erase(m.key);
        cs.map_visible = m.map_visible;
        break;
      }
      case Undo::What::Mark: {
        // The mark to undo is the last in the list. Anchors refer to marks by index, so those with
        // this index must go too, or they would attach to the next mark that takes it.
        auto idx = static_cast<std::uint32_t>(cs.marks.size() - 1);
        cs.marks.pop_back();
        std::erase_if(cs.anchors, [&](const Anchor& a) { return a.ref.mark == idx; });
        if (u->r2 == kEnd && !cs.end_marks.empty() && cs.end_marks.back() == idx) cs.end_marks.pop_back();
        break;
      }
    }
  }
  // The index entries are erased while the containers still exist, because their ids are read from
  // them.
  if (conts.size() > txn.conts_before) {
    auto& ix = cont_index.mut();
    for (std::size_t i = txn.conts_before; i < conts.size(); ++i) ix.erase(conts[i]->id);
    conts.resize(txn.conts_before);
  }
  // The abandoned atoms never reached the log, so their lamports can be handed out again.
  next_lamport = txn.lamport;
  txn.reset();
}

}  // namespace detail

namespace {

// Local placement: the gap after visible position p, stepping past tombstones that carry no
// Before-side anchor. Fills op.r1 / op.r2 and returns where the new span goes; *p16 is p in UTF-16 units.
Loc local_gap(const ContainerState& cs, std::uint64_t p, Op& op, std::uint64_t* p16) {
  Id ol = kStart;
  Loc gap;
  *p16 = 0;
  // At position 0 the left neighbour is the start of the sequence. Otherwise the gap is found from
  // the visible element before p, since tombstones may lie between that element and the next
  // visible one.
  if (p == 0) {
    gap = cs.first_loc();
  } else {
    // find_vis gives the UTF-16 units before element p - 1, so that element's own units are added
    // to reach p: 1 if the span has as many units as scalars, otherwise the difference of two
    // offsets, which is 2 for a surrogate pair.
    gap = cs.find_vis(p - 1, nullptr, p16);
    const Span& S = cs.span(gap);
    *p16 += S.u16 == static_cast<std::uint32_t>(S.len) ? 1 : cs.span_scalar_to_u16(S, gap.off + 1) - cs.span_scalar_to_u16(S, gap.off);
    ol = cs.elem_id(gap);
    cs.advance(gap, 1);
  }
  while (gap.leaf != kNone && !cs.at_end(gap)) {
    const Span& S = cs.span(gap);
    if (!S.deleted) break;
    Counter from = S.ctr + static_cast<Counter>(gap.off);
    // Take a tombstone span with counters 10 to 14, entered at its start. Without an anchor the
    // walk passes it and 14 becomes the left neighbour. With an anchor at 13 it stops before that
    // element: the left neighbour is 12, the offset is 3, and the new content stays to the left of
    // the anchor. With an anchor at 10 it does not move.
    auto k = cs.first_before_anchor(S.peer, from, S.ctr + S.len);
    if (!k) {
      ol = Id{S.peer, S.ctr + S.len - 1};
      cs.next_span(gap);
      continue;
    }
    if (*k > from) {
      ol = Id{S.peer, *k - 1};
      gap.off = static_cast<std::uint32_t>(*k - S.ctr);
    }
    break;
  }
  // Both neighbours may be tombstones. They are stored as ids, not positions, so they keep their
  // meaning when other edits shift the sequence.
  op.r1 = ol;
  op.r2 = (gap.leaf == kNone || cs.at_end(gap)) ? kEnd : cs.elem_id(gap);
  return gap;
}

// The sum is taken in 64 bits so that it cannot wrap before the test. The limit is exclusive, so a
// run that ends exactly on it still fits. It must follow begin_write, which sets the transaction's
// first counter.
Result<void> check_counter(DocImpl& d, std::int64_t n) {
  if (static_cast<std::int64_t>(d.next_counter()) + n > kMaxCounterExclusive)
    return fail(base::invalid("counter overflow for peer " + std::to_string(d.peer)));
  return {};
}

// Inserts n elements (text or list) at visible scalar position p.
Result<void> local_insert(DocImpl& d, std::uint32_t ci, std::uint64_t p, Op&& op) {
  auto b = d.begin_write();
  if (!b) return b;
  auto cc = check_counter(d, op.len);
  if (!cc) return cc;
  op.ctr = d.next_counter();
  const PeerId peer = d.peer;
  ContainerState& cs = d.wst(ci);
  std::uint64_t p16 = 0;
  Loc gap = local_gap(cs, p, op, &p16);
  Undo& undo = d.txn.undo.emplace_back();  // nothing fails from here on
  undo.what = Undo::What::Insert;
  undo.cont = ci;
  undo.ctr = op.ctr;
  undo.len = op.len;
  // The arena's size is noted before append_content adds to it; rollback cuts back to this size.
  undo.arena = cs.kind == Kind::Text ? cs.text.size() : cs.items.size();
  Span sp = append_content(cs, op, peer);
  const Loc at = d.seq_insert(cs, gap, sp);
  // The new content may have joined an existing span, so the cursor is given the position where
  // that span starts. For an insert at position 7 that landed at offset 3, the span starts at
  // visible position 4; the UTF-16 position is reduced in the same way.
  cs.set_cursor(at, p - at.off, p16 - cs.span_scalar_to_u16(cs.span(at), at.off));
  // Each inserted element is a container named by the element's own id: an op with counter 20 and
  // length 2 creates containers 20 and 21, one level below this list and under the same root.
  if (op.code == kListInsertMaps || op.code == kListInsertTexts) {
    std::uint32_t depth = cs.depth + 1;
    std::string root = cs.root;
    for (std::int32_t k = 0; k < op.len; ++k)
      d.create_cont(ContainerId::normal(Id{peer, op.ctr + k}, op.code == kListInsertMaps ? Kind::Map : Kind::Text), depth, root);
  }
  d.record_local(std::move(op), cs.id);
  return {};
}

// Deletes n visible elements from visible position p; the callers have checked that they exist.
// Elements become tombstones and are not removed, so ids in ops and anchors can still be found.
// The delete uses one counter for each element, and an empty one opens no transaction.
Result<void> local_delete(DocImpl& d, std::uint32_t ci, std::uint64_t p, std::uint64_t n) {
  if (n == 0) return {};
  auto b = d.begin_write();
  if (!b) return b;
  auto cc = check_counter(d, static_cast<std::int64_t>(n));
  if (!cc) return cc;
  // the ascending id runs made tombstones, in sequence order: the first in (first0, len0), any
  // further ones (a delete across spans of other peers or out of id order) in `more`
  Id first0{};
  std::int32_t len0 = 0;
  std::vector<std::pair<Id, std::int32_t>> more;
  ContainerState& cs = d.wst(ci);
  std::uint64_t p16 = 0;
  // The pieces are visible runs in sequence order; each after the first starts where the walk from
  // the tombstones just made finds the next visible element (still at visible position p).
  Loc l = cs.find_vis(p, nullptr, &p16);
  Loc first_tomb;
  while (true) {
    const Span& S = cs.span(l);
    // A piece ends with its span or with the delete: at offset 7 of a span of length 10 with 5
    // left to delete, k is 3 and 2 remain.
    auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(S.len) - l.off, n));
    // The id is read before set_deleted, which can rearrange the spans; after that call only the
    // returned location is used.
    Id first = cs.elem_id(l);
    Loc t = d.set_deleted(cs, l, k);
    if (len0 == 0) {
      first_tomb = t;
      first0 = first;
      len0 = static_cast<std::int32_t>(k);
    } else {
      Id& last = more.empty() ? first0 : more.back().first;
      std::int32_t& last_len = more.empty() ? len0 : more.back().second;
      // Neighbouring pieces with consecutive ids of one peer become a single run: 5 to 7 followed
      // by 8 to 9 is stored as 5 with length 5. A gap in the ids or another peer starts a new run.
      if (last.peer == first.peer && last.counter + last_len == first.counter) last_len += static_cast<std::int32_t>(k);
      else more.emplace_back(first, static_cast<std::int32_t>(k));
    }
    n -= k;
    if (n == 0) break;
    // The tombstones just made are passed first. The loop then steps over older ones, and it ends
    // because n is still above 0 and the caller has promised that many visible elements.
    cs.advance(t, k);
    while (cs.span(t).deleted) cs.next_span(t);  // n > 0 visible elements follow
    l = t;
  }
  // the first deleted element's tombstone span starts after p visible elements (later pieces may
  // have moved it to another leaf)
  if (cs.at_end(first_tomb) || cs.elem_id(first_tomb) != first0)
    if (auto f = d.locate(cs, first0)) first_tomb = *f;
  cs.set_cursor(first_tomb, p, p16);
  const ContainerId& id = cs.id;
  // One op for each run, since an op can name only a first id and a length. next_counter() is read
  // anew for each, as record_local has moved it on.
  auto emit = [&](Id first, std::int32_t len) {
    Op op(id);
    op.code = kDelete;
    op.ctr = d.next_counter();
    op.len = len;
    op.r1 = first;
    d.record_local(std::move(op), id);
  };
  emit(first0, len0);
  for (auto& [first, len] : more) emit(first, len);
  Undo& undo = d.txn.undo.emplace_back();  // one record revives every run of this delete
  undo.what = Undo::What::Delete;
  undo.cont = ci;
  undo.r1 = first0;
  undo.len = len0;
  // undo_runs is shared by the deletes of the transaction, so the record keeps where its slice
  // starts and how long it is.
  if (!more.empty()) {
    undo.more = static_cast<std::uint32_t>(d.txn.undo_runs.size());
    undo.n_more = static_cast<std::uint32_t>(more.size());
    d.txn.undo_runs.insert(d.txn.undo_runs.end(), more.begin(), more.end());
  }
  return {};
}

// Resolves a container for a write: roots and mergeable maps come into being on demand.
Result<std::uint32_t> write_target(DocImpl& d, const ContainerId& id, Kind want) {
  if (d.state_only) return fail(d.read_only_error());
  // A handle of another kind is reported as unknown before anything is created.
  if (id.kind() != want) return fail(unknown_container(id));
  if (id.is_root() && (id.root_name().empty() || !base::valid_utf8(id.root_name())))
    return fail(base::invalid("a root name must be non-empty utf-8"));
  // This runs ahead of begin_write. A container created here while no transaction is open lies
  // below conts_before, so a rollback empties it of the transaction's writes but keeps it.
  auto ci = d.ensure_cont(id);
  if (ci == kNone) return fail(unknown_container(id));
  return ci;
}

// Turns a position in either unit into a count of visible scalars. The size itself is accepted, as
// it names the end, where inserts and ranges may lie.
Result<std::uint64_t> to_scalar(const ContainerState& cs, std::size_t pos, Unit u) {
  if (u == Unit::Scalar) {
    if (pos > cs.total.vis) return fail(out_of_range(pos, cs.total.vis));
    return pos;
  }
  if (pos > cs.total.vis16) return fail(out_of_range(pos, cs.total.vis16));
  // The end has no element to look up, so it is answered directly.
  if (pos == cs.total.vis16) return cs.total.vis;
  // as many units as scalars: no visible surrogate pair, so units count scalars (most texts)
  if (cs.total.vis16 == cs.total.vis) return pos;
  std::uint64_t pre = 0;
  // For a text of one plain character, a surrogate pair and another plain one there are 3 scalars
  // and 4 units: offset 3 gives scalar 2, while offset 2 falls inside the pair and is refused.
  auto l = cs.find_vis16(pos, &pre);
  if (!l) return fail(base::invalid("offset " + std::to_string(pos) + " is inside a surrogate pair"));
  return pre;
}

// The one route for map ops of each code. All checks come before apply_op, so a refused write
// leaves the entries as they were. Only value writes carry v; the other codes ignore it.
Result<void> map_write(DocImpl& d, const ContainerId& id, std::string_view key, std::uint8_t code, Value v) {
  auto ci = write_target(d, id, Kind::Map);
  if (!ci) return fail(ci.error());
  if (!base::valid_utf8(key)) return fail(base::invalid("map key is not valid utf-8"));
  if (code == kMapSetValue) {
    auto c = check_value(v);
    if (!c) return c;
  }
  // The range test relies on the codes that create a child lying together from kMapSetMap to
  // kMapSetMergeable.
  if (code >= kMapSetMap && code <= kMapSetMergeable && d.cst(*ci).depth + 1 > kMaxDepth)
    return fail(base::invalid("containers cannot nest deeper than 512 levels"));
  auto b = d.begin_write();
  if (!b) return b;
  auto cc = check_counter(d, 1);
  if (!cc) return cc;
  Op op(id);
  op.code = code;
  op.ctr = d.next_counter();
  op.data.set_str(key);
  if (code == kMapSetValue) op.data.push_val(std::move(v));
  Undo& undo = d.txn.undo.emplace_back();
  // apply_op fills in the undo record as it changes the map. It needs the op's lamport, so it must
  // run before record_local adds the op to the transaction.
  d.apply_op(op, d.peer, d.next_op_lamport(), nullptr, &undo);
  d.record_local(std::move(op), id);
  return {};
}

// Reads never create a container. Null means that nothing has been written there yet, and the
// callers answer as for an empty one.
const ContainerState* read_cont(const DocImpl& d, const ContainerId& id) {
  auto ci = d.find_cont(id);
  return ci == kNone ? nullptr : &d.cst(ci);
}

Entry list_entry(const std::shared_ptr<DocShared>& sh, const ListItem& it) {
  if (it.child) return DocAccess::entry(sh, *it.child);
  return it.value;
}

// Marks or unmarks a visible range with an op that takes a single counter, whatever the range's
// length. The key needs a style rule in both cases, because the rule decides how the end is
// anchored.
Result<void> text_mark(DocImpl& d, const ContainerId& id, std::size_t s, std::size_t e, std::string_view key, Value v, Unit u, bool unmark) {
  auto ci = write_target(d, id, Kind::Text);
  if (!ci) return fail(ci.error());
  const ContainerState& cs0 = d.cst(*ci);
  auto a = to_scalar(cs0, s, u);
  if (!a) return fail(a.error());
  auto b = to_scalar(cs0, e, u);
  if (!b) return fail(b.error());
  if (*a > *b) return fail(base::invalid("mark start " + std::to_string(s) + " is after its end " + std::to_string(e)));
  auto rule = std::find_if(d.style.begin(), d.style.end(), [&](const auto& r) { return r.first == key; });
  if (rule == d.style.end()) return fail(base::invalid("no text style rule for key \"" + std::string(key) + "\""));
  if (!unmark) {
    auto c = check_value(v);
    if (!c) return c;
  }
  // An empty range succeeds without an op, but only after the position, key and value have been
  // checked.
  if (*a == *b) return {};
  auto bw = d.begin_write();
  if (!bw) return bw;
  auto cc = check_counter(d, 1);
  if (!cc) return cc;
  Op op(id);
  op.code = unmark ? kUnmark : kMark;
  op.ctr = d.next_counter();
  op.data.set_str(key);
  if (!unmark) op.data.push_val(std::move(v));
  op.r1 = cs0.elem_id(cs0.find_vis(*a));
  // The rule decides whether text later typed at the end belongs to the mark. For the range 2 to
  // 5, After anchors before element 5, so text inserted ahead of it falls inside; a range up to
  // the end of the text uses kEnd. Otherwise the anchor is after element 4, and text typed behind
  // it stays outside. The range is not empty here, so *b - 1 exists.
  if (rule->second == Expand::After) {
    op.r2 = *b == cs0.total.vis ? kEnd : cs0.elem_id(cs0.find_vis(*b));
    op.end_after = false;
    op.expand_none = false;
  } else {
    op.r2 = cs0.elem_id(cs0.find_vis(*b - 1));
    op.end_after = true;
    op.expand_none = true;
  }
  Undo& undo = d.txn.undo.emplace_back();
  d.apply_op(op, d.peer, d.next_op_lamport(), nullptr, &undo);
  d.record_local(std::move(op), id);
  return {};
}

}  // namespace

// ---------------- Map ----------------
Entry Map::get(std::string_view key) const {
  return with_doc(*doc_, [&](DocImpl& d) -> Entry {
    auto cs = read_cont(d, id_);
    if (!cs) return std::monostate{};
    auto it = cs->map.find(key);
    // An entry whose what is 2 stays in the map but reads as absent; 1 means a child container,
    // which is returned as a handle rather than a copy of its contents.
    if (it == cs->map.end() || it->second.what == 2) return std::monostate{};
    if (it->second.what == 1) return DocAccess::entry(doc_, *it->second.child);
    return it->second.value;
  });
}
std::vector<std::string> Map::keys() const {
  return with_doc(*doc_, [&](DocImpl& d) {
    std::vector<std::string> k;
    if (auto cs = read_cont(d, id_))
      for (auto& [key, s] : cs->map)
        if (s.what != 2) k.push_back(key);
    return k;
  });
}
std::size_t Map::size() const {
  return with_doc(*doc_, [&](DocImpl& d) -> std::size_t {
    auto cs = read_cont(d, id_);
    // The map's own size would also count the entries that read as absent, so the separate count
    // is used.
    return cs ? cs->map_visible : 0;
  });
}
Value Map::deep_value() const {
  return with_doc(*doc_, [&](DocImpl& d) { return d.deep_value(d.find_cont(id_)); });
}
Tree Map::tree() const {
  return with_doc(*doc_, [&](DocImpl& d) { return read_tree(d, id_); });
}
Result<void> Map::set(std::string_view key, Value v) {
  return with_doc(*doc_, [&](DocImpl& d) { return map_write(d, id_, key, kMapSetValue, std::move(v)); });
}
Result<Map> Map::insert_map(std::string_view key) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<Map> {
    // The child's id is that of the op about to be written, so the counter is read first. With no
    // transaction open, begin_write will start at the peer's version vector entry, so that is
    // taken: an entry of 42 gives a child with counter 42.
    Counter c = d.txn.open ? d.next_counter() : d.vv.get(d.peer);
    PeerId p = d.peer;
    auto r = map_write(d, id_, key, kMapSetMap, Value());
    if (!r) return fail(r.error());
    return DocAccess::map(doc_, ContainerId::normal(Id{p, c}, Kind::Map));
  });
}
Result<List> Map::insert_list(std::string_view key) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<List> {
    Counter c = d.txn.open ? d.next_counter() : d.vv.get(d.peer);
    PeerId p = d.peer;
    auto r = map_write(d, id_, key, kMapSetList, Value());
    if (!r) return fail(r.error());
    return DocAccess::list(doc_, ContainerId::normal(Id{p, c}, Kind::List));
  });
}
Result<Map> Map::mergeable_map(std::string_view key) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<Map> {
    // The id comes from the parent and the key, not from the op, so peers that create the map
    // independently under one key get the same container.
    ContainerId mid = ContainerId::mergeable(id_, std::string(key));
    if (auto cs = read_cont(d, id_)) {
      auto it = cs->map.find(key);
      // If the key already holds this map, the handle is returned without a new op. If it holds a
      // value or another child, the op below replaces it.
      if (it != cs->map.end() && it->second.what == 1 && *it->second.child == mid) return DocAccess::map(doc_, mid);
    }
    auto r = map_write(d, id_, key, kMapSetMergeable, Value());
    if (!r) return fail(r.error());
    return DocAccess::map(doc_, mid);
  });
}
Result<void> Map::remove(std::string_view key) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<void> {
    // Tested here as well as in map_write, because a missing key returns early and would otherwise
    // hide that the document is read-only.
    if (d.state_only) return fail(d.read_only_error());
    auto cs = read_cont(d, id_);
    if (!cs) return {};
    auto it = cs->map.find(key);
    // Removing an absent key succeeds and writes nothing, so it opens no transaction.
    if (it == cs->map.end() || it->second.what == 2) return {};
    return map_write(d, id_, key, kMapDelete, Value());
  });
}

// ---------------- List ----------------
std::size_t List::size() const {
  return with_doc(*doc_, [&](DocImpl& d) -> std::size_t {
    auto cs = read_cont(d, id_);
    return cs ? cs->total.vis : 0;
  });
}
Entry List::get(std::size_t index) const {
  return with_doc(*doc_, [&](DocImpl& d) -> Entry {
    auto cs = read_cont(d, id_);
    if (!cs || index >= cs->total.vis) return std::monostate{};
    Loc l = cs->find_vis(index);
    const Span& s = cs->span(l);
    // The span stores where its items start in the arena: content 40 and offset 2 read items[42].
    return list_entry(doc_, cs->items[s.content + l.off]);
  });
}
Value List::deep_value() const {
  return with_doc(*doc_, [&](DocImpl& d) {
    auto ci = d.find_cont(id_);
    // A list that has never been written reads as an empty list.
    return ci == kNone ? Value::list({}) : d.deep_value(ci);
  });
}
Tree List::tree() const {
  return with_doc(*doc_, [&](DocImpl& d) { return read_tree(d, id_); });
}
namespace {
// H, code and k must name the same kind of container: code decides what is created, k goes into
// the returned id and H is the handle's type.
template <class H>
Result<H> list_insert_container(const std::shared_ptr<DocShared>& sh, const ContainerId& id, std::size_t index, std::uint8_t code, Kind k) {
  return with_doc(*sh, [&](DocImpl& d) -> Result<H> {
    auto ci = write_target(d, id, Kind::List);
    if (!ci) return fail(ci.error());
    if (index > d.cst(*ci).total.vis) return fail(out_of_range(index, d.cst(*ci).total.vis));
    if (d.cst(*ci).depth + 1 > kMaxDepth) return fail(base::invalid("containers cannot nest deeper than 512 levels"));
    // As in Map::insert_map, the child's id is worked out before the insert uses up the counter.
    Counter c = d.txn.open ? d.next_counter() : d.vv.get(d.peer);
    PeerId p = d.peer;
    Op op(id);
    op.code = code;
    op.len = 1;
    auto r = local_insert(d, *ci, index, std::move(op));
    if (!r) return fail(r.error());
    ContainerId nid = ContainerId::normal(Id{p, c}, k);
    if constexpr (std::is_same_v<H, Map>) return DocAccess::map(sh, nid);
    else return DocAccess::text(sh, nid);
  });
}
}  // namespace
Result<Map> List::insert_map(std::size_t index) { return list_insert_container<Map>(doc_, id_, index, kListInsertMaps, Kind::Map); }
Result<Text> List::insert_text(std::size_t index) { return list_insert_container<Text>(doc_, id_, index, kListInsertTexts, Kind::Text); }
Result<void> List::insert_value(std::size_t index, Value v) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<void> {
    auto ci = write_target(d, id_, Kind::List);
    if (!ci) return fail(ci.error());
    if (index > d.cst(*ci).total.vis) return fail(out_of_range(index, d.cst(*ci).total.vis));
    auto c = check_value(v);
    if (!c) return c;
    Op op(id_);
    op.code = kListInsertValues;
    op.len = 1;
    op.data.push_val(std::move(v));
    return local_insert(d, *ci, index, std::move(op));
  });
}
Result<void> List::remove(std::size_t index, std::size_t count) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<void> {
    auto ci = write_target(d, id_, Kind::List);
    if (!ci) return fail(ci.error());
    std::uint64_t size = d.cst(*ci).total.vis;
    // Once index <= size is known, size - index cannot wrap, whereas index + count could for a
    // very large count.
    if (index > size || count > size - index) return fail(out_of_range(index + count, size));
    return local_delete(d, *ci, index, count);
  });
}

// ---------------- Text ----------------
std::string Text::to_string() const {
  return with_doc(*doc_, [&](DocImpl& d) {
    auto cs = read_cont(d, id_);
    return cs ? d.text_string(*cs) : std::string();
  });
}
std::size_t Text::size(Unit u) const {
  return with_doc(*doc_, [&](DocImpl& d) -> std::size_t {
    auto cs = read_cont(d, id_);
    if (!cs) return 0;
    return u == Unit::Scalar ? cs->total.vis : cs->total.vis16;
  });
}
Result<void> Text::insert(std::size_t pos, std::string_view utf8, Unit u) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<void> {
    auto ci = write_target(d, id_, Kind::Text);
    if (!ci) return fail(ci.error());
    auto p = to_scalar(d.cst(*ci), pos, u);
    if (!p) return fail(p.error());
    // A single ASCII byte is valid UTF-8 and one scalar by itself, so the validation and the count
    // are skipped.
    const bool one_ascii = utf8.size() == 1 && static_cast<unsigned char>(utf8[0]) < 0x80;  // a keystroke
    if (!one_ascii && !base::valid_utf8(utf8)) return fail(base::invalid("text is not valid utf-8"));
    // Empty text writes nothing, but a bad position has already been reported.
    if (utf8.empty()) return {};
    Op op(id_);
    op.code = kTextInsert;
    // The length counts scalars, not bytes, because each scalar gets its own counter: a character
    // of two UTF-8 bytes has length 1.
    op.len = one_ascii ? 1 : static_cast<std::int32_t>(base::count_scalars(utf8));
    op.data.set_str(utf8);
    return local_insert(d, *ci, *p, std::move(op));
  });
}
Result<void> Text::remove(std::size_t pos, std::size_t count, Unit u) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<void> {
    auto ci = write_target(d, id_, Kind::Text);
    if (!ci) return fail(ci.error());
    auto a = to_scalar(d.cst(*ci), pos, u);
    if (!a) return fail(a.error());
    // Both ends are converted, not the count, since a count in UTF-16 units is not a count of
    // elements. Removing 2 units at offset 1 that form a pair gives 1 and 2, so one element goes.
    // An end inside a pair is refused.
    auto b = to_scalar(d.cst(*ci), pos + count, u);
    if (!b) return fail(b.error());
    return local_delete(d, *ci, *a, *b - *a);
  });
}
Result<void> Text::splice(std::size_t pos, std::size_t count, std::string_view utf8, Unit u) {
  return with_doc(*doc_, [&](DocImpl& d) -> Result<void> {
    auto ci = write_target(d, id_, Kind::Text);
    if (!ci) return fail(ci.error());
    auto a = to_scalar(d.cst(*ci), pos, u);
    if (!a) return fail(a.error());
    auto b = to_scalar(d.cst(*ci), pos + count, u);
    if (!b) return fail(b.error());
    // Checked before the delete, so that invalid text leaves the old range in place.
    if (!base::valid_utf8(utf8)) return fail(base::invalid("text is not valid utf-8"));
    auto r = local_delete(d, *ci, *a, *b - *a);
    if (!r) return r;
    if (utf8.empty()) return {};
    Op op(id_);
    op.code = kTextInsert;
    op.len = static_cast<std::int32_t>(base::count_scalars(utf8));
    op.data.set_str(utf8);
    // Position *a still holds after the delete, as only elements from there on were removed. Both
    // ops lie in the same transaction, so they are committed or rolled back together.
    return local_insert(d, *ci, *a, std::move(op));
  });
}
Result<void> Text::mark(std::size_t start, std::size_t end, std::string_view key, Value v, Unit u) {
  return with_doc(*doc_, [&](DocImpl& d) { return text_mark(d, id_, start, end, key, std::move(v), u, false); });
}
Result<void> Text::unmark(std::size_t start, std::size_t end, std::string_view key, Unit u) {
  return with_doc(*doc_, [&](DocImpl& d) { return text_mark(d, id_, start, end, key, Value(), u, true); });
}
std::vector<Segment> Text::delta() const {
  return with_doc(*doc_, [&](DocImpl& d) {
    auto cs = read_cont(d, id_);
    return cs ? d.text_delta(*cs) : std::vector<Segment>{};
  });
}
Tree Text::tree() const {
  return with_doc(*doc_, [&](DocImpl& d) { return read_tree(d, id_); });
}
std::optional<Id> Text::id_at(std::size_t pos, Unit u) const {
  return with_doc(*doc_, [&](DocImpl& d) -> std::optional<Id> {
    auto cs = read_cont(d, id_);
    // A state-only document gives no ids, just as a text that has never been written has none.
    if (!cs || d.state_only) return std::nullopt;
    std::uint64_t p = pos;
    if (u == Unit::Utf16) {
      if (pos >= cs->total.vis16) return std::nullopt;
      std::uint64_t pre = 0;
      if (!cs->find_vis16(pos, &pre)) return std::nullopt;
      p = pre;
    }
    // The end is a valid position but holds no element, so it has no id.
    if (p >= cs->total.vis) return std::nullopt;
    return cs->elem_id(cs->find_vis(p));
  });
}
std::optional<std::size_t> Text::convert(std::size_t pos, Unit from, Unit to) const {
  return with_doc(*doc_, [&](DocImpl& d) -> std::optional<std::size_t> {
    auto cs = read_cont(d, id_);
    // A missing text counts as size 0 in both units. Position 0 then equals the size and anything
    // above is out of range, so each path returns before cs would be used.
    std::uint64_t vis = cs ? cs->total.vis : 0, vis16 = cs ? cs->total.vis16 : 0;
    if (from == to) return pos <= (from == Unit::Scalar ? vis : vis16) ? std::optional<std::size_t>(pos) : std::nullopt;
    if (from == Unit::Scalar) {
      if (pos > vis) return std::nullopt;
      if (pos == vis) return vis16;
      std::uint64_t pre16 = 0;
      // For a position below the end, find_vis reports the UTF-16 units before that element, which
      // is the converted offset.
      cs->find_vis(pos, nullptr, &pre16);
      return pre16;
    }
    if (pos > vis16) return std::nullopt;
    if (pos == vis16) return vis;
    std::uint64_t pre = 0;
    if (!cs->find_vis16(pos, &pre)) return std::nullopt;
    return pre;
  });
}

// ---------------- Subscription ----------------
Subscription::Subscription(Subscription&& o) noexcept : doc_(std::move(o.doc_)), id_(o.id_) { o.id_ = 0; }
// The subscription held so far is cancelled first. Setting the source's id to 0 keeps its
// destructor from ending the one that moved here.
Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    cancel();
    doc_ = std::move(o.doc_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}
Subscription::~Subscription() { cancel(); }
// Does nothing for id 0 or once the document is gone. It locks the document's mutex, so the
// calling thread must not already hold it. A second call is harmless because the id is cleared.
void Subscription::cancel() {
  if (id_ == 0) return;
  if (auto d = doc_.lock()) {
    std::lock_guard<std::mutex> lk(d->mu);
    // Ids come from one counter for both lists, so removing this id from each can only hit this
    // subscription. The flags are then refreshed, which spares commit from building events that
    // nobody receives.
    std::erase_if(d->update_subs, [&](auto& e) { return e.first == id_; });
    std::erase_if(d->change_subs, [&](auto& e) { return e.first == id_; });
    d->impl.has_update_subs = !d->update_subs.empty();
    d->impl.has_change_subs = !d->change_subs.empty();
  }
  id_ = 0;
}

// ---------------- Doc ----------------
Doc::Doc() : Doc(random_peer()) {}
// The reserved id is replaced by a random one here, since a constructor has no result to report it
// in; set_peer_id refuses it instead.
Doc::Doc(PeerId p) : d_(std::make_shared<DocShared>(p == kReservedPeer ? random_peer() : p)) {}
Doc::Doc(std::shared_ptr<DocShared> d) : d_(std::move(d)) {}
Doc::Doc(Doc&&) noexcept = default;
Doc& Doc::operator=(Doc&&) noexcept = default;
Doc::~Doc() = default;

PeerId Doc::peer_id() const {
  std::lock_guard<std::mutex> lk(d_->mu);
  return d_->impl.peer;
}
Result<void> Doc::set_peer_id(PeerId p) {
  return with_doc(*d_, [&](DocImpl& d) -> Result<void> {
    if (p == kReservedPeer) return fail(base::invalid("peer 18446744073709551615 is reserved"));
    if (d.txn.open && d.txn.atoms > 0) return fail(base::invalid("cannot change the peer while changes are uncommitted"));
    // An open transaction without atoms still holds the old peer's first counter, so it is reset
    // and the next write starts one for the new peer.
    d.txn.reset();
    // The next commit then does not count as a continuation of the last local one for the merge
    // interval.
    if (d.peer != p) d.last_is_local = false;
    d.peer = p;
    return {};
  });
}
void Doc::set_record_timestamps(bool on) {
  with_doc(*d_, [&](DocImpl& d) { d.record_ts = on; });
}
void Doc::set_change_merge_interval(std::int64_t s) {
  // A negative interval counts as 0, which turns off the timestamp adjustment in commit. Commits
  // with equal timestamps can still be joined.
  with_doc(*d_, [&](DocImpl& d) { d.merge_interval = s < 0 ? 0 : s; });
}
void Doc::set_clock(std::function<std::int64_t()> c) {
  with_doc(*d_, [&](DocImpl& d) { d.clock = std::move(c); });
}
void Doc::configure_text_style(std::vector<std::pair<std::string, Expand>> rules) {
  // The whole list is replaced, not merged. A key missing from the new rules can no longer be
  // marked or unmarked.
  with_doc(*d_, [&](DocImpl& d) { d.style = std::move(rules); });
}
// Only makes a handle: the name is not checked and nothing is created until the first write.
Map Doc::root_map(std::string_view name) { return DocAccess::map(d_, ContainerId::root(std::string(name), Kind::Map)); }
Result<void> Doc::commit(const CommitOptions& o) {
  return with_doc(*d_, [&](DocImpl& d) { return d.commit(o); });
}
Result<void> Doc::rollback() {
  return with_doc(*d_, [&](DocImpl& d) -> Result<void> {
    d.rollback();
    return {};
  });
}
VersionVector Doc::oplog_vv() {
  return with_doc(*d_, [&](DocImpl& d) {
    (void)d.commit({});
    // A state-only document keeps its version in separate fields, so these are returned instead of
    // the log's.
    return d.state_only ? d.so_vv : d.vv;
  });
}
Frontiers Doc::oplog_frontiers() {
  return with_doc(*d_, [&](DocImpl& d) {
    (void)d.commit({});
    return Frontiers::of(d.state_only ? d.so_frontiers : d.frontiers);
  });
}
std::optional<VersionVector> Doc::frontiers_to_vv(const Frontiers& f) {
  return with_doc(*d_, [&](DocImpl& d) -> std::optional<VersionVector> {
    (void)d.commit({});
    // A state-only document knows the vector of its own version alone; other frontiers give none.
    if (d.state_only) return f.ids() == d.so_frontiers ? std::optional<VersionVector>(d.so_vv) : std::nullopt;
    for (auto& id : f.ids())
      if (!d.vv.includes(id)) return std::nullopt;
    return d.closure_vv(f.ids());
  });
}
// Does not commit first, so atoms of an open transaction are not found.
std::optional<ChangeMeta> Doc::change_at(Id id) const {
  std::lock_guard<std::mutex> lk(d_->mu);
  const Change* c = d_->impl.change_holding(id);
  if (!c) return std::nullopt;
  return ChangeMeta{c->peer, c->start, c->len, c->lamport, c->ts};
}
std::size_t Doc::waiting_changes() const {
  std::lock_guard<std::mutex> lk(d_->mu);
  return d_->impl.pending.size();
}
bool Doc::is_state_only() const {
  std::lock_guard<std::mutex> lk(d_->mu);
  return d_->impl.state_only;
}
Subscription Doc::on_local_update(std::function<void(std::span<const std::uint8_t>)> fn) {
  std::lock_guard<std::mutex> lk(d_->mu);
  auto id = d_->next_sub++;
  d_->update_subs.emplace_back(id, std::move(fn));
  d_->impl.has_update_subs = true;
  return Subscription(d_, id);
}
Subscription Doc::on_change(std::function<void(const ChangeEvent&)> fn) {
  std::lock_guard<std::mutex> lk(d_->mu);
  auto id = d_->next_sub++;
  d_->change_subs.emplace_back(id, std::move(fn));
  d_->impl.has_change_subs = true;
  return Subscription(d_, id);
}
std::optional<Entry> Doc::container(const ContainerId& id) {
  std::lock_guard<std::mutex> lk(d_->mu);
  // A root is given a handle even before anything is written to it, as writing creates it. Other
  // ids must already exist.
  if (id.is_root() || d_->impl.find_cont(id) != kNone) return DocAccess::entry(d_, id);
  return std::nullopt;
}

Result<Bytes> Doc::export_updates(const VersionVector& since) {
  return with_doc(*d_, [&](DocImpl& d) { return d.export_updates(since); });
}
Result<Bytes> Doc::export_snapshot() {
  return with_doc(*d_, [&](DocImpl& d) { return d.export_snapshot(); });
}
Result<ImportStatus> Doc::import(std::span<const std::uint8_t> b) {
  std::span<const std::uint8_t> one[1] = {b};
  return with_doc(*d_, [&](DocImpl& d) { return d.import_blobs(one); });
}
Result<ImportStatus> Doc::import_batch(std::span<const std::span<const std::uint8_t>> bs) {
  return with_doc(*d_, [&](DocImpl& d) { return d.import_blobs(bs); });
}

namespace {
// Clears what a copied document must not inherit: settings, queued events and subscriber flags.
// The new peer matters most, for two documents writing as one peer would give the same ids to
// different ops.
void reset_config(DocImpl& n) {
  n.peer = random_peer();
  n.record_ts = false;
  n.merge_interval = 0;
  n.clock = nullptr;
  n.style.clear();
  n.has_update_subs = false;
  n.has_change_subs = false;
  n.events.clear();
  n.txn.reset();
  n.last_is_local = false;
}
}  // namespace

Result<Doc> Doc::fork() {
  auto sh = with_doc(*d_, [&](DocImpl& d) {
    (void)d.commit({});
    // Peer 0 only fills the place until the copy overwrites it and reset_config draws a random
    // peer.
    auto n = std::make_shared<DocShared>(0);
    n->impl = d;
    return n;
  });
  // Needs no lock, as no one else holds the new document yet.
  reset_config(sh->impl);
  return Doc(std::move(sh));
}

Result<Doc> Doc::fork_at(const Frontiers& f) {
  struct Snap {
    ChangeLog log;
    VersionVector upto;
  };
  // Under the lock only the log is copied and the version worked out. The replay, which can be
  // long, runs on the copy and does not hold up the document.
  auto snap = with_doc(*d_, [&](DocImpl& d) -> Result<Snap> {
    (void)d.commit({});
    if (d.state_only) return fail(d.read_only_error());
    for (auto& id : f.ids())
      if (!d.vv.includes(id)) return fail(Error{ErrorKind::NotInHistory, "id " + id.to_string() + " is not in the history"});
    return Snap{d.log, d.closure_vv(f.ids())};
  });
  if (!snap) return fail(snap.error());
  auto sh = std::make_shared<DocShared>(random_peer());
  // This document only carries the log for replay_into; the replayed state goes to sh, which has
  // its own random peer.
  DocImpl src(0);
  src.log = std::move(snap->log);
  src.replay_into(sh->impl, snap->upto);
  sh->impl.shrink_to_fit();  // a cached version is kept a long time and mostly only read
  return Doc(std::move(sh));
}

Result<std::vector<ChangeInfo>> Doc::changes_between(const VersionVector& from, const VersionVector& to) {
  // copy the shared log and the per-peer indexes under the lock; the scan runs outside it
  auto copy = with_doc(*d_, [&](DocImpl& d) -> Result<std::unique_ptr<DocImpl>> {
    (void)d.commit({});
    if (d.state_only || !d.vv.includes_all(to)) return fail(Error{ErrorKind::NotInHistory, "the version is not in the history"});
    auto c = std::make_unique<DocImpl>(0);
    c->log = d.log;
    c->peer_changes = d.peer_changes;
    c->vv = d.vv;
    return c;
  });
  if (!copy) return fail(copy.error());
  const DocImpl& d = **copy;
  {
    std::vector<ChangeInfo> out;
    for (auto& c : d.collect(from, to)) {
      ChangeInfo ci;
      ci.meta = ChangeMeta{c.peer, c.start, c.len, c.lamport, c.ts};
      ci.deps.assign(c.deps.begin(), c.deps.end());
      for (auto& op : c.ops) {
        OpInfo oi{Id{c.peer, op.ctr}, op.len, op.cont, OpKind::MapSet, {}, std::nullopt};
        switch (op.code) {
          case kMapSetValue: oi.kind = OpKind::MapSet; break;
          case kMapSetMap: case kMapSetList: case kMapSetText: oi.kind = OpKind::MapSetContainer; break;
          case kMapSetMergeable: oi.kind = OpKind::MapSetMergeable; break;
          case kMapDelete: oi.kind = OpKind::MapDelete; break;
          case kTextInsert: oi.kind = OpKind::TextInsert; break;
          case kDelete: oi.kind = OpKind::Delete; break;
          case kMark: oi.kind = OpKind::Mark; break;
          case kUnmark: oi.kind = OpKind::Unmark; break;
          default: oi.kind = OpKind::ListInsert; break;
        }
        if (is_map_code(op.code) || is_mark_code(op.code)) oi.key = std::string(op.key());
        // A descending delete stores its highest id in r1, so the lowest is worked out for the
        // caller: counter 9 with length 4 gives 6. Other deletes already start at the lowest.
        if (op.code == kDelete)
          oi.deleted = DeletedSpan{op.r1.peer, op.desc ? op.r1.counter - op.len + 1 : op.r1.counter, op.len};
        ci.ops.push_back(std::move(oi));
      }
      out.push_back(std::move(ci));
    }
    return out;
  }
}

Result<Bytes> Doc::export_state_only(const std::optional<Frontiers>& at) {
  // There are three outcomes: an error, the bytes if the current version is wanted, or an empty
  // optional if another version has to be built first.
  auto r = with_doc(*d_, [&](DocImpl& d) -> Result<std::optional<Bytes>> {
    (void)d.commit({});
    if (!at || at->ids() == (d.state_only ? d.so_frontiers : d.frontiers)) {
      auto b = d.export_state_only_current();
      if (!b) return fail(b.error());
      return std::optional<Bytes>(std::move(*b));
    }
    return std::optional<Bytes>();
  });
  if (!r) return fail(r.error());
  if (*r) return std::move(**r);
  // fork_at goes through with_doc on this document itself, so it must be called after the block
  // above has ended. The fork's current version is the one asked for, so its export takes the
  // direct route.
  auto f = fork_at(*at);
  if (!f) return fail(f.error());
  return f->export_state_only();
}

}  // namespace ov_crdt

namespace ov_crdt::detail {
std::size_t pending_examined(Doc& d) {
  auto& sh = *DocAccess::shared(d);
  std::lock_guard<std::mutex> lk(sh.mu);
  return sh.impl.pending.examined;
}
}  // namespace ov_crdt::detail

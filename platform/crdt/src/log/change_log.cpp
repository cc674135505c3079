// The change log: canonical op runs, coalescing of changes, per-peer index, cuts and the DAG walk.
#include <algorithm>

#include "doc_impl.hpp"

namespace ov_crdt::detail {

// Keeps the log of changes in a canonical run form and answers questions about it by peer and
// counter. New changes arrive through append_to_log, which either grows the peer's newest change
// or pushes a new one; both routes keep vv, frontiers, next_lamport and peer_changes in step with
// the log. The lookups are binary searches over peer_changes, so a peer's changes must be appended
// in counter order. Cutting undoes what append_op joins, which lets collect and replay_into return
// part of a change. replay_into rebuilds a document up to a version by applying ops and indexing
// them in log order.
void append_op(std::vector<Op>& ops, Op&& op, PeerId peer) {
  // One deleted atom has no direction, so the flag is normalised; otherwise equal deletes could be
  // stored in two forms.
  if (op.code == kDelete && op.len == 1) op.desc = false;
  if (!ops.empty()) {
    Op& p = ops.back();
    if (p.code == op.code && p.cont == op.cont && p.ctr + p.len == op.ctr) {
      // Typing forward: the new run hangs on the last atom of the previous one and has the same
      // right neighbour. With p at counter 5 and length 3, op must start at 8 and have r1 at
      // counter 7.
      if (is_insert_code(op.code) && op.r1 == Id{peer, p.ctr + p.len - 1} && op.r2 == p.r2) {
        p.len += op.len;
        for (auto& v : op.vals()) p.data.push_val(v);
        p.data.append_str(op.text());
        return;
      }
      if (op.code == kDelete && op.r1.peer == p.r1.peer) {
        // A run of one atom can grow either way, so it counts as both ascending and descending.
        bool p_up = !p.desc || p.len == 1, p_down = p.desc || p.len == 1;
        bool o_up = !op.desc || op.len == 1, o_down = op.desc || op.len == 1;
        // p deleting 10..12 (r1 10, len 3) takes an op whose r1 is 13. The sums are 64-bit so that
        // a counter near the limit can't overflow.
        if (p_up && o_up && static_cast<std::int64_t>(op.r1.counter) == static_cast<std::int64_t>(p.r1.counter) + p.len) {
          p.desc = false;
          p.len += op.len;
          return;
        }
        // r1 stays the highest counter of a descending run: 10 followed by 9 gives r1 10, len 2,
        // and the next to join is 8.
        if (p_down && o_down && static_cast<std::int64_t>(op.r1.counter) == static_cast<std::int64_t>(p.r1.counter) - p.len) {
          p.desc = true;
          p.len += op.len;
          return;
        }
      }
    }
  }
  ops.push_back(std::move(op));
}

namespace {
// Returns the m atoms of op from offset k on; the caller keeps k + m within op.len.
Op cut_op(const Op& op, std::int32_t k, std::int32_t m, PeerId peer) {
  Op r = op;
  r.ctr = op.ctr + k;
  r.len = m;
  if (is_insert_code(op.code)) {
    // Inside a run each atom's left neighbour is the atom before it, the link append_op dropped
    // when joining. Cutting an insert at counter 20 with k = 2 gives counter 22 with r1 at 21. r2
    // is shared by the whole run and stays.
    if (k > 0) r.r1 = Id{peer, op.ctr + k - 1};
    if (op.code == kListInsertValues) {
      auto v = op.vals().subspan(static_cast<std::size_t>(k), static_cast<std::size_t>(m));
      r.data.set_vals(std::vector<Value>(v.begin(), v.end()));
    }
    if (op.code == kTextInsert) {
      // k and m count scalars while substr takes bytes. The second offset is measured from b0, so
      // the text before the cut isn't scanned twice.
      std::size_t b0 = base::byte_of_scalar(op.text(), static_cast<std::size_t>(k));
      std::size_t b1 = b0 + base::byte_of_scalar(op.text().substr(b0), static_cast<std::size_t>(m));
      r.data.set_str(op.text().substr(b0, b1 - b0));
    }
  } else if (op.code == kDelete) {
    // A descending run starts at its highest target: r1 30 with k = 1 continues at 29, an
    // ascending one at 31.
    r.r1.counter = op.desc ? op.r1.counter - k : op.r1.counter + k;
    if (m == 1) r.desc = false;
  }
  return r;
}
}  // namespace

// Returns the atoms of c in [from, to), clamped to the change itself. If nothing overlaps, the
// result has just its peer set, and collect tests len for that.
Change cut_change(const Change& c, Counter from, Counter to) {
  Counter s = std::max(c.start, from), e = std::min<Counter>(c.start + c.len, to);
  Change r;
  r.peer = c.peer;
  if (s >= e) return r;
  r.start = s;
  r.len = e - s;
  // Atoms take consecutive lamports: a change at counter 10 with lamport 40, cut from 13, gets
  // lamport 43.
  r.lamport = c.lamport + static_cast<std::uint32_t>(s - c.start);
  r.ts = c.ts;
  // The original deps belong to the first atom. A later piece depends on the atom before it, and
  // reaches those deps through it.
  if (s == c.start) r.deps = c.deps;
  else r.deps = {Id{c.peer, s - 1}};
  if (s == c.start && e == c.start + c.len) {
    r.ops = c.ops;
    return r;
  }
  // ops are in counter order: find the first op ending after s
  auto it = std::lower_bound(c.ops.begin(), c.ops.end(), s, [](const Op& o, Counter v) { return o.ctr + o.len <= v; });
  for (; it != c.ops.end() && it->ctr < e; ++it) {
    Counter os = it->ctr, oe = it->ctr + it->len;
    // Ops [10,14) and [14,20) cut to [12,16) give offset 2, length 2 of the first and offset 0,
    // length 2 of the second.
    Counter a = std::max(os, s), b = std::min(oe, e);
    if (a >= b) continue;
    if (a == os && b == oe) r.ops.push_back(*it);
    else r.ops.push_back(cut_op(*it, a - os, b - a, c.peer));
  }
  return r;
}

// Grows the peer's newest change in place if the new atoms simply continue it. Since their sole
// dep is the preceding atom, this is right even when other peers' changes follow that change in
// the log. On false nothing has been modified and ops are intact, so append_to_log can still push
// the change.
bool DocImpl::try_extend(PeerId p, Counter start, std::int32_t len, std::uint32_t lamport, std::int64_t ts,
                         std::span<const Id> deps, std::vector<Op>& ops) {
  if (start == 0 || deps.size() != 1 || deps[0] != Id{p, start - 1}) return false;
  auto it = peer_changes.find(p);
  if (it == peer_changes.end() || it->second->empty()) return false;
  const Change& prev0 = log[it->second->back()];
  if (prev0.start + prev0.len != start || lamport != prev0.lamport + static_cast<std::uint32_t>(prev0.len) || ts != prev0.ts)
    return false;
  Change& prev = log.mut(it->second->back());
  prev.len += len;
  // Through append_op, so the first new op can merge into the last stored one.
  for (auto& op : ops) append_op(prev.ops, std::move(op), p);
  // frontiers: the previous atom is replaced by the new last one
  auto f = std::lower_bound(frontiers.begin(), frontiers.end(), deps[0]);
  // The previous atom is missing here if another change already depends on it. The insert below
  // keeps frontiers sorted, which the binary searches need.
  if (f != frontiers.end() && *f == deps[0]) frontiers.erase(f);
  Id last{p, start + len - 1};
  frontiers.insert(std::lower_bound(frontiers.begin(), frontiers.end(), last), last);
  vv.set(p, start + len);
  next_lamport = std::max(next_lamport, lamport + static_cast<std::uint32_t>(len));
  return true;
}

void DocImpl::append_to_log(Change c) {
  if (try_extend(c.peer, c.start, c.len, c.lamport, c.ts, c.deps, c.ops)) return;
  if (c.ops.capacity() > c.ops.size()) c.ops.shrink_to_fit();  // decoded ops grew by doubling
  log.push_back(std::move(c));
  index_appended(log.size() - 1);
}

// Brings the indexes up to date for log[i], which must already be in the log. It is separate from
// append_to_log because replay_into also needs it for changes that arrive with shared chunks.
void DocImpl::index_appended(std::size_t i) {
  const Change& c = log[i];
  const PeerId p = c.peer;
  const Counter end = c.start + c.len;
  const std::uint32_t lam_end = c.lamport + static_cast<std::uint32_t>(c.len);
  // An id that something now depends on is no longer a head.
  for (auto& d : c.deps) {
    auto it = std::lower_bound(frontiers.begin(), frontiers.end(), d);
    if (it != frontiers.end() && *it == d) frontiers.erase(it);
  }
  Id last{p, end - 1};
  frontiers.insert(std::lower_bound(frontiers.begin(), frontiers.end(), last), last);
  auto pc = peer_changes.find(p);
  if (pc == peer_changes.end()) pc = peer_changes.emplace(p, Cow<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{})).first;
  pc->second.mut().push_back(static_cast<std::uint32_t>(i));
  vv.set(p, end);
  next_lamport = std::max(next_lamport, lam_end);
}

const Change* DocImpl::change_holding(Id id) const {
  auto it = peer_changes.find(id.peer);
  if (it == peer_changes.end()) return nullptr;
  auto& v = *it->second;
  // Finds the first change starting after the counter, then steps back one. With starts 0, 5 and
  // 9, counter 7 lands on the change at 5; the end check below rejects a counter past that change.
  auto u = std::upper_bound(v.begin(), v.end(), id.counter, [&](Counter c, std::uint32_t i) { return c < log[i].start; });
  if (u == v.begin()) return nullptr;
  const Change* ch = &log[*(u - 1)];
  if (id.counter < ch->start + ch->len) return ch;
  return nullptr;
}

std::optional<std::uint32_t> DocImpl::lamport_of(Id id) const {
  const Change* c = change_holding(id);
  if (!c) return std::nullopt;
  return c->lamport + static_cast<std::uint32_t>(id.counter - c->start);
}

std::vector<Change> DocImpl::collect(const VersionVector& from, const std::optional<VersionVector>& to) const {
  std::vector<Change> out;
  for (auto& [p, idxp] : peer_changes) {
    const auto& idx = *idxp;
    Counter lo = from.get(p);
    Counter hi = to ? to->get(p) : vv.get(p);
    if (lo >= hi) continue;
    // The first change ending after lo; it may begin before lo, and cut_change trims it.
    auto it = std::lower_bound(idx.begin(), idx.end(), lo, [&](std::uint32_t i, Counter v) { return log[i].start + log[i].len <= v; });
    for (; it != idx.end() && log[*it].start < hi; ++it) {
      Change c = cut_change(log[*it], lo, hi);
      if (c.len > 0) out.push_back(std::move(c));
    }
  }
  // A change's lamport is above those of its deps, so this order puts deps first.
  std::sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return std::pair(a.lamport, a.peer) < std::pair(b.lamport, b.peer); });
  return out;
}

// Version vector of the ids in f and their whole causal past. The peer of each id must have
// changes in the log, as at() throws otherwise.
VersionVector DocImpl::closure_vv(const std::vector<Id>& f) const {
  std::unordered_map<PeerId, Counter> done;  // atoms below are handled with their past
  std::vector<Id> stack(f.begin(), f.end());
  while (!stack.empty()) {
    Id id = stack.back();
    stack.pop_back();
    Counter& d = done[id.peer];
    if (id.counter < d) continue;
    auto& idx = *peer_changes.at(id.peer);
    auto u = std::upper_bound(idx.begin(), idx.end(), id.counter, [&](Counter c, std::uint32_t i) { return c < log[i].start; });
    // walk this peer's changes downwards until the handled part
    while (u != idx.begin()) {
      const Change& ch = log[*(u - 1)];
      // Changes entirely below d were walked earlier. After id 7 sets d to 8, a later id 6 is
      // skipped at once, and id 8 revisits just the change that holds it.
      if (ch.start + ch.len <= d) break;
      // Deps on the same peer need no push, as this walk goes down through them anyway.
      for (auto& dep : ch.deps)
        if (dep.peer != id.peer) stack.push_back(dep);
      --u;
    }
    // Set after the walk, which compares against the old value.
    d = id.counter + 1;
  }
  VersionVector v;
  for (auto& [p, c] : done) v.set(p, c);
  return v;
}

void DocImpl::shrink_to_fit() {
  for (auto& c : conts) {
    ContainerState& cs = c.mut();
    cs.text.shrink_to_fit();
    cs.inners.shrink_to_fit();
    cs.items.shrink_to_fit();
    cs.marks.shrink_to_fit();
    cs.anchors.shrink_to_fit();
    cs.end_marks.shrink_to_fit();
  }
  for (auto& [peer, chunks] : elems.peers)
    for (auto& chunk : chunks) chunk.mut().runs.shrink_to_fit();
}

// Rebuilds in dst the part of this document covered by upto. dst should start empty, since its log
// is indexed from position 0.
void DocImpl::replay_into(DocImpl& dst, const VersionVector& upto) const {
  // the leading whole chunks that lie inside the closure are shared, not copied: a replay of
  // canonical changes in log order appends exactly them
  std::size_t shared = 0;
  // Just full chunks qualify, so a partly filled last one is replayed change by change below.
  while ((shared + 1) * ChangeLog::kChunk <= log.size()) {
    bool inside = true;
    for (std::size_t i = shared * ChangeLog::kChunk; i < (shared + 1) * ChangeLog::kChunk && inside; ++i)
      inside = upto.get(log[i].peer) >= log[i].start + log[i].len;
    if (!inside) break;
    ++shared;
  }
  dst.log.share_prefix(log, shared);
  // These changes are already in dst's log, so they are applied and indexed but not appended
  // again.
  for (std::size_t i = 0; i < dst.log.size(); ++i) {
    const Change& c = log[i];
    for (auto& op : c.ops) dst.apply_op(op, c.peer, c.lamport + static_cast<std::uint32_t>(op.ctr - c.start), nullptr);
    dst.index_appended(i);
  }
  for (std::size_t i = dst.log.size(); i < log.size(); ++i) {
    const Change& c = log[i];
    Counter hi = upto.get(c.peer);
    if (hi <= c.start) continue;
    // Work on a copy: append_to_log moves from its argument, and this log must stay as it is.
    Change cut = hi >= c.start + c.len ? c : cut_change(c, c.start, hi);
    for (auto& op : cut.ops) dst.apply_op(op, cut.peer, cut.lamport + static_cast<std::uint32_t>(op.ctr - cut.start), nullptr);
    dst.append_to_log(std::move(cut));
  }
}

}  // namespace ov_crdt::detail

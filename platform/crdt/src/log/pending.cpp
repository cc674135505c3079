// The store of changes waiting for their dependencies, indexed by the id each waits for.
#include <algorithm>
#include <bit>

#include "doc_impl.hpp"

namespace ov_crdt::detail {

// Holds changes until the ids they wait for arrive, and merges runs of them so fewer are kept.
// IdBuckets gives each peer an open-addressed table whose buckets hold the entries of one block of
// counters; a peer is dropped with its last entry. PendingChanges keeps changes in reusable slots
// and files their handles in three such indexes: by first id, last id and awaited id. These keys
// are computed from the slot, so an index entry must be erased before the slot's start, length or
// key changes.
IdBuckets::Bucket& IdBuckets::Peer::slot_for(Counter b) {
  if (std::size_t i = find(b); i != kNoSlot) return tab[i];
  // At most half the slots are in use, so every probe run ends at a free one: 8 slots take 4 keys,
  // and the fifth doubles the table to 16.
  if (2 * (used + 1) > tab.size()) rehash(std::max<std::size_t>(8, 2 * tab.size()));
  const std::size_t mask = tab.size() - 1;
  std::size_t i = home(b);
  while (tab[i].used) i = (i + 1) & mask;
  tab[i].key = b;
  tab[i].used = true;
  ++used;
  return tab[i];
}

void IdBuckets::Peer::free_slot(std::size_t i) {
  const std::size_t mask = tab.size() - 1;
  // pull back each later entry of the run whose home does not lie after the hole (cyclically)
  for (std::size_t j = (i + 1) & mask; tab[j].used; j = (j + 1) & mask) {
    const std::size_t k = home(tab[j].key);
    // With 8 slots, a hole at 6 and an entry at 1, home 7 stays, as its probe never crosses the
    // hole; home 5 moves back, or a lookup would stop at the hole.
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    tab[i].v = std::move(tab[j].v);
    tab[i].key = tab[j].key;
    i = j;
  }
  tab[i].v = std::vector<Entry>();
  tab[i].used = false;
  --used;
}

void IdBuckets::Peer::rehash(std::size_t size) {
  std::vector<Bucket> old = std::move(tab);
  tab = std::vector<Bucket>(size);
  bits = std::countr_zero(size);
  used = 0;
  const std::size_t mask = size - 1;
  for (Bucket& bk : old) {
    if (!bk.used || bk.v.empty()) continue;
    std::size_t i = home(bk.key);
    while (tab[i].used) i = (i + 1) & mask;
    tab[i].v = std::move(bk.v);
    tab[i].key = bk.key;
    tab[i].used = true;
    ++used;
  }
}

void IdBuckets::erase(Id at, Handle h) {
  auto it = peers_.find(at.peer);
  if (it == peers_.end()) return;
  Peer& per = it->second;
  const std::size_t bi = per.find(at.counter >> kShift);
  if (bi == kNoSlot) return;
  auto& v = per.tab[bi].v;
  for (auto e = lower(v, at.counter); e != v.end() && e->ctr == at.counter; ++e)
    if (e->h == h) {
      v.erase(e);
      --per.n;
      break;
    }
  if (v.empty()) per.free_slot(bi);
  if (per.n == 0) peers_.erase(it);
}

void IdBuckets::erase_in(PeerId p, Counter from, Counter to) {
  auto it = peers_.find(p);
  if (it == peers_.end() || from >= to) return;
  Peer& per = it->second;
  auto thin = [&](std::vector<Entry>& v) {
    auto a = lower(v, from), b = lower(v, to);
    per.n -= static_cast<std::size_t>(b - a);
    v.erase(a, b);
  };
  const std::int64_t span = (static_cast<std::int64_t>(to - 1) >> kShift) - (from >> kShift) + 1;
  // With more blocks in the range than buckets in use, the whole table is walked instead. Freeing
  // slots during that walk would move entries under the loop, so rehash drops the empty buckets
  // afterwards.
  if (span > static_cast<std::int64_t>(per.used)) {
    // thin every bucket, then lay the table out again without the emptied ones
    for (Bucket& bk : per.tab)
      if (bk.used) thin(bk.v);
    per.rehash(per.tab.size());
  } else {
    for (Counter b = from >> kShift; b <= (to - 1) >> kShift; ++b) {
      const std::size_t bi = per.find(b);
      if (bi == kNoSlot) continue;
      thin(per.tab[bi].v);
      if (per.tab[bi].v.empty()) per.free_slot(bi);
    }
  }
  if (per.n == 0) peers_.erase(it);
}

bool PendingChanges::holds(const Change& c) const {
  bool found = false;
  starts_.each_in(c.peer, c.start, c.start + 1, [&](Counter, Handle h) { found = found || slots_[h].ch.len >= c.len; });
  return found;
}

PendingChanges::Handle PendingChanges::new_slot() {
  if (!free_.empty()) {
    Handle h = free_.back();
    free_.pop_back();
    return h;
  }
  slots_.emplace_back();
  return static_cast<Handle>(slots_.size() - 1);
}

void PendingChanges::add(Change&& c, Id key) {
  const PeerId p = c.peer;
  // A change that depends on nothing but its own predecessor can extend the held change ending
  // there. It then waits under that change's key, and count_ stays the same.
  if (c.start > 0 && c.deps.size() == 1 && c.deps[0] == Id{p, c.start - 1}) {
    Handle w = kNone;
    ends_.each_in(p, c.start - 1, c.start, [&](Counter, Handle h) {
      if (w == kNone && continues(slots_[h].ch, c)) w = h;
    });
    if (w != kNone) {
      Change& to = slots_[w].ch;
      // Held atoms 10 to 14 are filed under 14; adding 3 atoms from 15 makes the length 8 and the
      // new entry 17.
      ends_.erase(Id{p, to.start + to.len - 1}, w);
      slots_[w].joined.push_back(c.start);
      to.len += c.len;
      for (Op& op : c.ops) append_op(to.ops, std::move(op), p);
      ends_.add(Id{p, to.start + to.len - 1}, w);
      join_next(w);
      return;
    }
  }
  const Handle h = new_slot();
  Slot& s = slots_[h];
  s.ch = std::move(c);
  s.key = key;
  s.live = true;
  s.joined.clear();
  starts_.add(Id{p, s.ch.start}, h);
  ends_.add(Id{p, s.ch.start + s.ch.len - 1}, h);
  waits_.add(key, h);
  ++count_;
  join_next(h);
}

void PendingChanges::join_next(Handle h) {
  for (;;) {
    Change& to = slots_[h].ch;
    const PeerId p = to.peer;
    const Counter end = to.start + to.len;
    Handle x = kNone;
    starts_.each_in(p, end, end + 1, [&](Counter, Handle k) {
      if (x == kNone && k != h && slots_[k].ch.len <= kJoinAtoms && continues(to, slots_[k].ch)) x = k;
    });
    if (x == kNone) return;
    Slot& xs = slots_[x];
    ends_.erase(Id{p, end - 1}, h);
    slots_[h].joined.push_back(xs.ch.start);
    slots_[h].joined.insert(slots_[h].joined.end(), xs.joined.begin(), xs.joined.end());
    to.len += xs.ch.len;
    // the first op may continue the last one; the others already stand as joined runs
    auto& ops = xs.ch.ops;
    const std::size_t need = to.ops.size() + ops.size();
    // Doubling keeps a chain of joins from copying all earlier ops each time, as exact reserves
    // would.
    if (to.ops.capacity() < need) to.ops.reserve(std::max(need, 2 * to.ops.size()));
    for (std::size_t k = 0; k < ops.size(); ++k) {
      if (k == 0) append_op(to.ops, std::move(ops[k]), p);
      else to.ops.push_back(std::move(ops[k]));
    }
    ends_.add(Id{p, to.start + to.len - 1}, h);
    // This comes last because remove resets the change just read from; its start and length are
    // still intact, so its index entries are found.
    remove(x);
  }
}

void PendingChanges::remove(Handle h, bool in_waits) {
  Slot& s = slots_[h];
  // A second removal must do nothing, or the handle would enter free_ twice and two changes could
  // share a slot.
  if (!s.live) return;
  starts_.erase(Id{s.ch.peer, s.ch.start}, h);
  ends_.erase(Id{s.ch.peer, s.ch.start + s.ch.len - 1}, h);
  if (in_waits) waits_.erase(s.key, h);
  s.live = false;
  s.ch = Change();
  s.joined = std::vector<Counter>();
  free_.push_back(h);
  --count_;
}

// The entry under the old key is not erased here, and a later remove looks under the new key
// alone, so the old one must already be gone from waits_.
void PendingChanges::rekey(Handle h, Id key) {
  slots_[h].key = key;
  waits_.add(key, h);
}

void PendingChanges::clear() {
  slots_.clear();
  free_.clear();
  waits_.clear();
  starts_.clear();
  ends_.clear();
  seen_.clear();
  count_ = 0;
}

}  // namespace ov_crdt::detail

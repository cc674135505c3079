// The store of changes waiting for their dependencies, indexed by the id each waits for.
#include <bit>

#include "doc_impl.hpp"

namespace ov_crdt::detail {

IdBuckets::Bucket& IdBuckets::Peer::slot_for(Counter b) {
  if (std::size_t i = find(b); i != kNoSlot) return tab[i];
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
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i].ctr == at.counter && v[i].h == h) {
      v[i] = v.back();
      v.pop_back();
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
    std::size_t k = 0;
    for (const Entry& e : v)
      if (e.ctr < from || e.ctr >= to) v[k++] = e;
    per.n -= v.size() - k;
    v.resize(k);
  };
  const std::int64_t span = (static_cast<std::int64_t>(to - 1) >> kShift) - (from >> kShift) + 1;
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
  starts_.each_in(c.peer, c.start, c.start + 1, [&](Counter, Handle h) { found = found || slots_[h].ch.len == c.len; });
  return found;
}

PendingChanges::Handle PendingChanges::add(Change&& c, Id key) {
  Handle h;
  if (!free_.empty()) {
    h = free_.back();
    free_.pop_back();
  } else {
    h = static_cast<Handle>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[h];
  s.ch = std::move(c);
  s.key = key;
  s.live = true;
  starts_.add(Id{s.ch.peer, s.ch.start}, h);
  waits_.add(key, h);
  ++count_;
  return h;
}

void PendingChanges::remove(Handle h, bool in_waits) {
  Slot& s = slots_[h];
  if (!s.live) return;
  starts_.erase(Id{s.ch.peer, s.ch.start}, h);
  if (in_waits) waits_.erase(s.key, h);
  s.live = false;
  s.ch = Change();
  free_.push_back(h);
  --count_;
}

void PendingChanges::rekey(Handle h, Id key) {
  slots_[h].key = key;
  waits_.add(key, h);
}

void PendingChanges::clear() {
  slots_.clear();
  free_.clear();
  waits_.clear();
  starts_.clear();
  seen_.clear();
  count_ = 0;
}

}  // namespace ov_crdt::detail

// The store of changes waiting for their dependencies, indexed by the id each waits for.
#include "doc_impl.hpp"

namespace ov_crdt::detail {

void IdBuckets::erase(Id at, Handle h) {
  auto it = peers_.find(at.peer);
  if (it == peers_.end()) return;
  Peer& per = it->second;
  auto bi = per.buckets.find(at.counter >> kShift);
  if (bi == per.buckets.end()) return;
  auto& v = bi->second;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i].ctr == at.counter && v[i].h == h) {
      v[i] = v.back();
      v.pop_back();
      --per.n;
      break;
    }
  if (v.empty()) per.buckets.erase(bi);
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
  if (span > static_cast<std::int64_t>(per.buckets.size())) {
    for (auto bi = per.buckets.begin(); bi != per.buckets.end();) {
      thin(bi->second);
      bi = bi->second.empty() ? per.buckets.erase(bi) : std::next(bi);
    }
  } else {
    for (Counter b = from >> kShift; b <= (to - 1) >> kShift; ++b) {
      auto bi = per.buckets.find(b);
      if (bi == per.buckets.end()) continue;
      thin(bi->second);
      if (bi->second.empty()) per.buckets.erase(bi);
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

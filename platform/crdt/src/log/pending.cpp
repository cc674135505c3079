// The store of changes waiting for their dependencies, indexed by the id each waits for.
#include "doc_impl.hpp"

namespace ov_crdt::detail {

bool PendingChanges::holds(const Change& c) const {
  auto* by = starts_of(c.peer);
  if (!by) return false;
  auto it = by->find(c.start);
  if (it == by->end()) return false;
  for (Handle h : it->second)
    if (slots_[h].ch.len == c.len) return true;
  return false;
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
  starts_[s.ch.peer][s.ch.start].push_back(h);
  waits_[key.peer][key.counter].push_back(h);
  ++count_;
  return h;
}

void PendingChanges::erase_from(std::unordered_map<PeerId, ByCounter>& idx, Id at, Handle h) {
  auto p = idx.find(at.peer);
  if (p == idx.end()) return;
  auto it = p->second.find(at.counter);
  if (it == p->second.end()) return;
  auto& v = it->second;
  auto f = std::find(v.begin(), v.end(), h);
  if (f != v.end()) {
    *f = v.back();
    v.pop_back();
  }
  if (v.empty()) p->second.erase(it);
  if (p->second.empty()) idx.erase(p);
}

void PendingChanges::remove(Handle h, bool in_waits) {
  Slot& s = slots_[h];
  if (!s.live) return;
  erase_from(starts_, Id{s.ch.peer, s.ch.start}, h);
  if (in_waits) erase_from(waits_, s.key, h);
  s.live = false;
  s.ch = Change();
  free_.push_back(h);
  --count_;
}

void PendingChanges::rekey(Handle h, Id key) {
  slots_[h].key = key;
  waits_[key.peer][key.counter].push_back(h);
}

void PendingChanges::take_waits_below(PeerId p, Counter below) {
  auto it = waits_.find(p);
  if (it == waits_.end()) return;
  it->second.erase(it->second.begin(), it->second.lower_bound(below));
  if (it->second.empty()) waits_.erase(it);
}

void PendingChanges::clear() {
  slots_.clear();
  free_.clear();
  waits_.clear();
  starts_.clear();
  count_ = 0;
}

}  // namespace ov_crdt::detail

#include "ov_crdt/version.hpp"

#include <algorithm>

#include "base/base.hpp"

namespace ov_crdt {

Counter VersionVector::get(PeerId p) const {
  auto it = std::lower_bound(e_.begin(), e_.end(), p, [](const auto& a, PeerId b) { return a.first < b; });
  return it != e_.end() && it->first == p ? it->second : 0;
}
bool VersionVector::includes(Id id) const { return id.counter < get(id.peer); }
bool VersionVector::includes_all(const VersionVector& o) const {
  for (auto& [p, c] : o.e_)
    if (get(p) < c) return false;
  return true;
}
bool VersionVector::operator==(const VersionVector& o) const { return e_ == o.e_; }
void VersionVector::set(PeerId p, Counter c) {
  auto it = std::lower_bound(e_.begin(), e_.end(), p, [](const auto& a, PeerId b) { return a.first < b; });
  if (it != e_.end() && it->first == p) {
    if (c <= 0) e_.erase(it);
    else it->second = c;
  } else if (c > 0) {
    e_.insert(it, {p, c});
  }
}

Bytes VersionVector::encode() const {
  base::Writer w;
  w.uleb(e_.size());
  for (auto& [p, c] : e_) {
    w.u64le(p);
    w.uleb(static_cast<std::uint64_t>(c));
  }
  return base::seal(base::kVersionVector, std::move(w.out), false);
}

Result<VersionVector> VersionVector::decode(std::span<const std::uint8_t> b) {
  auto o = base::open_kind(b, base::kVersionVector);
  if (!o) return fail(o.error());
  base::Reader r(o->body, 7);
  auto n = r.uleb();
  if (!n) return fail(n.error());
  if (*n > r.left() / 9) return fail(r.early());
  VersionVector v;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto p = r.u64le();
    if (!p) return fail(p.error());
    auto c = r.uleb();
    if (!c) return fail(c.error());
    if (*p == kReservedPeer) return fail(base::malformed("peer 18446744073709551615 is reserved"));
    if (*c < 1 || *c > 0x7FFFFFFFull) return fail(base::malformed("bad counter in version vector"));
    if (!v.e_.empty() && v.e_.back().first >= *p) return fail(base::malformed("version vector peers are not ascending"));
    v.e_.push_back({*p, static_cast<Counter>(*c)});
  }
  auto f = r.finish();
  if (!f) return fail(f.error());
  return v;
}

Frontiers Frontiers::of(std::vector<Id> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Frontiers f;
  f.ids_ = std::move(ids);
  return f;
}
bool Frontiers::operator==(const Frontiers& o) const { return ids_ == o.ids_; }

Bytes Frontiers::encode() const {
  base::Writer w;
  w.uleb(ids_.size());
  for (auto& id : ids_) {
    w.u64le(id.peer);
    w.uleb(static_cast<std::uint64_t>(id.counter));
  }
  return base::seal(base::kFrontiers, std::move(w.out), false);
}

Result<Frontiers> Frontiers::decode(std::span<const std::uint8_t> b) {
  auto o = base::open_kind(b, base::kFrontiers);
  if (!o) return fail(o.error());
  base::Reader r(o->body, 7);
  auto n = r.uleb();
  if (!n) return fail(n.error());
  if (*n > r.left() / 9) return fail(r.early());
  Frontiers f;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto p = r.u64le();
    if (!p) return fail(p.error());
    auto c = r.uleb();
    if (!c) return fail(c.error());
    if (*p == kReservedPeer) return fail(base::malformed("peer 18446744073709551615 is reserved"));
    if (*c > 0x7FFFFFFEull) return fail(base::malformed("bad counter in frontiers"));
    Id id{*p, static_cast<Counter>(*c)};
    if (!f.ids_.empty() && !(f.ids_.back() < id)) return fail(base::malformed("frontiers are not ascending"));
    f.ids_.push_back(id);
  }
  auto fin = r.finish();
  if (!fin) return fail(fin.error());
  return f;
}

}  // namespace ov_crdt

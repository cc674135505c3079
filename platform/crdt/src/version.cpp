/*
 * Keeps version vectors and frontiers as sorted vectors and converts them to and from sealed
 * blobs. A version vector maps a peer to the number of its ops that are covered, and a peer that
 * is absent counts as 0. Both types share one pair encoder and one pair decoder; their decode
 * functions add the range and order checks, so the decoded vectors obey the same rules as those
 * built through set() and of().
 */
#include "ov_crdt/version.hpp"

#include <algorithm>
#include <optional>

#include "base/base.hpp"

namespace ov_crdt {

Counter VersionVector::get(PeerId p) const {
  auto it = std::lower_bound(e_.begin(), e_.end(), p, [](const auto& a, PeerId b) { return a.first < b; });
  return it != e_.end() && it->first == p ? it->second : 0;
}
// The stored counter is an exclusive end: with 3 stored for a peer, counters 0, 1 and 2 are
// included and 3 is not.
bool VersionVector::includes(Id id) const { return id.counter < get(id.peer); }
bool VersionVector::includes_all(const VersionVector& o) const {
  // Only the other vector's peers need checking, since a peer known just to this one cannot make
  // it fall short.
  for (auto& [p, c] : o.e_)
    if (get(p) < c) return false;
  return true;
}
bool VersionVector::operator==(const VersionVector& o) const { return e_ == o.e_; }
void VersionVector::set(PeerId p, Counter c) {
  auto it = std::lower_bound(e_.begin(), e_.end(), p, [](const auto& a, PeerId b) { return a.first < b; });
  if (it != e_.end() && it->first == p) {
    // Zero is stored as absence. An explicit zero entry would make two vectors with the same
    // meaning compare unequal, because == compares the entries.
    if (c <= 0) e_.erase(it);
    else it->second = c;
  } else if (c > 0) {
    e_.insert(it, {p, c});
  }
}

namespace {

// Version vectors and frontiers are both a uleb count and then (u64le peer, uleb counter) pairs.
template <class Pairs, class Pair>
Bytes encode_pairs(std::uint8_t kind, const Pairs& items, Pair pair) {
  base::Writer w;
  w.uleb(items.size());
  for (auto& x : items) {
    auto [p, c] = pair(x);
    w.u64le(p);
    w.uleb(static_cast<std::uint64_t>(c));
  }
  return base::seal(kind, std::move(w.out), false);
}

// Reads the pairs of a blob of the given kind, handing each to `take`, which answers an error to
// refuse the blob or nothing to go on. The reserved peer is refused here.
template <class Take>
std::optional<Error> decode_pairs(std::span<const std::uint8_t> b, std::uint8_t kind, Take take) {
  auto o = base::open_kind(b, kind);
  if (!o) return o.error();
  base::Reader r(o->body, 7);
  auto n = r.uleb();
  if (!n) return n.error();
  // A pair takes at least 9 bytes, 8 for the peer and 1 for the counter, so 20 bytes left can hold
  // at most 2 pairs. A larger count is refused before the loop starts.
  if (*n > r.left() / 9) return r.early();
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto p = r.u64le();
    if (!p) return p.error();
    auto c = r.uleb();
    if (!c) return c.error();
    if (*p == kReservedPeer) return base::malformed("peer 18446744073709551615 is reserved");
    if (auto e = take(*p, *c)) return e;
  }
  auto f = r.finish();
  if (!f) return f.error();
  return std::nullopt;
}

}  // namespace

Bytes VersionVector::encode() const {
  return encode_pairs(base::kVersionVector, e_, [](const auto& e) { return e; });
}

Result<VersionVector> VersionVector::decode(std::span<const std::uint8_t> b) {
  VersionVector v;
  auto e = decode_pairs(b, base::kVersionVector, [&](PeerId p, std::uint64_t c) -> std::optional<Error> {
    if (c < 1 || c > 0x7FFFFFFFull) return base::malformed("bad counter in version vector");
    // Strict ascent also refuses duplicate peers, and the binary search in get() and set() depends
    // on it.
    if (!v.e_.empty() && v.e_.back().first >= p) return base::malformed("version vector peers are not ascending");
    v.e_.push_back({p, static_cast<Counter>(c)});
    return std::nullopt;
  });
  if (e) return fail(std::move(*e));
  return v;
}

Frontiers Frontiers::of(std::vector<Id> ids) {
  // Sorting and dropping duplicates lets == and encode() ignore the order in which the ids were
  // given.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Frontiers f;
  f.ids_ = std::move(ids);
  return f;
}
bool Frontiers::operator==(const Frontiers& o) const { return ids_ == o.ids_; }

Bytes Frontiers::encode() const {
  return encode_pairs(base::kFrontiers, ids_, [](const Id& id) { return std::pair{id.peer, id.counter}; });
}

Result<Frontiers> Frontiers::decode(std::span<const std::uint8_t> b) {
  Frontiers f;
  auto e = decode_pairs(b, base::kFrontiers, [&](PeerId p, std::uint64_t c) -> std::optional<Error> {
    // The limit is one below that of version vectors because this is an op's own counter, not the
    // end after it: op 0x7FFFFFFE needs 0x7FFFFFFF in a vector. Counter 0 is valid here.
    if (c > 0x7FFFFFFEull) return base::malformed("bad counter in frontiers");
    Id id{p, static_cast<Counter>(c)};
    if (!f.ids_.empty() && !(f.ids_.back() < id)) return base::malformed("frontiers are not ascending");
    f.ids_.push_back(id);
    return std::nullopt;
  });
  if (e) return fail(std::move(*e));
  return f;
}

}  // namespace ov_crdt

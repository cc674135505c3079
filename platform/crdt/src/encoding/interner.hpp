// Open-addressed tables that number values in the order they are first met (the encoders' key,
// peer and container tables).
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_crdt/types.hpp"

namespace ov_crdt::detail {

// Numbers things in the order they are first met; a lookup is one probe of an open-addressed
// table of indexes into `items`.
template <class T, class Hash>
class Interner {
 public:
  static constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
  std::vector<T> items;
  std::uint32_t find(const T& x) const {
    if (slots_.empty()) return kMissing;
    for (std::size_t h = slot_of(x);; h = (h + 1) & mask_) {
      const std::uint32_t s = slots_[h];
      if (s == kMissing || items[s] == x) return s;
    }
  }
  // the number of x and whether x was new
  std::pair<std::uint32_t, bool> intern(const T& x) {
    if ((items.size() + 1) * 2 > slots_.size()) grow();
    for (std::size_t h = slot_of(x);; h = (h + 1) & mask_) {
      const std::uint32_t s = slots_[h];
      if (s == kMissing) {
        slots_[h] = static_cast<std::uint32_t>(items.size());
        items.push_back(x);
        return {slots_[h], true};
      }
      if (items[s] == x) return {s, false};
    }
  }

 private:
  std::size_t slot_of(const T& x) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(Hash{}(x)) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void grow() {
    const std::size_t n = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(n, kMissing);
    mask_ = n - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(static_cast<std::uint64_t>(n)));
    for (std::uint32_t i = 0; i < items.size(); ++i) {
      std::size_t h = slot_of(items[i]);
      while (slots_[h] != kMissing) h = (h + 1) & mask_;
      slots_[h] = i;
    }
  }
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

// Numbers keys through an interner, remembering the last one: neighbouring ops and entries mostly
// name the same key, so most calls end at one comparison.
template <class Keys>
class RecentKey {
 public:
  explicit RecentKey(Keys& keys) : keys_(keys) {}
  std::uint32_t operator()(std::string_view k) {
    if (id_ == Keys::kMissing || k != last_) {
      last_ = k;
      id_ = keys_.intern(k).first;
    }
    return id_;
  }

 private:
  Keys& keys_;
  std::string_view last_;
  std::uint32_t id_ = Keys::kMissing;
};

struct PeerHash {
  std::uint64_t operator()(PeerId p) const { return p ^ (p >> 32); }
};
struct KeyHash {
  std::uint64_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};
struct ContIdHash {
  std::uint64_t operator()(const ContainerId& c) const { return c.hash(); }
};

// Numbers container ids in the order they are first met. Normal ids, nearly all of them, live in
// an open-addressed table that holds the whole key, so a probe is one memory access; roots and
// mergeable ids go through an interner of their own.
class ContTable {
 public:
  static constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
  std::vector<ContainerId> items;
  std::pair<std::uint32_t, bool> intern(const ContainerId& c) {
    if (!c.is_normal()) {
      auto [k, fresh] = other_.intern(c);
      if (fresh) {
        other_ix_.push_back(static_cast<std::uint32_t>(items.size()));
        items.push_back(c);
      }
      return {other_ix_[k], fresh};
    }
    if ((normal_ + 1) * 2 > slots_.size()) grow();
    const Id op = c.op();
    const std::uint32_t kind = static_cast<std::uint32_t>(c.kind());
    for (std::size_t h = slot_of(op.peer, op.counter, kind);; h = (h + 1) & mask_) {
      Slot& s = slots_[h];
      if (s.tag == 0) {
        s = Slot{op.peer, op.counter, kind << 30 | (static_cast<std::uint32_t>(items.size()) + 1)};
        items.push_back(c);
        ++normal_;
        return {static_cast<std::uint32_t>(items.size() - 1), true};
      }
      if (s.peer == op.peer && s.ctr == op.counter && (s.tag >> 30) == kind) return {(s.tag & kIxMask) - 1, false};
    }
  }
  // Room for n normal ids without growing, for a caller that knows about how many it will meet.
  void reserve(std::size_t n) {
    std::size_t want = 64;
    while (want < 2 * (n + 1)) want *= 2;
    if (want > slots_.size()) grow(want);
  }
  // the slot a lookup of c starts at, for a caller that looks it up soon. Always inlined: GCC
  // finds that a call to it has no effect (a prefetch is none) and drops the call when it is not.
  __attribute__((always_inline)) void prefetch(const ContainerId& c) const {
    if (!c.is_normal() || slots_.empty()) return;
    const Id op = c.op();
    __builtin_prefetch(&slots_[slot_of(op.peer, op.counter, static_cast<std::uint32_t>(c.kind()))]);
  }
  std::uint32_t find(const ContainerId& c) const {
    if (!c.is_normal()) {
      const auto k = other_.find(c);
      return k == Interner<ContainerId, ContIdHash>::kMissing ? kMissing : other_ix_[k];
    }
    if (slots_.empty()) return kMissing;
    const Id op = c.op();
    const std::uint32_t kind = static_cast<std::uint32_t>(c.kind());
    for (std::size_t h = slot_of(op.peer, op.counter, kind);; h = (h + 1) & mask_) {
      const Slot& s = slots_[h];
      if (s.tag == 0) return kMissing;
      if (s.peer == op.peer && s.ctr == op.counter && (s.tag >> 30) == kind) return (s.tag & kIxMask) - 1;
    }
  }

 private:
  static constexpr std::uint32_t kIxMask = (1u << 30) - 1;
  struct Slot {
    PeerId peer = 0;
    Counter ctr = 0;
    std::uint32_t tag = 0;  // 0 empty; else kind << 30 | (number + 1)
  };
  std::size_t slot_of(PeerId p, Counter c, std::uint32_t kind) const {
    std::uint64_t h = p * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c)) << 2 | kind);
    h ^= h >> 29;
    return static_cast<std::size_t>((h * 0xBF58476D1CE4E5B9ull) >> shift_);
  }
  void grow(std::size_t n = 0) {
    if (n == 0) n = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(static_cast<std::uint64_t>(n)));
    for (const Slot& s : old) {
      if (s.tag == 0) continue;
      std::size_t h = slot_of(s.peer, s.ctr, s.tag >> 30);
      while (slots_[h].tag != 0) h = (h + 1) & mask_;
      slots_[h] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t normal_ = 0, mask_ = 0;
  unsigned shift_ = 64;
  Interner<ContainerId, ContIdHash> other_;
  std::vector<std::uint32_t> other_ix_;
};

}  // namespace ov_crdt::detail

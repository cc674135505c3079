// An open-addressed table that numbers values in the order they are first met (the encoders' key,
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
struct PeerHash {
  std::uint64_t operator()(PeerId p) const { return p ^ (p >> 32); }
};
struct KeyHash {
  std::uint64_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};
}  // namespace ov_crdt::detail

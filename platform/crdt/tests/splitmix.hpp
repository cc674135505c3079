// splitmix64: the seeded generator of the library's scenario scripts and of the bench's contract,
// the same numbers in the native and the WebAssembly builds.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ov_crdt::test_support {

struct SplitMix {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // uniform enough below n for tests; 0 for n = 0
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

}  // namespace ov_crdt::test_support

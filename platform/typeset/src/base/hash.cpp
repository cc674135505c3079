/*
 * Turns a byte string and two key words into 128 bits by feeding it eight bytes at a time through
 * a four-word state, then running four more rounds for each half of the output.
 */
#include "base/hash.hpp"

#include <cstring>

namespace ov_typeset::base {
namespace {
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};
}  // namespace

std::array<std::uint64_t, 2> siphash128(const void* data, std::size_t len, std::uint64_t k0, std::uint64_t k1) {
  const auto* in = static_cast<const unsigned char*>(data);
  State s{0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
          0x7465646279746573ull ^ k1};
  s.v1 ^= 0xee;
  std::size_t blocks = len / 8;
  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint64_t m = 0;
    // Built byte by byte in little-endian order, so the host's byte order and the data's alignment
    // don't matter.
    for (int k = 0; k < 8; ++k) m |= std::uint64_t(in[i * 8 + k]) << (8 * k);
    s.v3 ^= m; s.round(); s.round(); s.v0 ^= m;
  }
  // This last word is mixed in even when no bytes are left over. Its top byte holds the length
  // modulo 256 and the low bytes take up to seven leftovers: 9 bytes give one block and one
  // leftover.
  std::uint64_t b = std::uint64_t(len) << 56;
  for (std::size_t k = 0; k < len % 8; ++k) b |= std::uint64_t(in[blocks * 8 + k]) << (8 * k);
  s.v3 ^= b; s.round(); s.round(); s.v0 ^= b;
  s.v2 ^= 0xee;
  for (int r = 0; r < 4; ++r) s.round();
  std::uint64_t h0 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < 4; ++r) s.round();
  std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {h0, h1};
}

}  // namespace ov_typeset::base

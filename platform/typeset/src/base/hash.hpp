#pragma once
// SipHash-2-4 with a 128-bit output, for content keys that never depend on addresses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ov_typeset::base {

std::array<std::uint64_t, 2> siphash128(const void* data, std::size_t len,
                                        std::uint64_t k0 = 0x0706050403020100ull,
                                        std::uint64_t k1 = 0x0f0e0d0c0b0a0908ull);

}  // namespace ov_typeset::base

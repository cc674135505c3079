#pragma once
// SplitMix64: the seeded stream behind reproducible ids, the test environment's randomness and the
// fixtures. Seeded sequences are compared across runs and with the page, so this must not change.
#include <cstdint>

namespace ov_model {

inline constexpr std::uint64_t kSplitMixGamma = 0x9e3779b97f4a7c15ULL;

// The output for one state of the stream.
constexpr std::uint64_t splitmix_mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Advances the state and gives the next output.
constexpr std::uint64_t splitmix_next(std::uint64_t& state) {
    state += kSplitMixGamma;
    return splitmix_mix(state);
}

}  // namespace ov_model

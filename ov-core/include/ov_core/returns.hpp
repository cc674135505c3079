#pragma once
// People from outside the document file (a Word file's authors, the other side of a returned
// copy) get CRDT peer ids of their own.

#include <cstdint>

#include "ov_model/env.hpp"

namespace ov_core::returns {

// A fresh peer id: the 64-bit FNV-1a hash of a new id's text, the two largest values folded
// onto 0 and 1 (the CRDT refuses the largest, and neither is ever used).
std::uint64_t new_party_peer(const ov_model::EnvHandle& env);
// The folding alone.
std::uint64_t party_peer_of_hash(std::uint64_t hash);

}  // namespace ov_core::returns

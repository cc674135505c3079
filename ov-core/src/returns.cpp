/*
 * Hashes a freshly drawn id into a peer number and folds the two highest hash values onto 0 and 1,
 * keeping them out of use.
 */
#include "ov_core/returns.hpp"

#include "ov_model/id.hpp"
#include "ov_redline/change.hpp"

namespace ov_core::returns {

std::uint64_t party_peer_of_hash(std::uint64_t hash) {
  return hash >= UINT64_MAX - 1 ? hash + 2 : hash;  // wraps modulo 2^64
}

std::uint64_t new_party_peer(const ov_model::EnvHandle& env) {
  ov_model::IdGen gen(env);
  const ov_model::Id id = gen.next_id();
  return party_peer_of_hash(ov_redline::fnv1a(id.str()));
}

}  // namespace ov_core::returns

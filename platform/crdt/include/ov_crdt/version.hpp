// Version vectors and frontiers with their canonical encodings.
#pragma once
#include <span>
#include <utility>
#include <vector>

#include "ov_crdt/result.hpp"
#include "ov_crdt/types.hpp"

namespace ov_crdt {

// Peers are kept ascending and a zero counter has no entry, so one version has one list of
// entries, whatever order the peers were set in.
class VersionVector {
 public:
  VersionVector() = default;
  Counter get(PeerId) const;
  bool includes(Id) const;
  bool includes_all(const VersionVector&) const;
  bool operator==(const VersionVector&) const;
  // Refers to the member itself, so it must not outlive this object.
  const std::vector<std::pair<PeerId, Counter>>& entries() const { return e_; }  // ascending peers
  Bytes encode() const;
  static Result<VersionVector> decode(std::span<const std::uint8_t>);
  void set(PeerId, Counter);  // 0 removes the entry
  bool empty() const { return e_.empty(); }

 private:
  std::vector<std::pair<PeerId, Counter>> e_;
};

class Frontiers {
 public:
  Frontiers() = default;
  // Id compares peer before counter: 5@2, 9@1, 5@2 becomes 9@1, 5@2.
  static Frontiers of(std::vector<Id>);  // sorts, removes duplicates
  const std::vector<Id>& ids() const { return ids_; }
  bool operator==(const Frontiers&) const;
  Bytes encode() const;
  static Result<Frontiers> decode(std::span<const std::uint8_t>);

 private:
  std::vector<Id> ids_;
};

}  // namespace ov_crdt

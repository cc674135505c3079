#pragma once
// Clause locks: the agreed wording of a block sealed with a digest of its editor tree,
// kept in the CRDT document's root map "locks" (one compact JSON record per block id).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ov_crdt/crdt.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_model::locks {

struct Lock {
  Id block;         // the key of the entry, not part of the record
  std::string seal;
  std::string by;
  std::int64_t at = 0;  // milliseconds since 1970
  bool operator==(const Lock&) const = default;
};

// "fnv128:" and 32 lower-case hexadecimal digits of the 128-bit FNV-1a hash of the block's
// compact editor-tree JSON. Never fails.
std::string seal(const Block& block);
// 128-bit FNV-1a of the bytes as 32 lower-case hexadecimal digits.
std::string fnv1a_128_hex(std::string_view bytes);

// The compact record {"seal":…,"by":…,"at":…}.
std::string record_json(const Lock& lock);

// Every readable lock, by `at` and then by block id; unreadable entries are skipped.
std::vector<Lock> read_locks(ov_crdt::Doc& doc);
// Writes the lock's record under its block and commits; on failure the open
// transaction is rolled back.
ov_crdt::Result<void> set_lock(ov_crdt::Doc& doc, const Lock& lock);
// Deletes the block's entry and commits; on failure the open transaction is rolled back.
ov_crdt::Result<void> remove_lock(ov_crdt::Doc& doc, std::string_view block);

}  // namespace ov_model::locks

namespace ov_model {
using locks::Lock;
}  // namespace ov_model

#pragma once
// Clauses locked as agreed: taking a lock, finding the locks whose block no longer matches its
// seal (or is gone), the issues that tell of them, and the walks over the block tree they need.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <ov_crdt/crdt.hpp>

#include "ov_core/attributed.hpp"
#include "ov_lint/lint.hpp"
#include "ov_model/json.hpp"
#include "ov_model/locks.hpp"
#include "ov_model/model.hpp"

namespace ov_core::locks {

struct BrokenLock {
  std::string block;
  std::string location;  // the place's name, or "a locked passage"
  std::string by;
  std::int64_t at = 0;
  bool gone = false;                 // the block is no longer in the newer text
  std::vector<std::string> changes;  // the compared changes inside the block, in their order
  bool untracked = false;            // one of them came back untracked in a returned Word file

  // Every key, "untracked" included, in this order.
  ov_model::json::Json to_json() const;
  bool operator==(const BrokenLock&) const = default;
};

// The first block with the id, depth first, a block before what it holds (clause children, list
// items' blocks, table cells' blocks).
const ov_model::Block* find_block(std::span<const ov_model::Block> blocks, const ov_model::Id& id);
// The block's id, then the ids of the blocks inside it in reading order (no item, row or cell ids).
void walk(const ov_model::Block& block, std::vector<ov_model::Id>& out);
// The block's id and every id inside it, list items, rows and cells included.
void ids_in(const ov_model::Block& block, std::unordered_set<ov_model::Id>& out);

// Seals the block as it stands in `current` and writes the lock; "there is no block {} in the
// document" when it is not there, or the CRDT library's text when the write fails.
std::expected<ov_model::Lock, std::string> lock(ov_crdt::Doc& doc, const ov_model::Document& current,
                                                std::string_view block, std::string_view by, std::int64_t at);

// The locks whose block differs from its seal or is gone, in reading order; `older` may be null.
std::vector<BrokenLock> broken_locks(const ov_model::Document& newer, const ov_model::Document* older,
                                     const std::vector<ov_model::Lock>& locks,
                                     const std::vector<who::Attributed>& changes);

// One warning per broken lock that can still be placed in the document.
std::vector<ov_lint::Issue> lock_issues(const ov_model::Document& document, const std::vector<BrokenLock>& broken);

}  // namespace ov_core::locks

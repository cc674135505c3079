/*
 * Locks blocks of a document and later tells which locked passages no longer match what was
 * locked. Locking stores a seal of the block in the CRDT document; checking finds the block again
 * by id, seals it anew and compares the two. A lock that fails becomes a BrokenLock carrying the
 * changes that touched its passage, and a last step words those as lint warnings. The tree walks
 * serve the check: one finds a block, one gives the reading order, one collects the ids inside a
 * passage.
 */
#include "ov_core/locks.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "ov_model/utf8.hpp"
#include "ov_redline/compare.hpp"

namespace ov_core::locks {

namespace {

void walk_all(std::span<const ov_model::Block> blocks, std::vector<ov_model::Id>& out) {
  for (const auto& b : blocks) walk(b, out);
}

// Numbers blocks from 0 in the order a reader meets them, a parent before its children. emplace
// keeps the first number should an id occur twice.
std::unordered_map<ov_model::Id, std::size_t> reading_order(const ov_model::Document& doc) {
  std::vector<ov_model::Id> ids;
  walk_all(doc.blocks, ids);
  std::unordered_map<ov_model::Id, std::size_t> out;
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace(ids[i], i);
  return out;
}

// The result brings its own leading space, so callers append it straight to a sentence; a blank
// name adds nothing.
std::string by_part(std::string_view by) {
  const auto trimmed = ov_model::utf8::trim(by);
  if (trimmed.empty()) return {};
  return " by " + std::string(trimmed);
}

}  // namespace

ov_model::json::Json BrokenLock::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  out["block"] = block;
  out["location"] = location;
  out["by"] = by;
  out["at"] = at;
  out["gone"] = gone;
  out["changes"] = changes;
  out["untracked"] = untracked;
  return out;
}

// Depth-first search on block ids: the id of a list item, row or cell finds nothing, though the
// blocks inside them are searched. The pointer leads into the caller's tree, so it must not
// outlive that tree, and it is null when the id is absent.
const ov_model::Block* find_block(std::span<const ov_model::Block> blocks, const ov_model::Id& id) {
  for (const auto& b : blocks) {
    if (b.id() == id) return &b;
    const ov_model::Block* found = nullptr;
    if (const auto* c = b.get_if<ov_model::Clause>()) {
      found = find_block(c->children, id);
    } else if (const auto* l = b.get_if<ov_model::List>()) {
      for (const auto& item : l->items) {
        if ((found = find_block(item.blocks, id))) break;
      }
    } else if (const auto* t = b.get_if<ov_model::Table>()) {
      for (const auto& row : t->rows) {
        for (const auto& cell : row.cells) {
          if ((found = find_block(cell.blocks, id))) break;
        }
        // The break above leaves just the cells of one row; without this one, searching the next
        // row would overwrite the hit.
        if (found) break;
      }
    }
    if (found) return found;
  }
  return nullptr;
}

// Adds a block before its contents, which is what makes the output a reading order. Items, rows
// and cells add no id of their own here, unlike in ids_in.
void walk(const ov_model::Block& block, std::vector<ov_model::Id>& out) {
  out.push_back(block.id());
  if (const auto* c = block.get_if<ov_model::Clause>()) {
    walk_all(c->children, out);
  } else if (const auto* l = block.get_if<ov_model::List>()) {
    for (const auto& item : l->items) walk_all(item.blocks, out);
  } else if (const auto* t = block.get_if<ov_model::Table>()) {
    for (const auto& row : t->rows)
      for (const auto& cell : row.cells) walk_all(cell.blocks, out);
  }
}

// Takes in the ids of items, rows and cells too, so that a change whose object is one of those
// still counts as inside the locked passage.
void ids_in(const ov_model::Block& block, std::unordered_set<ov_model::Id>& out) {
  out.insert(block.id());
  if (const auto* c = block.get_if<ov_model::Clause>()) {
    for (const auto& b : c->children) ids_in(b, out);
  } else if (const auto* l = block.get_if<ov_model::List>()) {
    for (const auto& item : l->items) {
      out.insert(item.id);
      for (const auto& b : item.blocks) ids_in(b, out);
    }
  } else if (const auto* t = block.get_if<ov_model::Table>()) {
    for (const auto& row : t->rows) {
      out.insert(row.id);
      for (const auto& cell : row.cells) {
        out.insert(cell.id);
        for (const auto& b : cell.blocks) ids_in(b, out);
      }
    }
  }
}

// Seals the block as it stands in current and writes the lock to doc. A malformed id and an
// unknown one give the same message, and a failed write returns its error instead of a lock.
std::expected<ov_model::Lock, std::string> lock(ov_crdt::Doc& doc, const ov_model::Document& current,
                                                std::string_view block, std::string_view by, std::int64_t at) {
  const std::string missing = "there is no block " + std::string(block) + " in the document";
  auto id = ov_model::Id::parse(block);
  if (!id) return std::unexpected(missing);
  const ov_model::Block* found = find_block(current.blocks, *id);
  if (!found) return std::unexpected(missing);
  ov_model::Lock made{*id, ov_model::locks::seal(*found), std::string(ov_model::utf8::trim(by)), at};
  if (auto written = ov_model::locks::set_lock(doc, made); !written) return std::unexpected(written.error().message);
  return made;
}

std::vector<BrokenLock> broken_locks(const ov_model::Document& newer, const ov_model::Document* older,
                                     const std::vector<ov_model::Lock>& locks,
                                     const std::vector<who::Attributed>& changes) {
  std::vector<BrokenLock> out;
  if (locks.empty()) return out;
  // Place names and reading orders are made once, when the first broken lock needs them.
  std::unordered_map<ov_model::Id, std::string> newer_places;
  std::unordered_map<ov_model::Id, std::string> older_places;
  std::vector<std::size_t> keys;
  std::unordered_map<ov_model::Id, std::size_t> newer_order;
  std::unordered_map<ov_model::Id, std::size_t> older_order;
  bool orders = false;
  for (const auto& lock : locks) {
    const ov_model::Block* now = find_block(newer.blocks, lock.block);
    // An untouched passage ends here. A vanished block has no seal to compare, so it goes on as
    // broken.
    if (now && ov_model::locks::seal(*now) == lock.seal) continue;
    const ov_model::Block* then = older ? find_block(older->blocks, lock.block) : nullptr;
    // Ids from both versions are pooled, because a deleted child appears in the older tree alone
    // and an inserted one in the newer alone.
    std::unordered_set<ov_model::Id> inside;
    if (now) ids_in(*now, inside);
    if (then) ids_in(*then, inside);
    BrokenLock b;
    b.block = std::string(lock.block.str());
    b.by = lock.by;
    b.at = lock.at;
    b.gone = now == nullptr;
    for (const auto& a : changes) {
      const auto& c = a.change;
      // Testing the object, the old place and the new place catches a change that leaves the
      // passage as well as one that enters it.
      const bool in = inside.contains(c.object) || (c.old && c.old->at && inside.contains(c.old->at->block)) ||
                      (c.new_ && c.new_->at && inside.contains(c.new_->at->block));
      if (!in) continue;
      b.changes.push_back(c.id);
      b.untracked = b.untracked || a.untracked;
    }
    if (!orders) {
      newer_places = ov_redline::places(newer);
      if (older) older_places = ov_redline::places(*older);
      newer_order = reading_order(newer);
      if (older) older_order = reading_order(*older);
      orders = true;
    }
    // The name in the newer version wins, and a deleted block falls back to its older name.
    // Without an older document that map stays empty.
    if (auto it = newer_places.find(lock.block); it != newer_places.end()) {
      b.location = it->second;
    } else if (auto old_it = older_places.find(lock.block); old_it != older_places.end()) {
      b.location = old_it->second;
    } else {
      b.location = "a locked passage";
    }
    // A deleted block sorts by its old index among the new ones, near where it used to stand. With
    // no index at all, the maximum sends it to the end.
    std::size_t key = std::numeric_limits<std::size_t>::max();
    if (auto it = newer_order.find(lock.block); it != newer_order.end()) {
      key = it->second;
    } else if (auto old_it = older_order.find(lock.block); old_it != older_order.end()) {
      key = old_it->second;
    }
    keys.push_back(key);
    out.push_back(std::move(b));
  }
  // Indexes are sorted rather than the locks, since keys runs parallel to out. Keys 7, 2 and the
  // maximum give the order 1, 0, 2, and equal keys keep the order of the incoming locks.
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<BrokenLock> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::vector<ov_lint::Issue> lock_issues(const ov_model::Document& document, const std::vector<BrokenLock>& broken) {
  std::vector<ov_lint::Issue> out;
  for (const auto& b : broken) {
    auto id = ov_model::Id::parse(b.block);
    if (!id) continue;
    auto issue_at = [&](const ov_model::Block& block, std::string message, std::string location) {
      return ov_lint::Issue{ov_lint::Kind::BrokenLock,
                            ov_lint::Severity::Warning,
                            std::move(message),
                            ov_lint::Place{block.id(), block.is<ov_model::Clause>(), 0, 0},
                            std::move(location),
                            std::nullopt,
                            std::nullopt,
                            std::nullopt};
    };
    if (!b.gone) {
      const ov_model::Block* block = find_block(document.blocks, *id);
      if (!block) continue;
      out.push_back(issue_at(*block,
                             "Locked as agreed" + by_part(b.by) +
                                 ", and changed since: the text no longer matches its seal.",
                             b.location));
    } else {
      if (document.blocks.empty()) continue;
      // The locked block is no longer there to point at, so the warning hangs on the document's
      // first block, while the fix still carries the id of the lost one.
      auto issue = issue_at(document.blocks.front(),
                            "A clause locked as agreed" + by_part(b.by) +
                                " was deleted whole: the agreed text is no longer in the document. Reject the "
                                "deletion to bring it back, or remove the lock.",
                            "a clause no longer in the text");
      issue.fix = ov_lint::Fix{ov_lint::Fix::RemoveLock{*id}};
      out.push_back(std::move(issue));
    }
  }
  return out;
}

}  // namespace ov_core::locks

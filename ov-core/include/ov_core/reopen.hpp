#pragma once
// Points settled in earlier rounds (changes accepted or rejected, versions marked as agreed)
// that a change of a comparison undoes, each told in one sentence; and the agreed mark itself.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ov_crdt/crdt.hpp>

#include "ov_core/forks.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_model/review.hpp"
#include "ov_redline/change.hpp"

namespace ov_core::reopen {

// A stored version as a round of the negotiation.
struct Round {
  std::string id;
  std::string name;
  std::int64_t at = 0;  // the version's creation time, milliseconds
};

enum class SettledBy { accepted, rejected, agreed };
std::string_view settled_by_name(SettledBy s);

struct Reopened {
  std::string change;
  SettledBy status = SettledBy::accepted;
  std::string settled;  // the settled change's id; empty for an agreed version
  std::string against;
  std::optional<std::string> round;
  std::int64_t at = 0;
  std::string words;
  std::string text;

  // Every key in this order, "round" null when unset.
  ov_model::json::Json to_json() const;
  bool operator==(const Reopened&) const = default;
};

// The findings against settled changes in the order of the changes, then those against the
// latest agreed version before the compared one. Never fails: what cannot be read is left out.
std::vector<Reopened> reopened(ov_crdt::Doc& live, const ov_model::Document& old_doc, std::string_view version,
                               std::string_view label, const std::vector<ov_redline::Change>& changes,
                               const std::vector<Round>& rounds, forks::Forks& forks);

// Writes (on) or removes (off) the agreed mark of a version; the review map's error unchanged.
ov_crdt::Result<void> agree_version(ov_crdt::Doc& doc, std::string_view version, std::string_view name,
                                    std::int64_t created_ms, const ov_crdt::Frontiers& frontiers,
                                    std::string_view by, std::int64_t at, bool on);

// Trimmed of white space, commas, colons and semicolons; past 60 characters its first 60 with
// trailing white space removed and "…".
std::string shortened(std::string_view text);

// The whole-word occurrences of the needle, as byte ranges of the text, left to right.
std::vector<std::pair<std::size_t, std::size_t>> whole(std::string_view text, std::string_view needle);

using Place = std::pair<ov_model::Id, bool>;  // block id, heading flag
std::map<Place, const ov_model::comments::TextBlock*> by_place(const std::vector<ov_model::comments::TextBlock>& blocks);

// The records of other versions (accepted or rejected), and those of them of kind insert or delete.
std::pair<std::vector<ov_model::review::Settled>, std::vector<ov_model::review::Settled>> decided(
    const std::vector<ov_model::review::Settled>& settled, std::string_view version);

}  // namespace ov_core::reopen

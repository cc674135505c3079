#pragma once
// How far a changed definition reaches: for each change that alters or deletes the definition
// of a term, every place of the newer text that uses the term.

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ov_lint/lint.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_redline/change.hpp"

namespace ov_core::reach {

struct Reached {
  std::string location;
  std::size_t uses = 0;
  ov_lint::Place at;  // the first use there
  ov_model::json::Json to_json() const;
  bool operator==(const Reached&) const = default;
};

struct Reach {
  std::string change;
  std::string term;
  std::string defined;
  bool deleted = false;
  std::size_t uses = 0;
  std::vector<Reached> places;
  ov_model::json::Json to_json() const;
  bool operator==(const Reach&) const = default;
};

// Per change in order: the definitions it alters, then those it deletes. Never fails.
std::vector<Reach> definition_reach(const ov_model::Document& older, const ov_model::Document& newer,
                                    const std::vector<ov_redline::Change>& changes);

// The same with the older document's lint from the caller, asked for at most once and only when
// a change has changed ids to look at (a caller comparing against one version again and again
// can keep it).
std::vector<Reach> definition_reach(const ov_model::Document& older, const ov_model::Document& newer,
                                    const std::vector<ov_redline::Change>& changes,
                                    const std::function<const ov_lint::Lint&()>& older_lint);

// The terms defined in the same parenthesis as `term` (itself included), by where they start.
std::vector<const ov_lint::Term*> together(const std::vector<const ov_lint::Term*>& candidates,
                                           const ov_lint::Term& term, std::string_view text);

// The block's id and the ids of the blocks inside it (no list item, row or cell ids).
void ids_in(const ov_model::Block& block, std::unordered_set<ov_model::Id>& out);

}  // namespace ov_core::reach

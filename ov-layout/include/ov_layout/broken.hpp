#pragma once
// A cross-reference that cannot be shown, as the markup generator finds it.

#include <optional>
#include <string>

#include "ov_model/id.hpp"
#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"

namespace ov_layout {

struct BrokenClause {
  std::string number;
  std::string title;  // may be empty
  bool operator==(const BrokenClause&) const = default;
};

struct BrokenRef {
  std::string target;                 // the id the reference names
  std::string before;                 // at most six words before the reference
  std::optional<ov_model::Id> block;  // the block holding the reference
  std::optional<BrokenClause> clause; // none before the first clause
  ov_model::RefProblem problem = ov_model::RefProblem::Missing;
  ov_model::XrefForm form = ov_model::XrefForm::number;

  // What the person reads, such as "in clause 4 (Fees), after “as set out in”: the reference
  // points to text that was deleted".
  std::string text() const;
  bool operator==(const BrokenRef&) const = default;
};

}  // namespace ov_layout

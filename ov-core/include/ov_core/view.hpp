#pragma once
// What only the whole document can tell about its numbers and references, sent to the page in
// one object: the clauses with their numbers, every numbered target, the text each kind of
// cross-reference shows (or why it shows none), the labels, the lint's issues and terms, and the
// clauses locked as agreed. A pure computation: nothing is written, no clock is read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov_lint/lint.hpp"
#include "ov_model/json.hpp"
#include "ov_model/locks.hpp"
#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"
#include "ov_model/pm.hpp"

namespace ov_core::view {

struct Entry {
  std::string id;
  std::string kind;  // "clause", "list_item", "footnote"
  std::string number;
  std::string title;
  std::size_t depth = 0;
  ov_model::json::Json to_json() const;
  bool operator==(const Entry&) const = default;
};

struct XrefText {
  std::string target;
  ov_model::XrefForm form = ov_model::XrefForm::number;
  std::optional<std::string> text;
  std::optional<ov_model::RefProblem> problem;
  std::optional<std::string> why;
  ov_model::json::Json to_json() const;
  bool operator==(const XrefText&) const = default;
};

struct LockView {
  std::string block;
  std::string by;
  std::int64_t at = 0;
  bool broken = false;
  ov_model::json::Json to_json() const;
  bool operator==(const LockView&) const = default;
};

struct DocView {
  std::string lang;
  std::vector<Entry> clauses;
  std::vector<Entry> targets;
  std::vector<XrefText> xrefs;
  std::map<std::string, std::string> labels;  // by block id, in byte order
  std::vector<ov_lint::Issue> issues;
  std::vector<ov_lint::Term> terms;
  std::vector<LockView> locks;

  // Every key, in this order; absent values as null.
  ov_model::json::Json to_json() const;
  // The compact JSON text.
  std::string body() const;
};

// The phrase for people of a reference that cannot show its text.
std::string why(ov_model::RefProblem problem);

// The view without locks.
DocView view(const ov_model::Document& document);
// The view with the document's locks and the issues of those that are broken.
DocView view_locked(const ov_model::Document& document, const std::vector<ov_model::Lock>& locks);
// The same view, the lint's findings of the text reused from `reuse` while the text is the same
// (a new numbering, lock or page setup changes no text).
DocView view_locked(std::shared_ptr<const ov_model::Document> document, const std::vector<ov_model::Lock>& locks,
                    ov_lint::Reuse& reuse);
// The cross-references of an editor tree into the same document, depth first in order.
void collect_xrefs(const ov_model::PmNode& node, std::vector<ov_model::Xref>& out);

}  // namespace ov_core::view

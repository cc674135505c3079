/*
 * Builds a JSON-ready picture of a document: labels, clauses, reference targets, the text each
 * cross-reference shows, lint results and locks. One walk over the document's ids, using a single
 * numbering, fills the labels and targets; the references are then resolved against the same
 * numbering, which is also handed to the linter. Locks are added last, because their order comes
 * from the targets and their issues are placed among the lint issues. References can be gathered
 * either from the model or from an editor tree.
 */
#include "ov_core/view.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ov_core/locks.hpp"
#include "ov_core/utilities.hpp"
#include "ov_layout/fonts.hpp"

namespace ov_core::view {

namespace {

using ov_model::json::Json;

// Declared ahead because a footnote's paragraphs lead back from inlines to paragraphs.
void inline_xrefs(const std::vector<ov_model::Inline>& inlines, std::vector<ov_model::Xref>& out);

void paragraph_xrefs(const ov_model::Paragraph& p, std::vector<ov_model::Xref>& out) { inline_xrefs(p.inlines, out); }

void block_xrefs(const std::vector<ov_model::Block>& blocks, std::vector<ov_model::Xref>& out) {
  for (const auto& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) {
      paragraph_xrefs(*p, out);
    } else if (const auto* c = b.get_if<ov_model::Clause>()) {
      inline_xrefs(c->heading, out);
      block_xrefs(c->children, out);
    } else if (const auto* l = b.get_if<ov_model::List>()) {
      for (const auto& item : l->items) block_xrefs(item.blocks, out);
    } else if (const auto* t = b.get_if<ov_model::Table>()) {
      for (const auto& row : t->rows)
        for (const auto& cell : row.cells) block_xrefs(cell.blocks, out);
    }
  }
}

void inline_xrefs(const std::vector<ov_model::Inline>& inlines, std::vector<ov_model::Xref>& out) {
  for (const auto& i : inlines) {
    if (const auto* x = i.get_if<ov_model::Xref>()) {
      // A reference that carries a doc is left out, as in collect_xrefs, and the optional fields
      // are left empty so both give equal values.
      if (!x->doc) out.push_back(ov_model::Xref{x->target, x->form, std::nullopt, std::nullopt});
    } else if (const auto* f = i.get_if<ov_model::Footnote>()) {
      for (const auto& p : f->paragraphs) paragraph_xrefs(p, out);
    }
  }
}

// The cross-references collect_xrefs finds in the document's editor tree, in the same order, read
// from the document itself: a model reference always has a well-formed target and form.
std::vector<ov_model::Xref> document_xrefs(const ov_model::Document& d) {
  std::vector<ov_model::Xref> out;
  block_xrefs(d.blocks, out);
  // The signature's introduction lies outside the blocks and is read after them, which fixes the
  // order.
  if (d.signature) paragraph_xrefs(d.signature->intro, out);
  return out;
}

template <class T>
Json array_of(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(i.to_json());
  return out;
}

}  // namespace

Json Entry::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["kind"] = kind;
  out["number"] = number;
  out["title"] = title;
  out["depth"] = depth;
  return out;
}

Json XrefText::to_json() const {
  Json out = Json::object();
  out["target"] = target;
  out["form"] = std::string(ov_model::model::xref_form_name(form));
  out["text"] = text ? Json(*text) : Json(nullptr);
  out["problem"] = problem ? Json(std::string(ov_model::numbering::ref_problem_name(*problem))) : Json(nullptr);
  out["why"] = why ? Json(*why) : Json(nullptr);
  return out;
}

Json LockView::to_json() const {
  Json out = Json::object();
  out["block"] = block;
  out["by"] = by;
  out["at"] = at;
  out["broken"] = broken;
  return out;
}

Json DocView::to_json() const {
  Json out = Json::object();
  out["lang"] = lang;
  out["clauses"] = array_of(clauses);
  out["targets"] = array_of(targets);
  out["xrefs"] = array_of(xrefs);
  Json l = Json::object();
  for (const auto& [id, label] : labels) l[id] = label;
  out["labels"] = std::move(l);
  Json i = Json::array();
  for (const auto& issue : issues) i.push_back(ov_lint::to_json(issue));
  out["issues"] = std::move(i);
  Json t = Json::array();
  for (const auto& term : terms) t.push_back(ov_lint::to_json(term));
  out["terms"] = std::move(t);
  out["locks"] = array_of(locks);
  return out;
}

std::string DocView::body() const { return ov_model::json::write(to_json()); }

std::string why(ov_model::RefProblem problem) {
  // Each phrase is whole: it already begins with "points to".
  switch (problem) {
    case ov_model::RefProblem::Missing: return "points to text that was deleted";
    case ov_model::RefProblem::NoNumber:
      return "points to something without a number; use a page reference or point it at a clause";
    case ov_model::RefProblem::NoTitle: return "points to something without a title; show its number instead";
  }
  // Reached only by a value outside the enumerators above.
  return {};
}

void collect_xrefs(const ov_model::PmNode& root, std::vector<ov_model::Xref>& out) {
  // Parents before children, in order, without recursion.
  std::vector<const ov_model::PmNode*> stack{&root};
  while (!stack.empty()) {
    const ov_model::PmNode* node = stack.back();
    stack.pop_back();
    if (node->type == "xref" && node->attrs && node->attrs->is_object()) {
      // A target that is missing or does not parse leaves this empty, and the node is then skipped
      // without an error; its children are still visited.
      std::optional<ov_model::Id> target;
      if (auto text = node->attr_str("target")) {
        if (auto parsed = ov_model::Id::parse(*text)) target = *parsed;
      }
      const Json* doc = node->attr("doc");
      if (target && !doc) {
        // An absent or unreadable form falls back to number, so a reference with a good target is
        // kept.
        ov_model::XrefForm form = ov_model::XrefForm::number;
        if (const Json* f = node->attr("form")) {
          if (auto parsed = ov_model::model::xref_form_from_json(*f)) form = *parsed;
        }
        out.push_back(ov_model::Xref{*target, form, std::nullopt, std::nullopt});
      }
    }
    // Pushed in reverse, so the first child is popped first.
    for (auto it = node->content.rbegin(); it != node->content.rend(); ++it) stack.push_back(&*it);
  }
}

namespace {

// The view with the lint's result `lint(numbers)`.
template <class Lint>
DocView view_with(const ov_model::Document& document, Lint lint) {
  DocView v;
  v.lang = document.lang;
  const ov_model::Numbers numbers = document.numbers();
  for (const ov_model::Id* id : document.ids()) {
    // Labels are recorded before the filters below, so an id that is no target of its own still
    // gets its label.
    if (auto label = numbers.label(*id)) v.labels.insert_or_assign(std::string(id->str()), std::string(*label));
    // Keeps only ids that are their own page anchor; an id anchored to another block would
    // otherwise be listed as a separate target.
    if (numbers.page_anchor(*id) != std::optional<ov_model::Id>(*id)) continue;
    const ov_model::Target* target = numbers.target(*id);
    if (!target) continue;
    const std::string text(id->str());
    if (const auto* c = target->get_if<ov_model::Target::Clause>()) {
      Entry e{text, "clause", c->number, c->title, c->depth};
      // Clauses appear in both lists; items and footnotes are targets only.
      v.clauses.push_back(e);
      v.targets.push_back(std::move(e));
    } else if (const auto* item = target->get_if<ov_model::Target::Item>()) {
      v.targets.push_back(Entry{text, "list_item", item->reference, "", 0});
    } else if (const auto* f = target->get_if<ov_model::Target::Footnote>()) {
      v.targets.push_back(Entry{text, "footnote", std::to_string(f->number), "", 0});
    }
  }
  const std::vector<ov_model::Xref> refs = document_xrefs(document);
  std::set<std::pair<std::string, int>> seen;
  for (const auto& x : refs) {
    // Only target and form differ between these references, so repeats are dropped: two number
    // references and one title reference to a clause give two entries.
    if (!seen.emplace(std::string(x.target.str()), static_cast<int>(x.form)).second) continue;
    XrefText t{std::string(x.target.str()), x.form, std::nullopt, std::nullopt, std::nullopt};
    const ov_model::XrefText shown = numbers.xref_text(x);
    if (const auto* s = shown.text()) {
      t.text = *s;
    } else if (auto problem = shown.problem()) {
      t.problem = *problem;
      t.why = why(*problem);
    }
    v.xrefs.push_back(std::move(t));
  }
  ov_lint::Lint checked = lint(numbers);
  v.issues = std::move(checked.issues);
  v.terms = std::move(checked.terms);
  return v;
}

// Adds the locks to the view of the document.
void add_locks(DocView& v, const ov_model::Document& document, const std::vector<ov_model::Lock>& locks) {
  if (locks.empty()) return;
  // Checks the present document alone: no older document and no changes are given, unlike the call
  // in who::compare_gathered.
  const auto broken = locks::broken_locks(document, nullptr, locks, {});
  std::unordered_set<std::string> broken_ids;
  for (const auto& b : broken) broken_ids.insert(b.block);
  std::unordered_map<std::string, std::size_t> position;
  // Keeps the first position if an id occurs twice.
  for (std::size_t i = 0; i < v.targets.size(); ++i) position.try_emplace(v.targets[i].id, i);
  std::vector<std::pair<std::size_t, const ov_model::Lock*>> kept;
  for (const auto& l : locks) {
    // A lock on a block that is gone gets no LockView, although broken_locks above was given it
    // too.
    if (!locks::find_block(document.blocks, l.block)) continue;
    auto it = position.find(std::string(l.block.str()));
    // A locked block that is no target sorts after all targets: with five targets, positions 3,
    // none and 0 become 0, 3 and 5.
    kept.emplace_back(it == position.end() ? v.targets.size() : it->second, &l);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [pos, l] : kept) {
    const std::string id(l->block.str());
    v.locks.push_back(LockView{id, l->by, l->at, broken_ids.contains(id)});
  }
  auto issues = locks::lock_issues(document, broken);
  // Lock issues go in before the first issue that is not an error, so they follow the leading
  // errors; this relies on the linter putting errors first. If every issue is an error, they go to
  // the end.
  auto at = std::find_if(v.issues.begin(), v.issues.end(),
                         [](const ov_lint::Issue& i) { return i.severity != ov_lint::Severity::Error; });
  v.issues.insert(at, std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
}

}  // namespace

DocView view(const ov_model::Document& document) {
  return view_with(document, [&](const ov_model::Numbers& numbers) {
    return ov_lint::lint_with_fonts(document, numbers, ov_layout::fonts::missing(document));
  });
}

DocView view_locked(const ov_model::Document& document, const std::vector<ov_model::Lock>& locks) {
  DocView v = view(document);
  add_locks(v, document, locks);
  return v;
}

// Gives the same kind of view as the overload above, but lints through reuse, which the caller
// owns and can pass again. The document comes as a shared pointer because reuse takes it in that
// form.
DocView view_locked(std::shared_ptr<const ov_model::Document> document, const std::vector<ov_model::Lock>& locks,
                    ov_lint::Reuse& reuse) {
  DocView v = view_with(*document, [&](const ov_model::Numbers& numbers) {
    return reuse.lint_with_fonts(document, numbers, ov_layout::fonts::missing(*document));
  });
  add_locks(v, *document, locks);
  return v;
}

}  // namespace ov_core::view

/*
 * Walks a document once, in reading order, and records the numbers, labels and citations by which
 * its parts can be referred to; the lookups then turn an id or a cross-reference into text.
 * Document::numbers picks the numbering scheme and starts the walk, in which blocks, inner, list,
 * paragraph and footnote call one another down the tree. A clause's finished number travels down
 * as the prefix for what lies under it, while one footnote counter is passed by reference through
 * the whole walk. The lookups read the maps filled on the way, so the walk has to come first.
 */
#include "ov_model/numbering.hpp"

#include <utility>

#include "ov_model/utf8.hpp"

namespace ov_model::numbering {

using model::Block;
using model::kMaxDepth;

// ---- Problems and results -----------------------------------------------------------------

std::string_view ref_problem_name(RefProblem p) {
  switch (p) {
    case RefProblem::Missing: return "missing";
    case RefProblem::NoNumber: return "no_number";
    case RefProblem::NoTitle: return "no_title";
  }
  // Reached only if p holds a value outside the enumerators.
  return "missing";
}

std::string_view ref_problem_debug(RefProblem p) {
  switch (p) {
    case RefProblem::Missing: return "Missing";
    case RefProblem::NoNumber: return "NoNumber";
    case RefProblem::NoTitle: return "NoTitle";
  }
  return "Missing";
}

json::Json to_json(RefProblem p) { return std::string(ref_problem_name(p)); }

// No problem becomes JSON null rather than an empty string.
json::Json to_json(const std::optional<RefProblem>& p) {
  return p ? to_json(*p) : json::Json(nullptr);
}

std::optional<RefProblem> XrefText::problem() const {
  if (const auto* p = std::get_if<RefProblem>(&value)) return *p;
  return std::nullopt;
}

// ---- Letters and Roman numerals -------------------------------------------------------------

std::string letters(std::uint64_t n) { return house::letters(n); }
std::string roman(std::uint64_t n) { return house::roman(n); }

namespace {

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Null covers both no levels at all and a depth beyond the last one; callers then start counting
// at 1.
const house::Level* level_at(const std::optional<std::vector<house::Level>>& levels, std::size_t d) {
  if (!levels || d >= levels->size()) return nullptr;
  return &(*levels)[d];
}

}  // namespace

// ---- Building ------------------------------------------------------------------------------

void Numbers::put(const Id& id, Target::Value v) { targets.insert_or_assign(id, Target{std::move(v)}); }

// The number is taken before the note's own paragraphs are walked, so a note nested inside
// footnote 1 becomes 2 and the next one in the body 3.
void Numbers::footnote(const model::Footnote& f, std::uint64_t& footnotes, std::size_t nest) {
  ++footnotes;
  put(f.id, Target::Footnote{footnotes});
  // At the depth limit the note keeps its number, but its paragraphs get no entries.
  if (nest + 1 > kMaxDepth) return;
  for (const auto& p : f.paragraphs) paragraph(p, footnotes, nest + 1);
}

void Numbers::paragraph(const model::Paragraph& p, std::uint64_t& footnotes, std::size_t nest) {
  put(p.id, Target::Unnumbered{});
  for (const auto& in : p.inlines)
    if (const auto* f = in.get_if<model::Footnote>()) footnote(*f, footnotes, nest);
}

// Blocks beyond the depth limit are skipped silently, so a reference to one of them resolves to
// Missing. A list reached through here starts again at list depth 0 with an empty path.
void Numbers::inner(const Block& b, const std::string& prefix, std::size_t depth,
                    std::uint64_t& footnotes, std::size_t nest) {
  if (nest > kMaxDepth) return;
  if (const auto* l = b.get_if<model::List>())
    list(*l, prefix, {}, 0, footnotes, nest);
  else if (const auto* p = b.get_if<model::Paragraph>())
    paragraph(*p, footnotes, nest);
  else
    // Cells and list items hold only paragraphs and lists; anything else is numbered as a
    // run of its own.
    blocks(std::span<const Block>(&b, 1), prefix, depth, footnotes, nest);
}

// Labels go into labels for every kind of list, but only legal items become citable targets.
// parent_path holds the citation parts of the enclosing legal items, and list_depth selects the
// numbering style, repeating after three levels.
void Numbers::list(const model::List& l, const std::string& prefix,
                   const std::vector<std::string>& parent_path, std::size_t list_depth,
                   std::uint64_t& footnotes, std::size_t nest) {
  put(l.id, Target::Unnumbered{});
  const bool en = lang == "en";
  std::string_view letter_word = "lit.", number_word = "Ziff.";
  if (lang == "fr") {
    letter_word = "let.";
    number_word = "ch.";
  } else if (lang == "it") {
    letter_word = "lett.";
    number_word = "n.";
  }
  std::uint64_t i = 0;
  for (const auto& item : l.items) {
    ++i;
    std::string label;
    std::optional<std::string> part;
    switch (l.kind) {
      case model::ListKind::bullet:
        label = l.style && *l.style == "dash" ? "\u2013" : "\u2022";
        break;
      case model::ListKind::ordered:
        label = std::to_string(i) + ".";
        break;
      case model::ListKind::legal:
        // English items cite by their label: the second item at the top is "(b)", its first nested
        // item "(i)", one deeper "(A)".
        if (en) {
          std::string t;
          switch (list_depth % 3) {
            case 0: t = letters(i); break;
            case 1: t = roman(i); break;
            default: t = upper_ascii(letters(i)); break;
          }
          label = "(" + t + ")";
          part = label;
        } else {
          // Elsewhere label and citation part differ: the second item shows "b." but is cited as
          // "lit. b", and a nested first item shows "1." but is cited as "Ziff. 1", with the words
          // set by the language above.
          switch (list_depth % 3) {
            case 0:
              label = letters(i) + ".";
              part = std::string(letter_word) + " " + letters(i);
              break;
            case 1:
              label = std::to_string(i) + ".";
              part = std::string(number_word) + " " + std::to_string(i);
              break;
            default:
              label = roman(i) + ".";
              part = roman(i);
              break;
          }
        }
        break;
    }
    // Must come before the move into Target::Item below, which empties label.
    labels.insert_or_assign(item.id, label);
    // A fresh copy for each item keeps one item's part out of its siblings' citations. A bullet or
    // ordered item adds no part, yet still deepens list_depth for lists inside it.
    std::vector<std::string> path = parent_path;
    if (part) {
      path.push_back(*part);
      std::string reference;
      // Under clause 2.3 the English form is "2.3(a)(i)"; the other one puts spaces between the
      // parts, as in "2.3 lit. a Ziff. 1".
      if (en) {
        reference = prefix;
        for (const auto& s : path) reference += s;
      } else {
        if (!prefix.empty()) reference = prefix + " ";
        for (std::size_t k = 0; k < path.size(); ++k) {
          if (k) reference += ' ';
          reference += path[k];
        }
      }
      put(item.id, Target::Item{std::move(label), std::move(reference)});
    } else {
      put(item.id, Target::Unnumbered{});
    }
    if (nest + 1 > kMaxDepth) continue;
    for (const auto& b : item.blocks) {
      if (const auto* nested = b.get_if<model::List>())
        list(*nested, prefix, path, list_depth + 1, footnotes, nest + 1);
      else
        inner(b, prefix, 0, footnotes, nest + 1);
    }
  }
}

// depth is the clause level and picks the numbering format; nest counts recursion and only guards
// against running too deep. A table cell raises nest but not depth, so clauses inside it number at
// the level of the table.
void Numbers::blocks(std::span<const Block> run, const std::string& prefix, std::size_t depth,
                     std::uint64_t& footnotes, std::size_t nest) {
  if (nest > kMaxDepth) return;
  // Used only when there are no house levels. It is local, so each run of siblings starts again at
  // 1, whereas counters persist across calls.
  std::uint64_t count = 0;
  for (const auto& b : run) {
    if (const auto* p = b.get_if<model::Paragraph>()) {
      paragraph(*p, footnotes, nest);
    } else if (const auto* l = b.get_if<model::List>()) {
      list(*l, prefix, {}, 0, footnotes, nest);
    } else if (const auto* t = b.get_if<model::Table>()) {
      put(t->id, Target::Unnumbered{});
      for (const auto& row : t->rows) {
        // Rows and cells get no target of their own: a reference to one resolves to the table.
        aliases.insert_or_assign(row.id, t->id);
        for (const auto& cell : row.cells) {
          aliases.insert_or_assign(cell.id, t->id);
          if (nest + 1 > kMaxDepth) continue;
          for (const auto& cb : cell.blocks) inner(cb, prefix, depth, footnotes, nest + 1);
        }
      }
    } else if (const auto* f = b.get_if<model::Figure>()) {
      put(f->id, Target::Unnumbered{});
    } else if (const auto* c = b.get_if<model::Clause>()) {
      ++count;
      std::string number;
      if (!levels) {
        number = prefix.empty() ? std::to_string(count) : prefix + "." + std::to_string(count);
      } else {
        const std::size_t d = depth;
        if (counters.size() <= d) counters.resize(d + 1, 0);
        // Zero means that this level has not started since its last reset.
        if (counters[d] != 0) {
          ++counters[d];
        } else {
          const auto* lv = level_at(levels, d);
          counters[d] = lv ? lv->start : 1;
        }
        // A new clause resets the deeper levels, except where restart_after says otherwise: with
        // restart_after 1, a clause at depth 0 resets the level but one at depth 1 leaves it
        // running, and 0 means it never restarts.
        for (std::size_t j = d + 1; j < counters.size(); ++j) {
          const auto* lv = level_at(levels, j);
          if (lv && lv->restart_after && d >= *lv->restart_after) continue;
          counters[j] = 0;
        }
        // An ancestor still at zero is shown with its start value. This is done in a copy, so that
        // the ancestor's own first clause does not later count on from it.
        std::vector<std::uint64_t> copy(counters.begin(), counters.begin() + static_cast<std::ptrdiff_t>(d + 1));
        for (std::size_t k = 0; k <= d; ++k) {
          if (copy[k] != 0) continue;
          const auto* lv = level_at(levels, k);
          copy[k] = lv ? lv->start : 1;
        }
        std::string label = house::label(*levels, d, copy);
        // The parent's citation is offered as a prefix; reference decides whether the label needs
        // it. It reads label, so the move into clause_labels has to follow.
        number = house::reference(*levels, d, label,
                                  d == 0 ? std::nullopt : std::optional<std::string_view>(prefix));
        clause_labels.insert_or_assign(c->id, std::move(label));
      }
      const std::string title(utf8::trim(model::plain_text(c->heading)));
      put(c->id, Target::Clause{number, title, depth});
      // Heading notes are counted before those in the children, which keeps footnote numbers in
      // reading order.
      for (const auto& in : c->heading)
        if (const auto* fn = in.get_if<model::Footnote>()) footnote(*fn, footnotes, nest);
      // The finished number becomes the children's prefix: without house levels, the third child
      // of clause 2 is "2.3".
      if (nest + 1 <= kMaxDepth) blocks(c->children, number, depth + 1, footnotes, nest + 1);
    }
  }
}

}  // namespace ov_model::numbering

namespace ov_model::model {

numbering::Numbers Document::numbers() const {
  numbering::Numbers n;
  n.lang = lang;
  // An empty level list counts as none, so such a document falls back to plain decimal numbers.
  if (house && !house->clauses.empty()) n.levels = house->clauses;
  // Nine is only the initial size; blocks enlarges the vector if clauses go deeper.
  n.counters.assign(9, 0);
  std::uint64_t footnotes = 0;
  n.blocks(blocks, std::string(), 0, footnotes, 0);
  // Comes after the body, so notes in the signature intro continue its footnote count. Signatories
  // resolve to the signature block.
  if (signature) {
    n.put(signature->id, numbering::Target::Unnumbered{});
    n.paragraph(signature->intro, footnotes, 0);
    for (const auto& s : signature->signatories) n.aliases.insert_or_assign(s.id, signature->id);
  }
  return n;
}

}  // namespace ov_model::model

namespace ov_model::numbering {

// ---- Lookups -------------------------------------------------------------------------------

std::optional<std::string_view> Numbers::clause(const Id& id) const {
  auto it = targets.find(id);
  if (it == targets.end()) return std::nullopt;
  if (const auto* c = it->second.get_if<Target::Clause>()) return std::string_view(c->number);
  return std::nullopt;
}

// clause_labels is filled only when house levels apply; otherwise the plain number serves as the
// label. The returned view points into this object and must not outlive it.
std::optional<std::string_view> Numbers::clause_label(const Id& id) const {
  if (auto it = clause_labels.find(id); it != clause_labels.end()) return std::string_view(it->second);
  return clause(id);
}

std::optional<std::string_view> Numbers::label(const Id& id) const {
  if (auto it = labels.find(id); it != labels.end()) return std::string_view(it->second);
  return std::nullopt;
}

std::optional<std::uint64_t> Numbers::footnote(const Id& id) const {
  auto it = targets.find(id);
  if (it == targets.end()) return std::nullopt;
  if (const auto* f = it->second.get_if<Target::Footnote>()) return f->number;
  return std::nullopt;
}

// A direct target wins over an alias, and an alias is followed one step only.
const Target* Numbers::target(const Id& id) const {
  if (auto it = targets.find(id); it != targets.end()) return &it->second;
  if (auto a = aliases.find(id); a != aliases.end())
    if (auto it = targets.find(a->second); it != targets.end()) return &it->second;
  return nullptr;
}

// Returns the id to which a page reference can attach: the element itself, or the table or
// signature standing in for its parts.
std::optional<Id> Numbers::page_anchor(const Id& id) const {
  if (targets.contains(id)) return id;
  if (auto a = aliases.find(id); a != aliases.end()) return a->second;
  return std::nullopt;
}

XrefText Numbers::xref_text(const model::Xref& x) const {
  // With doc set, the id is not looked up in this document at all; the stored text is used, or an
  // ellipsis if there is none.
  if (x.doc) return XrefText{x.shown ? *x.shown : std::string("\u2026")};
  const Target* t = target(x.target);
  if (!t) return XrefText{RefProblem::Missing};
  const auto text = [](std::string s) { return XrefText{std::move(s)}; };
  const auto problem = [](RefProblem p) { return XrefText{p}; };
  switch (x.form) {
    case model::XrefForm::page:
      // The walk knows nothing of pages, so the caller gets a marker instead of text. Any target
      // that exists qualifies, even an unnumbered one.
      return XrefText{XrefText::Page{}};
    case model::XrefForm::number:
      if (const auto* c = t->get_if<Target::Clause>()) return text(c->number);
      if (const auto* f = t->get_if<Target::Footnote>()) return text(std::to_string(f->number));
      if (const auto* i = t->get_if<Target::Item>()) return text(i->reference);
      return problem(RefProblem::NoNumber);
    case model::XrefForm::title:
      // Only a clause has a title; one whose heading trims to nothing is reported as NoTitle.
      if (const auto* c = t->get_if<Target::Clause>(); c && !c->title.empty()) return text(c->title);
      return problem(RefProblem::NoTitle);
    case model::XrefForm::number_title:
      // Gives, say, "2.3 (Term)". A missing title is no problem here, since the number alone still
      // identifies the clause.
      if (const auto* c = t->get_if<Target::Clause>())
        return text(c->title.empty() ? c->number : c->number + " (" + c->title + ")");
      if (const auto* f = t->get_if<Target::Footnote>()) return text(std::to_string(f->number));
      if (const auto* i = t->get_if<Target::Item>()) return text(i->reference);
      return problem(RefProblem::NoNumber);
  }
  return problem(RefProblem::Missing);
}

}  // namespace ov_model::numbering

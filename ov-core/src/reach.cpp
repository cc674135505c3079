/*
 * Tells how far a changed or deleted definition reaches, by listing where else its term is used.
 * Both versions are linted for their terms: the newer one answers for definitions whose text was
 * altered, the older one for definitions that have gone. Each result joins one change to one term,
 * with the uses counted and grouped by place name. The older lint is costly enough to be fetched
 * on demand, through a callback.
 */
#include "ov_core/reach.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "ov_core/locks.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/utf8.hpp"
#include "ov_redline/compare.hpp"

namespace ov_core::reach {

namespace {

using ov_lint::Term;

// Uses grouped by a name, in order of first use.
std::vector<Reached> group(const std::vector<std::pair<std::string, const ov_lint::Found*>>& uses) {
  std::vector<Reached> out;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& [name, found] : uses) {
    auto [it, fresh] = index.try_emplace(name, out.size());
    if (fresh) {
      out.push_back(Reached{name, 0, found->at});
    }
    ++out[it->second].uses;
  }
  return out;
}

// Term offsets index UTF-16 units, so the text is converted before they are applied. A character
// above U+FFFF takes two units: U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and
// 0xDE00.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = ov_model::utf8::next(s, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

ov_model::json::Json Reached::to_json() const {
  ov_model::json::Json out = ov_model::json::Json::object();
  out["location"] = location;
  out["uses"] = uses;
  out["at"] = ov_lint::to_json(at);
  return out;
}

ov_model::json::Json Reach::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  out["change"] = change;
  out["term"] = term;
  out["defined"] = defined;
  out["deleted"] = deleted;
  out["uses"] = uses;
  Json p = Json::array();
  for (const auto& r : places) p.push_back(r.to_json());
  out["places"] = std::move(p);
  return out;
}

// Collects block ids alone, leaving out those of items, rows and cells, which locks::ids_in does
// add. The callers compare the result with the block a term or use sits in.
void ids_in(const ov_model::Block& block, std::unordered_set<ov_model::Id>& out) {
  out.insert(block.id());
  auto all = [&](const std::vector<ov_model::Block>& blocks) {
    for (const auto& b : blocks) ids_in(b, out);
  };
  if (const auto* c = block.get_if<ov_model::Clause>()) {
    all(c->children);
  } else if (const auto* l = block.get_if<ov_model::List>()) {
    for (const auto& item : l->items) all(item.blocks);
  } else if (const auto* t = block.get_if<ov_model::Table>()) {
    for (const auto& row : t->rows)
      for (const auto& cell : row.cells) all(cell.blocks);
  }
}

// Finds the terms defined in the same parentheses as term. In "(b (x) c)" with c at 7, the
// backward scan skips the inner pair and opens at 0, the forward scan closes at 8, and b and c go
// together. Without an opening bracket the term stands alone; without a closing one the group runs
// to the end of the text.
std::vector<const Term*> together(const std::vector<const Term*>& candidates, const Term& term, std::string_view text) {
  const std::u16string u = utf16(text);
  const std::size_t len = u.size();
  const std::size_t start = term.at.start;
  std::optional<std::size_t> open;
  std::size_t depth = 0;
  // Starting from the smaller of start and the length keeps an offset beyond the text from reading
  // out of bounds.
  for (std::size_t i = std::min(start, len); i-- > 0;) {
    if (u[i] == u')') {
      ++depth;
    } else if (u[i] == u'(') {
      if (depth == 0) {
        open = i;
        break;
      }
      --depth;
    }
  }
  if (!open) return {&term};
  std::size_t close = len;
  if (start < len) {
    if (u[start] == u')') {
      close = start;
    } else {
      depth = u[start] == u'(' ? 1 : 0;
      for (std::size_t i = start + 1; i < len; ++i) {
        if (u[i] == u'(') {
          ++depth;
        } else if (u[i] == u')') {
          if (depth == 0) {
            close = i;
            break;
          }
          --depth;
        }
      }
    }
  }
  std::vector<const Term*> out;
  for (const Term* t : candidates) {
    if (t->at.start > *open && t->at.end <= close) out.push_back(t);
  }
  // The comparison is by address, so candidates must point at the same Term objects as term does.
  // The term itself is kept even when it falls outside the bounds.
  if (std::find(out.begin(), out.end(), &term) == out.end()) out.push_back(&term);
  std::stable_sort(out.begin(), out.end(), [](const Term* a, const Term* b) { return a->at.start < b->at.start; });
  return out;
}

std::vector<Reach> definition_reach(const ov_model::Document& older, const ov_model::Document& newer,
                                    const std::vector<ov_redline::Change>& changes) {
  // Filled on the first request and reused after that. The callback returns a reference to it,
  // which holds because the inner call ends before this local does.
  std::optional<ov_lint::Lint> then;
  return definition_reach(older, newer, changes, [&]() -> const ov_lint::Lint& {
    if (!then) then = ov_lint::lint(older);
    return *then;
  });
}

std::vector<Reach> definition_reach(const ov_model::Document& older, const ov_model::Document& newer,
                                    const std::vector<ov_redline::Change>& changes,
                                    const std::function<const ov_lint::Lint&()>& older_lint) {
  std::vector<Reach> out;
  bool any = false;
  // Without a text change or a deletion no definition can be affected, and neither version is
  // linted.
  for (const auto& c : changes) any = any || c.kind == ov_redline::Kind::Text || c.kind == ov_redline::Kind::Delete;
  if (!any) return out;

  const ov_lint::Lint now = ov_lint::lint(newer);
  std::unordered_set<std::string> defined_now;
  for (const auto& t : now.terms) defined_now.insert(t.text);
  const auto blocks = ov_model::comments::text_blocks(newer);
  std::map<std::pair<ov_model::Id, bool>, const ov_model::comments::TextBlock*> block_at;
  for (const auto& b : blocks) block_at.insert_or_assign({b.block, b.heading}, &b);
  const auto newer_places = ov_redline::places(newer);
  const ov_lint::Lint* then = nullptr;

  for (const auto& c : changes) {
    if (c.kind != ov_redline::Kind::Text && c.kind != ov_redline::Kind::Delete) continue;

    // Altered definitions.
    if (c.kind == ov_redline::Kind::Text && c.new_ && c.new_->at) {
      const auto& at = *c.new_->at;
      std::vector<const Term*> candidates;
      for (const auto& t : now.terms) {
        if (t.at.block == at.block && t.at.heading == at.heading) candidates.push_back(&t);
      }
      // Picks the last definition starting at or before the change: with starts 5, 20 and 40, a
      // change at 25 belongs to the one at 20. A change ahead of the first definition alters none.
      const Term* altered = nullptr;
      for (const Term* t : candidates) {
        if (t->at.start <= at.start && (!altered || t->at.start >= altered->at.start)) altered = t;
      }
      if (altered) {
        auto it = block_at.find({at.block, at.heading});
        const std::string_view text = it == block_at.end() ? std::string_view() : std::string_view(it->second->text);
        const auto terms = it == block_at.end() ? std::vector<const Term*>{altered} : together(candidates, *altered, text);
        for (const Term* t : terms) {
          std::vector<std::pair<std::string, const ov_lint::Found*>> uses;
          for (const auto& f : t->found) {
            // Uses in the defining block are not counted, since the reader of the change has them
            // in view.
            if (f.at.block != t->at.block) uses.emplace_back(f.location, &f);
          }
          out.push_back(Reach{c.id, t->text, t->location, false, uses.size(), group(uses)});
        }
      }
    }

    // Deleted definitions.
    std::unordered_set<ov_model::Id> changed;
    if (c.kind == ov_redline::Kind::Text) {
      if (c.old && c.old->at) changed.insert(c.old->at->block);
    } else if (const auto* b = locks::find_block(older.blocks, c.object)) {
      ids_in(*b, changed);
    }
    if (changed.empty()) continue;
    if (!then) then = &older_lint();
    std::unordered_set<std::string> told;
    for (const auto& t : then->terms) {
      // A term that the newer version still defines somewhere has been moved or reworded, not
      // lost. The check goes by the term's text.
      if (!changed.contains(t.at.block) || defined_now.contains(t.text)) continue;
      if (!told.insert(t.text).second) continue;
      std::vector<std::pair<std::string, const ov_lint::Found*>> uses;
      for (const auto& f : t.found) {
        // Uses come from the older lint, so those that changed along with the definition or whose
        // block is gone are dropped. The rest are named by their place in the newer version.
        if (f.at.block == t.at.block || changed.contains(f.at.block)) continue;
        auto place = newer_places.find(f.at.block);
        if (place == newer_places.end()) continue;
        uses.emplace_back(place->second, &f);
      }
      out.push_back(Reach{c.id, t.text, t.location, true, uses.size(), group(uses)});
    }
  }
  return out;
}

}  // namespace ov_core::reach

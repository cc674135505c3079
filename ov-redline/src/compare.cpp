/*
 * Builds the change list in stages: flatten both documents, pair units by id and then by text,
 * collect records, sort them, fold equal neighbours and assign identifiers. Pairing must be
 * complete before any record is made, because the id map, the anchors, the move test and the
 * suppression of nested changes all read it. Records are gathered by sort of change, and each
 * carries an Order key that later puts it at its place in the new document. Unpaired footnotes get
 * no record of their own.
 */
#include "ov_redline/compare.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>

#include "ov_model/styles.hpp"
#include "ov_model/words.hpp"
#include "ov_redline/lcs.hpp"

namespace ov_redline {
namespace {

using namespace ov_model;
using units::Node;

// Stands for "no parent" where a parent's new index is expected; no real index reaches it.
constexpr std::size_t kTop = static_cast<std::size_t>(-1);

// Sort key of a record: index in the new document, then rank, then sequence. At one position, rank
// 0 holds insertion, move and attribute changes, 2 the word and mark changes, and 3 the deletions
// that followed that unit.
struct Order {
  std::size_t position = 0;
  unsigned rank = 0;
  std::size_t sequence = 0;
  bool operator<(const Order& o) const {
    return std::tie(position, rank, sequence) < std::tie(o.position, o.rank, o.sequence);
  }
};

// Id to index; a later duplicate replaces an earlier one.
std::unordered_map<Id, std::size_t> index_of(const std::vector<Node>& nodes) {
  std::unordered_map<Id, std::size_t> m;
  m.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) m.insert_or_assign(nodes[i].id, i);
  return m;
}

// `at` stays unset, since this side shows a unit with its descendants and not a stretch of one
// text.
Side whole_side(const std::vector<Node>& nodes, std::size_t n, const Numbers& numbers) {
  Side s;
  s.pieces = node_pieces(nodes, n, numbers);
  s.text = inline_::pieces_text(s.pieces);
  return s;
}

Side hunk_side(const Node& unit, std::vector<Piece> pieces, std::uint64_t start, std::uint64_t end) {
  Side s;
  s.at = Span{unit.id, unit.heading, start, end};
  // Must read the pieces before the next line moves them away.
  s.text = inline_::pieces_text(pieces);
  s.pieces = std::move(pieces);
  return s;
}

}  // namespace

// Both directions are set together and must stay each other's inverse. The caller makes sure that
// i and j are still free and that both lists are sized.
void Pairing::pair(std::size_t i, std::size_t j) {
  old_to_new[i] = j;
  new_to_old[j] = i;
  any = true;
}

std::vector<Piece> node_pieces(const std::vector<Node>& nodes, std::size_t n, const Numbers& numbers) {
  std::vector<Piece> out;
  // Descendants directly follow their unit, up to `end`. The maximum keeps the unit itself in
  // range where `end` was left at 0.
  const std::size_t end = std::max(nodes[n].end, n + 1);
  for (std::size_t k = n; k < end && k < nodes.size(); ++k) {
    const Node& u = nodes[k];
    // The exception for k == n lets a paragraph inside a footnote still be shown when it is the
    // unit asked for.
    if (k != n && u.in_note) continue;
    if (!u.has_content()) continue;
    if (!out.empty()) out.emplace_back(Piece::Break{});
    std::vector<Piece> own = u.inlines() ? inline_::all_pieces(*u.inlines(), numbers)
                                         : inline_::plain_pieces(*u.plain());
    for (auto& p : own) out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> text_key(const std::vector<Node>& nodes, std::size_t n,
                                    const Numbers& numbers, const CompareOptions& options) {
  const std::string text = inline_::pieces_text(node_pieces(nodes, n, numbers));
  std::string joined;
  for (const auto w : words::words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  // Without this, all empty units of one kind would share a key and be paired with each other.
  if (joined.empty()) return std::nullopt;
  if (!options.quotes) joined = words::plain_quotes(joined);
  std::string key(units::kind_name(nodes[n].kind));
  key += '\x01';
  key += joined;
  return key;
}

void pair_by_text(const std::vector<Node>& old_nodes, const Numbers& old_numbers,
                  const std::vector<Node>& new_nodes, const Numbers& new_numbers,
                  const CompareOptions& options, Pairing& pairing) {
  // New indices wait in document order under their key, and each is handed out once. If new units
  // 4 and 9 and old units 2, 5 and 7 share a text, 2 pairs with 4, 5 with 9, and 7 stays unpaired.
  std::unordered_map<std::string, std::deque<std::size_t>> queues;
  for (std::size_t j = 0; j < new_nodes.size(); ++j) {
    if (pairing.new_to_old[j] || new_nodes[j].kind == units::Kind::Footnote) continue;
    if (auto key = text_key(new_nodes, j, new_numbers, options)) queues[*key].push_back(j);
  }
  if (queues.empty()) return;
  for (std::size_t i = 0; i < old_nodes.size(); ++i) {
    if (pairing.old_to_new[i] || old_nodes[i].kind == units::Kind::Footnote) continue;
    auto key = text_key(old_nodes, i, old_numbers, options);
    if (!key) continue;
    auto it = queues.find(*key);
    if (it == queues.end() || it->second.empty()) continue;
    pairing.pair(i, it->second.front());
    it->second.pop_front();
  }
}

Anchor anchor_in_new(const std::vector<Node>& old_nodes, const std::vector<Node>& new_nodes,
                     const Pairing& pairing, std::size_t i) {
  Anchor anchor;
  if (!pairing.any) return anchor;
  const Node& u = old_nodes[i];
  if (u.parent) {
    for (std::size_t k = 0; k < old_nodes.size(); ++k) {
      if (old_nodes[k].id != *u.parent) continue;
      // A parent without a counterpart leaves `parent` unset.
      if (const auto j = pairing.old_to_new[k]) anchor.parent = new_nodes[*j].id;
      break;
    }
  }
  // Walks back over earlier siblings to the nearest one that still exists. With siblings A, X, Y
  // and X deleted, Y's anchor is the counterpart of A.
  for (std::size_t k = i; k-- > 0;) {
    const Node& s = old_nodes[k];
    if (s.kind == units::Kind::Footnote || s.parent != u.parent) continue;
    if (const auto j = pairing.old_to_new[k]) {
      anchor.after = new_nodes[*j].id;
      break;
    }
  }
  return anchor;
}

std::unordered_map<Id, std::string> places(const Document& doc) {
  const Numbers numbers = doc.numbers();
  std::unordered_map<Id, std::string> out;
  for (auto& n : units::flatten(doc, numbers)) out.insert_or_assign(n.id, std::move(n.context));
  return out;
}

Comparison compare(const Document& old_doc, const Document& new_doc, const CompareOptions& options) {
  const Numbers old_numbers = old_doc.numbers();
  const Numbers new_numbers = new_doc.numbers();
  const std::vector<Node> a = units::flatten(old_doc, old_numbers);
  const std::vector<Node> b = units::flatten(new_doc, new_numbers);
  const auto old_index = index_of(a);
  const auto new_index = index_of(b);

  Pairing pairing;
  // Pairing::pair indexes these directly, so they need their full size first.
  pairing.old_to_new.assign(a.size(), std::nullopt);
  pairing.new_to_old.assign(b.size(), std::nullopt);

  // By id and kind. A new unit pairs once, even where the old document repeats an id.
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto it = new_index.find(a[i].id);
    // A unit whose id now belongs to another kind is left for pairing by text, where the key also
    // contains the kind.
    if (it == new_index.end() || b[it->second].kind != a[i].kind) continue;
    if (pairing.new_to_old[it->second]) continue;
    pairing.pair(i, it->second);
  }
  pair_by_text(a, old_numbers, b, new_numbers, options, pairing);

  // Lets a reference in the old text match one in the new text when its target was paired under a
  // different id.
  IdMap map;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (const auto j = pairing.old_to_new[i]) map.insert_or_assign(a[i].id, b[*j].id);

  std::vector<std::pair<Order, Change>> records;
  const auto is_note = [](const Node& n) { return n.kind == units::Kind::Footnote; };

  // Deletions, keyed after the nearest paired old unit before them.
  {
    std::optional<std::size_t> nearest;  // new index of the nearest paired old unit so far
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::optional<std::size_t> before = nearest;
      if (const auto j = pairing.old_to_new[i]) nearest = *j;
      if (pairing.old_to_new[i] || is_note(a[i])) continue;
      if (a[i].parent) {
        auto p = old_index.find(*a[i].parent);
        // A unit under a deleted parent is already shown in the parent's record, so a deleted list
        // with three items gives one change. A parent id that is not found counts as no parent.
        if (p != old_index.end() && !pairing.old_to_new[p->second]) continue;
      }
      Change c(Kind::Delete, a[i].id);
      c.object_kind = units::noun(a[i].kind);
      c.context = a[i].context;
      c.old = whole_side(a, i, old_numbers);
      c.from = anchor_in_new(a, b, pairing, i);
      // If the nearest paired unit before it is new unit 5, the key {5, 3, i} sorts after
      // everything about unit 5 and before unit 6.
      const Order key = before ? Order{*before, 3, i} : Order{0, 0, i};
      records.emplace_back(key, std::move(c));
    }
  }
  // Insertions.
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (pairing.new_to_old[j] || is_note(b[j])) continue;
    if (b[j].parent) {
      auto p = new_index.find(*b[j].parent);
      // As for deletions, the topmost inserted unit speaks for its descendants.
      if (p != new_index.end() && !pairing.new_to_old[p->second]) continue;
    }
    Change c(Kind::Insert, b[j].id);
    c.object_kind = units::noun(b[j].kind);
    c.context = b[j].context;
    c.new_ = whole_side(b, j, new_numbers);
    records.emplace_back(Order{j, 0, 0}, std::move(c));
  }

  // Siblings grouped by their (new) parent; moved units.
  std::vector<bool> moved(b.size(), false);
  {
    std::map<std::size_t, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> groups;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto j = pairing.old_to_new[i];
      if (!j || is_note(a[i])) continue;
      // Three states: kTop for no parent, an index for the parent's counterpart, and empty for a
      // deleted parent. Empty never equals a new parent, so a unit that outlives its parent counts
      // as moved.
      std::optional<std::size_t> old_parent = kTop;
      if (a[i].parent) {
        auto p = old_index.find(*a[i].parent);
        if (p != old_index.end()) old_parent = pairing.old_to_new[p->second];
      }
      std::size_t new_parent = kTop;
      if (b[*j].parent) {
        auto p = new_index.find(*b[*j].parent);
        if (p != new_index.end()) new_parent = p->second;
      }
      if (old_parent && *old_parent == new_parent) {
        auto& g = groups[new_parent];
        g.first.push_back(i);
        g.second.push_back(*j);
      } else {
        moved[*j] = true;
      }
    }
    // Within one parent, the units in a common subsequence of old and new order stay, and the rest
    // have moved. For new units 3, 4, 5 whose old order was 5, 3, 4, the subsequence is 3, 4 and
    // only 5 is reported.
    for (auto& [parent, g] : groups) {
      auto& [olds, news] = g;
      std::sort(olds.begin(), olds.end());
      std::sort(news.begin(), news.end());
      std::vector<std::size_t> mapped;
      mapped.reserve(olds.size());
      for (std::size_t i : olds) mapped.push_back(*pairing.old_to_new[i]);
      std::vector<lcs::Pair> common;
      lcs::solve(std::span<const std::size_t>(mapped), std::span<const std::size_t>(news), 0, 0, common);
      std::vector<bool> covered(news.size(), false);
      for (const auto& [p, q] : common) covered[q] = true;
      for (std::size_t k = 0; k < news.size(); ++k)
        if (!covered[k]) moved[news[k]] = true;
    }
  }
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!moved[j]) continue;
    // Only paired units are ever marked as moved, so this always holds a value.
    const std::size_t i = *pairing.new_to_old[j];
    Change c(Kind::Move, b[j].id);
    c.object_kind = units::noun(b[j].kind);
    c.context = b[j].context;
    c.new_ = whole_side(b, j, new_numbers);
    c.from = anchor_in_new(a, b, pairing, i);
    records.emplace_back(Order{j, 0, 0}, std::move(c));
  }

  // Paired units, in new order: attributes, then words and marks.
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!pairing.new_to_old[j]) continue;
    const Node& o = a[*pairing.new_to_old[j]];
    const Node& n = b[j];
    std::string detail;
    // Attributes are matched by position, not by name. Both ways of pairing demand equal kinds, so
    // the two lists describe the same sort of unit.
    for (std::size_t k = 0; k < std::min(o.attrs.size(), n.attrs.size()); ++k) {
      if (o.attrs[k].second == n.attrs[k].second) continue;
      if (!detail.empty()) detail += "; ";
      detail += o.attrs[k].first + ": " + o.attrs[k].second + " \u2192 " + n.attrs[k].second;
    }
    if (!detail.empty()) {
      Change c(Kind::Style, n.id);
      c.object_kind = units::noun(n.kind);
      c.context = n.context;
      c.detail = std::move(detail);
      records.emplace_back(Order{j, 0, 1}, std::move(c));
    }
    std::vector<inline_::Item> oi, ni;
    if (o.inlines() && n.inlines()) {
      // Only the old side's ids are translated; both sides then carry keys in terms of new ids and
      // can be compared.
      oi = inline_::inline_items(*o.inlines(), old_numbers, options, map, true);
      ni = inline_::inline_items(*n.inlines(), new_numbers, options, map, false);
    } else if (o.plain() && n.plain()) {
      oi = inline_::plain_items(*o.plain(), options);
      ni = inline_::plain_items(*n.plain(), options);
    } else {
      // No words to compare: content is absent or of a different form on the two sides.
      continue;
    }
    // Becomes the sequence in the key, which keeps hunks in text order.
    std::size_t k = 0;
    for (auto& h : inline_::diff(oi, ni)) {
      Change c(h.format ? Kind::Format : Kind::Text, n.id);
      c.object_kind = n.kind == units::Kind::Clause ? "clause heading" : std::string(units::noun(n.kind));
      c.context = n.context;
      c.old = hunk_side(o, std::move(h.old), h.old_start, h.old_end);
      c.new_ = hunk_side(n, std::move(h.new_), h.new_start, h.new_end);
      c.detail = std::move(h.detail);
      records.emplace_back(Order{j, 2, k++}, std::move(c));
    }
  }

  // Stability settles ties: a deletion of old unit 0 and an insertion at new unit 0 both have the
  // key {0, 0, 0}, and the deletion, recorded earlier, stays first.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });

  Comparison result;
  // Style definitions first.
  for (auto& [name, texts] : styles::Styles::changes(old_doc.styles, new_doc.styles)) {
    Change c(Kind::Style, styles::style_id(name));
    c.object_kind = "style definition";
    c.context = styles::display_name(name) + " style";
    std::string detail;
    for (const auto& t : texts) {
      if (!detail.empty()) detail += "; ";
      detail += t;
    }
    c.detail = std::move(detail);
    result.changes.push_back(std::move(c));
  }
  // Marks where unit changes begin, so that none is folded into a style definition's change.
  const std::size_t first_unit_change = result.changes.size();
  for (auto& [key, c] : records) {
    // Consecutive attribute changes with the same detail and object kind become one change, which
    // keeps the first unit's context and lists the later units in `others`. Any other record
    // between them ends the run.
    if (c.kind == Kind::Style && result.changes.size() > first_unit_change) {
      Change& last = result.changes.back();
      if (last.kind == Kind::Style && last.detail == c.detail && last.object_kind == c.object_kind) {
        last.others.push_back(c.object);
        continue;
      }
    }
    result.changes.push_back(std::move(c));
  }
  // Has to come last: repeated keys are numbered by their place in the final, folded list.
  assign_ids(result.changes);
  return result;
}

}  // namespace ov_redline

/*
 * Turns inline content into a list of keyed items and compares two such lists to produce hunks.
 * Neighbouring text runs are collected, then joined and split into tokens by flush, while other
 * inlines become single items; one UTF-16 offset runs through both paths. diff matches items by
 * key alone, so items without a key stay out of the matching and are only picked up by the ranges
 * around them. Marks are not part of the key, which is why a matched pair with different marks
 * yields a formatting hunk instead of a replacement.
 */
#include "ov_redline/inline.hpp"

#include <algorithm>
#include <set>

#include "ov_model/words.hpp"
#include "ov_redline/lcs.hpp"
#include "ov_model/concat.hpp"

namespace ov_redline::inline_ {
namespace {

using namespace ov_model;

std::string_view form_key(XrefForm f) {
  switch (f) {
    case XrefForm::number: return "Number";
    case XrefForm::title: return "Title";
    case XrefForm::number_title: return "NumberTitle";
    case XrefForm::page: return "Page";
  }
  return "Number";
}

// The result refers either to the argument or to a value inside the map, so both must outlive its
// use. An id the map lacks stands for itself.
const Id& mapped(const Id& id, const IdMap& map, bool map_ids) {
  if (!map_ids) return id;
  auto it = map.find(id);
  return it == map.end() ? id : it->second;
}

// A reference with doc set shows its stored text, or an ellipsis if it has none, and never
// consults numbers.
std::string xref_shown(const Xref& x, const Numbers& numbers) {
  if (x.doc) return x.shown ? *x.shown : std::string("\u2026");
  const XrefText t = numbers.xref_text(x);
  if (const auto* s = t.text()) return *s;
  if (t.is_page()) return "page";
  return "?";
}

std::string footnote_text(const Footnote& f) {
  std::string out;
  for (std::size_t i = 0; i < f.paragraphs.size(); ++i) {
    if (i > 0) out += '\n';
    out += f.paragraphs[i].plain_text();
  }
  return out;
}

// Only type names survive here, and null marks give an empty list.
std::vector<std::string> mark_names(const std::vector<Mark>* marks) {
  std::vector<std::string> out;
  if (marks)
    for (const auto& m : *marks) out.emplace_back(m.type_name());
  return out;
}

// An empty range sits before item `at` (at == size: past the end).
struct Range {
  std::size_t first = 0;  // first item
  std::size_t last = 0;   // one past the last item; first == last for an empty range
  bool empty() const { return first == last; }
};

// For items at 0-3, 3-4 and 4-7, the range {1, 3} gives 3 to 7. An empty range collapses to one
// point: the start of the item it precedes, the end of the last item when past the end, or 0 in an
// empty list.
void offsets(const std::vector<Item>& items, const Range& r, std::uint64_t& start, std::uint64_t& end) {
  if (!r.empty()) {
    start = items[r.first].start;
    end = items[r.last - 1].end;
  } else if (r.first < items.size()) {
    start = end = items[r.first].start;
  } else {
    start = end = items.empty() ? 0 : items.back().end;
  }
}

Hunk make_hunk(const std::vector<Item>& old_items, const Range& o, const std::vector<Item>& new_items,
               const Range& n) {
  Hunk h;
  h.old = pieces(old_items, o.first, o.last);
  h.new_ = pieces(new_items, n.first, n.last);
  offsets(old_items, o, h.old_start, h.old_end);
  offsets(new_items, n, h.new_start, h.new_end);
  return h;
}

// There is one mark list per run the token crosses, so the split into runs is compared as well as
// the marks.
bool same_marks(const Item& a, const Item& b) { return a.marks == b.marks; }

}  // namespace

// Expects UTF-8 and counts lead bytes. A lead byte of 0xF0 or more starts a character outside the
// basic plane, which needs a surrogate pair: C3 A9 counts 1, F0 9F 98 80 counts 2.
std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

// Joins the runs before tokenizing so that a change of formatting inside a word does not by itself
// split it. Empties runs and returns the offset after the last token, which the caller must carry
// on from.
std::uint64_t flush(std::vector<Run>& runs, std::uint64_t offset, const CompareOptions& options,
                    std::vector<Item>& items) {
  if (runs.empty()) return offset;
  std::string text;
  std::vector<std::size_t> starts;
  for (const auto& r : runs) {
    starts.push_back(text.size());
    text += r.text;
  }
  for (const auto& tok : words::tokens(text)) {
    Item item;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const std::size_t rs = starts[k], re = rs + runs[k].text.size();
      // Intersects the token with the run. For runs "Sup" and "plier" and a token at 0-8, the
      // slices are 0-3 and 3-8, giving one item with two pieces. Runs that miss the token, and
      // empty ones, give s >= e.
      const std::size_t s = std::max(rs, tok.start), e = std::min(re, tok.end);
      if (s >= e) continue;
      item.pieces.emplace_back(Piece::Text{text.substr(s, e - s), mark_names(runs[k].marks)});
      // Null marks are stored as an empty list, so marks and pieces stay parallel.
      item.marks.push_back(runs[k].marks ? *runs[k].marks : std::vector<Mark>{});
    }
    const std::string_view tt = std::string_view(text).substr(tok.start, tok.end - tok.start);
    item.space = tok.kind == words::TokenKind::Space;
    if (item.space) {
      // With spacing off the key stays unset, and diff then ignores differences in this item.
      if (options.spacing) item.key = "s:" + std::string(tt);
    } else {
      // Quotes are normalized in the key only; the pieces keep the text as written. The prefix
      // stops a word from matching another kind of item with the same letters.
      item.key = "t:" + (options.quotes ? std::string(tt) : words::plain_quotes(tt));
    }
    item.start = offset;
    offset += utf16_length(tt);
    item.end = offset;
    items.push_back(std::move(item));
  }
  runs.clear();
  return offset;
}

// Each inline that is not text takes one offset unit: in "ab", footnote, "c", the footnote spans
// 2-3 and "c" spans 3-4.
std::vector<Item> inline_items(const std::vector<Inline>& inlines, const Numbers& numbers,
                               const CompareOptions& options, const IdMap& map, bool map_ids) {
  std::vector<Item> items;
  std::vector<Run> runs;
  std::uint64_t offset = 0;
  for (const auto& in : inlines) {
    if (const auto* t = in.get_if<Text>()) {
      runs.push_back(Run{t->text, &t->marks});
      continue;
    }
    // Pending text must be emitted first, or this item would land ahead of it and take its offset.
    offset = flush(runs, offset, options, items);
    Item item;
    item.start = offset;
    item.end = ++offset;
    if (const auto* f = in.get_if<Footnote>()) {
      item.pieces.emplace_back(Piece::Footnote{f->id, numbers.footnote(f->id), footnote_text(*f)});
      // The key holds the mapped id, not the number or body, so a renumbered or edited footnote
      // still matches here.
      item.key = ov_model::concat({"f:", mapped(f->id, map, map_ids).str()});
    } else if (const auto* x = in.get_if<Xref>()) {
      item.pieces.emplace_back(Piece::Xref{x->target, xref_shown(*x, numbers)});
      // Document, target and form all enter the key, but the shown text does not: a reference
      // whose target was merely renumbered still matches.
      std::string key = "x:";
      if (x->doc) key += *x->doc + "/";
      key += mapped(x->target, map, map_ids).str();
      key += ':';
      key += form_key(x->form);
      item.key = std::move(key);
    } else {
      item.pieces.emplace_back(Piece::Break{});
      item.key = "b";
    }
    items.push_back(std::move(item));
  }
  flush(runs, offset, options, items);
  return items;
}

// Treats the string as one unmarked run, so its keys agree with those inline_items gives for the
// same text.
std::vector<Item> plain_items(std::string_view text, const CompareOptions& options) {
  std::vector<Item> items;
  static const std::vector<Mark> no_marks;
  std::vector<Run> runs{Run{text, &no_marks}};
  flush(runs, 0, options, items);
  return items;
}

// Joins neighbouring text across item borders when the mark names agree, so a phrase of many
// tokens comes back as one piece. A last beyond the list is cut off at its end.
std::vector<Piece> pieces(const std::vector<Item>& items, std::size_t first, std::size_t last) {
  std::vector<Piece> out;
  for (std::size_t i = first; i < last && i < items.size(); ++i) {
    for (const auto& p : items[i].pieces) {
      const auto* t = p.get_if<Piece::Text>();
      // Looked up afresh for each piece, since push_back may move the elements of out.
      Piece::Text* prev = out.empty() ? nullptr : out.back().get_if<Piece::Text>();
      if (t && prev && prev->marks == t->marks)
        prev->text += t->text;
      else
        out.push_back(p);
    }
  }
  return out;
}

std::vector<Piece> pieces(const std::vector<Item>& items) { return pieces(items, 0, items.size()); }

std::vector<Piece> all_pieces(const std::vector<Inline>& inlines, const Numbers& numbers,
                              const CompareOptions& options) {
  // Keys are dropped by pieces, so no id mapping is needed.
  static const IdMap none;
  return pieces(inline_items(inlines, numbers, options, none, false));
}

std::vector<Piece> plain_pieces(std::string_view text) {
  std::vector<Piece> out;
  if (!text.empty()) out.emplace_back(Piece::Text{std::string(text), {}});
  return out;
}

std::string pieces_text(const std::vector<Piece>& ps) {
  std::string out;
  for (const auto& p : ps) {
    if (const auto* t = p.get_if<Piece::Text>())
      out += t->text;
    else if (const auto* x = p.get_if<Piece::Xref>())
      out += x->text;
    else if (const auto* f = p.get_if<Piece::Footnote>())
      out += "[footnote " + (f->number ? std::to_string(*f->number) : std::string("?")) + "]";
    else
      out += '\n';
  }
  return out;
}

std::string mark_noun(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"definition", "term definition"}, {"term_ref", "defined-term mark"},
      {"link", "link"},                  {"strong", "bold"},
      {"em", "italic"},                  {"underline", "underline"},
      {"strike", "strike-through"},      {"small_caps", "small capitals"},
      {"caps", "capitals"},              {"sup", "superscript"},
      {"sub", "subscript"},              {"font", "font"},
      {"highlight", "highlight"}};
  for (const auto& [k, v] : table)
    if (k == name) return std::string(v);
  return std::string(name);
}

// Walks the matched pairs in order and emits a hunk for each gap between them. ka and kb translate
// positions among keyed items back to item indices; p and q are positions, i and j indices.
std::vector<Hunk> diff(const std::vector<Item>& a, const std::vector<Item>& b) {
  std::vector<std::size_t> ka, kb;  // indices of keyed items
  std::vector<std::string_view> keys_a, keys_b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].key) {
      ka.push_back(i);
      keys_a.push_back(*a[i].key);
    }
  for (std::size_t j = 0; j < b.size(); ++j)
    if (b[j].key) {
      kb.push_back(j);
      keys_b.push_back(*b[j].key);
    }
  std::vector<lcs::Pair> matches;
  lcs::solve(std::span<const std::string_view>(keys_a), std::span<const std::string_view>(keys_b), 0, 0,
             matches);
  // An end marker one past both lists, so a change after the last match is handled like any other
  // gap. It is no real match, hence the check on m + 1 below.
  matches.emplace_back(ka.size(), kb.size());

  std::vector<Hunk> hunks;
  struct FormatRun {
    std::size_t old_first, old_last, new_first, new_last;  // item indices, inclusive
  };
  std::optional<FormatRun> pending;
  // Emits the open formatting run, if there is one, and clears it.
  const auto close = [&] {
    if (!pending) return;
    const Range o{pending->old_first, pending->old_last + 1};
    const Range n{pending->new_first, pending->new_last + 1};
    Hunk h = make_hunk(a, o, b, n);
    // Names are gathered over the whole run, not item by item. If one word gains bold and another
    // loses it, both sets contain it and neither list reports it.
    std::set<std::string> on_old, on_new;
    for (std::size_t i = o.first; i < o.last; ++i)
      for (const auto& ms : a[i].marks)
        for (const auto& m : ms) on_old.emplace(m.type_name());
    for (std::size_t j = n.first; j < n.last; ++j)
      for (const auto& ms : b[j].marks)
        for (const auto& m : ms) on_new.emplace(m.type_name());
    std::string detail;
    const auto add = [&](const std::string& t) {
      if (!detail.empty()) detail += "; ";
      detail += t;
    };
    for (const auto& name : on_new)
      if (!on_old.count(name)) add(mark_noun(name) + " added");
    for (const auto& name : on_old)
      if (!on_new.count(name)) add(mark_noun(name) + " removed");
    if (detail.empty()) detail = "formatting changed";
    h.detail = std::move(detail);
    h.format = true;
    hunks.push_back(std::move(h));
    pending.reset();
  };

  std::optional<lcs::Pair> prev;
  for (std::size_t m = 0; m < matches.size(); ++m) {
    const auto [p, q] = matches[m];
    const std::size_t first_p = prev ? prev->first + 1 : 0;
    const std::size_t first_q = prev ? prev->second + 1 : 0;
    if (p > first_p || q > first_q) {
      // The formatting run lies before this gap, so it has to be emitted first to keep hunks in
      // order.
      close();
      // A side with unmatched items spans from the first to the last of them, including unkeyed
      // spaces between. A side without any is an empty range just after the previous match, or at
      // 0.
      Range o, n;
      if (p > first_p)
        o = Range{ka[first_p], ka[p - 1] + 1};
      else
        o.first = o.last = prev ? ka[prev->first] + 1 : 0;
      if (q > first_q)
        n = Range{kb[first_q], kb[q - 1] + 1};
      else
        n.first = n.last = prev ? kb[prev->second] + 1 : 0;
      // A pure insertion takes one adjoining space along. Going from "a b" to "a x b" reports "x
      // "; at the end of the text, where no item follows, the space before is used.
      if (o.empty()) {
        if (n.last < b.size() && b[n.last].space && n.last + 1 < b.size())
          ++n.last;
        else if (n.first > 0 && b[n.first - 1].space)
          --n.first;
      } else if (n.empty()) {
        // A deletion that took the space before it must leave the new position ahead of any space.
        // Otherwise the position moves past the spaces: from "a b c" to "a c", "b " is removed and
        // the new position goes from 1 to 2.
        bool took_before = false;
        if (o.last < a.size() && a[o.last].space && o.last + 1 < a.size()) {
          ++o.last;
        } else if (o.first > 0 && a[o.first - 1].space) {
          --o.first;
          took_before = true;
        }
        if (!took_before)
          while (n.first < b.size() && b[n.first].space) n.last = ++n.first;
      }
      hunks.push_back(make_hunk(a, o, b, n));
    }
    if (m + 1 < matches.size()) {
      const std::size_t i = ka[p], j = kb[q];
      if (same_marks(a[i], b[j])) {
        close();
      } else if (pending) {
        // Consecutive matches with differing marks grow one run, and the indices are inclusive, so
        // close adds one.
        pending->old_last = i;
        pending->new_last = j;
      } else {
        pending = FormatRun{i, i, j, j};
      }
    }
    prev = matches[m];
  }
  // A formatting run that reaches the last match has no gap after it to close it.
  close();
  return hunks;
}

}  // namespace ov_redline::inline_

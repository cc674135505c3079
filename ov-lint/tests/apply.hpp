/*
 * Finds the inline list that an issue points at by block id and heading flag, cuts its text at the
 * issue's UTF-16 offsets, and rebuilds the list with the range either marked as a defined term or
 * swapped for one cross-reference. The lookup recurses through clauses, lists, tables and
 * footnotes and returns a pointer into the document, so the edit happens in place. The new list is
 * assigned as the last step, so a refused fix leaves the document unchanged and takes no id from
 * the generator.
 */
#pragma once
// A test-only applier of lint fixes, doing to a document what the page's editor does:
// a definition mark over the issue's range, or the range replaced by a cross-reference.

#include <optional>
#include <string>
#include <vector>

#include "ov_lint/lint.hpp"
#include "ov_model/model.hpp"

namespace apply {

using namespace ov_model;

namespace detail {

inline std::vector<Inline>* find(std::vector<Block>& blocks, const Id& id, bool heading);

// Tests the paragraph's own id first, then goes down into its footnotes to any depth. With heading
// set nothing here can match, because paragraphs have no heading.
inline std::vector<Inline>* in_paragraph(Paragraph& p, const Id& id, bool heading) {
  if (!heading && p.id == id) return &p.inlines;
  for (auto& i : p.inlines)
    if (auto* f = i.get_if<Footnote>())
      for (auto& fp : f->paragraphs)
        if (auto* hit = in_paragraph(fp, id, heading)) return hit;
  return nullptr;
}

inline std::vector<Inline>* in_inlines(std::vector<Inline>& in, const Id& id, bool heading) {
  for (auto& i : in)
    if (auto* f = i.get_if<Footnote>())
      for (auto& fp : f->paragraphs)
        if (auto* hit = in_paragraph(fp, id, heading)) return hit;
  return nullptr;
}

inline std::vector<Inline>* find(std::vector<Block>& blocks, const Id& id, bool heading) {
  for (auto& b : blocks) {
    if (auto* p = b.get_if<Paragraph>()) {
      if (auto* hit = in_paragraph(*p, id, heading)) return hit;
    } else if (auto* c = b.get_if<Clause>()) {
      // A clause id matches only together with the heading flag. With heading false the clause has
      // no inline list of its own to return.
      if (heading && c->id == id) return &c->heading;
      if (auto* hit = in_inlines(c->heading, id, heading)) return hit;
      if (auto* hit = find(c->children, id, heading)) return hit;
    } else if (auto* l = b.get_if<List>()) {
      for (auto& item : l->items)
        if (auto* hit = find(item.blocks, id, heading)) return hit;
    } else if (auto* t = b.get_if<Table>()) {
      for (auto& r : t->rows)
        for (auto& cell : r.cells)
          if (auto* hit = find(cell.blocks, id, heading)) return hit;
    }
  }
  return nullptr;
}

// The byte offset in UTF-8 text of a UTF-16 offset, or none inside a character.
inline std::optional<std::size_t> byte_at(const std::string& s, std::size_t units) {
  std::size_t b = 0, u = 0;
  // The lead byte gives each character's length, and a four-byte character counts as two UTF-16
  // units. In "the “Buyer”", unit 5 is byte 7, since “ is one unit but three bytes.
  while (u < units) {
    if (b >= s.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(s[b]);
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    b += len;
    u += len == 4 ? 2 : 1;
  }
  // An offset between the two halves of a surrogate pair overshoots: with a four-byte character at
  // the start, asking for 1 unit ends with u at 2.
  if (u != units) return std::nullopt;
  return b;
}

inline std::size_t units_of(const std::string& s) {
  std::size_t u = 0;
  for (std::size_t b = 0; b < s.size();) {
    const auto c = static_cast<unsigned char>(s[b]);
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    b += len;
    u += len == 4 ? 2 : 1;
  }
  return u;
}

}  // namespace detail

// Applies the issue's fix; false when it has none, it cannot be applied to a document
// (removing a lock), or the range no longer holds what the fix expects.
inline bool fix(Document& d, const ov_lint::Issue& issue, IdGen& ids) {
  if (!issue.fix) return false;
  const auto* mark = issue.fix->get_if<ov_lint::Fix::MarkDefinition>();
  const auto* ref = issue.fix->get_if<ov_lint::Fix::MakeReference>();
  if (!mark && !ref) return false;
  std::vector<Inline>* in = detail::find(d.blocks, issue.at.block, issue.at.heading);
  // The signature intro is stored outside the block tree, so the search above cannot reach it.
  if (!in && d.signature && !issue.at.heading) in = detail::in_paragraph(d.signature->intro, issue.at.block, false);
  if (!in) return false;
  const std::size_t from = issue.at.start, to = issue.at.end;
  std::vector<Inline> before, inside, after;
  std::size_t off = 0;
  for (const auto& i : *in) {
    const auto* t = i.get_if<Text>();
    // Anything that is not text, such as a footnote or a line break, takes one unit.
    const std::size_t len = t ? detail::units_of(t->text) : 1;
    const std::size_t a = off, b = off + len;
    off = b;
    if (b <= from) {
      before.push_back(i);
    } else if (a >= to) {
      after.push_back(i);
    } else if (!t) {
      return false;  // an object inside the range
    } else {
      // For "see clause 4.2." and the range 11 to 14, the pieces are "see clause ", "4.2" and ".".
      // The comparison with a keeps the unsigned subtraction from wrapping when the range began in
      // an earlier inline.
      const auto cut1 = detail::byte_at(t->text, from > a ? from - a : 0);
      const auto cut2 = detail::byte_at(t->text, std::min(to, b) - a);
      if (!cut1 || !cut2) return false;
      if (*cut1 > 0) before.push_back(Text{t->text.substr(0, *cut1), t->marks});
      inside.push_back(Text{t->text.substr(*cut1, *cut2 - *cut1), t->marks});
      if (*cut2 < t->text.size()) after.push_back(Text{t->text.substr(*cut2), t->marks});
    }
  }
  if (inside.empty()) return false;
  std::vector<Inline> out = std::move(before);
  if (mark) {
    std::string text;
    for (const auto& i : inside) text += i.get_if<Text>()->text;
    // Formatting may split the term over several inlines, so the pieces are joined before the
    // comparison.
    if (text != mark->text) return false;
    // One id serves all the pieces, so a term split by formatting stays a single term.
    const Id term = ids.next_id();
    for (auto& i : inside) {
      auto* t = i.get_if<Text>();
      t->marks.insert(t->marks.begin(), Mark::Definition{term});
      out.push_back(std::move(i));
    }
  } else {
    out.push_back(Xref{ref->target, ref->form, std::nullopt, std::nullopt});
  }
  for (auto& i : after) out.push_back(std::move(i));
  *in = std::move(out);
  return true;
}

}  // namespace apply

// The tracked-change writers the body writer calls: wrapping content, deleted pieces inside a
// paragraph, move ranges, and where deleted and moved-away blocks are shown. Without revisions
// every one of them leaves the content as it is.

#include <algorithm>

#include "body/writer.hpp"
#include "ov_docx/xml.hpp"

namespace ov_docx::body {

namespace {
void replace_all(std::string& s, std::string_view a, std::string_view b) {
  // Continues after the inserted text, so a replacement that contains the search text is not
  // replaced again. The search text must not be empty.
  for (std::size_t at = s.find(a); at != std::string::npos; at = s.find(a, at + b.size())) s.replace(at, a.size(), b);
}
}  // namespace

std::string Writer::tracked(const std::string& xml, Mode m) {
  // Empty content gets no wrapper, so an unresolved reference leaves no empty revision behind.
  if (xml.empty() || m == 0 || m > 4) return xml;
  std::string inner = xml;
  // Deleted text must stand in w:delText. The trailing space in the search keeps elements such as
  // w:tab out of it, so runs have to write w:t with an attribute.
  if (m == 2) {
    replace_all(inner, "<w:t ", "<w:delText ");
    replace_all(inner, "</w:t>", "</w:delText>");
  }
  const std::string name(revisions::element_name(m));
  return "<w:" + name + " " + attrs() + ">" + inner + "</w:" + name + ">";
}

std::string Writer::deleted(const std::vector<ov_redline::Piece>& pieces) {
  std::string out;
  // Each piece gets a deletion of its own, in list order, with the properties rebuilt from its
  // mark names.
  for (const auto& p : pieces) {
    if (const auto* t = p.get_if<ov_redline::piece::Text>()) {
      out += tracked(run(t->text, revisions::rpr_of_names(t->marks)), 2);
    } else if (const auto* x = p.get_if<ov_redline::piece::Xref>()) {
      out += tracked(run(x->text, ""), 2);
    } else if (p.is<ov_redline::piece::Break>()) {
      out += tracked("<w:r><w:br/></w:r>", 2);
    } else if (const auto* f = p.get_if<ov_redline::piece::Footnote>()) {
      // Footnotes cannot nest, so one met while a note is being written is dropped.
      if (in_footnote) continue;
      const std::size_t n = footnote_slots.size() + 1;
      // Three sets of attributes for the note's paragraph mark, its number and its text. The
      // wrappers are written by hand, so the change to w:delText is made by hand too.
      const std::string a1 = attrs(), a2 = attrs(), a3 = attrs();
      std::string text = run(" " + f->text, "");
      replace_all(text, "<w:t ", "<w:delText ");
      replace_all(text, "</w:t>", "</w:delText>");
      footnote_slots.push_back("<w:footnote w:id=\"" + std::to_string(n) +
                               "\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/><w:rPr><w:del " + a1 +
                               "/></w:rPr></w:pPr><w:del " + a2 +
                               "><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>"
                               "</w:del><w:del " + a3 + ">" + text + "</w:del></w:p></w:footnote>");
      out += tracked("<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference w:id=\"" +
                         std::to_string(n) + "\"/></w:r>",
                     2);
    }
  }
  return out;
}

// Shows the old blocks that followed the given one under the given parent; an empty after means
// those at its start. Nothing is shown while old content is itself being written, in modes 2 and
// 3.
void Writer::lefts(const std::optional<Id>& parent, const std::optional<Id>& after, const Context& ctx) {
  if (!revs || mode == 2 || mode == 3) return;
  for (const auto& l : revs->take([&](const revisions::Left& l) { return l.parent == parent && l.after == after; }))
    show_left(l, ctx);
}

void Writer::lefts_in(const Id& parent, std::int32_t level) {
  if (!revs || mode == 2 || mode == 3) return;
  for (const auto& l : revs->take([&](const revisions::Left& l) { return l.parent == parent; }))
    show_left(l, Context{0, level});
}

// The outer optional says whether to filter by predecessor at all; an empty inner one selects
// entries at the start of the note.
std::vector<revisions::Left> Writer::note_lefts(const Id& footnote, const std::optional<std::optional<Id>>& after) {
  if (!revs) return {};
  return revs->take([&](const revisions::Left& l) { return l.parent == footnote && (!after || l.after == *after); });
}

void Writer::remaining_lefts() {
  if (!revs) return;
  // Accepts every entry, so it must run after the calls that place old blocks beside their
  // neighbours.
  for (const auto& l : revs->take([](const revisions::Left&) { return true; })) show_left(l, Context{});
}

namespace {
// The grid slots of a base row shown on its own: its cells side by side, none spanning rows,
// clipped to the table's columns.
std::vector<Slot> lone_row(const ov_model::Row& r, std::size_t columns) {
  std::vector<Slot> slots;
  std::size_t used = 0;
  for (const auto& cell : r.cells) {
    if (used >= columns) break;
    // A span of 0 counts as 1, and the last cell is cut to the columns left: spans 2 and 2 in a
    // table of three columns become 2 and 1.
    const auto span = static_cast<std::uint32_t>(
        std::min<std::size_t>(std::max<std::uint32_t>(cell.colspan, 1), columns - used));
    slots.push_back(Slot{Slot::Kind::Cell, &cell, span, 1});
    used += span;
  }
  return slots;
}
}  // namespace

void Writer::show_left(const revisions::Left& left, const Context& ctx) {
  if (!revs) return;
  const auto found = revs->old_index.find(left.id);
  if (found == revs->old_index.end()) return;
  const auto& old = found->second.value;
  const bool is_row = std::holds_alternative<const ov_model::Row*>(old);
  const Mode saved = mode;
  // A row is always shown as deleted, even when it was moved.
  mode = left.moved && !is_row ? 3 : 2;
  // Old content is numbered by the base document, and quiet keeps its unresolved references out of
  // the report. The numbering swap, quiet and the mode are undone at the end, so no return may be
  // added in between.
  if (base_numbers) std::swap(numbers, *base_numbers);
  quiet = true;
  if (left.moved) range_start("moveFrom", left.number);

  // The context decides the form. Kind 2 is a table, where only rows are shown; kind 1 shows list
  // items as items. Elsewhere items and rows give up their blocks one after another.
  if (const auto* b = std::get_if<const ov_model::Block*>(&old)) {
    if (ctx.kind != 2) block_inner(**b, ctx.indent, ctx.depth);
  } else if (const auto* it = std::get_if<const ov_model::ListItem*>(&old)) {
    if (ctx.kind == 1) item(**it, ctx.num_id, ctx.indent, ctx.depth);
    else if (ctx.kind == 0)
      for (const auto& k : (*it)->blocks) block_inner(k, ctx.indent, ctx.depth);
  } else if (const auto* r = std::get_if<const ov_model::Row*>(&old)) {
    if (ctx.kind == 2) {
      row((*r)->header, lone_row(**r, ctx.columns), ctx.columns, ctx.column_width, true);
    } else {
      for (const auto& cell : (*r)->cells)
        for (const auto& k : cell.blocks) block_inner(k, ctx.indent, ctx.depth);
    }
  } else if (const auto* p = std::get_if<const ov_model::Paragraph*>(&old)) {
    ov_model::Paragraph copy = **p;
    copy.style = "footnote";
    const std::string props = ppr(copy, ParaOpts{});
    paragraph_with(copy.id, props, copy.inlines, false);
  }

  if (left.moved) range_end();
  if (base_numbers) std::swap(numbers, *base_numbers);
  quiet = false;
  mode = saved;
}

// No value means the id is not tracked as a whole or the mode is not 0; otherwise the bool tells
// moved from new.
std::optional<bool> Writer::whole_of(const Id& id) const {
  if (mode != 0 || !revs) return std::nullopt;
  auto it = revs->whole.find(id);
  if (it == revs->whole.end()) return std::nullopt;
  return it->second.moved;
}

void Writer::range_start(const std::string& kind, std::uint32_t number) {
  // Reads ahead the id that attrs() is expected to draw, because range_end must repeat it. The
  // start is only stored here; the next paragraph outside a footnote writes it.
  const std::uint32_t n = rev + 1;
  pending_range_start = "<w:" + kind + "RangeStart " + attrs() + " w:date=\"" + date_text + "\" w:name=\"move" +
                        std::to_string(number) + "\"/>";
  open_ranges.emplace_back(kind, n);
}

void Writer::range_end() {
  if (open_ranges.empty()) return;
  const auto [kind, n] = open_ranges.back();
  open_ranges.pop_back();
  // A start still pending means no paragraph took it, so the end is dropped along with it.
  if (!pending_range_start.empty()) {
    pending_range_start.clear();
    return;
  }
  // The end goes inside the last paragraph written, just before its closing tag.
  const auto at = output.rfind("</w:p>");
  if (at == std::string::npos) return;
  output.insert(at, "<w:" + kind + "RangeEnd w:id=\"" + std::to_string(n) + "\"/>");
}

}  // namespace ov_docx::body

/*
 * Turns a paragraph's content into marked inline text and anchors comments in it. inlines sets up
 * the paragraph's state and calls walk, which looks through wrappers and passes each run to run.
 * There text collects in pending until flush emits it, and chars counts what was emitted in UTF-16
 * units, the measure comment points use. The field stack is not reset between paragraphs, so a
 * field may begin in one and end in another.
 */
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/cx.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/comments.hpp"
#include "text.hpp"

namespace ov_docx::import {
namespace {

using ov_model::Inline;
using ov_model::Mark;

// Takes the first choice and ignores the fallback, so that alternate content is read once. Without
// a choice the node is null.
xml::Node first_choice(xml::Node alternate) {
  for (xml::Node d : alternate.descendant_elements())
    if (d != alternate && d.local() == "Choice") return d;
  return {};
}

// "FF8800" becomes "#ff8800". Anything but six hex digits gives an empty string, which leaves the
// colour unset.
std::string lower_hex_colour(std::string_view c) {
  if (c.size() != 6) return {};
  std::string out = "#";
  for (char ch : c) {
    const char l = detail::ascii_lower(ch);
    if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return {};
    out += l;
  }
  return out;
}

// Font, size and colour become marks only where they differ from look, the paragraph style's own
// appearance. The other marks depend on eff alone.
std::vector<Mark> marks_of(const Props& eff, const Props& look, const std::optional<std::string>& link) {
  std::vector<Mark> marks;
  if (link) marks.emplace_back(Mark::Link{*link});
  if (eff.bold == Tri::on) marks.emplace_back(Mark::Strong{});
  if (eff.italic == Tri::on) marks.emplace_back(Mark::Em{});
  if (eff.underline && *eff.underline != Underline::none)
    marks.emplace_back(Mark::Underline{*eff.underline == Underline::double_});
  if (eff.strike == Tri::on) marks.emplace_back(Mark::Strike{});
  if (eff.small_caps == Tri::on) marks.emplace_back(Mark::SmallCaps{});
  if (eff.caps == Tri::on) marks.emplace_back(Mark::Caps{});
  if (eff.vert_align == 1) marks.emplace_back(Mark::Sup{});
  if (eff.vert_align == -1) marks.emplace_back(Mark::Sub{});
  Mark::Font font;
  if (eff.font) {
    std::string mine = ours(*eff.font);
    // Both names are compared after ours has mapped them, so two fonts that map to the same one
    // need no mark.
    if (!(look.font && ours(*look.font) == mine)) font.family = std::move(mine);
  }
  // A style without a size counts as 20, so a run of 20 needs no mark there, while one of 24 does.
  if (eff.size_hpt && *eff.size_hpt != look.size_hpt.value_or(20)) font.size_hpt = eff.size_hpt;
  if (eff.color) {
    const std::string lowered = detail::ascii_lower(*eff.color);
    const bool same = look.color && detail::ascii_lower(*look.color) == lowered;
    // Black and automatic both count as ordinary text.
    if (lowered != "000000" && lowered != "auto" && !same) {
      std::string hex = lower_hex_colour(*eff.color);
      if (!hex.empty()) font.color = std::move(hex);
    }
  }
  if (font.family || font.size_hpt || font.color) marks.emplace_back(std::move(font));
  if (eff.highlight && *eff.highlight != "none") marks.emplace_back(Mark::Highlight{*eff.highlight});
  return marks;
}

}  // namespace

// Saves current and chars and puts them back at the end, so reading one paragraph does not disturb
// the position in another.
std::vector<Inline> Cx::inlines(xml::Node p, std::optional<std::string_view> style, const ov_model::Id& id) {
  const Props look = sheet.para_props(style);
  auto saved_current = current;
  const std::size_t saved_chars = chars;
  current = std::pair{id, false};
  chars = 0;
  // Comments waiting for a paragraph start at offset 0 of this one.
  for (const std::string& c : pending_starts) comment_starts.insert_or_assign(c, Point{id, false, 0});
  pending_starts.clear();
  std::vector<Inline> out;
  walk(p, out, std::nullopt, look);
  // Must come before chars is restored, as it records where this paragraph ends.
  last_end = Point{id, false, chars};
  merge(out);
  current = saved_current;
  chars = saved_chars;
  return out;
}

// Passes link down through the wrappers, so that runs inside a hyperlink get its target however
// deep they lie.
void Cx::walk(xml::Node container, std::vector<Inline>& out, const std::optional<std::string>& link,
              const Props& look) {
  for (xml::Node el : container.elements()) {
    if (el.ns() != ns::w) {
      if (el.ns() == ns::mc && el.local() == "AlternateContent") {
        if (xml::Node choice = first_choice(el)) walk(choice, out, link, look);
      } else if (el.local().starts_with("oMath")) {
        note("math");
      }
      continue;
    }
    const std::string_view name = el.local();
    if (name == "r") {
      run(el, out, link, look);
    } else if (name == "ins" || name == "moveTo") {
      note("tracked-change");
      // A refused insertion is skipped with all it holds. An accepted one clears in_deleted, so a
      // refused deletion around it does not let its delText through.
      if (accepted(el)) {
        const bool saved = in_deleted;
        in_deleted = false;
        walk(el, out, link, look);
        in_deleted = saved;
      }
    } else if (name == "del" || name == "moveFrom") {
      note("tracked-change", tracked_text(el));
      // An accepted deletion drops its content. A refused one is read with in_deleted set, which
      // makes run take delText as ordinary text.
      if (!accepted(el)) {
        const bool saved = in_deleted;
        in_deleted = true;
        walk(el, out, link, look);
        in_deleted = saved;
      }
    } else if (name == "sdt") {
      note("content-control");
      if (xml::Node content = sdt_content(el)) walk(content, out, link, look);
    } else if (name == "dir" || name == "bdo" || name == "smartTag" || name == "customXml" || name == "sdtContent") {
      walk(el, out, link, look);
    } else if (name == "hyperlink") {
      // The target changes only for an external relationship that passes is_safe_link. Otherwise
      // the text is kept with the link already in force, if any.
      std::optional<std::string> target = link;
      if (auto rid = el.attr(ns::r, "id")) {
        auto it = rels.by_id.find(*rid);
        if (it != rels.by_id.end() && it->second.external) {
          if (ov_model::is_safe_link(it->second.target))
            target = it->second.target;
          else
            note("link-other", it->second.target);
        }
      }
      walk(el, out, target, look);
    } else if (name == "fldSimple") {
      const std::string_view instr = el.attr(ns::w, "instr").value_or("");
      field_shown(instr);
      // The result of a table of contents is dropped, as skipping does for the complex form.
      if (Field::kind(instr) != "TOC") walk(el, out, link, look);
    } else if (name == "commentRangeStart") {
      if (auto id = el.attr(ns::w, "id"); id && current)
        comment_starts.insert_or_assign(std::string(*id), Point{current->first, current->second, chars});
    } else if (name == "commentRangeEnd") {
      auto id = el.attr(ns::w, "id");
      if (!id) continue;
      // An end without a known start is ignored. The start is erased on use, so a second end with
      // the same id has no effect. Start and end may lie in different paragraphs.
      auto start = comment_starts.find(*id);
      if (start == comment_starts.end()) continue;
      Point from = start->second;
      comment_starts.erase(start);
      if (current)
        comment_ranges.insert_or_assign(std::string(*id),
                                        std::pair{from, Point{current->first, current->second, chars}});
    }
  }
}

void Cx::flush(std::string& pending, std::vector<Inline>& out, const std::vector<Mark>& marks) {
  if (pending.empty()) return;
  // Count before the move, which empties the string. A character outside the basic plane counts as
  // 2.
  chars += ov_model::comments::utf16_length(pending);
  out.emplace_back(ov_model::Text{std::move(pending), marks});
  pending.clear();
}

// Moves the note's paragraphs out of notes and erases the entry, so a second reference to the same
// note adds nothing.
void Cx::reference(xml::Node ref, std::string_view kind, std::string& pending, std::vector<Inline>& out,
                   const std::vector<Mark>& marks) {
  auto id = ref.attr(ns::w, "id");
  if (!id) return;
  auto it = notes.find(std::pair{std::string(kind), std::string(*id)});
  if (it == notes.end()) return;
  std::vector<ov_model::Paragraph> paragraphs = std::move(it->second);
  notes.erase(it);
  // Text before the reference must be emitted first, to keep both the order in out and the offsets
  // right.
  flush(pending, out, marks);
  // A footnote always holds at least one paragraph.
  if (paragraphs.empty()) {
    ov_model::Paragraph p = empty(gen);
    p.style = "footnote";
    paragraphs.push_back(std::move(p));
  }
  out.emplace_back(ov_model::Footnote{mint(ref), std::move(paragraphs)});
  chars += 1;
}

void Cx::run(xml::Node r, std::vector<Inline>& out, const std::optional<std::string>& link, const Props& look) {
  xml::Node rpr = w(r, "rPr");
  if (xml::Node change = w(rpr, "rPrChange")) {
    note("tracked-change");
    // Refusing a formatting change means using the old properties stored inside it.
    if (!accepted(change)) rpr = w(change, "rPr");
  }
  Props styled;
  // The chain runs from the nearest style to its root, so here each base goes under what is
  // already gathered. The run's own properties then go on top.
  if (auto rstyle = child_val(rpr, "rStyle"))
    for (const Style* s : sheet.chain(*rstyle)) styled = styled.over(s->props);
  const Props eff = Props::read(rpr, Theme{}).over(styled);
  const std::vector<Mark> marks = marks_of(eff, look, link);
  const bool hidden = eff.hidden == Tri::on;

  std::string pending;
  for (xml::Node el : r.elements()) {
    // Field marks are handled before the skipping test. Otherwise the end of a hidden field would
    // never be seen and all later text would stay hidden.
    if (el.ns() == ns::w && (el.local() == "instrText" || el.local() == "fldChar")) {
      if (el.local() == "fldChar") {
        field_char(el);
      } else if (!fields.empty() && !fields.back().separated) {
        fields.back().code += el.text();
      }
      continue;
    }
    if (skipping()) continue;
    if (el.ns() == ns::mc) {
      if (el.local() == "AlternateContent") graphic(first_choice(el));
      continue;
    }
    if (el.ns() != ns::w) continue;
    const std::string_view name = el.local();
    if (name == "t") {
      // Hidden text is reported but neither emitted nor counted.
      if (hidden)
        note("hidden", el.text());
      else
        pending += el.text();
    } else if (name == "delText") {
      if (in_deleted) pending += el.text();
    } else if (name == "tab" || name == "ptab") {
      pending += '\t';
    } else if (name == "softHyphen") {
      pending += "\u00AD";
    } else if (name == "noBreakHyphen") {
      pending += "\u2011";
    } else if (name == "br" || name == "cr") {
      const auto type = el.attr(ns::w, "type");
      // A page break only sets a flag and adds nothing to the offsets, unlike a line break, which
      // counts as 1.
      if (type == "page") {
        inner_break = true;
      } else if (type == "column") {
        note("column-break");
      } else {
        flush(pending, out, marks);
        out.emplace_back(ov_model::HardBreak{});
        chars += 1;
      }
    } else if (name == "sym") {
      if (el.attr(ns::w, "char"))
        note("symbol", symbol_example(el));
      else
        note("symbol");
    } else if (name == "pict" || name == "object" || name == "drawing") {
      graphic(el);
    } else if (name == "footnoteReference") {
      reference(el, "footnote", pending, out, marks);
    } else if (name == "endnoteReference") {
      note("endnote");
      reference(el, "endnote", pending, out, marks);
    }
  }
  flush(pending, out, marks);
}

}  // namespace ov_docx::import

/*
 * Turns Word's block content into the model's nested blocks in two stages. items walks a container
 * and gives a flat list of paragraphs and tables, and paragraph settles for each paragraph its
 * text, its local formatting and whether it is a heading, clause, list item or body text. tree
 * then nests that list by clause level and list indent. The constructor must have seen the body
 * before that, as it finds out which numberings stand for clauses. Between paragraphs the object
 * carries page breaks, joins and comment points; fresh_story clears the breaks and joins, along
 * with open fields, before unrelated text is read.
 */
#include "ov_docx/import/cx.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::import {
namespace {

using ov_model::Block;
using ov_model::Id;
using ov_model::Paragraph;

struct NoteText {
  std::string_view key;
  Effect effect;
  std::string_view what;
  std::string_view why;
};

// note finds its effect and wording here by key, so a new kind of note needs a row in this table
// and the array size raised.
constexpr std::array<NoteText, 27> kNotes{{
    {"tracked-change", Effect::kept, "tracked changes",
     "kept as tracked changes, each in the name Word recorded, to accept or reject"},
    {"content-control", Effect::changed, "content controls", "kept as plain text"},
    {"alt-chunk", Effect::left, "embedded documents", "their content is not taken over"},
    {"empty-paragraph", Effect::changed, "empty paragraphs", "left out: the styles give the space between paragraphs"},
    {"page-break-inside", Effect::changed, "page breaks inside a paragraph",
     "the next paragraph starts the new page instead"},
    {"unnumbered-heading", Effect::changed, "headings without numbers", "they are numbered clauses here"},
    {"list-format", Effect::changed, "lists with other numbers", "numbered 1, 2, 3 here"},
    {"hidden", Effect::left, "hidden text", "it is not taken over"},
    {"column-break", Effect::left, "column breaks", "the text runs on"},
    {"symbol", Effect::left, "symbols from symbol fonts", "they are not taken over"},
    {"endnote", Effect::changed, "endnotes", "they are footnotes here"},
    {"link-other", Effect::changed, "links to other kinds of addresses", "kept as text, without the link"},
    {"math", Effect::left, "equations", "they are not taken over"},
    {"toc", Effect::left, "a table of contents", "the PDF export makes one, with the right page numbers"},
    {"ref-field", Effect::changed, "cross-references",
     "kept as the text Word showed; Insert Reference makes them live again"},
    {"seq-field", Effect::changed, "sequence numbers (SEQ fields)", "kept as the number Word showed"},
    {"page-field", Effect::changed, "page number fields", "kept as the number Word showed"},
    {"date-field", Effect::changed, "date fields", "kept as the date Word showed"},
    {"form-field", Effect::changed, "form fields", "kept as the text they showed"},
    {"link-field", Effect::changed, "link fields", "kept as their text"},
    {"field", Effect::changed, "fields (complex fields such as IF or MERGEFIELD)",
     "kept as the text Word showed; the field's code is gone"},
    {"nested-table", Effect::changed, "tables inside tables", "their cells are paragraphs of the outer cell"},
    {"text-box", Effect::left, "text boxes", "their text is not taken over"},
    {"object", Effect::left, "embedded objects", "they are not taken over"},
    {"image", Effect::left, "images", "images are not taken over yet"},
    {"section", Effect::left, "section breaks", "the document is one section here, laid out on the editor's pages"},
    {"landscape", Effect::left, "landscape pages", "the pages are upright here"},
}};

bool is_blank_inlines(const std::vector<ov_model::Inline>& inlines) {
  for (const auto& in : inlines) {
    const auto* t = in.get_if<ov_model::Text>();
    // An inline that is not text makes the content count as filled, even if it shows no words. An
    // empty list is blank.
    if (!t || !ov_model::utf8::is_blank(t->text)) return false;
  }
  return true;
}

// The abstract numbering of a numbering reference, when it names a known instance.
const Num* instance(const Numbering& numbering, const std::optional<NumPr>& ref) {
  // Word uses the number id 0 to switch off numbering that a style would give, so it is treated
  // like no reference.
  if (!ref || ref->num_id == "0") return nullptr;
  auto it = numbering.nums.find(ref->num_id);
  return it == numbering.nums.end() ? nullptr : &it->second;
}

}  // namespace

Cx::Cx(const StyleSheet& sheet_, const Numbering& numbering_, Rels rels_, ov_model::IdGen& gen_, Report& report_,
       xml::Node body)
    : sheet(sheet_), numbering(numbering_), rels(std::move(rels_)), gen(gen_), report(report_) {
  // The first way to spot clause numbering is its shape: the two top levels are decimal and the
  // second shows both numbers, as "%1.%2" does. Numberings without both levels cannot match.
  for (const auto& [id, levels] : numbering.abstracts) {
    auto l0 = levels.find(0);
    auto l1 = levels.find(1);
    if (l0 == levels.end() || l1 == levels.end()) continue;
    if (l0->second.format == "decimal" && l1->second.format == "decimal" &&
        l1->second.text.find("%1") != std::string::npos && l1->second.text.find("%2") != std::string::npos)
      clause_abstracts.insert(id);
  }
  // The second way is by use: a numbering that a heading directly in the body refers to, itself or
  // through its style, counts as clause numbering whatever its format. This runs before the
  // paragraphs are imported, so that a clause standing ahead of the first such heading is
  // recognised too.
  for (xml::Node p : body.elements()) {
    if (!p.is(ns::w, "p")) continue;
    xml::Node ppr = w(p, "pPr");
    auto style = child_val(ppr, "pStyle");
    if (sheet.role(style).kind != Role::Kind::Heading) continue;
    auto ref = num_pr(ppr);
    if (!ref) ref = sheet.num(style);
    if (!ref) continue;
    auto it = numbering.nums.find(ref->num_id);
    if (it != numbering.nums.end()) clause_abstracts.insert(it->second.abstract_id);
  }
}

// A key that is not in the table is ignored without a report.
void Cx::note(std::string_view key, std::optional<std::string> example) {
  for (const NoteText& n : kNotes)
    if (n.key == key) {
      report.note(n.key, n.effect, n.what, n.why, std::move(example));
      return;
    }
}

// Resets what one paragraph leaves for the next. Without it, a page break or a removed paragraph
// mark at the end of one text would act on the first paragraph of another. Comment points and
// recorded ids stay.
void Cx::fresh_story() {
  fields.clear();
  break_before = false;
  inner_break = false;
  merge_next = false;
  in_deleted = false;
}

// The place, made of part and element number, identifies the source element. An id already fixed
// for that place is reused instead of a new one, and the choice is recorded in ids either way.
Id Cx::mint(xml::Node element) {
  Place key{part, element.number()};
  auto fixed = fixed_ids.find(key);
  Id id = fixed != fixed_ids.end() ? fixed->second : gen.next_id();
  ids.insert_or_assign(std::move(key), id);
  return id;
}

Paragraph Cx::empty(ov_model::IdGen& gen) { return Paragraph{gen.next_id(), "body", std::nullopt, {}}; }

// Appends to out in document order and calls itself for wrappers such as content controls and
// tracked changes, so their content lands in the same flat list. Elements of other namespaces are
// passed over, except for the alternate content handled first.
void Cx::items(xml::Node container, std::vector<Item>& out) {
  for (xml::Node el : container.elements()) {
    if (el.ns() == ns::mc) {
      if (el.local() != "AlternateContent") continue;
      // The first Choice is taken and the rest left, since the alternatives hold the same content
      // in different forms and reading more than one would import it twice.
      for (xml::Node d : el.descendant_elements())
        if (d != el && d.local() == "Choice") {
          items(d, out);
          break;
        }
      continue;
    }
    if (el.ns() != ns::w) continue;
    const std::string_view name = el.local();
    if (name == "p") {
      paragraph(el, out);
    } else if (name == "tbl") {
      if (auto t = table(el)) out.emplace_back(std::move(*t));
    } else if (name == "sdt") {
      note("content-control");
      if (xml::Node content = sdt_content(el)) items(content, out);
    } else if (name == "ins" || name == "moveTo") {
      note("tracked-change");
      // An insertion that is not accepted is skipped with its content. The saved flag is put back
      // because changes can be nested: an insertion inside a deletion is read as not deleted, and
      // what follows it as deleted again.
      if (accepted(el)) {
        const bool saved = in_deleted;
        in_deleted = false;
        items(el, out);
        in_deleted = saved;
      }
    } else if (name == "del" || name == "moveFrom") {
      note("tracked-change");
      // The reverse of an insertion: content is read only while the deletion is not accepted, and
      // in_deleted marks it for that time.
      if (!accepted(el)) {
        const bool saved = in_deleted;
        in_deleted = true;
        items(el, out);
        in_deleted = saved;
      }
    } else if (name == "altChunk") {
      note("alt-chunk");
    } else if (name == "smartTag" || name == "customXml") {
      items(el, out);
    } else if (name == "commentRangeStart") {
      if (auto id = el.attr(ns::w, "id")) pending_starts.emplace_back(*id);
    } else if (name == "commentRangeEnd") {
      auto id = el.attr(ns::w, "id");
      if (!id) continue;
      auto start = comment_starts.find(*id);
      if (start == comment_starts.end()) continue;
      // Copied before the erase, which would leave start dangling. An end mark between blocks has
      // no text position of its own, so the range closes at last_end; if there is none, the
      // comment gets no range.
      Point from = start->second;
      comment_starts.erase(start);
      if (last_end) comment_ranges.insert_or_assign(std::string(*id), std::pair{from, *last_end});
    }
  }
}

// Keeps comment points right when one paragraph is joined to another: a point at offset 3 in a
// paragraph appended after 10 units of text moves to offset 13 of the earlier one. Open starts,
// finished ranges and last_end all have to follow.
void Cx::move_points(const Id& from, const Id& to, std::size_t shift) {
  auto move = [&](Point& p) {
    if (p.block != from) return;
    p.block = to;
    p.offset += shift;
  };
  for (auto& [_, p] : comment_starts) move(p);
  for (auto& [_, range] : comment_ranges) {
    move(range.first);
    move(range.second);
  }
  if (last_end) move(*last_end);
}

// Reads the text first, then deals with the paragraph mark, and only then works out alignment,
// numbering and indents. The two early returns, for a joined and for a blank paragraph, add
// nothing to out.
void Cx::paragraph(xml::Node p, std::vector<Item>& out) {
  const xml::Node own_ppr = w(p, "pPr");
  xml::Node ppr = own_ppr;
  if (xml::Node change = w(own_ppr, "pPrChange")) {
    note("tracked-change");
    // The change element holds the former properties. If the change is not accepted they decide
    // style and layout, while the paragraph mark and the section break are still read from
    // own_ppr.
    if (!accepted(change)) ppr = w(change, "pPr");
  }
  const std::optional<std::string_view> style = child_val(ppr, "pStyle");
  const Role role = sheet.role(style);

  // The id is needed before the text, because carrier and inlines both work with it.
  const Id id = mint(p);
  carrier(p, id);
  std::vector<ov_model::Inline> content = inlines(p, style, id);

  // The paragraph mark.
  bool mark_gone = false;
  {
    const xml::Node mark_rpr = w(own_ppr, "rPr");
    auto saved = current;
    // While the mark's changes are judged, current names this paragraph; the former value is put
    // back afterwards.
    current = std::pair{id, false};
    bool noted = false;
    for (xml::Node ch : mark_rpr.elements()) {
      const std::string_view name = ch.local();
      const bool ins = name == "ins" || name == "moveTo";
      const bool del = name == "del" || name == "moveFrom";
      if (!ins && !del) continue;
      const bool ok = accepted(ch);
      // The mark disappears if its insertion is refused or its deletion accepted, and this
      // paragraph then runs into the next.
      if ((ins && !ok) || (del && ok)) mark_gone = true;
      if (is_ins_del(ch)) noted = true;
    }
    if (noted) note("tracked-change");
    current = saved;
  }

  // A paragraph whose previous mark is gone joins it; with nothing to join it stands alone.
  if (merge_next && !out.empty() && std::holds_alternative<Para>(out.back())) {
    Para& prev = std::get<Para>(out.back());
    // Measured before the new text is appended, in UTF-16 units like the comment offsets; measured
    // later, it would count the new text as well. The joined paragraph gives up its own id, style
    // and numbering, and merge_next lets a chain of removed marks collect in the same prev.
    const std::size_t shift = ov_model::comments::utf16_length(ov_model::comments::anchor_text(prev.inlines));
    move_points(id, prev.id, shift);
    for (auto& in : content) prev.inlines.push_back(std::move(in));
    merge(prev.inlines);
    merge_next = mark_gone;
    return;
  }
  merge_next = mark_gone;
  // pending is a break left by earlier paragraphs, inner one found inside this paragraph. Both are
  // copied and cleared here so that the code below can set break_before afresh for the next
  // paragraph.
  const bool pending = break_before;
  const bool inner = inner_break;
  break_before = false;
  inner_break = false;

  // A blank paragraph is left out, but a page break it holds or was to receive passes to the next
  // one. merge_next is cleared because nothing was added that the next paragraph could join. One
  // that carries section properties is not reported as empty.
  if (is_blank_inlines(content)) {
    merge_next = false;
    break_before = pending || inner;
    if (!w(own_ppr, "sectPr")) note("empty-paragraph");
    return;
  }

  ov_model::Local local;
  if (inner) {
    break_before = true;
    note("page-break-inside");
  }
  if (pending) local.page_break_before = true;
  else if (xml::Node pb = w(ppr, "pageBreakBefore"); pb && on(pb)) local.page_break_before = true;

  // Alignment is kept only where it differs from the style's, which is the first one stated along
  // the style chain, or left if there is none. "center" on a centred style records nothing; "left"
  // on the same style is recorded.
  if (auto a = align(child_val(ppr, "jc"))) {
    ov_model::Align styled = ov_model::Align::left;
    for (const Style* s : sheet.chain(style))
      if (s->jc) {
        styled = *s->jc;
        break;
      }
    if (*a != styled) local.align = *a;
  }

  std::optional<NumPr> ref = num_pr(ppr);
  if (!ref) ref = sheet.num(style);
  const Num* num = instance(numbering, ref);
  std::string abstract;
  std::uint8_t ilvl = 0;
  if (num) {
    abstract = num->abstract_id;
    // The level comes from the reference itself, else from the numbering level tied to this
    // paragraph's style, else it stays 0.
    if (ref->ilvl) {
      ilvl = *ref->ilvl;
    } else if (style) {
      auto levels = numbering.abstracts.find(abstract);
      if (levels != numbering.abstracts.end())
        for (const auto& [n, level] : levels->second)
          if (level.style && *level.style == *style) {
            ilvl = n;
            break;
          }
    }
  }
  const bool clause_numbering = num && clause_abstracts.contains(abstract);
  // The level the reference names: the instance's override, else the abstract's.
  const Level* level = nullptr;
  if (num) {
    if (auto it = num->levels.find(ilvl); it != num->levels.end()) level = &it->second;
    if (!level)
      if (auto levels = numbering.abstracts.find(abstract); levels != numbering.abstracts.end())
        if (auto it = levels->second.find(ilvl); it != levels->second.end()) level = &it->second;
  }

  // Heading styles win over numbering, clause numbering wins over lists, and a paragraph with
  // neither keeps the default kind. The order matters because numbered headings also have a num.
  Kind kind;
  if (role.kind == Role::Kind::Heading) {
    kind.type = Kind::Type::Heading;
    if (!num) {
      note("unnumbered-heading", ov_model::plain_text(content));
      kind.level = role.level;
    } else {
      // Under clause numbering the numbering level counts, not the style's, so headings and
      // numbered clauses nest on the same scale.
      kind.level = clause_numbering ? ilvl : role.level;
    }
  } else if (clause_numbering) {
    kind.type = Kind::Type::Clause;
    kind.level = ilvl;
  } else if (num) {
    kind.type = Kind::Type::List;
    // Without a stated indent each level adds 720: level 0 gets 720 and level 2 gets 2160. tree
    // nests lists by this value alone, so it has to grow with the level.
    kind.indent_tw = level && level->indent ? *level->indent : (static_cast<std::int32_t>(ilvl) + 1) * 720;
    if (!level) {
      note("list-format");
      kind.list_kind = ov_model::ListKind::ordered;
    } else {
      const std::string& f = level->format;
      if (f == "none") {
        // A number format of none shows no number, so the paragraph goes back to the default kind
        // and loses the list indent set above.
        kind = Kind{};
      } else if (f == "bullet") {
        kind.list_kind = ov_model::ListKind::bullet;
        if (auto dash = dash_style(level->text)) kind.style = std::string(*dash);
      } else if (f == "decimal" || f == "decimalZero") {
        kind.list_kind = ov_model::ListKind::ordered;
      } else if (f == "lowerRoman" || f == "upperRoman" || f == "lowerLetter" || f == "upperLetter") {
        kind.list_kind = ov_model::ListKind::legal;
      } else {
        note("list-format", f);
        kind.list_kind = ov_model::ListKind::ordered;
      }
    }
  }

  const xml::Node ind = w(ppr, "ind");
  std::optional<std::int32_t> left = number_attr(ind, "left", "start");
  // Headings and clauses use left only to tell where their text starts, and fall back to the
  // numbering's indent. Body text keeps its indents as local formatting, with zero treated as not
  // stated.
  if (kind.type == Kind::Type::Heading || kind.type == Kind::Type::Clause) {
    if (!left && level) left = level->indent;
  } else if (kind.type == Kind::Type::Body) {
    auto nonzero = [](std::optional<std::int32_t> v) { return v && *v != 0 ? v : std::nullopt; };
    local.indent_left_tw = nonzero(left);
    local.indent_right_tw = nonzero(number_attr(ind, "right", "end"));
    if (ind.attr(ns::w, "firstLine")) {
      // A hanging indent is stored as a negative first line, 360 becoming -360, and is read only
      // when firstLine is absent. INT32_MIN is left out because it cannot be negated.
      local.indent_first_tw = nonzero(number_attr(ind, "firstLine"));
    } else if (auto hanging = number_attr(ind, "hanging"); hanging && *hanging != INT32_MIN) {
      local.indent_first_tw = nonzero(-*hanging);
    }
  }

  // Worked out before kind is moved into para. List items get no left_tw, as their indent already
  // stands in indent_tw.
  const bool keeps_left = kind.type != Kind::Type::List;
  Para para{id, std::move(content), std::move(kind), std::nullopt, role};
  if (keeps_left) para.left_tw = left;
  if (!local.is_empty()) para.local = local;
  out.emplace_back(std::move(para));
}

namespace {

// A body paragraph inside a clause stands indented from where the clause's text starts (the
// layout and the export add that indent for it): its own left indent is what Word gives it beyond.
void within_clause(std::optional<ov_model::Local>& local, std::optional<std::int32_t> left,
                   std::optional<std::int32_t> text_left) {
  if (!left || !text_left) return;
  // The subtraction is done in 64 bits, where two 32-bit values cannot overflow, and then clamped.
  // A left of 1440 with text starting at 720 leaves 720; equal values leave no indent at all.
  const std::int64_t own = std::clamp<std::int64_t>(std::int64_t{*left} - *text_left, INT32_MIN, INT32_MAX);
  if (!local) local.emplace();
  local->indent_left_tw = own != 0 ? std::optional<std::int32_t>(static_cast<std::int32_t>(own)) : std::nullopt;
  if (local->is_empty()) local.reset();
}

}  // namespace

// Word numbers nine levels (0 to 8); clauses and lists nest no deeper, so no document can outgrow
// the model's bound on nesting, whatever levels and indents it states.
constexpr std::uint8_t kDeepestLevel = 8;
constexpr std::size_t kDeepestList = 9;

// Goes through the items once. open holds the chain of unfinished clauses, outermost first, and a
// clause moves into its parent only when it is closed, so its children must be complete by then.
std::vector<Block> Cx::tree(ov_model::IdGen& gen, std::vector<Item> items) {
  std::vector<Block> doc;
  // The open clauses: level, clause, and the left indent where the clause's text starts.
  struct Open {
    std::uint8_t level;
    ov_model::Clause clause;
    std::optional<std::int32_t> text_left_tw;
  };
  std::vector<Open> open;
  // The indents of the nested lists being filled, outermost first. Anything but a list item clears
  // it, so the next list item starts a new list.
  std::vector<std::int32_t> indents;
  // The reference points into the last open clause, so it has to be fetched again after open
  // changes.
  auto container = [&]() -> std::vector<Block>& { return open.empty() ? doc : open.back().clause.children; };
  auto close_from = [&](std::uint8_t level) {
    // Closes from the inside out. With levels 0, 1 and 2 open, a new clause at level 1 puts 2 into
    // 1 and 1 into 0, then becomes a child of 0. The clause is moved out before the pop so that
    // container() already means its parent.
    while (!open.empty() && open.back().level >= level) {
      ov_model::Clause done = std::move(open.back().clause);
      open.pop_back();
      container().emplace_back(std::move(done));
    }
  };
  auto page_break_only = [](const std::optional<ov_model::Local>& local) -> std::optional<ov_model::Local> {
    if (!local || !local->page_break_before) return std::nullopt;
    ov_model::Local out;
    out.page_break_before = local->page_break_before;
    return out;
  };
  auto without_break = [](std::optional<ov_model::Local> local) {
    if (local) {
      local->page_break_before.reset();
      if (local->is_empty()) local.reset();
    }
    return local;
  };

  for (Item& item : items) {
    if (auto* t = std::get_if<TableItem>(&item)) {
      container().push_back(std::move(t->block));
      indents.clear();
      continue;
    }
    Para& p = std::get<Para>(item);
    switch (p.kind.type) {
      case Kind::Type::Heading:
      case Kind::Type::Clause: {
        indents.clear();
        const std::uint8_t level = std::min(p.kind.level, kDeepestLevel);
        close_from(level);
        const bool heading = p.kind.type == Kind::Type::Heading;
        // A heading becomes the clause itself and passes on its id. For a numbered paragraph the
        // clause needs a new id, because the paragraph inside keeps p.id, which comment points
        // refer to. The page break goes to the clause and is taken off the inner paragraph, or it
        // would be there twice.
        ov_model::Clause c{heading ? p.id : gen.next_id(), page_break_only(p.local), {}, {}};
        if (heading)
          c.heading = std::move(p.inlines);
        else
          c.children.emplace_back(Paragraph{p.id, "body", without_break(p.local), std::move(p.inlines)});
        open.push_back(Open{level, std::move(c), p.left_tw});
        break;
      }
      case Kind::Type::Body: {
        indents.clear();
        if (!open.empty()) within_clause(p.local, p.left_tw, open.back().text_left_tw);
        container().emplace_back(Paragraph{p.id, std::string(p.role.style()), p.local, std::move(p.inlines)});
        break;
      }
      case Kind::Type::List: {
        const std::int32_t indent = p.kind.indent_tw;
        ov_model::ListItem li{gen.next_id(), {}};
        li.blocks.emplace_back(Paragraph{p.id, "body", p.local, std::move(p.inlines)});
        // Moves li into the new list, so on each path below the item is used exactly once: either
        // here or by adding it to an existing list.
        auto new_list = [&]() {
          ov_model::List l{gen.next_id(), p.kind.list_kind, p.kind.style, {}};
          l.items.push_back(std::move(li));
          return l;
        };
        std::vector<Block>& into = container();
        if (indents.empty() || into.empty() || !into.back().get_if<ov_model::List>()) {
          indents.assign(1, indent);
          into.emplace_back(new_list());
          break;
        }
        while (indents.size() > 1 && indents.back() > indent) indents.pop_back();
        // Deeper levels have been dropped by now, but the outermost always stays. With indents
        // 720, 1440 and 2160, an item at 1440 leaves two levels and a top of 1440.
        const std::int32_t top = indents.back();
        const std::size_t depth = indents.size();
        ov_model::List* r = into.back().get_if<ov_model::List>();
        // Follows the last block of the last item downwards, one step for each level beyond the
        // first, to reach the list that the innermost remaining indent belongs to.
        for (std::size_t i = 1; i < depth; ++i) {
          if (r->items.empty() || r->items.back().blocks.empty()) break;
          ov_model::List* deeper = r->items.back().blocks.back().get_if<ov_model::List>();
          if (!deeper) break;
          r = deeper;
        }
        // A larger indent opens a list inside the last item. At the greatest depth the item joins
        // the innermost list instead, and the recorded indent stays as it was.
        if (top < indent && depth < kDeepestList) {
          r->items.back().blocks.emplace_back(new_list());
          indents.push_back(indent);
        } else {
          // An item further left than the outermost list joins it and lowers its indent, so that
          // later items are compared with the new edge.
          if (top >= indent) indents.back() = indent;
          // A change of kind starts a new list only at the outermost level; a nested list keeps
          // the kind of its first item.
          if (depth > 1 || r->kind == p.kind.list_kind) {
            r->items.push_back(std::move(li));
          } else {
            indents.assign(1, indent);
            into.emplace_back(new_list());
          }
        }
        break;
      }
    }
  }
  // Level 0 closes whatever is still open; without this the last chain of clauses would be missing
  // from doc.
  close_from(0);
  return doc;
}

}  // namespace ov_docx::import

// The body writer: the order in which a document is written, the comment plan, the signature
// block's opening paragraph, the section properties, and the base paragraph properties and runs
// every paragraph is written with.

#include <algorithm>
#include <cmath>

#include "body/writer.hpp"
#include "ov_docx/house.hpp"
#include "ov_docx/parts.hpp"
#include "ov_docx/xml.hpp"
#include "parts/fixed.hpp"
#include "ov_model/comments.hpp"

namespace ov_docx::body {

using parts::fixed::num;

using ov_model::Block;
using ov_model::Document;

namespace {
}  // namespace

// The sum is signed and 64 bits wide, so margins wider than the page give a negative number that
// the floor catches instead of wrapping round. A width of 11906 with side margins of 1418 each and
// no gutter gives 9070.
std::uint32_t text_width(const ov_model::House& h) {
  const std::int64_t w = static_cast<std::int64_t>(h.setup.width_tw) - h.setup.left_tw - h.setup.right_tw -
                         h.setup.gutter_tw;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(w, 1440));
}

// Estimates the widest clause label from its characters: a dot weighs 0.28, any other byte 0.55.
// The label "10.1.1" gives 2.2 + 0.56 = 2.76, then (2.76 + 1) * 11 * 20, rounded to 827 twips. A
// short one such as "1.1" falls under the floor of 35.43 * 20, which rounds to the same 709 that a
// document without clauses gets.
std::int32_t number_indent(const Document& d) {
  const auto ids = d.ids();
  if (ids.empty()) return 709;
  const auto numbers = d.numbers();
  double widest = 0;
  for (const auto* id : ids) {
    const auto label = numbers.clause_label(*id);
    if (!label) continue;
    const auto dots = static_cast<double>(std::count(label->begin(), label->end(), '.'));
    widest = std::max(widest, 0.55 * (static_cast<double>(label->size()) - dots) + 0.28 * dots);
  }
  return static_cast<std::int32_t>(std::round(std::max((widest + 1) * 11, 35.43) * 20));
}

// Follows the last child of each clause down to a clause without children or to a block of another
// kind. Lists and tables are not entered: their own id is the answer. Only an empty top-level
// vector gives nullopt, since the recursion is never handed an empty one.
std::optional<Id> last_leaf(const std::vector<Block>& blocks) {
  if (blocks.empty()) return std::nullopt;
  const Block& b = blocks.back();
  if (const auto* c = b.get_if<ov_model::Clause>()) {
    if (c->children.empty()) return c->id;
    return last_leaf(c->children);
  }
  return b.id();
}

// Text is escaped here, but `properties` must already be finished XML. Empty text gives no run at
// all. "a\tb\n" becomes text a, a tab, text b and a break.
std::string run(std::string_view text, std::string_view properties) {
  if (text.empty()) return {};
  std::string out = "<w:r>";
  if (!properties.empty()) out += "<w:rPr>" + std::string(properties) + "</w:rPr>";
  std::size_t line_start = 0;
  // Both loops test for the end after writing, so a trailing newline or tab gets one more pass
  // with an empty remainder and its break or tab element is still written.
  for (bool first_line = true;; first_line = false) {
    const std::size_t lf = text.find('\n', line_start);
    const std::string_view line = text.substr(line_start, lf == std::string_view::npos ? text.npos : lf - line_start);
    if (!first_line) out += "<w:br/>";
    std::size_t part_start = 0;
    for (bool first_part = true;; first_part = false) {
      const std::size_t tab = line.find('\t', part_start);
      const std::string_view part =
          line.substr(part_start, tab == std::string_view::npos ? line.npos : tab - part_start);
      if (!first_part) out += "<w:tab/>";
      if (!part.empty()) out += "<w:t xml:space=\"preserve\">" + xml::esc(part) + "</w:t>";
      if (tab == std::string_view::npos) break;
      part_start = tab + 1;
    }
    if (lf == std::string_view::npos) break;
    line_start = lf + 1;
  }
  out += "</w:r>";
  return out;
}

// The pieces are appended in the order the schema sets for paragraph properties (style, keepNext,
// pageBreakBefore, numPr, spacing, ind, jc), so a new property has to go in at its own place and
// not at the end.
std::string ppr_base(const ov_model::Paragraph& p, const ParaOpts& o, const RoleMap& roles) {
  std::string out;
  // A style the house plays goes out under the template's id; otherwise a fixed id is used. A
  // style found in neither, such as "body", gets no pStyle and so takes the document's default
  // paragraph style.
  if (auto it = roles.find(p.style); it != roles.end()) {
    out += "<w:pStyle w:val=\"" + xml::esc(it->second) + "\"/>";
  } else {
    static const std::pair<const char*, const char*> builtin[] = {
        {"signature", "Signature"}, {"subtitle", "Subtitle"}, {"footnote", "FootnoteText"},
        {"title", "Title"},         {"party", "Party"},       {"quote", "Quote"}};
    for (const auto& [name, id] : builtin)
      if (p.style == name) out += std::string("<w:pStyle w:val=\"") + id + "\"/>";
  }
  const ov_model::Local none;
  const ov_model::Local& l = p.local ? *p.local : none;
  if (l.keep_with_next.value_or(false) || o.keep_next) out += "<w:keepNext/>";
  if (l.page_break_before.value_or(false) || o.page_break) out += "<w:pageBreakBefore/>";
  if (o.num) out += "<w:numPr><w:ilvl w:val=\"" + num(o.num->second) + "\"/><w:numId w:val=\"" + num(o.num->first) +
                    "\"/></w:numPr>";
  if (l.space_before_tw || l.space_after_tw) {
    out += "<w:spacing";
    if (l.space_before_tw) out += " w:before=\"" + num(*l.space_before_tw) + "\"";
    if (l.space_after_tw) out += " w:after=\"" + num(*l.space_after_tw) + "\"";
    out += "/>";
  }
  const std::int64_t left = static_cast<std::int64_t>(l.indent_left_tw.value_or(0)) + o.extra_left_tw;
  const std::int64_t right = l.indent_right_tw.value_or(0);
  const bool hangs = o.num && !o.no_hanging;
  // The paragraph's own first-line indent wins over the hanging number indent, even when it is an
  // explicit 0. With none set and a hanging of 709, u is -709 and is written as w:hanging="709",
  // because the attribute takes a positive amount.
  const std::int64_t u = l.indent_first_tw ? *l.indent_first_tw : hangs ? -static_cast<std::int64_t>(o.hanging_tw) : 0;
  // A hanging numbered paragraph gets the element even when every amount is 0, and left and right
  // are always written out in it, so that they override those of the style or the numbering level.
  if (hangs || left != 0 || right != 0 || u != 0) {
    out += "<w:ind w:left=\"" + num(left) + "\" w:right=\"" + num(right) + "\"";
    if (u < 0) out += " w:hanging=\"" + num(-u) + "\"";
    else if (u > 0) out += " w:firstLine=\"" + num(u) + "\"";
    out += "/>";
  }
  if (l.align) {
    switch (*l.align) {
      case ov_model::Align::left: out += "<w:jc w:val=\"left\"/>"; break;
      case ov_model::Align::right: out += "<w:jc w:val=\"right\"/>"; break;
      case ov_model::Align::center: out += "<w:jc w:val=\"center\"/>"; break;
      case ov_model::Align::justify: out += "<w:jc w:val=\"both\"/>"; break;
    }
  }
  return out;
}

namespace {

// The comment plan: which threads are written, their comment parts, and the range marks of
// each text block.
void plan_comments(Writer& w, const Document& d, const NegotiationOptions& o, std::vector<CommentPart>& parts,
                   CommentReport& report) {
  using namespace ov_model::comments;
  const auto blocks = text_blocks(d);
  std::uint32_t next_id = 0;
  auto in_footnote = [&](const Point& p) -> bool {
    for (const auto& tb : blocks)
      if (tb.block == p.block && tb.heading == p.heading) return tb.in_footnote;
    return false;
  };
  // The first test a thread fails gives the reason reported, so an internal note that is also
  // resolved is listed as a note. Skipped threads use up no comment ids.
  for (const Thread& t : o.threads) {
    if (t.kind == ThreadKind::note) {
      report.skipped.emplace_back(t.id, "an internal note");
      continue;
    }
    if (t.status == ThreadStatus::resolved) {
      report.skipped.emplace_back(t.id, "already resolved");
      continue;
    }
    std::optional<Resolved> at;
    if (t.anchor) at = resolve(blocks, *t.anchor);
    if (!at) {
      report.skipped.emplace_back(t.id, "its place could not be found");
      continue;
    }
    if (in_footnote(at->from) || in_footnote(at->to)) {
      report.skipped.emplace_back(t.id, "it is in a footnote");
      continue;
    }
    // A thread without messages has nothing to send: it is neither written nor counted.
    if (t.messages.empty()) continue;
    // Ids run on across threads. A first thread of three messages takes 0, 1 and 2, all carrying 0
    // as their first id; the next thread starts at 3.
    const std::uint32_t first = next_id;
    for (std::size_t k = 0; k < t.messages.size(); ++k) {
      const auto& m = t.messages[k];
      parts.push_back(CommentPart{m.name, m.text, m.at, next_id + static_cast<std::uint32_t>(k), k > 0, first});
    }
    // Every message gets its own pair of range marks over the same text, replies included. The two
    // ends may lie in different text blocks, so each is filed under its own key.
    auto& starts = w.comment_marks[{at->from.block, at->from.heading}];
    for (std::size_t k = 0; k < t.messages.size(); ++k)
      starts.emplace_back(at->from.offset, CMark{true, first + static_cast<std::uint32_t>(k)});
    auto& ends = w.comment_marks[{at->to.block, at->to.heading}];
    for (std::size_t k = 0; k < t.messages.size(); ++k)
      ends.emplace_back(at->to.offset, CMark{false, first + static_cast<std::uint32_t>(k)});
    next_id += static_cast<std::uint32_t>(t.messages.size());
    ++report.sent;
  }
  // Marks were added thread by thread, so they are put in text order here. At equal offsets starts
  // come before ends, and the stable sort keeps messages in sequence.
  for (auto& [key, marks] : w.comment_marks)
    std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second.start && !b.second.start;
    });
}

}  // namespace

// Works on a copy of the intro, so the document stays as it was. Space before is the paragraph's
// own or else that of its style, and is raised to at least 480: 240 becomes 480, while 600 is left
// alone. keep_next holds the intro to the table below it.
void Writer::signature(const ov_model::SignatureBlock& s) {
  ov_model::Paragraph intro = s.intro;
  const std::int32_t before = intro.local && intro.local->space_before_tw ? *intro.local->space_before_tw
                                                                          : signature_spacing;
  if (before < 480) {
    if (!intro.local) intro.local = ov_model::Local{};
    intro.local->space_before_tw = 480;
  }
  ParaOpts o;
  o.keep_next = true;
  const std::string props = ppr(intro, o);
  paragraph_with(intro.id, props, intro.inlines, false);
  // Without a house in use the column is 4535, half of the 9070 left by the default page that
  // section() writes (11906 less twice 1418).
  signature_table(s, house ? text_width(*house) / 2 : 4535u);
}

// References to headers and footers must come first in the section properties, then page size,
// margins and titlePg. The outer loop puts headers before footers whatever order the running parts
// arrive in.
void Writer::section() {
  const auto running = parts::running_parts(*document);
  output += "<w:sectPr>";
  for (const char* kind : {"header", "footer"})
    for (const auto& r : running.parts)
      if (r.kind == kind)
        output += "<w:" + r.kind + "Reference w:type=\"" + r.type + "\" r:id=\"" + r.id + "\"/>";
  // This reads the document's house and not the writer's `house` pointer, so the page setup
  // applies even when the house has no styles.
  if (document->house) {
    const auto& s = document->house->setup;
    output += "<w:pgSz w:w=\"" + num(s.width_tw) + "\" w:h=\"" + num(s.height_tw) + "\"" +
              (s.height_tw < s.width_tw ? " w:orient=\"landscape\"" : "") + "/><w:pgMar w:top=\"" + num(s.top_tw) +
              "\" w:right=\"" + num(s.right_tw) + "\" w:bottom=\"" + num(s.bottom_tw) + "\" w:left=\"" +
              num(s.left_tw) + "\" w:header=\"" + num(s.header_tw) + "\" w:footer=\"" + num(s.footer_tw) +
              "\" w:gutter=\"" + num(s.gutter_tw) + "\"/>";
  } else {
    output += "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1418\" w:right=\"1418\" w:bottom=\"1531\" "
              "w:left=\"1418\" w:header=\"709\" w:footer=\"709\" w:gutter=\"0\"/>";
  }
  if (document->page.first) output += "<w:titlePg/>";
  output += "</w:sectPr>";
}

// Everything the block methods read from the writer is set before the first block is written:
// numbers, revisions, comment marks and numbering ids. A null `o` means a plain export, without
// revisions or comments.
std::expected<Body, DocxError> write(const Document& d, const PageLookup& pages, const NegotiationOptions* o) {
  Writer w;
  w.document = &d;
  w.numbers = d.numbers();
  w.language = d.lang;
  w.pages = &pages;
  w.carrier = o != nullptr;
  w.number_indent_tw = number_indent(d);
  Body body;
  if (o) {
    w.date_text = [&] {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT00:00:00Z", o->date.year, unsigned(o->date.month),
                    unsigned(o->date.day));
      return std::string(buf);
    }();
    // Without a base the document is passed as its own base, and base_numbers stays empty.
    w.revs = revisions::Revisions::make(o->base ? *o->base : d, d, o->changes, o->author);
    if (o->base) w.base_numbers = o->base->numbers();
    plan_comments(w, d, *o, body.comments, body.report);
  }

  const bool house_in_use = d.house && !d.house->styles.empty();
  if (house_in_use) {
    w.house = &*d.house;
    w.role_map = house::role_ids(*d.house);
    // An id that is missing or unreadable counts as 0 and cannot raise the result.
    auto highest = [](const std::vector<std::string>& texts, std::string_view name) {
      std::uint32_t best = 0;
      for (const auto& t : texts) best = std::max(best, house::max_id(name, t).value_or(0));
      return best;
    };
    // New numbering ids start above the template's so the two cannot collide. With A = 4 and N =
    // 7, a house without clause levels gives clauses 5 and 8 and starts lists at 6 and 9. A house
    // with its own clause levels leaves clause_ids unset and starts lists at 5 and 8.
    const std::uint32_t A = highest(d.house->abstracts, "w:abstractNumId");
    const std::uint32_t N = highest(d.house->nums, "w:numId");
    if (d.house->clauses.empty()) {
      body.clause_ids = std::pair{A + 1, N + 1};
      w.clause_num_id = N + 1;
      w.abstract_base = A + 2;
      w.num_base = N + 2;
    } else {
      w.clause_num_id = 0;
      w.abstract_base = A + 1;
      w.num_base = N + 1;
    }
  } else {
    // Clauses take abstract id 0 and numId 1, because numId 0 means "no numbering" in
    // WordprocessingML. Lists follow from 1 and 2.
    body.clause_ids = std::pair{0u, 1u};
    w.clause_num_id = 1;
    w.abstract_base = 1;
    w.num_base = 2;
  }

  if (d.signature) {
    w.last_leaf_id = last_leaf(d.blocks);
    w.signature_spacing = d.styles.resolved(d.signature->intro.style).space_before_tw.value_or(0);
  }

  const Context top{};
  // Deleted blocks from before the first block come first. Then, after each block, those that
  // belonged inside it precede those that followed it.
  w.lefts(std::nullopt, std::nullopt, top);
  for (const Block& b : d.blocks) {
    w.block(b, 0);
    w.lefts_in(b.id(), 0);
    w.lefts(std::nullopt, b.id(), top);
  }
  // Leftover deleted blocks must go out before the signature and the section properties, which
  // have to be the last element of the body.
  w.remaining_lefts();
  if (d.signature) w.signature(*d.signature);
  w.section();

  // Tested only once the whole body is written, so the error carries every entry collected on the
  // way and not just the first.
  if (!w.broken.empty()) return std::unexpected(DocxError{DocxError::Broken{std::move(w.broken)}});
  // Renaming runs over the finished text, since the writers use fixed style ids. Footnotes are
  // kept apart from the body and need the same pass.
  if (house_in_use) {
    const auto renames = house::renames(*d.house);
    if (!renames.empty()) {
      w.output = house::rename(std::move(w.output), renames);
      for (auto& f : w.footnote_slots) f = house::rename(std::move(f), renames);
    }
  }
  body.document = std::move(w.output);
  body.footnotes = std::move(w.footnote_slots);
  body.levels = std::move(w.list_levels);
  body.nums = std::move(w.num_defs);
  body.links = std::move(w.links);
  body.abstract_base = w.abstract_base;
  body.num_base = w.num_base;
  body.number_indent_tw = w.number_indent_tw;
  return body;
}

}  // namespace ov_docx::body

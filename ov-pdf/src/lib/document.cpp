// Items into the contract: language, clauses nested by marker depth, lists, tables, the title
// and body paragraphs with their alignment and indents; then the measured styles and house style.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "document.hpp"
#include "ov_pdf/import.hpp"
#include "ov_pdf/setup.hpp"
#include "text.hpp"

namespace ov_pdf {

namespace u8 = ov_model::utf8;
using ov_model::Block;
using ov_model::Clause;
using ov_model::Inline;
using ov_model::Paragraph;

// Takes the first 40 paragraph items, tables not counted, and lets whole-word hits for each
// language vote. The space put between paragraphs matters: the search words carry their own
// blanks, so a word at a seam would otherwise be missed.
std::string guess_language(const std::vector<DraftItem>& items) {
  std::string joined;
  std::size_t taken = 0;
  for (const DraftItem& it : items) {
    if (taken == 40) break;
    const auto* p = std::get_if<ParagraphItem>(&it);
    if (!p) continue;
    if (taken++) joined += ' ';
    joined += p->text;
  }
  std::string text = ov_model::utf8::lower(joined);
  auto count = [&](std::initializer_list<std::string_view> words) {
    std::size_t n = 0;
    for (std::string_view w : words)
      for (std::size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + w.size())) ++n;
    return n;
  };
  std::size_t W = count({" und ", " der ", " die ", " vertrag", " kaufpreis", " ziff.", " parteien"});
  std::size_t X = count({" et ", " les ", " contrat", " acheteur", " vendeur", " article "});
  std::size_t Y = count({" contratto", " acquirente", " venditore", " articolo "});
  std::size_t Z = count({" the ", " and ", " agreement", " shall ", " section ", " purchase price",
                         " buyer", " seller"});
  // The order of tests settles ties. German wins a tie with French or Italian, French wins one
  // with Italian, and a tie with English falls through to "en", as does text with no hits at all.
  if (W >= X && W >= Y && W > Z) return "de";
  if (X > W && X > Z && X >= Y) return "fr";
  if (Y > W && Y > X && Y > Z) return "it";
  return "en";
}

// Judges alignment from the paragraph's extent against the margins. On a page 595 wide with no
// measured margins, L is 70.9 and R is 524.1: text from 200 to 395 has its middle at 297.5, so c
// is 0 and it is centred, while text from 400 to 524 ends at the right margin with c at 164.5 and
// counts as right. Paragraphs of more than three lines, very narrow columns and a zero or NaN
// width are reported as left.
AlignClass align_class(const ParagraphItem& p, const BuildContext& ctx) {
  double W = p.page_width;
  double L = ctx.left.value_or(70.9);
  double R = ctx.right.value_or(W - L);
  double R2 = std::max(R, W - L - 12);
  if (!(W > 0) || R2 <= L + 80 || p.lines > 3) return AlignClass::left;
  double c = std::abs((p.min_left + p.max_right) / 2 - W / 2);
  if (p.max_right - p.min_left < 0.85 * (R2 - L) && p.max_right < W - L - 14 && p.min_left > L + 14 &&
      c <= 14)
    return AlignClass::centre;
  if (p.min_left > L + 48 && std::abs(p.max_right - R2) <= 10 && c > 16) return AlignClass::right;
  return AlignClass::left;
}

namespace {

bool is_plain(const ParagraphItem& p, double body) { return p.bold_share < 0.45 && p.size < 1.05 * body; }

// One pass over the items before building, so that styles rest on the whole document. Spacing is
// taken only between neighbouring paragraphs on one page; a table resets prev, so the distance
// across it never counts as a paragraph gap.
Samples gather(const std::vector<DraftItem>& items, const BuildContext& ctx) {
  Samples s;
  const ParagraphItem* prev = nullptr;
  for (const DraftItem& it : items) {
    const auto* p = std::get_if<ParagraphItem>(&it);
    if (!p) {
      prev = nullptr;
      continue;
    }
    if (prev && prev->last_page == p->last_page && p->first_y > prev->last_y) {
      // Only the distance beyond normal line spacing is kept: baselines 20 apart with a line gap
      // of 13 give a sample of 7.
      double gap = p->first_y - prev->last_y - ctx.line_gap;
      if (gap >= 2 && gap <= 24) s.gaps.push_back(gap);
    }
    if (ctx.right && std::abs(p->size - ctx.body_size) <= 1.5)
      for (double e : p->line_ends) {
        // line_ends holds the ends of lines that were followed by another one, so a paragraph's
        // short last line does not count against justified text.
        ++s.justify;
        if (std::abs(e - *ctx.right) <= 4.5) ++s.flush;
      }
    if (auto m = parse_clause_marker(p->text, p->bold_share, p->size, ctx.body_size)) {
      ++s.families[static_cast<std::size_t>(m->family)];
      s.headings[std::min<std::uint32_t>(m->depth, 2)].push_back(
          HeadingSample{p->size, p->bold_share >= 0.45, p->italic_share >= 0.45, align_class(*p, ctx), p->colour});
    }
    prev = p;
  }
  return s;
}

// Holds the nesting while blocks arrive in reading order. The open vector is a stack of unfinished
// clauses with their depths, outermost first, and top receives whatever has no open clause around
// it.
struct Builder {
  const BuildContext& ctx;
  ov_model::IdGen ids;
  ImportReport& report;
  std::vector<Block> top;
  std::vector<std::pair<std::uint32_t, Clause>> open;
  bool opened = false;

  void add(Block b) {
    if (open.empty())
      top.push_back(std::move(b));
    else
      open.back().second.children.push_back(std::move(b));
  }
  // Finishes each clause at this depth or deeper. The pop must come before add, so that the clause
  // lands in its parent and not in itself. With depths 0, 1, 2 open, close_to(1) puts 2 into 1,
  // then 1 into 0, and leaves 0 open.
  void close_to(std::uint32_t depth) {
    while (!open.empty() && open.back().first >= depth) {
      Clause c = std::move(open.back().second);
      open.pop_back();
      add(Block(std::move(c)));
    }
  }
  Paragraph body(std::vector<Inline> inlines) {
    return Paragraph{ids.next_id(), "body", std::nullopt, std::move(inlines)};
  }
};

// Returns only what departs from the plain style, or nullopt when nothing does. Indents are read
// only for left-aligned text with a known left margin.
std::optional<ov_model::Local> body_local(const ParagraphItem& p, const BuildContext& ctx, bool has_content) {
  ov_model::Local local;
  AlignClass cls = align_class(p, ctx);
  if (cls == AlignClass::centre)
    local.align = ov_model::Align::center;
  else if (cls == AlignClass::right)
    local.align = ov_model::Align::right;
  else if (ctx.left) {
    // Later lines define the indent where they exist, since the first line may have an indent of
    // its own. With the margin at 70, a first line at 130 and the rest at 106 give 36 for the
    // block and 24 for the first line.
    double indent = p.cont_left.value_or(p.min_left) - *ctx.left;
    if (indent >= 16 && indent <= 180) local.indent_left_tw = static_cast<std::int32_t>(to_twips(indent, 0, 3600));
    if (p.cont_left) {
      double first = p.first_left - *p.cont_left;
      if (first >= 12 && first <= 72) local.indent_first_tw = static_cast<std::int32_t>(to_twips(first, 0, 1440));
    }
  }
  // has_content is false for the opening block, which therefore never asks for a page break before
  // itself.
  if (p.page_break_before && has_content) local.page_break_before = true;
  if (local.is_empty()) return std::nullopt;
  return local;
}

}  // namespace

ImportedPdf build_document(std::vector<DraftItem> items, const BuildContext& ctx, std::uint32_t pages,
                           bool scanned, std::uint64_t seed, ImportReport report) {
  ov_model::Document doc;
  doc.lang = guess_language(items);
  Samples samples = gather(items, ctx);
  Builder b{ctx, ov_model::IdGen::seeded(seed), report, {}, {}, false};
  std::optional<TitleSample> title;
  double body = ctx.body_size;

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto* t = std::get_if<TableItem>(&items[i])) {
      std::vector<ov_model::Row> rows;
      for (std::size_t r = 0; r < t->rows.size(); ++r) {
        bool header = r == 0 && t->header;
        std::vector<ov_model::Cell> cells;
        for (const std::vector<TextSpan>& cell_spans : t->rows[r]) {
          // Ids are drawn in call order: cell, its paragraph, then the row after its cells and the
          // table last. Moving a call changes which id the later blocks receive.
          ov_model::Id cell_id = b.ids.next_id();
          std::vector<Inline> inlines = slice_spans_from(cell_spans, 0, std::nullopt);
          if (header) inlines = strip_uniform_bold(std::move(inlines));
          ov_model::Cell cell{cell_id, 1, 1, {}};
          cell.blocks.emplace_back(b.body(std::move(inlines)));
          cells.push_back(std::move(cell));
        }
        rows.push_back(ov_model::Row{b.ids.next_id(), header, std::move(cells)});
      }
      ov_model::Table table{b.ids.next_id(), std::nullopt, std::move(rows)};
      ++report.tables;
      b.add(Block(std::move(table)));
      continue;
    }
    ParagraphItem& p = std::get<ParagraphItem>(items[i]);
    if (auto m = parse_clause_marker(p.text, p.bold_share, p.size, body)) {
      std::uint32_t depth = std::min<std::uint32_t>(m->depth, 2);
      // Siblings and deeper clauses are closed before the new one is pushed, which keeps the
      // depths on the stack strictly rising.
      b.close_to(depth);
      // The clamp keeps substr from throwing if the marker's end lies past the text.
      std::size_t start = std::min(m->body_start, p.text.size());
      std::string_view heading_text = u8::trim(std::string_view(p.text).substr(start));
      // Decides whether the text after the number is a heading or a numbered sentence. A plain "1.
      // The buyer pays the price." becomes a clause without heading whose first child is that
      // paragraph; "2. Purchase Price" becomes a heading.
      bool sentence = heading_text.size() > 100 ||
                      (!heading_text.empty() && heading_text.back() == '.' && is_plain(p, body));
      std::optional<Paragraph> first;
      if (sentence) {
        first = b.body(slice_spans_from(p.spans, start, std::nullopt));
        ++report.paragraphs;
      }
      Clause c{b.ids.next_id(), std::nullopt, {}, {}};
      if (first)
        c.children.emplace_back(std::move(*first));
      else
        c.heading = strip_uniform_bold(slice_spans_from(p.spans, start, p.colour));
      // At depth 0 close_to has just emptied the stack, so an empty top means that this clause
      // opens the document and needs no break.
      if (depth == 0 && p.page_break_before && !b.top.empty()) {
        ov_model::Local local;
        local.page_break_before = true;
        c.local = local;
      }
      b.open.emplace_back(depth, std::move(c));
      b.opened = true;
      ++report.clauses;
      continue;
    }
    if (auto lm = strip_list_marker(p.text)) {
      std::vector<ov_model::ListItem> list_items;
      // j starts at the current item, which already matched, so the list has at least one entry.
      // The run ends at a table, an unmarked paragraph or a marker of another kind.
      std::size_t j = i;
      while (j < items.size()) {
        auto* q = std::get_if<ParagraphItem>(&items[j]);
        if (!q) break;
        auto qm = strip_list_marker(q->text);
        if (!qm || qm->first != lm->first) break;
        Paragraph para = b.body(slice_spans_from(q->spans, qm->second, std::nullopt));
        ++report.paragraphs;
        ov_model::ListItem item{b.ids.next_id(), {}};
        item.blocks.emplace_back(std::move(para));
        list_items.push_back(std::move(item));
        ++j;
      }
      ov_model::List list{b.ids.next_id(), lm->first, std::nullopt, std::move(list_items)};
      ++report.lists;
      b.add(Block(std::move(list)));
      // The loop's own increment then moves on to the first item after the list.
      i = j - 1;
      continue;
    }
    bool long_plain = p.size < 1.15 * body && p.bold_share < 0.6 && p.text.size() > 80;
    // Only the very first block can be the title, and only if it has no marker and is not a long
    // plain paragraph. Once top holds a block or a clause has been opened, the test fails for
    // good.
    if (!b.opened && b.top.empty() && !long_plain) {
      Paragraph para{b.ids.next_id(), "title", std::nullopt,
                     strip_uniform_bold(slice_spans_from(p.spans, 0, p.colour))};
      title = TitleSample{p.size, p.colour, align_class(p, ctx)};
      ++report.paragraphs;
      b.add(Block(std::move(para)));
      continue;
    }
    Paragraph para = b.body(slice_spans_from(p.spans, 0, std::nullopt));
    if (ctx.measured) para.local = body_local(p, ctx, !b.top.empty() || !b.open.empty());
    ++report.paragraphs;
    b.add(Block(std::move(para)));
  }
  // Clauses still on the stack reach top only through this call, so it must come before top is
  // moved out.
  b.close_to(0);
  // An input without items still yields one empty body paragraph, so the document is never without
  // a block.
  if (b.top.empty()) b.top.emplace_back(b.body({Inline(ov_model::Text{})}));
  doc.blocks = std::move(b.top);
  doc.page = ctx.page;
  if (ctx.measured) apply_measured_styles(doc, samples, title, ctx, report);

  ImportedPdf out;
  out.document = std::move(doc);
  out.report = std::move(report);
  out.page_sizes = ctx.page_sizes;
  out.pages = pages;
  out.scanned = scanned;
  return out;
}

}  // namespace ov_pdf

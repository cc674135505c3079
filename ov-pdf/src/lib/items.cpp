// Visual lines into paragraph and table items: joining wrapped lines (hyphenation undone),
// splitting at markers, definitions, headings and page breaks, and rows read as tables.

#include <algorithm>
#include <array>
#include <cmath>

#include "ov_pdf/items.hpp"
#include "ov_pdf/setup.hpp"
#include "text.hpp"

namespace ov_pdf {

namespace u8 = ov_model::utf8;

// Takes the lower quartile of the baseline distances, not the middle, so that many paragraph gaps
// cannot pass for line spacing. With four gaps near 12 and four of 24, index 2 still gives 12.
// Distances outside 0.7 to 2.5 times the body size are ignored, and 1.25 times the body size is
// used if none remain.
double wrapped_line_gap(const std::vector<VisualLine>& lines, double body_size) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].page != lines[i - 1].page) continue;
    double d = lines[i].y - lines[i - 1].y;
    if (d > 0.7 * body_size && d < 2.5 * body_size) gaps.push_back(d);
  }
  if (gaps.empty()) return 1.25 * body_size;
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 4];
}

// Returns the kind and the byte offset where the item's own text begins, counted from the start of
// the untrimmed text so that callers can slice with it. For "(a) Notice" the bracket closes at 2
// and the offset is 4.
std::optional<std::pair<ov_model::ListKind, std::size_t>> strip_list_marker(std::string_view text) {
  std::string_view s = detail::trim_start(text);
  std::size_t lead = text.size() - s.size();
  static constexpr std::array<std::string_view, 6> bullets{
      "\xE2\x80\xA2 ", "\xE2\x97\xA6 ", "\xE2\x96\xAA ", "- ", "\xE2\x80\x93 ", "* "};
  for (std::string_view b : bullets)
    if (s.starts_with(b)) return std::pair{ov_model::ListKind::bullet, lead + b.size()};
  if (s.starts_with('(')) {
    std::size_t close = s.find(')');
    // Allows one to four characters between the brackets, so longer bracketed words are not
    // markers.
    if (close == std::string_view::npos || close < 2 || close > 5) return std::nullopt;
    std::string_view inner = s.substr(1, close - 1);
    bool digits = true;
    for (char c : inner) {
      if (c >= '0' && c <= '9') continue;
      if (c >= 'a' && c <= 'z') {
        digits = false;
        continue;
      }
      return std::nullopt;
    }
    // The size test guards the index after it; "(a)" with nothing behind it is no list item.
    if (close + 1 >= s.size() || s[close + 1] != ' ') return std::nullopt;
    return std::pair{digits ? ov_model::ListKind::ordered : ov_model::ListKind::legal, lead + close + 2};
  }
  return std::nullopt;
}

// Recognises a quoted term followed, anywhere later in the text, by a defining phrase, as in
// "Closing" means the day of payment. The first closing quote decides the result.
bool starts_definition(std::string_view text) {
  std::string_view s = detail::trim_start(text);
  if (s.empty()) return false;
  std::size_t i = 0;
  char32_t open = u8::next(s, i);
  if (open != 0x22 && open != 0xAB && open != 0x201E && open != 0x201C) return false;
  std::size_t term_start = i;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = u8::next(s, i);
    // U+201C appears among the opening marks too, because German quotes open low and close with
    // it.
    if (c == 0x22 || c == 0x201C || c == 0x201D || c == 0xBB) {
      std::size_t term = at - term_start;
      if (term < 1 || term > 60) return false;
      std::string rest = ov_model::utf8::lower(s.substr(at));
      for (std::string_view w : {" means ", " shall mean ", " has the meaning", " have the meaning",
                                 " bezeichnet ", " bedeutet ", " d\xC3\xA9signe "})
        if (rest.find(w) != std::string::npos) return true;
      return false;
    }
    // Stops once more than 60 bytes have passed without a closing quote, the same limit as for a
    // closed term.
    if (at - term_start > 60) return false;
  }
  return false;
}

namespace {

// Ends with ".", ":", ";", "?" or "!", also before closing quotes and brackets ("… Location.”").
bool ends_sentence(std::string_view s) {
  while (!s.empty()) {
    char32_t c = detail::last_char(s);
    if (c == 0x201D || c == 0x2019 || c == 0xBB || c == '"' || c == '\'' || c == ')' || c == ']') {
      std::string tmp;
      // Encoding the character again tells how many bytes to cut, as a typographic quote takes
      // three and a bracket one.
      ov_model::utf8::append(tmp, c);
      s.remove_suffix(tmp.size());
      continue;
    }
    return c == '.' || c == ':' || c == ';' || c == '?' || c == '!';
  }
  return false;
}

// Size alone is enough, but bold counts only for short text, so a long paragraph set wholly in
// bold stays body text.
bool heading_like(double size, double bold_share, std::size_t text_bytes, double body_size) {
  return size >= 1.12 * body_size || (bold_share >= 0.8 && text_bytes < 91);
}

bool has_marker(const VisualLine& l, double body_size) {
  return parse_clause_marker(l.text, l.bold_share, l.size, body_size).has_value();
}

bool qualifies_as_row(const VisualLine& l, double body_size) {
  if (l.segments.size() < 2 || l.segments.size() > 8) return false;
  if (has_marker(l, body_size) || strip_list_marker(l.text)) return false;
  // A short first part with a long second one looks like a label beside running text, not like two
  // table columns.
  if (l.segments.size() == 2 && l.segments[0].text.size() < 9 && l.segments[1].text.size() >= 76)
    return false;
  return true;
}

bool ends_with_any(std::string_view s, std::string_view chars) {
  return !s.empty() && chars.find(s.back()) != std::string_view::npos;
}

// Collects neighbouring lines on one page that look like rows, and needs at least two whose
// segments cluster into columns. consumed is written only on success. The row pointers refer into
// lines, which must not change while they are in use.
std::optional<TableItem> try_table(const std::vector<VisualLine>& lines, std::size_t at,
                                   const std::vector<HRule>& rules, double body_size,
                                   std::size_t* consumed) {
  const VisualLine& first = lines[at];
  if (!qualifies_as_row(first, body_size)) return std::nullopt;
  std::size_t end = at + 1;
  while (end < lines.size() && lines[end].page == first.page && qualifies_as_row(lines[end], body_size) &&
         lines[end].y - lines[end - 1].y <= 3.8 * body_size)
    ++end;
  if (end - at < 2) return std::nullopt;
  std::vector<const VisualLine*> rows;
  for (std::size_t k = at; k < end; ++k) rows.push_back(&lines[k]);
  std::optional<std::vector<double>> columns = cluster_columns(rows);
  if (!columns) return std::nullopt;
  // Assigns a segment to the column nearest to its left edge; at equal distance the column further
  // left keeps it.
  auto column_of = [&](double x) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < columns->size(); ++k)
      if (std::abs((*columns)[k] - x) < std::abs((*columns)[best] - x)) best = k;
    return best;
  };
  TableItem t;
  for (const VisualLine* r : rows) {
    std::vector<std::vector<TextSpan>> cells(columns->size());
    for (const LineSegment& seg : r->segments) {
      std::vector<TextSpan>& cell = cells[column_of(seg.x0)];
      // Segments that fall into the same cell are separated by a space. After a styled span the
      // space becomes a plain span of its own, so that bold, italic or colour does not spread to
      // it.
      if (!cell.empty()) {
        TextSpan& last = cell.back();
        if (!last.bold && !last.italic && !last.colour)
          last.text += ' ';
        else
          cell.push_back(TextSpan{" ", false, false, std::nullopt});
      }
      for (const TextSpan& sp : seg.spans) push_span(cell, sp.text, sp.bold, sp.italic, sp.colour);
    }
    t.rows.push_back(std::move(cells));
  }
  t.page = first.page;
  t.last_y = lines[end - 1].y;
  t.header = first.bold_share >= 0.55;
  for (const HRule& r : rules)
    if (r.page == first.page && r.y > first.y && r.y <= first.y + 1.4 * body_size) t.header = true;
  *consumed = end - at;
  return t;
}

ParagraphItem start_item(VisualLine&& l) {
  ParagraphItem p;
  p.spans = std::move(l.spans);
  p.text = std::move(l.text);
  p.colour = std::move(l.colour);
  p.size = l.size;
  p.bold_share = l.bold_share;
  p.italic_share = l.italic_share;
  // cont_left stays unset until a second line joins, which is how later code tells a single line
  // from a paragraph with a measurable first-line indent.
  p.first_left = p.min_left = l.x0;
  p.max_right = p.last_right = l.x1;
  p.first_y = p.last_y = l.y;
  p.last_page = l.page;
  p.page_width = l.page_width;
  p.page_height = l.page_height;
  p.lines = 1;
  return p;
}

void join(ParagraphItem& p, VisualLine&& l) {
  // Must run before last_right is overwritten below. It records the end of a line now known to
  // have wrapped, so the final line's end never enters line_ends.
  p.line_ends.push_back(p.last_right);
  // A hyphen at the line end goes only if the next line begins in lower case: "Kauf-" and
  // "vertrag" become "Kaufvertrag". A dash after a space is kept and the lines are joined with a
  // space.
  if (p.text.ends_with('-') && !p.text.ends_with(" -") && !l.text.empty() && detail::begins_lower(l.text)) {
    p.text.pop_back();
    // The spans lose the same hyphen as the text, since byte offsets found in text are later used
    // to slice the spans.
    if (!p.spans.empty() && p.spans.back().text.ends_with('-')) {
      p.spans.back().text.pop_back();
      if (p.spans.back().text.empty()) p.spans.pop_back();
    }
  } else {
    p.text += ' ';
    push_span(p.spans, " ", false, false, std::nullopt);
  }
  p.text += l.text;
  for (const TextSpan& s : l.spans) push_span(p.spans, s.text, s.bold, s.italic, s.colour);
  p.cont_left = p.cont_left ? std::min(*p.cont_left, l.x0) : l.x0;
  p.min_left = std::min(p.min_left, l.x0);
  p.max_right = std::max(p.max_right, l.x1);
  p.last_right = l.x1;
  p.last_y = l.y;
  p.last_page = l.page;
  ++p.lines;
}

// A plain line that begins with a number ("1. Die Käuferin ...") where a cited number wrapped to
// the start of the line: it continues a paragraph whose last line ran to the right margin and
// stopped mid-sentence, on the next baseline and at the left edge of that paragraph's lines. A heading begins at the number column instead.
bool wraps_on(const VisualLine& l, const std::vector<DraftItem>& items, double gap_limit,
              const BodyMargins& margins, double body_size) {
  if (items.empty() || !(l.bold_share < 0.45 && l.size < 1.06 * body_size) || !margins.right) return false;
  // only a single number: deeper numbers stand at their parent's text column as headings do
  std::string_view t = detail::trim_start(l.text);
  auto m = parse_clause_marker(l.text, l.bold_share, l.size, body_size);
  if (!m || m->depth != 0 || t.empty() || t[0] < '0' || t[0] > '9') return false;
  const auto* p = std::get_if<ParagraphItem>(&items.back());
  if (!p || p->last_page != l.page || ends_sentence(p->text)) return false;
  // the paragraph's last line ran to the right margin, so it wrapped here
  if (p->last_right < *margins.right - 5 * body_size) return false;
  if (heading_like(p->size, p->bold_share, p->text.size(), body_size)) return false;
  double gap = l.y - p->last_y;
  // Compares with the left edge of the continuation lines, as the first line may be indented; with
  // a single line so far, that line's edge is used.
  return gap > 0 && gap <= gap_limit && std::abs(l.x0 - p->cont_left.value_or(p->first_left)) <= 1;
}

}  // namespace

// Walks the lines once: a table takes several at a time, and any other line either joins the last
// paragraph or starts a new one. Gap and margins are measured first, because the lines are moved
// from as the walk goes on.
std::vector<DraftItem> lines_to_items(std::vector<VisualLine> lines, const std::vector<HRule>& rules,
                                      double body_size) {
  std::vector<DraftItem> items;
  if (lines.empty()) return items;
  double gap_limit = 1.18 * wrapped_line_gap(lines, body_size);
  BodyMargins margins = body_margins(lines, body_size);
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].segments.size() >= 2 && lines[i].segments.size() <= 8) {
      std::size_t consumed = 0;
      if (auto t = try_table(lines, i, rules, body_size, &consumed)) {
        items.emplace_back(std::move(*t));
        i += consumed;
        continue;
      }
    }
    VisualLine& l = lines[i];
    bool marker = has_marker(l, body_size) && !wraps_on(l, items, gap_limit, margins, body_size);
    bool list = strip_list_marker(l.text).has_value();
    bool definition = starts_definition(l.text);
    bool heading = heading_like(l.size, l.bold_share, l.text.size(), body_size);

    bool joined = false;
    if (!items.empty() && std::holds_alternative<ParagraphItem>(items.back()) && !heading && !marker &&
        !list && !definition) {
      ParagraphItem& p = std::get<ParagraphItem>(items.back());
      // A paragraph that reads as a heading takes no further lines, so the body text below it
      // starts its own item.
      if (!heading_like(p.size, p.bold_share, p.text.size(), body_size)) {
        bool ok;
        if (l.page != p.last_page) {
          // Across a page the distance means nothing, so the text has to show it: the new line
          // begins in lower case and the old one did not end in a full stop, colon or semicolon.
          ok = detail::begins_lower(l.text) && !ends_with_any(p.text, ".:;");
        } else {
          double gap = l.y - p.last_y;
          // With body size 10 and the right margin at 520, a last line ending before 470 is short,
          // which suggests that the paragraph ended there. Without a known margin no line counts
          // as short.
          bool short_ = margins.right && p.last_right < *margins.right - 5 * body_size;
          bool shifted = std::abs(l.x0 - p.first_left) > 2.5 * body_size;
          bool marker_line = p.text.size() < 90 &&
                             parse_clause_marker(p.text, p.bold_share, p.size, body_size).has_value();
          ok = gap > 0 && gap <= gap_limit && !marker_line;
          // After closing punctuation a short line is enough to end the paragraph; in mid-sentence
          // the next line must also start more than 2.5 body sizes to the side.
          if (ok) ok = ends_with_any(p.text, ".:;?!") ? !short_ : !(short_ && shifted);
        }
        if (ok) {
          join(p, std::move(l));
          joined = true;
        }
      }
    }
    if (!joined) {
      // A page left well before its foot suggests a deliberate break: on a page 842 high, the last
      // line must lie above about 572.
      bool page_break = false;
      if (!items.empty()) {
        if (const auto* p = std::get_if<ParagraphItem>(&items.back()))
          page_break = p->last_page < l.page && p->page_height > 0 && p->last_y < 0.68 * p->page_height;
        else if (const auto* t = std::get_if<TableItem>(&items.back()))
          page_break = l.page_height > 0 && t->page < l.page && t->last_y < 0.68 * l.page_height;
      }
      // The page test above has to come first, as it still reads the line that is handed over
      // here.
      ParagraphItem p = start_item(std::move(l));
      p.page_break_before = page_break;
      items.emplace_back(std::move(p));
    }
    ++i;
  }
  return items;
}

}  // namespace ov_pdf

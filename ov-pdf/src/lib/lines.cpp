// One page's glyphs into visual lines (rows by baseline, segments at column gaps), and the span
// operations the later steps share.

#include <algorithm>
#include <cmath>
#include <map>

#include "ov_pdf/lines.hpp"
#include "text.hpp"

namespace ov_pdf {

namespace u8 = ov_model::utf8;

std::string span_text(const std::vector<TextSpan>& spans) {
  std::string out;
  for (const TextSpan& s : spans) out += s.text;
  return out;
}

// Text in the same style as the last span is appended to it, and empty text is dropped. A list
// built only through this function therefore has no empty spans and no two neighbours of equal
// style.
void push_span(std::vector<TextSpan>& spans, std::string_view text, bool bold, bool italic,
               const std::optional<std::string>& colour) {
  if (text.empty()) return;
  if (!spans.empty()) {
    TextSpan& last = spans.back();
    if (last.bold == bold && last.italic == italic && last.colour == colour) {
      last.text += text;
      return;
    }
  }
  spans.push_back(TextSpan{std::string(text), bold, italic, colour});
}

// Both flags outlive a single span, so white space that straddles a style change collapses to one
// space, kept by the span where it began: bold "a " followed by plain " b" gives "a " and "b".
std::vector<TextSpan> trim_spans(const std::vector<TextSpan>& spans) {
  std::vector<TextSpan> out;
  bool at_start = true, in_space = false;
  for (const TextSpan& s : spans) {
    std::string cleaned;
    for (std::size_t i = 0; i < s.text.size();) {
      std::size_t at = i;
      char32_t c = u8::next(s.text, i);
      if (u8::is_space(c)) {
        if (!at_start && !in_space) cleaned += ' ';
        in_space = true;
      } else {
        cleaned.append(s.text, at, i - at);
        in_space = false;
        at_start = false;
      }
    }
    push_span(out, cleaned, s.bold, s.italic, s.colour);
  }
  // Leading space was never copied, so only the tail is left to trim. A span that held nothing but
  // space is popped, and the loop then tests the span before it.
  while (!out.empty()) {
    std::string& t = out.back().text;
    while (!t.empty() && detail::ends_with_space(t)) {
      // Stepping back over UTF-8 continuation bytes makes the erase remove a whole character.
      std::size_t i = t.size() - 1;
      while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
      t.erase(i);
    }
    if (!t.empty()) break;
    out.pop_back();
  }
  return out;
}

// The offset `from` counts bytes in the joined text, as span_text returns it. With spans "7. " and
// "Term" and from = 3, the first span ends at 3 and is passed over, and the second is kept whole.
std::vector<ov_model::Inline> slice_spans_from(const std::vector<TextSpan>& spans, std::size_t from,
                                               const std::optional<std::string>& body_colour) {
  std::vector<ov_model::Inline> out;
  std::size_t pos = 0;
  for (const TextSpan& s : spans) {
    std::size_t end = pos + s.text.size();
    if (end <= from) {
      pos = end;
      continue;
    }
    std::size_t skip = from > pos ? from - pos : 0;
    // never start inside a character
    while (skip < s.text.size() && (static_cast<unsigned char>(s.text[skip]) & 0xC0) == 0x80) ++skip;
    pos = end;
    if (skip >= s.text.size()) continue;
    ov_model::Text t;
    t.text = s.text.substr(skip);
    if (s.bold) t.marks.emplace_back(ov_model::Mark::Strong{});
    if (s.italic) t.marks.emplace_back(ov_model::Mark::Em{});
    // Colour becomes a mark only where it differs from the body colour; without a body colour,
    // each coloured span keeps its own.
    if (s.colour && (!body_colour || *body_colour != *s.colour))
      t.marks.emplace_back(ov_model::Mark::Font{std::nullopt, std::nullopt, s.colour});
    out.emplace_back(std::move(t));
  }
  // Callers get at least one inline, an empty text when `from` lies at or past the end.
  if (out.empty()) out.emplace_back(ov_model::Text{});
  return out;
}

// A single non-blank text without Strong returns the list unchanged, because bold then
// distinguishes something. Blank texts do not count against uniformity, and inlines that are not
// Text are ignored in both passes.
std::vector<ov_model::Inline> strip_uniform_bold(std::vector<ov_model::Inline> inlines) {
  auto strong = [](const ov_model::Text& t) {
    return std::any_of(t.marks.begin(), t.marks.end(),
                       [](const ov_model::Mark& m) { return m.is<ov_model::Mark::Strong>(); });
  };
  for (const ov_model::Inline& in : inlines)
    if (const auto* t = in.get_if<ov_model::Text>(); t && !u8::is_blank(t->text) && !strong(*t))
      return inlines;
  for (ov_model::Inline& in : inlines)
    if (auto* t = in.get_if<ov_model::Text>())
      std::erase_if(t->marks, [](const ov_model::Mark& m) { return m.is<ov_model::Mark::Strong>(); });
  return inlines;
}

std::optional<std::vector<double>> cluster_columns(const std::vector<const VisualLine*>& lines) {
  std::vector<double> edges;
  for (const VisualLine* l : lines)
    for (const LineSegment& s : l->segments) edges.push_back(s.x0);
  std::sort(edges.begin(), edges.end());
  std::vector<double> clusters;
  // Each sorted edge is compared with the first edge of the current cluster, not with its
  // neighbour, so a cluster cannot creep rightwards: 72, 80, 90 give clusters at 72 and 90.
  for (double x : edges)
    if (clusters.empty() || x - clusters.back() > 16) clusters.push_back(x);
  if (clusters.size() < 2 || clusters.size() > 8) return std::nullopt;
  std::vector<std::size_t> counts(clusters.size(), 0);
  // Support goes to the nearest cluster, which may not be the one the edge fell into above: with
  // 72, 86, 90 the clusters are 72 and 90, and 86 counts for 90.
  for (double x : edges) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < clusters.size(); ++k)
      if (std::abs(clusters[k] - x) < std::abs(clusters[best] - x)) best = k;
    ++counts[best];
  }
  // Half the lines, rounded up: 5 lines need 3 edges. Two columns must reach this, but the result
  // also includes the clusters that did not.
  std::size_t need = (lines.size() + 1) / 2;
  std::size_t supported = 0;
  for (std::size_t c : counts)
    if (c >= need && c > 0) ++supported;
  if (supported < 2) return std::nullopt;
  return clusters;
}

namespace {

bool spans_end_with_space(const std::vector<TextSpan>& spans) {
  return !spans.empty() && detail::ends_with_space(spans.back().text);
}

// The strict comparison lets the earliest entry win a tie. The result is null for an empty list
// and otherwise points into `counts`, so it lasts only while that vector is unchanged.
template <class K>
const K* most(const std::vector<std::pair<K, std::size_t>>& counts, std::size_t* n) {
  const K* best = nullptr;
  std::size_t bn = 0;
  for (const auto& [k, c] : counts)
    if (c > bn) {
      best = &k;
      bn = c;
    }
  *n = bn;
  return best;
}

// New keys go at the end, and this order of first appearance is what settles ties in most().
template <class K>
void add_count(std::vector<std::pair<K, std::size_t>>& counts, const K& k, std::size_t n) {
  for (auto& [key, c] : counts)
    if (key == k) {
      c += n;
      return;
    }
  counts.emplace_back(k, n);
}

}  // namespace

std::vector<VisualLine> glyphs_to_lines(std::vector<GlyphHit> glyphs, std::uint32_t page,
                                        double page_width, double page_height) {
  std::vector<VisualLine> out;
  // This must come before sorting: a NaN coordinate would break the strict ordering that
  // stable_sort requires.
  std::erase_if(glyphs, [](const GlyphHit& g) {
    return !std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.size) ||
           !std::isfinite(g.width);
  });
  std::stable_sort(glyphs.begin(), glyphs.end(), [](const GlyphHit& a, const GlyphHit& b) {
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  });
  std::size_t i = 0;
  while (i < glyphs.size()) {
    std::size_t j = i + 1;
    // The row is measured from its first glyph's baseline, so small steps cannot chain separate
    // lines together. Two glyphs of size 10 share a row up to 4.2 apart.
    double y1 = glyphs[i].y, s1 = glyphs[i].size;
    while (j < glyphs.size() && std::abs(glyphs[j].y - y1) <= 0.42 * std::max(s1, glyphs[j].size)) ++j;
    std::vector<GlyphHit> row(std::make_move_iterator(glyphs.begin() + static_cast<std::ptrdiff_t>(i)),
                              std::make_move_iterator(glyphs.begin() + static_cast<std::ptrdiff_t>(j)));
    i = j;
    // The first sort put y before x, so glyphs with slightly uneven baselines are not yet in
    // left-to-right order.
    std::stable_sort(row.begin(), row.end(), [](const GlyphHit& a, const GlyphHit& b) { return a.x < b.x; });

    VisualLine line;
    line.page = page;
    line.page_width = page_width;
    line.page_height = page_height;
    double sy = 0, ss = 0;
    for (const GlyphHit& g : row) {
      sy += g.y;
      ss += g.size;
    }
    line.y = sy / static_cast<double>(row.size());
    line.size = ss / static_cast<double>(row.size());
    line.x0 = row.front().x;

    std::vector<TextSpan> line_spans, seg_spans;
    double seg_x0 = line.x0;
    std::size_t total = 0, bold = 0, italic = 0;
    std::vector<std::pair<std::string, std::size_t>> families;
    std::vector<std::pair<std::string, std::size_t>> colours;
    // A segment that trims to nothing is not recorded. The caller sets seg_x0 for the next segment
    // after this returns.
    auto close_segment = [&](double x1) {
      std::vector<TextSpan> spans = trim_spans(seg_spans);
      seg_spans.clear();
      std::string text = span_text(spans);
      if (text.empty()) return;
      line.segments.push_back(LineSegment{std::move(spans), std::move(text), seg_x0, x1});
    };

    const GlyphHit* prev = nullptr;
    for (const GlyphHit& g : row) {
      if (prev) {
        // The same text drawn again almost in place, under 0.8 apart at size 10, is skipped so
        // that it is not doubled. `prev` stays on the first copy.
        if (g.text == prev->text && std::abs(g.x - prev->x) < 0.08 * g.size) continue;
        double prev_right = prev->x + prev->width;
        double gap = g.x - prev_right;
        // At size 12 a gap above 2.64 is a word space and one of 17.4 or more starts a new column;
        // the fixed minimums take over for small type.
        double word_gap = std::max(0.22 * g.size, 1.4);
        double column_gap = std::max(1.45 * g.size, 15.0);
        bool lead_space = detail::begins_with_space(g.text);
        if (gap >= column_gap) {
          close_segment(prev_right);
          seg_x0 = g.x;
          // The segment ends here but the line's text runs on, so the column gap becomes one space
          // there.
          if (!spans_end_with_space(line_spans) && !lead_space)
            push_span(line_spans, " ", g.bold, g.italic, g.colour);
        } else if (gap > word_gap && !lead_space) {
          if (!spans_end_with_space(seg_spans)) push_span(seg_spans, " ", g.bold, g.italic, g.colour);
          if (!spans_end_with_space(line_spans)) push_span(line_spans, " ", g.bold, g.italic, g.colour);
        }
      }
      push_span(seg_spans, g.text, g.bold, g.italic, g.colour);
      push_span(line_spans, g.text, g.bold, g.italic, g.colour);
      // Only characters other than white space are weighed, so spaces do not sway the bold and
      // italic shares, the family or the colour.
      std::size_t n = detail::non_space_chars(g.text);
      total += n;
      if (g.bold) bold += n;
      if (g.italic) italic += n;
      if (n > 0) {
        add_count(families, g.family, n);
        if (g.colour) add_count(colours, *g.colour, n);
      }
      prev = &g;
    }
    // The first glyph of a row is never skipped and a row is never empty, so `prev` is set.
    double right = prev->x + prev->width;
    close_segment(right);
    line.x1 = right;
    line.spans = trim_spans(line_spans);
    line.text = span_text(line.spans);
    if (line.text.empty()) continue;
    std::size_t n = 0;
    // The family needs only the highest count, while the colour must cover 70% of all counted
    // characters, including those with no colour: 7 of 10 set it, 6 of 10 do not.
    if (const std::string* f = most(families, &n)) line.family = *f;
    if (const std::string* c = most(colours, &n); c && total > 0 && n * 10 >= total * 7)
      line.colour = *c;
    if (total > 0) {
      line.bold_share = static_cast<double>(bold) / static_cast<double>(total);
      line.italic_share = static_cast<double>(italic) / static_cast<double>(total);
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace ov_pdf

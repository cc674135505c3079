// Page size and margins measured from the body lines, as robust percentiles.

#include <algorithm>
#include <cmath>
#include <map>

#include "ov_pdf/setup.hpp"
#include "text.hpp"

namespace ov_pdf {

// Derives a page setup from where text lies. measure_page_setup picks the commonest page size,
// takes side margins from body_margins and top and bottom margins from each page's outermost
// lines, then converts points to twips (20 to a point) within fixed limits. Low and high
// percentiles are used in place of extremes so that a few stray lines don't set a margin.
std::int64_t to_twips(double points, std::int64_t lo, std::int64_t hi) {
  return detail::round_clamped(points * 20, lo, hi);
}

std::int64_t to_half_points(double points, std::int64_t lo, std::int64_t hi) {
  return detail::round_clamped(points * 2, lo, hi);
}

// Only lines near the body size and wider than ten times it count; at size 11 that means over 110
// points, which leaves out headings and short last lines. Both results are positions from the left
// page edge.
BodyMargins body_margins(const std::vector<VisualLine>& lines, double body_size) {
  std::vector<double> lefts, rights;
  for (const VisualLine& l : lines)
    if (std::abs(l.size - body_size) <= 1.5 && l.x1 > l.x0 + 10 * body_size) {
      lefts.push_back(l.x0);
      rights.push_back(l.x1);
    }
  if (lefts.size() < 4) return {};
  std::sort(lefts.begin(), lefts.end());
  std::sort(rights.begin(), rights.end());
  // With 20 lines these are the sorted entries 2 and 17. Under four lines both stay empty and the
  // caller uses its defaults.
  return {lefts[lefts.size() / 10], rights[rights.size() * 85 / 100]};
}

ov_model::house::Setup measure_page_setup(const std::vector<VisualLine>& lines,
                                          const std::vector<std::pair<double, double>>& page_sizes,
                                          double body_size) {
  ov_model::house::Setup s;
  if (page_sizes.empty()) return {11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0};
  // Whole points, held to what a page can be so that the count keys stay finite.
  auto whole = [](double v) { return static_cast<double>(detail::round_clamped(v, 0, 100000)); };
  std::map<std::pair<double, double>, std::size_t> counts;
  std::vector<std::pair<double, double>> order;
  for (auto [w, h] : page_sizes) {
    // Rounding puts nearly equal pages together: 595.3 and 594.8 both count as 595. A size that
    // isn't finite counts as 0.
    std::pair key{whole(std::isfinite(w) ? w : 0), whole(std::isfinite(h) ? h : 0)};
    if (counts[key]++ == 0) order.push_back(key);
  }
  std::pair<double, double> size = order.front();
  // The strict comparison walks the sizes in order of appearance, so a tie goes to the size seen
  // first.
  for (const auto& k : order)
    if (counts[k] > counts[size]) size = k;
  s.width_tw = static_cast<std::uint32_t>(to_twips(size.first, 1440, 31680));
  s.height_tw = static_cast<std::uint32_t>(to_twips(size.second, 1440, 31680));

  BodyMargins m = body_margins(lines, body_size);
  double left = std::clamp(m.left.value_or(70.9), 36.0, 144.0);
  // Turns the right text edge into a margin: a width of 595 and an edge at 523 give 72.
  double right = m.right ? size.first - *m.right : 70.9;
  right = std::isfinite(right) ? std::clamp(right, 36.0, 144.0) : 70.9;

  std::vector<double> tops, bottoms;
  // Groups neighbouring lines of the same page, so the lines must arrive in page order. The inner
  // loop takes at least line i itself, so the outer one always moves on.
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t j = i;
    double top = INFINITY, low = -INFINITY;
    while (j < lines.size() && lines[j].page == lines[i].page) {
      top = std::min(top, lines[j].y - lines[j].size);
      low = std::max(low, lines[j].y);
      ++j;
    }
    double h = lines[i].page_height;
    if (h > 0 && std::isfinite(top) && std::isfinite(low)) {
      tops.push_back(std::max(top, 0.0));
      bottoms.push_back(std::max(h - low, 0.0));
    }
    i = j;
  }
  std::sort(tops.begin(), tops.end());
  std::sort(bottoms.begin(), bottoms.end());
  double top = tops.empty() ? 70.9 : tops[tops.size() / 10];
  // The low percentile lets the fullest pages decide, so half-empty pages don't enlarge the bottom
  // margin.
  double bottom = bottoms.empty() ? 76.5 : bottoms[bottoms.size() / 10];
  top = std::clamp(top, 36.0, 144.0);
  bottom = std::clamp(bottom, 36.0, 144.0);

  s.top_tw = static_cast<std::int32_t>(to_twips(top, 720, 2880));
  s.right_tw = static_cast<std::uint32_t>(to_twips(right, 720, 2880));
  s.bottom_tw = static_cast<std::int32_t>(to_twips(bottom, 720, 2880));
  s.left_tw = static_cast<std::uint32_t>(to_twips(left, 720, 2880));
  s.header_tw = 709;
  s.footer_tw = 709;
  s.gutter_tw = 0;
  // Keeps at least an inch between the margins: a width of 5000 with two margins of 2000 leaves
  // 1000, so both become 720. The signed 64-bit sum avoids unsigned wraparound.
  if (static_cast<std::int64_t>(s.width_tw) - (static_cast<std::int64_t>(s.left_tw) + s.right_tw) < 1440) {
    s.left_tw = 720;
    s.right_tw = 720;
  }
  return s;
}

}  // namespace ov_pdf

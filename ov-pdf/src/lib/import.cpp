// The import's order of steps after extraction: scanned and image tests, running heads, body
// size and font, gaps, margins, setup, items and the document.

#include <cmath>
#include <map>

#include "ov_pdf/import.hpp"
#include "ov_pdf/setup.hpp"
#include "ov_model/utf8.hpp"
#include <algorithm>

namespace ov_pdf {

// Finds the size that carries the most text, weighing each line by its bytes so that a few large
// headings cannot win. Sizes are grouped by half points: 10.8 doubles to 21.6, rounds to 22 and
// counts as 11. On a tie the smaller size wins, because the map is ordered and the comparison
// strict.
double body_size_of(const std::vector<VisualLine>& lines) {
  std::map<std::int64_t, std::size_t> weights;
  for (const VisualLine& l : lines) {
    if (!std::isfinite(l.size)) continue;
    weights[static_cast<std::int64_t>(std::round(std::clamp(l.size, 0.0, 1000.0) * 2))] += l.text.size();
  }
  if (weights.empty()) return 11;
  auto best = weights.begin();
  for (auto it = weights.begin(); it != weights.end(); ++it)
    if (it->second > best->second) best = it;
  return static_cast<double>(best->first) / 2;
}

// Weighs families the same way, but only on lines within 1.5 of the body size. The vector keeps
// the order of first appearance, so a tie goes to the family seen first.
std::string body_font_of(const std::vector<VisualLine>& lines, double body_size) {
  std::vector<std::pair<std::string, std::size_t>> weights;
  for (const VisualLine& l : lines) {
    // Written as a negation so that a NaN size is skipped too.
    if (!(std::abs(l.size - body_size) <= 1.5)) continue;
    bool found = false;
    for (auto& [f, w] : weights)
      if (f == l.family) {
        w += l.text.size();
        found = true;
      }
    if (!found) weights.emplace_back(l.family, l.text.size());
  }
  const std::string* best = nullptr;
  std::size_t bw = 0;
  for (const auto& [f, w] : weights)
    if (!best || w > bw) {
      best = &f;
      bw = w;
    }
  return best ? *best : "Liberation Serif";
}

ImportedPdf import_lines(std::vector<VisualLine> lines, std::vector<HRule> rules,
                         std::vector<std::pair<double, double>> page_sizes, std::uint32_t images,
                         std::uint64_t seed, ImportReport report) {
  std::uint32_t pages = static_cast<std::uint32_t>(page_sizes.size());
  std::size_t chars = 0;
  for (const VisualLine& l : lines) chars += ov_model::utf8::decode(l.text).size();
  bool scanned = false;
  // The limit grows with the page count: three pages with an image count as scanned below 75
  // characters. Without images, sparse text is taken as it is.
  if (chars < 25 * static_cast<std::size_t>(pages) && images >= 1) {
    // Recognition of page images runs when such a file is opened; reaching here means it found
    // nothing to read.
    report.note("pdf-scanned", Effect::left, "scanned pages without embedded text",
                "This PDF appears to contain scanned page images rather than a digital text layer, and "
                "on-device text recognition could not read them. View the Original PDF side-by-side.");
    scanned = true;
  } else if (images >= 1) {
    report.note("pdf-images", Effect::left, "embedded PDF images or graphics",
                "Images and vector logos inside the PDF are omitted from the editable text. Switch to "
                "Original PDF in the right pane to see them beside your draft.");
  }
  // Running heads must go before anything is measured, or their repeated lines would weigh on the
  // body size, font and margins.
  auto [body_lines, page] = extract_running_chrome(std::move(lines), pages, report);
  double body_size = body_size_of(body_lines);
  std::string font = body_font_of(body_lines, body_size);

  BuildContext ctx;
  ctx.line_gap = wrapped_line_gap(body_lines, body_size);
  BodyMargins margins = body_margins(body_lines, body_size);
  ctx.left = margins.left;
  ctx.right = margins.right;
  // Needs page_sizes and body_lines intact; both are moved away just below, so each measurement
  // has to stay above those moves.
  ctx.setup = measure_page_setup(body_lines, page_sizes, body_size);
  std::vector<DraftItem> items = lines_to_items(std::move(body_lines), rules, body_size);
  ctx.font = std::move(font);
  ctx.page_sizes = std::move(page_sizes);
  ctx.page = std::move(page);
  ctx.body_size = body_size;
  // When false, build_document leaves out paragraph indents and alignment and does not apply
  // measured styles.
  ctx.measured = !scanned;
  return build_document(std::move(items), ctx, pages, scanned, seed, std::move(report));
}

}  // namespace ov_pdf

// Plain page texts (from text recognition) as synthetic lines: a fixed left edge, 5.5 points per
// character, 14 points per line from the top, each page's first and last line offered as running
// header and footer.

#include "ov_model/utf8.hpp"
#include "ov_pdf/import.hpp"
#include "ov_pdf/setup.hpp"
#include "text.hpp"

namespace ov_pdf {
namespace {

// Recognized text has no geometry, so plain_page_lines gives each nonblank line a made-up
// position, and from_plain_pages_with_dims passes the lines through header and footer extraction,
// page measurement and item building into build_document. The context values there (left 72, size
// 11, gap 14) repeat the numbers the lines were laid out with, so both places must change
// together. A page without a given size counts as A4 in points.
constexpr std::pair<double, double> kA4{595.3, 841.9};

std::vector<std::string_view> page_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // The end of the text also ends a line, so a last line without a newline is kept. An empty text
  // makes one pass and yields nothing.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = ov_model::utf8::trim(line);
    // Blank lines are dropped before positions are given out, so they leave no vertical gap. The
    // views point into the caller's string.
    if (!line.empty()) out.push_back(line);
    at = end + 1;
  }
  return out;
}

}  // namespace

std::vector<VisualLine> plain_page_lines(const std::vector<std::string>& pages,
                                         const std::vector<std::pair<double, double>>& page_sizes) {
  std::vector<VisualLine> lines;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto [w, h] = i < page_sizes.size() ? page_sizes[i] : kA4;
    std::vector<std::string_view> texts = page_lines(pages[i]);
    for (std::size_t j = 0; j < texts.size(); ++j) {
      std::string text(texts[j]);
      // Width counts code points, not bytes: 10 characters end at 72 + 55 = 127, accented or not.
      double x1 = 72 + 5.5 * static_cast<double>(ov_model::utf8::decode(text).size());
      VisualLine l;
      l.page = static_cast<std::uint32_t>(i);
      l.page_width = w;
      l.page_height = h;
      l.x0 = 72;
      l.x1 = x1;
      l.y = 72 + 14 * static_cast<double>(j);
      l.size = 11;
      l.family = "Liberation Serif";
      l.spans = {TextSpan{text, false, false, std::nullopt}};
      // The segment copies the text, so this must come before the move into l.text.
      l.segments = {LineSegment{l.spans, text, 72, x1}};
      l.text = std::move(text);
      // The first-line test wins, so a page with a single line gets band 1, not 2.
      l.band = j == 0 ? 1 : (j + 1 == texts.size() ? 2 : 0);
      lines.push_back(std::move(l));
    }
  }
  return lines;
}

ImportedPdf from_plain_pages_with_dims(const std::vector<std::string>& pages,
                                       const std::vector<std::pair<double, double>>& page_sizes,
                                       std::array<std::uint8_t, 8> seed) {
  std::vector<VisualLine> lines = plain_page_lines(pages, page_sizes);
  ImportReport report;
  // Recognition here is Tesseract in this process, not the Mac's Vision.
  report.note("pdf-ocr", Effect::changed, "scanned pages read by on-device OCR",
              "Text was recognized locally on this computer (nothing left your computer) and structured into "
              "live clauses. Review figures and proper names against Original PDF side-by-side.");
  std::uint32_t count = static_cast<std::uint32_t>(pages.size());
  auto [body, running] = extract_running_chrome(std::move(lines), count, report);
  std::vector<std::pair<double, double>> sizes =
      page_sizes.empty() ? std::vector<std::pair<double, double>>(pages.size(), kA4) : page_sizes;
  BuildContext ctx;
  ctx.left = 72;
  ctx.right = 523;
  ctx.font = "Liberation Serif";
  ctx.body_size = 11;
  ctx.line_gap = 14;
  // Measuring reads body and sizes, so it has to run before both are moved away below.
  ctx.setup = measure_page_setup(body, sizes, 11);
  std::vector<DraftItem> items = lines_to_items(std::move(body), {}, 11);
  ctx.page_sizes = std::move(sizes);
  ctx.page = std::move(running);
  ctx.measured = false;
  return build_document(std::move(items), ctx, count, false, detail::seed_number(seed), std::move(report));
}

}  // namespace ov_pdf

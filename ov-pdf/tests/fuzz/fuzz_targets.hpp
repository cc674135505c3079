#pragma once
// Two fuzz entry points: whole files through import_pdf, and arbitrary device events (any floats)
// through the page device and every later step. Each returns normally for every input; a broken
// promise (an error text outside the three, a document that fails its own check) aborts.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ov_pdf/import.hpp"
#include "ov_pdf/ocr.hpp"
#include "ov_pdf/render.hpp"

namespace ov_pdf::fuzz {

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
    std::abort();
  }
}

inline void check_error(const PdfError& e) {
  const std::string t = e.text();
  require(t == "This PDF is password-protected and cannot be opened directly." || t == "This PDF has no pages." ||
              t.starts_with("This PDF could not be read: "),
          "an error text outside the three");
}

inline void check_result(const std::expected<ImportedPdf, PdfError>& r) {
  if (!r) {
    check_error(r.error());
    return;
  }
  require(r->document.check().has_value(), "a document that fails its own check");
  require(r->pages == r->page_sizes.size(), "a page count that differs from the sizes");
  for (auto [w, h] : r->page_sizes) require(std::isfinite(w) && std::isfinite(h), "a non-finite page size");
}

inline void import_one(const std::uint8_t* data, std::size_t size) {
  check_result(import_pdf(std::span<const std::uint8_t>(data, size), {1, 2, 3, 4, 5, 6, 7, 8}));
}

// Reads the bytes as a stream of device events: glyphs, paths and images with any floats.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() { return n ? (--n, *p++) : 0; }
  double number() {
    if (n < 8) return byte();
    double d;
    std::memcpy(&d, p, 8);
    p += 8;
    n -= 8;
    return d;
  }
};

inline void events_one(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::vector<PageExtractor> pages;
  std::vector<std::pair<double, double>> sizes;
  FontFacts fonts[3];
  fonts[0].name = "Arial-BoldMT";
  fonts[1].name = "Calibri";
  fonts[1].weight = 700;
  fonts[2].name = "Times";
  fonts[2].italic = true;
  for (int k = 0; k < 3; ++k) fonts[k].key[0] = static_cast<std::uint8_t>(k);
  while (in.n && pages.size() < 8) {
    pages.emplace_back(static_cast<std::uint32_t>(pages.size()));
    sizes.emplace_back(in.number(), in.number());
    PageExtractor& ex = pages.back();
    for (int e = 0; e < 200 && in.n; ++e) {
      std::uint8_t kind = in.byte();
      if (kind % 8 == 0) {
        ex.draw_image();
      } else if (kind % 8 == 1) {
        double x0 = in.number(), y0 = in.number(), x1 = in.number(), y1 = in.number();
        ex.draw_path(x0, y0, x1, y1);
      } else {
        GlyphEvent g;
        static const char* const texts[] = {"a", "1", ".", " ", "(", "\xC2\xA7", "A", "\xEF\xBB\xBF", "fi", "-"};
        g.text = texts[in.byte() % 10];
        g.trm = Matrix{in.number(), in.number(), in.number(), in.number(), in.number(), in.number()};
        if (kind & 0x10) g.ctm = Matrix{in.number(), in.number(), in.number(), in.number(), in.number(), in.number()};
        g.font = &fonts[kind % 3];
        g.outline = (kind & 0x20) == 0;
        if (kind & 0x40) g.advance = in.number();
        if (kind & 0x80) g.rgba = std::array<float, 4>{static_cast<float>(in.number()), 0.5f, 0.2f, 1.0f};
        ex.draw_glyph(g);
      }
    }
  }
  std::vector<VisualLine> lines;
  std::vector<HRule> rules;
  std::uint32_t images = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    double w = std::isfinite(sizes[i].first) && sizes[i].first > 0 ? sizes[i].first : 0;
    double h = std::isfinite(sizes[i].second) && sizes[i].second > 0 ? sizes[i].second : 0;
    sizes[i] = {w, h};
    auto l = glyphs_to_lines(std::move(pages[i].glyphs), pages[i].page, w, h);
    lines.insert(lines.end(), l.begin(), l.end());
    rules.insert(rules.end(), pages[i].rules.begin(), pages[i].rules.end());
    images += pages[i].images;
  }
  if (sizes.empty()) return;
  ImportedPdf r = import_lines(std::move(lines), std::move(rules), std::move(sizes), images, 7);
  require(r.document.check().has_value(), "a document that fails its own check");
}

// The first byte is the page index, the rest the file; a page comes out as one SVG document or
// as one of the three errors.
inline void svg_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  auto r = render::render_pdf_page_svg(std::span<const std::uint8_t>(data + 1, size - 1), data[0] % 4);
  if (!r) {
    check_error(r.error());
    return;
  }
  require(r->find("<svg") != std::string::npos && r->find("</svg>") != std::string::npos, "an SVG that is not whole");
}

// The recogniser's page drawing alone (no recognition), under a small budget: a bitmap of the
// size its raster says, at most 2600 pixels a side, or none.
inline void bitmap_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  auto b = ocr::page_bitmap(std::span<const std::uint8_t>(data + 1, size - 1), data[0] % 4, std::size_t{256} << 20);
  if (!b) return;
  require(b->raster.width >= 1 && b->raster.height >= 1 && b->raster.width <= 2600 && b->raster.height <= 2600,
          "a bitmap outside 1 to 2600 pixels");
  require(b->pixels.size() == std::size_t(b->raster.width) * std::size_t(b->raster.height) * 3,
          "pixels that do not fill the bitmap");
}

}  // namespace ov_pdf::fuzz

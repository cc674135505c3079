#pragma once
// What the interpreter draws on one page, turned into visual lines: glyph records, the device
// that collects them, and the span operations every later step shares.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ov_model/model.hpp"

namespace ov_pdf {

// Glyphs kept per page; the rest of a page's text is dropped.
inline constexpr std::size_t kMaxGlyphsPerPage = 200'000;

struct GlyphHit {
  std::string text;
  double x = 0, y = 0;  // origin on the baseline, points from the top-left corner
  double width = 0;     // advance, at least 0.15 × size
  double size = 0;      // 4 to 96
  std::string family;
  bool bold = false, italic = false;
  std::optional<std::string> colour = std::nullopt;  // "#rrggbb"
  bool operator==(const GlyphHit&) const = default;
};

struct HRule {
  std::uint32_t page = 0;
  double y = 0;  // vertical centre of the path
  bool operator==(const HRule&) const = default;
};

struct TextSpan {
  std::string text;
  bool bold = false, italic = false;
  std::optional<std::string> colour = std::nullopt;
  bool operator==(const TextSpan&) const = default;
};

struct LineSegment {
  std::vector<TextSpan> spans;
  std::string text;
  double x0 = 0, x1 = 0;
  bool operator==(const LineSegment&) const = default;
};

struct VisualLine {
  std::uint32_t page = 0;
  double page_width = 0, page_height = 0;
  double x0 = 0, x1 = 0;
  double y = 0;
  double size = 0;
  std::string family = "Liberation Serif";
  std::optional<std::string> colour = std::nullopt;
  double bold_share = 0, italic_share = 0;
  std::vector<TextSpan> spans;
  std::vector<LineSegment> segments;
  std::string text;
  std::uint8_t band = 0;  // 0 by position, 1 header candidate, 2 footer candidate
  bool operator==(const VisualLine&) const = default;
};

// An affine transform (a b c d e f) mapping (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The style a font's name and tables give.
struct FontStyle {
  bool bold = false, italic = false;
  std::string family = "Liberation Serif";
  bool operator==(const FontStyle&) const = default;
};

// What the reader tells about a glyph's font.
struct FontFacts {
  std::array<std::uint8_t, 16> key{};  // the reader's digest of the font
  std::string name;
  std::optional<int> weight;  // OS/2 weight class, when the font has the table
  bool italic = false;        // the font says it is italic
};

// One glyph as the interpreter reports it. `outline` is false for glyphs without an outline
// (Type 3 fonts) and for fonts that give no font data; `advance` is the outline's advance in
// thousandths of an em, when the font gives one.
struct GlyphEvent {
  std::string text;
  Matrix trm;  // glyph transform, its origin at the glyph
  Matrix ctm;  // page transform
  bool outline = true;
  const FontFacts* font = nullptr;
  std::optional<double> advance;
  std::optional<std::array<float, 4>> rgba;  // plain paint colour, 0 to 1
};

// The device of one page: it records glyphs, thin wide paths and images.
struct PageExtractor {
  std::vector<GlyphHit> glyphs;
  std::vector<HRule> rules;
  std::map<std::array<std::uint8_t, 16>, FontStyle> styles;
  std::uint32_t page = 0;
  std::uint32_t images = 0;
  // Glyphs past the page's bound that were not kept.
  std::size_t dropped = 0;

  explicit PageExtractor(std::uint32_t page_index = 0) : page(page_index) {}
  void draw_glyph(const GlyphEvent& g);
  void draw_image() { ++images; }
  // The path's bounding box in page space.
  void draw_path(double x0, double y0, double x1, double y1);
};

// The style of a font from its name, weight and italic flag.
FontStyle font_style(std::string_view name, std::optional<int> weight, bool italic);
// "#rrggbb" for a plain paint, or none (near black, near white, or alpha below 100 of 255).
std::optional<std::string> paint_colour(float r, float g, float b, float alpha);

std::vector<VisualLine> glyphs_to_lines(std::vector<GlyphHit> glyphs, std::uint32_t page,
                                        double page_width, double page_height);

void push_span(std::vector<TextSpan>& spans, std::string_view text, bool bold, bool italic,
               const std::optional<std::string>& colour);
std::vector<TextSpan> trim_spans(const std::vector<TextSpan>& spans);
std::vector<ov_model::Inline> slice_spans_from(const std::vector<TextSpan>& spans, std::size_t from,
                                               const std::optional<std::string>& body_colour);
std::vector<ov_model::Inline> strip_uniform_bold(std::vector<ov_model::Inline> inlines);
std::optional<std::vector<double>> cluster_columns(const std::vector<const VisualLine*>& lines);

// The concatenated texts of spans.
std::string span_text(const std::vector<TextSpan>& spans);

}  // namespace ov_pdf

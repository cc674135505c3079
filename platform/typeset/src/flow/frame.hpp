#pragma once
// The laid-out document: a tree of frames per page, read by PDF, SVG, the dump and positions.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "eval/value.hpp"
#include "ov_typeset/document.hpp"
#include "ov_typeset/font.hpp"

namespace ov_typeset::lay {

struct Paint {
  ev::Color color;
};

struct Glyph {
  std::uint32_t id = 0;
  double advance = 0;  // in points, as laid out (justification and tracking included)
  double font_advance = 0;  // the font's own advance at this size
  double dx = 0, dy = 0;    // HarfBuzz offsets in points
  std::string text;         // the text of the cluster this glyph begins (empty for the others)
};

struct TextRun {
  FontRef font;
  double size = 0;
  ev::Color fill;
  std::vector<Glyph> glyphs;
};

struct StrokeSpec {
  double thickness = 1;
  ev::Color paint;
  std::string dash;  // solid, dashed, dotted
};

struct Frame;
using FrameP = std::shared_ptr<const Frame>;

struct FrameItem {
  enum class Kind : std::uint8_t { text, line, rect, group, line_info, tag } kind = Kind::text;
  double x = 0, y = 0;  // text: baseline origin; line: start; rect: top-left; group: offset
  TextRun run;
  double x2 = 0, y2 = 0;     // line end
  double w = 0, h = 0;       // rect, line_info
  std::optional<ev::Color> fill;
  std::optional<StrokeSpec> stroke;
  FrameP group;
  double baseline = 0;       // line_info
  std::string text;          // line_info text; tag label
};

struct Frame {
  double width = 0, height = 0;
  double baseline = 0;
  std::vector<FrameItem> items;
};

struct Page {
  Size size;
  Frame frame;
};

}  // namespace ov_typeset::lay

namespace ov_typeset {
struct DocumentData {
  std::vector<lay::Page> pages;
  std::vector<Size> sizes;
  std::vector<Diagnostic> warnings;
  unsigned passes = 1;
  std::string title;
  std::vector<std::string> authors;
  std::string lang = "en";
};
}  // namespace ov_typeset

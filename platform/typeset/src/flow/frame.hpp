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
  std::string link;  // the destination of the link this run stands in ("url:…" or "key:…")
};

struct StrokeSpec {
  double thickness = 1;
  ev::Color paint;
  std::string dash;  // solid, dashed, dotted
};

struct Frame;
using FrameP = std::shared_ptr<const Frame>;

struct FrameItem {
  // locate: where a located element stands (text = its key); link: a link rectangle (text = destination)
  enum class Kind : std::uint8_t { text, line, rect, group, line_info, tag, locate, link } kind = Kind::text;
  double x = 0, y = 0;  // text: baseline origin; line: start; rect: top-left; group: offset
  TextRun run;
  double x2 = 0, y2 = 0;     // line end
  double w = 0, h = 0;       // rect, line_info
  std::optional<ev::Color> fill;
  std::optional<StrokeSpec> stroke;
  FrameP group;
  double baseline = 0;       // line_info
  std::string text;          // line_info text; tag label; locate key; link destination
  bool is_label = false;     // locate: the key is a label written in the source
  int fn = -1;               // locate: the footnote whose marker stands here (index in the pass)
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
struct LocatedTag {
  std::string key;
  bool is_label = false;
  Position position;
};
struct OutlineEntry {
  int level = 1;
  std::string title;
  std::string key;
};
struct DocumentData {
  std::vector<LocatedTag> tags;       // every located element in document order
  std::vector<OutlineEntry> outline;  // bookmarked headings
  std::vector<std::int64_t> numbers;  // page number of each page
  std::vector<std::string> numbering; // numbering pattern of each page ("" without)
  std::vector<lay::Page> pages;
  std::vector<Size> sizes;
  std::vector<Diagnostic> warnings;
  unsigned passes = 1;
  std::string title;
  std::vector<std::string> authors;
  std::string lang = "en";
};
// Where the first element carrying a key stands.
inline std::optional<Position> find_tag(const DocumentData& d, const std::string& key) {
  for (const auto& t : d.tags)
    if (t.key == key) return t.position;
  return std::nullopt;
}
}  // namespace ov_typeset

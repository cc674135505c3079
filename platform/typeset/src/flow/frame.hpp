#pragma once
// The laid-out document: a tree of frames per page, read by PDF, SVG, the dump and positions.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "eval/value.hpp"
#include "image/picture.hpp"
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
  // image: a picture in the box x, y, w, h (text = its path, fit = how it fills the box)
  enum class Kind : std::uint8_t { text, line, rect, group, line_info, tag, locate, link, image } kind = Kind::text;
  double x = 0, y = 0;  // text: baseline origin; line: start; rect, image: top-left; group: offset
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
  img::PictureP picture;     // image
  std::string fit;           // image: cover, contain or stretch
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

// A frame placed at x, y in its parent.
inline FrameItem group_item(Frame f, double x = 0, double y = 0) {
  FrameItem it;
  it.kind = FrameItem::Kind::group;
  it.x = x; it.y = y;
  it.group = std::make_shared<Frame>(std::move(f));
  return it;
}
// A rectangle x, y, w, h; the caller gives its fill or stroke.
inline FrameItem rect_item(double x, double y, double w, double h) {
  FrameItem it;
  it.kind = FrameItem::Kind::rect;
  it.x = x; it.y = y; it.w = w; it.h = h;
  return it;
}
// A line from x1, y1 to x2, y2.
inline FrameItem line_item(double x1, double y1, double x2, double y2, std::optional<StrokeSpec> stroke) {
  FrameItem it;
  it.kind = FrameItem::Kind::line;
  it.x = x1; it.y = y1; it.x2 = x2; it.y2 = y2;
  it.stroke = std::move(stroke);
  return it;
}
// Where a located element (its key; a source label or not) stands.
inline FrameItem locate_item(std::string key, bool is_label, double x, double y) {
  FrameItem it;
  it.kind = FrameItem::Kind::locate;
  it.x = x; it.y = y;
  it.text = std::move(key);
  it.is_label = is_label;
  return it;
}

// The first region's frame of a flow (an empty frame when it made none).
inline Frame first_frame(std::vector<Frame> regions) { return regions.empty() ? Frame{} : std::move(regions[0]); }
// The baseline of a frame's first line, `dy` below its top, or none without a line.
std::optional<double> first_baseline(const Frame& f, double dy);
// The extent of a frame's lines, groups and rectangles to the right of `dx`, widened into `w`.
void widest(const Frame& f, double dx, double& w);
// The frame without its located elements (a repeated copy locates nothing).
void strip_locates(Frame& f);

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

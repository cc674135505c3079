// SVG pages (glyphs as outline paths) and the layout dump.
#include <hb.h>

#include <functional>
#include <map>

#include "base/format.hpp"
#include "flow/frame.hpp"
#include "output/picture_box.hpp"
#include "ov_typeset/typeset.hpp"
#include "text/fontdata.hpp"

namespace ov_typeset {

namespace {

using base::fixed;

std::string paint_svg(const ev::Color& c) {
  // Seven characters and the terminator fill the buffer exactly, so the colour parts must stay
  // within 0 to 255. For example 255, 128, 0 gives #ff8000.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

// Gathers one glyph outline as SVG path data. HarfBuzz hands the draw-data pointer to each
// callback, which casts it back to the sink that svg() passed in, so that pointer must be a
// PathSink.
struct PathSink {
  std::string d;
  static void move_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
    auto& s = static_cast<PathSink*>(p)->d;
    s += "M" + fixed(x) + " " + fixed(y);
  }
  static void line_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
    auto& s = static_cast<PathSink*>(p)->d;
    s += "L" + fixed(x) + " " + fixed(y);
  }
  static void quad_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
    auto& s = static_cast<PathSink*>(p)->d;
    s += "Q" + fixed(cx) + " " + fixed(cy) + " " + fixed(x) + " " + fixed(y);
  }
  static void cubic_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y,
                       float x, float y, void*) {
    auto& s = static_cast<PathSink*>(p)->d;
    s += "C" + fixed(c1x) + " " + fixed(c1y) + " " + fixed(c2x) + " " + fixed(c2y) + " " + fixed(x) + " " + fixed(y);
  }
  static void close(hb_draw_funcs_t*, void* p, hb_draw_state_t*, void*) { static_cast<PathSink*>(p)->d += "Z"; }
};



// Packs three bytes into 24 bits and writes them as four 6-bit digits, highest first. An empty
// input gives an empty string.
std::string base64(const std::vector<std::uint8_t>& in) {
  static const char* const k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  // Rounds up to whole groups of four digits: 4 input bytes give (4 + 2) / 3 * 4 = 8 characters.
  o.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
  // for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
    o += k[v >> 18]; o += k[(v >> 12) & 63]; o += k[(v >> 6) & 63]; o += k[v & 63];
  }
  // One byte left over fills two digits, and two bytes fill three; padding completes the group.
  // The single byte 0x4D becomes digits 19 and 16, so "TQ==".
  if (i + 1 == in.size()) {
    unsigned v = unsigned(in[i]) << 16;
    o += k[v >> 18]; o += k[(v >> 12) & 63]; o += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8;
    o += k[v >> 18]; o += k[(v >> 12) & 63]; o += k[(v >> 6) & 63]; o += '=';
  }
  return o;
}

// Appends attributes to a tag that is still open: the caller writes the element name before this
// and the closing "/>" after it.
void stroke_attrs(std::string& out, const lay::StrokeSpec& s) {
  out += " stroke=\"" + paint_svg(s.paint) + "\" stroke-width=\"" + fixed(s.thickness) + "\"";
  if (s.dash == "dashed") out += " stroke-dasharray=\"" + fixed(3 * s.thickness) + " " + fixed(3 * s.thickness) + "\"";
  // The dashes have zero length, so the round caps alone make the dots, each as wide as the
  // stroke. At thickness 2 the dots stand 4 apart, which leaves gaps of 2.
  if (s.dash == "dotted")
    out += " stroke-dasharray=\"0 " + fixed(2 * s.thickness) + "\" stroke-linecap=\"round\"";
}

}  // namespace

// Draws the page into body first, because that pass finds out which glyphs are needed. Their
// outlines are then written into the defs ahead of body, once per face and glyph however often
// they occur.
std::expected<std::string, Error> Document::svg(std::size_t page) const {
  if (page >= data_->pages.size())
    return std::unexpected(Error{Error::Kind::invalid_argument, "page " + std::to_string(page) + " does not exist"});
  const lay::Page& pg = data_->pages[page];
  std::string body;
  std::vector<const FontData*> faces;
  // The map answers whether a face and glyph pair was met before, and order keeps the pairs in the
  // sequence of first use, which is the sequence of the defs.
  std::map<std::pair<std::size_t, std::uint32_t>, bool> used;
  std::vector<std::pair<std::size_t, std::uint32_t>> order;
  std::size_t clips = 0;
  // Gives a face its position in faces, adding it at first sight. Faces are compared by address
  // and the list only grows, so an index already written into a glyph id stays valid.
  auto face_index = [&](const FontData* fd) {
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (faces[i] == fd) return i;
    faces.push_back(fd);
    return faces.size() - 1;
  };
  // A std::function so that the lambda can call itself for groups. The pair ox, oy is the frame's
  // origin on the page, and item positions are relative to it.
  std::function<void(const lay::Frame&, double, double)> draw = [&](const lay::Frame& f, double ox, double oy) {
    for (const auto& it : f.items) {
      switch (it.kind) {
        case lay::FrameItem::Kind::text: {
          const FontData& fd = it.run.font->data();
          std::size_t fi = face_index(&fd);
          // Scales font units to the run's size: size 11 with 1000 units per em gives 0.011.
          double k = it.run.size / fd.upem;
          double x = ox + it.x;
          for (const auto& g : it.run.glyphs) {
            auto key = std::make_pair(fi, g.id);
            if (!used.count(key)) { used[key] = true; order.push_back(key); }
            // Font outlines have y pointing up and SVG has it pointing down, hence the negative
            // vertical scale and the subtraction of dy.
            body += "<use xlink:href=\"#g" + std::to_string(fi) + "-" + std::to_string(g.id) + "\" transform=\"matrix(" +
                    base::shortest(k) + " 0 0 " + base::shortest(-k) + " " + fixed(x + g.dx) + " " +
                    fixed(oy + it.y - g.dy) + ")\" fill=\"" + paint_svg(it.run.fill) + "\"/>\n";
            // Only the advance moves the pen; dx and dy shift a single glyph and do not carry over
            // to the next.
            x += g.advance;
          }
          break;
        }
        case lay::FrameItem::Kind::line: {
          body += "<path d=\"M" + fixed(ox + it.x) + " " + fixed(oy + it.y) + "L" + fixed(ox + it.x2) + " " +
                  fixed(oy + it.y2) + "\" fill=\"none\"";
          if (it.stroke) stroke_attrs(body, *it.stroke);
          body += "/>\n";
          break;
        }
        case lay::FrameItem::Kind::rect: {
          double x = ox + it.x, y = oy + it.y;
          body += "<path d=\"M" + fixed(x) + " " + fixed(y) + "H" + fixed(x + it.w) + "V" + fixed(y + it.h) + "H" +
                  fixed(x) + "Z\"";
          body += it.fill ? " fill=\"" + paint_svg(*it.fill) + "\"" : std::string(" fill=\"none\"");
          if (it.stroke) stroke_attrs(body, *it.stroke);
          body += "/>\n";
          break;
        }
        case lay::FrameItem::Kind::group:
          if (it.group) draw(*it.group, ox + it.x, oy + it.y);
          break;
        case lay::FrameItem::Kind::image: {
          if (!it.picture || !it.picture->bytes) break;
          // The result may be larger than the item's box. A picture of natural size 100 by 50
          // covering a 60 by 60 box is scaled by 1.2 to 120 by 60 and starts 30 to the left of it.
          auto d = picture_box(*it.picture, it.fit, ox + it.x, oy + it.y, it.w, it.h);
          if (!d) break;
          std::string clip;
          // Only "cover" can overhang, so only it gets a clip to the item's box. The counter is
          // shared by nested frames, which keeps clip ids distinct within the page.
          if (it.fit == "cover") {
            clip = "c" + std::to_string(clips++);
            body += "<clipPath id=\"" + clip + "\"><rect x=\"" + fixed(ox + it.x) + "\" y=\"" + fixed(oy + it.y) +
                    "\" width=\"" + fixed(it.w) + "\" height=\"" + fixed(it.h) + "\"/></clipPath>\n";
          }
          bool png = it.picture->format == img::Picture::Format::png;
          // The drawn box already holds the wanted proportions, so the viewer must not fit the
          // picture again; with the default setting a stretched picture would keep its own shape.
          body += "<image x=\"" + fixed(d->x) + "\" y=\"" + fixed(d->y) + "\" width=\"" + fixed(d->w) + "\" height=\"" +
                  fixed(d->h) + "\" preserveAspectRatio=\"none\"";
          if (!clip.empty()) body += " clip-path=\"url(#" + clip + ")\"";
          body += std::string(" xlink:href=\"data:image/") + (png ? "png" : "jpeg") + ";base64," +
                  base64(*it.picture->bytes) + "\"/>\n";
          break;
        }
        // Items such as line_info, locate and link leave no mark in the SVG; dump() reports them.
        default: break;
      }
    }
  };
  draw(pg.frame, 0, 0);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
                    fixed(pg.size.width) + "pt\" height=\"" + fixed(pg.size.height) + "pt\" viewBox=\"0 0 " +
                    fixed(pg.size.width) + " " + fixed(pg.size.height) + "\">\n";
  out += "<defs>\n";
  // Must follow the draw call, which fills order and faces. Outlines are stored without the run's
  // size, so one definition serves uses at different sizes through their own matrices.
  for (auto [fi, gid] : order) {
    PathSink sink;
    hb_font_get_glyph_shape(faces[fi]->font, gid, draw_funcs_of<PathSink>(), &sink);
    out += "<path id=\"g" + std::to_string(fi) + "-" + std::to_string(gid) + "\" d=\"" + sink.d + "\"/>\n";
  }
  out += "</defs>\n";
  // The white page background comes before body because SVG paints in document order.
  out += "<rect width=\"" + fixed(pg.size.width) + "\" height=\"" + fixed(pg.size.height) + "\" fill=\"#ffffff\"/>\n";
  out += body;
  out += "</svg>\n";
  return out;
}

// Writes a line of text for each page and each reported item, in frame order. Groups are
// flattened, so positions are relative to the page; text runs get no entry, their words being
// reported through line_info.
std::string Document::dump() const {
  using base::fixed_exact;
  std::string out;
  auto paint = [](const ev::Color& c) {
    if (!c.rgb) return "luma(" + std::to_string(c.r) + ")";
    // The longest result, rgb("#rrggbb"), takes 14 characters and a terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "rgb(\"#%02x%02x%02x\")", c.r, c.g, c.b);
    return std::string(buf);
  };
  std::function<void(const lay::Frame&, double, double)> walk = [&](const lay::Frame& f, double ox, double oy) {
    for (const auto& it : f.items) {
      switch (it.kind) {
        case lay::FrameItem::Kind::line_info:
          // The item's baseline is measured from the top of the line, so adding the line's y makes
          // it a page position like the others.
          out += "line " + fixed_exact(ox + it.x) + " " + fixed_exact(oy + it.y) + " " + fixed_exact(it.w) + " " +
                 fixed_exact(it.h) + " base " + fixed_exact(oy + it.y + it.baseline) + " \"" + it.text + "\"\n";
          break;
        case lay::FrameItem::Kind::line:
          // A rule without a stroke is still listed, with thickness 0 and the default colour; an
          // empty dash name is written as "solid".
          out += "rule " + fixed_exact(ox + it.x) + " " + fixed_exact(oy + it.y) + " " + fixed_exact(ox + it.x2) + " " +
                 fixed_exact(oy + it.y2) + " " + fixed_exact(it.stroke ? it.stroke->thickness : 0) + " " +
                 paint(it.stroke ? it.stroke->paint : ev::Color{}) + " " +
                 (it.stroke && !it.stroke->dash.empty() ? it.stroke->dash : std::string("solid")) + "\n";
          break;
        case lay::FrameItem::Kind::rect:
          out += "rect " + fixed_exact(ox + it.x) + " " + fixed_exact(oy + it.y) + " " + fixed_exact(it.w) + " " +
                 fixed_exact(it.h);
          if (it.fill) out += " fill " + paint(*it.fill);
          if (it.stroke) out += " stroke " + fixed_exact(it.stroke->thickness) + " " + paint(it.stroke->paint);
          out += "\n";
          break;
        case lay::FrameItem::Kind::group:
          if (it.group) walk(*it.group, ox + it.x, oy + it.y);
          break;
        case lay::FrameItem::Kind::image:
          out += "image " + fixed_exact(ox + it.x) + " " + fixed_exact(oy + it.y) + " " + fixed_exact(it.w) + " " +
                 fixed_exact(it.h) + " " + it.text + " " + it.fit + "\n";
          break;
        case lay::FrameItem::Kind::locate:
          if (it.is_label) out += "label " + it.text + " " + fixed_exact(ox + it.x) + " " + fixed_exact(oy + it.y) + "\n";
          break;
        case lay::FrameItem::Kind::link: {
          out += "link " + fixed_exact(ox + it.x) + " " + fixed_exact(oy + it.y) + " " + fixed_exact(it.w) + " " +
                 fixed_exact(it.h) + " -> ";
          // Link targets carry a four-character prefix, "url:" or "key:", which realisation puts
          // on; substr(4) removes either one. A key that find_tag cannot place is reported as
          // "nowhere".
          if (it.text.rfind("url:", 0) == 0) {
            out += "url " + it.text.substr(4) + "\n";
          } else if (auto p = find_tag(*data_, it.text.substr(4))) {
            out += "page " + std::to_string(p->page) + " " + fixed_exact(p->x) + " " + fixed_exact(p->y) + "\n";
          } else {
            out += "nowhere\n";
          }
          break;
        }
        default: break;
      }
    }
  };
  for (std::size_t p = 0; p < data_->pages.size(); ++p) {
    const auto& pg = data_->pages[p];
    out += "page " + std::to_string(p) + " " + fixed_exact(pg.size.width) + " " + fixed_exact(pg.size.height) + "\n";
    walk(pg.frame, 0, 0);
  }
  return out;
}

}  // namespace ov_typeset

// Our own PDF 1.7 writer: pages, Flate content streams, Type0 fonts subset with hb-subset.
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/format.hpp"
#include "base/hash.hpp"
#include "base/utf8.hpp"
#include "flow/frame.hpp"
#include "output/picture_box.hpp"
#include "ov_typeset/typeset.hpp"
#include "text/fontdata.hpp"
#include "eval/eval.hpp"

namespace ov_typeset {

namespace {

using base::fixed;

// The buffer starts at zlib's worst-case size; compress2 then overwrites cap with the length
// really used, to which the string is cut. Empty input still gives a short, valid stream, while a
// zlib failure gives an empty string.
std::string flate(const std::string& in) {
  uLongf cap = compressBound(uLong(in.size()));
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()),
                6) != Z_OK)
    return {};
  out.resize(cap);
  return out;
}

// Each text replaced by its Flate form. A long document's streams are compressed on a few threads
// (each stream alone, so the bytes are those of one thread).
void compress_all(std::vector<std::string>& texts) {
  std::size_t total = 0;
  for (const auto& t : texts) total += t.size();
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Below 1 MiB in total everything runs on the calling thread. Three texts of 2 MiB together on
  // eight cores give 3 workers: two helpers and this thread.
  const unsigned workers = total < (1u << 20) ? 1u : std::min({4u, cores, unsigned(texts.size())});
  // Hands each index to exactly one thread, so no two threads touch the same string and no lock is
  // needed.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < texts.size(); i = next++) texts[i] = flate(texts[i]);
  };
  std::vector<std::thread> helpers;
  // Threads already started must still reach the join below, as destroying a joinable thread ends
  // the program; hence the exception stops here.
  try {
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // no thread to be had: the rest is done here
  }
  work();
  // The helpers use next, work and texts by reference, so they must finish before this function
  // returns.
  for (auto& h : helpers) h.join();
}

// Four upper-case hexadecimal digits of the low 16 bits, appended.
void append_hex4(std::string& o, std::uint32_t v) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const char b[4] = {digits[(v >> 12) & 0xF], digits[(v >> 8) & 0xF], digits[(v >> 4) & 0xF], digits[v & 0xF]};
  o.append(b, 4);
}

// UTF-16BE as hexadecimal digits.
std::string utf16_hex(const std::string& s) {
  std::string o;
  for (char32_t c : base::to_u32(s)) {
    // Beyond 16 bits a character becomes a surrogate pair. U+1F600 leaves v = 0xF600, whose upper
    // bits give D83D and whose low ten bits give DE00.
    if (c >= 0x10000) {
      char32_t v = c - 0x10000;
      append_hex4(o, 0xD800 + (v >> 10));
      append_hex4(o, 0xDC00 + (v & 0x3FF));
    } else {
      append_hex4(o, c);
    }
  }
  return o;
}

// A PDF text string: ASCII as a literal string, anything else UTF-16BE with a byte order mark.
std::string text_string(const std::string& s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as ASCII.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string o = "(";
    for (char c : s) {
      if (c == '(' || c == ')' || c == '\\') o += '\\';
      // Line ends are escaped because a PDF reader turns a raw carriage return inside a literal
      // string into a line feed.
      if (c == '\n') { o += "\\n"; continue; }
      if (c == '\r') { o += "\\r"; continue; }
      o += c;
    }
    return o + ")";
  }
  return "<FEFF" + utf16_hex(s) + ">";
}

// What the pages used of one font, gathered while drawing and read when the font is written. Both
// maps are sorted by glyph id, so the subset tag, the widths and the text map come out in the same
// order on every run.
struct FontUse {
  FontRef font;
  std::map<std::uint32_t, std::string> glyphs;  // gid -> text (first use wins)
  std::map<std::uint32_t, double> widths;       // gid -> advance in 1000/em
};

// A colour without rgb is a grey whose level is held in r. PDF tells stroking from filling by the
// case of the operator, so r = 255 gives "1 G" for strokes and "1 g" for fills.
std::string color_op(const ev::Color& c, bool stroke) {
  if (!c.rgb) return fixed(c.r / 255.0) + (stroke ? " G" : " g");
  return fixed(c.r / 255.0) + " " + fixed(c.g / 255.0) + " " + fixed(c.b / 255.0) + (stroke ? " RG" : " rg");
}

// Sets width, colour, dash and cap, which all stay in force in the graphics state, so callers wrap
// the result in q and Q.
std::string stroke_ops(const lay::StrokeSpec& s) {
  std::string o = fixed(s.thickness) + " w " + color_op(s.paint, true) + " ";
  // Dash lengths grow with the line: at thickness 2, dashes and gaps are 6 long. The dotted form
  // has dashes of length 0 with round caps, which paint dots as wide as the line, spaced twice its
  // thickness.
  if (s.dash == "dashed") o += "[" + fixed(3 * s.thickness) + " " + fixed(3 * s.thickness) + "] 0 d 0 J ";
  else if (s.dash == "dotted") o += "[0 " + fixed(2 * s.thickness) + "] 0 d 1 J ";
  return o;
}

}  // namespace

// The two symbols bracket the bytes of the embedded output profile; its length is their
// difference. They stand outside the unnamed namespace because they must link to a definition
// elsewhere.
extern "C" const unsigned char ov_ts_srgb_begin[];
extern "C" const unsigned char ov_ts_srgb_end[];

namespace {
std::string xml_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

// Unlike text_string this never changes the encoding: the bytes go out as they are, as a link's
// URI needs, with only the characters that would unbalance the string escaped.
std::string literal(const std::string& s) {
  std::string o = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') o += '\\';
    o += c;
  }
  return o + ")";
}

// A glyph's outline as a filled PDF path (PDF/A draws .notdef glyphs this way, never as text).
struct PdfPath {
  std::string ops;
  double k = 1, ox = 0, oy = 0;  // font units -> points; origin in PDF space (y up)
  // The current point in font units, not yet scaled. quad_to needs it as the start of its curve,
  // so each drawing callback must update it.
  double cx = 0, cy = 0;
  // With k = 0.012 (12 pt, 1000 units per em), x = 500 lands 6 pt right of ox.
  std::string pt(double x, double y) const { return base::fixed(ox + k * x) + " " + base::fixed(oy + k * y); }
  // These static functions have the signatures of HarfBuzz's draw callbacks; p is the PdfPath
  // handed to hb_font_get_glyph_shape.
  static void move_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
    auto& s = *static_cast<PdfPath*>(p);
    s.ops += s.pt(x, y) + " m\n";
    s.cx = x;
    s.cy = y;
  }
  static void line_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
    auto& s = *static_cast<PdfPath*>(p);
    s.ops += s.pt(x, y) + " l\n";
    s.cx = x;
    s.cy = y;
  }
  static void quad_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float qx, float qy, float x, float y, void*) {
    auto& s = *static_cast<PdfPath*>(p);
    // PDF has no quadratic curve, so it is raised to the equal cubic, whose control points lie two
    // thirds of the way from each end to the quadratic one. In one dimension, 0, 30, 60 gives
    // controls 20 and 40.
    double c1x = s.cx + 2.0 / 3 * (qx - s.cx), c1y = s.cy + 2.0 / 3 * (qy - s.cy);
    double c2x = x + 2.0 / 3 * (qx - x), c2y = y + 2.0 / 3 * (qy - y);
    s.ops += s.pt(c1x, c1y) + " " + s.pt(c2x, c2y) + " " + s.pt(x, y) + " c\n";
    s.cx = x;
    s.cy = y;
  }
  static void cubic_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float ax, float ay, float bx, float by, float x,
                       float y, void*) {
    auto& s = *static_cast<PdfPath*>(p);
    s.ops += s.pt(ax, ay) + " " + s.pt(bx, by) + " " + s.pt(x, y) + " c\n";
    s.cx = x;
    s.cy = y;
  }
  static void close(hb_draw_funcs_t*, void* p, hb_draw_state_t*, void*) { static_cast<PdfPath*>(p)->ops += "h\n"; }
};


struct Annot {
  double x, y, w, h;  // page coordinates, y from the top
  // Starts with a four-character prefix, "url:" for web addresses; otherwise what follows the
  // prefix is the key of an element. Later code cuts four characters off without checking the
  // length.
  std::string dest;
};
}  // namespace

// The pages are drawn first, since only that shows which fonts, glyphs, pictures and links exist.
// Then the PDF/A limits are checked, every object gets its number, and the objects are written,
// with their byte offsets noted for the cross-reference table. Numbers are fixed before writing
// because objects refer to later ones.
std::expected<std::vector<std::uint8_t>, Error> Document::pdf(const PdfOptions& opts) const {
  const auto& pages = data_->pages;
  const bool archival = opts.standards.archival();
  // content streams, collecting fonts in first-use order
  std::vector<FontUse> fonts;
  // Fonts are compared by key, not by pointer, so equal fonts held by separate objects are
  // embedded once. The index names the font in content streams (/F0, /F1) and fixes its object
  // numbers. The call may grow fonts, which invalidates references into it.
  auto font_index = [&](const FontRef& f) {
    for (std::size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i].font->key() == f->key()) return i;
    fonts.push_back({f, {}, {}});
    return fonts.size() - 1;
  };
  // pictures, each written once (by the hash of its bytes), in first-use order
  std::vector<img::PictureP> pics;
  auto pic_index = [&](const img::PictureP& pic) {
    for (std::size_t i = 0; i < pics.size(); ++i)
      if (pics[i]->key == pic->key) return i;
    pics.push_back(pic);
    return pics.size() - 1;
  };
  // Which pictures each page names, so that its resources list just those; page_fonts does the
  // same for fonts.
  std::vector<std::set<std::size_t>> page_pics(pages.size());
  std::vector<bool> page_group(pages.size(), false);
  std::vector<std::string> streams;
  std::vector<std::set<std::size_t>> page_fonts(pages.size());
  std::vector<std::vector<Annot>> annots(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // Layout measures y downwards from the top while PDF measures upwards from the bottom, so each
    // y below is subtracted from H.
    const double H = pages[p].size.height;
    std::string cs;
    // Calls itself for groups, which is why it is a std::function. ox and oy are the origin of the
    // frame being drawn, in page coordinates.
    std::function<void(const lay::Frame&, double, double)> draw = [&](const lay::Frame& f, double ox, double oy) {
      for (const auto& it : f.items) {
        switch (it.kind) {
          case lay::FrameItem::Kind::text: {
            std::size_t fi = font_index(it.run.font);
            page_fonts[p].insert(fi);
            // Taken only after font_index, whose push_back could have moved the elements.
            FontUse& fu = fonts[fi];
            const FontData& fd = it.run.font->data();
            double size = it.run.size;
            cs += color_op(it.run.fill, false) + "\nBT /F" + std::to_string(fi) + " " + fixed(size) + " Tf\n";
            double x = ox + it.x, y = oy + it.y;
            std::string tj;
            bool open = false;
            // Closes the pending TJ array, if there is one. It must run before anything that moves
            // the text position or ends the text object.
            auto flush = [&] {
              if (open) { cs += tj + "] TJ\n"; tj.clear(); open = false; }
            };
            // The position layout wants, advanced by g.advance; it is written out only where a Tm
            // is needed.
            double pen = x;
            bool need_tm = true;
            for (const auto& g : it.run.glyphs) {
              // Such a glyph is not entered in fu, so it gets neither a width nor a text mapping.
              if (archival && g.id == 0) {
                // .notdef: drawn as a path outside the text object
                flush();
                PdfPath path;
                // The outline's coordinates are taken as font units: 12 pt and 2000 units per em
                // give 0.006 pt per unit.
                path.k = size / fd.upem;
                path.ox = pen + g.dx;
                path.oy = H - (y - g.dy);
                hb_font_get_glyph_shape(fd.font, 0, draw_funcs_of<PdfPath>(), &path);
                cs += "ET\n";
                if (!path.ops.empty()) cs += "q " + color_op(it.run.fill, false) + "\n" + path.ops + "f Q\n";
                cs += "BT /F" + std::to_string(fi) + " " + fixed(size) + " Tf\n";
                // BT resets the text matrix, so the next glyph must state its place again.
                need_tm = true;
                pen += g.advance;
                continue;
              }
              // The first text seen for a glyph wins unless it was empty; then a later use fills
              // it in, so the glyph can still be copied as text.
              if (auto [known, fresh] = fu.glyphs.try_emplace(g.id, g.text); !fresh && known->second.empty())
                known->second = g.text;
              // Scaled to thousandths of the font size: an advance of 6 pt at 12 pt gives 500.
              // This is the font's own advance, which a viewer applies by itself.
              fu.widths[g.id] = g.font_advance * 1000 / size;
              // A shifted glyph gets a Tm and a TJ of its own, and the one after it a fresh Tm;
              // otherwise the shift would carry on through the rest of the run.
              bool offset = g.dx != 0 || g.dy != 0;
              if (offset || need_tm) {
                flush();
                cs += "1 0 0 1 " + fixed(pen + g.dx) + " " + fixed(H - (y - g.dy)) + " Tm\n";
                need_tm = offset;
              }
              if (!open) { tj = "["; open = true; }
              tj += '<';
              append_hex4(tj, g.id);
              tj += '>';
              // A number in a TJ array moves the pen back by thousandths of the font size. At 10
              // pt, a font advance of 5 and a wanted advance of 4.8 give 20, which takes back 0.2
              // pt. After a shifted glyph it is left out, as the next Tm places the pen anyway.
              double adj = (g.font_advance - g.advance) * 1000 / size;
              if (std::abs(adj) > 1e-4 && !offset) tj += fixed(adj);
              pen += g.advance;
              if (offset) { flush(); need_tm = true; }
            }
            flush();
            cs += "ET\n";
            (void)fd;
            break;
          }
          case lay::FrameItem::Kind::line:
            if (!it.stroke) break;
            cs += "q " + stroke_ops(*it.stroke) + fixed(ox + it.x) + " " + fixed(H - (oy + it.y)) + " m " +
                  fixed(ox + it.x2) + " " + fixed(H - (oy + it.y2)) + " l S Q\n";
            break;
          case lay::FrameItem::Kind::rect: {
            // PDF gives a rectangle by its lower left corner: on a page 800 high, a box at y 100
            // of height 50 starts at 650.
            std::string re = fixed(ox + it.x) + " " + fixed(H - (oy + it.y + it.h)) + " " + fixed(it.w) + " " +
                             fixed(it.h) + " re ";
            // Filled first, so that the fill does not cover the inner half of the stroke.
            if (it.fill) cs += "q " + color_op(*it.fill, false) + " " + re + "f Q\n";
            if (it.stroke) cs += "q " + stroke_ops(*it.stroke) + re + "S Q\n";
            break;
          }
          case lay::FrameItem::Kind::group:
            if (it.group) draw(*it.group, ox + it.x, oy + it.y);
            break;
          case lay::FrameItem::Kind::link:
            // Links are not page content; they are kept aside and written as annotation objects,
            // whose corners need the page height again.
            annots[p].push_back({ox + it.x, oy + it.y, it.w, it.h, it.text});
            break;
          case lay::FrameItem::Kind::image: {
            if (!it.picture) break;
            // Asked before pic_index, so a picture that has no box is not embedded for this item.
            auto d = picture_box(*it.picture, it.fit, ox + it.x, oy + it.y, it.w, it.h);
            if (!d) break;
            std::size_t pi = pic_index(it.picture);
            page_pics[p].insert(pi);
            if (!it.picture->alpha.empty()) page_group[p] = true;
            cs += "q ";
            // With "cover" the picture can reach beyond the item's box, so it is clipped to that
            // box; the surrounding q and Q end the clip.
            if (it.fit == "cover")
              cs += fixed(ox + it.x) + " " + fixed(H - (oy + it.y + it.h)) + " " + fixed(it.w) + " " + fixed(it.h) +
                    " re W n ";
            // An image is painted into the unit square, which this matrix stretches to the box's
            // width and height and moves to its lower left corner.
            cs += fixed(d->w) + " 0 0 " + fixed(d->h) + " " + fixed(d->x) + " " + fixed(H - (d->y + d->h)) +
                  " cm /Im" + std::to_string(pi) + " Do Q\n";
            break;
          }
          default: break;
        }
      }
    };
    draw(pages[p].frame, 0, 0);
    streams.push_back(std::move(cs));
  }
  // Waits until all pages are drawn, so that the streams can be shared out among threads; their
  // order stays that of the pages.
  compress_all(streams);
  // what PDF/A-2b does not allow
  if (archival) {
    // Only fonts that were drawn with are checked, and the first violation of any kind ends the
    // export before output is built.
    for (const auto& fu : fonts)
      if (!fu.font->info().embeddable)
        return std::unexpected(Error{Error::Kind::not_conforming, "cannot write PDF/A-2b: the font \"" +
                                                                       fu.font->info().family + "\" does not allow embedding"});
    for (std::size_t p = 0; p < pages.size(); ++p) {
      for (auto [side, v] : {std::pair<const char*, double>{"wide", pages[p].size.width}, {"high", pages[p].size.height}})
        if (v < 3 || v > 14400)
          return std::unexpected(Error{Error::Kind::not_conforming, "cannot write PDF/A-2b: page " + std::to_string(p + 1) +
                                                                         " is " + base::shortest(v) + " pt " + side +
                                                                         "; PDF/A allows 3 to 14400 pt"});
      // The 4 leaves room for the prefix, so the target itself may have 32767 bytes.
      for (const auto& a : annots[p])
        if (a.dest.size() > 4 + 32767)
          return std::unexpected(Error{Error::Kind::not_conforming, "cannot write PDF/A-2b: a link target is longer than 32767 bytes"});
    }
  }
  // object numbers: catalog 1, pages 2, per page 2 objects, per font 5, annotations, outline, metadata,
  // output profile, info
  const std::size_t n_pages = pages.size();
  // Page p has object 3 + 2p and its content stream the number after it. With two pages these are
  // 3 to 6, so font 0 takes 7 to 11 and font 1 starts at 12.
  auto page_obj = [&](std::size_t p) { return 3 + 2 * p; };
  auto font_obj = [&](std::size_t f) { return 3 + 2 * n_pages + 5 * f; };
  // From here numbers are handed out in turn. Each one reserved must be written below, or the
  // cross-reference table would list it as in use at offset 0.
  std::size_t next_obj = 3 + 2 * n_pages + 5 * fonts.size();
  std::vector<std::size_t> pic_obj(pics.size());
  for (std::size_t i = 0; i < pics.size(); ++i) {
    pic_obj[i] = next_obj;
    // A picture with transparency needs a second object for its soft mask, directly after its own.
    next_obj += pics[i]->alpha.empty() ? 1 : 2;
  }
  std::vector<std::size_t> annot_base(n_pages);
  for (std::size_t p = 0; p < n_pages; ++p) {
    annot_base[p] = next_obj;
    next_obj += annots[p].size();
  }
  const auto& outline = data_->outline;
  std::size_t outline_root = 0;
  if (!outline.empty()) {
    outline_root = next_obj;
    // One for the outline's root and one per entry, entry i being outline_root + 1 + i.
    next_obj += 1 + outline.size();
  }
  std::size_t meta_obj = 0, icc_obj = 0;
  if (archival) {
    meta_obj = next_obj++;
    icc_obj = next_obj++;
  }
  // The last number, so leaving the info object out makes no gap.
  std::size_t info_obj = next_obj;
  bool has_info = !data_->title.empty() || !data_->authors.empty() || opts.created.has_value();
  // the first element carrying each key, looked up once for every link and outline entry
  std::unordered_map<std::string_view, const Position*> first_tag;
  first_tag.reserve(data_->tags.size());
  // try_emplace keeps the first of several elements with one key. The keys are views into
  // data_->tags, which stays unchanged during the export.
  for (const auto& t : data_->tags) first_tag.try_emplace(t.key, &t.position);
  // Gives a position on the page with the zoom left as it is. An empty result means an unknown key
  // or a page that does not exist, and callers then leave out /Dest.
  auto dest_of = [&](const std::string& key) -> std::string {
    auto found = first_tag.find(key);
    if (found == first_tag.end()) return {};
    const Position* p = found->second;
    if (p->page >= n_pages) return {};
    return "[" + std::to_string(page_obj(p->page)) + " 0 R /XYZ " + fixed(p->x) + " " +
           fixed(pages[p->page].size.height - p->y) + " null]";
  };

  // The four bytes above 127 in the comment mark the file as binary for tools that guess by
  // content.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  // Notes where object n starts; numbers begin at 1, so it goes to slot n - 1. Objects may be
  // begun in any order, as the list grows to the highest number seen.
  auto begin = [&](std::size_t n) {
    if (offsets.size() < n) offsets.resize(n);
    offsets[n - 1] = out.size();
    out += std::to_string(n) + " 0 obj\n";
  };
  auto end = [&] { out += "endobj\n"; };
  // dict_extra is appended straight after the length and must start with a space. The length
  // counts data alone, not the line end before endstream.
  auto stream = [&](std::size_t n, const std::string& dict_extra, const std::string& data) {
    begin(n);
    out += "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n";
    out += data;
    out += "\nendstream\n";
    end();
  };
  begin(1);
  out += "<< /Type /Catalog /Pages 2 0 R /Lang " + text_string(data_->lang);
  if (outline_root) out += " /Outlines " + std::to_string(outline_root) + " 0 R";
  bool any_numbering = std::any_of(data_->numbering.begin(), data_->numbering.end(), [](const std::string& n) { return !n.empty(); });
  // Both lists are read by page index, so labels are written only when each has one entry per
  // page.
  if (any_numbering && data_->numbering.size() == n_pages && data_->numbers.size() == n_pages) {
    out += " /PageLabels << /Nums [";
    // A label entry holds until the next one, so a run counting up by one needs a single entry:
    // pages numbered 1, 2, 3, 1 under one pattern give entries at page indexes 0 and 3.
    bool open_decimal = false;
    std::string last_prefix;
    std::int64_t last_v = 0;
    for (std::size_t p = 0; p < n_pages; ++p) {
      const std::string& pat = data_->numbering[p];
      std::int64_t v = pat.empty() ? std::int64_t(p + 1) : data_->numbers[p];
      std::size_t ones = std::count(pat.begin(), pat.end(), '1');
      // Only a pattern with a single '1' at its very end fits PDF's prefix plus decimal number:
      // "A-1" becomes the prefix "A-". Patterns such as "1." or "1 / 1" go to the branch that
      // formats each page by itself.
      bool decimal = pat.empty() || (ones == 1 && pat.back() == '1');
      std::string prefix = pat.empty() ? "" : pat.substr(0, pat.size() - 1);
      if (decimal) {
        if (open_decimal && prefix == last_prefix && v == last_v + 1 && v >= 1) {
          last_v = v;
          continue;
        }
        out += " " + std::to_string(p) + " << /S /D";
        // /St is left out for 1, its default, and is held at 1 or more, the smallest value PDF
        // takes.
        if (v != 1) out += " /St " + std::to_string(std::max<std::int64_t>(v, 1));
        if (!prefix.empty()) out += " /P " + text_string(prefix);
        out += " >>";
        // After a number below 1 the run is not continued, so the next page states its own start.
        open_decimal = v >= 1;
        last_prefix = prefix;
        last_v = v;
      } else {
        // The whole label goes into the prefix with no counting style, so each such page has its
        // own entry. If formatting fails, the plain number stands in.
        auto r = ev::format_numbering(pat, {v});
        out += " " + std::to_string(p) + " << /P " + text_string(r ? *r : std::to_string(v)) + " >>";
        open_decimal = false;
      }
    }
    out += " ] >>";
  }
  if (archival) {
    out += " /Metadata " + std::to_string(meta_obj) + " 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 "
           "/OutputConditionIdentifier (sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1) /DestOutputProfile " +
           std::to_string(icc_obj) + " 0 R >>]";
  }
  out += " >>\n";
  end();
  begin(2);
  out += "<< /Type /Pages /Kids [";
  for (std::size_t p = 0; p < n_pages; ++p) out += (p ? " " : "") + std::to_string(page_obj(p)) + " 0 R";
  out += "] /Count " + std::to_string(n_pages) + " >>\n";
  end();
  for (std::size_t p = 0; p < n_pages; ++p) {
    begin(page_obj(p));
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fixed(pages[p].size.width) + " " +
           fixed(pages[p].size.height) + "] /Resources << /Font <<";
    for (std::size_t f : page_fonts[p]) out += " /F" + std::to_string(f) + " " + std::to_string(font_obj(f)) + " 0 R";
    out += " >>";
    if (!page_pics[p].empty()) {
      out += " /XObject <<";
      for (std::size_t i : page_pics[p]) out += " /Im" + std::to_string(i) + " " + std::to_string(pic_obj[i]) + " 0 R";
      out += " >>";
    }
    out += " >>";
    // Pages with transparent pictures name RGB as the colour space for blending.
    if (page_group[p]) out += " /Group << /S /Transparency /CS /DeviceRGB >>";
    out += " /Contents " + std::to_string(page_obj(p) + 1) + " 0 R";
    if (!annots[p].empty()) {
      out += " /Annots [";
      for (std::size_t a = 0; a < annots[p].size(); ++a) out += (a ? " " : "") + std::to_string(annot_base[p] + a) + " 0 R";
      out += "]";
    }
    out += " >>\n";
    end();
    stream(page_obj(p) + 1, " /Filter /FlateDecode", streams[p]);
  }
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    const FontUse& fu = fonts[f];
    const FontData& fd = fu.font->data();
    // the subset
    hb_subset_input_t* in = hb_subset_input_create_or_fail();
    // An early return here drops the output built so far; the caller gets a document or an error,
    // never a part.
    if (!in) return std::unexpected(Error{Error::Kind::internal, "could not subset a font"});
    hb_set_t* gs = hb_subset_input_glyph_set(in);
    // Glyph 0 is kept even when no text uses it, as a font program needs its .notdef.
    hb_set_add(gs, 0);
    for (const auto& [g, t] : fu.glyphs) hb_set_add(gs, g);
    // The content streams already hold the original glyph ids, and the Identity encodings below
    // pass them through unchanged. Renumbering in the subset would show wrong glyphs.
    hb_subset_input_set_flags(in, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    // Layout has already chosen and placed the glyphs, so the tables for substitution and
    // positioning are of no use to a viewer.
    hb_set_t* drop = hb_subset_input_set(in, HB_SUBSET_SETS_DROP_TABLE_TAG);
    hb_set_add(drop, HB_TAG('G', 'S', 'U', 'B'));
    hb_set_add(drop, HB_TAG('G', 'P', 'O', 'S'));
    hb_set_add(drop, HB_TAG('G', 'D', 'E', 'F'));
    hb_face_t* sub = hb_subset_or_fail(fd.face, in);
    // Destroyed before the result is checked, so that the failing path releases it too; gs and
    // drop belong to it.
    hb_subset_input_destroy(in);
    if (!sub) return std::unexpected(Error{Error::Kind::internal, "could not subset the font \"" + fu.font->info().family + "\""});
    hb_blob_t* blob = hb_face_reference_blob(sub);
    unsigned len = 0;
    const char* bytes = hb_blob_get_data(blob, &len);
    // Copied because bytes points into the blob, which is released next.
    std::string program(bytes ? bytes : "", len);
    hb_blob_destroy(blob);
    hb_blob_t* cff_blob = hb_face_reference_table(sub, HB_TAG('C', 'F', 'F', ' '));
    // A missing table comes back as an empty blob, so the length tells CFF outlines from TrueType
    // ones; the font's subtype, file key and glyph map depend on it.
    bool cff = hb_blob_get_length(cff_blob) > 0;
    hb_blob_destroy(cff_blob);
    hb_face_destroy(sub);
    // subset tag from the face and its glyph set
    std::string keydata;
    auto k = fu.font->key();
    keydata.append(reinterpret_cast<const char*>(k.data()), sizeof k);
    // The glyph ids belong in the hash so that different subsets of one font get different names,
    // while the same subset keeps its name on every run.
    for (const auto& [g, t] : fu.glyphs) keydata += std::to_string(g) + ",";
    auto h = base::siphash128(keydata.data(), keydata.size());
    std::string tag;
    std::uint64_t hv = h[0];
    // Six letters, lowest base-26 digit first: 27 would give "BBAAAA".
    for (int i = 0; i < 6; ++i) { tag += char('A' + hv % 26); hv /= 26; }
    std::string ps = fu.font->info().postscript_name;
    std::string psname;
    // Leaves out characters that would end or escape a PDF name, besides blanks and non-ASCII
    // bytes; a name with nothing left becomes "Font".
    for (char c : ps)
      if (c > 32 && c < 127 && c != '/' && c != '(' && c != ')' && c != '[' && c != ']' && c != '<' && c != '>' &&
          c != '{' && c != '}' && c != '%' && c != '#')
        psname += c;
    if (psname.empty()) psname = "Font";
    std::string base_font = tag + "+" + psname;
    // The font's five objects in order: o the composite font, then its descendant, the descriptor,
    // the font program and the map to Unicode.
    std::size_t o = font_obj(f);
    begin(o);
    // Identity-H reads two-byte codes as glyph ids, matching the four hexadecimal digits written
    // for each glyph.
    out += "<< /Type /Font /Subtype /Type0 /BaseFont /" + base_font + " /Encoding /Identity-H /DescendantFonts [" +
           std::to_string(o + 1) + " 0 R] /ToUnicode " + std::to_string(o + 4) + " 0 R >>\n";
    end();
    begin(o + 1);
    out += std::string("<< /Type /Font /Subtype ") + (cff ? "/CIDFontType0" : "/CIDFontType2") + " /BaseFont /" +
           base_font + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
           std::to_string(o + 2) + " 0 R" + (cff ? "" : " /CIDToGIDMap /Identity") + " /W [";
    for (const auto& [g, w] : fu.widths) out += std::to_string(g) + " [" + fixed(w) + "] ";
    out += "] >>\n";
    end();
    // From font units to thousandths of an em: at 2048 units per em, 1024 becomes 500.
    double s = 1000.0 / fd.upem;
    auto head = fu.font->table(HB_TAG('h', 'e', 'a', 'd'));
    auto post = fu.font->table(HB_TAG('p', 'o', 's', 't'));
    // The font's bounding box, four signed 16-bit values in the head table; without the casts,
    // negative ones would read as large positive numbers.
    double xmin = std::int16_t(be16(head, 36)) * s, ymin = std::int16_t(be16(head, 38)) * s;
    double xmax = std::int16_t(be16(head, 40)) * s, ymax = std::int16_t(be16(head, 42)) * s;
    // A 16.16 fixed-point angle: the upper half is signed and the lower adds a fraction, so -13
    // with 0x8000 gives -12.5. A table too short to hold it counts as upright.
    double italic = post.size() >= 8 ? std::int16_t(be16(post, 4)) + be16(post, 6) / 65536.0 : 0;
    // 32 is PDF's nonsymbolic flag and 64 its italic flag, which oblique styles get as well.
    int flags = 32;
    if (fu.font->info().style != FontStyle::normal) flags |= 64;
    begin(o + 2);
    out += "<< /Type /FontDescriptor /FontName /" + base_font + " /Flags " + std::to_string(flags) + " /FontBBox [" +
           fixed(xmin) + " " + fixed(ymin) + " " + fixed(xmax) + " " + fixed(ymax) + "] /ItalicAngle " + fixed(italic) +
           " /Ascent " + fixed(fd.ascender * s) + " /Descent " + fixed(fd.descender * s) + " /CapHeight " +
           fixed(fd.cap_height * s) + " /StemV 80 " + (cff ? "/FontFile3 " : "/FontFile2 ") + std::to_string(o + 3) +
           " 0 R >>\n";
    end();
    std::string packed = flate(program);
    // A font with CFF outlines is embedded as a whole OpenType file, not as the bare table, so the
    // stream must say so. Length1 is the size before compression.
    stream(o + 3, std::string(" /Filter /FlateDecode") + (cff ? " /Subtype /OpenType" : "") +
                      " /Length1 " + std::to_string(program.size()),
           packed);
    // Maps glyph ids back to text, so that a viewer can search and copy; the shown glyphs do not
    // depend on it.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 "
        "begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint32_t, std::string>> maps;
    for (const auto& [g, t] : fu.glyphs)
      if (!t.empty()) maps.emplace_back(g, t);
    // A bfchar block may hold at most 100 entries, so 250 mapped glyphs are written as blocks of
    // 100, 100 and 50.
    for (std::size_t i = 0; i < maps.size(); i += 100) {
      std::size_t n = std::min<std::size_t>(100, maps.size() - i);
      cmap += std::to_string(n) + " beginbfchar\n";
      for (std::size_t j = i; j < i + n; ++j) {
        cmap += '<';
        append_hex4(cmap, maps[j].first);
        // The target may be several characters, as for a ligature.
        cmap += "> <" + utf16_hex(maps[j].second) + ">\n";
      }
      cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    stream(o + 4, " /Filter /FlateDecode", flate(cmap));
  }
  for (std::size_t i = 0; i < pics.size(); ++i) {
    const img::Picture& pic = *pics[i];
    std::string head = " /Type /XObject /Subtype /Image /Width " + std::to_string(pic.width) + " /Height " +
                       std::to_string(pic.height) + " /BitsPerComponent 8";
    auto raw = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    // JPEG data is already in a form PDF can decode, so it is not unpacked. Four-component ones
    // are excepted under PDF/A, because the output profile declared here is an RGB one.
    if (pic.format == img::Picture::Format::jpeg && !(archival && pic.components == 4)) {
      // passed through as it is
      std::string cs = pic.components == 1 ? "/DeviceGray" : pic.components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
      // The eight numbers reverse the range of four components, for CMYK data stored inverted.
      stream(pic_obj[i], head + " /ColorSpace " + cs + (pic.inverted ? " /Decode [1 0 1 0 1 0 1 0]" : "") +
                             " /Filter /DCTDecode", raw(*pic.bytes));
    } else {
      // decoded pixels (a PDF/A CMYK picture as RGB), with their transparency as a soft mask
      std::string cs = pic.format == img::Picture::Format::png && pic.components == 1 ? "/DeviceGray" : "/DeviceRGB";
      // The mask's number was reserved by the same test on alpha, so the two tests must stay
      // alike.
      std::string mask = pic.alpha.empty() ? "" : " /SMask " + std::to_string(pic_obj[i] + 1) + " 0 R";
      stream(pic_obj[i], head + " /ColorSpace " + cs + mask + " /Filter /FlateDecode", flate(raw(pic.pixels)));
      if (!pic.alpha.empty())
        stream(pic_obj[i] + 1, head + " /ColorSpace /DeviceGray /Filter /FlateDecode", flate(raw(pic.alpha)));
    }
  }
  for (std::size_t p = 0; p < n_pages; ++p) {
    const double H = pages[p].size.height;
    for (std::size_t a = 0; a < annots[p].size(); ++a) {
      const Annot& an = annots[p][a];
      begin(annot_base[p] + a);
      // A link's rectangle names its lower left and upper right corners, hence an.y + an.h for the
      // first y and an.y for the second. /F 4 is the print flag.
      out += "<< /Type /Annot /Subtype /Link /Rect [" + fixed(an.x) + " " + fixed(H - (an.y + an.h)) + " " +
             fixed(an.x + an.w) + " " + fixed(H - an.y) + "] /Border [0 0 0] /F 4";
      // A target that is not a web address is looked up as a key; if it is not found, the
      // annotation stays but leads nowhere.
      if (an.dest.rfind("url:", 0) == 0) out += " /A << /S /URI /URI " + literal(an.dest.substr(4)) + " >>";
      else if (std::string d = dest_of(an.dest.substr(4)); !d.empty()) out += " /Dest " + d;
      out += " >>\n";
      end();
    }
  }
  if (outline_root) {
    // items nested by level: an item's parent is the nearest earlier item of a lower level
    const std::size_t n = outline.size();
    std::vector<std::ptrdiff_t> parent(n, -1), prev(n, -1), next(n, -1), first(n, -1), last(n, -1);
    std::vector<std::size_t> descendants(n, 0);
    std::ptrdiff_t root_first = -1, root_last = -1;
    std::vector<std::size_t> stack;
    // The stack holds the chain of open ancestors. Levels 1, 2, 2, 3, 1 give the parents none, 0,
    // 0, 2, none. A skipped level does no harm: an entry of level 3 after one of level 1 becomes
    // its child.
    for (std::size_t i = 0; i < n; ++i) {
      while (!stack.empty() && outline[stack.back()].level >= outline[i].level) stack.pop_back();
      if (!stack.empty()) parent[i] = std::ptrdiff_t(stack.back());
      // f and l stand for the first and last child of the parent, or of the root, so one piece of
      // code links both cases.
      std::ptrdiff_t& f = parent[i] < 0 ? root_first : first[std::size_t(parent[i])];
      std::ptrdiff_t& l = parent[i] < 0 ? root_last : last[std::size_t(parent[i])];
      if (f < 0) f = std::ptrdiff_t(i);
      // l still names the previous sibling here and must be used before it is overwritten.
      if (l >= 0) { next[std::size_t(l)] = std::ptrdiff_t(i); prev[i] = l; }
      l = std::ptrdiff_t(i);
      // Each ancestor counts the entry, not just its parent: for the levels above, entry 0 ends
      // with 3 and entry 2 with 1.
      for (std::ptrdiff_t a = parent[i]; a >= 0; a = parent[std::size_t(a)]) ++descendants[std::size_t(a)];
      stack.push_back(i);
    }
    auto obj = [&](std::ptrdiff_t i) { return std::to_string(outline_root + 1 + std::size_t(i)) + " 0 R"; };
    std::size_t top = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (parent[i] < 0) ++top;
    begin(outline_root);
    out += "<< /Type /Outlines /First " + obj(root_first) + " /Last " + obj(root_last) + " /Count " + std::to_string(top) + " >>\n";
    end();
    for (std::size_t i = 0; i < n; ++i) {
      begin(outline_root + 1 + i);
      out += "<< /Title " + text_string(outline[i].title) + " /Parent " +
             (parent[i] < 0 ? std::to_string(outline_root) + " 0 R" : obj(parent[i]));
      if (prev[i] >= 0) out += " /Prev " + obj(prev[i]);
      if (next[i] >= 0) out += " /Next " + obj(next[i]);
      // The minus sign makes a viewer show the entry closed, which is why the root's count covers
      // top-level entries alone.
      if (first[i] >= 0) out += " /First " + obj(first[i]) + " /Last " + obj(last[i]) + " /Count -" + std::to_string(descendants[i]);
      if (std::string d = dest_of(outline[i].key); !d.empty()) out += " /Dest " + d;
      out += " >>\n";
      end();
    }
  }
  if (archival) {
    std::string x = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                    "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>2</pdfaid:part>"
                    "<pdfaid:conformance>B</pdfaid:conformance></rdf:Description>\n";
    // Title, authors and date come from the same fields as the info object below, so the two
    // descriptions of the document agree.
    if (!data_->title.empty() || !data_->authors.empty()) {
      x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
      if (!data_->title.empty())
        x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml_escape(data_->title) + "</rdf:li></rdf:Alt></dc:title>";
      if (!data_->authors.empty()) {
        x += "<dc:creator><rdf:Seq>";
        for (const auto& a : data_->authors) x += "<rdf:li>" + xml_escape(a) + "</rdf:li>";
        x += "</rdf:Seq></dc:creator>";
      }
      x += "</rdf:Description>\n";
    }
    if (opts.created) {
      char buf[64];
      // The date has no time of day, so midnight UTC is written, here and in the info object.
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT00:00:00Z", int(opts.created->year), unsigned(opts.created->month),
                    unsigned(opts.created->day));
      x += std::string("<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:CreateDate>") + buf +
           "</xmp:CreateDate></rdf:Description>\n";
    }
    x += "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    // Stored without compression, so the XMP packet can be found by scanning the file.
    stream(meta_obj, " /Type /Metadata /Subtype /XML", x);
    std::string icc(reinterpret_cast<const char*>(ov_ts_srgb_begin), std::size_t(ov_ts_srgb_end - ov_ts_srgb_begin));
    stream(icc_obj, " /N 3 /Filter /FlateDecode", flate(icc));
  }
  if (has_info) {
    begin(info_obj);
    out += "<<";
    if (!data_->title.empty()) out += " /Title " + text_string(data_->title);
    if (!data_->authors.empty()) {
      std::string a;
      for (std::size_t i = 0; i < data_->authors.size(); ++i) a += (i ? ", " : "") + data_->authors[i];
      out += " /Author " + text_string(a);
    }
    if (opts.created) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "(D:%04d%02u%02u000000Z)", int(opts.created->year), unsigned(opts.created->month),
                    unsigned(opts.created->day));
      out += std::string(" /CreationDate ") + buf;
    }
    out += " >>\n";
    end();
  }
  std::size_t xref = out.size();
  // One more than the objects, for entry 0, the head of the free list.
  std::size_t count = offsets.size() + 1;
  out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[24];
    // Every entry must be exactly 20 bytes, as readers compute its place; the blank before the
    // line end is part of that.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  std::string id;
  if (opts.identifier && !opts.identifier->empty()) {
    for (unsigned char c : *opts.identifier) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", c);
      id += b;
    }
  } else {
    // Hashes everything written so far, before the trailer is added, so the same document and
    // options give the same 32-digit identifier.
    auto hsh = base::siphash128(out.data(), out.size());
    for (auto v : hsh) {
      char b[20];
      std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
      id += b;
    }
  }
  out += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R";
  if (has_info) out += " /Info " + std::to_string(info_obj) + " 0 R";
  // The first part names the original file and the second this state of it; a file written afresh
  // has both alike.
  out += " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace ov_typeset

// Our own PDF 1.7 writer: pages, Flate content streams, Type0 fonts subset with hb-subset.
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "base/format.hpp"
#include "base/hash.hpp"
#include "base/utf8.hpp"
#include "flow/frame.hpp"
#include "ov_typeset/typeset.hpp"
#include "text/fontdata.hpp"

namespace ov_typeset {

namespace {

using base::fixed;

std::string flate(const std::string& in) {
  uLongf cap = compressBound(uLong(in.size()));
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()),
                6) != Z_OK)
    return {};
  out.resize(cap);
  return out;
}

std::string hex4(std::uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

// A PDF text string: ASCII as a literal string, anything else UTF-16BE with a byte order mark.
std::string text_string(const std::string& s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string o = "(";
    for (char c : s) {
      if (c == '(' || c == ')' || c == '\\') o += '\\';
      if (c == '\n') { o += "\\n"; continue; }
      if (c == '\r') { o += "\\r"; continue; }
      o += c;
    }
    return o + ")";
  }
  std::string o = "<FEFF";
  for (char32_t c : base::to_u32(s)) {
    if (c >= 0x10000) {
      char32_t v = c - 0x10000;
      o += hex4(0xD800 + (v >> 10)) + hex4(0xDC00 + (v & 0x3FF));
    } else {
      o += hex4(c);
    }
  }
  return o + ">";
}

std::string utf16_hex(const std::string& s) {
  std::string o;
  for (char32_t c : base::to_u32(s)) {
    if (c >= 0x10000) {
      char32_t v = c - 0x10000;
      o += hex4(0xD800 + (v >> 10)) + hex4(0xDC00 + (v & 0x3FF));
    } else {
      o += hex4(c);
    }
  }
  return o;
}

struct FontUse {
  FontRef font;
  std::map<std::uint32_t, std::string> glyphs;  // gid -> text (first use wins)
  std::map<std::uint32_t, double> widths;       // gid -> advance in 1000/em
};

std::string color_op(const ev::Color& c, bool stroke) {
  if (!c.rgb) return fixed(c.r / 255.0) + (stroke ? " G" : " g");
  return fixed(c.r / 255.0) + " " + fixed(c.g / 255.0) + " " + fixed(c.b / 255.0) + (stroke ? " RG" : " rg");
}

std::string stroke_ops(const lay::StrokeSpec& s) {
  std::string o = fixed(s.thickness) + " w " + color_op(s.paint, true) + " ";
  if (s.dash == "dashed") o += "[" + fixed(3 * s.thickness) + " " + fixed(3 * s.thickness) + "] 0 d 0 J ";
  else if (s.dash == "dotted") o += "[0 " + fixed(2 * s.thickness) + "] 0 d 1 J ";
  return o;
}

std::uint16_t be16(std::span<const std::uint8_t> t, std::size_t off) {
  if (off + 2 > t.size()) return 0;
  return std::uint16_t((t[off] << 8) | t[off + 1]);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> Document::pdf(const PdfOptions& opts) const {
  if (opts.standards.archival())
    return std::unexpected(Error{Error::Kind::not_conforming, "cannot write PDF/A-2b: not supported by this engine yet"});
  const auto& pages = data_->pages;
  // content streams, collecting fonts in first-use order
  std::vector<FontUse> fonts;
  auto font_index = [&](const FontRef& f) {
    for (std::size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i].font->key() == f->key()) return i;
    fonts.push_back({f, {}, {}});
    return fonts.size() - 1;
  };
  std::vector<std::string> streams;
  std::vector<std::set<std::size_t>> page_fonts(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const double H = pages[p].size.height;
    std::string cs;
    std::function<void(const lay::Frame&, double, double)> draw = [&](const lay::Frame& f, double ox, double oy) {
      for (const auto& it : f.items) {
        switch (it.kind) {
          case lay::FrameItem::Kind::text: {
            std::size_t fi = font_index(it.run.font);
            page_fonts[p].insert(fi);
            FontUse& fu = fonts[fi];
            const FontData& fd = it.run.font->data();
            double size = it.run.size;
            cs += color_op(it.run.fill, false) + "\nBT /F" + std::to_string(fi) + " " + fixed(size) + " Tf\n";
            double x = ox + it.x, y = oy + it.y;
            std::string tj;
            bool open = false;
            auto flush = [&] {
              if (open) { cs += tj + "] TJ\n"; tj.clear(); open = false; }
            };
            double pen = x;
            bool need_tm = true;
            for (const auto& g : it.run.glyphs) {
              if (!fu.glyphs.count(g.id)) fu.glyphs[g.id] = g.text;
              else if (fu.glyphs[g.id].empty() && !g.text.empty()) fu.glyphs[g.id] = g.text;
              fu.widths[g.id] = g.font_advance * 1000 / size;
              bool offset = g.dx != 0 || g.dy != 0;
              if (offset || need_tm) {
                flush();
                cs += "1 0 0 1 " + fixed(pen + g.dx) + " " + fixed(H - (y - g.dy)) + " Tm\n";
                need_tm = offset;
              }
              if (!open) { tj = "["; open = true; }
              tj += "<" + hex4(g.id) + ">";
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
            std::string re = fixed(ox + it.x) + " " + fixed(H - (oy + it.y + it.h)) + " " + fixed(it.w) + " " +
                             fixed(it.h) + " re ";
            if (it.fill) cs += "q " + color_op(*it.fill, false) + " " + re + "f Q\n";
            if (it.stroke) cs += "q " + stroke_ops(*it.stroke) + re + "S Q\n";
            break;
          }
          case lay::FrameItem::Kind::group:
            if (it.group) draw(*it.group, ox + it.x, oy + it.y);
            break;
          default: break;
        }
      }
    };
    draw(pages[p].frame, 0, 0);
    streams.push_back(flate(cs));
  }
  // object numbers: catalog 1, pages 2, per page 2 objects, per font 5, info
  const std::size_t n_pages = pages.size();
  auto page_obj = [&](std::size_t p) { return 3 + 2 * p; };
  auto font_obj = [&](std::size_t f) { return 3 + 2 * n_pages + 5 * f; };
  std::size_t info_obj = 3 + 2 * n_pages + 5 * fonts.size();
  bool has_info = !data_->title.empty() || !data_->authors.empty() || opts.created.has_value();

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto begin = [&](std::size_t n) {
    if (offsets.size() < n) offsets.resize(n);
    offsets[n - 1] = out.size();
    out += std::to_string(n) + " 0 obj\n";
  };
  auto end = [&] { out += "endobj\n"; };
  auto stream = [&](std::size_t n, const std::string& dict_extra, const std::string& data) {
    begin(n);
    out += "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n";
    out += data;
    out += "\nendstream\n";
    end();
  };
  begin(1);
  out += "<< /Type /Catalog /Pages 2 0 R /Lang " + text_string(data_->lang) + " >>\n";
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
    out += " >> >> /Contents " + std::to_string(page_obj(p) + 1) + " 0 R >>\n";
    end();
    stream(page_obj(p) + 1, " /Filter /FlateDecode", streams[p]);
  }
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    const FontUse& fu = fonts[f];
    const FontData& fd = fu.font->data();
    // the subset
    hb_subset_input_t* in = hb_subset_input_create_or_fail();
    if (!in) return std::unexpected(Error{Error::Kind::internal, "could not subset a font"});
    hb_set_t* gs = hb_subset_input_glyph_set(in);
    hb_set_add(gs, 0);
    for (const auto& [g, t] : fu.glyphs) hb_set_add(gs, g);
    hb_subset_input_set_flags(in, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* drop = hb_subset_input_set(in, HB_SUBSET_SETS_DROP_TABLE_TAG);
    hb_set_add(drop, HB_TAG('G', 'S', 'U', 'B'));
    hb_set_add(drop, HB_TAG('G', 'P', 'O', 'S'));
    hb_set_add(drop, HB_TAG('G', 'D', 'E', 'F'));
    hb_face_t* sub = hb_subset_or_fail(fd.face, in);
    hb_subset_input_destroy(in);
    if (!sub) return std::unexpected(Error{Error::Kind::internal, "could not subset the font \"" + fu.font->info().family + "\""});
    hb_blob_t* blob = hb_face_reference_blob(sub);
    unsigned len = 0;
    const char* bytes = hb_blob_get_data(blob, &len);
    std::string program(bytes ? bytes : "", len);
    hb_blob_destroy(blob);
    hb_blob_t* cff_blob = hb_face_reference_table(sub, HB_TAG('C', 'F', 'F', ' '));
    bool cff = hb_blob_get_length(cff_blob) > 0;
    hb_blob_destroy(cff_blob);
    hb_face_destroy(sub);
    // subset tag from the face and its glyph set
    std::string keydata;
    auto k = fu.font->key();
    keydata.append(reinterpret_cast<const char*>(k.data()), sizeof k);
    for (const auto& [g, t] : fu.glyphs) keydata += std::to_string(g) + ",";
    auto h = base::siphash128(keydata.data(), keydata.size());
    std::string tag;
    std::uint64_t hv = h[0];
    for (int i = 0; i < 6; ++i) { tag += char('A' + hv % 26); hv /= 26; }
    std::string ps = fu.font->info().postscript_name;
    std::string psname;
    for (char c : ps)
      if (c > 32 && c < 127 && c != '/' && c != '(' && c != ')' && c != '[' && c != ']' && c != '<' && c != '>' &&
          c != '{' && c != '}' && c != '%' && c != '#')
        psname += c;
    if (psname.empty()) psname = "Font";
    std::string base_font = tag + "+" + psname;
    std::size_t o = font_obj(f);
    begin(o);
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
    double s = 1000.0 / fd.upem;
    auto head = fu.font->table(HB_TAG('h', 'e', 'a', 'd'));
    auto post = fu.font->table(HB_TAG('p', 'o', 's', 't'));
    double xmin = std::int16_t(be16(head, 36)) * s, ymin = std::int16_t(be16(head, 38)) * s;
    double xmax = std::int16_t(be16(head, 40)) * s, ymax = std::int16_t(be16(head, 42)) * s;
    double italic = post.size() >= 8 ? std::int16_t(be16(post, 4)) + be16(post, 6) / 65536.0 : 0;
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
    stream(o + 3, std::string(" /Filter /FlateDecode") + (cff ? " /Subtype /OpenType" : "") +
                      " /Length1 " + std::to_string(program.size()),
           packed);
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 "
        "begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint32_t, std::string>> maps;
    for (const auto& [g, t] : fu.glyphs)
      if (!t.empty()) maps.emplace_back(g, t);
    for (std::size_t i = 0; i < maps.size(); i += 100) {
      std::size_t n = std::min<std::size_t>(100, maps.size() - i);
      cmap += std::to_string(n) + " beginbfchar\n";
      for (std::size_t j = i; j < i + n; ++j) cmap += "<" + hex4(maps[j].first) + "> <" + utf16_hex(maps[j].second) + ">\n";
      cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    stream(o + 4, " /Filter /FlateDecode", flate(cmap));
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
  std::size_t count = offsets.size() + 1;
  out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[24];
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
    auto hsh = base::siphash128(out.data(), out.size());
    for (auto v : hsh) {
      char b[20];
      std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
      id += b;
    }
  }
  out += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R";
  if (has_info) out += " /Info " + std::to_string(info_obj) + " 0 R";
  out += " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace ov_typeset

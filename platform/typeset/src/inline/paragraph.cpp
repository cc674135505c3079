// The line builder: a paragraph's text, runs, breakpoints and candidate lines, and the committed lines.
#include "inline/paragraph.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "base/utf8.hpp"
#include "flow/context.hpp"
#include "inline/boxes.hpp"
#include "inline/linebreak.hpp"
#include "text/case.hpp"
#include "text/shape.hpp"

namespace ov_typeset::lay {

namespace {

// Two styles that shape alike, so that their texts can share a run (decorated styles never do).
bool shapes_alike(const TextStyle& a, const TextStyle& b) {
  return a.families == b.families && a.size == b.size && a.weight == b.weight && a.style == b.style &&
         a.fill == b.fill && a.lang == b.lang && a.tracking == b.tracking && a.kerning == b.kerning &&
         a.overhang == b.overhang && a.top_kind == b.top_kind && a.top_len == b.top_len &&
         a.bottom_kind == b.bottom_kind && a.bottom_len == b.bottom_len && a.upper == b.upper &&
         a.smallcaps == b.smallcaps && a.smallcaps_all == b.smallcaps_all && a.number_width == b.number_width &&
         a.shift == b.shift && a.hidden == b.hidden && a.decos.empty() && b.decos.empty() && a.link == b.link;
}

struct Shaped {
  std::size_t start = 0, end = 0;  // byte range in the paragraph text
  std::size_t font = 0;
  std::shared_ptr<const TextStyle> ts;
  std::vector<ShapedGlyph> glyphs;
};

struct Seg {  // a piece's range in the paragraph text
  std::size_t start, end;
  std::size_t piece;
};

class Para;
std::vector<FrameItem> position_mixed(Context& ctx, const Para& p, std::size_t s, std::size_t ve, bool first,
                                      const std::vector<FrameItem>& runs_items);

// A paragraph as the breakers see it: candidate lines measured from its shaped runs.
class Para : public LineSource {
 public:
  Context& ctx;
  std::string text;
  std::vector<Piece> pieces;
  std::vector<Seg> segs;
  std::vector<Shaped> runs;
  std::vector<Breakpoint> bps;
  StyleP style;
  double width_first = 0, width_rest = 0;
  double indent_first = 0, indent_rest = 0;
  struct Built {
    std::vector<FrameItem> items;  // positioned relative to the line start (x) and baseline (y = 0)
    Measured m;
    double top = 0, bottom = 0;
    bool has_frac = false;
    double frac_total = 0;
    std::string visible;
  };
  std::map<std::pair<std::size_t, std::size_t>, Measured> cache;
  std::vector<std::uint8_t> h_kind;  // per text byte: 1 weak h, 2 fixed h starts here
  std::vector<std::size_t> special;  // segments holding h or boxes

  explicit Para(Context& c) : ctx(c) {}

  const std::vector<Breakpoint>& breakpoints() const override { return bps; }
  double width(bool first) const override { return first ? width_first : width_rest; }
  std::size_t trimmed_count(std::size_t i, std::size_t j) const override {
    std::size_t a = bps[i].end, b = bps[j].end;
    std::u32string s = base::to_u32(std::string_view(text).substr(a, b - a));
    std::size_t lo = 0, hi = s.size();
    while (lo < hi && u_isUWhiteSpace(UChar32(s[lo]))) ++lo;
    while (hi > lo && u_isUWhiteSpace(UChar32(s[hi - 1]))) --hi;
    return hi - lo;
  }
  Measured measure(std::size_t start, std::size_t bp, bool first) override {
    auto key = std::make_pair(start, bp);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    Measured m;
    if (!measure_on(start, bps[bp].end, first, m)) m = build(start, bps[bp].end, first, false).m;
    cache[key] = m;
    return m;
  }

  static bool hangs(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x3000; }

  // A glyph's advance on a line whose pen stands at x (x0 at the line start): a tab reaches the next
  // stop from the line start, and tracking follows each cluster.
  static double advance_of(const ShapedGlyph& G, char32_t c, bool ends, double tracking, double x, double x0) {
    const double tab = 36.0;
    double adv = G.adv;
    if (c == '\t') {
      double target = std::floor((x - x0 + 1e-6) / tab + 1) * tab;
      if (target - (x - x0) <= kEpsilon) target += tab;
      adv = target - (x - x0);
    }
    if (ends) adv += tracking;
    return adv;
  }

  // A run shaped afresh from a line start that cuts its glyphs unsafely, to a point about one and a
  // half lines further: the breakers measure many candidate lines from one start, and by HarfBuzz's
  // rule a line from that start ending where these glyphs may be cut safely has exactly their first
  // glyphs (as the run's own glyphs serve lines cut where they may be cut safely).
  struct Restart {
    std::size_t run = 0, start = 0, end = 0;
    std::vector<ShapedGlyph> glyphs;
    bool usable = false;  // its clusters grow
    bool cut_at(std::size_t z) const {
      if (!usable || z > end || z <= start) return false;
      if (z == end) return true;
      const std::size_t g = first_at(glyphs, z);
      return g < glyphs.size() && !glyphs[g].unsafe && glyphs[g].cluster == z;
    }
  };
  std::optional<Restart> restart;

  // The restart of run `ri` at `a` that reaches `z`, made when the one kept does not.
  const Restart* restart_for(std::size_t ri, std::size_t a, std::size_t z, bool first) {
    if (restart && restart->run == ri && restart->start == a && z <= restart->end) return &*restart;
    const Shaped& r = runs[ri];
    // the end: a glyph's cluster one and a half line widths on, and at least twice as far as z
    const double reach = 1.5 * std::max(width(first), 1.0);
    std::size_t g = first_at(r.glyphs, a);
    double w = 0;
    while (g < r.glyphs.size() && (w <= reach || r.glyphs[g].cluster < z + (z - a))) w += r.glyphs[g++].adv;
    std::size_t end = g < r.glyphs.size() ? r.glyphs[g].cluster : r.end;
    if (end < z || end > r.end) end = r.end;
    Restart next;
    next.run = ri;
    next.start = a;
    next.end = end;
    next.glyphs = shape(ctx.fonts.data(r.font), text, a, end, *r.ts);
    next.usable = true;
    for (std::size_t k = 1; k < next.glyphs.size(); ++k)
      if (next.glyphs[k].cluster < next.glyphs[k - 1].cluster) next.usable = false;
    restart = std::move(next);
    return &*restart;
  }

  static std::size_t first_at(const std::vector<ShapedGlyph>& gs, std::size_t off) {
    return std::size_t(std::lower_bound(gs.begin(), gs.end(), off,
                                        [](const ShapedGlyph& x, std::size_t o) { return x.cluster < o; }) -
                       gs.begin());
  }

  static std::size_t index_of(const Shaped& r, std::size_t off, std::size_t from = 0) {
    std::size_t i = from;
    while (i < r.glyphs.size() && r.glyphs[i].cluster < off) ++i;
    return i;
  }

  // index_of for a run whose clusters grow, by halving.
  static std::size_t first_at(const Shaped& r, std::size_t off) {
    return std::size_t(std::lower_bound(r.glyphs.begin(), r.glyphs.end(), off,
                                        [](const ShapedGlyph& x, std::size_t o) { return x.cluster < o; }) -
                       r.glyphs.begin());
  }

  // Whether the glyphs of a run whose clusters grow can be cut at text offset `off` without reshaping.
  static bool safe_cut(const Shaped& r, std::size_t off) {
    if (off <= r.start || off >= r.end) return true;
    const std::size_t g = first_at(r, off);
    return g < r.glyphs.size() && !r.glyphs[g].unsafe && r.glyphs[g].cluster == off;
  }

  // The end of the line's visible text: trailing white space hangs.
  std::size_t visible_end(std::size_t s, std::size_t e) const {
    std::size_t ve = e;
    while (ve > s) {
      std::size_t p = ve - 1;
      while (p > s && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
      std::size_t l;
      char32_t c = base::decode(text, p, l);
      bool weak_h = p < h_kind.size() && h_kind[p] == 1;
      if (!hangs(c) && !weak_h && c != 0x00A0) break;
      if (c == 0x00A0) break;
      // a fixed h is not white space that hangs
      if (p < h_kind.size() && h_kind[p] == 2) break;
      ve = p;
    }
    // a paragraph of white space alone keeps its width: nothing stands for it to hang after (the
    // width of one space is measured this way)
    if (ve == s && s == 0 && e == text.size()) ve = e;
    return ve;
  }

  // The widths of the pieces that are not text (h and boxes) in [s, ve), added in text order; fractions
  // and the boxes' extents go to `b`, and each counts as an item of the line.
  double specials_width(std::size_t s, std::size_t ve, Built& b, std::size_t& item_count) {
    double extra = 0;
    for (std::size_t si : special) {
      const Seg& sg = segs[si];
      const Piece& p = pieces[sg.piece];
      if (sg.start < s || sg.start >= ve) continue;
      if (p.kind == Piece::Kind::h) {
        if (p.fr > 0) { b.has_frac = true; b.frac_total += p.fr; }
        else extra += p.amount;
        ++item_count;
      } else if (p.kind == Piece::Kind::box && box_fraction(p) > 0) {
        b.has_frac = true;
        b.frac_total += box_fraction(p);
        ++item_count;
      } else if (p.kind == Piece::Kind::box) {
        const Frame* f = box_frame(ctx, p, width_first);
        if (f) {
          extra += f->width;
          b.top = std::max(b.top, f->baseline);
          b.bottom = std::max(b.bottom, f->height - f->baseline);
        }
        ++item_count;
      }
    }
    return extra;
  }

  // The last glyph's overhang taken off the width, when the line holds more than that glyph.
  void overhang(Measured& m, std::size_t ve, bool have_last, std::size_t item_count, std::size_t last_run_glyphs,
                char32_t last_char, double last_adv) const {
    if (!have_last || !(item_count > 1 || last_run_glyphs > 1)) return;
    const TextStyle* ts = nullptr;
    for (const auto& r : runs)
      if (r.start < ve && r.end >= ve) ts = r.ts.get();
    if (!ts || !ts->overhang) return;
    double share = 0;
    switch (last_char) {
      case '.': case ',': share = 0.8; break;
      case ':': case ';': share = 0.3; break;
      case '-': share = 0.55; break;
      case 0x2013: case 0x2014: share = 0.2; break;
      default: break;
    }
    m.width -= share * last_adv;
  }

  // Where measuring the last candidate line stopped. The breakers measure the candidates from one
  // start in growing order, so the next one goes on from here instead of from the start: its glyphs
  // are added in the same order as a measurement from the start adds them, so the sums are the same.
  struct Cursor {
    bool valid = false;
    std::size_t s = 0;
    bool first = false;
    double x0 = 0;
    std::size_t end = 0;        // text measured up to here
    std::size_t run = 0;        // the run measuring goes on in
    std::size_t glyph = npos;   // its next glyph; npos when the run is not entered yet
    std::size_t run_glyphs = 0; // glyphs of that run taken so far
    double x = 0, space_width = 0, last_adv = 0;
    std::size_t spaces = 0, items = 0, last_run_glyphs = 0;  // items: the finished runs that gave glyphs
    bool have_last = false;
    char32_t last_char = 0;
    static constexpr std::size_t npos = std::size_t(-1);
  };
  Cursor cursor;
  int monotone = -1;  // whether every run's clusters grow (left-to-right text); -1 not known yet

  // Measures text[s, e) by going on from the cursor; false when the line needs reshaped glyphs (or
  // glyphs out of text order), which only a measurement from the start gives.
  bool measure_on(std::size_t s, std::size_t e, bool first, Measured& out) {
    if (monotone < 0) {
      monotone = 1;
      for (const auto& r : runs)
        for (std::size_t g = 1; g < r.glyphs.size(); ++g)
          if (r.glyphs[g].cluster < r.glyphs[g - 1].cluster) monotone = 0;
    }
    if (!monotone) return false;
    const std::size_t ve = visible_end(s, e);
    if (ve <= s) return false;
    // both cuts must keep the glyphs as shaped
    for (const auto& r : runs) {
      if (r.start < s && s < r.end && !safe_cut(r, s)) return false;
      if (r.start < ve && ve < r.end && !safe_cut(r, ve)) return false;
    }
    Cursor& c = cursor;
    if (!c.valid || c.s != s || c.first != first || c.end > ve) {
      c = Cursor{};
      c.valid = true;
      c.s = s;
      c.first = first;
      c.x = c.x0 = first ? indent_first : indent_rest;
      c.end = s;
    }
    while (c.run < runs.size()) {
      const Shaped& r = runs[c.run];
      const std::size_t a = std::max(r.start, s), z = std::min(r.end, ve);
      if (a >= z) {
        if (r.start >= ve && r.start < r.end) break;  // the line ends before this run
        ++c.run;
        continue;
      }
      if (c.glyph == Cursor::npos) {
        c.glyph = a == r.start ? 0 : first_at(r, a);
        c.run_glyphs = 0;
      }
      const std::size_t g1 = z == r.end ? r.glyphs.size() : index_of(r, z, c.glyph);
      const double tracking = r.ts->tracking.resolve(r.ts->size);
      for (std::size_t g = c.glyph; g < g1; ++g) {
        const auto& G = r.glyphs[g];
        std::size_t l;
        char32_t ch = base::decode(text, G.cluster, l);
        bool ends = g + 1 >= g1 || r.glyphs[g + 1].cluster != G.cluster;
        double adv = advance_of(G, ch, ends, tracking, c.x, c.x0);
        if (ch == ' ' || ch == 0x00A0 || ch == 0x3000) {
          c.spaces += 1;
          c.space_width += std::isfinite(G.adv) ? G.adv : 0;
        }
        ++c.run_glyphs;
        c.last_adv = adv;
        c.x += adv;
        c.last_char = ch;
      }
      c.glyph = g1;
      if (z < r.end) break;  // the line ends inside this run
      if (c.run_glyphs > 0) {
        ++c.items;
        c.have_last = true;
        c.last_run_glyphs = c.run_glyphs;
      }
      ++c.run;
      c.glyph = Cursor::npos;
    }
    c.end = ve;
    // the run the line ends in counts as it would at the end of a measurement from the start
    const bool partial = c.glyph != Cursor::npos && c.run_glyphs > 0;
    std::size_t item_count = c.items + (partial ? 1 : 0);
    Built b;
    b.m.spaces = c.spaces;
    b.m.space_width = c.space_width;
    const double extra = specials_width(s, ve, b, item_count);
    b.m.width = c.x - c.x0 + extra;
    overhang(b.m, ve, c.have_last || partial, item_count, partial ? c.run_glyphs : c.last_run_glyphs, c.last_char,
             c.last_adv);
    out = b.m;
    return true;
  }

  // The line of text[s, e): measured, and with `materialise` its items too.
  Built build(std::size_t s, std::size_t e, bool first, bool materialise) {
    Built b;
    const std::size_t ve = visible_end(s, e);
    double x = first ? indent_first : indent_rest;
    double x0 = x;
    bool have_last = false;
    std::size_t last_run_glyphs = 0;
    double last_adv = 0;
    char32_t last_char = 0;
    std::size_t item_count = 0;
    // text runs
    for (std::size_t ri = 0; ri < runs.size(); ++ri) {
      const Shaped& r = runs[ri];
      std::size_t a = std::max(r.start, s), z = std::min(r.end, ve);
      if (a >= z) {
        continue;
      }
      // glyphs of [a, z): reuse when the cut is safe, else reshape the piece
      std::vector<ShapedGlyph> local;
      const std::vector<ShapedGlyph>* gl = &r.glyphs;
      std::size_t g0 = 0, g1 = r.glyphs.size();
      if (a > r.start || z < r.end) {
        g0 = index_of(r, a);
        g1 = index_of(r, z);
        bool safe = (a == r.start || (g0 < r.glyphs.size() && !r.glyphs[g0].unsafe && r.glyphs[g0].cluster == a)) &&
                    (z == r.end || (g1 < r.glyphs.size() && !r.glyphs[g1].unsafe && r.glyphs[g1].cluster == z));
        if (!safe) {
          const bool start_safe =
              a == r.start || (g0 < r.glyphs.size() && !r.glyphs[g0].unsafe && r.glyphs[g0].cluster == a);
          if (const Restart* rs = start_safe ? nullptr : restart_for(ri, a, z, first); rs && rs->cut_at(z)) {
            gl = &rs->glyphs;
            g0 = 0;
            g1 = z == rs->end ? rs->glyphs.size() : first_at(rs->glyphs, z);
          } else {
            local = shape(ctx.fonts.data(r.font), text, a, z, *r.ts);
            gl = &local;
            g0 = 0;
            g1 = local.size();
          }
        }
      }
      const TextStyle& ts = *r.ts;
      const FontData& fd = ctx.fonts.data(r.font);
      double tracking = ts.tracking.resolve(ts.size);
      FrameItem it;
      it.kind = FrameItem::Kind::text;
      it.x = x;
      it.y = -ts.shift;
      it.run.font = ctx.fonts.font(r.font);
      it.run.size = ts.size;
      it.run.fill = ts.fill;
      it.run.link = ts.link;
      double k = ts.size / fd.upem;
      std::size_t run_glyphs = 0;
      for (std::size_t g = g0; g < g1; ++g) {
        const auto& G = (*gl)[g];
        std::size_t cl = G.cluster;
        std::size_t l;
        char32_t c = base::decode(text, cl, l);
        // cluster end
        std::size_t next_cl = g + 1 < g1 ? (*gl)[g + 1].cluster : z;
        bool begins = g == g0 || (*gl)[g - 1].cluster != G.cluster;
        bool ends = g + 1 >= g1 || (*gl)[g + 1].cluster != G.cluster;
        double adv = advance_of(G, c, ends, tracking, x, x0);
        bool is_space = (c == ' ' || c == 0x00A0 || c == 0x3000);
        if (is_space) {
          b.m.spaces += 1;
          b.m.space_width += std::isfinite(G.adv) ? G.adv : 0;
        }
        if (materialise) {
          Glyph out;
          out.id = G.id;
          out.advance = adv;
          out.font_advance = fd.advance(G.id) * k;
          out.dx = G.dx;
          out.dy = G.dy;
          if (begins) out.text = text.substr(cl, (next_cl > cl ? next_cl : cl + l) - cl);
          it.run.glyphs.push_back(std::move(out));
        }
        ++run_glyphs;
        last_adv = adv;
        x += adv;
        last_char = c;
      }
      double top = 0, bottom = 0;
      edges(ts, fd, top, bottom);
      b.top = std::max(b.top, top + ts.shift);
      b.bottom = std::max(b.bottom, bottom - ts.shift);
      // decorations
      if (materialise && !ts.decos.empty() && !ts.hidden) {
        for (const auto& d : ts.decos) {
          double thick = d.stroke && d.stroke->thickness ? d.stroke->thickness->resolve(ts.size)
                                                          : (d.strike ? fd.strike_size : fd.underline_thickness) * k;
          double off = d.offset ? d.offset->resolve(ts.size)
                                : (d.strike ? fd.strike_pos * k : -fd.underline_pos * k);
          double yy = d.strike ? -off - ts.shift : off - ts.shift;
          StrokeSpec sp;
          sp.thickness = thick;
          sp.paint = d.stroke && d.stroke->paint ? *d.stroke->paint : ts.fill;
          sp.dash = d.stroke ? d.stroke->dash : "";
          b.items.push_back(line_item(it.x, yy, x, yy, sp));
        }
      }
      if (run_glyphs > 0) {
        ++item_count;
        have_last = true;
        last_run_glyphs = run_glyphs;
        if (materialise && !ts.hidden) b.items.push_back(std::move(it));
      }
    }
    // the pieces that are not text (h and boxes) add their widths in text order
    const double extra = specials_width(s, ve, b, item_count);
    b.m.width = x - x0 + extra;
    overhang(b.m, ve, have_last, item_count, last_run_glyphs, last_char, last_adv);
    if (materialise) {
      b.visible = text.substr(s, ve - s);
      if (extra != 0 || b.has_frac) b.items = position_mixed(ctx, *this, s, ve, first, b.items);
    }
    return b;
  }
};

// Places text runs, h and boxes of a line in text order (lines that hold boxes or h).
std::vector<FrameItem> position_mixed(Context& ctx, const Para& p, std::size_t s, std::size_t ve, bool first,
                                      const std::vector<FrameItem>& runs_items) {
  std::vector<FrameItem> out;
  double x = first ? p.indent_first : p.indent_rest;
  // map text items to their start offsets
  std::size_t ti = 0;
  std::vector<std::pair<std::size_t, const FrameItem*>> text_items;
  for (const auto& r : p.runs) {
    std::size_t a = std::max(r.start, s), z = std::min(r.end, ve);
    if (a >= z) continue;
    while (ti < runs_items.size() && runs_items[ti].kind != FrameItem::Kind::text) {
      out.push_back(runs_items[ti]);
      ++ti;
    }
    if (ti < runs_items.size()) text_items.emplace_back(a, &runs_items[ti++]);
  }
  for (; ti < runs_items.size(); ++ti) out.push_back(runs_items[ti]);
  std::vector<std::pair<std::size_t, int>> order;
  for (std::size_t i = 0; i < text_items.size(); ++i) order.emplace_back(text_items[i].first, int(i));
  for (std::size_t i = 0; i < p.segs.size(); ++i) {
    const Piece& pc = p.pieces[p.segs[i].piece];
    if (p.segs[i].start >= s && p.segs[i].start < ve && (pc.kind == Piece::Kind::h || pc.kind == Piece::Kind::box))
      order.emplace_back(p.segs[i].start, -1 - int(i));
  }
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto [off, idx] : order) {
    if (idx >= 0) {
      FrameItem it = *text_items[std::size_t(idx)].second;
      double w = 0;
      for (const auto& g : it.run.glyphs) w += g.advance;
      double shift = x - it.x;
      it.x = x;
      // decorations of this run follow it
      for (auto& o : out)
        if (o.kind == FrameItem::Kind::line && std::abs(o.x - (it.x - shift)) < 1e-9) { o.x += shift; o.x2 += shift; }
      out.push_back(std::move(it));
      x += w;
    } else {
      const Seg& sg = p.segs[std::size_t(-1 - idx)];
      const Piece& pc = p.pieces[sg.piece];
      if (pc.kind == Piece::Kind::h) {
        FrameItem h;
        h.kind = FrameItem::Kind::tag;
        h.x = x;
        h.w = pc.fr;  // fractions are resolved at commit
        h.text = pc.fr > 0 ? "fr" : "h";
        out.push_back(h);
        x += pc.fr > 0 ? 0 : pc.amount;
      } else if (double fr = box_fraction(pc); fr > 0) {
        FrameItem h;
        h.kind = FrameItem::Kind::tag;
        h.x = x;
        h.w = fr;
        h.text = "fr";
        h.fn = int(sg.piece);
        out.push_back(h);
      } else {
        const Frame* f = box_frame(ctx, pc, p.width_first);
        if (f) {
          out.push_back(group_item(*f, x, -f->baseline));
          x += f->width;
        }
      }
    }
  }
  return out;
}

// The text, segments and shaped runs of the pieces (runs split by style and face).
void shape_text(Context& ctx, Para& para, std::vector<Piece> ps) {
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const Piece& p = ps[i];
    std::size_t s = para.text.size();
    switch (p.kind) {
      case Piece::Kind::text: para.text += p.text; break;
      case Piece::Kind::space: para.text += ' '; break;
      case Piece::Kind::h: if (p.amount != 0 || p.fr > 0 || !p.weak) para.text += ' '; break;
      case Piece::Kind::box: para.text += "\uFFFC"; break;
      case Piece::Kind::linebreak: para.text += "\u2028"; break;
      default: break;
    }
    para.segs.push_back({s, para.text.size(), i});
  }
  para.pieces = std::move(ps);
  para.h_kind.assign(para.text.size() + 1, 0);
  for (std::size_t si = 0; si < para.segs.size(); ++si) {
    const Piece& p = para.pieces[para.segs[si].piece];
    if (p.kind == Piece::Kind::h || p.kind == Piece::Kind::box) para.special.push_back(si);
    if (p.kind == Piece::Kind::h && para.segs[si].end > para.segs[si].start) para.h_kind[para.segs[si].start] = p.weak ? 1 : 2;
  }
  // runs by style and face
  for (const auto& sg : para.segs) {
    const Piece& p = para.pieces[sg.piece];
    if (p.kind != Piece::Kind::text && p.kind != Piece::Kind::space) continue;
    std::size_t i = sg.start;
    while (i < sg.end) {
      std::size_t l;
      std::u32string cl;
      std::size_t cs = i;
      cl += base::decode(para.text, i, l);
      i += l;
      while (i < sg.end) {
        std::size_t l2;
        char32_t c = base::decode(para.text, i, l2);
        auto gc = u_charType(UChar32(c));
        if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_COMBINING_SPACING_MARK || c == 0x200D ||
            u_hasBinaryProperty(UChar32(c), UCHAR_VARIATION_SELECTOR)) {
          cl += c;
          i += l2;
        } else {
          break;
        }
      }
      std::size_t font = ctx.fonts.empty() ? 0 : ctx.fonts.select(p.ts, cl, ctx.diag);
      if (!para.runs.empty() && para.runs.back().end == cs && para.runs.back().font == font &&
          (para.runs.back().ts == p.ts || shapes_alike(*para.runs.back().ts, *p.ts)))
        para.runs.back().end = i;
      else
        para.runs.push_back({cs, i, font, p.ts, {}});
    }
  }
  if (!ctx.fonts.empty())
    for (auto& r : para.runs) r.glyphs = shape(ctx.fonts.data(r.font), para.text, r.start, r.end, *r.ts);
}

// ICU's line break opportunities over the text in the paragraph's locale; hard ones and the end are mandatory.
void find_breakpoints(Para& para, const TextStyle& pts) {
  if (para.text.empty()) {
    para.bps.push_back({0, true});
    return;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(para.text);
  std::vector<std::size_t> u16_to_byte(std::size_t(u.length()) + 1, para.text.size());
  {
    std::size_t bi = 0;
    std::int32_t ui = 0;
    while (bi < para.text.size()) {
      std::size_t l;
      char32_t c = base::decode(para.text, bi, l);
      u16_to_byte[std::size_t(ui)] = bi;
      ui += c >= 0x10000 ? 2 : 1;
      if (c >= 0x10000) u16_to_byte[std::size_t(ui - 1)] = bi;
      bi += l;
    }
    u16_to_byte[std::size_t(ui)] = para.text.size();
  }
  std::string loc = pts.region.empty() ? pts.lang : pts.lang + "_" + upper(pts.region);
  if (icu::BreakIterator* bi = para.ctx.breakers.line(loc)) {
    bi->setText(u);
    for (std::int32_t p = bi->next(); p != icu::BreakIterator::DONE; p = bi->next()) {
      std::int32_t status = bi->getRuleStatus();
      bool hard = status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT;
      std::size_t off = u16_to_byte[std::size_t(p)];
      if (p == u.length()) hard = true;
      para.bps.push_back({off, hard});
    }
  }
  if (para.bps.empty() || para.bps.back().end != para.text.size()) para.bps.push_back({para.text.size(), true});
}

}  // namespace


std::vector<Line> break_par(Context& ctx, std::vector<Piece> ps, const StyleP& st, double width, bool indent_first,
                            std::vector<LineProbe>* probe) {
  Para para(ctx);
  para.style = st;
  const TextStyle& pts = *st->text;
  double size = pts.size;
  double fi = st->par.first_indent.resolve(size);
  double hi = st->par.hanging.resolve(size);
  para.indent_first = (indent_first || st->par.first_all) ? fi : 0;
  para.indent_rest = hi;
  para.width_first = width - para.indent_first;
  para.width_rest = width - para.indent_rest;
  shape_text(ctx, para, std::move(ps));
  find_breakpoints(para, pts);
  // break
  bool justify = st->par.justify;
  std::vector<std::size_t> chosen = linebreak(para, justify);
  // commit
  std::vector<Line> lines;
  std::size_t s = 0;
  for (std::size_t li = 0; li < chosen.size(); ++li) {
    std::size_t bp = chosen[li];
    bool first = li == 0;
    auto b = para.build(s, para.bps[bp].end, first, true);
    double W = para.width(first);
    double indent = first ? para.indent_first : para.indent_rest;
    bool mandatory = para.bps[bp].mandatory;
    double width_now = b.m.width;
    // fractions take the leftover
    if (b.has_frac) {
      double left = std::max(0.0, W - b.m.width);
      double shift = 0;
      std::vector<FrameItem> boxes;
      for (auto& it : b.items) {
        it.x += shift;
        if (it.kind == FrameItem::Kind::tag && it.text == "fr") {
          double add = left * it.w / b.frac_total;
          if (it.fn >= 0) {
            // a fractional box: its content is laid out in its share
            Frame f = sized_box_frame(ctx, para.pieces[std::size_t(it.fn)], add);
            b.top = std::max(b.top, f.baseline);
            b.bottom = std::max(b.bottom, f.height - f.baseline);
            double base = f.baseline;
            boxes.push_back(group_item(std::move(f), it.x, -base));
          }
          shift += add;
        }
      }
      for (auto& g : boxes) b.items.push_back(std::move(g));
      width_now = b.m.width + left;
    }
    bool justified = false;
    if (justify && !mandatory && !b.has_frac && b.m.spaces > 0 && b.m.space_width > 0) {
      double d = W - b.m.width;
      double f = 1 + d / b.m.space_width;
      f = std::clamp(f, st->par.lim_min, st->par.lim_max);
      auto stretchable = [](const Glyph& g) { return g.text == " " || g.text == "\u00A0" || g.text == "\u3000"; };
      // where each stretched space begins before stretching, and what it gains
      std::vector<std::pair<double, double>> gains;
      for (const auto& it : b.items) {
        if (it.kind != FrameItem::Kind::text) continue;
        double gx = it.x;
        for (const auto& g : it.run.glyphs) {
          if (stretchable(g)) gains.emplace_back(gx, (f - 1) * g.advance);
          gx += g.advance;
        }
      }
      // the stretch inserted before an unstretched position
      auto gained_before = [&gains](double x) {
        double sum = 0;
        for (auto [at, add] : gains)
          if (at < x - 1e-6) sum += add;
        return sum;
      };
      double shift = 0;
      for (auto& it : b.items) {
        if (it.kind == FrameItem::Kind::line) {
          // a decoration covers its glyphs: both ends move by the stretch before them, so the
          // spaces inside it widen it (decorations may stand apart from their runs in the items)
          double x1 = it.x, x2 = it.x2;
          it.x += gained_before(x1);
          it.x2 += gained_before(x2);
          continue;
        }
        it.x += shift;
        if (it.kind != FrameItem::Kind::text) continue;
        for (auto& g : it.run.glyphs) {
          if (stretchable(g)) {
            double add = (f - 1) * (g.advance);
            g.advance += add;
            shift += add;
          }
        }
      }
      width_now = b.m.width + (f - 1) * b.m.space_width;
      justified = true;
    }
    double dx = 0;
    if (!justified && !b.has_frac && std::isfinite(W)) {
      if (st->align_h == 1) dx = (W - width_now) / 2;
      else if (st->align_h == 2) dx = W - width_now;
    }
    // line box
    if (b.top == 0 && b.bottom == 0) {
      const FontData* fd = ctx.fonts.first_face(pts);
      if (fd) edges(pts, *fd, b.top, b.bottom);
    }
    Line ln;
    ln.frame.width = width;
    ln.frame.height = b.top + b.bottom;
    ln.frame.baseline = b.top;
    ln.width = width_now;
    for (auto& it : b.items) {
      it.x += dx;
      it.y += b.top;
      if (it.kind == FrameItem::Kind::line) { it.x2 += dx; it.y2 += b.top; }
      if (it.kind == FrameItem::Kind::tag) continue;
      ln.frame.items.push_back(std::move(it));
    }
    // located tags standing in this line, and link rectangles over its linked runs
    std::size_t line_end = para.bps[bp].end;
    bool last_line = li + 1 == chosen.size();
    for (const auto& sg : para.segs) {
      const Piece& pc = para.pieces[sg.piece];
      if (pc.kind != Piece::Kind::tag) continue;
      if (sg.start < s || sg.start > line_end || (sg.start == line_end && !last_line)) continue;
      double x = indent + dx;
      if (sg.start > s) x += para.build(s, sg.start, first, false).m.width;
      FrameItem t = locate_item(pc.text, pc.is_label, x, 0);
      t.fn = pc.fn;
      ln.frame.items.push_back(std::move(t));
    }
    {
      std::vector<FrameItem> links;
      for (const auto& it : ln.frame.items) {
        if (it.kind != FrameItem::Kind::text || it.run.link.empty()) continue;
        double w = 0;
        for (const auto& g : it.run.glyphs) w += g.advance;
        if (!links.empty() && links.back().text == it.run.link && std::abs(links.back().x + links.back().w - it.x) < 0.5) {
          links.back().w = it.x + w - links.back().x;
          continue;
        }
        FrameItem l;
        l.kind = FrameItem::Kind::link;
        l.x = it.x;
        l.y = 0;
        l.w = w;
        l.h = ln.frame.height;
        l.text = it.run.link;
        links.push_back(std::move(l));
      }
      for (auto& l : links) ln.frame.items.push_back(std::move(l));
    }
    FrameItem info;
    info.kind = FrameItem::Kind::line_info;
    info.x = indent + dx;
    info.y = 0;
    info.w = width_now;
    info.h = ln.frame.height;
    info.baseline = b.top;
    std::string vis;
    for (char32_t c : base::to_u32(b.visible)) {
      if (c == 0xFFFC || c == 0x2028) continue;
      base::append(vis, c);
    }
    info.text = vis;
    ln.frame.items.insert(ln.frame.items.begin(), info);
    if (probe) probe->push_back({s, para.bps[bp].end, b.m.width, b.visible});
    lines.push_back(std::move(ln));
    s = para.bps[bp].end;
  }
  return lines;
}

}  // namespace ov_typeset::lay

// Grids and tables: cell placement, track sizing, rows across regions, fills and strokes.
#include "grid/grid.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>

#include "flow/blocks.hpp"
#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "inline/linebreak.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

using ev::Content;
using ev::EK;
using ev::Elem;
using ev::Length;
using ev::Value;

namespace {

struct GridCell {
  Content body;
  std::size_t x = 0, y = 0, cs = 1, rs = 1;
  bool header = false;
};

// A column track: 0 auto, 1 length, 2 relative, 3 fraction.
struct Track {
  int kind = 0;
  double v = 0;
  ev::Relative rel;
};

// A piece of a cell placed in a region: its top, height and content.
struct PlacedCell {
  std::size_t cell;
  double y, h;
  Frame content;
};
struct GridRegion {
  std::vector<PlacedCell> cells;
  double height = 0;
  bool body = false;  // holds a body row (not only the header)
};

// The only element of content (spaces aside) when it is the named one.
const Elem* single_elem(const Content& ct, const char* name) {
  if (!ct) return nullptr;
  const Elem* found = nullptr;
  for (const auto& x : *ct) {
    if (x->kind == EK::Space) continue;
    if (x->kind == EK::Elem && x->name == name && !found) { found = x.get(); continue; }
    return nullptr;
  }
  return found;
}

class GridLayout {
 public:
  GridLayout(Context& ctx, const Child& c, const Regions& r) : ctx_(ctx), e_(*c.elem), st_(c.style), r_(r) {}

  // The frames of the grid's regions, or none when not even its first body row fits after the
  // header in the first region (the grid then starts in the next one).
  std::optional<std::vector<Frame>> run() {
    read_settings();
    place_cells();
    size_columns();
    size_rows();
    if (!break_rows()) return std::nullopt;
    return draw();
  }

 private:
  void read_settings() {
    size_ = st_->text->size;
    bool is_table = e_.name == "table";
    W_ = std::isfinite(r_.width) ? r_.width : 0;
    auto track_of = [&](const Value& v) {
      Track t;
      if (v.is<ev::AutoV>()) t.kind = 0;
      else if (auto l = v.get<Length>()) { t.kind = 1; t.v = l->resolve(size_); }
      else if (auto rt = v.get<ev::Ratio>()) { t.kind = 2; t.rel = ev::Relative{rt->v, {}}; }
      else if (auto rl = v.get<ev::Relative>()) { t.kind = 2; t.rel = *rl; }
      else if (auto f = v.get<ev::Fraction>()) { t.kind = 3; t.v = f->v; }
      return t;
    };
    if (const Value* cv = field(e_, st_, "columns")) {
      if (auto n = cv->get<std::int64_t>()) tracks_.assign(std::size_t(std::clamp<std::int64_t>(*n, 1, 1000)), Track{});
      else if (auto a = cv->get<ev::ArrayP>()) for (const auto& v : **a) tracks_.push_back(track_of(v));
      else tracks_.push_back(track_of(*cv));
    }
    if (tracks_.empty()) tracks_.push_back(Track{});
    ncols_ = tracks_.size();
    auto len_field = [&](const char* n) {
      const Value* v = field(e_, st_, n);
      return v && v->is<Length>() ? v->as<Length>().resolve(size_) : 0.0;
    };
    cgut_ = len_field("column-gutter");
    rgut_ = len_field("row-gutter");
    Value def_inset = is_table ? Value(Length{5, 0}) : Value(Length{});
    auto ins = sides_of(field(e_, st_, "inset"), {def_inset, def_inset, def_inset, def_inset});
    auto rel = [&](const Value& v, double base) {
      auto rv = ev::check_type(v, "relative");
      return rv ? rv->as<ev::Relative>().resolve(base, size_) : 0.0;
    };
    il_ = rel(ins[0], W_);
    it_ = rel(ins[1], W_);
    ir_ = rel(ins[2], W_);
    ib_ = rel(ins[3], W_);
    const Value* sv = field(e_, st_, "stroke");
    if (!sv && is_table) stroke_ = StrokeSpec{};
    else if (sv && !sv->is<ev::NoneV>()) stroke_ = stroke_spec(*sv, size_);
    fillv_ = field(e_, st_, "fill");
    alignv_ = field(e_, st_, "align");
  }

  // Cells fill the rows in order, each in the first free slot wide enough for its colspan; a header
  // comes first.
  void place_cells() {
    std::vector<std::vector<char>> occ;
    std::size_t cursor = 0;
    auto slot_free = [&](std::size_t x, std::size_t y, std::size_t cs, std::size_t rs) {
      for (std::size_t yy = y; yy < y + rs; ++yy)
        for (std::size_t xx = x; xx < x + cs; ++xx)
          if (yy < occ.size() && occ[yy][xx]) return false;
      return true;
    };
    auto place_cell = [&](GridCell cell) {
      if (cell.cs > ncols_) {
        ctx_.diag.error("cell spans more columns than the table has");
        cell.cs = ncols_;
      }
      std::size_t pos = cursor;
      for (;; ++pos) {
        std::size_t x = pos % ncols_, y = pos / ncols_;
        if (x + cell.cs > ncols_) continue;
        if (slot_free(x, y, cell.cs, cell.rs)) break;
      }
      cell.x = pos % ncols_;
      cell.y = pos / ncols_;
      if (occ.size() < cell.y + cell.rs) occ.resize(cell.y + cell.rs, std::vector<char>(ncols_, 0));
      for (std::size_t yy = cell.y; yy < cell.y + cell.rs; ++yy)
        for (std::size_t xx = cell.x; xx < cell.x + cell.cs; ++xx) occ[yy][xx] = 1;
      cursor = pos + cell.cs;
      cells_.push_back(std::move(cell));
    };
    auto to_cell = [&](const Value& v, bool header) {
      GridCell cell;
      cell.header = header;
      Content ct = v.is<Content>() ? v.as<Content>() : ev::make_content();
      if (const Elem* ce = single_elem(ct, "table.cell")) {
        if (const Value* b = ce->fields.find("body")) cell.body = b->as<Content>();
        if (const Value* x = ce->fields.find("colspan")) cell.cs = std::size_t(std::clamp<std::int64_t>(x->as<std::int64_t>(), 1, 1000));
        if (const Value* x = ce->fields.find("rowspan")) cell.rs = std::size_t(std::clamp<std::int64_t>(x->as<std::int64_t>(), 1, 1000));
      } else {
        cell.body = ct;
      }
      return cell;
    };
    if (const Value* ch = e_.fields.find("children")) {
      const auto& kids = *ch->as<ev::ArrayP>();
      for (std::size_t i = 0; i < kids.size(); ++i) {
        Content ct = kids[i].is<Content>() ? kids[i].as<Content>() : nullptr;
        if (const Elem* he = single_elem(ct, "table.header")) {
          if (i != 0) {
            ctx_.diag.error("a table header must come first");
            continue;
          }
          if (const Value* rp = field(*he, st_, "repeat"); rp && rp->is<bool>()) header_repeat_ = rp->as<bool>();
          if (const Value* hc = he->fields.find("children"))
            for (const auto& v : *hc->as<ev::ArrayP>()) place_cell(to_cell(v, true));
          header_rows_ = occ.size();
          cursor = header_rows_ * ncols_;
          continue;
        }
        place_cell(to_cell(kids[i], false));
      }
    }
    nrows_ = occ.size();
  }

  StyleP cell_style(const GridCell& cell) const {
    auto s2 = std::make_shared<Style>(*st_);
    s2->in_container = true;
    if (alignv_ && !alignv_->is<ev::AutoV>()) {
      ev::Align a{-1, -1};
      if (auto x = alignv_->get<ev::Align>()) a = *x;
      else if (auto arr = alignv_->get<ev::ArrayP>(); arr && !(*arr)->empty())
        if (auto x = (**arr)[cell.x % (*arr)->size()].get<ev::Align>()) a = *x;
      apply_align(*s2, a);
    }
    return StyleP(s2);
  }

  std::vector<Child> cell_kids(const GridCell& cell, const StyleP& cs) {
    if (cell.body) return realize(ctx_, cell.body, cs);
    return {};
  }

  double span_w(const GridCell& cell) const {
    double w = cgut_ * double(cell.cs - 1);
    for (std::size_t x = cell.x; x < cell.x + cell.cs; ++x) w += cw_[x];
    return w;
  }

  // Fixed and relative tracks take their size, auto tracks their widest cell (a spanning cell
  // counting towards its last auto column), fractions share what is left; auto tracks that do not
  // fit share the width fairly.
  void size_columns() {
    const double width = r_.width;
    cw_.assign(ncols_, 0);
    double G = cgut_ * double(ncols_ - 1);
    double fixed_sum = 0, fr_sum = 0;
    for (std::size_t i = 0; i < ncols_; ++i) {
      if (tracks_[i].kind == 1) cw_[i] = tracks_[i].v;
      else if (tracks_[i].kind == 2) cw_[i] = tracks_[i].rel.resolve(W_, size_);
      if (tracks_[i].kind == 1 || tracks_[i].kind == 2) fixed_sum += cw_[i];
      if (tracks_[i].kind == 3) fr_sum += tracks_[i].v;
    }
    double limit = std::isfinite(width) ? width : kInf;
    auto natural = [&](const GridCell& cell) {
      auto cs = cell_style(cell);
      ++ctx_.realized.measuring;
      auto kids = cell_kids(cell, cs);
      auto fr = layout_flow(ctx_, std::move(kids),
                            {std::isfinite(limit) ? std::max(0.0, limit - il_ - ir_) : kInf, kInf, kInf, r_.page, true});
      --ctx_.realized.measuring;
      return (fr.empty() ? 0.0 : fr[0].width) + il_ + ir_;
    };
    for (const auto& cell : cells_)
      if (cell.cs == 1 && tracks_[cell.x].kind == 0) cw_[cell.x] = std::max(cw_[cell.x], natural(cell));
    for (const auto& cell : cells_) {
      if (cell.cs == 1) continue;
      std::optional<std::size_t> last_auto;
      for (std::size_t x = cell.x; x < cell.x + cell.cs; ++x)
        if (tracks_[x].kind == 0) last_auto = x;
      if (!last_auto) continue;
      double others = cgut_ * double(cell.cs - 1);
      for (std::size_t x = cell.x; x < cell.x + cell.cs; ++x)
        if (x != *last_auto && tracks_[x].kind != 3) others += cw_[x];
      cw_[*last_auto] = std::max(cw_[*last_auto], natural(cell) - others);
    }
    double R = (std::isfinite(width) ? width : 0) - fixed_sum - G;
    double auto_sum = 0;
    std::vector<std::size_t> autos;
    for (std::size_t i = 0; i < ncols_; ++i)
      if (tracks_[i].kind == 0) { auto_sum += cw_[i]; autos.push_back(i); }
    if (!std::isfinite(width)) {
      // measuring: every track keeps its natural size, fractions get nothing
    } else if (auto_sum <= R + kEpsilon) {
      double rest = R - auto_sum;
      for (std::size_t i = 0; i < ncols_; ++i)
        if (tracks_[i].kind == 3) cw_[i] = fr_sum > 0 ? std::max(0.0, rest) * tracks_[i].v / fr_sum : 0;
    } else {
      for (std::size_t i = 0; i < ncols_; ++i)
        if (tracks_[i].kind == 3) cw_[i] = 0;
      if (R <= 0) {
        for (auto i : autos) cw_[i] = 0;
      } else {
        // fair share q with sum of min(auto_i, q) = R
        std::vector<double> ws;
        for (auto i : autos) ws.push_back(cw_[i]);
        std::sort(ws.begin(), ws.end());
        double remaining = R;
        std::size_t left = ws.size();
        double q = 0;
        for (std::size_t k = 0; k < ws.size(); ++k) {
          double share = remaining / double(left);
          if (ws[k] <= share) { remaining -= ws[k]; --left; continue; }
          q = share;
          break;
        }
        if (left == 0) q = ws.empty() ? 0 : ws.back();
        for (auto i : autos) cw_[i] = std::min(cw_[i], q);
      }
    }
    cx_.assign(ncols_, 0);
    for (std::size_t i = 1; i < ncols_; ++i) cx_[i] = cx_[i - 1] + cw_[i - 1] + cgut_;
    grid_w_ = 0;
    for (double x : cw_) grid_w_ += x;
    grid_w_ += G;
  }

  // Natural row heights: every cell laid out in its width without a height limit; a rowspan adds
  // what it lacks to its last row. Rows joined by rowspans form groups.
  void size_rows() {
    whole_.assign(cells_.size(), {});
    row_h_.assign(nrows_, 0);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      const auto& cell = cells_[i];
      auto cs = cell_style(cell);
      if (cell.header) ++ctx_.realized.measuring;
      auto kids = cell_kids(cell, cs);
      whole_[i] = layout_flow(ctx_, std::move(kids), {std::max(0.0, span_w(cell) - il_ - ir_), kInf, kInf, r_.page});
      if (cell.header) --ctx_.realized.measuring;
      double h = (whole_[i].empty() ? 0 : whole_[i][0].height) + it_ + ib_;
      if (cell.rs == 1) row_h_[cell.y] = std::max(row_h_[cell.y], h);
    }
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      const auto& cell = cells_[i];
      if (cell.rs == 1) continue;
      double h = (whole_[i].empty() ? 0 : whole_[i][0].height) + it_ + ib_;
      double have = rgut_ * double(cell.rs - 1);
      for (std::size_t y = cell.y; y < cell.y + cell.rs; ++y) have += row_h_[y];
      if (h > have) row_h_[cell.y + cell.rs - 1] += h - have;
    }
    group_end_.resize(nrows_);
    for (std::size_t y = 0; y < nrows_; ++y) group_end_[y] = y;
    for (const auto& cell : cells_) group_end_[cell.y] = std::max(group_end_[cell.y], cell.y + cell.rs - 1);
  }

  double rows_height(std::size_t a, std::size_t b) const {
    double h = 0;
    for (std::size_t y = a; y <= b; ++y) h += row_h_[y] + (y > a ? rgut_ : 0);
    return h;
  }

  Frame whole_content(std::size_t i) const { return whole_[i].empty() ? Frame{} : whole_[i][0]; }

  // The header rows at the current position (a repeated copy locates nothing).
  void put_header(bool copy) {
    if (header_rows_ == 0) return;
    double yy = y_;
    for (std::size_t r = 0; r < header_rows_; ++r) {
      for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i].y != r) continue;
        Frame content = whole_content(i);
        if (copy) strip_locates(content);
        regions_.back().cells.push_back({i, yy, rows_height(r, r + cells_[i].rs - 1), std::move(content)});
      }
      yy += row_h_[r] + rgut_;
    }
    y_ = yy;
  }

  void new_region() {
    regions_.back().height = y_ - (y_ > 0 ? rgut_ : 0);
    regions_.emplace_back();
    first_region_ = false;
    avail_ = r_.full;
    y_ = 0;
    if (header_repeat_) put_header(true);
  }

  // Rows across regions: a group of rows that fits is placed whole; a single row that does not fit
  // is split, each cell's flow continuing in its column in the next region (when some of it fits
  // here, or the region holds no body row yet); a rowspan group moves to the next region whole, and
  // is placed anyway in a region of its own. False when not even the first body row fits after
  // the header in a first region shorter than the others: the grid then starts in the next region.
  bool break_rows() {
    const double first_h = r_.first, full_h = r_.full;
    regions_.assign(1, GridRegion{});
    avail_ = first_h;
    first_region_ = true;
    double header_h = 0;
    for (std::size_t y = 0; y < header_rows_; ++y)
      header_h += row_h_[y] + (y + 1 < header_rows_ || nrows_ > header_rows_ ? rgut_ : 0);
    y_ = 0;
    put_header(false);
    std::size_t r = header_rows_;
    while (r < nrows_) {
      std::size_t g_end = group_end_[r];
      for (std::size_t k = r; k <= g_end; ++k) g_end = std::max(g_end, group_end_[k]);
      double gh = rows_height(r, g_end);
      bool fits_here = fits(y_ + gh, avail_);
      if (fits_here || !std::isfinite(avail_)) {
        for (std::size_t i = 0; i < cells_.size(); ++i) {
          if (cells_[i].header || cells_[i].y < r || cells_[i].y > g_end) continue;
          double top = y_ + rows_height(r, cells_[i].y) - row_h_[cells_[i].y];
          regions_.back().cells.push_back({i, top, rows_height(cells_[i].y, cells_[i].y + cells_[i].rs - 1), whole_content(i)});
        }
        y_ += gh + rgut_;
        regions_.back().body = true;
        r = g_end + 1;
        continue;
      }
      bool region_has_body = regions_.back().body;
      if (g_end == r) {
        // split the row: each cell's flow continues in its column on the next page
        double room = avail_ - y_ - it_ - ib_;
        double next_room = full_h - (header_repeat_ ? header_h : 0) - it_ - ib_;
        std::vector<std::vector<Frame>> parts;
        bool any_here = false, all_fit = true;
        for (std::size_t i = 0; i < cells_.size(); ++i) {
          if (cells_[i].header || cells_[i].y != r) { parts.emplace_back(); continue; }
          auto cs = cell_style(cells_[i]);
          auto kids = cell_kids(cells_[i], cs);
          auto fr = layout_flow(ctx_, std::move(kids), {std::max(0.0, span_w(cells_[i]) - il_ - ir_), std::max(0.0, room),
                                                         std::max(1.0, next_room), r_.page});
          if (!fr.empty() && !fr[0].items.empty()) any_here = true;
          if (!fr.empty() && !fits(fr[0].height, room)) all_fit = false;
          parts.push_back(std::move(fr));
        }
        any_here = any_here && all_fit;
        if (any_here || (!region_has_body && !first_region_) || (!region_has_body && first_h >= full_h)) {
          std::size_t nparts = 1;
          for (const auto& p : parts) nparts = std::max(nparts, p.size());
          for (std::size_t k = 0; k < nparts; ++k) {
            if (k > 0) new_region();
            double ph = 0;
            for (const auto& p : parts)
              if (k < p.size()) ph = std::max(ph, p[k].height + it_ + ib_);
            for (std::size_t i = 0; i < cells_.size(); ++i) {
              if (cells_[i].header || cells_[i].y != r) continue;
              Frame content = k < parts[i].size() ? parts[i][k] : Frame{};
              regions_.back().cells.push_back({i, y_, ph, std::move(content)});
            }
            y_ += ph + rgut_;
            regions_.back().body = true;
          }
          r = g_end + 1;
          continue;
        }
      }
      if (!region_has_body && first_region_ && first_h < full_h) return false;
      if (!region_has_body && !first_region_) {
        // an unbreakable group taller than a page: placed anyway
        avail_ = kInf;
        continue;
      }
      new_region();
    }
    regions_.back().height = y_ - (y_ > 0 ? rgut_ : 0);
    return true;
  }

  std::optional<ev::Color> cell_fill(std::size_t x, std::size_t y) {
    if (!fillv_) return std::nullopt;
    if (fillv_->is<ev::Color>()) return fillv_->as<ev::Color>();
    if (auto f = fillv_->get<ev::FuncP>()) {
      auto r = ctx_.ev.call(*f, {Value(std::int64_t(x)), Value(std::int64_t(y))}, &ctx_.intro);
      if (!r) { ctx_.diag.error(r.error()); return std::nullopt; }
      if (r->is<ev::Color>()) return r->as<ev::Color>();
      if (r->is<ev::NoneV>()) return std::nullopt;
      ctx_.diag.error(std::string("expected color or none, found ") + ev::type_name(*r));
    }
    return std::nullopt;
  }

  // A cell's fill, then its content, aligned in its row height.
  void draw_cell(Frame& out, const GridCell& cell, double x, double y, double w, double h, const Frame& content) {
    if (auto f = cell_fill(cell.x, cell.y)) {
      FrameItem r = rect_item(x, y, w, h);
      r.fill = *f;
      out.items.push_back(r);
    }
    double dy = it_;
    auto cs = cell_style(cell);
    if (cs->align_v >= 1) {
      double free = std::max(0.0, h - it_ - ib_ - content.height);
      dy += cs->align_v == 1 ? free / 2 : free;
    }
    out.items.push_back(group_item(content, x + il_, y + dy));
  }

  // Each region's frame: fills and contents, then the strokes around every cell, each segment once.
  std::vector<Frame> draw() {
    std::vector<Frame> out;
    for (auto& reg : regions_) {
      Frame f;
      f.width = grid_w_;
      f.height = std::max(0.0, reg.height);
      std::set<std::tuple<long long, long long, long long, long long>> seen;
      std::vector<FrameItem> strokes;
      auto seg = [&](double x1, double y1, double x2, double y2) {
        auto q = [](double v) { return (long long)std::llround(v * 1000); };
        if (!seen.insert({q(x1), q(y1), q(x2), q(y2)}).second) return;
        strokes.push_back(line_item(x1, y1, x2, y2, stroke_));
      };
      for (auto& pc : reg.cells) {
        const GridCell& cell = cells_[pc.cell];
        double x = cx_[cell.x], w = span_w(cell);
        draw_cell(f, cell, x, pc.y, w, pc.h, pc.content);
        if (stroke_) {
          seg(x, pc.y, x + w, pc.y);
          seg(x, pc.y + pc.h, x + w, pc.y + pc.h);
          seg(x, pc.y, x, pc.y + pc.h);
          seg(x + w, pc.y, x + w, pc.y + pc.h);
        }
      }
      for (auto& l : strokes) f.items.push_back(std::move(l));
      out.push_back(std::move(f));
    }
    return out;
  }

  Context& ctx_;
  const Elem& e_;
  const StyleP& st_;
  const Regions r_;

  // settings
  double size_ = 0, W_ = 0;
  std::vector<Track> tracks_;
  std::size_t ncols_ = 0;
  double cgut_ = 0, rgut_ = 0;
  double il_ = 0, it_ = 0, ir_ = 0, ib_ = 0;
  std::optional<StrokeSpec> stroke_;
  const Value* fillv_ = nullptr;
  const Value* alignv_ = nullptr;
  // cells and sizes
  std::vector<GridCell> cells_;
  std::size_t header_rows_ = 0, nrows_ = 0;
  bool header_repeat_ = true;
  std::vector<double> cw_, cx_;
  double grid_w_ = 0;
  std::vector<std::vector<Frame>> whole_;
  std::vector<double> row_h_;
  std::vector<std::size_t> group_end_;
  // rows across regions
  std::vector<GridRegion> regions_;
  double avail_ = 0, y_ = 0;
  bool first_region_ = true;
};

}  // namespace

std::vector<Frame> layout_grid(Context& ctx, const Child& c, const Regions& r) {
  if (auto frames = GridLayout(ctx, c, r).run()) return std::move(*frames);
  // not even the first body row fits after the header: the table moves on whole
  return layout_grid(ctx, c, {r.width, r.full, r.full, r.page, r.measure});
}

}  // namespace ov_typeset::lay

#include "flow/blocks.hpp"

#include <cmath>

#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "grid/grid.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

using ev::Dict;
using ev::Length;
using ev::Value;

namespace {

// repeat: copies of its body across the region's width, the gaps widened to fill it exactly.
std::vector<Frame> layout_repeat(Context& ctx, const Child& c, double width) {
  const ev::Elem& e = *c.elem;
  const StyleP& st = c.style;
  double size = st->text->size;
  std::vector<Child> kids = realize_body(ctx, e, st);
  Frame body = first_frame(layout_flow(ctx, std::move(kids), {kInf, kInf, kInf, ctx.intro.here, true}));
  double w = body.width, gap = 0;
  if (const Value* g = field(e, st, "gap"); g && g->is<Length>()) gap = g->as<Length>().resolve(size);
  bool justify = true;
  if (const Value* j = field(e, st, "justify"); j && j->is<bool>()) justify = j->as<bool>();
  double W = std::isfinite(width) ? width : w;
  std::size_t n = w + gap > 1e-9 ? std::size_t(std::max(0.0, std::floor((W + gap) / (w + gap) + 1e-9))) : 0;
  n = std::min<std::size_t>(n, 10000);
  double g2 = justify && n > 1 ? (W - double(n) * w) / double(n - 1) : gap;
  Frame f;
  f.width = W;
  f.height = body.height;
  f.baseline = first_baseline(body, 0).value_or(body.height);
  for (std::size_t i = 0; i < n; ++i) {
    f.items.push_back(group_item(body, double(i) * (w + g2)));
  }
  return {f};
}

Frame layout_line(const ev::Elem& e, const StyleP& st, double width) {
  double size = st->text->size;
  const Value* lv = field(e, st, "length");
  double len = 30;
  if (lv) {
    auto r = ev::check_type(*lv, "relative");
    len = r ? r->as<ev::Relative>().resolve(std::isfinite(width) ? width : 0, size) : 0.0;
  }
  const Value* av = field(e, st, "angle");
  double ang = av ? av->as<ev::Angle>().deg * M_PI / 180 : 0;
  StrokeSpec sp;
  if (const Value* sv = field(e, st, "stroke")) {
    const ev::Stroke& k = sv->as<ev::Stroke>();
    if (k.thickness) sp.thickness = k.thickness->resolve(size);
    if (k.paint) sp.paint = *k.paint;
    sp.dash = k.dash;
  }
  double dx = len * std::cos(ang), dy = len * std::sin(ang);
  Frame f;
  f.width = std::abs(dx);
  f.height = std::abs(dy);
  double x0 = dx < 0 ? -dx : 0, y0 = dy < 0 ? -dy : 0;
  f.items.push_back(line_item(x0, y0, x0 + dx, y0 + dy, sp));
  return f;
}

// image: a picture at its natural size (from its density), or with one side given and its aspect
// kept, or in the box both sides give. A picture that cannot be read leaves an empty box.
Frame layout_image(Context& ctx, const ev::Elem& e, const StyleP& st, const Regions& r) {
  double size = st->text->size;
  std::string path;
  if (const Value* p = field(e, st, "path"); p && p->is<ev::Str>()) path = p->as<ev::Str>().s;
  std::string fit = "cover";
  if (const Value* f = field(e, st, "fit"); f && f->is<ev::Str>()) fit = f->as<ev::Str>().s;
  auto side = [&](const char* name, double base) -> std::optional<double> {
    const Value* v = field(e, st, name);
    if (!v || v->is<ev::AutoV>()) return std::nullopt;
    auto rv = ev::check_type(*v, "relative");
    return rv ? rv->as<ev::Relative>().resolve(std::isfinite(base) ? base : 0, size) : 0.0;
  };
  std::optional<double> gw = side("width", r.width), gh = side("height", r.full);
  std::optional<Span> span;
  if (e.site) span = ctx.ev.span_of(e.site.get());
  Frame f;
  if ((gw && !(*gw > 0)) || (gh && !(*gh > 0))) {
    ctx.diag.warn("could not read image " + path + ": its size is 0 or negative", {}, span);
    return f;
  }
  std::expected<img::PictureP, std::string> pic = std::unexpected(std::string("no files are available"));
  if (ctx.world) {
    auto bytes = ctx.world->file(path);
    if (!bytes) pic = std::unexpected(bytes.error().message);
    else if (ctx.pictures) pic = ctx.pictures->get(*bytes, ctx.compilation);
    else pic = img::decode(*bytes);
  }
  double nw = pic ? (*pic)->natural_width() : 0, nh = pic ? (*pic)->natural_height() : 0;
  double w = 0, h = 0;
  if (gw && gh) { w = *gw; h = *gh; }
  else if (gw) { w = *gw; h = nw > 0 ? *gw * nh / nw : 0; }
  else if (gh) { h = *gh; w = nh > 0 ? *gh * nw / nh : 0; }
  else { w = nw; h = nh; }
  f.width = w;
  f.height = h;
  if (!pic) {
    ctx.diag.warn("could not read image " + path + ": " + pic.error(), {}, span);
    return f;
  }
  FrameItem it = rect_item(0, 0, w, h);
  it.kind = FrameItem::Kind::image;
  it.picture = *pic;
  it.text = path;
  it.fit = fit;
  if (!st->text->hidden) f.items.push_back(std::move(it));
  return f;
}

}  // namespace

std::vector<Frame> layout_block(Context& ctx, const Child& c, const Regions& r) {
  const ev::Elem& e = *c.elem;
  if (e.name == "grid" || e.name == "table") return layout_grid(ctx, c, r);
  if (e.name == "enum") return layout_enum(ctx, c, r);
  if (e.name == "repeat") return layout_repeat(ctx, c, r.measure ? kInf : r.width);
  if (e.name == "line") return {layout_line(e, c.style, r.width)};
  if (e.name == "image") return {layout_image(ctx, e, c.style, r)};
  return layout_block(ctx, c, r, realize_body(ctx, e, c.style));
}

std::vector<Frame> layout_block(Context& ctx, const Child& c, const Regions& r, std::vector<Child> kids) {
  const ev::Elem& e = *c.elem;
  const StyleP& st = c.style;
  const double width = r.width, first_h = r.first, full_h = r.full;
  double size = st->text->size;
  auto rel = [&](const Value& v, double base) {
    auto rv = ev::check_type(v, "relative");
    return rv ? rv->as<ev::Relative>().resolve(std::isfinite(base) ? base : 0, size) : 0.0;
  };
  bool is_rect = e.name == "rect";
  bool is_pad = e.name == "pad";
  std::array<Value, 4> zero{Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})};
  std::array<Value, 4> ins;
  if (is_pad) {
    Dict d;
    for (const char* k : {"left", "top", "right", "bottom", "x", "y", "rest"})
      if (const Value* v = field(e, st, k)) d.set(k, *v);
    Value dv = ev::DictP(std::make_shared<Dict>(d));
    ins = sides_of(&dv, zero);
  } else if (is_rect) {
    const Value* iv = field(e, st, "inset");
    ins = sides_of(iv, {Value(Length{5, 0}), Value(Length{5, 0}), Value(Length{5, 0}), Value(Length{5, 0})});
  } else {
    ins = sides_of(field(e, st, "inset"), zero);
  }
  double il = rel(ins[0], width), it_ = rel(ins[1], width), ir = rel(ins[2], width), ib = rel(ins[3], width);
  double w = width;
  const Value* wv = is_pad ? nullptr : field(e, st, "width");
  bool auto_w = !wv || wv->is<ev::AutoV>();
  if (!auto_w) w = rel(*wv, width);
  const Value* hv = is_pad ? nullptr : field(e, st, "height");
  bool fixed_h = hv && !hv->is<ev::AutoV>();
  double hfix = fixed_h ? rel(*hv, std::isfinite(first_h) ? full_h : 0) : 0;
  bool breakable = !is_rect && !fixed_h;
  if (const Value* b = field(e, st, "breakable"); b && b->is<bool>() && !is_rect) breakable = breakable && b->as<bool>();
  double inner_w = std::isfinite(w) ? std::max(0.0, w - il - ir) : kInf;
  bool measure_inner = r.measure || (is_rect && auto_w);
  std::vector<Frame> bodies;
  if (breakable && std::isfinite(first_h)) {
    bodies = layout_flow(ctx, std::move(kids), {inner_w, first_h - it_ - ib, full_h - it_ - ib, r.page, measure_inner});
  } else {
    bodies = layout_flow(ctx, std::move(kids), {inner_w, kInf, kInf, r.page, measure_inner});
    if (bodies.size() > 1) bodies.resize(1);
  }
  std::vector<Frame> out;
  for (auto& body : bodies) {
    Frame f;
    double fw = auto_w && (r.measure || is_rect) ? body.width + il + ir : w;
    if (!std::isfinite(fw)) fw = body.width + il + ir;
    double fh = fixed_h ? hfix : body.height + it_ + ib;
    f.width = fw;
    f.height = fh;
    if (!is_pad) add_fill_stroke(f.items, e, st, 0, 0, fw, fh, is_rect);
    double dy = it_;
    if (fixed_h && st->align_v >= 1) {
      double free = std::max(0.0, fh - it_ - ib - body.height);
      dy += st->align_v == 1 ? free / 2 : free;
    }
    f.items.push_back(group_item(std::move(body), il, dy));
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<StrokeSpec> stroke_spec(const Value& v, double size) {
  auto s = ev::check_type(v, "stroke");
  if (!s) return std::nullopt;
  const ev::Stroke& k = s->as<ev::Stroke>();
  StrokeSpec sp;
  sp.thickness = k.thickness ? k.thickness->resolve(size) : 1.0;
  sp.paint = k.paint ? *k.paint : ev::Color{};
  sp.dash = k.dash;
  return sp;
}

void add_fill_stroke(std::vector<FrameItem>& items, const ev::Elem& e, const StyleP& st, double x, double y, double w,
                     double h, bool rect_default) {
  double size = st->text->size;
  auto outs = sides_of(field(e, st, "outset"), {Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})});
  auto rel = [&](const Value& v, double base) {
    auto r = ev::check_type(v, "relative");
    return r ? r->as<ev::Relative>().resolve(base, size) : 0.0;
  };
  double ol = rel(outs[0], w), ot = rel(outs[1], h), orr = rel(outs[2], w), ob = rel(outs[3], h);
  double X = x - ol, Y = y - ot, Wd = w + ol + orr, Ht = h + ot + ob;
  if (const Value* f = field(e, st, "fill"); f && f->is<ev::Color>()) {
    FrameItem r = rect_item(X, Y, Wd, Ht);
    r.fill = f->as<ev::Color>();
    items.push_back(r);
  }
  const Value* sv = field(e, st, "stroke");
  std::array<std::optional<StrokeSpec>, 4> sides;
  if (rect_default && (!sv || sv->is<ev::AutoV>())) {
    StrokeSpec sp;
    sides = {sp, sp, sp, sp};
  } else if (sv && !sv->is<ev::NoneV>() && !sv->is<ev::AutoV>()) {
    auto ss = sides_of(sv, {});
    for (int i = 0; i < 4; ++i)
      if (!ss[std::size_t(i)].is<ev::NoneV>()) sides[std::size_t(i)] = stroke_spec(ss[std::size_t(i)], size);
  }
  bool all = sides[0] && sides[1] && sides[2] && sides[3] && sides[0]->thickness == sides[1]->thickness &&
             sides[0]->thickness == sides[2]->thickness && sides[0]->thickness == sides[3]->thickness &&
             sides[0]->paint == sides[1]->paint && sides[0]->paint == sides[2]->paint &&
             sides[0]->paint == sides[3]->paint && sides[0]->dash == sides[1]->dash;
  if (all) {
    FrameItem r = rect_item(X, Y, Wd, Ht);
    r.stroke = sides[0];
    items.push_back(r);
    return;
  }
  const double xs[4][4] = {{X, Y, X, Y + Ht}, {X, Y, X + Wd, Y}, {X + Wd, Y, X + Wd, Y + Ht}, {X, Y + Ht, X + Wd, Y + Ht}};
  for (int i = 0; i < 4; ++i) {
    if (!sides[std::size_t(i)]) continue;
    items.push_back(line_item(xs[i][0], xs[i][1], xs[i][2], xs[i][3], sides[std::size_t(i)]));
  }
}

void place_item(Context& ctx, Frame& f, const ev::Elem& e, const StyleP& st, double width, double area_h) {
  std::vector<Child> kids = realize_body(ctx, e, st);
  auto frames = layout_flow(ctx, std::move(kids), {width, kInf, kInf, ctx.intro.here, true});
  if (frames.empty()) return;
  Frame body = frames[0];
  ev::Align a{0, 0};
  if (const Value* av = field(e, st, "alignment")) {
    auto x = av->as<ev::Align>();
    if (x.h >= 0) a.h = x.h;
    if (x.v >= 0) a.v = x.v;
  }
  double size = st->text->size;
  double dx = 0, dy = 0;
  if (const Value* v = field(e, st, "dx")) dx = v->as<ev::Relative>().resolve(std::isfinite(width) ? width : 0, size);
  if (const Value* v = field(e, st, "dy")) dy = v->as<ev::Relative>().resolve(std::isfinite(area_h) ? area_h : 0, size);
  double bw = body.width;
  double x = a.h == 0 ? 0 : a.h == 1 ? (width - bw) / 2 : width - bw;
  double y = a.v == 0 ? 0 : a.v == 1 ? (area_h - body.height) / 2 : area_h - body.height;
  f.items.push_back(group_item(std::move(body), x + dx, y + dy));
}

}  // namespace ov_typeset::lay

/*
 * Lays out an inline box's content as a flow of its own and wraps it in a frame with insets, fill
 * and baseline. While a line is measured and placed, a box without a positive fraction goes
 * through box_frame, whose cached result gives both steps the same frame. A fractional box counts
 * only by its fraction until the line is committed, when sized_box_frame lays it out, uncached, in
 * its share of the leftover.
 */
#include "inline/boxes.hpp"

#include <algorithm>
#include <cmath>

#include "flow/blocks.hpp"
#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

using ev::Length;
using ev::Value;

double box_fraction(const Piece& p) {
  if (p.kind != Piece::Kind::box || !p.elem) return 0;
  const Value* wv = field(*p.elem, p.style, "width");
  // A negative fraction counts as 0, so the line builder treats such a box as an ordinary one.
  return wv && wv->is<ev::Fraction>() ? std::max(0.0, wv->as<ev::Fraction>().v) : 0;
}

Frame sized_box_frame(Context& ctx, const Piece& p, double width) {
  const ev::Elem& e = *p.elem;
  std::vector<Child> kids = realize_body(ctx, e, p.style);
  double size = p.style->text->size;
  auto ins = sides_of(field(e, p.style, "inset"), {Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})});
  auto rel = [&](const Value& v, double base) {
    auto r = ev::check_type(v, "relative");
    return r ? r->as<ev::Relative>().resolve(base, size) : 0.0;
  };
  double il = rel(ins[0], width), it_ = rel(ins[1], width), ir = rel(ins[2], width), ib = rel(ins[3], width);
  Frame body = first_frame(layout_flow(ctx, std::move(kids), {std::max(0.0, width - il - ir), kInf, kInf, ctx.intro.here}));
  Frame f;
  f.width = width;
  f.height = body.height + it_ + ib;
  // The base is 0, so a ratio in the height adds nothing.
  if (const Value* hv = field(e, p.style, "height"); hv && !hv->is<ev::AutoV>()) f.height = rel(*hv, 0);
  add_fill_stroke(f.items, e, p.style, 0, 0, f.width, f.height);
  // The baseline must be read before the body is moved into the group below.
  f.baseline = first_baseline(body, it_).value_or(f.height);
  f.items.push_back(group_item(std::move(body), il, it_));
  return f;
}

const Frame* box_frame(Context& ctx, const Piece& p, double avail) {
  auto ckey = std::make_tuple(p.elem.get(), avail, ctx.intro.here);
  auto& cache = ctx.boxes.frames;
  auto it = cache.find(ckey);
  // Map nodes stay put, so a pointer handed out survives later insertions.
  if (it != cache.end()) return &it->second.second;
  const ev::Elem& e = *p.elem;
  Frame f;
  std::vector<Child> kids = realize_body(ctx, e, p.style);
  double size = p.style->text->size;
  auto ins = sides_of(field(e, p.style, "inset"), {Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})});
  auto rel = [&](const Value& v, double base) {
    auto r = ev::check_type(v, "relative");
    // a ratio of an unbounded width (measuring) counts as nothing
    return r ? r->as<ev::Relative>().resolve(std::isfinite(base) ? base : 0, size) : 0.0;
  };
  double il = rel(ins[0], avail), it_ = rel(ins[1], avail), ir = rel(ins[2], avail), ib = rel(ins[3], avail);
  const Value* wv = field(e, p.style, "width");
  // -1 marks a width left to the content: unset, auto or a fraction.
  double width = -1;
  if (wv && !wv->is<ev::AutoV>() && !wv->is<ev::Fraction>()) width = rel(*wv, avail);
  // Insets resolve against the available width, not the box's own: with 200 available, a 50% width
  // and 10% insets leave 100 - 20 - 20 = 60.
  double inner_w = width >= 0 ? width - il - ir : (std::isfinite(avail) ? avail - il - ir : kInf);
  Frame body = first_frame(layout_flow(ctx, std::move(kids), {inner_w, kInf, kInf, ctx.intro.here, width < 0}));
  double w = width >= 0 ? width : body.width + il + ir;
  double h = body.height + it_ + ib;
  if (const Value* hv = field(e, p.style, "height"); hv && !hv->is<ev::AutoV>()) h = rel(*hv, 0);
  f.width = w;
  f.height = h;
  add_fill_stroke(f.items, e, p.style, 0, 0, w, h);
  f.items.push_back(group_item(body, il, it_));
  f.baseline = first_baseline(body, it_).value_or(h);
  return &(cache[ckey] = std::make_pair(p.elem, std::move(f))).second;
}

}  // namespace ov_typeset::lay

// Numbered lists: labels measured and set right of the indent, each on its item's first baseline;
// items laid out as flows beside them, continuing in the next region.
#include <algorithm>
#include <cmath>

#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "grid/grid.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

using ev::Content;
using ev::Length;
using ev::Value;

// Works in two passes. The first lays out each label without limits and keeps the widest width,
// which fixes where the bodies start. The second lays out each item's flow in the remaining width
// and stacks the results. The last frame of out is the region being filled, y is the height used
// in it and avail its limit. A flow that returns several parts opens a new frame for each further
// part, and the next item follows under the last one.
std::vector<Frame> layout_enum(Context& ctx, const Child& c, const Regions& r) {
  const ev::Elem& e = *c.elem;
  const StyleP& st = c.style;
  const double width = r.width, first_h = r.first, full_h = r.full;
  const std::size_t page = r.page;
  double size = st->text->size;
  auto len = [&](const char* n, Length def) {
    const Value* v = field(e, st, n);
    return (v && v->is<Length>() ? v->as<Length>() : def).resolve(size);
  };
  double indent = len("indent", Length{}), body_indent = len("body-indent", Length{0, 0.5});
  bool tight = true;
  if (const Value* t = field(e, st, "tight"); t && t->is<bool>()) tight = t->as<bool>();
  double spacing = tight ? st->par.leading.resolve(size) : st->par.spacing.resolve(size);
  if (const Value* sp = field(e, st, "spacing"); sp && sp->is<Length>()) spacing = sp->as<Length>().resolve(size);
  std::int64_t start = 1;
  if (const Value* sv = field(e, st, "start"); sv && sv->is<std::int64_t>()) start = sv->as<std::int64_t>();
  // Horizontal 0 is left, 1 centre, 2 right; vertical 0 lines up baselines, 1 centres, 2 sets to
  // the bottom. A negative component is unset and keeps the default here.
  ev::Align na{2, 0};
  if (const Value* a = field(e, st, "number-align"); a && a->is<ev::Align>()) {
    if (a->as<ev::Align>().h >= 0) na.h = a->as<ev::Align>().h;
    if (a->as<ev::Align>().v >= 0) na.v = a->as<ev::Align>().v;
  }
  const Value* numv = field(e, st, "numbering");
  std::vector<Content> items;
  if (const Value* ch = e.fields.find("children"))
    for (const auto& v : *ch->as<ev::ArrayP>()) items.push_back(v.is<Content>() ? v.as<Content>() : ev::make_content());
  // A copy, so that the container flag does not reach the list's own style.
  auto inner = std::make_shared<Style>(*st);
  inner->in_container = true;
  StyleP ist = inner;
  // labels
  std::vector<Frame> labels;
  double label_w = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::int64_t n = start + std::int64_t(i);
    Content lc;
    if (numv && numv->is<ev::FuncP>()) {
      auto res = ctx.ev.call(numv->as<ev::FuncP>(), {Value(n)}, &ctx.intro);
      // A failed call leaves the label empty, but its frame is still pushed: the second pass finds
      // labels by item index.
      if (!res) ctx.diag.error(res.error());
      else if (auto d = ev::display(*res)) lc = *d;
    } else {
      std::string pat = numv && numv->is<ev::Str>() ? numv->as<ev::Str>().s : "1.";
      auto res = ev::format_numbering(pat, {n});
      lc = ev::text_content(res ? *res : std::to_string(n));
    }
    std::vector<Child> kids;
    if (lc) kids = realize(ctx, lc, ist);
    labels.push_back(first_frame(layout_flow(ctx, std::move(kids), {kInf, kInf, kInf, page, true})));
    label_w = std::max(label_w, labels.back().width);
  }
  double body_x = indent + label_w + body_indent;
  // With labels up to 12 wide, no indent and a body indent of 5, bodies start at 17 and get 183 of
  // a width of 200.
  double bw = std::isfinite(width) ? std::max(0.0, width - body_x) : kInf;
  std::vector<Frame> out(1);
  double y = 0, avail = first_h;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) y += spacing;
    auto parts = layout_flow(ctx, realize(ctx, items[i], ist),
                             {bw, std::max(0.0, avail - y), full_h, page + out.size() - 1, r.measure});
    if (parts.empty()) parts.push_back(Frame{});
    // An empty first part followed by others means the item broke before placing anything.
    if (parts[0].items.empty() && parts.size() > 1 && y > 0) {
      // nothing of the item fits here: it starts on the next page
      out.back().height = y - spacing;
      out.emplace_back();
      y = 0;
      avail = full_h;
      // Laid out afresh, since the earlier parts were broken for the smaller room.
      parts = layout_flow(ctx, realize(ctx, items[i], ist), {bw, avail, full_h, page + out.size() - 1, r.measure});
      if (parts.empty()) parts.push_back(Frame{});
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) {
        out.back().height = y;
        out.emplace_back();
        y = 0;
        avail = full_h;
      }
      Frame& f = out.back();
      if (k == 0) {
        const Frame& lab = labels[i];
        // With label_w 12, a label 7 wide moves 5 to the right when right-aligned, 2.5 when
        // centred.
        double lx = indent + (na.h == 1 ? (label_w - lab.width) / 2 : na.h == 2 ? label_w - lab.width : 0);
        double ly = y;
        auto bb = first_baseline(parts[0], 0);
        auto lb = first_baseline(lab, 0);
        // A body baseline at 9 and a label baseline at 7 lower the label by 2. If either has none,
        // the tops line up.
        if (na.v == 0 && bb && lb) ly = y + *bb - *lb;
        else if (na.v == 1) ly = y + (parts[0].height - lab.height) / 2;
        else if (na.v == 2) ly = y + parts[0].height - lab.height;
        f.items.push_back(group_item(lab, lx, ly));
      }
      // Height and width are read before the part is moved from.
      double h = parts[k].height;
      double pw = parts[k].width;
      f.items.push_back(group_item(std::move(parts[k]), body_x, y));
      f.width = std::isfinite(width) ? width : std::max(f.width, body_x + pw);
      y += h;
    }
  }
  out.back().height = y;
  for (auto& f : out)
    if (std::isfinite(width)) f.width = width;
  return out;
}

}  // namespace ov_typeset::lay

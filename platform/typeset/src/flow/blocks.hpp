#pragma once
// Block-level elements: blocks, rects and pads (breakable ones split over regions, each fragment
// with its own inset, fill and stroke), lines, repeats, and placed items; fills and strokes of boxes.
#include <optional>
#include <vector>

#include "eval/value.hpp"
#include "flow/frame.hpp"
#include "flow/style.hpp"
#include "realize/content.hpp"

namespace ov_typeset::lay {

struct Context;
struct Regions;

// A block-level element's fragments, one per region it reaches (grids, tables and lists included).
std::vector<Frame> layout_block(Context& ctx, const Child& c, const Regions& r);
// The same for a block, rect or pad whose body was realised already (a pad's edge spacing is its
// body's first and last child's, so the flow realises it before laying it out).
std::vector<Frame> layout_block(Context& ctx, const Child& c, const Regions& r, std::vector<Child> kids);

// A stroke value as drawn (1pt thick where it gives no thickness); none for a value that is no stroke.
std::optional<StrokeSpec> stroke_spec(const ev::Value& v, double size);

// The fill and stroke of an element's box x, y, w, h grown by its outset (rects stroke by default).
void add_fill_stroke(std::vector<FrameItem>& items, const ev::Elem& e, const StyleP& st, double x, double y, double w,
                     double h, bool rect_default = false);

// A placed item in a region `width` wide and `area_h` high, at its alignment point plus dx, dy.
void place_item(Context& ctx, Frame& f, const ev::Elem& e, const StyleP& st, double width, double area_h);

}  // namespace ov_typeset::lay

#pragma once
// Inline boxes: a box's frame in the line's available width (kept per element, width and page,
// since a box may hold contextual content), and a fractional box laid out in its share of a line.
#include <cstddef>
#include <map>
#include <tuple>
#include <utility>

#include "eval/value.hpp"
#include "flow/frame.hpp"
#include "realize/content.hpp"

namespace ov_typeset::lay {

struct Context;

// Box frames by element, available width and page; the element is kept alive so that its address
// is never reused while cached.
struct BoxCache {
  std::map<std::tuple<const ev::Elem*, double, std::size_t>, std::pair<ev::ElemP, Frame>> frames;
};

// The share of a line's leftover a fractional box asks for (0 for other boxes and pieces).
double box_fraction(const Piece& p);
// The frame of a box piece with `avail` available (its baseline the first line's).
const Frame* box_frame(Context& ctx, const Piece& p, double avail);
// A box of a fixed width: its share of a line's leftover.
Frame sized_box_frame(Context& ctx, const Piece& p, double width);

}  // namespace ov_typeset::lay

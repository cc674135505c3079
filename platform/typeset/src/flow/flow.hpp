#pragma once
// The flow: the block-level children of a page body, block, cell, list item, entry or marginal laid
// out top to bottom in regions, with spacing collapsed, and cut where a region is full (what fits,
// what moves on: paragraphs kept whole or split against widows and orphans, sticky blocks carried
// with what follows them, unbreakable content moved whole).
#include <cstddef>
#include <vector>

#include "flow/context.hpp"
#include "flow/frame.hpp"
#include "realize/content.hpp"

namespace ov_typeset::lay {

// The regions a flow is laid out in.
struct Regions {
  double width = 0;
  double first = kInf;   // the height of the first region
  double full = kInf;    // the height of every further region
  std::size_t page = 0;  // the page the first region stands on
  bool measure = false;  // frames as wide as their content
};

// One frame per region used. A page body (`page_body`) also places the footnote entries of its
// lines in each page's footnote area.
std::vector<Frame> layout_flow(Context& ctx, std::vector<Child> kids, const Regions& r, bool page_body = false);

}  // namespace ov_typeset::lay

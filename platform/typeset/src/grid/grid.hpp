#pragma once
// Grids, tables and lists: cells placed in rows and columns, track sizing, rows broken over regions
// (a header repeated on each, a row split cell by cell, a rowspan group moved whole), fills and
// strokes; numbered lists with their labels.
#include <vector>

#include "flow/frame.hpp"
#include "realize/content.hpp"

namespace ov_typeset::lay {

struct Context;
struct Regions;

// The fragments of a grid or table, one per region it reaches.
std::vector<Frame> layout_grid(Context& ctx, const Child& c, const Regions& r);
// The fragments of a numbered list.
std::vector<Frame> layout_enum(Context& ctx, const Child& c, const Regions& r);

}  // namespace ov_typeset::lay

/*
 * Recursive walks over a frame tree: two measure it, adding up group offsets on the way down, and
 * one rebuilds it without its locate items.
 */
#include "flow/frame.hpp"

#include <algorithm>
#include <cmath>

namespace ov_typeset::lay {

std::optional<double> first_baseline(const Frame& f, double dy) {
  for (const auto& it : f.items) {
    if (it.kind == FrameItem::Kind::line_info) return dy + it.y + it.baseline;
    if (it.kind == FrameItem::Kind::group && it.group)
      if (auto b = first_baseline(*it.group, dy + it.y)) return b;
  }
  return std::nullopt;
}

void widest(const Frame& f, double dx, double& w) {
  for (const auto& it : f.items) {
    if (it.kind == FrameItem::Kind::line_info) w = std::max(w, dx + it.x + it.w);
    else if (it.kind == FrameItem::Kind::group && it.group) {
      // Measured from 0, so that an inner of 0 marks a group where nothing was found and its
      // finite width stands in: with dx 0, x 10 and width 50, w becomes at least 60.
      double inner = 0;
      widest(*it.group, 0, inner);
      if (inner == 0 && std::isfinite(it.group->width)) inner = it.group->width;
      w = std::max(w, dx + it.x + inner);
    } else if (it.kind == FrameItem::Kind::rect || it.kind == FrameItem::Kind::image) {
      w = std::max(w, dx + it.x + it.w);
    }
  }
}

void strip_locates(Frame& f) {
  std::vector<FrameItem> keep;
  for (auto& it : f.items) {
    if (it.kind == FrameItem::Kind::locate) continue;
    if (it.kind == FrameItem::Kind::group && it.group) {
      // Groups are shared as const frames, so a copy is stripped and other holders keep their
      // locates.
      Frame g = *it.group;
      strip_locates(g);
      it.group = std::make_shared<Frame>(std::move(g));
    }
    keep.push_back(std::move(it));
  }
  f.items = std::move(keep);
}

}  // namespace ov_typeset::lay

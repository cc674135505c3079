#pragma once
// Where a picture is drawn for its box and fit: stretched to the box, contained in it (centred), or
// covering it (centred; the writer clips to the box).
#include <algorithm>
#include <optional>
#include <string>

#include "image/picture.hpp"

namespace ov_typeset {

struct DrawnBox {
  double x = 0, y = 0, w = 0, h = 0;
};

inline std::optional<DrawnBox> picture_box(const img::Picture& pic, const std::string& fit, double x, double y, double w,
                                           double h) {
  double nw = pic.natural_width(), nh = pic.natural_height();
  if (!(w > 0) || !(h > 0) || !(nw > 0) || !(nh > 0)) return std::nullopt;
  if (fit == "stretch") return DrawnBox{x, y, w, h};
  double s = fit == "contain" ? std::min(w / nw, h / nh) : std::max(w / nw, h / nh);
  double dw = nw * s, dh = nh * s;
  return DrawnBox{x + (w - dw) / 2, y + (h - dh) / 2, dw, dh};
}

}  // namespace ov_typeset

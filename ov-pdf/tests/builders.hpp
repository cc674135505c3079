#pragma once
// Hand-made visual lines for the tests of the steps after extraction.

#include <string>

#include "ov_pdf/lines.hpp"

namespace ov_pdf::test {

// One segment from x0 to x1 on an A4 page.
inline VisualLine line(std::string text, double y, double x0 = 72, double x1 = 520, std::uint32_t page = 0,
                       double size = 11, double bold = 0) {
  VisualLine l;
  l.page = page;
  l.page_width = 595;
  l.page_height = 842;
  l.x0 = x0;
  l.x1 = x1;
  l.y = y;
  l.size = size;
  l.bold_share = bold;
  l.text = text;
  l.spans = {TextSpan{text, bold >= 0.5}};
  l.segments = {LineSegment{l.spans, text, x0, x1}};
  return l;
}

}  // namespace ov_pdf::test

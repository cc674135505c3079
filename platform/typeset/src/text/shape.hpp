#pragma once
// Shaping a range of a paragraph's text in one face with HarfBuzz.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flow/style.hpp"
#include "text/fontdata.hpp"

namespace ov_typeset::lay {

struct ShapedGlyph {
  std::uint32_t id;
  std::uint32_t cluster;  // byte offset of its cluster in the text
  double adv, dx, dy;     // in points
  bool unsafe;            // a break before this glyph needs reshaping
};

// The glyphs of text[s, e) in this face and style, in points.
std::vector<ShapedGlyph> shape(const FontData& fd, const std::string& text, std::size_t s, std::size_t e,
                               const TextStyle& ts);

}  // namespace ov_typeset::lay

#pragma once
// HarfBuzz objects of one face and the metrics the layout reads.
#include <hb-ot.h>
#include <hb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "ov_typeset/font.hpp"

namespace ov_typeset {

struct FontData {
  Bytes bytes;
  unsigned index = 0;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;  // scale = units per em, no hinting
  hb_set_t* unicodes = nullptr;
  double upem = 1000;
  // in font units
  double ascender = 0, descender = 0, cap_height = 0, x_height = 0;
  double underline_pos = 0, underline_thickness = 0, strike_pos = 0, strike_size = 0;
  double sup_size = 0, sup_offset = 0, sub_size = 0, sub_offset = 0;
  std::array<std::uint64_t, 2> key{};
  ~FontData();

  // The glyph's own horizontal advance in font units, read from a table made at first use.
  hb_position_t advance(hb_codepoint_t glyph) const;

 private:
  mutable std::once_flag advances_once_;
  mutable std::vector<hb_position_t> advances_;
};

// The big-endian 16-bit value at `off` in a font table (0 past its end).
inline std::uint16_t be16(std::span<const std::uint8_t> t, std::size_t off) {
  if (off + 2 > t.size()) return 0;
  return std::uint16_t((t[off] << 8) | t[off + 1]);
}

// The HarfBuzz draw callbacks of a glyph-outline sink: a type with static move_to, line_to, quad_to,
// cubic_to and close in HarfBuzz's signatures, given the sink as draw data. Made once per sink type.
template <class Sink>
hb_draw_funcs_t* draw_funcs_of() {
  static hb_draw_funcs_t* f = [] {
    hb_draw_funcs_t* d = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(d, Sink::move_to, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(d, Sink::line_to, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(d, Sink::quad_to, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(d, Sink::cubic_to, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(d, Sink::close, nullptr, nullptr);
    hb_draw_funcs_make_immutable(d);
    return d;
  }();
  return f;
}

}  // namespace ov_typeset

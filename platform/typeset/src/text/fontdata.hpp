#pragma once
// HarfBuzz objects of one face and the metrics the layout reads.
#include <hb-ot.h>
#include <hb.h>

#include <array>
#include <cstdint>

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
};

}  // namespace ov_typeset

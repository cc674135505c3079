/*
 * Runs HarfBuzz on a byte range of UTF-8 text, left to right, with features taken from the style,
 * and converts the resulting positions from font units to points.
 */
#include "text/shape.hpp"

namespace ov_typeset::lay {

std::vector<ShapedGlyph> shape(const FontData& fd, const std::string& text, std::size_t s, std::size_t e,
                               const TextStyle& ts) {
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  hb_buffer_set_flags(buf, hb_buffer_flags_t(HB_BUFFER_FLAG_PRODUCE_UNSAFE_TO_CONCAT));
  // The whole text is passed with the range marked inside it, so HarfBuzz sees the neighbouring
  // characters as context and cluster values are offsets into `text`, not into the range.
  hb_buffer_add_utf8(buf, text.data(), int(text.size()), unsigned(s), int(e - s));
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buf);
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_buffer_set_language(buf, hb_language_from_string(ts.lang.c_str(), -1));
  std::vector<hb_feature_t> feats;
  auto feat = [&](const char* tag, unsigned v) {
    hb_feature_t f;
    f.tag = hb_tag_from_string(tag, 4);
    f.value = v;
    f.start = HB_FEATURE_GLOBAL_START;
    f.end = HB_FEATURE_GLOBAL_END;
    feats.push_back(f);
  };
  feat("kern", ts.kerning ? 1 : 0);
  bool tracked = ts.tracking.abs != 0 || ts.tracking.em != 0;
  // Tracking puts space between letters, which a ligature glyph would swallow, so ligatures are
  // turned off.
  if (tracked) { feat("liga", 0); feat("clig", 0); }
  if (ts.number_width == 1) feat("tnum", 1);
  if (ts.number_width == 2) feat("pnum", 1);
  if (ts.smallcaps) feat("smcp", 1);
  if (ts.smallcaps_all) feat("c2sc", 1);
  hb_shape(fd.font, buf, feats.data(), unsigned(feats.size()));
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  // With a 1000-unit em at 10pt k is 0.01, so an advance of 500 becomes 5pt.
  double k = ts.size / fd.upem;
  std::vector<ShapedGlyph> out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    out.push_back({info[i].codepoint, info[i].cluster, pos[i].x_advance * k, pos[i].x_offset * k,
                   pos[i].y_offset * k,
                   (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0});
  }
  hb_buffer_destroy(buf);
  return out;
}

}  // namespace ov_typeset::lay

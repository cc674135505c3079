#pragma once
// The run properties the Word reader takes from a w:rPr element, each unset unless the element
// said something, and how one set lies over another.

#include <cstdint>
#include <optional>
#include <string>

#include "ov_docx/xml.hpp"

namespace ov_docx::import {

struct Theme;

// An on/off property that may be unset.
enum class Tri : std::uint8_t { off, on, unset };

enum class Underline : std::uint8_t { single, double_, none };

struct Props {
  std::optional<std::string> font;       // w:rFonts
  std::optional<std::string> color;      // w:color, as written (six hex digits or "auto")
  std::optional<std::string> highlight;  // w:highlight, a Word highlight colour name
  std::optional<std::uint32_t> size_hpt; // w:sz, half points
  std::optional<std::int8_t> vert_align; // -1 subscript, 0 baseline, 1 superscript
  Tri bold = Tri::unset;
  Tri italic = Tri::unset;
  Tri caps = Tri::unset;
  Tri small_caps = Tri::unset;
  Tri strike = Tri::unset;  // w:strike and w:dstrike
  Tri hidden = Tri::unset;  // w:vanish
  std::optional<Underline> underline;

  // The properties of `rpr` (none gives all unset); theme fonts come from `theme`.
  static Props read(xml::Node rpr, const Theme& theme);
  // Field by field, this record's value when set, else `base`'s.
  Props over(const Props& base) const;

  friend bool operator==(const Props&, const Props&) = default;
};

}  // namespace ov_docx::import

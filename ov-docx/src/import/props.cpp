/*
 * Reads the run properties of an rPr element and layers one set over another. Props::read records
 * only what the element states and leaves the rest unset; over then fills those gaps from a base
 * set. Keeping unset apart from off is what lets a more specific layer switch off something a
 * lower one turned on.
 */
#include "ov_docx/import/props.hpp"

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_docx/ns.hpp"
#include "text.hpp"

namespace ov_docx::import {
namespace {

Tri tri(bool v) { return v ? Tri::on : Tri::off; }

}  // namespace

// Children are handled in document order, so a repeated element generally replaces the earlier
// value; strike and dstrike share one field and are combined instead. Elements outside the w
// namespace are ignored.
Props Props::read(xml::Node rpr, const Theme& theme) {
  Props p;
  for (xml::Node child : rpr.elements()) {
    if (child.ns() != ns::w) continue;
    const std::string_view name = child.local();
    if (name == "b") {
      p.bold = tri(on(child));
    } else if (name == "i") {
      p.italic = tri(on(child));
    } else if (name == "caps") {
      p.caps = tri(on(child));
    } else if (name == "smallCaps") {
      p.small_caps = tri(on(child));
    } else if (name == "vanish") {
      p.hidden = tri(on(child));
    } else if (name == "strike" || name == "dstrike") {
      // Either element being on strikes the run.
      if (on(child))
        p.strike = Tri::on;
      else if (p.strike != Tri::on)
        p.strike = Tri::off;
    } else if (name == "u") {
      // Only none and double are told apart; any other value, such as wave, becomes a single
      // underline.
      auto v = val(child);
      p.underline = v == "none" ? Underline::none : v == "double" ? Underline::double_ : Underline::single;
    } else if (name == "sz") {
      // The size is in half-points, so 24 means 12 pt. Text that is not a number leaves the size
      // unset.
      p.size_hpt = read_u32(val(child));
    } else if (name == "color") {
      p.color = detail::owned(val(child));
    } else if (name == "highlight") {
      p.highlight = detail::owned(val(child));
    } else if (name == "vertAlign") {
      auto v = val(child);
      // A value other than these three leaves the field as it was.
      if (v == "superscript")
        p.vert_align = 1;
      else if (v == "subscript")
        p.vert_align = -1;
      else if (v == "baseline")
        p.vert_align = 0;
    } else if (name == "rFonts") {
      // Takes the first of ascii, hAnsi and asciiTheme that is present. A theme value such as
      // majorHAnsi selects the major font, and one without that prefix the minor font. With none
      // of the three the font is cleared, so over falls back to the base font.
      if (auto ascii = child.attr(ns::w, "ascii"))
        p.font = std::string(*ascii);
      else if (auto hansi = child.attr(ns::w, "hAnsi"))
        p.font = std::string(*hansi);
      else if (auto themed = child.attr(ns::w, "asciiTheme"))
        p.font = themed->starts_with("major") ? theme.major : theme.minor;
      else
        p.font.reset();
    }
  }
  return p;
}

// Returns a new set in which this one wins field by field, leaving both inputs unchanged. Bold off
// over bold on gives off, while unset over on gives on. To layer several sets, start from the most
// general and apply the more specific ones over the result.
Props Props::over(const Props& base) const {
  auto tri_over = [](Tri top, Tri under) { return top != Tri::unset ? top : under; };
  Props out;
  out.font = font ? font : base.font;
  out.color = color ? color : base.color;
  out.highlight = highlight ? highlight : base.highlight;
  out.size_hpt = size_hpt ? size_hpt : base.size_hpt;
  out.vert_align = vert_align ? vert_align : base.vert_align;
  out.bold = tri_over(bold, base.bold);
  out.italic = tri_over(italic, base.italic);
  out.caps = tri_over(caps, base.caps);
  out.small_caps = tri_over(small_caps, base.small_caps);
  out.strike = tri_over(strike, base.strike);
  out.hidden = tri_over(hidden, base.hidden);
  out.underline = underline ? underline : base.underline;
  return out;
}

}  // namespace ov_docx::import

// Paragraph and run properties of styles, and the value helpers of the export: font names,
// timestamps, initials and clause level texts.

#include <string>

#include "ov_docx/parts.hpp"
#include "ov_docx/xml.hpp"
#include "parts/fixed.hpp"
#include "ov_model/env.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::parts {

using fixed::num;

using ov_model::Align;
using ov_model::LineSpacing;
using ov_model::StyleDef;

namespace {


// The unit of the value depends on the rule: with auto, Word reads w:line as 240ths of a line,
// with exact and atLeast as twentieths of a point. The number is written unconverted, so
// LineSpacing must already hold it in the unit of its kind.
std::string line_attrs(const LineSpacing& l) {
  const char* rule = l.kind == LineSpacing::Kind::Auto    ? "auto"
                     : l.kind == LineSpacing::Kind::Exact ? "exact"
                                                          : "atLeast";
  return " w:line=\"" + num(l.value) + "\" w:lineRule=\"" + rule + "\"";
}

// A value of the style's own, or with a base when it differs: the style's value (or the
// neutral `none` when the style has none).
template <class T>
std::optional<T> due(const std::optional<T>& mine, const std::optional<T>* theirs, T none) {
  // Without a base an unset value writes nothing. Against a base, writing nothing means
  // inheriting: with 120 in the base and nothing in the style, an explicit 0 is due, or the 120
  // would show through. Two equal or two unset values give nothing.
  if (!theirs) return mine;
  if (mine == *theirs) return std::nullopt;
  return mine ? *mine : none;
}

const char* jc_value(std::optional<Align> a) {
  if (!a) return "both";
  switch (*a) {
    case Align::left: return "left";
    case Align::right: return "right";
    case Align::center: return "center";
    case Align::justify: return "both";
  }
  return "both";
}

}  // namespace

// Builds the inside of w:pPr, as differences when there is a base. The schema fixes the order of
// the child elements, so `front` lands between keepNext and spacing and `back` after jc; the
// caller must pass elements that belong in those places.
std::string ppr(const StyleDef& s, const StyleDef* base, std::string_view front, std::string_view back) {
  std::string out;
  const bool keep = s.keep_with_next.value_or(false);
  if (!base) {
    if (keep) out += "<w:keepNext/>";
  } else {
    const bool bkeep = base->keep_with_next.value_or(false);
    // Leaving the element out would inherit the base's setting, so switching it off takes an
    // explicit w:val of 0.
    if (keep && !bkeep) out += "<w:keepNext/>";
    else if (bkeep && !keep) out += "<w:keepNext w:val=\"0\"/>";
  }
  out += front;

  std::string spacing;
  auto before = due(s.space_before_tw, base ? &base->space_before_tw : nullptr, 0);
  auto after = due(s.space_after_tw, base ? &base->space_after_tw : nullptr, 0);
  // A negative distance is written as 0, but the comparison with the base has already been made on
  // the unclamped values.
  if (before) spacing += " w:before=\"" + num(std::max(*before, 0)) + "\"";
  if (after) spacing += " w:after=\"" + num(std::max(*after, 0)) + "\"";
  if (!base) {
    if (s.line) spacing += line_attrs(*s.line);
  } else if (s.line != base->line) {
    // 240 with auto is single spacing, the neutral value that cancels a line setting inherited
    // from the base.
    spacing += s.line ? line_attrs(*s.line) : std::string(" w:line=\"240\" w:lineRule=\"auto\"");
  }
  if (!spacing.empty()) out += "<w:spacing" + spacing + "/>";

  std::string ind;
  auto left = due(s.indent_left_tw, base ? &base->indent_left_tw : nullptr, 0);
  auto right = due(s.indent_right_tw, base ? &base->indent_right_tw : nullptr, 0);
  auto first = due(s.indent_first_tw, base ? &base->indent_first_tw : nullptr, 0);
  if (left) ind += " w:left=\"" + num(*left) + "\"";
  if (right) ind += " w:right=\"" + num(*right) + "\"";
  if (first) {
    // A negative first-line indent becomes a positive hanging one: -360 gives w:hanging 360.
    // Widening before the negation keeps the smallest int from overflowing.
    if (*first < 0) ind += " w:hanging=\"" + num(-static_cast<std::int64_t>(*first)) + "\"";
    else ind += " w:firstLine=\"" + num(*first) + "\"";
  }
  if (!ind.empty()) out += "<w:ind" + ind + "/>";

  if (!base || s.align != base->align) out += std::string("<w:jc w:val=\"") + jc_value(s.align) + "\"/>";
  out += back;
  return out;
}

// Without a base, font and size are left out here, while colour and the toggles are still written.
// With one, an unset font or size that the base does set falls back to Liberation Serif, mapped by
// word_font, or to 22 half-points, which is 11 pt.
std::string rpr(const StyleDef& s, const StyleDef* base) {
  std::string out;
  if (base && s.font != base->font) {
    const std::string f = xml::esc(word_font(s.font ? *s.font : std::string_view("Liberation Serif")));
    out += "<w:rFonts w:ascii=\"" + f + "\" w:hAnsi=\"" + f + "\" w:cs=\"" + f + "\" w:eastAsia=\"" + f + "\"/>";
  }
  auto toggle = [&](const std::optional<bool>& mine, const std::optional<bool>* theirs, const char* name) {
    const bool on = mine.value_or(false);
    const bool bon = theirs && theirs->value_or(false);
    if (on && !bon) out += std::string("<w:") + name + "/>";
    else if (theirs && bon && !on) out += std::string("<w:") + name + " w:val=\"0\"/>";
  };
  toggle(s.bold, base ? &base->bold : nullptr, "b");
  toggle(s.italic, base ? &base->italic : nullptr, "i");
  toggle(s.caps, base ? &base->caps : nullptr, "caps");
  toggle(s.small_caps, base ? &base->small_caps : nullptr, "smallCaps");

  // Turns a colour such as #1a2b3c into 1A2B3C, the bare hex form that w:color takes.
  auto color_text = [](std::string_view c) {
    while (!c.empty() && c.front() == '#') c.remove_prefix(1);
    std::string v(c);
    for (char& ch : v)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return xml::esc(v);
  };
  if (!base) {
    if (s.color) out += "<w:color w:val=\"" + color_text(*s.color) + "\"/>";
  } else if (s.color != base->color) {
    out += "<w:color w:val=\"" + (s.color ? color_text(*s.color) : std::string("auto")) + "\"/>";
  }
  if (base && s.size_hpt != base->size_hpt) {
    const std::string n = num(s.size_hpt ? *s.size_hpt : 22u);
    out += "<w:sz w:val=\"" + n + "\"/><w:szCs w:val=\"" + n + "\"/>";
  }
  return out;
}

// Copies id, name, next and both property texts in unescaped, so they must arrive as finished XML;
// `next` is a whole element or empty. Every style is based on Normal, so the base given to ppr and
// rpr has to describe Normal for their differences to come out right.
std::string style_element(std::string_view id, std::string_view name, std::string_view next,
                          std::string_view ppr_text, std::string_view rpr_text) {
  std::string out = "<w:style w:type=\"paragraph\" w:styleId=\"";
  out += id;
  out += "\"><w:name w:val=\"";
  out += name;
  out += "\"/><w:basedOn w:val=\"Normal\"/>";
  out += next;
  out += "<w:qFormat/>";
  if (!ppr_text.empty()) out += "<w:pPr>" + std::string(ppr_text) + "</w:pPr>";
  if (!rpr_text.empty()) out += "<w:rPr>" + std::string(rpr_text) + "</w:rPr>";
  out += "</w:style>";
  return out;
}

// The replacements have the same character widths as the families they stand for, so line breaks
// hold. Another family comes back as the caller's own view, valid as long as the caller's string.
std::string_view word_font(std::string_view family) {
  if (family == "Liberation Serif") return "Times New Roman";
  if (family == "Liberation Sans") return "Arial";
  if (family == "Carlito") return "Calibri";
  if (family == "Caladea") return "Cambria";
  return family;
}

std::string iso_date_time(std::int64_t ms) {
  const ov_model::Date d = ov_model::env::utc_date(ms);
  std::int64_t t = ms % 86'400'000;
  // The remainder of a time before 1970 is negative in C++; adding a day brings it into range. For
  // -1 ms it becomes 86,399,999, which prints as 23:59:59.
  if (t < 0) t += 86'400'000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", d.year, unsigned(d.month), unsigned(d.day),
                static_cast<long long>(t / 3'600'000), static_cast<long long>(t / 60'000 % 60),
                static_cast<long long>(t / 1000 % 60));
  return buf;
}

std::string initials(std::string_view name) {
  std::string out;
  bool at_start = true;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t from = i;
    const char32_t c = ov_model::utf8::next(name, i);
    if (ov_model::utf8::is_space(c)) {
      at_start = true;
      continue;
    }
    // Copies the bytes that `next` consumed, so a multi-byte letter stays whole. Case is kept and
    // only spaces start a new word: "Ann de Wit" gives "AdW".
    if (at_start) out.append(name.substr(from, i - from));
    at_start = false;
  }
  return out;
}

// The level j counts from 0 while Word's placeholders count from 1: j = 2 gives "%1.%2.%3".
std::string clause_level_text(unsigned j) {
  std::string out;
  for (unsigned k = 1; k <= j + 1; ++k) {
    if (k > 1) out += '.';
    out += '%' + std::to_string(k);
  }
  return out;
}

}  // namespace ov_docx::parts

// The small operations the template steps share: the report, numbers, centimetres, role names,
// attributes of stored fragments, clamping of looks, sample labels and new documents.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "ov_docx/import/template/template.hpp"
#include "ov_docx/ns.hpp"
#include "import/template/steps.hpp"

namespace ov_docx::import::template_ {

void TemplateReport::add(std::string_view key, Outcome outcome, std::string what, std::string detail) {
  items.push_back(TemplateItem{std::string(key), outcome, std::move(what), std::move(detail)});
}

// Items appear in the order in which the steps added them.
ov_model::json::Json TemplateReport::to_json() const {
  ov_model::json::Json o = ov_model::json::Json::object();
  o["template"] = template_name;
  ov_model::json::Json list = ov_model::json::Json::array();
  for (const TemplateItem& item : items) list.push_back(item.to_json());
  o["items"] = std::move(list);
  return o;
}

// Reads a decimal number with an optional sign and fraction, rounds it and holds it within lo and
// hi. Anything else, an exponent or a unit included, gives none: "12.5" gives 13, "-12.5" gives
// -13, "12pt" nothing.
std::optional<std::int64_t> decimal(std::optional<std::string_view> text, std::int64_t lo, std::int64_t hi) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (s[j] >= '0' && s[j] <= '9') ++digits;
    else if (s[j] == '.' && !point) point = true;
    else return std::nullopt;
  }
  // Refuses the empty string, a lone sign and a lone point, so s[0] below exists.
  if (digits == 0) return std::nullopt;
  // from_chars takes no leading "+"; the fixed format refuses exponents and hexadecimal.
  const std::string_view number = s[0] == '+' ? s.substr(1) : s;
  double v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v, std::chars_format::fixed);
  if (end != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: a nonzero digit before the point makes it too large.
    const std::string_view whole = number.substr(0, number.find('.'));
    // Four hundred nines become infinity and end at a bound, while a tiny fraction such as
    // 0.000...1 becomes 0.
    const bool large = whole.find_first_of("123456789") != std::string_view::npos;
    v = !large ? 0.0 : number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  v = std::round(v);
  // Compared as doubles before the cast, because casting an infinity or an out-of-range double to
  // an integer is undefined.
  if (!(v >= static_cast<double>(lo))) return lo;
  if (!(v <= static_cast<double>(hi))) return hi;
  return static_cast<std::int64_t>(v);
}

std::optional<std::int32_t> twips_attr(xml::Node el, std::string_view name) {
  auto v = decimal(el.attr(ns::w, name), kI32Min, kI32Max);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Widened first, since the smallest 32-bit value has no positive counterpart; it becomes the
// largest one.
std::int32_t negated(std::int32_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(-std::int64_t{v}, kI32Min, kI32Max)); }

std::string cm(std::int64_t twips) {
  char buffer[48];
  // An inch is 1440 twips and 2.54 cm, hence 566.93 twips to the centimetre: 1440 prints as
  // "2.54".
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(twips) / 566.93);
  std::string out(buffer);
  while (!out.empty() && out.back() == '0') out.pop_back();
  // The two decimals guarantee a point, so stripping zeros stops there: "100.00" becomes "100."
  // and then "100". A tiny negative such as -1 twip ends as "-0", which the next line turns into
  // "0".
  if (!out.empty() && out.back() == '.') out.pop_back();
  if (out == "-0") out = "0";
  return out;
}

std::string role_name(std::string_view key) {
  if (key == "header") return "Header";
  if (key == "footer") return "Footer";
  // The rest of the key is the level: "para3" gives level 3, and "heading2" below gives "Heading
  // 2".
  if (key.starts_with("para")) return "numbered paragraph, level " + std::string(key.substr(4));
  if (key.size() > 6 && key.starts_with("heading")) return "Heading " + std::string(key.substr(7));
  return ov_model::styles::display_name(key);
}

// Pairs come in document order and, within one element, in the order of the names asked for;
// absent attributes are skipped. A fragment that does not parse gives an empty list.
std::vector<std::pair<std::string, std::string>> attrs_named(
    std::string_view fragment, std::string_view local, std::initializer_list<std::string_view> names) {
  std::vector<std::pair<std::string, std::string>> out;
  auto tree = parse_fragment(fragment);
  if (!tree) return out;
  for (xml::Node el : tree->root().descendant_elements()) {
    if (!el.is(ns::w, local)) continue;
    for (std::string_view name : names)
      if (auto v = el.attr(ns::w, name)) out.emplace_back(std::string(name), std::string(*v));
  }
  return out;
}

// Stored fragments lack the declaration of the w prefix and may hold several siblings or nothing.
// The wrapper supplies both the declaration and a single root, so callers look for their elements
// below that root.
std::optional<xml::Tree> parse_fragment(std::string_view fragment) {
  std::string text;
  text.reserve(fragment.size() + 80);
  text += "<x xmlns:w=\"";
  text += ns::w;
  text += "\">";
  text += fragment;
  text += "</x>";
  auto tree = xml::parse(text);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

// Brings the values that are set into range and leaves unset ones unset. Sizes are half-points, so
// 2 to 400 means 1 to 200 pt.
ov_model::StyleDef clamp(ov_model::StyleDef def) {
  using ov_model::LineSpacing;
  if (def.size_hpt) def.size_hpt = std::clamp<std::uint32_t>(*def.size_hpt, 2, 400);
  for (auto* f : {&def.indent_left_tw, &def.indent_right_tw, &def.indent_first_tw})
    if (*f) *f = std::clamp(**f, -11906, 11906);
  for (auto* f : {&def.space_before_tw, &def.space_after_tw})
    if (*f) *f = std::clamp(**f, 0, 11906);
  if (def.line) {
    // Auto spacing counts in 240ths of a line, so 60 to 2400 is a quarter line to ten lines; other
    // kinds are twips, from 1 pt up.
    if (def.line->kind == LineSpacing::Kind::Auto) def.line->value = std::clamp<std::uint32_t>(def.line->value, 60, 2400);
    else def.line->value = std::clamp<std::uint32_t>(def.line->value, 20, 11906);
  }
  // Has to follow the clamping: with the numbers in range, a refusal is put down to the colour,
  // which is dropped.
  if (!def.check("body")) def.color.reset();
  return def;
}

// Sets a counter of 1 for each level from the top down to depth, which gives the first number a
// reader would see there.
std::string sample_label(const std::vector<ov_model::Level>& levels, std::size_t depth) {
  return ov_model::house::label(levels, depth, std::vector<std::uint64_t>(depth + 1, 1));
}

// Copies the template's parts, so one template can make many documents. The single empty body
// paragraph takes its id from the caller's generator.
ov_model::Document Template::document(ov_model::IdGen& gen) const {
  ov_model::Document doc;
  doc.lang = lang;
  doc.blocks.emplace_back(ov_model::Paragraph{gen.next_id(), "body", std::nullopt, {}});
  doc.styles = styles;
  doc.page = page;
  doc.house = house;
  return doc;
}

}  // namespace ov_docx::import::template_

/*
 * Reads small facts from WordprocessingML elements and turns Word's values into the model's:
 * alignments, fonts, languages, numbers and part paths. The attribute readers build on each other,
 * from w over val to child_val, and hand on an absent value as an empty optional, which align and
 * language take directly. Nothing here keeps state between calls, and merge alone changes what it
 * is given.
 */
#include "ov_docx/import/attrs.hpp"

#include <array>
#include <utility>

#include "ov_docx/import/numbers.hpp"
#include "ov_docx/ns.hpp"
#include "text.hpp"

namespace ov_docx::import {
namespace {

using detail::ascii_lower;

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

xml::Node w(xml::Node node, std::string_view name) { return node.child(ns::w, name); }

std::optional<std::string_view> val(xml::Node node) { return node.attr(ns::w, "val"); }

std::optional<std::string_view> child_val(xml::Node node, std::string_view name) {
  return val(w(node, name));
}

// An element without val counts as on, as is usual for Word's toggles, so a caller has to check
// first that the element exists. A value other than the four off words also means on.
bool on(xml::Node node) {
  auto v = val(node);
  if (!v) return true;
  return !(*v == "0" || *v == "off" || *v == "none" || *v == "false");
}

std::string ours(std::string_view family) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFonts{{
      {"Arial", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"},
      {"Calibri", "Carlito"},
      {"Cambria", "Caladea"},
  }};
  for (const auto& [word, mine] : kFonts)
    if (equal_ascii_nocase(family, word)) return std::string(mine);
  return std::string(family);
}

std::optional<ov_model::Align> align(std::optional<std::string_view> value) {
  using ov_model::Align;
  if (!value) return std::nullopt;
  const std::string_view v = *value;
  if (v == "left" || v == "start") return Align::left;
  if (v == "right" || v == "end") return Align::right;
  if (v == "center") return Align::center;
  if (v == "both" || v == "distribute" || v == "lowKashida" || v == "mediumKashida" ||
      v == "highKashida" || v == "thaiDistribute")
    return Align::justify;
  return std::nullopt;
}

// The empty check comes before the comparison, so bold "ab", an empty plain text and bold "cd" end
// up as one bold "abcd". An inline that is not text stays and keeps the texts around it apart.
void merge(std::vector<ov_model::Inline>& inlines) {
  std::vector<ov_model::Inline> out;
  out.reserve(inlines.size());
  for (auto& in : inlines) {
    if (auto* t = in.get_if<ov_model::Text>()) {
      if (t->text.empty()) continue;
      if (!out.empty())
        if (auto* prev = out.back().get_if<ov_model::Text>(); prev && prev->marks == t->marks) {
          prev->text += t->text;
          continue;
        }
    }
    out.push_back(std::move(in));
  }
  inlines = std::move(out);
}

// Base "word" with target "../media/a.png" is joined to "word/../media/a.png" and settles to
// "media/a.png". A target with a leading slash ignores base, and an empty target gives base
// itself, cleaned the same way.
std::string resolve(std::string_view base, std::string_view target) {
  std::string joined;
  if (target.empty()) {
    if (!base.empty()) {
      joined = base;
      joined += '/';
    }
  } else if (target.starts_with('/')) {
    joined = target.substr(1);
  } else if (!base.empty()) {
    joined = base;
    joined += '/';
    joined += target;
  } else {
    joined = target;
  }
  // The segments are views into joined, which therefore must not change until out is built.
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      // A ".." with nothing left to remove is dropped, so "../../a" becomes "a" and no result
      // climbs above the root.
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

std::optional<std::string> language(std::optional<std::string_view> tag) {
  if (!tag) return std::nullopt;
  // Cutting at the first dash or underscore makes "de-CH" and "de_AT" both "de"; a tag without
  // either is taken whole.
  std::string head = ascii_lower(tag->substr(0, tag->find_first_of("-_")));
  if (head == "en" || head == "de" || head == "fr" || head == "it") return head;
  return std::nullopt;
}

xml::Node sdt_content(xml::Node sdt) { return w(sdt, "sdtContent"); }

std::optional<std::int32_t> number_attr(xml::Node node, std::string_view first,
                                        std::optional<std::string_view> second) {
  auto v = node.attr(ns::w, first);
  // The second name stands in only for an absent first one; a first attribute that is present is
  // used even when its number cannot be read.
  if (!v && second) v = node.attr(ns::w, *second);
  return read_i32(v);
}

bool is_ins_del(xml::Node node) { return node.is(ns::w, "ins") || node.is(ns::w, "del"); }

bool is_tracked(xml::Node node) {
  if (!node.is_element()) return false;
  std::string_view l = node.local();
  return l == "moveFrom" || l == "moveTo" || l == "ins" || l == "del";
}

std::string symbol_example(xml::Node sym) {
  std::string out(sym.attr(ns::w, "font").value_or(""));
  out += ' ';
  out += sym.attr(ns::w, "char").value_or("");
  return out;
}

std::optional<std::string_view> dash_style(std::string_view bullet_text) {
  if (bullet_text == "-" || bullet_text == "\u2013" || bullet_text == "\u2014") return "dash";
  return std::nullopt;
}

}  // namespace ov_docx::import

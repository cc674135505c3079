#pragma once
// Resolved styles: the text and paragraph properties in force, element properties set by rules,
// and the show rules in scope.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eval/value.hpp"
#include "ov_typeset/font.hpp"

namespace ov_typeset::lay {

struct Deco {
  bool strike = false;
  std::optional<ev::Stroke> stroke;
  std::optional<ev::Length> offset;
  bool operator==(const Deco&) const = default;
};

struct TextStyle {
  std::vector<std::string> families{"dejavu serif"};
  double size = 11;
  int weight = 400;
  FontStyle style = FontStyle::normal;
  ev::Color fill{false, 0, 0, 0};
  std::string lang = "en";
  std::string region;
  ev::Length tracking;
  bool kerning = true, overhang = true;
  int top_kind = 1;  // 0 ascender, 1 cap-height, 2 x-height, 3 baseline, 4 length
  double top_len = 0;
  int bottom_kind = 0;  // 0 baseline, 1 descender, 2 length
  double bottom_len = 0;
  bool upper = false, smallcaps = false, smallcaps_all = false;
  int number_width = 0;  // 0 auto, 1 tabular, 2 proportional
  double shift = 0;      // baseline shift upwards (super/sub)
  bool hidden = false;
  std::vector<Deco> decos;
  std::string link;  // "url:…" or "key:…" inside a link
  bool operator==(const TextStyle&) const = default;
};

struct ParStyle {
  ev::Length leading{0, 0.65}, spacing{0, 1.2};
  bool justify = false;
  double lim_min = 2.0 / 3.0, lim_max = 1.5;
  ev::Length first_indent;
  bool first_all = false;
  ev::Length hanging;
  bool operator==(const ParStyle&) const = default;
};

struct Style {
  std::shared_ptr<const TextStyle> text = std::make_shared<TextStyle>();
  ParStyle par;
  std::int8_t align_h = 0;
  std::int8_t align_v = -1;
  // element properties from set rules, by element; shared between the styles derived from one
  // another until a rule changes them, since most styles differ only in their text or paragraph
  using ElemProps = std::map<std::string, ev::Dict>;
  std::shared_ptr<const ElemProps> props;
  std::vector<ev::StyleEntryP> recipes;   // show rules in scope, outermost first
  bool in_container = false;
};
using StyleP = std::shared_ptr<const Style>;

}  // namespace ov_typeset::lay

#pragma once
// Paragraph styles: the ten built-in styles, a document's own definitions over them,
// resolution, validation and plain-language descriptions.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ov_model/align.hpp"
#include "ov_model/id.hpp"

namespace ov_model::styles {

struct StyleError;

// Line spacing: a multiple of the single line in 240ths ("auto"), an exact height in
// twips ("exact") or a minimum height in twips ("at_least").
struct LineSpacing {
  enum class Kind { Auto, Exact, AtLeast };
  Kind kind = Kind::Auto;
  std::uint32_t value = 240;

  static LineSpacing auto_(std::uint32_t n) { return {Kind::Auto, n}; }
  static LineSpacing exact(std::uint32_t t) { return {Kind::Exact, t}; }
  static LineSpacing at_least(std::uint32_t t) { return {Kind::AtLeast, t}; }

  std::string describe() const;
  bool operator==(const LineSpacing&) const = default;
};

// A paragraph style definition: every property optional; unset properties are inherited.
struct StyleDef {
  std::optional<std::string> font;
  std::optional<std::uint32_t> size_hpt;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<Align> align;
  std::optional<std::int32_t> indent_left_tw;
  std::optional<std::int32_t> indent_right_tw;
  std::optional<std::int32_t> indent_first_tw;
  std::optional<std::int32_t> space_before_tw;
  std::optional<std::int32_t> space_after_tw;
  std::optional<bool> keep_with_next;
  std::optional<std::string> color;
  std::optional<LineSpacing> line;
  std::optional<bool> caps;
  std::optional<bool> small_caps;

  bool operator==(const StyleDef&) const = default;

  bool is_empty() const;
  // Each property from this definition when set, else from `base`.
  StyleDef over(const StyleDef& base) const;
  // The first broken validation rule, reported for the style `name`.
  std::expected<void, StyleError> check(std::string_view name) const;
  std::string describe() const;
  // One line per property whose text differs, `*this` being the definition after the change.
  std::vector<std::string> describe_change(const StyleDef& before) const;

  // JSON object with the set properties only, keys in declared order.
  nlohmann::ordered_json to_json() const;
  // Strict reading of a JSON object: unknown keys, wrong types and out-of-range numbers
  // are refused; a missing key or null is unset. The error text describes the problem.
  static std::expected<StyleDef, std::string> from_json(const nlohmann::ordered_json& j);
};

struct StyleError {
  enum class Kind { NoStyle, Invalid };
  Kind kind = Kind::NoStyle;
  std::string name;     // the style name
  std::string message;  // Invalid only: the broken rule

  std::string text() const;
  bool operator==(const StyleError&) const = default;
};

// The ten built-in names, in the order of every list of styles.
const std::vector<std::string>& builtin_names();
StyleDef builtin(std::string_view name);
// The name itself when built-in (exact comparison), else "body".
std::string defined(std::string_view name);
std::string display_name(std::string_view name);
Id style_id(std::string_view name);

// Length of `twips` as a points text, such as "9.9 pt".
std::string points(std::int64_t twips);

// A document's own definitions, keyed by style name in byte order.
struct Styles {
  std::map<std::string, StyleDef> defs;

  bool operator==(const Styles&) const = default;

  StyleDef own(std::string_view name) const;
  StyleDef resolved(std::string_view name) const;
  std::expected<void, StyleError> set(std::string_view name, const StyleDef& def);
  std::vector<std::string> fonts() const;
  // Called on the earlier styles with the later ones.
  static std::vector<std::pair<std::string, std::vector<std::string>>> changes(
      const Styles& earlier, const Styles& later);
  std::map<std::string, StyleDef> normalized() const;

  // An object from style name to definition, in key order.
  nlohmann::ordered_json to_json() const;
  // Each value read as a definition; the error names the style.
  static std::expected<Styles, std::string> from_json(const nlohmann::ordered_json& j);
};

}  // namespace ov_model::styles

namespace ov_model {
using styles::LineSpacing;
using styles::StyleDef;
using styles::StyleError;
using styles::Styles;
}  // namespace ov_model

#pragma once
// The definition parts a Word import reads before the body: the theme's fonts, the style sheet
// and the numbering definitions, and what the body converter asks of the style sheet (style
// chains, run properties, numbering, paragraph roles, the document's body look).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_docx/import/props.hpp"
#include "ov_docx/import/texts.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/align.hpp"
#include "ov_model/styles.hpp"

namespace ov_docx::import {

// The Latin typefaces of the theme's major (headings) and minor (body) fonts.
struct Theme {
  std::optional<std::string> major;
  std::optional<std::string> minor;

  static Theme read(const xml::Tree& theme);
  friend bool operator==(const Theme&, const Theme&) = default;
};

// A numbering reference of a paragraph or a style.
struct NumPr {
  std::string num_id;               // w:numId
  std::optional<std::uint8_t> ilvl; // level 0 to 255
  friend bool operator==(const NumPr&, const NumPr&) = default;
};

// One numbering level.
struct Level {
  std::string format = "decimal";      // w:numFmt
  std::string text;                    // w:lvlText
  std::optional<std::string> style;    // w:pStyle
  std::optional<std::int32_t> indent;  // the level's left indent, twips
  friend bool operator==(const Level&, const Level&) = default;
};

using Levels = std::map<std::uint8_t, Level>;

// A numbering instance: its abstract numbering and the levels it overrides.
struct Num {
  std::string abstract_id;
  Levels levels;
  friend bool operator==(const Num&, const Num&) = default;
};

// The numbering definitions; the default value, with both maps empty, stands for a package
// without numbering.
struct Numbering {
  TextMap<Levels> abstracts;  // w:abstractNumId to its levels
  TextMap<Num> nums;          // w:numId to its instance

  static Numbering read(const xml::Tree& numbering);
  friend bool operator==(const Numbering&, const Numbering&) = default;
};

// The level number and level of a w:lvl; none without a usable w:ilvl.
std::optional<std::pair<std::uint8_t, Level>> read_level(xml::Node lvl);
// The numbering reference of a w:pPr, or none.
std::optional<NumPr> num_pr(xml::Node ppr);

struct Style {
  std::string name;                    // w:name, else the style id
  std::optional<std::string> based_on;
  std::optional<std::uint8_t> outline; // outline level 0 to 8
  std::optional<NumPr> num;
  std::optional<ov_model::Align> jc;
  Props props;
  friend bool operator==(const Style&, const Style&) = default;
};

// The part a paragraph plays in the editor's model.
struct Role {
  enum class Kind : std::uint8_t { Body, Title, Subtitle, Quote, Party, Signature, Footnote, Heading };
  Kind kind = Kind::Body;
  std::uint8_t level = 0;  // a heading's level, 0 the top

  static Role heading(std::uint8_t level) { return {Kind::Heading, level}; }
  // The model style a plain paragraph of this role takes ("body" for headings, which become
  // clause headings).
  std::string_view style() const;
  friend bool operator==(const Role&, const Role&) = default;
};

struct StyleSheet {
  std::optional<std::string> default_style;  // the default paragraph style's id
  Props defaults;                            // the document defaults' run properties
  std::optional<std::string> lang;           // "en", "de", "fr" or "it"
  TextMap<Style> styles;                     // every style by id, whatever its type

  // The styles part read with the theme its fonts refer to; never fails.
  static StyleSheet read(const xml::Tree& styles, const Theme& theme);

  // The style and its based-on ancestors, the style first, at most 21 (a loop repeats); no id
  // means the default style.
  std::vector<const Style*> chain(std::optional<std::string_view> id) const;
  // The run properties a paragraph of the style has: the chain laid over the document defaults.
  Props para_props(std::optional<std::string_view> id) const;
  // The numbering reference of the first style in the chain that has one.
  std::optional<NumPr> num(std::optional<std::string_view> id) const;
  Role role(std::optional<std::string_view> id) const;
  // Writes the document's own "body" style where Word's default paragraph style differs from
  // the built-in one in font, size or alignment; a definition the model refuses is dropped.
  void body_look(ov_model::Styles& styles) const;

  friend bool operator==(const StyleSheet&, const StyleSheet&) = default;
};

}  // namespace ov_docx::import

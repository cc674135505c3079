#pragma once
// The house style of a document: page setup, template styles and their Word XML, clause
// numbering levels, header and footer pictures and building blocks, kept as one JSON text.
// Also the numbering levels' labels and citations and the four numbering presets.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_model/styles.hpp"

namespace ov_model::house {

// Highest first number of a level; Word refuses larger ones, and reading clamps to it.
inline constexpr std::uint32_t kMaxLevelStart = 32767;

struct Setup {
  std::uint32_t width_tw = 0;
  std::uint32_t height_tw = 0;
  std::int32_t top_tw = 0;
  std::uint32_t right_tw = 0;
  std::int32_t bottom_tw = 0;
  std::uint32_t left_tw = 0;
  std::uint32_t header_tw = 0;
  std::uint32_t footer_tw = 0;
  std::uint32_t gutter_tw = 0;

  // "A4", "Letter", "Legal" or "{w} × {h} mm", with ", landscape" for a wide page.
  std::string paper() const;
  bool operator==(const Setup&) const = default;
};

struct WordStyle {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> based_on;
  std::optional<std::string> next;
  std::optional<std::string> link;
  bool default_ = false;  // JSON key "default"
  bool custom = false;
  std::string ui;
  std::string ppr;
  std::string rpr;
  std::string rest;
  bool operator==(const WordStyle&) const = default;
};

// One clause numbering level: how the clause number of one depth is written.
struct Level {
  std::string format;
  std::string text;
  std::uint32_t start = 1;
  std::int32_t left_tw = 0;
  std::int32_t hang_tw = 0;
  std::string suffix = "tab";
  bool legal = false;
  std::optional<std::uint8_t> restart_after;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<std::string> font;
  std::optional<std::uint32_t> size_hpt;
  std::string jc = "left";
  std::optional<std::string> style;
  std::string xml;
  std::string list;

  // The plain decimal level spanning `n` levels: "%1.%2…%n".
  static Level plain(unsigned n);
  bool operator==(const Level&) const = default;
};

struct Image {
  std::string pages;
  std::string part;
  std::string kind;
  std::string data;  // base64
  std::int32_t x_tw = 0;
  std::int32_t y_tw = 0;
  std::int32_t width_tw = 0;
  std::int32_t height_tw = 0;
  bool behind = false;
  bool inline_ = false;  // JSON key "inline"
  std::string alt;

  std::vector<std::uint8_t> bytes() const;
  bool operator==(const Image&) const = default;
};

struct BuildingBlock {
  std::string name;
  std::string gallery;
  std::string category;
  std::vector<std::pair<std::string, std::string>> paragraphs;
  bool operator==(const BuildingBlock&) const = default;
};

struct House {
  std::string source;
  Setup setup;
  std::string default_rpr;
  std::string default_ppr;
  std::vector<WordStyle> styles;
  std::vector<std::string> abstracts;
  std::vector<std::string> nums;
  std::vector<Level> clauses;
  std::map<std::string, std::string> roles;
  std::vector<Image> images;
  std::vector<BuildingBlock> blocks;
  std::vector<std::string> fonts;
  std::uint32_t default_tab_tw = 709;
  std::optional<std::string> lang;
  std::map<std::string, StyleDef> looks;
  std::string latent;

  // Compact JSON, keys in fixed order, empty optional parts left out.
  std::string to_json() const;
  // Strict reading: unknown, duplicate and missing keys, wrong types and out-of-range
  // numbers are refused with "house style: …".
  static std::expected<House, std::string> from_json(std::string_view text);
  // The first problem found, or none.
  std::optional<std::string> check() const;
  bool operator==(const House&) const = default;
};

std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::string base64_encode(std::string_view bytes);
// Lenient: characters outside the alphabet are skipped; never fails.
std::vector<std::uint8_t> base64_decode(std::string_view text);

// Reading defaults of a level's "suffix" and "jc".
std::string tab();
std::string left();

// One of the four built-in clause numberings; converts implicitly from its `Kind`.
struct NumberingPreset {
  enum Kind : std::uint8_t { Decimal, UsArticle, SwissArt, GermanSection };
  Kind kind = Decimal;

  constexpr NumberingPreset(Kind k = Decimal) : kind(k) {}

  // "decimal", "us_article", "swiss_art", "german_section".
  std::string_view json_name() const;
  // "Decimal", "UsArticle", "SwissArt", "GermanSection".
  std::string_view variant_name() const;
  // Reads the JSON text; any other text fails with an unknown-variant message.
  static std::expected<NumberingPreset, std::string> from_json(std::string_view text);
  std::vector<Level> levels() const;
  // The house after applying the preset; the input is not changed.
  std::optional<House> apply(const std::optional<House>& house) const;
  bool operator==(const NumberingPreset&) const = default;
};

std::string format_number(std::uint64_t n, std::string_view format);
std::string roman(std::uint64_t n);
std::string letters(std::uint64_t n);
// The label of a clause at depth `d`; `counters[k]` is the current number at depth k.
std::string label(const std::vector<Level>& levels, std::size_t d,
                  const std::vector<std::uint64_t>& counters);
// The text by which a clause is cited.
std::string reference(const std::vector<Level>& levels, std::size_t d, std::string_view label,
                      std::optional<std::string_view> parent);

}  // namespace ov_model::house

namespace ov_model {
using house::BuildingBlock;
using house::House;
using house::Image;
using house::Level;
using house::NumberingPreset;
using house::Setup;
using house::WordStyle;
}  // namespace ov_model

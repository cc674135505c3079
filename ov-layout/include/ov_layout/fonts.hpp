#pragma once
// The fonts the layout sees: the engine's own, the sixteen carried faces and the fonts folder;
// installed families, missing fonts and line metrics.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ov_model/model.hpp"
#include "ov_typeset/font.hpp"

namespace ov_layout::fonts {

struct LineMetrics {
  double ascent = 0;   // baseline to the top of the line, a multiple of the font size
  double descent = 0;  // baseline to the bottom of the line, positive
  double line = 0;     // height of one single-spaced line
  bool operator==(const LineMetrics&) const = default;
};

// The sixteen carried faces in order: Liberation Serif, Liberation Sans, Carlito, Caladea, each
// regular, bold, italic, bold italic.
const std::vector<ov_typeset::FontRef>& carried();

// The engine's default fonts, the carried faces, then the fonts folder's faces (read again on
// every call). Positions in this list are the world's font indexes.
std::vector<ov_typeset::FontRef> all();

// Records data_folder / "fonts" as the fonts folder; the first call wins.
void use_data_folder(const std::filesystem::path& data_folder);

// OV_FONTS when set and not empty; else the data folder's "fonts"; else
// $XDG_DATA_HOME/orvane/fonts, or ~/.local/share/orvane/fonts; none without HOME.
std::optional<std::filesystem::path> folder();

// The faces of the font files (ttf, otf, ttc, otc) in a folder and its immediate subfolders, in
// path order; unreadable entries are skipped.
std::vector<ov_typeset::FontRef> read_folder(const std::filesystem::path& folder);

// The Windows English typographic family name (name id 16), trimmed, or none.
std::optional<std::string> typographic_family(const ov_typeset::Font& face);

// Installed family names, lower-cased; computed once per process.
const std::set<std::string>& families();

// The font names a document uses (styles, then font marks) that are not installed, sorted.
std::vector<std::string> missing(const ov_model::Document& document);

LineMetrics line_metrics(std::string_view family);

// Full Unicode lower-casing.
std::string lower(std::string_view text);

}  // namespace ov_layout::fonts

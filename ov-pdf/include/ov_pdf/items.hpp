#pragma once
// Clause markers at line starts, list markers, and the grouping of visual lines into paragraph
// and table items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ov_model/model.hpp"
#include "ov_pdf/lines.hpp"

namespace ov_pdf {

// In the order of the clause numbering presets (decimal, us_article, swiss_art, german_section).
enum class MarkerFamily : std::uint8_t { Decimal, UsArticle, SwissArt, GermanSection };

struct ClauseMarker {
  std::uint32_t depth = 0;       // 0, 1 or 2
  std::size_t body_start = 0;    // byte offset of the clause title in the text as given
  MarkerFamily family = MarkerFamily::Decimal;
  bool operator==(const ClauseMarker&) const = default;
};

std::optional<ClauseMarker> parse_clause_marker(std::string_view text, double bold, double size,
                                                double body_size);

// The list kind and the byte offset at which the item's own text begins.
std::optional<std::pair<ov_model::ListKind, std::size_t>> strip_list_marker(std::string_view text);

struct ParagraphItem {
  std::vector<TextSpan> spans;
  std::string text;
  std::optional<std::string> colour;
  double size = 0, bold_share = 0, italic_share = 0;
  double first_left = 0, min_left = 0;
  std::optional<double> cont_left;
  double max_right = 0, last_right = 0;
  std::vector<double> line_ends;
  double first_y = 0, last_y = 0;
  std::uint32_t last_page = 0;
  double page_width = 0, page_height = 0;
  std::uint32_t lines = 1;
  bool page_break_before = false;
  bool operator==(const ParagraphItem&) const = default;
};

struct TableItem {
  std::vector<std::vector<std::vector<TextSpan>>> rows;  // row, column, spans
  std::uint32_t page = 0;
  double last_y = 0;
  bool header = false;
  bool operator==(const TableItem&) const = default;
};

using DraftItem = std::variant<ParagraphItem, TableItem>;

double wrapped_line_gap(const std::vector<VisualLine>& lines, double body_size);
std::vector<DraftItem> lines_to_items(std::vector<VisualLine> lines, const std::vector<HRule>& rules,
                                      double body_size);

// Whether a line of text starts a definition ("“Term” means …").
bool starts_definition(std::string_view text);

}  // namespace ov_pdf

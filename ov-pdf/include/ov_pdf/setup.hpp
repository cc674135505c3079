#pragma once
// Page size, margins and body edges measured from where the text sits, and the running header
// and footer taken from lines that repeat at the top and bottom of pages.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_model/house.hpp"
#include "ov_model/page.hpp"
#include "ov_pdf/lines.hpp"

namespace ov_pdf {

struct ImportReport;

struct BodyMargins {
  std::optional<double> left, right;
  bool operator==(const BodyMargins&) const = default;
};

BodyMargins body_margins(const std::vector<VisualLine>& lines, double body_size);
ov_model::house::Setup measure_page_setup(const std::vector<VisualLine>& lines,
                                          const std::vector<std::pair<double, double>>& page_sizes,
                                          double body_size);

// Points to twips and half points, to the nearest whole number (halves away from zero), held
// to the range first so that no out-of-range or non-finite value reaches the conversion.
std::int64_t to_twips(double points, std::int64_t lo, std::int64_t hi);
std::int64_t to_half_points(double points, std::int64_t lo, std::int64_t hi);

std::string normalize_chrome(std::string_view text);
bool is_standalone_page_number(std::string_view text);
std::string templatize_page_text(std::string_view text, std::size_t page, std::size_t pages);
void put_line_slot(ov_model::page::Line& line, std::string_view slot, const std::string& text);
std::pair<std::vector<VisualLine>, ov_model::page::Page> extract_running_chrome(
    std::vector<VisualLine> lines, std::size_t pages, ImportReport& report);

}  // namespace ov_pdf

#pragma once
// What document building gathers for the measured styles, and the step that turns it into the
// document's own styles and house style.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ov_pdf/import.hpp"

namespace ov_pdf {

enum class AlignClass { left, right, centre };
AlignClass align_class(const ParagraphItem& p, const BuildContext& ctx);

struct HeadingSample {
  double size = 0;
  bool bold = false, italic = false;
  AlignClass align = AlignClass::left;
  std::optional<std::string> colour;
};

struct TitleSample {
  double size = 0;
  std::optional<std::string> colour;
  AlignClass align = AlignClass::left;
};

struct Samples {
  std::vector<double> gaps;
  std::size_t justify = 0, flush = 0;
  std::array<std::size_t, 4> families{};  // by MarkerFamily
  std::array<std::vector<HeadingSample>, 3> headings;
};

void apply_measured_styles(ov_model::Document& doc, const Samples& samples,
                           const std::optional<TitleSample>& title, const BuildContext& ctx,
                           ImportReport& report);

}  // namespace ov_pdf

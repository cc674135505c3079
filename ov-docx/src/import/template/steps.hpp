#pragma once
// The steps of the template reader and the state they hand on to each other.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_docx/import/error.hpp"
#include "ov_docx/import/template/template.hpp"
#include "ov_docx/import/texts.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"

namespace ov_docx::import::template_ {

inline constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// One import's inputs and what the steps have made so far.
struct Run {
  const package::Package& package;
  const Texts& texts;
  const Rels& rels;  // the main part's relationships
  xml::Node body;
  const San& san;
  Template& out;
  bool theme_used = false;  // the style part refers to the theme
  Numbered numbered;
  std::vector<xml::Node> sections;  // every w:sectPr of the body, in document order
  bool first_page = false;          // the first section has its own first-page header
  bool even_pages = false;          // the settings ask for even-page headers

  TemplateReport& report() { return out.report; }
  ov_model::House& house() { return out.house; }
};

using Step = std::expected<void, ImportError>;

// The parsed part the main relationship of this type names; none without one or without the part.
std::expected<std::optional<xml::Tree>, ImportError> related(const Run& run, std::string_view suffix);
// A main-namespace attribute as a length: a plain decimal rounded to whole twips, held in 32 bits.
std::optional<std::int32_t> twips_attr(xml::Node el, std::string_view name);
// Minus the value, held in 32 bits.
std::int32_t negated(std::int32_t v);
// A stored property fragment inside a root element binding w: to the main namespace.
std::optional<xml::Tree> parse_fragment(std::string_view fragment);

Step read_styles(Run& run);
Step read_numbering(Run& run);
Step map_roles(Run& run, std::optional<std::string_view> body);
void read_fonts(Run& run);
void page_setup(Run& run);
Step headers(Run& run);
Step pictures(Run& run);
Step building_blocks(Run& run);
void other_parts(Run& run);

}  // namespace ov_docx::import::template_

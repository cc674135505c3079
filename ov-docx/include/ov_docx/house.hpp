#pragma once
// A house style taken from a Word template, written back into an export: its styles part with
// the editor's style changes laid over the template's own style XML, the schema order of its
// numbering levels, the style ids the body refers to, the renaming of the program's fixed style
// ids, its highest numbering ids, the abstract numbering behind one of its numbering instances
// and its pictures as drawings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_docx/body.hpp"
#include "ov_model/house.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::house {

// One XML element taken apart for merging.
struct El {
  std::string name;                                         // local name, written with "w:"
  std::vector<std::pair<std::string, std::string>> attrs;  // (qualified name, unescaped value)
  std::string inner;  // the exact source text from its first child to its last
  bool operator==(const El&) const = default;
};

using Order = std::span<const std::string_view>;
// The schema orders of w:pPr, w:rPr and w:lvl children.
extern const Order paragraph_order;
extern const Order run_order;
extern const Order level_order;

// The top-level elements of an XML fragment in the WordprocessingML namespace; none when it
// does not parse.
std::vector<El> elements(std::string_view fragment);
// The elements sorted stably by the position of their names in `order` (others last).
std::string write_elements(std::vector<El> elements, Order order);
// The overlay's elements laid over the base's, written in `order`.
std::string merge(std::string_view base, std::string_view overlay, Order order);
// The abstract numbering XML with the children of every level in schema order.
std::string levels_in_order(std::string_view abstract);
// The verbatim value of the first `name="…"` in the text, or none.
std::optional<std::string> attr(std::string_view xml, std::string_view name);
// The attribute's value in one element's XML as a decimal number, or none.
std::optional<std::uint32_t> max_id(std::string_view name, std::string_view xml);
// The w:abstractNumId of the house numbering instance whose w:numId is `num_id`, or none.
std::optional<std::string> abstract_of(const ov_model::House& house, std::string_view num_id);

using Renames = std::vector<std::pair<std::string, std::string>>;

// Role key to the style id the body names for it.
body::RoleMap role_ids(const ov_model::House& house);
// The program's fixed style ids that the template knows under other ids.
Renames renames(const ov_model::House& house);
// Every w:pStyle and w:rStyle naming a renamed id, renamed.
std::string rename(std::string text, const Renames& renames);
// The whole styles part of an export of a document with this house style.
std::string styles(const ov_model::Document& document, const ov_model::House& house);
// The picture of index n as an anchored drawing run, referring to relationship `rid`.
std::string drawing(const ov_model::Image& image, std::size_t n, std::string_view rid);

}  // namespace ov_docx::house

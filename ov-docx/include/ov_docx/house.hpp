#pragma once
// A house style taken from a Word template, written back into an export: its styles part, the
// schema order of its numbering levels, the style ids the body refers to, the renaming of the
// program's fixed style ids, its highest numbering ids, the abstract numbering behind one of its
// numbering instances and its pictures as drawings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_docx/body.hpp"
#include "ov_model/house.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::house {

using Renames = std::vector<std::pair<std::string, std::string>>;

// Role key to the style id the body names for it.
body::RoleMap role_ids(const ov_model::House& house);
// The highest value of the attribute w:{attr} over the texts, or none.
std::optional<std::uint32_t> max_id(const std::vector<std::string>& texts, std::string_view attr);
// The program's fixed style ids that the template knows under other ids.
Renames renames(const ov_model::House& house);
// Every w:pStyle and w:rStyle naming a renamed id, renamed.
std::string rename(std::string text, const Renames& renames);
// The w:abstractNumId of the house numbering instance whose w:numId is `num_id`, or empty.
std::string abstract_of(const ov_model::House& house, std::string_view num_id);
// The whole styles part of an export of a document with this house style.
std::string styles(const ov_model::Document& document, const ov_model::House& house,
                   const Renames& renames);
// One abstract numbering with its levels' children in schema order.
std::string levels_in_order(std::string_view abstract);
// The picture of index n as an anchored drawing run, referring to relationship `rid`.
std::string drawing(const ov_model::Image& image, std::size_t n, std::string_view rid);

}  // namespace ov_docx::house

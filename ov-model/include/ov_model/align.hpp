#pragma once
// Paragraph alignment, shared by a paragraph's own formatting and the style definitions.

#include <optional>
#include <string>
#include <string_view>

namespace ov_model {

enum class Align { left, right, center, justify };

// The JSON text of an alignment: "left", "right", "center" or "justify".
std::string_view align_name(Align a);
// Reads the JSON text back; any other text gives none.
std::optional<Align> align_from_name(std::string_view s);

}  // namespace ov_model

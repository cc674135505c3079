#pragma once
// The small rules of the export commands: the names they suggest, the "name" option's check,
// the line count of a Markdown reply and the counts of comments a Word file left out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_app/export_options.hpp"
#include "ov_core/exports.hpp"

namespace ov_app {

// "{:?} is not a file name" for a name holding "/", "\" or a NUL, or blank; none for a name.
std::optional<std::string> file_name_refusal(std::string_view name);
// Lines ended by a line feed; a last line without one counts, a final line feed starts none.
std::size_t line_count(std::string_view text);

std::string pdf_suggestion(std::string_view stem, const ExportOptions& options);
std::string docx_suggestion(std::string_view stem, const ExportOptions& options);
std::string issues_suggestion(std::string_view stem, bool word);

// How many of the comments left out give exactly this reason.
std::size_t count_reason(const std::vector<ov_core::exports::NotSent>& not_sent, std::string_view reason);

}  // namespace ov_app

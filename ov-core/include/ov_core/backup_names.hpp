#pragma once
// The names of backup copies: the folder of a document's copies, the copies' file names in local
// time, and the recogniser that tells a copy from every other file of the folder. Nothing here
// touches the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov_core::backups {

// The extension of document files, and so of their copies.
inline constexpr std::string_view kCopyExtension = ".ovdoc";

// The root joined with the document id's ASCII letters and digits, or "unnamed".
std::filesystem::path backup_folder(const std::filesystem::path& root, std::string_view id);

// The stem copies are named after: the document file's stem (UTF-8, invalid bytes replaced), or
// "Document" when it has none.
std::string copy_stem(const std::filesystem::path& document);

// "{stem} {local time as %Y-%m-%d %H.%M.%S}.ovdoc"; a moment outside the calendar gives the
// current local time.
std::string copy_name(std::string_view stem, std::int64_t now_ms);

// Whether a file name is the name of a copy of the document with that stem: extension exactly
// "ovdoc", the stem followed by one space and a date and time in the copies' form, nothing
// else; a name beginning with a dot only when the document's own stem does.
bool is_copy_name(const std::filesystem::path& file_name, std::string_view stem);

// The local calendar date of a moment as days since 1970-01-01, when the moment is within the
// calendar of the copies' names.
std::optional<std::int64_t> local_day(std::int64_t ms);
// The same, or the present day for a moment outside that calendar.
std::int64_t local_day_or_today(std::int64_t ms);

}  // namespace ov_core::backups

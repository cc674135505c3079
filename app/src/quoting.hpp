#pragma once
// Names and paths inside the command layer's messages in their quoted form: between double
// quotes, with quotation marks, backslashes and control characters escaped, so that a message
// stays one line and shows exactly what was given ("\"a/b.pdf\" is not a file name").

#include <filesystem>
#include <string>
#include <string_view>

namespace ov_app {

std::string quoted_name(std::string_view text);
// The path's bytes as UTF-8 (invalid bytes replaced), quoted.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace ov_app

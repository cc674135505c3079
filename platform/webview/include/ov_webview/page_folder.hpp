#pragma once
// The development page: a folder of page files (the page's build output) that a development build
// serves instead of the embedded files, under the same paths ("/index.html", "/assets/…").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov_webview {

// The bytes of the file served at `path` from the folder; none for a path that is not a plain file
// below the folder (no "..", no hidden names, no links leading out of it) or cannot be read.
std::optional<std::string> read_page_folder_file(const std::filesystem::path& folder, std::string_view path);

// "'sha256-<base64>'" for every script below the folder, for the content security policy.
std::vector<std::string> page_folder_script_digests(const std::filesystem::path& folder);

}  // namespace ov_webview

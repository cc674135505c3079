#pragma once
// Local paths from file URIs, as the desktop hands them over in drops and open requests.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ov_webview {

// A "file:" URI whose host is absent or "localhost", its path percent-decoded; none otherwise.
std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri);
// The paths of a "text/uri-list" (comments and URIs that are not local files left out).
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list);

}  // namespace ov_webview

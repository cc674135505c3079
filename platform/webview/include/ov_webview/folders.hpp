#pragma once
// The per-user folders of this desktop (XDG base directories), read from the environment at
// each call so that tests can point them elsewhere.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ov_webview {

// $XDG_DATA_HOME/<name>, else ~/.local/share/<name>.
std::optional<std::filesystem::path> app_data_dir(std::string_view name);
// The same folder on this desktop (there is no separate local data folder).
std::optional<std::filesystem::path> app_local_data_dir(std::string_view name);
// OV_DATA when set and not empty, else app_data_dir(name).
std::optional<std::filesystem::path> default_data_dir(std::string_view name);
// XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
std::optional<std::filesystem::path> documents_dir();
// $XDG_RUNTIME_DIR when set, absolute and an existing folder.
std::optional<std::filesystem::path> runtime_dir();
std::filesystem::path temp_dir();
std::optional<std::filesystem::path> home_dir();

}  // namespace ov_webview

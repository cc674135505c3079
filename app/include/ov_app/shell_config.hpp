#pragma once
// The program's fixed shell configuration: who it is, its one window, the page it serves and
// what that page may ask of the shell.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ov_webview/config.hpp"

namespace ov_app {

inline constexpr std::string_view product_name = "Orvane";
inline constexpr std::string_view version = "0.3.0";
inline constexpr std::string_view identifier = "org.orvane.Orvane";
inline constexpr std::string_view package_name = "ov-app";
inline constexpr std::string_view description = "A desktop editor for drafting and negotiating contracts";
// The folder below $XDG_DATA_HOME that holds the program's data.
inline constexpr std::string_view data_folder_name = "orvane";
// The data folder name of earlier installations, beside data_folder_name; their state file and
// fonts are taken over once.
inline constexpr std::string_view earlier_data_folder_name = "orvane-editor";

// The 32 x 32 RGBA window icon carried in the program (4,096 bytes).
std::vector<std::uint8_t> window_icon();

// The configuration with `page` as the embedded files (the window's start page is its
// "/index.html"). The window starts hidden; the caller shows it.
ov_webview::ShellConfig shell_config(const ov_webview::EmbeddedBundle& page);

}  // namespace ov_app

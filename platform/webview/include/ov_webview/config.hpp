#pragma once
// The shell's fixed configuration: identity, the one window, the page's content security
// policy, the embedded page files and the page's permissions. Settled at build time.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_webview/embedded.hpp"
#include "ov_webview/permissions.hpp"

namespace ov_webview {

struct Identity {
  std::string product_name;  // also the window's first title
  std::string version;
  std::string identifier;    // reverse-domain application id
  std::string package_name;
  std::string description;
  std::string data_folder_name;  // the folder below $XDG_DATA_HOME
};

struct WindowIcon {
  static constexpr int size = 32;
  std::vector<std::uint8_t> rgba;  // size * size * 4 bytes, rows top to bottom
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 1320;
  int height = 860;
  int min_width = 720;
  int min_height = 480;
  bool visible = false;      // the setup step shows it, except in self-test mode
  bool resizable = true;
  std::string start_page = "/index.html";
  bool zoom_keys = false;    // the page's own keys zoom the draft
  bool shell_takes_file_drops = true;
  bool developer_tools = false;
  bool background_throttling = true;  // off for the hidden self-test window
};

struct ShellConfig {
  Identity identity;
  WindowConfig window;
  const EmbeddedBundle* page = nullptr;
  // A development build may serve the page from this folder instead of `page` (empty: none).
  std::filesystem::path page_folder;
  PermissionTable permissions = PermissionTable::page_defaults();
  std::optional<WindowIcon> icon;
};

// The origin the page's commands and events go to.
inline constexpr std::string_view ipc_origin = "ov://ipc";
// The origin the embedded files are served from.
inline constexpr std::string_view page_origin = "ov://app";

// The policy every served HTML file goes out under, with the scripts' digests added to its
// script sources.
std::string content_security_policy(std::span<const std::string_view> script_digests);

}  // namespace ov_webview

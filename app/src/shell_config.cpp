#include "ov_app/shell_config.hpp"

#include <algorithm>
#include <cmath>

namespace ov_app {

std::vector<std::uint8_t> window_icon() {
  // A ring in the program's blue on transparency, drawn with a soft edge.
  constexpr int n = ov_webview::WindowIcon::size;
  std::vector<std::uint8_t> px(n * n * 4, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double dx = x + 0.5 - n / 2.0, dy = y + 0.5 - n / 2.0;
      double d = std::sqrt(dx * dx + dy * dy);
      double ring = 1.0 - std::min(1.0, std::abs(d - 11.0) / 4.0);
      auto* p = &px[(y * n + x) * 4];
      p[0] = 0x1d;
      p[1] = 0x4e;
      p[2] = 0x89;
      p[3] = static_cast<std::uint8_t>(std::clamp(ring * 1.6, 0.0, 1.0) * 255);
    }
  return px;
}

ov_webview::ShellConfig shell_config(const ov_webview::EmbeddedBundle& page) {
  ov_webview::ShellConfig c;
  c.identity = {std::string(product_name), std::string(version), std::string(identifier),
                std::string(package_name), std::string(description), std::string(data_folder_name)};
  c.window.label = "main";
  c.window.title = std::string(product_name);
  c.window.width = 1320;
  c.window.height = 860;
  c.window.min_width = 720;
  c.window.min_height = 480;
  c.window.visible = false;
  c.window.start_page = "/index.html";
  c.window.zoom_keys = false;
  c.window.shell_takes_file_drops = true;
#ifndef NDEBUG
  c.window.developer_tools = true;  // the shell's default for a debug build
#endif
  c.page = &page;
#if !defined(NDEBUG) && defined(OV_DEV_PAGE_DIR)
  c.page_folder = OV_DEV_PAGE_DIR;  // the development page, named when the program was configured
#endif
  // Listening for events, the web view's zoom and read-only window queries; nothing else of
  // the shell, in particular no dialogs. The program's commands are not restricted by it.
  c.permissions = ov_webview::PermissionTable::page_defaults();
  c.icon = ov_webview::WindowIcon{window_icon()};
  return c;
}

}  // namespace ov_app

/*
 * Builds the shell configuration for a one-file page bundle and compares its identity, window,
 * page, content policy, permissions and icon with literal values, so a deliberate change to any
 * value checked here has to be made in this test too.
 */
#include "ov_app/shell_config.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ShellConfig, IdentityWindowPolicyAndPermissions) {
  // The size 8 is the length of "<p>x</p>" without its terminating zero. The configuration refers
  // to the bundle by address, as the check on c.page shows, so the bundle has to outlive it.
  static const std::array<ov_webview::EmbeddedFile, 1> files{{{"/index.html", "<p>x</p>", 8, false}}};
  static const std::array<std::string_view, 1> digests{"'sha256-abc='"};
  static const ov_webview::EmbeddedBundle page(files, digests);
  auto c = ov_app::shell_config(page);

  EXPECT_EQ(c.identity.product_name, "Orvane");
  EXPECT_EQ(c.identity.version, "0.3.0");
  EXPECT_EQ(c.identity.package_name, "ov-app");
  EXPECT_EQ(c.identity.data_folder_name, "orvane");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Orvane");
  EXPECT_EQ(c.window.width, 1320);
  EXPECT_EQ(c.window.height, 860);
  EXPECT_EQ(c.window.min_width, 720);
  EXPECT_EQ(c.window.min_height, 480);
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.window.zoom_keys);
  EXPECT_TRUE(c.window.shell_takes_file_drops);
  EXPECT_EQ(c.window.start_page, "/index.html");
  EXPECT_EQ(c.page, &page);
  EXPECT_TRUE(c.page_folder.empty());  // no development page unless one is named at build time
  // The digest carries its own single quotes and goes into script-src unchanged.
  EXPECT_EQ(ov_webview::content_security_policy(c.page->script_digests()),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-abc='; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src ipc: ov://ipc");

  // Reading the window's size is allowed while setting it is refused, so each operation is checked
  // by itself.
  EXPECT_TRUE(c.permissions.allows(ov_webview::ops::event_listen));
  EXPECT_TRUE(c.permissions.allows(ov_webview::ops::webview_set_zoom));
  EXPECT_TRUE(c.permissions.allows(ov_webview::ops::window_inner_size));
  EXPECT_FALSE(c.permissions.allows(ov_webview::ops::dialog_open));
  EXPECT_FALSE(c.permissions.allows(ov_webview::ops::dialog_save));
  EXPECT_FALSE(c.permissions.allows(ov_webview::ops::window_set_size));
  EXPECT_FALSE(c.permissions.allows(ov_webview::ops::window_close));

  // At four bytes a pixel, 4096 bytes make 1024 pixels.
  ASSERT_TRUE(c.icon.has_value());
  EXPECT_EQ(c.icon->rgba.size(), 4096u);
}

}  // namespace

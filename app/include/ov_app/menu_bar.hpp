#pragma once
// The native menu bar: the commands it carries (generated at build time from the page's command
// registry, so ids, labels, keys and kinds are written once), where each stands, and the three
// commands by which the page keeps the bar in step with what it shows.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_core/guarded.hpp"
#include "ov_webview/menu.hpp"

namespace ov_app {

class App;

// One registry command the menu bar carries.
struct MenuCommand {
  std::string_view id;
  std::string_view label;
  std::string_view menu;  // the registry's menu: "App", "File", …, "Paragraph Style", "Theme"
  std::string_view keys;  // accelerator notation, or empty
  bool check = false;     // shown as a check item
};

// The registry's on-menu commands in registry order (generated).
std::span<const MenuCommand> menu_commands();
const MenuCommand* find_menu_command(std::string_view id);

// The check items the page marks: Review › Track Changes, and the Theme items in menu order.
// Each is empty until the bar is built. Items are named by their ids.
struct TrackMenu {
  ov_core::Guarded<std::optional<std::string>> item;
};
struct ThemeMenu {
  ov_core::Guarded<std::vector<std::string>> items;
};

// The bar as data: the ten menus, the registry's commands with the desktop's own items and
// separators around them.
std::expected<ov_webview::MenuBar, std::string> menu_bar();

// Builds the bar, installs it in the shell, fills the two holders and sends every click to the
// page as the event "menu" with the item's id. The first failure ends it, before the click
// handler is set.
std::expected<void, std::string> build_menu(App& app);

// What the three commands do (the handlers are installed with the rest).
void menu_enabled(App& app, const std::vector<std::string>& governed, const std::vector<std::string>& off);
void tracking_changed(App& app, bool on);
std::expected<void, std::string> window_appearance(App& app, std::string_view choice, std::string_view scheme,
                                                   std::string_view background);

// The text a poisoned holder answers.
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

}  // namespace ov_app

#pragma once
// The native menu bar as data: the program describes it with a table of entries, the shell
// builds it, and every click on an item with an id reaches one callback on the main thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ov_webview/error.hpp"

namespace ov_webview {

// Standard items the shell provides itself; they carry no id of the program. Items that only
// exist on another desktop (Services, Hide, Hide Others, Show All) are left out on this one.
enum class Standard : std::uint8_t {
  about, services, hide, hide_others, show_all, quit, close_window,
  undo, redo, cut, copy, paste, select_all, minimize, maximize,
};

struct MenuItem {
  MenuItem(std::string i, std::string l, std::string a = {}, bool e = true)
      : id(std::move(i)), label(std::move(l)), accelerator(std::move(a)), enabled(e) {}
  std::string id;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Alt+F" or empty
  bool enabled = true;
};

struct CheckItem {
  CheckItem(std::string i, std::string l, std::string a = {}, bool c = false, bool e = true)
      : id(std::move(i)), label(std::move(l)), accelerator(std::move(a)), checked(c), enabled(e) {}
  std::string id;
  std::string label;
  std::string accelerator;
  bool checked = false;
  bool enabled = true;
};

struct Separator {};

struct StandardItem {
  Standard kind;
};

struct Submenu;
using MenuEntry = std::variant<MenuItem, CheckItem, Separator, StandardItem, Submenu>;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// The bar: its top-level menus in order.
using MenuBar = std::vector<Submenu>;

enum class ItemKind : std::uint8_t { plain, check };

struct ItemState {
  ItemKind kind;
  bool enabled;
  bool checked;  // false for plain items
};

// An accelerator in the "CmdOrCtrl+Shift+S" notation, read into modifiers and a key.
struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // the key's X keysym name: "s", "comma", "bracketright", "Up", "F5"

  std::string gtk_name() const;  // "<Primary><Shift>s"
  std::string label() const;     // "Ctrl+Shift+S", as shown on this desktop
};

std::expected<Accelerator, ShellError> parse_accelerator(std::string_view text);

// Checks a bar before it is built: ids unique and not empty, accelerators readable.
std::expected<void, ShellError> validate(const MenuBar& bar);

}  // namespace ov_webview

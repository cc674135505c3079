/*
 * Turns accelerator text such as "Ctrl+Shift+K" into modifier flags plus an X keysym name, and
 * checks menu bars for missing or repeated ids and for accelerators that do not parse.
 * parse_accelerator fills the Accelerator; gtk_name then writes it for GTK and label for people,
 * both relying on the key spelling the parser stored. validate walks the menus with one shared set
 * of ids and runs the same parser on their accelerators. Errors come back as ShellError values,
 * and the first one ends the work.
 */
#include "ov_webview/menu.hpp"

#include <array>
#include <set>
#include <utility>

namespace ov_webview {

namespace {

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Key names of the notation, their X keysym names and the label shown for them.
struct NamedKey {
  std::string_view name, keysym, label;
};
// Searched from the top by name when parsing and by keysym when labelling. "Enter" and "Return"
// both store the keysym Return, and label then takes the first row with it, so rows that share a
// keysym need the same label.
constexpr std::array<NamedKey, 27> named_keys{{
    {"Comma", "comma", ","},           {"Period", "period", "."},
    {"Slash", "slash", "/"},           {"Backslash", "backslash", "\\"},
    {"Equal", "equal", "="},           {"Minus", "minus", "-"},
    {"Plus", "plus", "+"},             {"Semicolon", "semicolon", ";"},
    {"Quote", "apostrophe", "'"},      {"Backquote", "grave", "`"},
    {"BracketLeft", "bracketleft", "["}, {"BracketRight", "bracketright", "]"},
    {"Up", "Up", "Up"},                {"Down", "Down", "Down"},
    {"Left", "Left", "Left"},          {"Right", "Right", "Right"},
    {"Enter", "Return", "Enter"},      {"Return", "Return", "Enter"},
    {"Escape", "Escape", "Esc"},       {"Esc", "Escape", "Esc"},
    {"Space", "space", "Space"},       {"Tab", "Tab", "Tab"},
    {"Backspace", "BackSpace", "Backspace"}, {"Delete", "Delete", "Delete"},
    {"Home", "Home", "Home"},          {"End", "End", "End"},
    {"PageUp", "Page_Up", "Page Up"},
}};

}  // namespace

// Reads the last part as the key and the parts before it as modifiers, in whatever order they
// come: "shift+cmd+k" gives control, shift and the key "k".
std::expected<Accelerator, ShellError> parse_accelerator(std::string_view text) {
  Accelerator a;
  if (text.empty()) return std::unexpected(ShellError{"empty accelerator"});
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto plus = text.find('+', start);
    // A trailing "+" after a "+" is the plus key itself ("Ctrl++").
    if (plus == text.size() - 1 && plus == start) {
      parts.push_back(text.substr(start));
      break;
    }
    // Without a further "+", plus is npos and substr takes the rest of the text. For "Ctrl+" start
    // ends at text.size(), which substr accepts, and the empty last part is rejected below as a
    // missing key.
    parts.push_back(text.substr(start, plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = parts[i];
    if (iequals(m, "CmdOrCtrl") || iequals(m, "CommandOrControl") || iequals(m, "Ctrl") ||
        iequals(m, "Control") || iequals(m, "Cmd") || iequals(m, "Command"))
      a.control = true;  // the Command key of the notation is Ctrl on this desktop
    else if (iequals(m, "Alt") || iequals(m, "Option"))
      a.alt = true;
    else if (iequals(m, "Shift"))
      a.shift = true;
    else if (iequals(m, "Super") || iequals(m, "Meta"))
      a.super = true;
    else
      return std::unexpected(ShellError{"unknown modifier in accelerator: " + std::string(text)});
  }
  std::string_view key = parts.back();
  if (key.empty()) return std::unexpected(ShellError{"accelerator without a key: " + std::string(text)});
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'))) {
    // Setting bit 0x20 makes an ASCII letter small: 'K' (0x4B) becomes 'k' (0x6B). A capital in
    // the text does not imply Shift.
    a.key = std::string(1, static_cast<char>(key[0] | 0x20));
  } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    a.key = std::string(key);
  } else if ((key[0] == 'F' || key[0] == 'f') && key.size() <= 3 && key.size() >= 2 &&
             key.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    // At most two digits get here, so stoi can neither fail nor overflow. Going through the number
    // also drops a leading zero: "f05" is stored as "F5".
    int n = std::stoi(std::string(key.substr(1)));
    if (n < 1 || n > 24) return std::unexpected(ShellError{"unknown key in accelerator: " + std::string(text)});
    a.key = "F";
    a.key += std::to_string(n);  // (GCC 12 warns falsely on "F" + string)
  } else if (key == "+") {
    a.key = "plus";
  } else {
    bool found = false;
    for (auto& k : named_keys)
      if (iequals(k.name, key)) {
        a.key = std::string(k.keysym);
        found = true;
        break;
      }
    // This key has no row in named_keys, so label needs its own case for Page_Down; change the two
    // together.
    if (!found && iequals(key, "PageDown")) {
      a.key = "Page_Down";
      found = true;
    }
    if (!found) return std::unexpected(ShellError{"unknown key in accelerator: " + std::string(text)});
  }
  return a;
}

std::string Accelerator::gtk_name() const {
  std::string s;
  if (control) s += "<Primary>";
  if (shift) s += "<Shift>";
  if (alt) s += "<Alt>";
  if (super) s += "<Super>";
  return s + key;
}

// Letters are shown as capitals, keys from the table by their label, and the rest, such as digits
// and "F5", as stored.
std::string Accelerator::label() const {
  std::string s;
  if (control) s += "Ctrl+";
  if (alt) s += "Alt+";
  if (shift) s += "Shift+";
  if (super) s += "Super+";
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return s + static_cast<char>(key[0] - 32);
  for (auto& k : named_keys)
    if (k.keysym == key) return s + std::string(k.label);
  if (key == "Page_Down") return s + "Page Down";
  return s + key;
}

namespace {

// Descends into submenus with the same set, so an id inside one clashes with an equal id elsewhere
// in the bar. A submenu sets neither id nor accel and skips the tests below.
std::expected<void, ShellError> check(const std::vector<MenuEntry>& entries,
                                      std::set<std::string>& ids) {
  for (auto& e : entries) {
    const std::string* id = nullptr;
    const std::string* accel = nullptr;
    if (auto* m = std::get_if<MenuItem>(&e)) {
      id = &m->id;
      accel = &m->accelerator;
    } else if (auto* c = std::get_if<CheckItem>(&e)) {
      id = &c->id;
      accel = &c->accelerator;
    } else if (auto* s = std::get_if<Submenu>(&e)) {
      if (auto r = check(s->entries, ids); !r) return r;
    }
    if (id) {
      if (id->empty()) return std::unexpected(ShellError{"menu item without an id"});
      if (!ids.insert(*id).second)
        return std::unexpected(ShellError{"menu item id used twice: " + *id});
    }
    // An empty accelerator means the item has none; the parser would report it as an error.
    if (accel && !accel->empty())
      if (auto a = parse_accelerator(*accel); !a) return std::unexpected(a.error());
  }
  return {};
}

}  // namespace

std::expected<void, ShellError> validate(const MenuBar& bar) {
  std::set<std::string> ids;
  for (auto& menu : bar)
    if (auto r = check(menu.entries, ids); !r) return r;
  return {};
}

}  // namespace ov_webview

/*
 * Builds the native menu bar from a fixed layout and the command registry, then keeps its greyed
 * and ticked items current. menu_bar turns each slot into an entry and fails on a name the
 * registry lacks. build_menu hands the bar to the shell, notes the ids of the track changes and
 * theme items in two guarded fields of the app, and passes clicks to the page as `menu` events.
 * tracking_changed and window_appearance read those ids later; menu_enabled gets its ids from its
 * caller.
 */
#include "ov_app/menu_bar.hpp"

#include <algorithm>
#include <variant>

#include "handlers.hpp"
#include "ov_app/app.hpp"

namespace ov_app {

namespace {

using namespace ov_webview;

// Where each item stands. A slot is a registry id, a separator, one of the desktop's own items,
// or a submenu by its registry menu name. Labels, keys and kinds come from the registry.
struct Slot {
  enum class What { command, separator, standard, submenu } what;
  // Empty for separators and standard items, which menu_bar builds without a registry lookup.
  std::string_view name;  // command id or submenu menu name
  // Read only when `what` is standard; in other slots the default is mere filler.
  Standard standard = Standard::about;
};

// The view is stored, not the text, so an id must live as long as the static layout; string
// literals do.
constexpr Slot cmd(std::string_view id) { return {Slot::What::command, id}; }
constexpr Slot sep() { return {Slot::What::separator, {}}; }
constexpr Slot std_item(Standard s) { return {Slot::What::standard, {}, s}; }
constexpr Slot sub(std::string_view menu) { return {Slot::What::submenu, menu}; }

struct MenuLayout {
  std::string_view title;
  std::vector<Slot> slots;
};

// The ten menus in order. This desktop has no Services, Hide, Hide Others or Show All.
const std::vector<MenuLayout>& layout() {
  // Built on the first call and kept. An id added here must also be in the registry, or menu_bar
  // fails as a whole.
  static const std::vector<MenuLayout> menus{
      {"Orvane",
       {std_item(Standard::about), sep(), cmd("settings"), cmd("your_name"), sep(), std_item(Standard::quit)}},
      {"File",
       {cmd("new"), cmd("new_from_template"), cmd("open"), cmd("restore_backup"), sep(), cmd("version"),
        cmd("agreed_versions"), cmd("export_pdf"), cmd("export_signature_packet"), cmd("export_docx"),
        cmd("export_markdown"), sep(), cmd("write_back"), cmd("write_back_tracked"), sep(),
        std_item(Standard::close_window)}},
      {"Edit",
       {std_item(Standard::undo), std_item(Standard::redo), sep(), std_item(Standard::cut), std_item(Standard::copy),
        std_item(Standard::paste), std_item(Standard::select_all), sep(), cmd("find"), cmd("find_next"),
        cmd("find_prev"), cmd("replace"), sep(), cmd("term_uses"), cmd("next_term_use"), cmd("prev_term_use"),
        cmd("rename_term"), cmd("fix_all_refs"), sep(), cmd("check_spelling")}},
      {"Insert", {cmd("insert_table"), cmd("signature_block"), sep(), cmd("footnote"), cmd("xref")}},
      {"Format",
       {cmd("format:strong"), cmd("format:em"), cmd("format:underline"), cmd("format:strike"),
        cmd("format:small_caps"), cmd("format:sup"), cmd("format:sub"), sep(), sub("Paragraph Style"), sep(),
        cmd("align:left"), cmd("align:center"), cmd("align:right"), cmd("align:justify"), cmd("paragraph"), sep(),
        cmd("clear_formatting"), sep(), cmd("header_footer"), cmd("numbering_style")}},
      {"Clause", {cmd("move_up"), cmd("move_down")}},
      {"Review",
       {cmd("track_changes"), sep(), cmd("compare"), cmd("clause_history"), sep(), cmd("next_change"),
        cmd("prev_change"), sep(), cmd("accept_change"), cmd("reject_change"), cmd("hold_change"), sep(),
        cmd("accept_all"), cmd("changes_by_kind"), sep(), cmd("new_note"), cmd("new_comment"), sep(),
        cmd("agent_access"), cmd("lock_clause"), cmd("unlock_clause"), sep(), cmd("export_blackline"),
        cmd("export_docx_tracked"), cmd("export_issues_pdf"), cmd("export_issues_docx"), cmd("return_docx")}},
      {"View",
       {cmd("palette"), sep(), cmd("toggle_outline"), cmd("show_outline"), cmd("show_terms"), cmd("show_issues"),
        cmd("show_changes"), cmd("show_comments"), cmd("show_deal"), sep(), cmd("side_by_side"),
        cmd("toggle_pages"), cmd("original_pdf"), cmd("toggle_footnotes"), cmd("focus_mode"), sep(),
        cmd("zoom_in"), cmd("zoom_out"), cmd("zoom_reset"), sep(), sub("Theme")}},
      {"Window", {std_item(Standard::minimize), std_item(Standard::maximize)}},
      {"Help", {cmd("shortcuts"), sep(), cmd("feedback")}},
  };
  return menus;
}

// The submenus list their registry menu in registry order; Match System is set apart.
std::expected<Submenu, std::string> registry_submenu(std::string_view menu) {
  Submenu s{std::string(menu), {}};
  for (const MenuCommand& c : menu_commands()) {
    if (c.menu != menu) continue;
    // A command with a check state becomes a CheckItem, since menu_enabled and the tick setters
    // tell items apart by that kind.
    if (c.check)
      s.entries.emplace_back(CheckItem{std::string(c.id), std::string(c.label), std::string(c.keys),
                                       c.id == "theme:system"});
    else
      s.entries.emplace_back(MenuItem{std::string(c.id), std::string(c.label), std::string(c.keys)});
    if (c.id == "theme:system") s.entries.emplace_back(Separator{});
  }
  // A menu name that matches no command ends here as an error instead of showing an empty submenu.
  if (s.entries.empty()) return std::unexpected("the menu " + std::string(menu) + " has no commands");
  return s;
}

}  // namespace

// A linear search by exact id: null when no command has it, the first match if two did.
const MenuCommand* find_menu_command(std::string_view id) {
  auto all = menu_commands();
  auto it = std::find_if(all.begin(), all.end(), [&](const MenuCommand& c) { return c.id == id; });
  return it == all.end() ? nullptr : &*it;
}

// All or nothing: the first slot that can't be built returns its error and the entries made so far
// are dropped.
std::expected<MenuBar, std::string> menu_bar() {
  MenuBar bar;
  for (const MenuLayout& m : layout()) {
    Submenu menu{std::string(m.title), {}};
    for (const Slot& s : m.slots) {
      switch (s.what) {
        case Slot::What::separator: menu.entries.emplace_back(Separator{}); break;
        case Slot::What::standard: menu.entries.emplace_back(StandardItem{s.standard}); break;
        case Slot::What::submenu: {
          auto built = registry_submenu(s.name);
          if (!built) return std::unexpected(built.error());
          menu.entries.emplace_back(std::move(*built));
          break;
        }
        case Slot::What::command: {
          const MenuCommand* c = find_menu_command(s.name);
          if (!c) return std::unexpected("the menu bar names " + std::string(s.name) + ", which the registry lacks");
          if (c->check)
            menu.entries.emplace_back(CheckItem{std::string(c->id), std::string(c->label), std::string(c->keys)});
          else
            menu.entries.emplace_back(MenuItem{std::string(c->id), std::string(c->label), std::string(c->keys)});
          break;
        }
      }
    }
    bar.push_back(std::move(menu));
  }
  return bar;
}

// The shell takes the bar first. If it refuses, no ids are noted and no click handler is set.
std::expected<void, std::string> build_menu(App& app) {
  auto bar = menu_bar();
  if (!bar) return std::unexpected(bar.error());
  if (auto set = app.shell().set_menu(*bar); !set) return std::unexpected(set.error().text);
  {
    // Each block drops its lock before the next is taken. A poisoned lock doesn't fail the build;
    // the id is just not noted.
    auto held = app.track_menu().item.lock();
    if (held) **held = "track_changes";
  }
  {
    std::vector<std::string> themes;
    // The same test on the menu name as registry_submenu uses, so the noted ids are those the
    // Theme submenu lists.
    for (const MenuCommand& c : menu_commands())
      if (c.menu == "Theme") themes.emplace_back(c.id);
    auto held = app.theme_menu().items.lock();
    if (held) **held = std::move(themes);
  }
  // The handler keeps a plain pointer, so the shell must stay at this address as long as clicks
  // can arrive.
  ov_webview::Shell* shell = &app.shell();
  shell->on_menu([shell](const std::string& id) { shell->emit("menu", id); });
  return {};
}

// `governed` bounds what may change and `off` picks the greyed ones among them. With governed
// {accept_change, reject_change} and off {reject_change, find}, accept_change is enabled,
// reject_change is greyed and find is left alone.
void menu_enabled(App& app, const std::vector<std::string>& governed, const std::vector<std::string>& off) {
  auto& shell = app.shell();
  for (const std::string& id : governed) {
    auto state = shell.item_state(id);
    // Only plain items are greyed; check items, and ids the bar lacks, stay as they are.
    if (!state || state->kind != ItemKind::plain) continue;
    bool greyed = std::find(off.begin(), off.end(), id) != off.end();
    (void)shell.set_enabled(id, !greyed);
  }
}

// Does nothing when the lock is poisoned or no id has been noted; the shell's own result is
// ignored, so the page gets no error from a failed tick.
void tracking_changed(App& app, bool on) {
  auto held = app.track_menu().item.lock();
  if (!held || !**held) return;
  (void)app.shell().set_checked(***held, on);
}

std::expected<void, std::string> window_appearance(App& app, std::string_view choice, std::string_view scheme,
                                                   std::string_view background) {
  auto& shell = app.shell();
  // A choice of `system` wins over any scheme. Otherwise only the scheme counts, and anything but
  // `dark` is light: choice `paper` with scheme `dark` gives the dark theme and looks for the item
  // `theme:paper`.
  Theme theme = choice == "system" ? Theme::system : scheme == "dark" ? Theme::dark : Theme::light;
  if (auto t = shell.set_theme(theme); !t) return std::unexpected(t.error().text);
  // Text that doesn't parse as a colour leaves the background as it is and is no error.
  if (auto colour = parse_hex_colour(background)) shell.set_background(*colour);
  auto held = app.theme_menu().items.lock();
  // By now the theme and background are already set; this error means only that the ticks were not
  // updated.
  if (!held) return std::unexpected(std::string(poisoned_lock_text));
  std::string chosen = "theme:" + std::string(choice);
  // Every noted item is set, not just the chosen one, so the former choice loses its tick. A
  // choice without an item leaves them all unticked.
  for (const std::string& id : **held) (void)shell.set_checked(id, id == chosen);
  return {};
}

void install_menu_commands(App& app) {
  auto& c = app.commands();
  c.set("menu_enabled", [](App& a, Args& args) -> ov_webview::Answer {
    menu_enabled(a, args.take<std::vector<std::string>>("governed"), args.take<std::vector<std::string>>("off"));
    return null_answer();
  });
  c.set("tracking_changed", [](App& a, Args& args) -> ov_webview::Answer {
    tracking_changed(a, args.take<bool>("on"));
    return null_answer();
  });
  c.set("window_appearance", [](App& a, Args& args) -> ov_webview::Answer {
    auto choice = args.take<std::string>("choice");
    auto scheme = args.take<std::string>("scheme");
    auto background = args.take<std::string>("background");
    if (auto r = window_appearance(a, choice, scheme, background); !r) return error_answer(std::move(r.error()));
    return null_answer();
  });
}

}  // namespace ov_app

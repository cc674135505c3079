// The native menu bar against the list it must hold, the registry file it is generated from,
// and the three commands that keep it in step with the page, on the fake shell.

#include "ov_app/menu_bar.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::CheckItem;
using ov_webview::ItemKind;
using ov_webview::MenuEntry;
using ov_webview::MenuItem;
using ov_webview::Separator;
using ov_webview::Standard;
using ov_webview::StandardItem;
using ov_webview::Submenu;

// One row of the expected bar: "-" a separator, "(name)" a desktop item, ">Title" a submenu
// whose rows follow up to "<", "id|label|keys" a plain item and "[x]id|label|keys" a check item.
const std::vector<std::pair<std::string, std::vector<std::string>>> expected_bar{
    {"Orvane", {"(about)", "-", "settings|Settings…|CmdOrCtrl+Comma", "your_name|Your Name…|", "-", "(quit)"}},
    {"File",
     {"new|New…|CmdOrCtrl+N", "new_from_template|New from Template…|", "open|Open…|CmdOrCtrl+O",
      "restore_backup|Restore from Backup…|", "-", "version|Save Version…|CmdOrCtrl+Shift+S",
      "agreed_versions|Agreed Versions…|", "export_pdf|Export PDF…|CmdOrCtrl+Shift+E",
      "export_signature_packet|Export Signature Pages…|", "export_docx|Export Word…|",
      "export_markdown|Export Markdown…|", "-", "write_back|Save Back to Their Word File…|",
      "write_back_tracked|Save Back to Their Word File with Tracked Changes…|", "-", "(close_window)"}},
    {"Edit",
     {"(undo)", "(redo)", "-", "(cut)", "(copy)", "(paste)", "(select_all)", "-", "find|Find…|CmdOrCtrl+F",
      "find_next|Find Next|CmdOrCtrl+G", "find_prev|Find Previous|CmdOrCtrl+Shift+G",
      "replace|Replace…|CmdOrCtrl+Shift+H", "-", "term_uses|Show Uses of This Term|CmdOrCtrl+Alt+U",
      "next_term_use|Next Use of Term|CmdOrCtrl+Alt+G", "prev_term_use|Previous Use of Term|CmdOrCtrl+Alt+Shift+G",
      "rename_term|Rename Defined Term…|", "fix_all_refs|Convert All References to Live Links|", "-",
      "check_spelling|Check Spelling as You Type|"}},
    {"Insert",
     {"insert_table|Table…|", "signature_block|Signature Block…|", "-", "footnote|Footnote|CmdOrCtrl+Alt+F",
      "xref|Cross-reference…|CmdOrCtrl+Alt+R"}},
    {"Format",
     {"format:strong|Bold|CmdOrCtrl+B", "format:em|Italic|CmdOrCtrl+I", "format:underline|Underline|CmdOrCtrl+U",
      "format:strike|Strikethrough|", "format:small_caps|Small Capitals|", "format:sup|Superscript|",
      "format:sub|Subscript|", "-", ">Paragraph Style", "style:body|Body|", "style:title|Title|",
      "style:subtitle|Subtitle|", "style:party|Party|", "style:heading1|Heading 1|", "style:heading2|Heading 2|",
      "style:heading3|Heading 3|", "style:quote|Quote|", "style:signature|Signature|", "<", "-",
      "align:left|Align Left|CmdOrCtrl+L", "align:center|Centre|CmdOrCtrl+E", "align:right|Align Right|CmdOrCtrl+R",
      "align:justify|Justify|CmdOrCtrl+J", "paragraph|Indents and Spacing…|", "-",
      "clear_formatting|Clear Formatting|CmdOrCtrl+Backslash", "-", "header_footer|Header and Footer…|",
      "numbering_style|Numbering Style…|"}},
    {"Clause", {"move_up|Move Up|Alt+Shift+Up", "move_down|Move Down|Alt+Shift+Down"}},
    {"Review",
     {"[x]track_changes|Track Changes|CmdOrCtrl+Shift+T", "-", "compare|Compare with Version…|",
      "clause_history|Clause History…|", "-", "next_change|Next Change|CmdOrCtrl+Alt+BracketRight",
      "prev_change|Previous Change|CmdOrCtrl+Alt+BracketLeft", "-", "accept_change|Accept Change|",
      "reject_change|Reject Change|", "hold_change|Hold Change|", "-", "accept_all|Accept All Except Held…|",
      "changes_by_kind|Changes by Kind|", "-", "new_note|New Internal Note|CmdOrCtrl+Alt+A",
      "new_comment|New Comment for the Other Side|CmdOrCtrl+Alt+Shift+A", "-", "agent_access|Agent Access…|",
      "lock_clause|Lock Clause as Agreed|", "unlock_clause|Unlock Clause|", "-",
      "export_blackline|Export Blackline PDF…|", "export_docx_tracked|Export Word with Tracked Changes…|",
      "export_issues_pdf|Export Open Points as PDF…|", "export_issues_docx|Export Open Points as Word…|",
      "return_docx|Bring In Their Word File…|"}},
    {"View",
     {"palette|Command Palette…|CmdOrCtrl+K", "-", "toggle_outline|Sidebar|CmdOrCtrl+Alt+O",
      "show_outline|Outline|CmdOrCtrl+Alt+1", "show_terms|Defined Terms|CmdOrCtrl+Alt+2",
      "show_issues|Issues|CmdOrCtrl+Alt+3", "show_changes|Changes|CmdOrCtrl+Alt+4",
      "show_comments|Comments|CmdOrCtrl+Alt+5", "show_deal|Deal|CmdOrCtrl+Alt+6", "-",
      "side_by_side|Side by Side|CmdOrCtrl+Alt+B", "toggle_pages|Page View|CmdOrCtrl+Alt+P",
      "original_pdf|Original PDF|", "toggle_footnotes|Footnotes Inline|CmdOrCtrl+Alt+N",
      "focus_mode|Focus Mode|CmdOrCtrl+Shift+F", "-", "zoom_in|Zoom In|CmdOrCtrl+Equal",
      "zoom_out|Zoom Out|CmdOrCtrl+Minus", "zoom_reset|Actual Size|CmdOrCtrl+0", "-", ">Theme",
      "[x]theme:system|Match System|", "-", "[x]theme:light|Light|", "[x]theme:paper|Paper|", "[x]theme:dark|Dark|",
      "[x]theme:night|Night|", "[x]theme:contrast-light|High Contrast Light|",
      "[x]theme:contrast-dark|High Contrast Dark|", "<"}},
    {"Window", {"(minimize)", "(maximize)"}},
    {"Help", {"shortcuts|Keyboard Shortcuts|CmdOrCtrl+Slash", "-", "feedback|Send Feedback…|"}},
};

// Kinds the bar is not expected to hold become "other", which shows as "(other)" and matches no
// row of the expected list, so an unexpected desktop item fails the comparison.
std::string standard_name(Standard s) {
  switch (s) {
    case Standard::about: return "about";
    case Standard::quit: return "quit";
    case Standard::close_window: return "close_window";
    case Standard::undo: return "undo";
    case Standard::redo: return "redo";
    case Standard::cut: return "cut";
    case Standard::copy: return "copy";
    case Standard::paste: return "paste";
    case Standard::select_all: return "select_all";
    case Standard::minimize: return "minimize";
    case Standard::maximize: return "maximize";
    default: return "other";
  }
}

// Writes entries in the row notation of `expected_bar`. An entry without keys still gets its last
// bar, as in "your_name|Your Name…|", so the expected rows must end in one too.
void rows_of(const std::vector<MenuEntry>& entries, std::vector<std::string>& out) {
  for (auto& e : entries) {
    if (auto* m = std::get_if<MenuItem>(&e)) out.push_back(m->id + "|" + m->label + "|" + m->accelerator);
    if (auto* c = std::get_if<CheckItem>(&e)) out.push_back("[x]" + c->id + "|" + c->label + "|" + c->accelerator);
    if (std::holds_alternative<Separator>(e)) out.push_back("-");
    if (auto* s = std::get_if<StandardItem>(&e)) out.push_back("(" + standard_name(s->kind) + ")");
    if (auto* s = std::get_if<Submenu>(&e)) {
      out.push_back(">" + s->title);
      // Nested entries are appended to the same list between the ">" and "<" rows, so an item that
      // slips out of its submenu changes the rows even when the items' order stays the same.
      rows_of(s->entries, out);
      out.push_back("<");
    }
  }
}

TEST(MenuBar, HoldsTheListedMenusItemsAndKeys) {
  auto bar = menu_bar();
  ASSERT_TRUE(bar.has_value()) << bar.error();
  // Stops the test on a different number of menus, because the loop indexes `expected_bar` with
  // the bar's positions.
  ASSERT_EQ(bar->size(), expected_bar.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < bar->size(); ++i) {
    EXPECT_EQ((*bar)[i].title, expected_bar[i].first);
    std::vector<std::string> rows;
    rows_of((*bar)[i].entries, rows);
    EXPECT_EQ(rows, expected_bar[i].second) << expected_bar[i].first;
    // Only plain and check items have a bar in their row; separators, desktop items and submenu
    // marks are passed over. For "[x]theme:dark|Dark|" the bar is at 13, so the id is the 13 - 3 =
    // 10 characters from position 3, "theme:dark"; for "new|New…|CmdOrCtrl+N" it is the first 3
    // characters.
    for (auto& r : rows)
      if (r.find('|') != std::string::npos) ids.insert(r.substr(r.starts_with("[x]") ? 3 : 0, r.find('|') - (r.starts_with("[x]") ? 3 : 0)));
  }
  // The ids are in a set, so one used twice would lower this count. Adding or removing a menu
  // command means changing both numbers as well as the expected rows.
  EXPECT_EQ(ids.size(), 99u);
  EXPECT_EQ(menu_commands().size(), 99u);
  EXPECT_TRUE(ov_webview::validate(*bar).has_value());
}

// The bar keeps the registry's order within each menu but for the two listed places.
TEST(MenuBar, FollowsTheRegistryOrderButForTheTwoExceptions) {
  auto bar = menu_bar();
  ASSERT_TRUE(bar.has_value());
  // Both maps go from a menu title to its ids in order: `registry` as the generated table lists
  // them, `shown` as the built bar holds them.
  std::map<std::string, std::vector<std::string>> registry, shown;
  for (auto& c : menu_commands()) registry[std::string(c.menu)].emplace_back(c.id);
  // The application's own menu is the one title that differs: the bar shows "Orvane", the table
  // files its commands under "App".
  std::map<std::string, std::string> titles{{"Orvane", "App"}};
  // Held in a std::function because the lambda calls itself for submenus, which it reaches through
  // the reference capture.
  std::function<void(const std::string&, const std::vector<MenuEntry>&)> walk = [&](const std::string& menu,
                                                                                    const std::vector<MenuEntry>& es) {
    for (auto& e : es) {
      if (auto* m = std::get_if<MenuItem>(&e)) shown[menu].push_back(m->id);
      if (auto* c = std::get_if<CheckItem>(&e)) shown[menu].push_back(c->id);
      // A submenu's items are collected under the submenu's own title, not its parent's, because
      // the table names the submenu as their menu: the theme items are under "Theme", not "View".
      if (auto* s = std::get_if<Submenu>(&e)) walk(s->title, s->entries);
    }
  };
  for (auto& m : *bar) walk(titles.count(m.title) ? titles[m.title] : m.title, m.entries);
  // The exceptions are applied to a copy, so the untouched registry order is still there to
  // compare with at the end.
  auto moved = registry;
  // Edit: the defined-term commands right after the find group.
  auto& edit = moved["Edit"];
  std::vector<std::string> terms{"term_uses", "next_term_use", "prev_term_use"};
  // Each id must be present in the list, since erasing at end() is undefined. The search starts
  // afresh for every id because an erase invalidates the iterators after it.
  for (auto& t : terms) edit.erase(std::find(edit.begin(), edit.end(), t));
  // The position is looked up only after the erasures, and the three ids go in as a block directly
  // before "rename_term", keeping their order.
  edit.insert(std::find(edit.begin(), edit.end(), "rename_term"), terms.begin(), terms.end());
  // Review: agent access before the two lock commands.
  auto& review = moved["Review"];
  review.erase(std::find(review.begin(), review.end(), "agent_access"));
  review.insert(std::find(review.begin(), review.end(), "lock_clause"), "agent_access");
  // Guards the exceptions themselves: if the registry file took on the bar's order, the moves
  // would change nothing and this would fail, a sign that they are no longer needed.
  EXPECT_NE(moved, registry);
  EXPECT_EQ(shown, moved);
}

// The generated table is the registry file's on-menu entries, family runs expanded.
TEST(MenuBar, TableIsTheRegistryFile) {
  std::ifstream in(OV_SOURCE_DIR "/web/src/registry.json");
  ASSERT_TRUE(in.good());
  // Items are compared in file order, which the commands array gives.
  auto registry = nlohmann::ordered_json::parse(in);
  std::vector<std::string> rows;
  for (auto& c : registry["commands"]) {
    // Commands marked offMenu are in the registry but not in the table; a missing flag counts as
    // false.
    if (c.value("offMenu", false)) continue;
    if (c.contains("family")) {
      // Each member is a pair of id suffix and label, and the whole family shares one menu and one
      // check flag. A family "theme:" in the menu "Theme" with check set and the member ["dark",
      // "Dark"] would give "theme:dark|Dark|Theme||check", the empty field being the keys, which
      // family rows do not have.
      for (auto& m : c["members"])
        rows.push_back(c["family"].get<std::string>() + m[0].get<std::string>() + "|" + m[1].get<std::string>() + "|" +
                       c["menu"].get<std::string>() + "||" + (c.value("check", false) ? "check" : "plain"));
    } else {
      // The keys are optional here and read as empty when missing, which gives the same empty
      // field as a family row.
      rows.push_back(c["id"].get<std::string>() + "|" + c["label"].get<std::string>() + "|" +
                     c["menu"].get<std::string>() + "|" + c.value("keys", "") + "|" +
                     (c.value("check", false) ? "check" : "plain"));
    }
  }
  std::vector<std::string> table;
  // The same five fields in the same order as the rows from the file: id, label, menu, keys and
  // kind.
  for (auto& c : menu_commands())
    table.push_back(std::string(c.id) + "|" + std::string(c.label) + "|" + std::string(c.menu) + "|" +
                    std::string(c.keys) + "|" + (c.check ? "check" : "plain"));
  // Compared as sequences, so a table with the right commands in another order than the file fails
  // too.
  EXPECT_EQ(table, rows);
}

struct MenuLayer : Layer {
  // The base Layer is complete before this body runs, so `app` can be used. The failure is added
  // without stopping, because the fatal ASSERT macros return from the function and cannot be used
  // in a constructor.
  MenuLayer() {
    auto built = build_menu(app);
    if (!built) ADD_FAILURE() << built.error();
  }
  // Keeps only the events named "menu", whose payload is the id of the clicked item, in the order
  // they were sent.
  std::vector<std::string> menu_events() {
    std::vector<std::string> out;
    for (auto& e : shell.events())
      if (e.name == "menu") out.push_back(e.payload.get<std::string>());
    return out;
  }
  // value() throws for an id the shell does not know, so a mistyped id fails the test instead of
  // reading as disabled or unchecked.
  bool enabled(const std::string& id) { return shell.item_state(id).value().enabled; }
  bool checked(const std::string& id) { return shell.item_state(id).value().checked; }
};

TEST(MenuBar, BuiltEnabledWithMatchSystemCheckedAndClicksGoToThePage) {
  MenuLayer l;
  for (auto& c : menu_commands()) {
    auto s = l.shell.item_state(c.id);
    ASSERT_TRUE(s.has_value()) << c.id;
    EXPECT_TRUE(s->enabled) << c.id;
    EXPECT_EQ(s->kind, c.check ? ItemKind::check : ItemKind::plain) << c.id;
    // The theme item for the system's look is the only one that starts checked; Track Changes
    // starts without its mark.
    EXPECT_EQ(s->checked, c.id == "theme:system") << c.id;
  }
  EXPECT_TRUE(l.shell.click("style:heading2"));
  EXPECT_TRUE(l.shell.click("track_changes"));
  // Clicks on a plain item and on a check item reach the page in the same form, as the bare id.
  EXPECT_EQ(l.menu_events(), (std::vector<std::string>{"style:heading2", "track_changes"}));
}

TEST(MenuBar, MenuEnabledGreysOnlyGovernedPlainItems) {
  struct Case {
    const char* what;
    std::string body;
    // The state expected after the call, by id. Items the body does not mention are listed in some
    // cases to show that they stay enabled.
    std::map<std::string, bool> enabled;
  } cases[] = {
      {"compare on, lock off", R"({"governed":["compare","lock_clause"],"off":["lock_clause"]})",
       {{"compare", true}, {"lock_clause", false}, {"unlock_clause", true}, {"export_pdf", true}}},
      {"check items never greyed", R"({"governed":["track_changes","theme:dark"],"off":["track_changes","theme:dark"]})",
       {{"track_changes", true}, {"theme:dark", true}}},
      {"off but not governed", R"({"governed":[],"off":["compare"]})", {{"compare", true}}},
      {"unknown ids", R"({"governed":["no_such"],"off":["no_such"]})", {{"compare", true}}},
  };
  // An item is greyed only if it is a plain one named in both lists. In the first case lock_clause
  // is in both and goes off, compare is governed but not off and stays on, and unlock_clause is in
  // neither and is left alone.
  for (auto& c : cases) {
    // A new layer for each case, so that nothing greyed by one case is still grey in the next.
    MenuLayer l;
    // Ids the bar does not have are passed over: the call still answers null.
    EXPECT_EQ(json_of(l.call("menu_enabled", c.body)), nullptr) << c.what;
    for (auto& [id, on] : c.enabled) EXPECT_EQ(l.enabled(id), on) << c.what << ": " << id;
    EXPECT_TRUE(l.menu_events().empty()) << c.what;
  }
  // Greyed and back.
  MenuLayer l;
  l.call("menu_enabled", R"({"governed":["compare"],"off":["compare"]})");
  EXPECT_FALSE(l.enabled("compare"));
  // A greyed item refuses the click, which the fake shell reports as false.
  EXPECT_FALSE(l.shell.click("compare"));
  // The item has to stay in "governed" to be enabled again; that list names what the call may
  // change, and an empty "off" then turns it back on.
  l.call("menu_enabled", R"({"governed":["compare"],"off":[]})");
  EXPECT_TRUE(l.enabled("compare"));
}

TEST(MenuBar, TrackingChangedSetsTheMarkWithoutAMenuEvent) {
  Layer bare;  // before the bar is built nothing happens
  EXPECT_EQ(json_of(bare.call("tracking_changed", R"({"on":true})")), nullptr);
  MenuLayer l;
  EXPECT_EQ(json_of(l.call("tracking_changed", R"({"on":true})")), nullptr);
  EXPECT_TRUE(l.checked("track_changes"));
  l.call("tracking_changed", R"({"on":false})");
  EXPECT_FALSE(l.checked("track_changes"));
  // Setting the mark from a command is not a click, so the page that reported the change does not
  // get it back as a menu event.
  EXPECT_TRUE(l.menu_events().empty());
}

TEST(MenuBar, WindowAppearanceSetsThemeBackgroundAndTheOneThemeMark) {
  using ov_webview::Rgb;
  using ov_webview::Theme;
  struct Case {
    std::string choice, scheme, background;
    Theme theme;
    // The colour the shell should hold, or none when the background text cannot be read as one.
    std::optional<Rgb> colour;
    std::optional<std::string> checked;  // the one checked theme item, none for no item
  } cases[] = {
      {"system", "dark", "#1e1e1e", Theme::system, Rgb{0x1e, 0x1e, 0x1e}, "theme:system"},
      {"night", "dark", "#101418", Theme::dark, Rgb{0x10, 0x14, 0x18}, "theme:night"},
      {"paper", "light", "##F5F0E6", Theme::light, Rgb{0xf5, 0xf0, 0xe6}, "theme:paper"},
      {"sepia", "odd", "#ffffff", Theme::light, Rgb{0xff, 0xff, 0xff}, std::nullopt},
      {"dark", "dark", "#abc", Theme::dark, std::nullopt, "theme:dark"},
      {"dark", "dark", "1234567", Theme::dark, std::nullopt, "theme:dark"},
      {"dark", "dark", "gggggg", Theme::dark, std::nullopt, "theme:dark"},
  };
  // The backgrounds probe the reading of colours: "##F5F0E6" shows that repeated hash signs and
  // capitals are accepted, while three digits, seven digits and letters beyond f give no colour.
  // The choice "system" keeps the system theme although its scheme is dark, and the unknown scheme
  // "odd" ends as light.
  for (auto& c : cases) {
    MenuLayer l;
    auto body = ov_webview::Json{{"choice", c.choice}, {"scheme", c.scheme}, {"background", c.background}};
    EXPECT_EQ(json_of(l.call("window_appearance", body.dump())), nullptr) << c.choice;
    EXPECT_EQ(l.shell.theme(), c.theme) << c.choice;
    // Each case has a new layer, so a background that cannot be read leaves the shell with no
    // colour at all, not with that of the case before.
    EXPECT_EQ(l.shell.background(), c.colour) << c.choice << " " << c.background;
    // Every theme item is checked, not just the expected one, so a mark left behind on the item
    // checked at the start is caught.
    for (auto& cmd : menu_commands())
      if (cmd.menu == "Theme") {
        // An empty optional equals no id, so for "sepia", which is no theme item, all of them must
        // be unchecked.
        EXPECT_EQ(l.checked(std::string(cmd.id)), c.checked == cmd.id) << c.choice << " " << cmd.id;
      }
    EXPECT_TRUE(l.menu_events().empty());
  }
}

TEST(MenuBar, PoisonedThemeMenuAnswersItsTextAfterThemeAndBackground) {
  MenuLayer l;
  try {
    // The guard has to be alive when the exception is thrown: its destruction during unwinding is
    // what poisons the lock. Letting it go before the throw would leave the lock usable and the
    // command would succeed.
    auto held = l.app.theme_menu().items.lock();
    throw std::runtime_error("fails while holding it");
  } catch (const std::runtime_error&) {
  }
  auto a = l.call("window_appearance", R"({"choice":"dark","scheme":"dark","background":"#202020"})");
  EXPECT_EQ(error_of(a), "poisoned lock: another task failed inside");
  // The command failed at the theme marks, yet theme and background are set, so both must be
  // applied before the lock on the theme items is taken.
  EXPECT_EQ(l.shell.theme(), ov_webview::Theme::dark);
  EXPECT_EQ(l.shell.background(), (ov_webview::Rgb{0x20, 0x20, 0x20}));
}

}  // namespace

/*
 * Checks how accelerator text becomes a GTK key name and a label for display, and which menu bars
 * validation refuses. No window is needed, since both work on plain values and report a refusal as
 * an error value.
 */
#include "ov_webview/menu.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ov_webview;

// The two outputs order the modifiers differently: CmdOrCtrl+Alt+Shift+G gives
// <Primary><Shift><Alt>g for GTK but Ctrl+Alt+Shift+G as the label.
TEST(Accelerator, ReadsTheNotationIntoKeysOfThisDesktop) {
  struct Case {
    const char* text;
    const char* gtk;
    const char* label;
  } cases[] = {
      {"CmdOrCtrl+Alt+F", "<Primary><Alt>f", "Ctrl+Alt+F"},
      {"CmdOrCtrl+Shift+S", "<Primary><Shift>s", "Ctrl+Shift+S"},
      {"CmdOrCtrl+Comma", "<Primary>comma", "Ctrl+,"},
      {"CmdOrCtrl+Backslash", "<Primary>backslash", "Ctrl+\\"},
      {"CmdOrCtrl+Alt+BracketRight", "<Primary><Alt>bracketright", "Ctrl+Alt+]"},
      {"CmdOrCtrl+Alt+Shift+G", "<Primary><Shift><Alt>g", "Ctrl+Alt+Shift+G"},
      {"Alt+Shift+Up", "<Shift><Alt>Up", "Alt+Shift+Up"},
      {"CmdOrCtrl+Equal", "<Primary>equal", "Ctrl+="},
      {"CmdOrCtrl+Minus", "<Primary>minus", "Ctrl+-"},
      {"CmdOrCtrl+0", "<Primary>0", "Ctrl+0"},
      {"CmdOrCtrl+Alt+1", "<Primary><Alt>1", "Ctrl+Alt+1"},
      {"CmdOrCtrl+Slash", "<Primary>slash", "Ctrl+/"},
      {"F5", "F5", "F5"},
      {"Ctrl++", "<Primary>plus", "Ctrl++"},
  };
  for (auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.has_value()) << c.text << ": " << a.error().text;
    EXPECT_EQ(a->gtk_name(), c.gtk) << c.text;
    EXPECT_EQ(a->label(), c.label) << c.text;
  }
  // A plus with no key after it is refused, unlike Ctrl++ above, where the second plus is itself
  // the key.
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+NoSuchKey", "F99"})
    EXPECT_FALSE(parse_accelerator(bad).has_value()) << bad;
}

TEST(MenuBar, ValidationCatchesDuplicateIdsAndBadAccelerators) {
  MenuBar ok{Submenu{"File", {MenuItem{"open", "Open…", "CmdOrCtrl+O"}, Separator{},
                              Submenu{"More", {CheckItem{"mark", "Mark"}}}}}};
  EXPECT_TRUE(validate(ok).has_value());

  // The second x is a check item one submenu deeper, so ids have to be unique over the whole bar
  // and across kinds of item, not just within one menu.
  MenuBar dup{Submenu{"A", {MenuItem{"x", "X"}}}, Submenu{"B", {Submenu{"C", {CheckItem{"x", "X"}}}}}};
  auto d = validate(dup);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text, "menu item id used twice: x");

  // One unreadable accelerator, or one empty id as in the next case, makes the whole bar invalid.
  MenuBar bad{Submenu{"A", {MenuItem{"x", "X", "CmdOrCtrl+Nope"}}}};
  EXPECT_FALSE(validate(bad).has_value());
  MenuBar noid{Submenu{"A", {MenuItem{"", "X"}}}};
  EXPECT_FALSE(validate(noid).has_value());
}

}  // namespace

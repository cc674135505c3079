// The review keys in the program's real window with its native menu bar, under a private X server,
// the keys sent through XTest: Alt pressed and released alone, with the cursor at a cross-reference or
// at a use of a defined term, opens one peek card that stays until Escape, and neither the menu bar nor
// the shell takes the key (no menu opens, the page keeps the focus); Ctrl+Alt+B opens side by side once
// and closes it when pressed again.

// The program's headers before X11's, whose macros (None) would clash with their names.
#include "ov_app/app.hpp"
#include "ov_app/desktop.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/opening.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_webview/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "window_keys.hpp"
#include "window_support.hpp"
#include "xvfb.hpp"

OV_DECLARE_EMBEDDED(page)

namespace {

namespace fs = std::filesystem;
using namespace ov_webview;
using namespace ov_app::window_test;

GtkWidget* find_menu_bar(GtkWidget* w) {
  if (GTK_IS_MENU_BAR(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* k = kids; k && !found; k = k->next) found = find_menu_bar(GTK_WIDGET(k->data));
  g_list_free(kids);
  return found;
}

// What of the menu bar is open: "" when nothing is; else the selected item's label, "menu" for a
// mapped submenu or "grab" for a widget holding GTK's grab (an open menu does).
std::string menu_state(GtkWidget* bar) {
  if (GtkWidget* item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar))) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return std::string("selected ") + (label ? label : "?");
  }
  std::string open;
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* i = items; i && open.empty(); i = i->next) {
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(i->data));
    if (sub && gtk_widget_get_mapped(sub)) open = "menu";
  }
  g_list_free(items);
  if (open.empty() && gtk_grab_get_current()) open = std::string("grab ") + G_OBJECT_TYPE_NAME(gtk_grab_get_current());
  return open;
}

// The program's window on a new sample with its menu bar, as the program's run builds it, shown and
// focused; the pointer kept outside it, so that no card opens under the pointer.
class ReviewKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(display_available());
    folders.emplace("ov_app_review_keys", true);
    ::setenv("OV_DOC", (folders->home() / "Keys.ovdoc").c_str(), 1);
    auto built = program_window(ov_embedded::page());
    ASSERT_TRUE(built.has_value()) << built.error();
    shell = std::move(built->shell);
    app = std::move(built->app);
    shell->on_menu([this](const std::string& id) {
      menus.push_back(id);
      shell->emit("menu", id);
    });
    window = toplevel_window();
    ASSERT_NE(window, nullptr);
    bar = find_menu_bar(window);
    ASSERT_NE(bar, nullptr) << "the window has no menu bar";
    d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int ev, er, major, minor;
    ASSERT_TRUE(XTestQueryExtension(d, &ev, &er, &major, &minor)) << "no XTest";
    keys.emplace(d);
    // The screen is 1600×1200, the window 1320×860 at its corner.
    keys->move_pointer(1580, 1180);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    shell->show();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }, 10000)) << "the window was not mapped";
    ASSERT_TRUE(until("return document.body.hasAttribute('data-ready') && !!window.__ov?.app && window.__ov.page.coreDocument === true && "
                      "(window.__ov.shown()?.view?.terms?.length ?? 0) > 0",
                      120000))
        << "the page did not start on a document of the core";
    focus();
    pump_for(1500);  // the start-up's layout and refreshers settle first
  }
  void TearDown() override {
    app.reset();
    shell.reset();
    ::unsetenv("OV_DOC");
  }

  void focus() {
    XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
    XFlush(d);
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5000)) << "no keyboard focus";
  }
  std::optional<Json> script(const std::string& body) { return run_script(*shell, body); }
  std::string shown(const std::string& body) {
    auto r = script(body);
    return r ? r->dump() : std::string("(no answer)");
  }
  // Waits for the page to answer true (XTest's keys arrive in their own time).
  bool until(const std::string& test, int ms = 30000) {
    return pump_until([&] { return script(test) == Json(true); }, ms);
  }
  // The widget GTK gives the keys to: the web view, unless a menu took them.
  std::string focus_widget() {
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window));
    return f ? G_OBJECT_TYPE_NAME(f) : "(none)";
  }

  ovtest::Xvfb x;
  std::optional<PrivateFolders> folders;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<ov_app::App> app;
  std::vector<std::string> menus;
  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
  Display* d = nullptr;
  std::optional<Keyboard> keys;
};

const std::string card_count = "return document.querySelectorAll('.peek').length";
const std::string page_focused =
    "return document.hasFocus() && document.activeElement.classList.contains('ProseMirror') && !document.activeElement.closest('#beside')";

// Where the cursor is put before Alt: a script that puts it there in the editor and answers the head the
// target's card shows, once the text has not scrolled for half a second: a card closes when the text
// scrolls, and on a busy machine the scroll bringing the cursor into view, and the drawing it sets off,
// send their events late.
struct CursorAt {
  const char* name;
  const char* place;
};

const CursorAt cursor_places[] = {
    {"just after the first cross-reference to a clause of this document", R"js(
      const v = window.__ov.view;
      let at = -1, target = null;
      v.state.doc.descendants((n, pos) => {
        if (at < 0 && n.type.name === "xref" && !n.attrs.doc) { at = pos + n.nodeSize; target = n.attrs.target; }
        return at < 0;
      });
      if (at < 0) return null;
      const clause = window.__ov.shown().view.targets.find((t) => t.id === target);
      v.focus();
      v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, at)).scrollIntoView());
      await window.__quiet();
      return clause ? `Clause ${clause.number}` : null;)js"},
    {"inside the first use of a defined term", R"js(
      const v = window.__ov.view, defs = [...v.dom.querySelectorAll(".definition[data-term]")];
      let span = null, term = null;
      for (const t of window.__ov.shown().view.terms) {
        const def = defs.find((d) => d.textContent === t.text);
        span = def ? v.dom.querySelector(`.term-ref[data-term="${def.dataset.term}"]`) : null;
        if (span) { term = t; break; }
      }
      if (!span) return null;
      const at = v.posAtDOM(span, 0) + 1;
      v.focus();
      v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, at)).scrollIntoView());
      await window.__quiet();
      return `“${term.text}”`;)js"},
};

TEST_F(ReviewKeys, AltAloneAtAReferenceOrATermsUseOpensOneCardAndTheMenuBarDoesNotTakeIt) {
  // First the checks themselves: a click on the menu bar's first menu opens it, and they see it.
  ASSERT_EQ(menu_state(bar), "");
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  ASSERT_NE(items, nullptr);
  GtkWidget* first = GTK_WIDGET(items->data);
  g_list_free(items);
  int wx = 0, wy = 0, ox = 0, oy = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(first, window, 8, 8, &wx, &wy));
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  keys->move_pointer(ox + wx, oy + wy);
  keys->click();
  ASSERT_TRUE(pump_until([&] { return !menu_state(bar).empty(); }, 5000)) << "a click on the menu bar opened no menu";
  ASSERT_TRUE(keys->press(XK_Escape));
  keys->press(XK_Escape);
  ASSERT_TRUE(pump_until([&] { return menu_state(bar).empty(); }, 5000)) << menu_state(bar);
  keys->move_pointer(1580, 1180);
  focus();

  ASSERT_EQ(script(R"js(
    window.__quiet = () => new Promise((ok) => {
      const scroller = document.getElementById("editor"), end = performance.now() + 10000;
      let last = performance.now();
      const moved = () => { last = performance.now(); };
      scroller.addEventListener("scroll", moved);
      const look = () => {
        if (performance.now() - last < 500 && performance.now() < end) return void setTimeout(look, 100);
        scroller.removeEventListener("scroll", moved);
        ok();
      };
      look();
    });
    return true;)js"),
            Json(true));
  for (const CursorAt& c : cursor_places) {
    SCOPED_TRACE(c.name);
    auto head = script(c.place);
    ASSERT_TRUE(head && head->is_string()) << "no such place in the sample: " << (head ? head->dump() : "(no answer)");
    ASSERT_TRUE(until(page_focused)) << "the editor has no focus";
    ASSERT_EQ(script(card_count), Json(0));

    ASSERT_TRUE(keys->tap(XK_Alt_L));
    ASSERT_TRUE(until("return document.querySelectorAll('.peek').length > 0")) << "Alt alone opened no card";
    // It stays, alone, after the pointer's linger; the menu bar took nothing and the page kept the focus.
    pump_for(800);
    EXPECT_EQ(script(card_count), Json(1));
    EXPECT_EQ(script("return document.querySelector('.peek .peek-head')?.textContent ?? null"), *head);
    EXPECT_EQ(menu_state(bar), "") << "the menu bar took Alt";
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(window)));
    EXPECT_EQ(focus_widget(), "WebKitWebView");
    EXPECT_EQ(script(page_focused), Json(true)) << shown("return document.activeElement.outerHTML.slice(0, 120)");

    // Escape reaches the page, which closes the card.
    ASSERT_TRUE(keys->press(XK_Escape));
    EXPECT_TRUE(until("return document.querySelectorAll('.peek').length === 0")) << shown(card_count);
    EXPECT_EQ(menu_state(bar), "");
  }
  // Alt went to no menu item either.
  EXPECT_EQ(menus, std::vector<std::string>{});
}

TEST_F(ReviewKeys, CtrlAltBOpensSideBySideOnceAndPressedAgainClosesIt) {
  // Every run of the command counted, whether from the page's keys or from the menu.
  ASSERT_EQ(script(R"js(
    const r = window.__ov.runner, run = r.run.bind(r);
    window.__besideRuns = 0;
    r.run = (id) => { if (id === "side_by_side") window.__besideRuns++; return run(id); };
    return true;)js"),
            Json(true));
  // Tracking changes gives the redline its baseline, the version side by side shows.
  ASSERT_EQ(script("window.__ov.view.focus(); return true"), Json(true));
  ASSERT_TRUE(until(page_focused));
  ASSERT_TRUE(keys->press(XK_t, true, true));
  ASSERT_TRUE(until("const r = window.__ov.review(); return r?.counted === true && !!r.baseline", 60000))
      << shown("return window.__ov.review()?.baseline ?? null");

  // What shows, in one line: the body's class, the panes shown, their editors and heads, the runs.
  const std::string open_panes = R"js(
    return [document.body.classList.contains("side-by-side") ? "side-by-side" : "draft alone",
            `panes ${[...document.querySelectorAll("#beside")].filter((p) => !p.hidden).length}`,
            `editors ${document.querySelectorAll("#beside .ProseMirror").length}`,
            `heads ${document.querySelectorAll("#beside .beside-head").length}`,
            `runs ${window.__besideRuns}`].join(", ");)js";
  ASSERT_TRUE(keys->press(XK_b, true, false, true));
  ASSERT_TRUE(until("return document.body.classList.contains('side-by-side') && !!document.querySelector('#beside:not([hidden]) .ProseMirror')", 60000))
      << shown(open_panes);
  // Opened once: still open a moment later (a second run would close it), one pane with one editor.
  pump_for(1000);
  EXPECT_EQ(script(open_panes), Json("side-by-side, panes 1, editors 1, heads 1, runs 1")) << "menu: " << menus.size();
  EXPECT_TRUE(script("return document.querySelector('#beside .beside-name').textContent.startsWith('Before tracked changes, ')") == Json(true))
      << shown("return document.querySelector('#beside .beside-name').textContent");

  // Pressed again: closed, the editor focused.
  ASSERT_TRUE(keys->press(XK_b, true, false, true));
  ASSERT_TRUE(until("return !document.body.classList.contains('side-by-side')")) << shown(open_panes);
  pump_for(600);
  EXPECT_EQ(script(open_panes), Json("draft alone, panes 0, editors 0, heads 0, runs 2"));
  EXPECT_EQ(script(page_focused), Json(true));
}

}  // namespace

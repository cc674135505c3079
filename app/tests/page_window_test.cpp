// The program's own page in its real window under a private X server: the six themes and Match System
// drawn (screenshots kept in window-shots/ beside the test), the desk, the sheet and the chrome where they
// belong, what the shell is told of them, the system's dark and high contrast settings followed, the web
// view's zoom untouched by the zoom keys (which zoom the draft instead), no inline script under the policy
// while the theme's properties apply, and files dragged over the window shown by the drop frame until they
// leave or drop.

#include <gtest/gtest.h>

// Before X11's headers, whose macros (None) would clash with the core's names.
#include "ov_app/app.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "ov_app/shell_config.hpp"
#include "ov_webview/gtk_shell.hpp"
#include "window/window_support.hpp"
#include "xvfb.hpp"

OV_DECLARE_EMBEDDED(page)

namespace {

namespace fs = std::filesystem;
using namespace ov_webview;
using namespace ov_app::window_test;

struct Rgb8 {
  int r, g, b;
  bool operator==(const Rgb8&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Rgb8& c) {
  return o << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb8 hex(const std::string& text) {
  auto c = parse_hex_colour(text);
  return c ? Rgb8{c->r, c->g, c->b} : Rgb8{-1, -1, -1};
}

Rgb8 pixel(const Image& img, double x, double y) {
  int px = static_cast<int>(x), py = static_cast<int>(y);
  if (px < 0 || py < 0 || px >= img.width || py >= img.height) return {-1, -1, -1};
  std::uint32_t v = img.argb[static_cast<std::size_t>(py) * img.width + px];
  return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
}

// The page the program carries: its markup, and under /assets/ the scripts (each with its source map and
// its digest for the policy; the self-check runner's not named by the markup), the style sheet and the
// sixteen font faces.
TEST(EmbeddedPage, CarriesTheMarkupScriptsWithMapsStyleSheetAndFonts) {
  const EmbeddedBundle& page = ov_embedded::page();
  auto html = page.read("/index.html");
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<title>Orvane</title>"), std::string::npos);
  std::size_t scripts = 0, fonts = 0, sheets = 0;
  for (const EmbeddedFile& f : page.files()) {
    std::string_view p = f.path;
    EXPECT_TRUE(p == "/index.html" || p.starts_with("/assets/")) << p;
    if (p.ends_with(".js")) {
      ++scripts;
      EXPECT_NE(page.find(std::string(p) + ".map"), nullptr) << p;
      // The self-check runner is fetched only in self-test mode; every other script at once.
      if (p.starts_with("/assets/smoke-"))
        EXPECT_EQ(html->find(std::string(p)), std::string::npos) << p << " is loaded with the page";
      else
        EXPECT_NE(html->find(std::string(p)), std::string::npos) << p << " is neither loaded nor fetched ahead";
    }
    if (p.ends_with(".ttf")) ++fonts;
    if (p.ends_with(".css")) ++sheets;
    EXPECT_TRUE(page.read(p).has_value()) << p;
  }
  EXPECT_GE(scripts, 1u);
  EXPECT_EQ(page.script_digests().size(), scripts);
  EXPECT_EQ(fonts, 16u);
  EXPECT_EQ(sheets, 1u);
}

// The program's window on its embedded page, with the private X server and data folders it runs in.
class PageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    folders.emplace("ov_app_window", true);
    shots = fs::path(OV_WINDOW_SHOTS);
    fs::create_directories(shots);
  }
  void TearDown() override {
    app.reset();
    shell.reset();
    folders.reset();
  }

  // Opens the window on the page, beside the screen's top-left corner, and waits for the page.
  void open() {
    ASSERT_TRUE(display_available());
    config = ov_app::shell_config(ov_embedded::page());
    auto created = GtkShell::create(config);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    shell = std::move(*created);
    shell->on_file_drop([this](std::vector<fs::path> paths) { dropped = std::move(paths); });
    // The page's calls: what it tells the shell of its theme is kept (and the desktop's theme left as the
    // test set it); every other command goes to the program's command layer, which opens the working
    // document of the private data folder.
    app = std::make_unique<ov_app::App>(*shell);
    ov_app::install_commands(*app);
    shell->set_command_handler([this](Call call) {
      if (call.command == "window_appearance") {
        const auto* body = std::get_if<JsonText>(&call.body);
        appearances.push_back(body ? Json::parse(body->text, nullptr, false) : Json());
        call.reply.json(nullptr);
        return;
      }
      ov_app::dispatch(*app, std::move(call));
    });
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
      if (gtk_widget_get_visible(GTK_WIDGET(t->data)) || !window) window = GTK_WIDGET(t->data);
    g_list_free(tops);
    ASSERT_NE(window, nullptr);
    gtk_window_move(GTK_WINDOW(window), 200, 0);
    shell->show();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }, 10000)) << "the window was not mapped";
    ASSERT_TRUE(pump_until([&] {
      return script("return document.body.hasAttribute('data-ready') && window.__ov?.page?.coreDocument === true") == Json(true);
    }, 120000)) << "the page did not start on the core's document";
  }

  // Runs the body of an async function in the page; its result, or none.
  std::optional<Json> script(const std::string& body, int ms = 20000) { return run_script(*shell, body, ms); }

  std::optional<Image> snapshot() {
    std::optional<Image> img;
    bool done = false;
    shell->snapshot([&](std::optional<Image> i) {
      img = std::move(i);
      done = true;
    });
    pump_until([&] { return done; }, 20000);
    return img;
  }

  // Chooses a theme ("system" follows the desktop), waits for it to be drawn and answers what the page
  // says of it: its id, its desk, sheet and chrome colours and a point of each on screen.
  Json choose(const std::string& id) {
    auto j = script("window.ov.themes.choose(" + Json(id).dump() + ");" + R"js(
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const root = getComputedStyle(document.documentElement);
      const prop = (n) => root.getPropertyValue(n).trim();
      const ed = document.getElementById("editor").getBoundingClientRect();
      const sheet = document.querySelector(".ProseMirror").getBoundingClientRect();
      const st = document.getElementById("status").getBoundingClientRect();
      return { theme: window.ov.themes.current.id, desk: prop("--desk"), sheet: prop("--sheet"), chrome: prop("--chrome"),
        deskAt: [ed.left + 6, ed.top + 6], sheetAt: [sheet.left + 10, sheet.top + 10], chromeAt: [st.right - 4, st.top + st.height / 2],
        dark: matchMedia("(prefers-color-scheme: dark)").matches, more: matchMedia("(prefers-contrast: more)").matches };)js");
    return j.value_or(Json());
  }

  // Checks a screenshot of the theme in use: something drawn, the desk, the sheet and the chrome each
  // where it belongs. Keeps it as <name>.png.
  void check_shot(const Json& t, const std::string& name) {
    SCOPED_TRACE(name + ": " + t.dump());
    ASSERT_TRUE(t.is_object());
    auto img = snapshot();
    ASSERT_TRUE(img.has_value()) << "no snapshot";
    img->write_png((shots / (name + ".png")).string());
    EXPECT_GT(img->distinct_colours(), 64u) << "the window looks blank";
    auto at = [&](const char* key) { return pixel(*img, t[key][0].get<double>(), t[key][1].get<double>()); };
    EXPECT_EQ(at("deskAt"), hex(t["desk"].get<std::string>()));
    EXPECT_EQ(at("sheetAt"), hex(t["sheet"].get<std::string>()));
    EXPECT_EQ(at("chromeAt"), hex(t["chrome"].get<std::string>()));
  }

  ovtest::Xvfb x;
  std::optional<PrivateFolders> folders;
  fs::path shots;
  ShellConfig config;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<ov_app::App> app;
  GtkWidget* window = nullptr;
  std::vector<fs::path> dropped;
  std::vector<Json> appearances;
};

TEST_F(PageWindow, EveryThemeDrawnOnALightDesktop) {
  open();
  for (const char* id : {"light", "paper", "dark", "night", "contrast-light", "contrast-dark"}) {
    Json t = choose(id);
    EXPECT_EQ(t.value("theme", ""), id);
    check_shot(t, id);
  }
  // Dark, then Match System on a light desktop: the page settles on Light, and the shell is told so
  // within a few calls, the last of them naming the light desk.
  choose("dark");
  ASSERT_FALSE(appearances.empty());
  EXPECT_EQ(appearances.back(), Json::parse(R"({"choice":"dark","scheme":"dark","background":"#131313"})"));
  std::size_t told = appearances.size();
  Json sys = choose("system");
  EXPECT_EQ(sys.value("theme", ""), "light");
  EXPECT_EQ(sys.value("dark", true), false);
  pump_for(300);
  EXPECT_GE(appearances.size(), told + 1);
  EXPECT_LE(appearances.size(), told + 3) << "the page kept telling the shell its theme";
  EXPECT_EQ(appearances.back(), Json::parse(R"({"choice":"system","scheme":"light","background":"#e9e9e7"})"));
  check_shot(sys, "system-light-desktop");

  // No inline script runs under the page's policy, while the theme's properties set by script apply.
  auto inline_run = script(R"js(
    const s = document.createElement("script");
    s.textContent = "window.inlineRan = true";
    document.head.append(s);
    await new Promise((ok) => setTimeout(ok, 50));
    return { ran: window.inlineRan === true, desk: getComputedStyle(document.body).backgroundColor };)js");
  ASSERT_TRUE(inline_run.has_value());
  EXPECT_EQ((*inline_run)["ran"], false);
  EXPECT_EQ((*inline_run)["desk"], "rgb(233, 233, 231)");
}

TEST_F(PageWindow, ZoomKeysLeaveTheWebViewAsItIs) {
  open();
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int event, err, major, minor;
  ASSERT_TRUE(XTestQueryExtension(d, &event, &err, &major, &minor)) << "the X server has no XTest extension";
  XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
  XFlush(d);
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5000)) << "no keyboard focus";
  auto width = [&] { return script("window.ov.view.focus(); return innerWidth;"); };
  auto draft_zoom = [&] {
    auto z = script("return getComputedStyle(document.documentElement).getPropertyValue('--doc-zoom').trim()");
    return z && z->is_string() ? z->get<std::string>() : std::string("?");
  };
  auto before = width();
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(draft_zoom(), "1");
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  // Each key, and the draft's zoom after it: Ctrl+= one step up, Ctrl+- one step down.
  for (auto [key, want] : {std::pair{XK_equal, "1.1"}, std::pair{XK_equal, "1.25"}, std::pair{XK_minus, "1.1"}}) {
    KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(pump_until([&] { return draft_zoom() == want; }, 3000)) << "the draft's zoom is " << draft_zoom() << ", not " << want;
  }
  EXPECT_EQ(width(), before) << "the web view was zoomed";
  EXPECT_DOUBLE_EQ(shell->zoom(), 1.0);
}

TEST_F(PageWindow, MatchSystemFollowsADarkDesktopAndItsHighContrastTheme) {
  // A dark desktop: GTK's dark preference, which WebKitGTK reports as prefers-color-scheme: dark.
  ASSERT_TRUE(display_available());
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  open();
  Json night = choose("system");
  EXPECT_EQ(night.value("theme", ""), "night");
  EXPECT_EQ(night.value("dark", false), true);
  check_shot(night, "system-dark-desktop");
  // The desktop's high contrast theme: WebKitGTK reports prefers-contrast: more.
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "HighContrast", nullptr);
  ASSERT_TRUE(pump_until([&] { return choose("system").value("theme", "") == "contrast-dark"; }, 10000))
      << choose("system").dump();
  check_shot(choose("system"), "system-dark-high-contrast");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  ASSERT_TRUE(pump_until([&] { return choose("system").value("theme", "") == "contrast-light"; }, 10000))
      << choose("system").dump();
  check_shot(choose("system"), "system-light-high-contrast");
}

// A file dragged from another program (a child process standing in for a file manager), by the X
// server's own pointer: the drop frame shows while it is over the window and goes when it leaves; a
// second drag dropped on the window hands the shell the file and takes the frame away.
TEST_F(PageWindow, FilesDraggedOverTheWindowShowTheDropFrameUntilTheyLeaveOrDrop) {
  open();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(OV_DRAG_SOURCE, OV_DRAG_SOURCE, "file:///tmp/Contract%20draft.docx", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string said;
  ASSERT_TRUE(pump_until([&] {
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
    return said.find("ready") != std::string::npos;
  }, 20000)) << "the drag source did not start";
  pump_for(300);

  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  auto move = [&](int px, int py) {
    XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
    XFlush(d);
    pump_for(60);
  };
  auto button = [&](bool down) {
    XTestFakeButtonEvent(d, 1, down, CurrentTime);
    XFlush(d);
    pump_for(100);
  };
  auto dropping = [&] { return script("return document.body.classList.contains('dropping')"); };

  EXPECT_EQ(dropping(), Json(false));
  move(75, 75);
  button(true);
  for (int px = 80; px <= 500; px += 30) move(px, 75 + (px - 75) / 2);
  EXPECT_TRUE(pump_until([&] { move(520, 300); return dropping() == Json(true); }, 5000)) << "no drop frame over the window";
  auto frame = script("return getComputedStyle(document.body, '::after').content");
  EXPECT_EQ(frame, Json("\"Drop to open the Word or PDF document\""));
  if (auto shot = snapshot()) shot->write_png((shots / "drop-frame.png").string());
  // Back over the source: the files left the window.
  for (int px = 500; px >= 80; px -= 30) move(px, 75);
  EXPECT_TRUE(pump_until([&] { move(70, 70); return dropping() == Json(false); }, 5000)) << "the frame stayed after the files left";
  button(false);
  pump_for(1500);  // the cancelled drag's icon slides back first
  EXPECT_TRUE(dropped.empty());

  // Dropped on the window: the shell takes the file, and the frame goes.
  move(75, 75);
  button(true);
  for (int px = 80; px <= 600; px += 30) move(px, 75 + (px - 75) / 2);
  EXPECT_TRUE(pump_until([&] { move(620, 350); return dropping() == Json(true); }, 5000));
  button(false);
  EXPECT_TRUE(pump_until([&] { return !dropped.empty(); }, 5000)) << "the drop did not reach the shell";
  EXPECT_EQ(dropped, std::vector<fs::path>{fs::path("/tmp/Contract draft.docx")});
  EXPECT_TRUE(pump_until([&] { return dropping() == Json(false); }, 5000)) << "the frame stayed after the drop";

  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  ::close(out[0]);
}

}  // namespace

// The executable: with the first argument `mcp` the agent bridge; otherwise the one window on
// the embedded page. A second launch hands its arguments to the running one and ends.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ov_app/app.hpp"
#include "ov_app/entry.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_webview/folders.hpp"
#include "ov_webview/gtk_shell.hpp"
#include "ov_webview/single_instance.hpp"

OV_DECLARE_EMBEDDED(page)

namespace {

// OV_SMOKE unset, empty or "0" is normal operation; anything else is a self-test run, whose
// window is never shown and which runs without the single-instance hand-over.
bool self_test() {
  const char* v = std::getenv("OV_SMOKE");
  return v && *v && std::string_view(v) != "0";
}

ov_webview::MenuBar start_menu() {
  using namespace ov_webview;
  return {
      Submenu{"File", {StandardItem{Standard::close_window}, StandardItem{Standard::quit}}},
      Submenu{"Edit",
              {StandardItem{Standard::undo}, StandardItem{Standard::redo}, Separator{},
               StandardItem{Standard::cut}, StandardItem{Standard::copy}, StandardItem{Standard::paste},
               StandardItem{Standard::select_all}}},
      Submenu{"Window", {StandardItem{Standard::minimize}, StandardItem{Standard::maximize}}},
      Submenu{"Help", {StandardItem{Standard::about}}},
  };
}

int desktop(const std::vector<std::string>& args) {
  if (!ov_webview::display_available()) {
    std::fputs("Orvane could not open its window because no graphical display was found; "
               "start it from a desktop session or set DISPLAY.\n",
               stderr);
    return 1;
  }

  // The first launch listens; a later one passes its arguments on and ends. A failure here is
  // silent: the program then simply runs on its own.
  std::unique_ptr<ov_webview::InstanceListener> listener;
  std::atomic<ov_webview::Shell*> running{nullptr};
  if (!self_test()) {
    auto folder = ov_webview::instance_folder(ov_webview::default_data_dir(ov_app::data_folder_name));
    if (folder) {
      std::error_code ec;
      ov_webview::HandOver mine{args, std::filesystem::current_path(ec).string()};
      auto claim = ov_webview::claim_single_instance(*folder, ov_app::data_folder_name, mine,
                                                     [&running](ov_webview::HandOver) {
                                                       if (auto* s = running.load()) s->present();
                                                     });
      if (claim && std::holds_alternative<ov_webview::HandedOver>(*claim)) return 0;
      if (claim) listener = std::move(std::get<std::unique_ptr<ov_webview::InstanceListener>>(*claim));
    }
  }

  auto config = ov_app::shell_config(ov_embedded::page());
  // The self-test window is never shown, yet its page must not be slowed as a hidden one is.
  if (self_test()) config.window.background_throttling = false;
  auto shell = ov_webview::GtkShell::create(config);
  if (!shell) {
    std::fprintf(stderr, "error while building the app: %s\n", shell.error().text.c_str());
    return 101;
  }
  if (auto m = (*shell)->set_menu(start_menu()); !m) {
    std::fprintf(stderr, "error while building the app: %s\n", m.error().text.c_str());
    return 101;
  }
  // The page's commands; the handle goes before the shell, once its tasks have ended.
  ov_app::App app(**shell);
  ov_app::install_commands(app);
  ov_app::attach(app);
  running = shell->get();
  if (!self_test()) (*shell)->show();
  int code = (*shell)->run();
  running = nullptr;
  listener.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return ov_app::main(std::span(args).subspan(1), [&] { return desktop(args); });
}

// The program as it runs, on a small test page instead of the editor. OV_PROBE_WINDOW_LABEL
// renames the window's configuration entry, for the start-up test of a missing "main" window.

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ov_app/desktop.hpp"
#include "ov_app/entry.hpp"
#include "ov_app/shell_config.hpp"

OV_DECLARE_EMBEDDED(probe_page)

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return ov_app::main(std::span(args).subspan(1), [&] {
    return ov_app::run(args, [] {
      auto config = ov_app::shell_config(ov_embedded::probe_page());
      if (const char* label = std::getenv("OV_PROBE_WINDOW_LABEL")) config.window.label = label;
      return config;
    });
  });
}

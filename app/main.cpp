// The executable: with the first argument `mcp` the agent bridge; otherwise the desktop
// application on the embedded page.

#include <span>
#include <string>
#include <vector>

#include "ov_app/desktop.hpp"
#include "ov_app/entry.hpp"
#include "ov_webview/embedded.hpp"

OV_DECLARE_EMBEDDED(page)

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return ov_app::main(std::span(args).subspan(1), [&] { return ov_app::run(args, ov_embedded::page()); });
}

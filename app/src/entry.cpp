/*
 * Picks what the program runs as: a first argument of "mcp" starts the agent bridge on the
 * standard streams, anything else starts the desktop. The bridge itself and its default socket
 * come from one shared seam, which must be filled before `main` is called. The bridge ends with 2
 * when the grant is missing, 1 for other failures and 0 on success.
 */
#include "ov_app/entry.hpp"

#include <iostream>

namespace ov_app {

McpSeam& mcp_seam() {
  static McpSeam seam;
  return seam;
}

int mcp_main(std::span<const std::string> args, const McpSeam& seam, std::istream& in, std::ostream& out,
             std::ostream& err) {
  std::optional<std::string> grant;
  std::optional<std::filesystem::path> socket;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option's value is the next argument; as the last argument it has none, and an earlier
    // value goes too.
    if (args[i] == "--grant") {
      grant = i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
      ++i;
    } else if (args[i] == "--socket") {
      socket = i + 1 < args.size() ? std::optional<std::filesystem::path>(args[i + 1]) : std::nullopt;
      ++i;
    }
  }
  if (!grant) {
    err << "Start it as Orvane shows it under Review \u203a Agent Access\u2026: mcp --grant CODE\n";
    return 2;
  }
  // A socket given as an argument wins; the seam is asked only when there is none.
  if (!socket && seam.default_socket_path) socket = seam.default_socket_path();
  if (!socket) {
    err << "The app's link could not be found: give it with --socket.\n";
    return 1;
  }
  if (!seam.run) {
    err << "this program was built without the agent bridge\n";
    return 1;
  }
  if (auto r = seam.run(in, out, *socket, *grant); !r) {
    err << r.error() << "\n";
    return 1;
  }
  return 0;
}

int mcp_main(std::span<const std::string> args) {
  return mcp_main(args, mcp_seam(), std::cin, std::cout, std::cerr);
}

int main(std::span<const std::string> args, const std::function<int()>& desktop) {
  if (!args.empty() && args.front() == "mcp") return mcp_main(args.subspan(1));
  return desktop();
}

}  // namespace ov_app

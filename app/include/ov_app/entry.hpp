#pragma once
// The process entry and the agent bridge's arguments. Started with the first argument `mcp`,
// the program serves the Model Context Protocol on its standard input and output for an agent
// client and ends; started any other way it is the desktop application.

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace ov_app {

// What the bridge needs of the agent link: the default socket path and the protocol loop.
// The agent link fills it; a part left empty counts as "none found" and "failed".
struct McpSeam {
  // The agent link's socket path when none is given, or none.
  std::function<std::optional<std::filesystem::path>()> default_socket_path;
  // Serves the protocol on `in` and `out` until `in` ends, connecting the link when a request
  // needs it; the error text when the loop fails on input or output.
  std::function<std::expected<void, std::string>(std::istream& in, std::ostream& out,
                                                 const std::filesystem::path& socket, const std::string& grant)>
      run;
};

// The seam the process uses.
McpSeam& mcp_seam();

// The bridge: the arguments after `mcp`; answers the exit code (0 done, 1 no link or a failed
// loop, 2 no grant code).
int mcp_main(std::span<const std::string> args, const McpSeam& seam, std::istream& in, std::ostream& out,
             std::ostream& err);
// With the process's seam and standard streams.
int mcp_main(std::span<const std::string> args);

// The entry: `args` without the program's own path. A first argument exactly "mcp" runs the
// bridge before anything touches the display; otherwise `desktop` runs.
int main(std::span<const std::string> args, const std::function<int()>& desktop);

}  // namespace ov_app

/*
 * Checks how `mcp_main` reads its arguments and picks its exit code, and which first argument
 * makes the process run the bridge and not the desktop. `Bridge` stands for everything outside:
 * its seam gives a default socket path and a run function, and both note how they were called.
 * Each table row gets its own `Bridge` and string streams, so nothing carries over between rows.
 * The second test needs no seam and tells the two ways apart by a desktop function that answers 7.
 */
#include <sstream>
#include <vector>

#include "ov_app/entry.hpp"
#include "support.hpp"

namespace {

using namespace ov_app;

// These two texts are compared with the whole error stream, so the closing newline counts and
// nothing else may be printed beside them.
const std::string usage = "Start it as Orvane shows it under Review \u203a Agent Access\u2026: mcp --grant CODE\n";
const std::string no_link = "The app's link could not be found: give it with --socket.\n";

// The functions in the seam hold a pointer to this object, so it must outlive them and stay where
// it is.
struct Bridge {
  std::optional<fs::path> default_path = fs::path("/run/default.sock");
  std::optional<std::string> failure;
  int defaults_asked = 0;
  // These stay empty until the run function is called, so an empty grant in a table row means that
  // the link was never started.
  std::optional<fs::path> socket;
  std::optional<std::string> grant;
  std::string input_seen;

  McpSeam seam() {
    McpSeam s;
    s.default_socket_path = [this] {
      ++defaults_asked;
      return default_path;
    };
    s.run = [this](std::istream& in, std::ostream& out, const fs::path& sock,
                   const std::string& code) -> std::expected<void, std::string> {
      socket = sock;
      grant = code;
      std::getline(in, input_seen);
      out << "{\"jsonrpc\":\"2.0\"}\n";
      // The failure comes after the input was read and the reply written, as when a link breaks
      // midway; such a row still has output to check.
      if (failure) return std::unexpected(*failure);
      return {};
    };
    return s;
  }
};

TEST(McpBridge, ReadsItsArgumentsAndAnswersTheExitCodes) {
  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> default_path;
    std::optional<std::string> failure;
    int code;
    std::string err;
    std::optional<std::string> grant;
    std::optional<fs::path> socket;
    int defaults_asked;
  };
  const fs::path d = "/run/default.sock";
  // Code 2 is for arguments without a usable grant, 1 for a missing socket path or a failed run,
  // and 0 for a clean end. The default path is asked for only when it is needed: never with a
  // usage error or a given socket. In the row `--grant G --socket` the last option has no value,
  // so the default is asked once, is absent, and the code is 1.
  const Case cases[] = {
      {{"--grant", "AB12-CD34"}, d, {}, 0, "", "AB12-CD34", d, 1},
      {{"--grant"}, d, {}, 2, usage, {}, {}, 0},
      {{}, d, {}, 2, usage, {}, {}, 0},
      {{"--grant", "X", "--grant"}, d, {}, 2, usage, {}, {}, 0},  // a last option drops the earlier value
      {{"--grant", "first", "--grant", "second"}, d, {}, 0, "", "second", d, 1},
      {{"--socket", "/tmp/s.sock", "--grant", "G"}, d, {}, 0, "", "G", fs::path("/tmp/s.sock"), 0},
      {{"stray", "--grant", "G", "--verbose"}, d, {}, 0, "", "G", d, 1},  // unknown text is skipped
      {{"--grant", "--socket"}, d, {}, 0, "", "--socket", d, 1},          // a value is the next argument
      {{"--grant", "G"}, std::nullopt, {}, 1, no_link, {}, {}, 1},
      {{"--grant", "G", "--socket"}, std::nullopt, {}, 1, no_link, {}, {}, 1},
      {{"--grant", "G"}, d, "broken pipe", 1, "broken pipe\n", "G", d, 1},
  };
  for (const auto& c : cases) {
    Bridge b;
    b.default_path = c.default_path;
    b.failure = c.failure;
    std::istringstream in("{\"method\":\"initialize\"}\n");
    std::ostringstream out, err;
    std::string name;
    for (auto& a : c.args) name += a + " ";
    EXPECT_EQ(mcp_main(c.args, b.seam(), in, out, err), c.code) << name;
    EXPECT_EQ(err.str(), c.err) << name;
    EXPECT_EQ(b.grant, c.grant) << name;
    EXPECT_EQ(b.socket, c.socket) << name;
    EXPECT_EQ(b.defaults_asked, c.defaults_asked) << name;
    if (b.grant) {
      // getline takes the newline off, so the line is compared without it.
      EXPECT_EQ(b.input_seen, "{\"method\":\"initialize\"}");
      EXPECT_EQ(out.str(), "{\"jsonrpc\":\"2.0\"}\n");
    }
  }
}

TEST(ProcessEntry, OnlyAnExactFirstMcpRunsTheBridge) {
  // Case, a trailing space and the position all count: "Mcp", "mcp " and an "mcp" in second place
  // start the desktop.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"mcp"}, true},         {{"mcp", "--grant", "G"}, true}, {{"MCP"}, false}, {{"Mcp"}, false},
      {{"mcp "}, false},       {{"x", "mcp"}, false},           {{}, false},      {{"--mcp"}, false},
      {{"Contract.ovdoc"}, false},
  };
  // The process's seam is empty here: the bridge answers without any agent link.
  for (const auto& [args, bridge] : cases) {
    bool desktop = false;
    int code = ov_app::main(args, [&] {
      desktop = true;
      return 7;
    });
    EXPECT_EQ(desktop, !bridge) << (args.empty() ? "" : args[0]);
    // Seven can only come from the desktop function. For the bridge any failure will do: `mcp`
    // alone lacks a grant, while `mcp --grant G` gets as far as the empty seam.
    if (!bridge) EXPECT_EQ(code, 7);
    else EXPECT_NE(code, 0);
  }
}

}  // namespace

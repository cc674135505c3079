/*
 * Builds the page's content security policy from script digests and reads hex colours.
 */
#include "ov_webview/config.hpp"

#include "ov_webview/shell.hpp"

namespace ov_webview {

std::string content_security_policy(std::span<const std::string_view> script_digests) {
  std::string script_src = "'self' 'wasm-unsafe-eval'";
  for (auto d : script_digests) {
    // Each digest is appended as it stands, so it must arrive as a quoted CSP source such as
    // 'sha256-...'.
    script_src += ' ';
    script_src += d;
  }
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src ipc: " +
         std::string(ipc_origin);
}

std::optional<Rgb> parse_hex_colour(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "#1a2B3c" the first pair gives 1 * 16 + 10 = 26, and the whole reads as Rgb{26, 43, 60}.
    v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{v[0], v[1], v[2]};
}

}  // namespace ov_webview

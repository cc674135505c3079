/*
 * Turns file URIs, singly or as a newline-separated list, into local filesystem paths. The list
 * reader splits and trims the lines and hands each to the single-URI parser, which checks scheme
 * and host, cuts off query and fragment, and percent-decodes last. An entry that names no absolute
 * local path gives no value and is left out of the list.
 */
#include "ov_webview/uri.hpp"

#include <string>

namespace ov_webview {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
  if (uri.size() < 5 || !iequals(uri.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;  // no path
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;  // opaque: no absolute path
  // Cut before decoding, so an encoded mark stays in the file name: /a%23b becomes /a#b.
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // The bounds checks make a cut-off escape such as a final %2 fail like a bad digit, and the
      // whole URI is refused. %20 gives 2 * 16 + 0 = 32, a space.
      int hi = i + 1 < rest.size() ? hex(rest[i + 1]) : -1;
      int lo = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      char c = static_cast<char>(hi * 16 + lo);
      if (c == '\0') return std::nullopt;  // never a path byte
      path += c;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return std::filesystem::path(path);
}

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> out;
  while (!list.empty()) {
    auto nl = list.find('\n');
    // Without a newline nl is npos, so this takes all that is left and the next line empties the
    // list, which ends the loop.
    std::string_view line = list.substr(0, nl);
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto p = file_uri_to_path(line)) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace ov_webview

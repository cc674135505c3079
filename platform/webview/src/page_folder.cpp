/*
 * Reads files of a page folder by URL-style path and computes digests of the scripts in it. A
 * requested path is first checked segment by segment as text, then resolved on disk and compared
 * with the resolved folder, and only then read. Both public functions load bytes through slurp, so
 * they share its size limit.
 */
#include "ov_webview/page_folder.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ov_webview {

namespace fs = std::filesystem;

namespace {

// The page's files are small; anything much larger is not one of them.
constexpr std::uintmax_t max_file_bytes = 64u << 20;

// Refusing a leading dot rules out ".", ".." and hidden files in one test.
bool plain_segment(std::string_view s) {
  if (s.empty() || s.front() == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

std::optional<std::string> slurp(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size > max_file_bytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string; nullopt is kept for files that are too large or cannot be
  // opened.
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

}  // namespace

std::optional<std::string> read_page_folder_file(const fs::path& folder, std::string_view path) {
  if (folder.empty() || !path.starts_with('/')) return std::nullopt;
  fs::path rel;
  for (std::string_view rest = path.substr(1); !rest.empty();) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (!plain_segment(seg)) return std::nullopt;
    rel /= std::string(seg);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // "/a/" would otherwise end the loop here and be read as "/a".
    if (slash != std::string_view::npos && rest.empty()) return std::nullopt;  // a trailing "/"
  }
  if (rel.empty()) return std::nullopt;
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // canonical resolves links and fails when the file does not exist.
  fs::path file = fs::canonical(root / rel, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // A link inside the folder may not lead out of it.
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // The comparison goes by path component, so a root of /srv/page does not match /srv/page2/x.js.
  if (r != root.end()) return std::nullopt;
  return slurp(file);
}

// Returns quoted sources in the form Content-Security-Policy uses for hashes, sorted so that
// directory order does not affect the result. Unreadable scripts are left out.
std::vector<std::string> page_folder_script_digests(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto ext = it->path().extension();
    if (!it->is_regular_file() || (ext != ".js" && ext != ".mjs")) continue;
    auto bytes = slurp(it->path());
    if (!bytes) continue;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes->data(), bytes->size(), md, &len, EVP_sha256(), nullptr);
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1] = {};
    // Writes base64 with a closing NUL: the 32 bytes of SHA-256 become 44 characters.
    EVP_EncodeBlock(b64, md, static_cast<int>(len));
    out.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ov_webview

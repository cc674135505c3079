/*
 * Finds the files of an embedded bundle by path, decompresses them with Brotli where needed, and
 * picks a media type from a path's extension.
 */
#include "ov_webview/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace ov_webview {

// Binary search, so files_ must be sorted by path; in an unsorted list a file that exists could
// look absent.
const EmbeddedFile* EmbeddedBundle::find(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedBundle::read(std::string_view path) const {
  const EmbeddedFile* f = find(path);
  if (!f) return std::nullopt;
  if (!f->compressed) return std::string(f->stored);
  // The buffer has exactly the recorded size, so data that decodes to more fails in Brotli and
  // data that decodes to less fails the comparison below; no partial file is returned.
  std::string out(f->size, '\0');
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(f->stored.size(),
                                    reinterpret_cast<const std::uint8_t*>(f->stored.data()),
                                    &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != f->size) return std::nullopt;
  return out;
}

std::string_view media_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot starts no extension: ".css" gets the default type, while "a.min.js" matches on
  // its last dot as ".js". Case counts, so "A.PNG" also gets the default.
  if (dot != std::string_view::npos && dot != 0) {
    auto ext = name.substr(dot);
    for (auto& [e, t] : types)
      if (e == ext) return t;
  }
  return "application/octet-stream";
}

}  // namespace ov_webview

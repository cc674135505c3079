#pragma once
// Files carried inside the executable (generated at build time by ov_embed_files), looked up by
// their path ("/index.html", "/assets/…") and handed out decompressed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov_webview {

struct EmbeddedFile {
  std::string_view path;    // begins with "/"
  std::string_view stored;  // the bytes as carried (brotli when compressed)
  std::size_t size;         // the size once decompressed
  bool compressed;
};

class EmbeddedBundle {
 public:
  // `files` must be sorted by path (the generator writes them so).
  constexpr EmbeddedBundle(std::span<const EmbeddedFile> files,
                           std::span<const std::string_view> script_digests)
      : files_(files), digests_(script_digests) {}

  const EmbeddedFile* find(std::string_view path) const;
  // The decompressed bytes, or none for a path that is not carried (or bytes that do not
  // decompress to the recorded size).
  std::optional<std::string> read(std::string_view path) const;

  std::span<const EmbeddedFile> files() const { return files_; }
  // Each "'sha256-<base64>'", one per script, ready for a policy's script sources.
  std::span<const std::string_view> script_digests() const { return digests_; }

 private:
  std::span<const EmbeddedFile> files_;
  std::span<const std::string_view> digests_;
};

// The media type a path is served with, from its extension.
std::string_view media_type(std::string_view path);

}  // namespace ov_webview

#define OV_DECLARE_EMBEDDED(ident) \
  namespace ov_embedded {          \
  const ::ov_webview::EmbeddedBundle& ident(); \
  }

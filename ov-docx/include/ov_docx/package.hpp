#pragma once
// A Word package: the parts of a zip archive by name, read under fixed bounds and written back
// as a reproducible archive. Pure: bytes in, values out, no file access and no clock.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov_docx::package {

using Bytes = std::vector<std::uint8_t>;

// The bounds under which an archive is read.
struct Limits {
  std::uint64_t entry = 0;  // the most bytes one part may unpack to
  std::uint64_t total = 0;  // the most bytes all parts together may unpack to
  std::uint64_t parts = 0;  // the most entries the archive may hold, folders included
  friend bool operator==(const Limits&, const Limits&) = default;
};

// The one bound every reader of Word packages uses: 256 MiB a part, 1 GiB in all, 10000 entries.
inline constexpr Limits LIMITS{268'435'456, 1'073'741'824, 10'000};

class Package {
 public:
  // Part name (as the archive stores it, case and slashes kept) to bytes, in byte order of the names.
  std::map<std::string, Bytes, std::less<>> parts;

  // Unpacks an archive. Every entry is inflated through a reader that stops one byte past
  // `limits.entry`, so the sizes the archive declares are never trusted. The error is one
  // sentence fragment: "not a zip package: …", "entry {i}: …", "{part}: …",
  // "{part}: unpacks to more than {limit}; refused" or
  // "too many parts ({n}); this is not a document Word would write".
  static std::expected<Package, std::string> read_limited(std::span<const std::uint8_t> bytes,
                                                          const Limits& limits);

  // The bytes of the part with exactly this name (no normalisation), or none.
  std::optional<std::span<const std::uint8_t>> part(std::string_view name) const;
  // Stores a part, replacing one of the same name.
  void set(std::string name, Bytes bytes);
  // The archive: "[Content_Types].xml" first, then the other parts in name order; equal parts
  // always give equal bytes.
  Bytes write() const;
};

// The refusal's bound: "{n} MB" from 1 MiB up (rounded down), else "{n} bytes".
std::string limit_text(std::uint64_t limit);

// One entry of an archive being written; the bytes are borrowed for the call.
struct ZipEntry {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

// An in-memory zip archive of the entries in the order given. Each entry is deflated at level 6
// and dated 1980-01-01 00:00:00, with no extra field, attribute or comment, so the same entries
// always give the same bytes. Only running out of memory can stop it, and that ends the process.
Bytes write_zip(std::span<const ZipEntry> entries);

}  // namespace ov_docx::package

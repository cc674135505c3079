#include "ov_docx/package.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ov_model/utf8.hpp"
#include "package/cp437.hpp"
#include "text.hpp"

namespace ov_docx::package {
namespace {

constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::uint64_t kMiB = 1'048'576;
// How much one read asks of the inflater: large enough to be quick, small enough that a bounded
// entry never grows far past its bound.
constexpr std::uint64_t kChunk = 1 << 16;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using File = std::unique_ptr<zip_file_t, FileCloser>;

std::string fragment(const char* message) { return ov_docx::detail::fragment(message ? message : "unknown zip error"); }

std::string code_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string out = fragment(zip_error_strerror(&error));
  zip_error_fini(&error);
  return out;
}

bool is_folder(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string refused(std::string_view part, std::uint64_t limit) {
  std::string out(part);
  out += ": unpacks to more than ";
  out += limit_text(limit);
  out += "; refused";
  return out;
}

// Inflates an entry until its end or until `bound` bytes, whichever comes first. The declared
// size only reserves room, which costs nothing until it is written: the inflater fills the room
// a chunk at a time, and past it (a header that said too little) the bytes go through a chunk
// of the stack into an ordinary growing buffer. An empty entry allocates nothing.
std::expected<Bytes, std::string> read_bounded(zip_file_t* file, std::uint64_t hint, std::uint64_t bound) {
  Bytes data;
  data.reserve(static_cast<std::size_t>(std::min(hint, bound)));
  std::uint8_t chunk[kChunk];
  while (data.size() < bound) {
    const std::size_t at = data.size();
    const std::uint64_t room = data.capacity() - at;
    zip_int64_t got;
    if (room > 0) {
      const std::uint64_t want = std::min({room, kChunk, bound - at});
      data.resize(at + static_cast<std::size_t>(want));
      got = zip_fread(file, data.data() + at, want);
      data.resize(at + static_cast<std::size_t>(std::max<zip_int64_t>(got, 0)));
    } else {
      got = zip_fread(file, chunk, std::min(kChunk, bound - at));
      if (got > 0) data.insert(data.end(), chunk, chunk + got);
    }
    if (got < 0) return std::unexpected(fragment(zip_file_strerror(file)));
    if (got == 0) break;
  }
  if (data.capacity() - data.size() > data.size() / 8 + kChunk) data.shrink_to_fit();
  return data;
}

[[noreturn]] void out_of_memory() {
  // The writer works in memory on parts read under the package limits; the zip library fails
  // there only when memory is exhausted, which nothing can recover from.
  std::abort();
}

}  // namespace

std::string limit_text(std::uint64_t limit) {
  if (limit >= kMiB) return std::to_string(limit / kMiB) + " MB";
  return std::to_string(limit) + " bytes";
}

std::expected<Package, std::string> Package::read_limited(std::span<const std::uint8_t> bytes,
                                                          const Limits& limits) {
  // The zip library takes an empty source for a new, empty archive.
  if (bytes.empty()) return std::unexpected("not a zip package: " + code_message(ZIP_ER_NOZIP));

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string message = fragment(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected("not a zip package: " + message);
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    std::string message = fragment(zip_error_strerror(&error));
    zip_error_fini(&error);
    zip_source_free(source);
    return std::unexpected("not a zip package: " + message);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected("not a zip package: " + fragment(zip_strerror(archive.get())));
  if (static_cast<std::uint64_t>(count) > limits.parts)
    return std::unexpected("too many parts (" + std::to_string(count) +
                           "); this is not a document Word would write");

  Package package;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    File file(zip_fopen_index(archive.get(), index, 0));
    if (!file)
      return std::unexpected("entry " + std::to_string(i) + ": " + fragment(zip_strerror(archive.get())));
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (!raw)
      return std::unexpected("entry " + std::to_string(i) + ": " + fragment(zip_strerror(archive.get())));
    std::string_view stored(raw);
    if (is_folder(stored)) continue;
    std::string name = ov_model::utf8::is_valid(stored) ? std::string(stored)
                                                        : detail::cp437_to_utf8(stored);

    // The declared size only reserves room; the bound holds whatever it says.
    std::uint64_t hint = 0;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) hint = stat.size;
    auto data = read_bounded(file.get(), hint, limits.entry + 1);
    if (!data) return std::unexpected(name + ": " + data.error());
    if (data->size() > limits.entry) return std::unexpected(refused(name, limits.entry));
    total += data->size();
    if (total > limits.total) return std::unexpected(refused(name, limits.total));
    package.parts.insert_or_assign(std::move(name), std::move(*data));
  }
  return package;
}

std::optional<std::span<const std::uint8_t>> Package::part(std::string_view name) const {
  auto it = parts.find(name);
  if (it == parts.end()) return std::nullopt;
  return std::span<const std::uint8_t>(it->second);
}

void Package::set(std::string name, Bytes bytes) {
  parts.insert_or_assign(std::move(name), std::move(bytes));
}

Bytes Package::write() const {
  std::vector<ZipEntry> entries;
  entries.reserve(parts.size());
  if (auto it = parts.find(kContentTypes); it != parts.end()) entries.push_back({it->first, it->second});
  for (const auto& [name, bytes] : parts)
    if (name != kContentTypes) entries.push_back({name, bytes});
  return write_zip(entries);
}

Bytes write_zip(std::span<const ZipEntry> entries) {
  // The zip library writes nothing at all for an archive without entries; an empty archive is
  // its end record alone.
  if (entries.empty()) {
    Bytes out(22, 0);
    out[0] = 0x50, out[1] = 0x4B, out[2] = 0x05, out[3] = 0x06;
    return out;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!target) out_of_memory();
  // The archive borrows the target; it is kept past the archive's close to read the bytes.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) out_of_memory();
  zip_error_fini(&error);

  // 1980-01-01 00:00:00 in MS-DOS form: date = (year - 1980) << 9 | month << 5 | day, time 0.
  // Set directly: a time_t would be turned into local time.
  constexpr zip_uint16_t kDosTime = 0;
  constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
  for (const ZipEntry& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (!data) out_of_memory();
    const std::string name(entry.name);
    // ZIP_FL_OVERWRITE keeps a repeated name from failing. The zip library marks a name as UTF-8
    // when it is; told so outright it would refuse a name with a control character, which a
    // package read from a zip file may well carry.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(data);
      out_of_memory();
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0 ||
        // No permissions: the zip library would otherwise record rw-rw-rw- from a Unix system.
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, 0) != 0)
      out_of_memory();
  }
  if (zip_close(archive) != 0) out_of_memory();

  Bytes out;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(target, &stat) != 0 || zip_source_open(target) != 0) out_of_memory();
  out.resize(static_cast<std::size_t>(stat.size));
  zip_int64_t read = out.empty() ? 0 : zip_source_read(target, out.data(), out.size());
  zip_source_close(target);
  zip_source_free(target);
  if (read < 0 || static_cast<std::uint64_t>(read) != out.size()) out_of_memory();
  return out;
}

}  // namespace ov_docx::package

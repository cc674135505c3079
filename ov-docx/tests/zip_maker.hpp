#pragma once
// Zip archives written byte by byte for the package tests, so that each can carry exactly the
// fault it tests (lying sizes, a wrong checksum, a damaged stream, an encryption flag, code-page
// names, data descriptors) whatever a zip library would write.

#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov_docx::test {

struct RawEntry {
  RawEntry() = default;
  RawEntry(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}
  static RawEntry of_zeros(std::string n, std::uint64_t count) {
    RawEntry e(std::move(n), {});
    e.zeros = count;
    return e;
  }
  RawEntry& stored() { deflate = false; return *this; }
  RawEntry& described() { descriptor = true; return *this; }
  RawEntry& encrypt() { encrypted = true; return *this; }
  RawEntry& flag_utf8() { utf8_flag = true; return *this; }
  RawEntry& with_crc(std::uint32_t v) { crc = v; return *this; }
  RawEntry& claiming(std::uint32_t v) { size = v; return *this; }
  RawEntry& packed_as(std::string v) { packed = std::move(v); return *this; }

  std::string name;
  std::string data;          // the unpacked bytes (ignored when `zeros` is set)
  std::uint64_t zeros = 0;   // when set: this many zero bytes, compressed without being held
  bool deflate = true;       // false: stored
  bool descriptor = false;   // sizes and checksum in a data descriptor after the data
  bool encrypted = false;    // the encryption flag (with twelve bytes of header before the data)
  bool utf8_flag = false;    // general purpose bit 11
  std::optional<std::uint32_t> crc;    // written instead of the true checksum
  std::optional<std::uint32_t> size;   // unpacked size written instead of the true one
  std::optional<std::string> packed;   // the compressed bytes written instead of the true ones
};

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Raw deflate of the data, or of `zeros` zero bytes fed in pieces.
inline std::string deflate_raw(const RawEntry& e, std::uint32_t& crc, std::uint64_t& size) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  std::string buf(1 << 16, '\0');
  crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  auto pump = [&](const char* p, std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  if (e.zeros) {
    std::string block(1 << 20, '\0');
    std::uint64_t left = e.zeros;
    while (left) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n)));
      pump(block.data(), n, Z_NO_FLUSH);
      left -= n;
    }
    size = e.zeros;
  } else {
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    pump(e.data.data(), e.data.size(), Z_NO_FLUSH);
    size = e.data.size();
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

inline std::vector<std::uint8_t> make_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string packed;
    if (e.deflate) {
      packed = deflate_raw(e, crc, size);
    } else {
      packed = e.zeros ? std::string(e.zeros, '\0') : e.data;
      crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uInt>(packed.size())));
      size = packed.size();
    }
    if (e.packed) packed = *e.packed;
    if (e.encrypted) packed = std::string(12, '\x5A') + packed;
    const std::uint32_t wcrc = e.crc.value_or(crc);
    const auto wsize = static_cast<std::uint32_t>(e.size.value_or(static_cast<std::uint32_t>(size)));
    const auto csize = static_cast<std::uint32_t>(packed.size());
    const std::uint32_t flags = (e.encrypted ? 1u : 0u) | (e.descriptor ? 8u : 0u) | (e.utf8_flag ? 0x800u : 0u);
    const std::uint32_t method = e.deflate ? 8 : 0;
    const auto offset = static_cast<std::uint32_t>(out.size());
    // local header
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);       // time
    put16(out, 0x21);    // date 1980-01-01
    put32(out, e.descriptor ? 0 : wcrc);
    put32(out, e.descriptor ? 0 : csize);
    put32(out, e.descriptor ? 0 : wsize);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += packed;
    if (e.descriptor) {
      put32(out, 0x08074b50);
      put32(out, wcrc);
      put32(out, csize);
      put32(out, wsize);
    }
    // central directory record
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, wcrc);
    put32(central, csize);
    put32(central, wsize);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return {out.begin(), out.end()};
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace ov_docx::test

namespace ov_docx::test {

// One record of an archive's central directory, as written.
struct CentralRecord {
  std::string name;
  std::uint32_t made_by = 0;
  std::uint32_t flags = 0;
  std::uint32_t method = 0;
  std::uint32_t time = 0;
  std::uint32_t date = 0;
  std::uint32_t extra = 0;    // length of the extra field
  std::uint32_t comment = 0;  // length of the comment
  std::uint32_t internal = 0;
  std::uint32_t external = 0;
  std::uint32_t local_extra = 0;  // length of the local header's extra field
};

inline std::uint32_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | (std::uint32_t{b.at(at + 1)} << 8);
}
inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return get16(b, at) | (get16(b, at + 2) << 16);
}

// The central directory of an archive without a comment, in its order.
inline std::vector<CentralRecord> central_directory(const std::vector<std::uint8_t>& zip) {
  std::vector<CentralRecord> out;
  if (zip.size() < 22) return out;
  const std::size_t end = zip.size() - 22;
  if (get32(zip, end) != 0x06054b50) return out;
  const std::uint32_t count = get16(zip, end + 10);
  std::size_t at = get32(zip, end + 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (get32(zip, at) != 0x02014b50) break;
    CentralRecord r;
    r.made_by = get16(zip, at + 4);
    r.flags = get16(zip, at + 8);
    r.method = get16(zip, at + 10);
    r.time = get16(zip, at + 12);
    r.date = get16(zip, at + 14);
    const std::uint32_t name_len = get16(zip, at + 28);
    r.extra = get16(zip, at + 30);
    r.comment = get16(zip, at + 32);
    r.internal = get16(zip, at + 36);
    r.external = get32(zip, at + 38);
    const std::uint32_t local = get32(zip, at + 42);
    r.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                  zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_len));
    r.local_extra = get16(zip, local + 28);
    out.push_back(std::move(r));
    at += 46 + name_len + r.extra + r.comment;
  }
  return out;
}

}  // namespace ov_docx::test

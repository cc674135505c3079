// Byte writers and readers (LEB128, columns), CRC-32, the LZ block coder and UTF helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ov_crdt/result.hpp"
#include "ov_crdt/types.hpp"

namespace ov_crdt::base {

inline Error malformed(std::string m) { return Error{ErrorKind::Malformed, std::move(m)}; }
inline Error invalid(std::string m) { return Error{ErrorKind::InvalidArgument, std::move(m)}; }

struct Writer {
  Bytes out;
  void byte(std::uint8_t b) { out.push_back(b); }
  void uleb(std::uint64_t v) {
    if (v < 0x80) {  // most entries of every column
      out.push_back(static_cast<std::uint8_t>(v));
      return;
    }
    std::uint8_t b[10];
    std::size_t n = 0;
    while (v >= 0x80) { b[n++] = static_cast<std::uint8_t>(v | 0x80); v >>= 7; }
    b[n++] = static_cast<std::uint8_t>(v);
    out.insert(out.end(), b, b + n);
  }
  void sleb(std::int64_t v) { uleb((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void u64le(std::uint64_t v) { for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
  void raw(const void* p, std::size_t n) { auto* b = static_cast<const std::uint8_t*>(p); out.insert(out.end(), b, b + n); }
  void str(std::string_view s) { uleb(s.size()); raw(s.data(), s.size()); }
  void bytes(std::span<const std::uint8_t> b) { uleb(b.size()); raw(b.data(), b.size()); }
  void column(const Writer& w) { uleb(w.out.size()); raw(w.out.data(), w.out.size()); }
};

// Reader over a byte range. Every error names the absolute byte offset (base_ + pos).
class Reader {
 public:
  Reader(std::span<const std::uint8_t> d, std::size_t base = 0) : d_(d), base_(base) {}
  std::size_t left() const { return d_.size() - p_; }
  std::size_t pos() const { return base_ + p_; }
  bool done() const { return p_ == d_.size(); }
  std::span<const std::uint8_t> rest() const { return d_.subspan(p_); }  // the bytes not yet read
  Result<std::uint8_t> byte();
  Result<std::uint64_t> uleb() {
    // one-byte values are most of every column: read them inline
    if (p_ < d_.size() && d_[p_] < 0x80) return d_[p_++];
    return uleb_long();
  }
  Result<std::int64_t> sleb();
  Result<std::uint64_t> u64le();
  Result<std::string_view> str();        // validated UTF-8
  Result<std::span<const std::uint8_t>> bytes();
  Result<std::span<const std::uint8_t>> take(std::size_t n);
  Result<Reader> column() {              // uleb length + content
    // most columns of a small update are shorter than 128 bytes
    if (p_ < d_.size() && d_[p_] < 0x80 && d_[p_] < d_.size() - p_) {
      const std::size_t n = d_[p_], at = p_ + 1;
      p_ = at + n;
      return Reader(d_.subspan(at, n), base_ + at);
    }
    return column_long();
  }
  Error early() const;
  Result<void> finish() const;           // consumed exactly

 private:
  Result<std::uint64_t> uleb_long();
  Result<Reader> column_long();
  std::span<const std::uint8_t> d_;
  std::size_t base_;
  std::size_t p_ = 0;
};

// Column coders. Encoders take whole sequences; decoders want exactly `count` entries.
void rle_encode(Writer& w, const std::vector<std::uint64_t>& v);
void drle_encode(Writer& w, const std::vector<std::int64_t>& v);
void bool_encode(Writer& w, const std::vector<bool>& v);
// A count is 64-bit so that no build narrows it before it is checked against the column's bytes.
Result<std::vector<std::uint64_t>> rle_decode(Reader col, std::uint64_t count);
Result<std::vector<std::int64_t>> drle_decode(Reader col, std::uint64_t count);
Result<std::vector<bool>> bool_decode(Reader col, std::uint64_t count);

std::uint32_t crc32(std::span<const std::uint8_t>);

Bytes lz_compress(std::span<const std::uint8_t>);       // the LZ block (raw length + tokens)
void lz_compress_into(Bytes& out, std::span<const std::uint8_t>);  // appends the block to out
Result<Bytes> lz_decompress(std::span<const std::uint8_t> block);

// UTF-8
bool valid_utf8(std::string_view);
std::size_t count_scalars(std::string_view);              // of valid UTF-8
std::size_t count_utf16(std::string_view);                // of valid UTF-8
std::size_t byte_of_scalar(std::string_view, std::size_t scalar);   // byte offset of the n-th scalar
std::size_t utf16_of_scalar(std::string_view, std::size_t scalar);  // u16 units before the n-th scalar
// scalar index whose u16 offset is `u16`; none when it falls inside a pair or beyond the end
std::optional<std::size_t> scalar_of_utf16(std::string_view, std::size_t u16);

// Envelope: magic, kind, version, flags, body, CRC.
enum BlobKind : std::uint8_t { kUpdate = 1, kSnapshot = 2, kStateOnly = 3, kVersionVector = 4, kFrontiers = 5 };
const char* blob_kind_name(std::uint8_t kind);  // "an update", "a snapshot", ...
Bytes seal(std::uint8_t kind, Bytes body, bool may_compress);
// Where a body is written piece by piece.
class BodySink {
 public:
  virtual void put(const std::uint8_t* p, std::size_t n) = 0;

 protected:
  ~BodySink() = default;
};
// The same blob as seal(kind, body, may_compress), for the body that write(sink, ctx) puts, `size`
// bytes in all. A body too large for the optimal parse is compressed as it is written, so it never
// exists whole; write may then be called a second time (when the block does not pay).
Bytes seal_written(std::uint8_t kind, std::size_t size, bool may_compress, void (*write)(BodySink&, void*), void* ctx);
template <class F>
Bytes seal_written(std::uint8_t kind, std::size_t size, bool may_compress, F&& write) {
  return seal_written(kind, size, may_compress, [](BodySink& s, void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(s); },
                      const_cast<void*>(static_cast<const void*>(&write)));
}
struct Opened { std::uint8_t kind; std::uint8_t version; Bytes body; };
Result<Opened> open(std::span<const std::uint8_t> blob);
// As open, without a copy of an uncompressed body: `body` then lies in the blob, which must outlive
// it; a compressed body is inflated into `owned`, which `body` covers.
struct OpenedView { std::uint8_t kind; std::uint8_t version; std::span<const std::uint8_t> body; Bytes owned; };
Result<OpenedView> open_view(std::span<const std::uint8_t> blob);
Result<Opened> open_kind(std::span<const std::uint8_t> blob, std::uint8_t want);

std::uint64_t random_u64();  // thread-safe

// Large blocks that are filled soon after they are taken (a load's arena): on Linux their whole
// huge pages are asked to be backed as such, so tens of megabytes fault in as a few pages instead
// of thousands. Elsewhere (the WebAssembly build) a no-op.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
void advise_huge_pages(void* p, std::size_t n);

}  // namespace ov_crdt::base

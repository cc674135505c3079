// Pictures decoded from a side file's bytes, and the cache that keeps them by those bytes.
#include "image/picture.hpp"

#include <cstring>

#include "base/hash.hpp"

namespace ov_typeset::img {

// Picks a reader by the leading signature bytes, and keeps results in a cache keyed by a hash of
// the whole input. A decoded picture also holds on to its encoded bytes and that hash.
std::expected<PictureP, std::string> decode(const Bytes& bytes) {
  if (!bytes || bytes->empty()) return std::unexpected("the file is empty");
  const auto& b = *bytes;
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto pic = std::make_shared<Picture>();
  // Stands when no signature matches; a reader replaces it with its own message, or with an empty
  // string on success.
  std::string why = "it is neither a PNG nor a JPEG picture";
  if (b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0) why = read_png(b, *pic);
  else if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) why = read_jpeg(b, *pic);
  if (!why.empty()) return std::unexpected(std::move(why));
  pic->bytes = bytes;
  pic->key = base::siphash128(b.data(), b.size());
  return PictureP(pic);
}

std::expected<PictureP, std::string> PictureCache::get(const Bytes& bytes, unsigned compilation) {
  std::array<std::uint64_t, 2> key{};
  if (bytes) key = base::siphash128(bytes->data(), bytes->size());
  auto it = entries_.find(key);
  if (it == entries_.end()) it = entries_.emplace(key, Entry{decode(bytes), compilation}).first;
  // Refreshed on hits too, so eviction counts from the last use.
  it->second.used = compilation;
  return it->second.result;
}

// With now 10 and max_age 3, an entry last used at 7 goes and one used at 8 stays.
void PictureCache::evict(unsigned now, unsigned max_age) {
  for (auto it = entries_.begin(); it != entries_.end();)
    if (now - it->second.used >= max_age) it = entries_.erase(it);
    else ++it;
}

// Counts decoded samples only, not the encoded bytes; failed entries add nothing.
std::size_t PictureCache::bytes() const {
  std::size_t n = 0;
  for (const auto& [k, e] : entries_)
    if (e.result) n += (*e.result)->pixels.size() + (*e.result)->alpha.size();
  return n;
}

}  // namespace ov_typeset::img

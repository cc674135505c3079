#pragma once
// Pictures read from the bytes of a side file, and the cache of decoded pictures, keyed by their
// bytes.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/raster.hpp"
#include "ov_typeset/font.hpp"

namespace ov_typeset::img {

using PictureP = std::shared_ptr<const Picture>;

// Decodes a picture; the error completes "could not read image /x.png: …".
std::expected<PictureP, std::string> decode(const Bytes& bytes);

// Decoded pictures by the hash of their bytes, each entry marked with the compilation that last
// used it; a failed decode is kept too, so bad bytes are read once.
class PictureCache {
 public:
  std::expected<PictureP, std::string> get(const Bytes& bytes, unsigned compilation);
  void evict(unsigned now, unsigned max_age);
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const;

 private:
  struct Entry {
    std::expected<PictureP, std::string> result;
    unsigned used = 0;
  };
  std::map<std::array<std::uint64_t, 2>, Entry> entries_;
};

}  // namespace ov_typeset::img

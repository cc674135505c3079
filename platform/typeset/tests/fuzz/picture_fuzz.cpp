// libFuzzer target of the picture readers: any bytes decode or give a reason, never a crash or a
// hang, and a picture that decodes stays within the pixel bounds. Built with clang 14 or later, which
// compiles the readers (they use nothing of C++23), e.g.
//   clang++ -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Iinclude \
//     tests/fuzz/picture_fuzz.cpp src/image/raster.cpp -lpng -ljpeg -o picture_fuzz
//   ./picture_fuzz -max_total_time=120 -rss_limit_mb=2048
// The first byte chooses the reader, so both are fuzzed from any seed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/raster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  ov_typeset::img::Picture p;
  const std::string why = data[0] & 1 ? ov_typeset::img::read_jpeg(bytes, p) : ov_typeset::img::read_png(bytes, p);
  if (why.empty()) {
    if (p.width > ov_typeset::img::kMaxSide || p.height > ov_typeset::img::kMaxSide) __builtin_trap();
    if (std::uint64_t(p.width) * p.height > ov_typeset::img::kMaxPixels) __builtin_trap();
  }
  return 0;
}

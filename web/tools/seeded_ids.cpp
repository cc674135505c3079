// Prints the first ids of the core's seeded id generator, one a line, so the page's tests can check
// that its seeded id source gives the same sequence.
// Usage: seeded_ids <seed> <count>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ov_model/id.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: seeded_ids <seed> <count>\n");
    return 2;
  }
  char* end = nullptr;
  const std::uint64_t seed = std::strtoull(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0') {
    std::fprintf(stderr, "the seed must be a whole number\n");
    return 2;
  }
  const unsigned long count = std::strtoul(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || count > 10000) {
    std::fprintf(stderr, "the count must be a whole number up to 10000\n");
    return 2;
  }
  auto gen = ov_model::IdGen::seeded(seed);
  for (unsigned long i = 0; i < count; ++i) std::printf("%s\n", std::string(gen.next_id().str()).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

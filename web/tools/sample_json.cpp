// Writes a sample contract's editor tree as JSON: the English sample (the page's built-in sample), or
// a generated contract of about the given number of pages (the page's typing benchmark).
// Usage: ov_web_sample <output file> [<pages> [<seed>]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "ov_fixtures/fixtures.hpp"

namespace {

std::optional<std::uint64_t> whole_number(const char* text) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0') return std::nullopt;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: ov_web_sample <output file> [<pages> [<seed>]]\n");
    return 2;
  }
  std::optional<std::uint64_t> pages, seed = 1;
  if (argc >= 3 && (!(pages = whole_number(argv[2])) || *pages > 5000)) {
    std::fprintf(stderr, "the number of pages must be a whole number up to 5000\n");
    return 2;
  }
  if (argc == 4 && !(seed = whole_number(argv[3]))) {
    std::fprintf(stderr, "the seed must be a whole number\n");
    return 2;
  }
  const auto document = pages ? ov_fixtures::generated(*seed, *pages) : ov_fixtures::english_sample();
  auto tree = document.to_pm();
  if (!tree) {
    std::fprintf(stderr, "the sample does not convert to an editor tree: %s\n", tree.error().text().c_str());
    return 1;
  }
  const std::string out = argv[1];
  const std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << tree->to_json_text() << '\n';
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "cannot rename %s\n", tmp.c_str());
    return 1;
  }
  return 0;
}

// Writes the English sample contract's editor tree as JSON, for the page's built-in sample.
// Usage: ov_web_sample <output file>
#include <cstdio>
#include <fstream>
#include <string>

#include "ov_fixtures/fixtures.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ov_web_sample <output file>\n");
    return 2;
  }
  auto tree = ov_fixtures::english_sample().to_pm();
  if (!tree) {
    std::fprintf(stderr, "the English sample does not convert to an editor tree: %s\n", tree.error().text().c_str());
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

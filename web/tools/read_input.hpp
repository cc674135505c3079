// The input of the page's small test tools: a named file, or standard input for none or "-".
#pragma once
#include <cstdio>
#include <string>

namespace tools {

// The whole input as bytes, or false with a message on standard error when it cannot be opened or
// read, or is larger than `max_bytes`.
inline bool read_input(int argc, char** argv, std::size_t max_bytes, std::string& out) {
  const std::string path = argc == 2 ? argv[1] : "-";
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    if (out.size() + n > max_bytes) {
      ok = false;
      break;
    }
    out.append(buf, n);
    if (n < sizeof buf) {
      ok = !std::ferror(in);
      break;
    }
  }
  if (in != stdin) std::fclose(in);
  if (!ok) std::fprintf(stderr, "cannot read %s (at most %zu bytes)\n", path.c_str(), max_bytes);
  return ok;
}

}  // namespace tools

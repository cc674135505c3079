// A second launch for the hand-over test: claims the instance in the folder given and exits 0
// when a running instance took its arguments, 1 when it became the first instance itself, 2 on
// an error.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "ov_webview/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ov_webview::HandOver mine;
  mine.args.emplace_back(argv[0]);
  for (int i = 2; i < argc; ++i) mine.args.emplace_back(argv[i]);
  mine.cwd = std::filesystem::current_path().string();
  auto claim = ov_webview::claim_single_instance(argv[1], "orvane", mine, nullptr);
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().text.c_str());
    return 2;
  }
  return std::holds_alternative<ov_webview::HandedOver>(*claim) ? 0 : 1;
}

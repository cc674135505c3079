/*
 * Writes marker lines to standard error while the OV_TIMELINE environment variable holds a
 * non-empty value other than "0"; the variable is read once, at the first call.
 */
#include "ov_webview/timeline.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ov_webview {

bool timeline_on() {
  static const bool on = [] {
    const char* v = std::getenv("OV_TIMELINE");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

void timeline_mark(std::string_view what) {
  if (!timeline_on()) return;
  std::string line = "OV_TIMELINE ";
  line += what;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace ov_webview

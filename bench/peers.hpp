#pragma once
// The peer programs the benchmarks time beside ours.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ov_bench {

// pandoc converting a Word file to Markdown: the median of three runs in milliseconds, process
// start included; none when pandoc is missing or fails.
inline std::optional<double> pandoc_median_ms(const std::filesystem::path& docx) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(("pandoc -f docx -t markdown -o /dev/null '" + docx.string() + "' 2>/dev/null").c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) break;
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace ov_bench

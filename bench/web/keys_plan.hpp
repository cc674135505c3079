#pragma once
// The typing benchmarks' keys: the same seeded plan as typing.mjs, key for key and pause for pause —
// words of a contract, now and then a few Backspaces and retyped letters, a full stop and Enter; 40 to
// 120 ms between keys.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ov_bench_keys {

struct Step {
  std::string key;
  int pause;
};

inline std::vector<Step> plan(int count, std::uint64_t seed = 1) {
  std::uint64_t s = seed;
  auto rnd = [&] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 33) / 2147483648.0;
  };
  static const std::vector<std::string> words = {"the", "party", "shall", "notify", "supplier", "within",
                                                 "ten", "business", "days", "of", "any", "claim",
                                                 "under", "this", "agreement", "and", "such", "notice"};
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < count) {
    const std::string& w = words[static_cast<std::size_t>(std::floor(rnd() * static_cast<double>(words.size())))];
    for (char ch : w) out.emplace_back(1, ch);
    if (rnd() < 0.15) {
      int n = 1 + static_cast<int>(std::floor(rnd() * 3));
      for (int i = 0; i < n; ++i) out.emplace_back("Backspace");
      std::size_t from = w.size() >= static_cast<std::size_t>(n) ? w.size() - static_cast<std::size_t>(n) : 0;
      for (char ch : w.substr(from)) out.emplace_back(1, ch);
    }
    if (rnd() < 0.06) {
      out.emplace_back(".");
      out.emplace_back("Enter");
    } else {
      out.emplace_back(" ");
    }
  }
  out.resize(static_cast<std::size_t>(count));
  std::vector<Step> steps;
  for (auto& k : out) steps.push_back({k, 40 + static_cast<int>(std::floor(rnd() * 80))});
  return steps;
}

}  // namespace ov_bench_keys

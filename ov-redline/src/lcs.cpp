/*
 * Picks a longest subsequence of pairs whose second positions strictly increase, leaving the input
 * order as it is. The chain is followed back from the last tail and then reversed.
 */
#include "ov_redline/lcs.hpp"

namespace ov_redline::lcs {

std::vector<Pair> longest_increasing(std::span<const Pair> pairs) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> tails;  // indices into pairs
  std::vector<std::size_t> pred(pairs.size(), none);
  for (std::size_t d = 0; d < pairs.size(); ++d) {
    const std::size_t v = pairs[d].second;
    // Number of tails whose second position is less than v.
    std::size_t lo = 0, hi = tails.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      // Strictly less, so an equal second replaces a tail and cannot extend it. Seconds 3, 1, 2
      // end with tails 1, 2.
      if (pairs[tails[mid]].second < v)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo > 0) pred[d] = tails[lo - 1];
    if (lo == tails.size())
      tails.push_back(d);
    else
      tails[lo] = d;
  }
  std::vector<Pair> out;
  if (tails.empty()) return out;
  for (std::size_t d = tails.back(); d != none; d = pred[d]) out.push_back(pairs[d]);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace ov_redline::lcs

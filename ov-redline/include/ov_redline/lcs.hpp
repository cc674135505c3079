#pragma once
// A common subsequence of two sequences, found cheaply: elements that occur exactly once on
// both sides anchor the result (patience diffing) and only stretches without such anchors
// fall back to a dynamic-programming table, which is refused above kMaxCells cells.
//
// The work runs on an explicit stack of stretches rather than by recursion, so the depth of
// nested anchor-free stretches that a crafted input can produce never touches the call stack.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ov_redline::lcs {

using Pair = std::pair<std::size_t, std::size_t>;

// Largest table (cells) the fallback fills: about 16 MB of 32-bit counts.
inline constexpr std::uint64_t kMaxCells = 4'000'000;

// The longest subsequence of `pairs` (sorted by first position) whose second positions
// increase strictly, in order. Among equally long ones, later elements win (a later element
// replaces an earlier tail of the same length).
std::vector<Pair> longest_increasing(std::span<const Pair> pairs);

namespace detail {

// Whether an m × n stretch is small enough for the table.
inline bool table_fits(std::size_t m, std::size_t n) {
  return static_cast<unsigned __int128>(m) * n <= kMaxCells;
}

// The table walk over a' and b' (both non-empty, table_fits): pairs relative to the stretch.
template <class T, class Eq>
void table(std::span<const T> a, std::span<const T> b, std::size_t off_a, std::size_t off_b,
           std::vector<Pair>& out, Eq eq) {
  const std::size_t m = a.size(), n = b.size(), w = n + 1;
  std::vector<std::uint32_t> t((m + 1) * w, 0);
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t j = n; j-- > 0;) {
      std::uint32_t& cell = t[i * w + j];
      if (eq(a[i], b[j]))
        cell = t[(i + 1) * w + j + 1] + 1;
      else
        cell = std::max(t[(i + 1) * w + j], t[i * w + j + 1]);
    }
  }
  std::size_t i = 0, j = 0;
  while (i < m && j < n) {
    if (eq(a[i], b[j])) {
      out.emplace_back(off_a + i, off_b + j);
      ++i;
      ++j;
    } else if (t[(i + 1) * w + j] < t[i * w + j + 1]) {
      ++j;  // skipping in b only when it strictly keeps more
    } else {
      ++i;
    }
  }
}

}  // namespace detail

// Appends to `out` the pairs (i + off_a, j + off_b) of a common subsequence of a and b, in
// increasing order of both positions. T needs equality and a hash (Hash).
template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
void solve(std::span<const T> a, std::span<const T> b, std::size_t off_a, std::size_t off_b,
           std::vector<Pair>& out) {
  // A task is either a stretch to solve or a run of pairs to emit (count > 0), both given by
  // absolute positions into a and b. Tasks run in stack order, so they are pushed in reverse.
  struct Task {
    std::size_t a_lo, a_hi, b_lo, b_hi;  // stretch [a_lo, a_hi) × [b_lo, b_hi)
    std::size_t emit;                    // > 0: emit pairs (a_lo + k, b_lo + k), k < emit
  };
  struct Count {
    std::uint32_t in_a = 0, in_b = 0;
    std::size_t last_a = 0, last_b = 0;
  };
  Eq eq;
  std::vector<Task> stack;
  stack.push_back({0, a.size(), 0, b.size(), 0});
  std::unordered_map<T, Count, Hash, Eq> counts;
  std::vector<Pair> anchors;

  while (!stack.empty()) {
    const Task task = stack.back();
    stack.pop_back();
    if (task.emit > 0) {
      for (std::size_t k = 0; k < task.emit; ++k)
        out.emplace_back(off_a + task.a_lo + k, off_b + task.b_lo + k);
      continue;
    }
    std::size_t alo = task.a_lo, ahi = task.a_hi, blo = task.b_lo, bhi = task.b_hi;
    // Common prefix, emitted at once: nothing stands before it.
    while (alo < ahi && blo < bhi && eq(a[alo], b[blo])) {
      out.emplace_back(off_a + alo, off_b + blo);
      ++alo;
      ++blo;
    }
    // Common suffix, held back until the middle is done.
    std::size_t suffix = 0;
    while (ahi > alo && bhi > blo && eq(a[ahi - 1], b[bhi - 1])) {
      --ahi;
      --bhi;
      ++suffix;
    }
    if (suffix > 0) stack.push_back({ahi, ahi + suffix, bhi, bhi + suffix, suffix});
    if (alo == ahi || blo == bhi) continue;

    counts.clear();
    for (std::size_t i = alo; i < ahi; ++i) {
      Count& c = counts[a[i]];
      ++c.in_a;
      c.last_a = i;
    }
    for (std::size_t j = blo; j < bhi; ++j) {
      auto it = counts.find(b[j]);
      if (it == counts.end()) continue;
      ++it->second.in_b;
      it->second.last_b = j;
    }
    anchors.clear();
    for (const auto& [key, c] : counts)
      if (c.in_a == 1 && c.in_b == 1) anchors.emplace_back(c.last_a, c.last_b);
    std::sort(anchors.begin(), anchors.end());

    if (!anchors.empty()) {
      const std::vector<Pair> kept = longest_increasing(anchors);
      if (!kept.empty()) {
        // In order: stretch, anchor, stretch, anchor, …, last stretch; pushed in reverse.
        std::size_t next_a = ahi, next_b = bhi;
        for (std::size_t k = kept.size(); k-- > 0;) {
          const auto [p, q] = kept[k];
          stack.push_back({p + 1, next_a, q + 1, next_b, 0});
          stack.push_back({p, p + 1, q, q + 1, 1});
          next_a = p;
          next_b = q;
        }
        stack.push_back({alo, next_a, blo, next_b, 0});
        continue;
      }
    }
    const std::size_t m = ahi - alo, n = bhi - blo;
    if (detail::table_fits(m, n))
      detail::table<T, Eq>(a.subspan(alo, m), b.subspan(blo, n), off_a + alo, off_b + blo, out, eq);
  }
}

// The sequence types the comparisons use.
inline void solve(std::span<const std::string_view> a, std::span<const std::string_view> b,
                  std::size_t off_a, std::size_t off_b, std::vector<Pair>& out) {
  solve<std::string_view>(a, b, off_a, off_b, out);
}
inline void solve(std::span<const std::string> a, std::span<const std::string> b,
                  std::size_t off_a, std::size_t off_b, std::vector<Pair>& out) {
  solve<std::string>(a, b, off_a, off_b, out);
}
inline void solve(std::span<const std::size_t> a, std::span<const std::size_t> b,
                  std::size_t off_a, std::size_t off_b, std::vector<Pair>& out) {
  solve<std::size_t>(a, b, off_a, off_b, out);
}
inline void solve(std::span<const char32_t> a, std::span<const char32_t> b,
                  std::size_t off_a, std::size_t off_b, std::vector<Pair>& out) {
  solve<char32_t>(a, b, off_a, off_b, out);
}

}  // namespace ov_redline::lcs

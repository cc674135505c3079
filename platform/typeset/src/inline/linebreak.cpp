/*
 * Chooses where a paragraph's lines end by asking a LineSource to measure candidates from one
 * start to ever later breakpoints. Unjustified text takes the last candidate that fits. Justified
 * text also looks for a longer line that fits with narrowed spaces, then weighs that squeeze
 * against the stretch the shorter line would need. Only breakpoint indices come out; the spaces
 * themselves are adjusted when the line is committed.
 */
#include "inline/linebreak.hpp"

#include <cmath>

namespace ov_typeset::lay {

namespace {
// Least share of its natural width that the shrink search lets a space keep.
constexpr double kShrink = 0.75;
// Past this stretch of the natural line's spaces the shrunk line wins however tight it is,
// provided its spaces stay above 0.
constexpr double kStretchLimit = 1.5;
// 10/17 as the double 0x3FE2D2D2D2D2D2D3
const double kWeight = [] {
  double w = 10.0 / 17.0;
  return w;
}();
}  // namespace

std::vector<std::size_t> linebreak_simple(LineSource& src) {
  const auto& B = src.breakpoints();
  std::vector<std::size_t> out;
  std::size_t s = 0, i = 0;
  bool first = true;
  while (i < B.size()) {
    std::optional<std::size_t> last_fit;
    std::size_t j = i;
    for (; j < B.size(); ++j) {
      Measured m = src.measure(s, j, first);
      if (fits(m.width, src.width(first))) {
        last_fit = j;
        if (B[j].mandatory) break;
      } else {
        break;
      }
    }
    std::size_t take = last_fit ? *last_fit : j;  // overfull: the first candidate alone
    if (take >= B.size()) break;
    out.push_back(take);
    s = B[take].end;
    i = take + 1;
    first = false;
  }
  return out;
}

// Squeezing n spaces of width a to k frees (1 - k) * a * n: a = 4, n = 5, k = 0.75 frees 5, so a
// line of 104 passes in 100. That allowance stays fixed as the line grows from f + 1 to the first
// misfit or a mandatory break. `given`, when set, must be the measurement up to f + 1.
std::optional<Shrunk> word_shrunk(LineSource& src, std::size_t start, bool first, std::size_t f, double a,
                                  std::size_t n, double k, const std::optional<Measured>& given) {
  const auto& B = src.breakpoints();
  std::size_t j = f + 1;
  if (j >= B.size()) return std::nullopt;
  double allowance = (1 - k) * a * double(n);
  if (std::isnan(allowance)) allowance = 0;
  double W = src.width(first);
  Measured L = given ? *given : src.measure(start, j, first);
  if (!fits(L.width - allowance, W)) return std::nullopt;
  Shrunk best{L, j};
  while (!B[best.bp].mandatory && j + 1 < B.size()) {
    Measured next = src.measure(start, j + 1, first);
    if (fits(next.width - allowance, W)) {
      best = {next, j + 1};
      ++j;
    } else {
      break;
    }
  }
  return best;
}

std::vector<std::size_t> linebreak_word(LineSource& src) {
  const auto& B = src.breakpoints();
  const std::size_t m = B.size();
  std::vector<std::size_t> out;
  std::size_t s = 0, i = 0;
  bool first = true;
  while (i < m) {
    const double W = src.width(first);
    // 1. first fit at natural width
    std::optional<Measured> N, O;
    std::size_t f = 0, o = 0;
    for (std::size_t j = i; j < m; ++j) {
      Measured c = src.measure(s, j, first);
      if (fits(c.width, W)) {
        N = c;
        f = j;
        if (B[j].mandatory || j == m - 1) break;
      } else {
        O = c;
        o = j;
        break;
      }
    }
    std::size_t take;
    if (!N) {
      if (!O) break;
      take = o;  // overfull: the first word alone is wider than W
    } else if (!O) {
      take = f;
    } else {
      take = f;
      std::size_t nN = N->spaces;
      if (nN > 0) {
        double a = N->space_width / double(nN);
        // O already measures the line to f + 1, so it is passed on instead of being measured
        // again.
        auto S = word_shrunk(src, s, first, f, a, nN + 1, kShrink, O);
        if (S) {
          std::size_t e = S->bp;
          std::size_t T = src.trimmed_count(f, e);
          if (e > f + 1 && T > 0) {
            std::size_t nS = S->line.spaces;
            // Tries gentler squeezes first: with T = 8 and 2 characters up to c, r = 0.25 and k =
            // 0.9375. The first k that admits a longer line replaces S.
            for (std::size_t c = f + 1; c < e; ++c) {
              double r = double(src.trimmed_count(f, c)) / double(T);
              double k = 0.75 * r + (1 - r);
              auto R = word_shrunk(src, s, first, f, a, nS > 0 ? nS - 1 : 0, k, std::nullopt);
              if (R) {
                S = R;
                break;
              }
            }
          }
          std::size_t nS = S->line.spaces;
          double wS = S->line.space_width;
          if (nS > 0) {
            double sS = (W - (S->line.width - wS)) / double(nS);
            double sN = (W - (N->width - N->space_width)) / double(nN);
            // sigma is the stretch of the shorter line, kappa the squeeze of the longer. With a =
            // 4 and sN = 5, sigma is 1.25 and the limit about 1.147, so sS = 3.5 (kappa 1.143)
            // takes the longer line and sS = 3.4 (1.176) does not.
            if (!(a <= 0 || sS <= 0)) {
              double sigma = sN / a;
              double kappa = a / sS;
              if (sigma > kStretchLimit || kappa <= 1 + (sigma - 1) * kWeight) take = S->bp;
            }
          }
        }
      }
    }
    out.push_back(take);
    s = B[take].end;
    i = take + 1;
    first = false;
  }
  return out;
}

std::vector<std::size_t> linebreak(LineSource& src, bool justify) {
  return justify ? linebreak_word(src) : linebreak_simple(src);
}

}  // namespace ov_typeset::lay

#pragma once
// Locale-independent number formatting.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace ov_typeset::base {

namespace detail {
// |v| rounded to `decimals` decimals, as an integer count of 10^-decimals, exactly as a correctly
// rounded decimal conversion rounds it (halfway cases to even); false where it may not fit.
inline bool scaled_magnitude(double v, int decimals, std::uint64_t& out) {
  static constexpr std::uint64_t pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (decimals < 0 || decimals > 6) return false;
  const double a = std::fabs(v);
  if (!(a < 1e12)) return false;
  if (a == 0) { out = 0; return true; }
  int ex = 0;
  const double f = std::frexp(a, &ex);  // a = f * 2^ex, f in [0.5, 1)
  // a = m * 2^-s exactly, m an integer of 53 bits; s > 0 because a < 2^40
  const auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
  const int s = 53 - ex;
  const unsigned __int128 prod = static_cast<unsigned __int128>(m) * pow10[decimals];  // < 2^73
  if (s >= 100) { out = 0; return true; }  // far below half a unit of the last decimal
  const unsigned __int128 q = prod >> s;
  const unsigned __int128 r = prod - (q << s);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
  std::uint64_t n = static_cast<std::uint64_t>(q);
  if (r > half || (r == half && (n & 1))) ++n;
  out = n;
  return true;
}
}  // namespace detail

// At most `decimals` decimals, trailing zeros and a trailing dot removed, "-0" written as "0".
inline std::string fixed(double v, int decimals = 4) {
  if (!std::isfinite(v)) v = 0;
  if (std::uint64_t n = 0; detail::scaled_magnitude(v, decimals, n)) {
    // the digits from the end: the decimals without trailing zeros, the point, the whole part
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    std::uint64_t whole = n, frac = 0;
    for (int i = 0; i < decimals; ++i) whole /= 10;
    {
      std::uint64_t scale = 1;
      for (int i = 0; i < decimals; ++i) scale *= 10;
      frac = n - whole * scale;
    }
    int digits = decimals;
    while (digits > 0 && frac % 10 == 0) { frac /= 10; --digits; }
    if (digits > 0) {
      for (int i = 0; i < digits; ++i) { *--p = char('0' + frac % 10); frac /= 10; }
      *--p = '.';
    }
    do { *--p = char('0' + whole % 10); whole /= 10; } while (whole);
    if (v < 0 && n != 0) *--p = '-';
    return std::string(p, end);
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// Exactly `decimals` decimals (the layout dump).
inline std::string fixed_exact(double v, int decimals = 2) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// Shortest round-trip form.
inline std::string shortest(double v) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace ov_typeset::base

#pragma once
// Small text helpers of the import, over the model's UTF-8 functions.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ov_model/casing.hpp"
#include "ov_model/utf8.hpp"

namespace ov_pdf::detail {

inline bool begins_with_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  return ov_model::utf8::is_space(ov_model::utf8::next(s, i));
}

// The last code point of well-formed text, or 0.
inline char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  std::size_t j = i;
  return ov_model::utf8::next(s, j);
}

inline bool ends_with_space(std::string_view s) {
  return !s.empty() && ov_model::utf8::is_space(last_char(s));
}

inline std::size_t non_space_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();)
    if (!ov_model::utf8::is_space(ov_model::utf8::next(s, i))) ++n;
  return n;
}

// Words split at Unicode white space.
inline std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = ov_model::utf8::next(s, i);
    if (ov_model::utf8::is_space(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Leading white space removed.
inline std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!ov_model::utf8::is_space(ov_model::utf8::next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

inline bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A lower-case letter: a to z, or any character from U+00AA on with the Lowercase property.
inline bool begins_lower(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  char32_t c = ov_model::utf8::next(s, i);
  if (c >= 'a' && c <= 'z') return true;
  return c >= 0xAA && ov_model::utf8::is_lower(c);
}

// Nearest whole number, halves away from zero, of a value held to [lo, hi] first (NaN gives lo).
inline std::int64_t round_clamped(double v, std::int64_t lo, std::int64_t hi) {
  if (!(v >= static_cast<double>(lo))) return lo;
  if (!(v <= static_cast<double>(hi))) return hi;
  auto r = static_cast<std::int64_t>(std::round(v));
  return r < lo ? lo : (r > hi ? hi : r);
}

// The 8 seed bytes as one number, little-endian.
inline std::uint64_t seed_number(const std::array<std::uint8_t, 8>& seed) {
  std::uint64_t s = 0;
  for (std::size_t k = 0; k < 8; ++k) s |= static_cast<std::uint64_t>(seed[k]) << (8 * k);
  return s;
}

}  // namespace ov_pdf::detail

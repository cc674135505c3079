/*
 * Converts between UTF-8 bytes and code points; the whole-text readers step by the length decode
 * reports, which is at least 1 even on a bad byte, so their loops end.
 */
#pragma once
// UTF-8 decoding and encoding helpers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov_typeset::base {

// Decodes one scalar value at `i`; returns it and sets `len`. Invalid input gives U+FFFD and len 1.
inline char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  // The caller keeps i below s.size(), because the first byte is read before the length test.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { len = 1; return c; }
  // Stray continuation bytes, C0, C1 and F5 upward can't start a sequence and give 0.
  int n = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0) && c < 0xF0 ? 3 : (c >= 0xC2 && c < 0xE0) ? 2 : 0;
  if (n == 0 || i + n > s.size()) { len = 1; return 0xFFFD; }
  char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) {
    unsigned char d = b(i + k);
    if ((d & 0xC0) != 0x80) { len = 1; return 0xFFFD; }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 gives 0, which is below
  // 0x800.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    len = 1; return 0xFFFD;
  }
  len = static_cast<std::size_t>(n);
  return cp;
}

// The byte offset of the first invalid sequence, or none when the text is valid UTF-8.
inline std::optional<std::size_t> first_invalid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    char32_t c = decode(s, i, len);
    // U+FFFD can also be real text, so its own encoding, EF BF BD with length 3, passes as valid.
    if (c == 0xFFFD && !(len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return i;
    i += len;
  }
  return std::nullopt;
}

// The range picks the byte count: U+20AC takes three, E2 82 AC.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) out += static_cast<char>(c);
  else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
  else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18)); out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) { std::size_t l; out += decode(s, i, l); i += l; }
  return out;
}

}  // namespace ov_typeset::base

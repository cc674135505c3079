/*
 * Converts between UTF-8 and code points and substitutes kReplacement for malformed input instead
 * of failing. `sequence` alone decides what is well formed; `next`, `lossy` and `is_valid` handle
 * ASCII themselves and ask it about the rest, so they agree on where an error starts and ends.
 * Decoding and trimming loop over `next`, and encoding loops over `append`.
 */
#include "ov_model/utf8.hpp"

namespace ov_model::utf8 {

namespace {

// Length of a well-formed sequence starting at `i`, or 0 with `bad` set to the bytes of its
// maximal ill-formed subsequence (at least one).
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them may lead.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // A smaller second byte would encode a value below U+10000, which has a shorter form.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  std::size_t j = 1;
  for (; j < len && i + j < s.size(); ++j) {
    const unsigned char b = at(i + j);
    // Only the second byte has special bounds. The loop stops at the first byte that does not fit
    // or at the end of the text, and `j` counts the bytes accepted: E2 82 41 gives `bad` = 2, so
    // 41 is read next as "A".
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) break;
  }
  if (j == len) return len;
  bad = j;
  return 0;
}

}  // namespace

// Needs `i` below `s.size()`, and advances by at least one byte, which is what ends the callers'
// loops.
char32_t next(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t bad = 0;
  const std::size_t len = sequence(s, i, bad);
  if (len == 0) {
    i += bad;
    return kReplacement;
  }
  // The shift leaves the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3 and 0x07 for
  // 4.
  char32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

void append(std::string& out, char32_t c) {
  // Surrogates and values beyond U+10FFFF have no valid UTF-8 form, so they are replaced before
  // encoding.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

void append_decoded(std::u32string& out, std::string_view s) {
  // Each code point uses up at least one byte, so the byte count is enough room.
  out.reserve(out.size() + s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  append_decoded(out, s);
  return out;
}

// Well-formed sequences are copied byte for byte, and each ill-formed run that `sequence` reports
// becomes one replacement: E2 82 41 gives one replacement and "A".
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = sequence(s, i, bad);
    if (len == 0) {
      append(out, kReplacement);
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = sequence(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_quote_mark(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U'\u201c': case U'\u201d': case U'\u201e': case U'\u00ab': case U'\u00bb':
    case U'\u2018': case U'\u2019': case U'\u2039': case U'\u203a':
      return true;
    default:
      return false;
  }
}

// One forward pass: `start` is fixed at the first visible character and `end` moves behind each
// later one. The result is a view into `s`, or a default empty view if nothing visible was found.
std::string_view trim(std::string_view s) {
  std::size_t start = 0, end = 0, i = 0;
  bool seen = false;
  while (i < s.size()) {
    const std::size_t at = i;
    if (!is_space(next(s, i))) {
      if (!seen) start = at;
      seen = true;
      end = i;
    }
  }
  return seen ? s.substr(start, end - start) : std::string_view{};
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace ov_model::utf8

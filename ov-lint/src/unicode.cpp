/*
 * Classifies, lower-cases and trims code points, going to ICU for what lies outside ASCII. The
 * header's inline checks answer below 0x80 themselves and call the _other functions for the rest.
 * Full lower-casing takes a detour through UTF-16, which ICU works on; pure ASCII text skips it.
 */
#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace ov_lint::uni {

bool is_alnum_other(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_upper_other(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_space_other(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

std::u32string icu_lower(std::u32string_view s) {
  std::u16string src;
  src.reserve(s.size() * 2);
  for (char32_t c : s) {
    // Surrogates and values past U+10FFFF have no UTF-16 form, so U+FFFD takes their place. A
    // valid U+1F600 splits into D83D and DE00.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c > 0xFFFF) {
      c -= 0x10000;
      src.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      src.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      src.push_back(static_cast<char16_t>(c));
    }
  }
  // Lower-casing can lengthen text, as U+0130 becomes two characters. The extra 4 keeps the buffer
  // non-empty for empty input.
  std::u16string dst(src.size() * 3 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                           reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                           "", &err);
  // On failure the caller gets the text unchanged.
  if (U_FAILURE(err) || n < 0) return std::u32string(s);
  dst.resize(static_cast<std::size_t>(n));
  std::u32string out;
  out.reserve(dst.size());
  for (std::size_t i = 0; i < dst.size(); ++i) {
    char32_t c = dst[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < dst.size() && dst[i + 1] >= 0xDC00 && dst[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (dst[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::u32string lower(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= U'A' && c <= U'Z') ? c + 32 : c);
  return icu_lower(std::u32string_view(&c, 1));
}

std::u32string lower(std::u32string_view s) {
  std::u32string out;
  lower_into(s, out);
  return out;
}

void lower_into(std::u32string_view s, std::u32string& out) {
  bool ascii = true;
  for (char32_t c : s) ascii = ascii && c < 0x80;
  if (!ascii) {
    // The text goes over whole because a mapping can depend on neighbours: a capital sigma ending
    // a word lowers differently.
    out = icu_lower(s);
    return;
  }
  out.assign(s);
  for (auto& c : out)
    if (c >= U'A' && c <= U'Z') c += 32;
}

// Maps one character to exactly one, so positions stay aligned; U+0130 comes back unchanged.
char32_t lower_single(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  auto l = lower(c);
  return l.size() == 1 ? l[0] : c;
}

std::u32string ascii_lower(std::u32string_view s) {
  std::u32string out(s);
  for (auto& c : out)
    if (c >= U'A' && c <= U'Z') c += 32;
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte UTF-8 sequences lie outside A to Z and stay untouched.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The result points into the caller's storage. All-space input moves a up to b, giving an empty
// view.
std::u32string_view trim_view(std::u32string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::u32string trim(std::u32string_view s) { return std::u32string(trim_view(s)); }

}  // namespace ov_lint::uni

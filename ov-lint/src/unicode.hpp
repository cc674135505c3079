#pragma once
// Character classes and case mappings the checks share, and UTF-8 conversions.

#include <string>
#include <string_view>

#include "ov_model/utf8.hpp"

namespace ov_lint::uni {

bool is_alnum_other(char32_t c);
bool is_upper_other(char32_t c);
bool is_space_other(char32_t c);

// ASCII letter or digit, Alphabetic or a numeric category.
inline bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return is_alnum_other(c);
}
// The Uppercase property.
inline bool is_upper(char32_t c) { return c < 0x80 ? (c >= U'A' && c <= U'Z') : is_upper_other(c); }
// The White_Space property.
inline bool is_space(char32_t c) { return c < 0x80 ? (c == U' ' || (c >= 0x09 && c <= 0x0D)) : is_space_other(c); }
inline bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Full lower-case mapping of one character (may be several characters).
std::u32string lower(char32_t c);
// Full lower-case mapping of a text.
std::u32string lower(std::u32string_view s);
// The same into `out`, reusing its storage.
void lower_into(std::u32string_view s, std::u32string& out);
// The character's lower case when that is one character, else the character itself.
char32_t lower_single(char32_t c);
// ASCII letters lower-cased only.
std::u32string ascii_lower(std::u32string_view s);
std::string ascii_lower(std::string_view s);

std::u32string trim(std::u32string_view s);
std::u32string_view trim_view(std::u32string_view s);

// UTF-8 coding is the model's; ill-formed input reads as U+FFFD.
inline std::u32string from_utf8(std::string_view s) { return ov_model::utf8::decode(s); }
inline void append_from_utf8(std::u32string& out, std::string_view s) { ov_model::utf8::append_decoded(out, s); }
inline std::string to_utf8(std::u32string_view s) { return ov_model::utf8::encode(s); }
inline void append_utf8(std::string& out, char32_t c) { ov_model::utf8::append(out, c); }

}  // namespace ov_lint::uni

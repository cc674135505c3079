#pragma once
// Character classes and case mappings the checks share, and UTF-8 conversions.

#include <string>
#include <string_view>

namespace ov_lint::uni {

bool is_alnum(char32_t c);   // ASCII letter or digit, Alphabetic or a numeric category
bool is_upper(char32_t c);   // the Uppercase property
bool is_space(char32_t c);   // the White_Space property
inline bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Full lower-case mapping of one character (may be several characters).
std::u32string lower(char32_t c);
// Full lower-case mapping of a text.
std::u32string lower(std::u32string_view s);
// The character's lower case when that is one character, else the character itself.
char32_t lower_single(char32_t c);
// ASCII letters lower-cased only.
std::u32string ascii_lower(std::u32string_view s);
std::string ascii_lower(std::string_view s);

std::u32string trim(std::u32string_view s);
std::u32string_view trim_view(std::u32string_view s);

// Invalid UTF-8 becomes U+FFFD.
std::u32string from_utf8(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

}  // namespace ov_lint::uni

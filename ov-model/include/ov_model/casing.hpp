// Full Unicode case mapping of UTF-8 text (ICU's root-locale rules: one character may become
// several, final sigma is context-sensitive), for every module of the core. Ill-formed input
// reads as U+FFFD, as everywhere in ov_model::utf8.
#pragma once

#include <string>
#include <string_view>

namespace ov_model::utf8 {

std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Each word's first letter in title case and the rest in lower case (ICU's word breaks).
std::string title(std::string_view s);

// The Lowercase property of Unicode (lower-case letters and the few other characters that
// carry it, such as U+00AA and U+02B0).
bool is_lower(char32_t c);

}  // namespace ov_model::utf8

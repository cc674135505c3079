#pragma once
// Small UTF-8 helpers shared by the model's modules.

#include <cstdint>
#include <string>
#include <string_view>

namespace ov_model::detail {

// Decodes the code point at `i` and advances `i`; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
// `s` without Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);
// Empty, or made only of Unicode white space.
bool is_blank(std::string_view s);

}  // namespace ov_model::detail

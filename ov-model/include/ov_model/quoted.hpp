#pragma once
// Quoting of names inside messages: the text between double quotes, with quotation
// marks, backslashes and control characters escaped so that a message stays one line
// and shows exactly what was given.

#include <string>
#include <string_view>

namespace ov_model {

// "a\"b" for a"b; \n, \r, \t, \0 and \\ as such, other control characters as \u{1b}.
std::string quoted_text(std::string_view text);

}  // namespace ov_model

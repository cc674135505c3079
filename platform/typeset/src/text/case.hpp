#pragma once
// Full Unicode case mapping of UTF-8 text in ICU's root locale.
#include <string>
#include <string_view>

namespace ov_typeset::lay {

std::string lower(std::string_view s);
std::string upper(std::string_view s);

}  // namespace ov_typeset::lay

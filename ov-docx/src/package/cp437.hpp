#pragma once
// Zip entry names written by old tools are in the IBM PC code page 437.

#include <string>
#include <string_view>

namespace ov_docx::package::detail {

// The bytes read in code page 437, as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace ov_docx::package::detail

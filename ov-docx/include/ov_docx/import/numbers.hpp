#pragma once
// The number readers of Word attribute values: decimal digits only, with the sign each kind of
// value allows, refusing a value that does not fit instead of wrapping it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov_docx::import {

// Each takes a value that may be missing (then the answer is none too).

// An optional "+", then digits; 0 to 255.
std::optional<std::uint8_t> read_u8(std::optional<std::string_view> text);
// An optional "+", then digits; 0 to 4294967295.
std::optional<std::uint32_t> read_u32(std::optional<std::string_view> text);
// An optional "+" or "-", then digits; a signed 32-bit number.
std::optional<std::int32_t> read_i32(std::optional<std::string_view> text);

}  // namespace ov_docx::import

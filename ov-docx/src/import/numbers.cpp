/*
 * Reads decimal integers from attribute text, giving none instead of a clamped or partly read
 * value when the text is absent, malformed or out of range.
 */
#include "ov_docx/import/numbers.hpp"

#include <limits>

namespace ov_docx::import {
namespace {

// The magnitude of the digits of `text`, or none when it is empty, holds another character or
// exceeds `max`.
std::optional<std::uint64_t> magnitude(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit stops long input before `v` can overflow, as the limits used here
    // fit in 32 bits. With a limit of 255, "256" goes 2, 25, 256 and gives none.
    if (v > max) return std::nullopt;
  }
  return v;
}

// One leading plus is accepted, so "+7" reads as 7; a minus is not a digit and gives none.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  auto v = magnitude(text, std::numeric_limits<T>::max());
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

}  // namespace

std::optional<std::uint8_t> read_u8(std::optional<std::string_view> text) {
  return text ? read_unsigned<std::uint8_t>(*text) : std::nullopt;
}
std::optional<std::uint32_t> read_u32(std::optional<std::string_view> text) {
  return text ? read_unsigned<std::uint32_t>(*text) : std::nullopt;
}

std::optional<std::int32_t> read_i32(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further: "-2147483648" is read, while "2147483648" gives none.
  const std::uint64_t max = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  auto v = magnitude(text, max);
  if (!v) return std::nullopt;
  // Negated in 64 bits, because 2147483648 has no positive int32 form.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*v)) : static_cast<std::int32_t>(*v);
}

}  // namespace ov_docx::import

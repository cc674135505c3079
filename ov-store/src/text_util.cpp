/*
 * Gets file names and sibling paths from a path, and parses integers strictly: the whole text must
 * be digits after an optional sign, and spaces, empty text or overflow give no value.
 */
#include "text_util.hpp"
#include "ov_model/utf8.hpp"

#include <charconv>

namespace ov_store::detail {

std::string file_name_text(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  return ov_model::utf8::lossy(path.filename().native());
}

std::filesystem::path sibling(const std::filesystem::path& path, const std::string& name) {
  return path.parent_path() / name;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate as a negative number so that the minimum value parses; every step is checked.
  std::int64_t value = 0;
  for (char c : digits) {
    int d = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    if (__builtin_sub_overflow(value, d, &value)) return std::nullopt;
  }
  if (!negative) {
    // "9223372036854775808" accumulates to exactly INT64_MIN without overflowing, but has no
    // positive counterpart, so it is refused here; with a leading "-" the same digits are
    // accepted.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // A "-" fails the digit test, so "-1" gives none. "18446744073709551616" gets as far as
  // 18446744073709551610 and overflows on adding the last 6.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value)) return std::nullopt;
    if (__builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) return std::nullopt;
  }
  return value;
}

}  // namespace ov_store::detail

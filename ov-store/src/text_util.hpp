#pragma once
// Small text helpers shared by the store's modules.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ov_store::detail {

// The pieces joined into one text. (Building names with a literal in front of a string trips a
// false -Wrestrict warning of g++ 12 in optimised builds; appending does not.)
std::string concat(std::initializer_list<std::string_view> pieces);

// A path's file name as text (lossy UTF-8); empty when the path has no file name.
std::string file_name_text(const std::filesystem::path& path);

// A sibling of `path` in the same folder named `name`.
std::filesystem::path sibling(const std::filesystem::path& path, const std::string& name);

// Base-10 signed 64-bit integer with an optional leading sign and at least one digit; none on
// anything else, overflow included.
std::optional<std::int64_t> parse_i64(std::string_view text);
// Base-10 unsigned 64-bit integer with an optional leading "+" and at least one digit; none on
// anything else, overflow included.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace ov_store::detail

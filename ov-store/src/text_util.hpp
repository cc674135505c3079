#pragma once
// Small text helpers shared by the store's modules.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ov_model/concat.hpp"

namespace ov_store::detail {

using ov_model::concat;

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

#pragma once
// Strict decoding of JSON records on top of the JSON layer: closed objects, exact types
// and ranges. Failures are the JSON layer's lower-case fragments, such as
// "unknown field `x`, expected one of `a`, `b`".

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ov_model/json.hpp"

namespace ov_model::detail {

using Json = json::Json;
template <class T>
using Decoded = std::expected<T, std::string>;

std::string kind_of(const Json& v);
std::string quoted(std::string_view s);

// Refuses a value that is not an object and keys outside `names`.
Decoded<void> closed_object(const Json& v, std::string_view what,
                            std::initializer_list<std::string_view> names);

Decoded<std::uint64_t> as_unsigned(const Json& v, std::string_view key, std::uint64_t max);
Decoded<std::int64_t> as_signed(const Json& v, std::string_view key, std::int64_t min,
                                std::int64_t max);
Decoded<bool> as_bool(const Json& v, std::string_view key);
Decoded<std::string> as_string(const Json& v, std::string_view key);

// The member `key` of an object; none when absent.
const Json* find(const Json& obj, std::string_view key);

// Reads a JSON text refusing duplicate keys, within the layer's depth bound.
Decoded<Json> parse_strict(std::string_view text);
// The canonical compact text.
std::string write_compact(const Json& v);

}  // namespace ov_model::detail

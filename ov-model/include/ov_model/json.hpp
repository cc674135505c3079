#pragma once
// The JSON layer of the document model: a bounded reader over insertion-ordered
// values and the one compact writer whose bytes seals and content hashes rest on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov_model::json {

// Objects keep their members in insertion order.
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects (or of tree nodes) that any reader or
// writer of the document model accepts; deeper input is refused, never recursed into.
inline constexpr std::size_t max_depth = 256;

// A JSON reader's error: a lower-case fragment without a final full stop, such as
// "duplicate field `a` at line 1 column 9", for the caller to embed in its own sentence.
struct JsonError {
    std::string message;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

struct ParseOptions {
    // Refuse an object that names one key twice ("duplicate field `k`"); when false the
    // later value replaces the earlier one and the key keeps its first place.
    bool refuse_duplicate_keys = false;
    // Arrays and objects nested deeper than this are refused.
    std::size_t max_depth = json::max_depth;
};

// Reads one JSON text (nothing but white space may follow it). Numbers without a point
// or exponent become integers, all others floating-point numbers; a number too large for
// a finite double is refused. Errors end with " at line L column C".
std::expected<Json, JsonError> parse(std::string_view text, ParseOptions options = {});

// The compact canonical text of a value: no white space, members in their stored order,
// integers as plain decimals, floating-point numbers in their shortest round-trip form
// ("1.0", "0.00001", "1e16", "1.5e-7"), strings in UTF-8 with only the quotation mark,
// the backslash and the control characters escaped. Never recurses, so any depth is safe.
std::string write(const Json& value);
void write_to(std::string& out, const Json& value);
// A string in the writer's form: in double quotes, escaped as above.
void write_string_to(std::string& out, std::string_view text);

// The floating-point form alone ("null" for a value that is not finite).
std::string write_float(double value);

// Strict JSON value equality: integers equal integers of the same value, floats equal
// floats, an integer never equals a float; objects are equal when they hold the same keys
// with equal values, in any order.
bool equal(const Json& a, const Json& b);

// ---- Helpers for typed readers -------------------------------------------------------

// The value as the readers' messages name it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", a sequence, a map.
std::string describe(const Json& value);

JsonError invalid_type(const Json& value, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_field(std::string_view key, std::span<const std::string_view> expected);

// Fails with unknown_field for the first key of `object` (in order) that is not in
// `known`; also fails when the value is not an object (expected: `what`, e.g. "struct Local").
std::expected<void, JsonError> refuse_unknown_keys(const Json& object,
                                                   std::span<const std::string_view> known,
                                                   std::string_view what = "a map");
std::expected<void, JsonError> refuse_unknown_keys(const Json& object,
                                                   std::initializer_list<std::string_view> known,
                                                   std::string_view what = "a map");

// The member named `key` of an object, or null when it is missing or `object` is no object.
const Json* find(const Json& object, std::string_view key);

// Typed views of one value; the error names the value and what was expected.
std::expected<std::string, JsonError> as_string(const Json& value);
std::expected<bool, JsonError> as_bool(const Json& value);
std::expected<std::int64_t, JsonError> as_i64(const Json& value);
std::expected<std::uint64_t, JsonError> as_u64(const Json& value);
// Integers are accepted too and converted.
std::expected<double, JsonError> as_f64(const Json& value);

// Prefixes an error with the place it happened: `field` ("local: ...").
JsonError in_field(std::string_view field, JsonError error);

}  // namespace ov_model::json

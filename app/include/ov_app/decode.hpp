#pragma once
// Reading what the page sends: the body of a command as strict JSON, and typed views of its
// values. Every record and text enumeration that a command takes is read through these, so all
// of them refuse alike and word their refusals alike ("expected a whole number, found -1").

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_model/json.hpp"

namespace ov_app::decode {

using Json = ov_model::json::Json;

// Why a value was refused: a lower-case fragment without a final full stop, for the command
// layer to embed in its sentence.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// A body read as JSON. An empty text is an empty object. A key given twice at any depth is
// refused, as is anything that is not one JSON value; `repeated` names the key of a refusal
// for a key given twice.
struct BodyError {
  std::string message;
  std::optional<std::string> repeated;
};
std::expected<Json, BodyError> read_body(std::string_view text);

// How a refused value is named in a message: scalars as their JSON text (long strings cut),
// "a list" and "an object" for containers.
std::string found(const Json& value);
// "expected {what}, found {value}".
Error expected(std::string_view what, const Json& value);

Result<std::string> text(const Json& value);
Result<bool> boolean(const Json& value);
// An integer from 0 up; floating-point numbers, even 2.0, are refused.
Result<std::uint64_t> whole(const Json& value);
// Any JSON value, null included.
Result<Json> value(const Json& value);
Result<Json> object(const Json& value);
Result<std::vector<std::string>> texts(const Json& value);
Result<std::vector<Json>> values(const Json& value);

// A text enumeration: the value must be one of the names, compared exactly.
template <class E>
using Names = std::span<const std::pair<std::string_view, E>>;

std::string expected_names(std::span<const std::string_view> names);

template <class E>
Result<E> one_of(const Json& value, Names<E> names) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    for (const auto& [name, e] : names)
      if (name == s) return e;
  }
  std::vector<std::string_view> all;
  all.reserve(names.size());
  for (const auto& n : names) all.push_back(n.first);
  return std::unexpected(expected(expected_names(all), value));
}

// The members of a record. Unknown keys are left alone; a missing required key is refused
// with "missing field `key`", and a member's refusal is prefixed with its key ("toc: ...").
class Record {
 public:
  static Result<Record> of(const Json& value);

  template <class F>
  auto need(std::string_view key, F&& decode) const -> decltype(decode(std::declval<const Json&>())) {
    const Json* v = ov_model::json::find(*object_, key);
    if (!v) return std::unexpected(Error{ov_model::json::missing_field(key).message});
    return prefixed(key, decode(*v));
  }

  // Absent or null: none.
  template <class F>
  auto maybe(std::string_view key, F&& decode) const
      -> Result<std::optional<typename decltype(decode(std::declval<const Json&>()))::value_type>> {
    using T = typename decltype(decode(std::declval<const Json&>()))::value_type;
    const Json* v = ov_model::json::find(*object_, key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = prefixed(key, decode(*v));
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }

  // Absent: the fallback; null is refused like any other wrong value.
  template <class F, class T>
  auto or_else(std::string_view key, F&& decode, T fallback) const -> Result<T> {
    const Json* v = ov_model::json::find(*object_, key);
    if (!v) return fallback;
    return prefixed(key, decode(*v));
  }

  const Json& json() const { return *object_; }

 private:
  explicit Record(const Json* object) : object_(object) {}
  template <class T>
  static Result<T> prefixed(std::string_view key, Result<T> r) {
    if (!r) return std::unexpected(Error{std::string(key) + ": " + r.error().message});
    return r;
  }
  const Json* object_;
};

}  // namespace ov_app::decode

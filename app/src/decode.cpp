/*
 * Turns JSON text and values into typed C++ values, or into an error that says what was wanted and
 * what came instead. A request body goes through `read_body`. The readers for single values all
 * have the same shape, from one JSON value to a `Result`, so they can be handed to a record's
 * field lookups as functions. Their refusals share the wording of `expected`, which describes the
 * offending value through `found`.
 */
#include "ov_app/decode.hpp"

#include "ov_model/utf8.hpp"

namespace ov_app::decode {

namespace json = ov_model::json;

namespace {

// Longest string shown whole in a refusal; longer ones are cut at a character boundary.
constexpr std::size_t shown_text_bytes = 60;

}  // namespace

std::expected<Json, BodyError> read_body(std::string_view text) {
  // An empty body counts as an object without fields; a body of spaces is not empty and goes to
  // the parser.
  if (text.empty()) return Json::object();
  auto r = json::parse(text, {.refuse_duplicate_keys = true});
  if (r) return std::move(*r);
  BodyError e{std::move(r.error().message), std::nullopt};
  // The reader words a repeated key as "duplicate field `k` at line L column C".
  static constexpr std::string_view head = "duplicate field `";
  static constexpr std::string_view tail = "` at line ";
  if (e.message.starts_with(head)) {
    auto end = e.message.rfind(tail);
    if (end != std::string::npos && end >= head.size())
      e.repeated = e.message.substr(head.size(), end - head.size());
  }
  return std::unexpected(std::move(e));
}

std::string found(const Json& value) {
  if (value.is_array()) return "a list";
  if (value.is_object()) return "an object";
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() <= shown_text_bytes) return json::write(value);
    // `cut` is the end of the last character that fits whole. With 59 ASCII letters and then a
    // three-byte character, `i` goes from 59 to 62 and `cut` stays 59.
    std::size_t cut = 0;
    for (std::size_t i = 0; i < s.size();) {
      ov_model::utf8::next(s, i);
      if (i > shown_text_bytes) break;
      cut = i;
    }
    std::string out;
    json::write_string_to(out, std::string_view(s).substr(0, cut));
    // The written string ends with its closing quote, so the ellipsis goes in just before it.
    out.insert(out.size() - 1, "…");
    return out;
  }
  return json::write(value);
}

Error expected(std::string_view what, const Json& value) {
  return Error{"expected " + std::string(what) + ", found " + found(value)};
}

Result<std::string> text(const Json& value) {
  if (!value.is_string()) return std::unexpected(expected("a string", value));
  return value.get<std::string>();
}

Result<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(expected("true or false", value));
  return value.get<bool>();
}

Result<std::uint64_t> whole(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A number held as signed is taken too unless it is negative; a floating-point one, even 2.0,
  // passes neither test and is refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::unexpected(expected("a whole number", value));
}

Result<Json> value(const Json& v) { return v; }

Result<Json> object(const Json& value) {
  if (!value.is_object()) return std::unexpected(expected("an object", value));
  return value;
}

Result<std::vector<std::string>> texts(const Json& value) {
  if (!value.is_array()) return std::unexpected(expected("a list of strings", value));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& item = value[i];
    if (!item.is_string())
      return std::unexpected(Error{"item " + std::to_string(i) + ": " + expected("a string", item).message});
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<Json>> values(const Json& value) {
  if (!value.is_array()) return std::unexpected(expected("a list", value));
  return value.get<std::vector<Json>>();
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out = names.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    json::write_string_to(out, names[i]);
  }
  return out;
}

Result<Record> Record::of(const Json& value) {
  if (!value.is_object()) return std::unexpected(expected("an object", value));
  // The record gets the address of `value`, not a copy, so the value must stay alive while the
  // record is read.
  return Record(&value);
}

}  // namespace ov_app::decode

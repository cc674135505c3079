#include "json_decode.hpp"

#include "ov_model/quoted.hpp"

namespace ov_model::detail {

std::string quoted(std::string_view s) { return quoted_text(s); }

std::string kind_of(const Json& v) { return json::describe(v); }

Decoded<void> closed_object(const Json& v, std::string_view what,
                            std::initializer_list<std::string_view> names) {
  auto r = json::refuse_unknown_keys(v, names, what);
  if (!r) return std::unexpected(std::string(what) + ": " + r.error().message);
  return {};
}

namespace {
// Built by appending: a literal in front of a string trips a false -Wrestrict warning of g++ 12.
std::string field_prefix(std::string_view key) {
  std::string out = "`";
  out += key;
  out += "`: ";
  return out;
}
}  // namespace

Decoded<std::uint64_t> as_unsigned(const Json& v, std::string_view key, std::uint64_t max) {
  auto n = json::as_u64(v);
  if (!n) return std::unexpected(field_prefix(key) + n.error().message);
  if (*n > max) {
    return std::unexpected(field_prefix(key) + "invalid value: " + json::describe(v) +
                           ", expected an integer from 0 to " + std::to_string(max));
  }
  return *n;
}

Decoded<std::int64_t> as_signed(const Json& v, std::string_view key, std::int64_t min,
                                std::int64_t max) {
  auto n = json::as_i64(v);
  if (!n) return std::unexpected(field_prefix(key) + n.error().message);
  if (*n < min || *n > max) {
    return std::unexpected(field_prefix(key) + "invalid value: " + json::describe(v) +
                           ", expected an integer from " + std::to_string(min) + " to " +
                           std::to_string(max));
  }
  return *n;
}

Decoded<bool> as_bool(const Json& v, std::string_view key) {
  auto b = json::as_bool(v);
  if (!b) return std::unexpected(field_prefix(key) + b.error().message);
  return *b;
}

Decoded<std::string> as_string(const Json& v, std::string_view key) {
  auto s = json::as_string(v);
  if (!s) return std::unexpected(field_prefix(key) + s.error().message);
  return *s;
}

const Json* find(const Json& obj, std::string_view key) { return json::find(obj, key); }

Decoded<Json> parse_strict(std::string_view text) {
  json::ParseOptions opt;
  opt.refuse_duplicate_keys = true;
  auto j = json::parse(text, opt);
  if (!j) return std::unexpected(j.error().message);
  return std::move(*j);
}

std::string write_compact(const Json& v) { return json::write(v); }

}  // namespace ov_model::detail

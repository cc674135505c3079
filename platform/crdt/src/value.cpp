/*
 * A Value is a type tag and a variant that must always agree, because the accessors pick the
 * variant member by the tag. Strings, bytes, lists, maps and container ids sit behind shared
 * pointers to const, so a copy shares them instead of duplicating them. The factories set tag and
 * content together, and a moved-from value goes back to Null. Equality and JSON output both go
 * through the accessors and recurse into lists and maps.
 */
#include "ov_crdt/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ov_crdt {

Value::Value() = default;
// The source has to be reset: a moved-from list would otherwise keep its List tag over an empty
// pointer, which as_list() would dereference.
Value::Value(Value&& o) noexcept : type_(o.type_), v_(std::move(o.v_)) {
  o.type_ = Type::Null;
  o.v_ = std::monostate{};
}
// Assignments hand the old content to a temporary, so that it too is released by the destructor.
Value& Value::operator=(const Value& o) {
  // Without this test the value would be emptied into `old` and then copied from its own emptied
  // self.
  if (this == &o) return *this;
  Value old(std::move(*this));  // keeps o alive when o lies inside this value
  type_ = o.type_;
  v_ = o.v_;
  return *this;
}
Value& Value::operator=(Value&& o) noexcept {
  if (this == &o) return *this;
  // As in the copy assignment, `old` holds the previous content until the end of the function, so
  // o stays valid even when it is an element of this value's own list or map.
  Value old(std::move(*this));
  type_ = o.type_;
  v_ = std::move(o.v_);
  o.type_ = Type::Null;
  o.v_ = std::monostate{};
  return *this;
}

// Lists and maps held by this value alone have their nested lists and maps moved out into a work
// list before they are released, so destroying a value nested hundreds of levels deep is a loop.
// The reps are created non-const (make_shared<ListRep>), so moving out of a sole owner's rep is sound.
Value::~Value() {
  if (type_ != Type::List && type_ != Type::Map) return;
  std::vector<Value> work;
  auto drain = [&work](Value& v) {
    auto nested = [](const Value& e) { return e.type_ == Type::List || e.type_ == Type::Map; };
    if (v.type_ == Type::List) {
      auto* p = std::get_if<std::shared_ptr<const ListRep>>(&v.v_);
      // A count above 1 means another value still reads this rep, so its elements must stay in
      // place; releasing it here only lowers the count.
      if (!p || !*p || p->use_count() != 1) return;
      for (auto& e : const_cast<ListRep&>(**p))
        if (nested(e)) work.push_back(std::move(e));
    } else if (v.type_ == Type::Map) {
      auto* p = std::get_if<std::shared_ptr<const MapRep>>(&v.v_);
      if (!p || !*p || p->use_count() != 1) return;
      for (auto& e : const_cast<MapRep&>(**p))
        if (nested(e.second)) work.push_back(std::move(e.second));
    }
  };
  drain(*this);
  while (!work.empty()) {
    // Moved out before drain runs, since drain pushes onto `work` and may reallocate it. For
    // [[[1]]], the outer list hands over [[1]], which in turn hands over [1], and each is released
    // with no nested list left inside.
    Value v = std::move(work.back());
    work.pop_back();
    drain(v);  // v's own nested values are in `work` now; its release goes one level deep only
  }
}
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : type_(Type::Bool), v_(b) {}
Value::Value(double d) : type_(Type::Double), v_(d) {}
Value::Value(std::int64_t i) : type_(Type::I64), v_(i) {}
Value::Value(std::string s) : type_(Type::String), v_(std::make_shared<const std::string>(std::move(s))) {}
Value::Value(std::string_view s) : Value(std::string(s)) {}
// Without this overload a string literal would pick the bool constructor, as pointer to bool is a
// standard conversion and is preferred to building a string. The pointer must not be null.
Value::Value(const char* s) : Value(std::string(s)) {}

Value Value::binary(Bytes b) {
  Value v;
  v.type_ = Type::Binary;
  v.v_ = std::make_shared<const Bytes>(std::move(b));
  return v;
}
Value Value::list(std::vector<Value> l) {
  Value v;
  v.type_ = Type::List;
  v.v_ = std::make_shared<ListRep>(std::move(l));
  return v;
}
Value Value::map(std::vector<std::pair<std::string, Value>> m) {
  // The sort has to be stable so that equal keys keep their input order and the last one given
  // wins: (b,1), (a,2), (b,3) sorts to a2, b1, b3 and ends as a2, b3. Sorted unique keys also make
  // equality and JSON independent of the order the caller used.
  std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // later duplicates replace earlier ones
  std::vector<std::pair<std::string, Value>> u;
  for (auto& e : m) {
    if (!u.empty() && u.back().first == e.first) u.back().second = std::move(e.second);
    else u.push_back(std::move(e));
  }
  Value v;
  v.type_ = Type::Map;
  v.v_ = std::make_shared<MapRep>(std::move(u));
  return v;
}
Value Value::container(ContainerId id) {
  Value v;
  v.type_ = Type::Container;
  v.v_ = std::make_shared<const ContainerId>(std::move(id));
  return v;
}

namespace {
// The accessors return references, so a value of another type needs an object that outlives the
// call.
const std::string kEmptyString;
const Bytes kEmptyBytes;
const std::vector<Value> kEmptyList;
const std::vector<std::pair<std::string, Value>> kEmptyMap;
}  // namespace

bool Value::as_bool() const { return type_ == Type::Bool && std::get<bool>(v_); }
// Nothing is converted between number types: as_double() on the I64 value 5 gives 0.0. Callers
// that must tell a real zero from a mismatch check type() first.
double Value::as_double() const { return type_ == Type::Double ? std::get<double>(v_) : 0.0; }
std::int64_t Value::as_i64() const { return type_ == Type::I64 ? std::get<std::int64_t>(v_) : 0; }
const std::string& Value::as_string() const {
  return type_ == Type::String ? *std::get<std::shared_ptr<const std::string>>(v_) : kEmptyString;
}
const Bytes& Value::as_binary() const { return type_ == Type::Binary ? *std::get<std::shared_ptr<const Bytes>>(v_) : kEmptyBytes; }
const std::vector<Value>& Value::as_list() const {
  return type_ == Type::List ? *std::get<std::shared_ptr<const ListRep>>(v_) : kEmptyList;
}
const std::vector<std::pair<std::string, Value>>& Value::as_map() const {
  return type_ == Type::Map ? *std::get<std::shared_ptr<const MapRep>>(v_) : kEmptyMap;
}
const ContainerId& Value::as_container() const {
  static const ContainerId kNone;
  return type_ == Type::Container ? *std::get<std::shared_ptr<const ContainerId>>(v_) : kNone;
}

// The tags must match first, so I64 1 and Double 1.0 are unequal.
bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null: return true;
    case Type::Bool: return as_bool() == o.as_bool();
    case Type::Double: {
      double a = as_double(), b = o.as_double();
      // NaNs count as equal whatever their bits, so a value holding one still equals its own copy.
      // Other doubles compare by bit pattern, which makes 0.0 and -0.0 different.
      if (std::isnan(a) && std::isnan(b)) return true;
      std::uint64_t x, y;
      std::memcpy(&x, &a, 8);
      std::memcpy(&y, &b, 8);
      return x == y;
    }
    case Type::I64: return as_i64() == o.as_i64();
    case Type::String: return as_string() == o.as_string();
    case Type::Binary: return as_binary() == o.as_binary();
    case Type::List: return as_list() == o.as_list();
    case Type::Map: return as_map() == o.as_map();
    case Type::Container: return as_container() == o.as_container();
  }
  return false;
}

namespace {
void json_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}
// The text does not keep every type apart: Double 1.0 and I64 1 both print as 1, binary shows only
// its length, and a container prints as a quoted string.
void to_json_into(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Type::Double: {
      double d = v.as_double();
      if (std::isnan(d)) { out += "NaN"; break; }
      if (std::isinf(d)) { out += d > 0 ? "Infinity" : "-Infinity"; break; }
      char b[32];
      // 17 significant digits are enough to read back the same double, so 0.1 prints as
      // 0.10000000000000001. The longest result is 24 characters, which fits the buffer.
      std::snprintf(b, sizeof b, "%.17g", d);
      out += b;
      break;
    }
    case Value::Type::I64: out += std::to_string(v.as_i64()); break;
    case Value::Type::String: json_string(out, v.as_string()); break;
    case Value::Type::Binary: out += "{\"$bytes\":" + std::to_string(v.as_binary().size()) + "}"; break;
    case Value::Type::List: {
      out += '[';
      bool first = true;
      for (auto& e : v.as_list()) {
        if (!first) out += ',';
        first = false;
        to_json_into(out, e);
      }
      out += ']';
      break;
    }
    case Value::Type::Map: {
      out += '{';
      bool first = true;
      for (auto& [k, e] : v.as_map()) {
        if (!first) out += ',';
        first = false;
        json_string(out, k);
        out += ':';
        to_json_into(out, e);
      }
      out += '}';
      break;
    }
    case Value::Type::Container: json_string(out, v.as_container().to_string()); break;
  }
}
}  // namespace

std::string Value::to_json() const {
  std::string s;
  to_json_into(s, *this);
  return s;
}

}  // namespace ov_crdt

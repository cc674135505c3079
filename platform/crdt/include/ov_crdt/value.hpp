// Plain values stored in maps, lists and marks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ov_crdt/types.hpp"

namespace ov_crdt {

class Value {  // a plain value; Container appears only in shallow reads of containers
 public:
  enum class Type : std::uint8_t { Null, Bool, Double, I64, String, Binary, List, Map, Container };
  Value();  // null
  Value(const Value&) = default;
  Value(Value&&) noexcept;             // leaves the source null
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();                            // iterative: a deeply nested value takes no stack per level
  Value(std::nullptr_t);
  Value(bool);
  Value(double);
  Value(std::int64_t);
  Value(int v) : Value(static_cast<std::int64_t>(v)) {}
  Value(std::string);
  Value(std::string_view);
  Value(const char*);
  static Value binary(Bytes);
  static Value list(std::vector<Value>);
  static Value map(std::vector<std::pair<std::string, Value>>);  // stored with keys sorted by bytes
  static Value container(ContainerId);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool as_bool() const;
  double as_double() const;
  std::int64_t as_i64() const;
  const std::string& as_string() const;
  const Bytes& as_binary() const;
  const std::vector<Value>& as_list() const;
  const std::vector<std::pair<std::string, Value>>& as_map() const;
  const ContainerId& as_container() const;
  bool operator==(const Value&) const;  // deep; Double and I64 are different types
  std::string to_json() const;          // compact, for tests and tools; binary as {"$bytes":N}

 private:
  using ListRep = std::vector<Value>;
  using MapRep = std::vector<std::pair<std::string, Value>>;
  Type type_ = Type::Null;
  std::variant<std::monostate, bool, double, std::int64_t, std::shared_ptr<const std::string>,
               std::shared_ptr<const Bytes>, std::shared_ptr<const ListRep>, std::shared_ptr<const MapRep>,
               std::shared_ptr<const ContainerId>>
      v_;
};

}  // namespace ov_crdt

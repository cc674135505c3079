#pragma once
// An error that is one of several cases: the variant, built implicitly from any of its cases, with
// the tests and accessors every such error offers. An error type derives from it, inherits its
// constructor and adds the sentence it shows (`text()`).

#include <type_traits>
#include <utility>
#include <variant>

namespace ov_model {

template <class... Cases>
class ErrorCases {
 public:
  using Value = std::variant<Cases...>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  ErrorCases(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a case

  template <class V>
  bool is() const { return std::holds_alternative<V>(value_); }
  template <class V>
  const V& as() const { return std::get<V>(value_); }
  const Value& value() const { return value_; }
  friend bool operator==(const ErrorCases&, const ErrorCases&) = default;

 protected:
  Value value_;  // the error type's `text()` visits it
};

}  // namespace ov_model

#pragma once
// A node that is one of several kinds: a variant with the tests and accessors every node of the
// document tree offers. `Self` is the node type itself, so a node is never built from another
// node by the converting constructor.

#include <type_traits>
#include <utility>
#include <variant>

namespace ov_model {

template <class Self, class... Kinds>
struct VariantNode {
  using Value = std::variant<Kinds...>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Self> && std::is_constructible_v<Value, T &&>)
  VariantNode(T&& v) : value(std::forward<T>(v)) {}

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  template <class T>
  T* get_if() { return std::get_if<T>(&value); }
  bool operator==(const VariantNode&) const = default;
};

}  // namespace ov_model

#pragma once
// The core's error type. It keeps the lower-level error whole (the store's, the layout's), so
// that its text reaches the person unchanged, or carries a sentence of the core's own.

#include <expected>
#include <ostream>
#include <string>
#include <variant>

#include "ov_layout/engine.hpp"
#include "ov_store/error.hpp"

namespace ov_core {

class Error {
 public:
  struct Message {
    std::string text;
  };
  using Value = std::variant<ov_store::StoreError, ov_layout::LayoutError, Message>;

  Error(ov_store::StoreError e) : value_(std::move(e)) {}      // NOLINT: a store error as it is
  Error(ov_layout::LayoutError e) : value_(std::move(e)) {}    // NOLINT: a layout error as it is
  static Error message(std::string text) { return Error(Message{std::move(text)}); }

  // The store's or the layout's own text, or the core's sentence.
  std::string text() const;

  const ov_store::StoreError* store() const { return std::get_if<ov_store::StoreError>(&value_); }
  const ov_layout::LayoutError* layout() const { return std::get_if<ov_layout::LayoutError>(&value_); }
  const Value& value() const { return value_; }

 private:
  explicit Error(Message m) : value_(std::move(m)) {}
  Value value_;
};

template <class T>
using Result = std::expected<T, Error>;

// The same text as `text()`, for streams (tests print errors this way).
std::ostream& operator<<(std::ostream& out, const Error& e);

}  // namespace ov_core

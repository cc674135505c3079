#pragma once
// The Word import's one error type: three cases, each shown as a whole sentence.

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ov_docx::import {

class ImportError {
 public:
  // "not a Word document: {message}"
  struct NotWord {
    std::string message;
    friend bool operator==(const NotWord&, const NotWord&) = default;
  };
  // "the part {part} cannot be read: {message}"
  struct Unreadable {
    std::string part;
    std::string message;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  // "the import made a document the editor cannot hold ({message}); please report this file"
  struct Unholdable {
    std::string message;
    friend bool operator==(const Unholdable&, const Unholdable&) = default;
  };
  using Value = std::variant<NotWord, Unreadable, Unholdable>;

  template <typename V>
    requires std::is_constructible_v<Value, V&&>
  ImportError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a case

  template <typename V>
  bool is() const { return std::holds_alternative<V>(value_); }
  template <typename V>
  const V& as() const { return std::get<V>(value_); }
  const Value& value() const { return value_; }

  // The sentence shown to the person.
  std::string text() const;
  friend bool operator==(const ImportError&, const ImportError&) = default;

 private:
  Value value_;
};

std::ostream& operator<<(std::ostream& out, const ImportError& e);

}  // namespace ov_docx::import

#pragma once
// The Word import's one error type: three cases, each shown as a whole sentence.

#include <ostream>
#include <string>

#include "ov_model/error_cases.hpp"

namespace ov_docx::import {

namespace import_cases {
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
}  // namespace import_cases

class ImportError : public ov_model::ErrorCases<import_cases::NotWord, import_cases::Unreadable, import_cases::Unholdable> {
 public:
  using NotWord = import_cases::NotWord;
  using Unreadable = import_cases::Unreadable;
  using Unholdable = import_cases::Unholdable;
  using ErrorCases::ErrorCases;

  // The sentence shown to the person.
  std::string text() const;
  friend bool operator==(const ImportError&, const ImportError&) = default;
};

std::ostream& operator<<(std::ostream& out, const ImportError& e);

}  // namespace ov_docx::import

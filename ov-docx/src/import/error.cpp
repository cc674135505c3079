/*
 * Turns an import error into one line of text by choosing the wording for the kind of error it
 * holds.
 */
#include "ov_docx/import/error.hpp"

namespace ov_docx::import {

std::string ImportError::text() const {
  // std::visit needs an overload for each alternative of the variant, so a new kind of error will
  // not compile until it has its wording here.
  struct Visit {
    std::string operator()(const NotWord& e) const { return "not a Word document: " + e.message; }
    std::string operator()(const Unreadable& e) const {
      return "the part " + e.part + " cannot be read: " + e.message;
    }
    std::string operator()(const Unholdable& e) const {
      return "the import made a document the editor cannot hold (" + e.message + "); please report this file";
    }
  };
  return std::visit(Visit{}, value_);
}

std::ostream& operator<<(std::ostream& out, const ImportError& e) { return out << e.text(); }

}  // namespace ov_docx::import

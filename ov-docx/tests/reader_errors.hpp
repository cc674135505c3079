#pragma once
// Whether a text is one of the Word readers' three error sentences.

#include <string>

namespace ov_docx::test {

inline bool known_error(const std::string& text) {
  return text.starts_with("not a Word document: ") ||
         (text.starts_with("the part ") && text.find(" cannot be read: ") != std::string::npos) ||
         (text.starts_with("the import made a document the editor cannot hold (") &&
          text.ends_with("); please report this file"));
}

}  // namespace ov_docx::test

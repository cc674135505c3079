/*
 * Escapes text for XML content and double-quoted attribute values; esc_to appends to a given
 * string and esc returns a new one.
 */
#include "ov_docx/xml.hpp"

#include "ov_model/utf8.hpp"

namespace ov_docx::xml {

void esc_to(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': case '\n': case '\r': out += static_cast<char>(c); break;
        default:
          // Other control characters are not allowed in XML 1.0 at all.
          if (c >= 0x20) out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // next moves i past the character, so this branch has no step of its own. U+FFFE and U+FFFF
    // are dropped because XML 1.0 does not allow them.
    const char32_t cp = ov_model::utf8::next(text, i);
    if (cp != 0xFFFE && cp != 0xFFFF) ov_model::utf8::append(out, cp);
  }
}

std::string esc(std::string_view text) {
  std::string out;
  esc_to(out, text);
  return out;
}

}  // namespace ov_docx::xml

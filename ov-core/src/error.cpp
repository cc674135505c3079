/*
 * Gives an error's text from the kind it holds: store error, layout error or plain message.
 */
#include "ov_core/error.hpp"

namespace ov_core {

std::string Error::text() const {
  if (const auto* s = store()) return s->text();
  if (const auto* l = layout()) return l->text();
  return std::get<Message>(value_).text;
}

std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.text(); }

}  // namespace ov_core

/*
 * Maps case by going from UTF-8 to UTF-16 and back, so the result may differ in byte length from
 * the input.
 */
#include "text/case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ov_typeset::lay {

namespace {
std::string map_case(std::string_view s, bool to_upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), std::int32_t(s.size())));
  // The root locale keeps results independent of the machine's locale settings.
  if (to_upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string lower(std::string_view s) { return map_case(s, false); }
std::string upper(std::string_view s) { return map_case(s, true); }

}  // namespace ov_typeset::lay

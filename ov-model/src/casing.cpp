/*
 * Changes and tests letter case in UTF-8 text. Lowering and raising plain ASCII is done byte by
 * byte; other text goes through an ICU string and back, with the root locale, so the result does
 * not depend on the machine's language.
 */
#include "ov_model/casing.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "ov_model/utf8.hpp"

namespace ov_model::utf8 {

namespace {

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Ill-formed input is repaired before ICU sees it, so a broken sequence comes back from a case
// change as U+FFFD.
icu::UnicodeString from(std::string_view s) {
  const std::string valid = is_valid(s) ? std::string(s) : lossy(s);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
}

std::string to(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string lower(std::string_view s) {
  if (ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  auto u = from(s);
  u.toLower(icu::Locale::getRoot());
  return to(u);
}

std::string upper(std::string_view s) {
  if (ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  auto u = from(s);
  u.toUpper(icu::Locale::getRoot());
  return to(u);
}

std::string title(std::string_view s) {
  auto u = from(s);
  // A null iterator makes ICU use its default word breaks for the locale.
  u.toTitle(nullptr, icu::Locale::getRoot());
  return to(u);
}

// Beyond ASCII the Unicode Lowercase property decides, which is wider than the lowercase letters:
// ª counts too.
bool is_lower(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

}  // namespace ov_model::utf8

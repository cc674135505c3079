/*
 * Checks the UTF-8 case functions lower, upper and title against a table of expected strings, and
 * is_lower against code points on both sides of the property.
 */
#include "ov_model/casing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov_model::utf8 {
namespace {

TEST(Casing, MapsFullUnicodeCase) {
  // Length may change: ß becomes SS in upper case, and İ lowers to i plus U+0307. The stray byte
  // FF comes back as U+FFFD.
  struct Case {
    const char* name;
    std::string in, lower, upper, title;
  } cases[] = {
      {"ascii", "Page 3 OF 10", "page 3 of 10", "PAGE 3 OF 10", "Page 3 Of 10"},
      {"umlauts", "ÄRGER über", "ärger über", "ÄRGER ÜBER", "Ärger Über"},
      {"sharp s grows", "straße", "straße", "STRASSE", "Straße"},
      {"dotted capital I grows", "İ", "i\xCC\x87", "İ", "İ"},
      {"final sigma", "ΟΔΟΣ", "οδος", "ΟΔΟΣ", "Οδος"},
      {"ill-formed bytes", "A\xff", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
      {"empty", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower(c.in), c.lower) << c.name;
    EXPECT_EQ(upper(c.in), c.upper) << c.name;
    EXPECT_EQ(title(c.in), c.title) << c.name;
  }
}

TEST(Casing, LowercaseProperty) {
  // ª (0xAA) and ʰ (0x2B0) are not in category Ll, yet have the Lowercase property.
  for (char32_t c : {U'a', U'z', char32_t{0xAA}, char32_t{0xDF}, char32_t{0x3C2}, char32_t{0x2B0}})
    EXPECT_TRUE(is_lower(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'A', U'1', U' ', char32_t{0xA9}, char32_t{0xC4}, char32_t{0x4E00}})
    EXPECT_FALSE(is_lower(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace ov_model::utf8

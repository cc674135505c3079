/*
 * Checks UTF-8 reading, writing and trimming against tables of bytes. Each row runs through
 * several functions that must agree, so lossy(), is_valid() and decode() cannot differ on what is
 * well formed.
 */
#include "ov_model/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov_model::utf8 {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyKeepsWellFormedAndReplacesEachMaximalIllFormedPart) {
  // A cut-off start of a valid sequence is replaced as a whole: E2 82 gives one mark. E0 must be
  // followed by A0 to BF, so in E0 80 AF no two bytes belong together and three marks result. Some
  // literals are split because a hex escape would swallow a following "a".
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ascii", "Sale.ovdoc", "Sale.ovdoc"},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"stray byte", "Sale\xffx", "Sale" + R + "x"},
      {"truncated sequence is one replacement", "\xE2\x82", R},
      {"truncated before ascii", "\xF0\x9F\x98" "a", R + "a"},
      {"lone continuation bytes", "\x80\x80", R + R},
      {"overlong two-byte", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"encoded surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.name;
    // Input is valid exactly when the lossy reading leaves it unchanged.
    EXPECT_EQ(is_valid(c.in), c.in == c.out) << c.name;
    EXPECT_EQ(encode(decode(c.in)), c.out) << c.name;
  }
}

TEST(Utf8, DecodesAndEncodesScalars) {
  EXPECT_EQ(decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
  std::string out;
  // The values on either side of each change in length: 7F takes one byte and 80 two, 7FF two and
  // 800 three, FFFF three and 10000 four.
  for (char32_t c : {char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}})
    append(out, c);
  EXPECT_EQ(decode(out), (std::u32string{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}));
  // What UTF-8 cannot carry is written as U+FFFD.
  EXPECT_EQ(encode(std::u32string{0xD800, 0xDFFF, 0x110000}), R + R + R);
}

TEST(Utf8, TrimAndBlankUseUnicodeWhiteSpace) {
  struct Case {
    std::string in, trimmed;
  } cases[] = {
      {"  Draft 2  ", "Draft 2"},
      {"\xE3\x80\x80 Draft\xC2\xA0", "Draft"},  // ideographic space, no-break space
      {"\xE2\x80\xAF" "a b\xE2\x80\xA8", "a b"},  // narrow no-break space, line separator
      {" \t\n", ""},
      {"", ""},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero width space is not white space
      {"\xff ", "\xff"},                          // ill-formed bytes are kept as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    // Blank means that nothing is left after trimming, so the empty string counts as blank.
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty()) << c.in;
  }
}

}  // namespace
}  // namespace ov_model::utf8

/*
 * Pins down the hash helper and the small text parsers that the store relies on. Digests are
 * compared with published test values, and the number parsers are tried at both ends of their
 * ranges and one step beyond.
 */
#include <gtest/gtest.h>

#include "../src/text_util.hpp"
#include "ov_store/sha256.hpp"

using namespace ov_store;

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string million(1'000'000, 'a');
  EXPECT_EQ(sha256_hex(million),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_TRUE(is_sha256_hex(sha256_hex(std::string_view("x"))));
  // Only lower-case digits count as a hash, so 64 characters of the right length but in upper case
  // are refused.
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
}

TEST(StoreNumbers, SignedParsing) {
  using detail::parse_i64;
  EXPECT_EQ(parse_i64("0"), 0);
  EXPECT_EQ(parse_i64("-17"), -17);
  EXPECT_EQ(parse_i64("+17"), 17);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  // Includes the first value past each end of the range: overflow must give no value, not a
  // wrapped or clamped one. Surrounding blanks are not trimmed.
  for (const char* bad : {"", "-", "+", "9223372036854775808", "-9223372036854775809",
                          "99999999999999999999999", "1.5", " 1", "1 ", "0x10", "--1"}) {
    EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
  }
}

TEST(StoreNumbers, UnsignedParsing) {
  using detail::parse_u64;
  EXPECT_EQ(parse_u64("+5"), 5u);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  // The last entry is the largest 64-bit value with a zero appended, which overflows while
  // multiplying by ten, whereas the one before it overflows only on adding the last digit.
  for (const char* bad : {"-5", "5a", "", "+", "18446744073709551616", "184467440737095516150"}) {
    EXPECT_EQ(parse_u64(bad), std::nullopt) << bad;
  }
}

TEST(StoreTextHelpers, FileNameText) {
  EXPECT_EQ(detail::file_name_text("/a/b/Deal.zip"), "Deal.zip");
  // The byte 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(detail::file_name_text("/a/b/Sale\xffx.ovdoc"), "Sale\xEF\xBF\xBDx.ovdoc");
  EXPECT_EQ(detail::file_name_text("/a/b/"), "");
}

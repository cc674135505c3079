/*
 * Checks how text is cut into word, number, punctuation and space tokens, and how typographic
 * quotes are turned into plain ones. A table compares whole token lists, which `show` flattens to
 * strings so that a mismatch is readable. The random test needs no expected output: it checks that
 * the token ranges tile the input exactly. The death tests expect the process to stop when a token
 * is applied to a text its offsets do not fit.
 */
#include "ov_model/words.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace words = ov_model::words;
using words::TokenKind;

namespace {

// "text|kind" pairs, e.g. "J.|W", " |S".
std::vector<std::string> show(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& t : words::tokens(text)) {
        // Whatever is not a word, number or punctuation is shown as S.
        char k = t.kind == TokenKind::Word ? 'W' : t.kind == TokenKind::Number ? 'N' : t.kind == TokenKind::Punctuation ? 'P' : 'S';
        out.push_back(std::string(t.text(text)) + "|" + k);
    }
    return out;
}

struct TokenCase {
    const char* text;
    std::vector<std::string> tokens;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `TokenCase`; failures then show the input text.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Tokens : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokens, Table) { EXPECT_EQ(show(GetParam().text), GetParam().tokens); }

// The rows come in contrasting pairs. A full stop stays with an abbreviation or a single letter
// ("Art.", "J.") but splits from an ordinary word or a number ("end.", "5."). A hyphen between
// letters or digits joins them, as in "COVID-19" and "2-3", yet is punctuation when leading,
// trailing, doubled or spaced. U+2010 and U+2011 join like the ASCII hyphen, while the dash U+2013
// separates.
INSTANTIATE_TEST_SUITE_P(
    Table, Tokens,
    testing::Values(
        TokenCase{"", {}},
        TokenCase{"  \n\t ", {"  \n\t |S"}},
        TokenCase{"J. Smith", {"J.|W", " |S", "Smith|W"}},
        TokenCase{"Art. 5", {"Art.|W", " |S", "5|N"}},
        TokenCase{"ETC.", {"ETC.|W"}},
        TokenCase{"end.", {"end|W", ".|P"}},
        TokenCase{"5.", {"5|N", ".|P"}},
        TokenCase{"e.g.", {"e.g.|W"}},
        TokenCase{"U.S.", {"U.S.|W"}},
        TokenCase{"etc...", {"etc...|W"}},
        TokenCase{"end...", {"end|W", ".|P", ".|P", ".|P"}},
        TokenCase{"well-known", {"well-known|W"}},
        TokenCase{"well - known", {"well|W", " |S", "-|P", " |S", "known|W"}},
        TokenCase{"well\u2013known", {"well|W", "\u2013|P", "known|W"}},
        TokenCase{"well\u2010known well\u2011known", {"well\u2010known|W", " |S", "well\u2011known|W"}},
        TokenCase{"-5", {"-|P", "5|N"}},
        TokenCase{"x -5", {"x|W", " |S", "-|P", "5|N"}},
        TokenCase{"3.5 1,000", {"3.5|N", " |S", "1,000|N"}},
        TokenCase{"don\u2019t", {"don\u2019t|W"}},
        TokenCase{"COVID-19", {"COVID-19|W"}},
        TokenCase{"2-3", {"2-3|N"}},
        TokenCase{"state-of-the-art", {"state-of-the-art|W"}},
        TokenCase{"Mr. Smith, 3 pp.", {"Mr.|W", " |S", "Smith|W", ",|P", " |S", "3|N", " |S", "pp.|W"}},
        TokenCase{"z.B. Abs.", {"z.B.|W", " |S", "Abs.|W"}},
        TokenCase{"Nr.5", {"Nr.|W", "5|N"}},
        TokenCase{"Ä.", {"Ä.|W"}},                       // one character, not one byte
        TokenCase{"STRASSE. ÖL.", {"STRASSE|W", ".|P", " |S", "ÖL|W", ".|P"}},
        TokenCase{"a--b", {"a|W", "-|P", "-|P", "b|W"}},
        TokenCase{"a-", {"a|W", "-|P"}},
        TokenCase{"(a)", {"(|P", "a|W", ")|P"}},
        TokenCase{"\u00bd x", {"\u00bd|N", " |S", "x|W"}},  // No: a number
        TokenCase{"a\r\n\r\nb", {"a|W", "\r\n\r\n|S", "b|W"}}));

TEST(Words, NonSpaceTexts) {
    EXPECT_TRUE(words::words("").empty());
    // Only the spaces are dropped; the comma remains an entry of its own.
    EXPECT_EQ(words::words("Mr. Smith, 3 pp."), (std::vector<std::string_view>{"Mr.", "Smith", ",", "3", "pp."}));
}

TEST(Words, PlainQuotes) {
    EXPECT_EQ(words::plain_quotes("\u00abx\u00bb"), "\"x\"");
    // Each guillemet takes two bytes and its replacement one, so five bytes become three and
    // offsets into the source do not carry over to the result.
    EXPECT_EQ(words::plain_quotes("\u00abx\u00bb").size(), 3u);
    EXPECT_EQ(words::plain_quotes("don\u2019t"), "don't");
    EXPECT_EQ(words::plain_quotes("a\u2013b"), "a\u2013b");
    EXPECT_EQ(words::plain_quotes("\u2018\u201a\u201b\u2032\u2039\u203a"), "''''''");
    EXPECT_EQ(words::plain_quotes("\u201c\u201d\u201e\u201f\u2033"), "\"\"\"\"\"");
    EXPECT_EQ(words::plain_quotes("\xff\xc3"), "\xff\xc3");  // malformed bytes copied
    EXPECT_EQ(words::plain_quotes(""), "");
}

// The texts of the tokens join to the input, tokens are adjacent and never two spaces
// in a row, for any text (malformed UTF-8 included).
TEST(Words, InvariantsOnRandomText) {
    // "e.g" lacks its last stop so that a following "." can complete it, and "\xc3" is a lead byte
    // that no piece here continues.
    const std::vector<std::string> pieces = {"a", "Z", "5", ".", ",", "-", " ", "\n", "\t", "\u2019", "\u00e9",
                                             "\u2013", "\u4e2d", "\U0001F600", "e.g", "\xff", "\xc3", "'", "\u00a0"};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const int rounds = std::getenv("OV_LONG_TESTS") ? 20000 : 400;
    for (int r = 0; r < rounds; ++r) {
        std::string text;
        // Zero to 29 pieces, so the empty text can occur too.
        int n = static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        auto toks = words::tokens(text);
        std::string joined;
        std::size_t at = 0;
        for (std::size_t i = 0; i < toks.size(); ++i) {
            // `at` is the end of the previous token; equality rules out both gaps and overlaps.
            ASSERT_EQ(toks[i].start, at) << text;
            ASSERT_LT(toks[i].start, toks[i].end) << text;
            if (i > 0) {
                ASSERT_FALSE(toks[i].kind == TokenKind::Space && toks[i - 1].kind == TokenKind::Space) << text;
            }
            at = toks[i].end;
            joined += text.substr(toks[i].start, toks[i].end - toks[i].start);
        }
        // Catches a tail left without a token, which the loop alone would not notice.
        EXPECT_EQ(at, text.size());
        EXPECT_EQ(joined, text);
    }
}

TEST(WordsDeathTest, TokenOnAnotherText) {
    std::string text = "\u00e9t\u00e9";
    auto toks = words::tokens(text);
    ASSERT_EQ(toks.size(), 1u);
    // The token spans all five bytes of its text, so its end lies past the two bytes of "ab".
    EXPECT_DEATH((void)toks[0].text("ab"), "not made from");
    // Here the range fits, but byte 1 is the second byte of the first "é", so the token would
    // start inside a character.
    words::Token inside{1, 2, TokenKind::Word};
    EXPECT_DEATH((void)inside.text(text), "not made from");
}

}  // namespace

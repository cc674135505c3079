#pragma once
// Word tokens: a text cut into words, numbers, punctuation and runs of white space, and
// quotation marks made comparable. Pure functions; any thread may call them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ov_model::words {

enum class TokenKind { Word, Number, Punctuation, Space };

// One token: UTF-8 byte offsets into the text it was made from.
struct Token {
    std::size_t start = 0;
    std::size_t end = 0;
    TokenKind kind = TokenKind::Word;

    // The token's slice of `source`, which must be the text the token was made from;
    // offsets outside it or inside a character end the program.
    std::string_view text(std::string_view source) const;

    friend bool operator==(const Token&, const Token&) = default;
};

// The tokens of a text: adjacent, without gaps, covering the whole text, never two
// Space tokens in a row. Words joined by a hyphen stay one token (COVID-19, well-known),
// and so do abbreviations with their full stop (J., Art., e.g., U.S.).
std::vector<Token> tokens(std::string_view text);

// The texts of all tokens that are not Space, in order (punctuation included).
std::vector<std::string_view> words(std::string_view text);

// Curly, low, angle and prime quotation marks replaced by ' and ", everything else
// copied; the result has as many characters as the text.
std::string plain_quotes(std::string_view text);

// "Word", "Number", "Punctuation", "Space"
const char* kind_name(TokenKind kind);

}  // namespace ov_model::words

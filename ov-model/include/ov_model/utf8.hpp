// UTF-8 decoding and encoding for every module of the core. Ill-formed input never fails: each
// maximal ill-formed subsequence reads as one U+FFFD (the Unicode recommendation), and code points
// that UTF-8 cannot carry (surrogates, values above U+10FFFF) are written as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace ov_model::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at byte `i` and advances `i` past it (past the ill-formed bytes, at least
// one, when it reads U+FFFD). `i` must be below s.size().
char32_t next(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view s);
std::u32string decode(std::string_view s);
void append_decoded(std::u32string& out, std::string_view s);
// The bytes as well-formed UTF-8: well-formed sequences are kept, ill-formed ones replaced.
std::string lossy(std::string_view bytes);
bool is_valid(std::string_view bytes);

// The White_Space property of Unicode.
bool is_space(char32_t c);
// `s` without white space at both ends.
std::string_view trim(std::string_view s);
// Empty, or made only of white space.
bool is_blank(std::string_view s);
// A quotation mark a text may already put around a defined term: straight and curly, single and double,
// low, and guillemets.
bool is_quote_mark(char32_t c);

}  // namespace ov_model::utf8

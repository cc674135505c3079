/*
 * Splits text into words, numbers, punctuation and white space, as tokens that store byte offsets
 * instead of text. `tokens` gets raw pieces from `segments`, sorts each with `classify`, and may
 * then merge it into the tokens already collected. Pieces follow one another without gaps, so the
 * tokens cover the whole text. The ICU iterator is shared within a thread, so a callback given to
 * `segments` must not start another segmentation.
 */
#include "ov_model/words.hpp"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace ov_model::words {
namespace {

// Abbreviations that keep their full stop, in lower case without it.
constexpr std::array<std::string_view, 64> abbreviations = {
    "abs",  "art", "aufl", "bd",   "bzw",  "ca",  "d.h", "evtl", "exkl", "ff",  "gem",  "hrsg", "inkl",
    "lit",  "mio", "mrd",  "nr",   "rz",   "s",   "sog", "u.a",  "usw",  "vgl", "z.b",  "ziff", "zit",
    "al",   "cf",  "co",   "corp", "dr",   "e.g", "ed",  "eds",  "etc",  "i.e", "inc",  "ltd",  "mr",
    "mrs",  "ms",  "no",   "nos",  "p",    "para", "paras", "pp", "prof", "seq", "st",  "vol",  "vs",
    "al",   "ch",  "chap", "let",  "mme",  "n",   "p.ex", "ss",  "cpv",  "cfr", "lett", "pag"};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point at `i` (a negative value for a malformed sequence) and the offset after it.
UChar32 decode(std::string_view text, std::size_t& i) {
    // A window of at most one character's bytes keeps ICU's 32-bit indexes small.
    std::string_view window = text.substr(i, 4);
    UChar32 c;
    std::int32_t at = 0;
    // U8_NEXT reads the first byte without a length test, so `i` must be below `text.size()`. It
    // moves on even over malformed bytes, which ends the callers' loops.
    U8_NEXT(window.data(), at, static_cast<std::int32_t>(window.size()), c);
    i += static_cast<std::size_t>(at);
    return c;
}

// The first character decides for the whole piece, so "3rd" is a Number.
TokenKind classify(std::string_view piece) {
    std::size_t i = 0;
    UChar32 c = decode(piece, i);
    if (c < 0) return TokenKind::Punctuation;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return TokenKind::Space;
    auto category = u_charType(c);
    // Tested before the alphabetic property because letter numbers such as "Ⅷ" have both.
    if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER)
        return TokenKind::Number;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return TokenKind::Word;
    return TokenKind::Punctuation;
}

// Counts code points, not bytes; a malformed sequence counts as one.
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        decode(text, i);
        ++n;
    }
    return n;
}

// Says whether a full stop after `word` belongs to it: yes for a single character such as an
// initial, for a word with an inner stop such as "e.g", and for the listed abbreviations in either
// case.
bool keeps_full_stop(std::string_view word) {
    if (count_chars(word) == 1) return true;
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    if (lower.find('.') != std::string::npos) return true;
    for (auto a : abbreviations)
        if (a == lower) return true;
    return false;
}

bool is_hyphen(std::string_view t) { return t == "-" || t == "\u2010" || t == "\u2011"; }

// One word-break iterator per thread, made from the root locale's rules on first use.
icu::BreakIterator* word_iterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Calls piece(start, end) for every segment between two default word boundaries.
template <class F>
void segments(std::string_view text, F&& piece) {
    // ICU gives boundaries as 32-bit offsets, so a longer text takes the character-by-character
    // path below.
    icu::BreakIterator* it = text.size() <= INT32_MAX ? word_iterator() : nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = it != nullptr ? utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status)
                              : nullptr;
    if (ut != nullptr && U_SUCCESS(status)) {
        // Through a UText the iterator reports offsets in UTF-8 bytes, so they can index `text`
        // directly.
        it->setText(ut, status);
        if (U_SUCCESS(status)) {
            std::size_t start = 0;
            for (std::int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
                auto end = static_cast<std::size_t>(b);
                if (end > start) piece(start, end);
                start = end;
            }
            if (start < text.size()) piece(start, text.size());
            it->setText(icu::UnicodeString());
            utext_close(ut);
            return;
        }
    }
    if (ut != nullptr) utext_close(ut);
    // Without the segmentation data every character is a piece of its own.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        decode(text, i);
        piece(start, i);
    }
}

}  // namespace

// `source` must be the text the token was made from. Offsets that lie outside it or cut a
// character end the program; just the offsets are tested, not the content.
std::string_view Token::text(std::string_view source) const {
    bool inside = start <= end && end <= source.size();
    bool on_boundaries = inside && (start == source.size() || !is_continuation(static_cast<unsigned char>(source[start]))) &&
                         (end == source.size() || !is_continuation(static_cast<unsigned char>(source[end])));
    if (!on_boundaries) {
        std::fprintf(stderr, "token %zu..%zu used with a text it was not made from\n", start, end);
        std::abort();
    }
    return source.substr(start, end - start);
}

// Tries three merges in turn, for white space, hyphenated words and full stops, and adds a new
// token if none applies.
std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    segments(text, [&](std::size_t start, std::size_t end) {
        std::string_view piece = text.substr(start, end - start);
        TokenKind kind = classify(piece);
        // Segmentation can split mixed white space, such as a space before a line break; adjoining
        // pieces become one token.
        if (kind == TokenKind::Space && !out.empty() && out.back().kind == TokenKind::Space &&
            out.back().end == start) {
            out.back().end = end;
            return;
        }
        // A hyphen is joined once the part after it arrives. In "well-known" the tokens "well" and
        // "-" are already stored; "known" extends the first to 0..10 and the hyphen is removed.
        // The kind of the first part stays, and longer chains grow the same way.
        if ((kind == TokenKind::Word || kind == TokenKind::Number) && out.size() >= 2) {
            Token& hyphen = out[out.size() - 1];
            Token& before = out[out.size() - 2];
            if (hyphen.kind == TokenKind::Punctuation && hyphen.end == start && before.end == hyphen.start &&
                (before.kind == TokenKind::Word || before.kind == TokenKind::Number) &&
                is_hyphen(text.substr(hyphen.start, hyphen.end - hyphen.start))) {
                before.end = end;
                out.pop_back();
                return;
            }
        }
        // "Nr" followed by "." becomes one token 0..3, while the stop in "house." stays a token of
        // its own.
        if (piece == "." && !out.empty() && out.back().kind == TokenKind::Word && out.back().end == start &&
            keeps_full_stop(text.substr(out.back().start, out.back().end - out.back().start))) {
            out.back().end = end;
            return;
        }
        out.push_back(Token{start, end, kind});
    });
    return out;
}

// Punctuation is kept and just white space is dropped. The views point into `text`, so its bytes
// must outlive them.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (const auto& t : tokens(text))
        if (t.kind != TokenKind::Space) out.push_back(t.text(text));
    return out;
}

// Turns typographic quotation marks, primes and angle quotes into ASCII ones, so «Ja» becomes "Ja"
// in straight quotes.
std::string plain_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        UChar32 c = decode(text, i);
        switch (c) {
            case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x2039: case 0x203A:
                out.push_back('\'');
                break;
            case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x00AB: case 0x00BB:
                out.push_back('"');
                break;
            // Copies the original bytes, so malformed sequences pass through unchanged.
            default: out.append(text.substr(start, i - start));
        }
    }
    return out;
}

const char* kind_name(TokenKind kind) {
    switch (kind) {
        case TokenKind::Word: return "Word";
        case TokenKind::Number: return "Number";
        case TokenKind::Punctuation: return "Punctuation";
        case TokenKind::Space: return "Space";
    }
    return "?";
}

}  // namespace ov_model::words

#pragma once
// Defined terms: definitions marked or recognised from the wording, uses in English and
// German word forms, and the issues a reviewer would raise about them.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ov_lint/lint.hpp"
#include "ov_lint/text.hpp"

namespace ov_lint::terms {

// The first character lower-cased (full mapping), the rest unchanged.
std::u32string fold(std::u32string_view text);
// The same into `out`, reusing its storage.
void fold_into(std::u32string_view text, std::u32string& out);
// The German umlaut form of a word, if it has a vowel to change.
std::optional<std::u32string> umlaut(std::u32string_view word);
// The text without quotation characters at either end.
std::u32string_view strip_quotes(std::u32string_view text);

struct WordForms {
  std::unordered_set<std::u32string> forms;
  std::unordered_set<std::u32string> folded;
  bool fold_word = false;

  WordForms(const std::vector<std::u32string>& forms, bool fold_word);
};

struct Matcher {
  std::vector<WordForms> words;

  Matcher(std::u32string_view term, std::string_view language);
  // Whether the matcher's words match the text's words from index k on.
  bool matches(std::u32string_view chars, const std::vector<text::Word>& words, std::size_t k) const;
};

// Whether a quotation opening at `open` follows a keyword such as "hereinafter".
bool after_keyword(std::u32string_view chars, std::size_t open);
// Whether a quotation closing at `close` is followed by "means" or the like.
bool before_means(std::u32string_view chars, std::size_t close);

}  // namespace ov_lint::terms

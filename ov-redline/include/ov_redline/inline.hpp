#pragma once
// Word-level comparison inside two paired units: each side's content becomes items (a word,
// punctuation token or white-space run, or an inline object), the items are matched by key,
// and every stretch between matches becomes a text hunk, every run of matched items with
// different marks a format hunk. The same items give the pieces shown in changes.
//
// `inline` is a keyword, so the namespace is spelled `inline_`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"
#include "ov_redline/change.hpp"

namespace ov_redline {

// How a comparison treats white space and quotation marks; both off unless the person asks.
struct CompareOptions {
  bool spacing = false;  // white space takes part in the word comparison
  bool quotes = false;   // curly and straight quotation marks differ
  bool operator==(const CompareOptions&) const = default;
};

// From an old-document id to the id of its counterpart in the new document.
using IdMap = std::unordered_map<Id, Id>;

namespace inline_ {

struct Item {
  std::vector<Piece> pieces;
  // For a token, the full marks of each run it covers (one list per text piece).
  std::vector<std::vector<ov_model::Mark>> marks;
  std::optional<std::string> key;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool space = false;
};

struct Hunk {
  std::vector<Piece> old;
  std::vector<Piece> new_;
  std::optional<std::string> detail;  // set for format hunks
  std::uint64_t old_start = 0, old_end = 0;
  std::uint64_t new_start = 0, new_end = 0;
  bool format = false;
};

// A text run waiting to be cut into tokens.
struct Run {
  std::string_view text;
  const std::vector<ov_model::Mark>* marks = nullptr;
};

// The items of inlines. With `map_ids`, footnote and cross-reference keys use the ids'
// counterparts in `map` (an id without one stands for itself); pieces keep their own ids.
std::vector<Item> inline_items(const std::vector<ov_model::Inline>& inlines,
                               const ov_model::Numbers& numbers, const CompareOptions& options,
                               const IdMap& map, bool map_ids);
// The items of a text without marks, offsets from 0.
std::vector<Item> plain_items(std::string_view text, const CompareOptions& options);
// Turns the pending runs into items from `offset` on, empties them, gives the new offset.
std::uint64_t flush(std::vector<Run>& runs, std::uint64_t offset, const CompareOptions& options,
                    std::vector<Item>& items);
std::vector<Hunk> diff(const std::vector<Item>& old_items, const std::vector<Item>& new_items);

// The items' pieces, a text piece merged into a preceding one with the same mark names.
std::vector<Piece> pieces(const std::vector<Item>& items);
std::vector<Piece> pieces(const std::vector<Item>& items, std::size_t first, std::size_t last_excl);
std::vector<Piece> all_pieces(const std::vector<ov_model::Inline>& inlines,
                              const ov_model::Numbers& numbers, const CompareOptions& options = {});
// One text piece without marks, or none for an empty text.
std::vector<Piece> plain_pieces(std::string_view text);
// Texts, cross-reference texts, a line feed per break, "[footnote N]" per footnote.
std::string pieces_text(const std::vector<Piece>& pieces);
// The noun people read for a mark type name; an unknown name is returned as it is.
std::string mark_noun(std::string_view name);

// The length of a UTF-8 text in UTF-16 code units.
std::uint64_t utf16_length(std::string_view text);

}  // namespace inline_
}  // namespace ov_redline

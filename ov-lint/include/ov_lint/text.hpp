#pragma once
// The flattened text every check reads: one segment per paragraph, clause heading, footnote
// paragraph and the signature block's introduction, with a tag per character, the inline
// objects found in it, UTF-16 offsets and where the segment stands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"

namespace ov_lint::text {

using ov_model::Id;

// The character that stands for an inline object.
inline constexpr char32_t kObject = U'\uFFFC';

// What one character belongs to. `term` points at the mark's term id in the document.
struct Tag {
  enum class Kind { None, Definition, TermRef, Object };
  Kind kind = Kind::None;
  const Id* term = nullptr;

  bool is_none() const { return kind == Kind::None; }
  // Same kind and, for marks, the same term id.
  bool same(const Tag& o) const;
};

struct Context {
  std::optional<std::uint64_t> footnote;
  std::optional<std::pair<std::string, std::string>> clause;  // number, title
  std::optional<Id> top;
  bool signature = false;
  // The clause and the footnote whose numbers `clause` and `footnote` hold.
  std::optional<Id> clause_id;
  std::optional<Id> footnote_id;

  // "clause 4.2 (Price)", "the opening text", "footnote 3 in clause 2", …
  std::string describe() const;
  // The same place with the numbers `numbers` gives its clause and footnote.
  Context renumbered(const ov_model::Numbers& numbers) const;
};

// Segments point into the document they were made from and must not outlive it.
struct Segment {
  Context context;
  Id block;
  std::u32string chars;
  std::vector<Tag> tags;
  std::vector<std::pair<std::size_t, const ov_model::Xref*>> xrefs;
  std::vector<std::pair<std::size_t, const ov_model::Footnote*>> notes;
  std::vector<std::size_t> units;  // chars.size() + 1 entries
  bool heading = false;
  bool title = false;
};

// A word: character indices [start, end).
struct Word {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Word&) const = default;
};

// The document's segments in reading order.
std::vector<Segment> segments(const ov_model::Document& document, const ov_model::Numbers& numbers);

// Words: runs of letters and digits, a single hyphen between two of them kept inside.
std::vector<Word> words(std::u32string_view chars);

}  // namespace ov_lint::text

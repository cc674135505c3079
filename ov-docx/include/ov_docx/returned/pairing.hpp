#pragma once
// Pairing the units of one document with those of another: an index of a document's units, the
// pairing itself (by ids taken over, by ids a Word file carried in our bookmarks, by equal and by
// similar texts, then containers through what they hold), the renaming of ids it drives, and the
// small text functions that reading a returned file and merging it share.
//
// A unit is a node with an id: paragraph, clause, list, list item, table, row, cell, figure,
// footnote, or a footnote's paragraph. The index keeps pointers into the blocks it was made
// from; it must not outlive them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"

namespace ov_docx::returned {

using ov_model::Id;

// The kind of a unit; a footnote's paragraphs are paragraphs.
enum class K : std::uint8_t { paragraph, clause, list, list_item, table, row, cell, figure, footnote };

struct Ix {
  std::vector<Id> order;       // every unit, a unit before its contents
  std::vector<Id> text_units;  // paragraphs (footnote paragraphs too) and clauses, in order
  std::unordered_map<Id, K> kinds;
  std::unordered_map<Id, std::optional<Id>> parents;  // none: the top level
  std::vector<Id> top;                                // the units of the top level
  std::unordered_map<Id, std::vector<Id>> children;   // a container's units, in order
  std::unordered_map<Id, std::string> texts;          // text units only
  std::unordered_map<Id, const ov_model::Block*> blocks;
  std::unordered_map<Id, const ov_model::Paragraph*> paragraphs;
  std::unordered_map<Id, const ov_model::ListItem*> items;
  std::unordered_map<Id, const ov_model::Row*> rows;
  std::unordered_map<Id, const ov_model::Cell*> cells;

  static Ix of(const std::vector<ov_model::Block>& blocks);

  bool has(const Id& id) const { return kinds.contains(id); }
  std::optional<K> kind(const Id& id) const;
  // The units of a container, or of the top level for none; empty for an unknown id.
  const std::vector<Id>& units_of(const std::optional<Id>& container) const;
  // The text of a text unit, or none.
  const std::string* text(const Id& id) const;
};

// The text of a unit from its inlines: text as it is, U+FFFC for a footnote or a
// cross-reference, a line feed for a hard break.
std::string unit_text(const std::vector<ov_model::Inline>& inlines);

// Ids of one document to ids of another, each target used once.
struct Pairing {
  std::unordered_map<Id, Id> to;
  std::unordered_set<Id> used;
  std::size_t by_carrier = 0;  // made through ids a Word file carried
  std::size_t by_text = 0;     // made by equal or similar text

  const Id* partner(const Id& id) const;
  bool paired(const Id& id) const { return to.contains(id); }
};

// Pairs `blocks` (with its index made here) with the target index: the earlier pairing's pairs
// first, then the carried pairs (own paragraph id, id carried) in their order, then, when
// `by_text`, units between those anchors by equal and then similar texts, and last the
// containers through the first paired text unit they hold.
Pairing rekey(const std::vector<ov_model::Block>& blocks,
              std::span<const std::pair<Id, Id>> carried, const Ix& target, const Pairing& earlier,
              bool by_text);

// The first paired paragraph or clause inside a container, searched depth first, with how many
// containers up from it the container stands; none when nothing inside is paired.
std::optional<std::pair<Id, std::size_t>> first(const Ix& ix, const Id& container, const Pairing& pairing);

// The Dice coefficient of the two texts' word multisets; 1 for two texts without words.
double similarity(std::string_view a, std::string_view b);

namespace renamed {
Id id(const Id& id, const Pairing& pairing);
void para(ov_model::Paragraph& paragraph, const Pairing& pairing);
void blocks(std::vector<ov_model::Block>& blocks, const Pairing& pairing);
}  // namespace renamed

// A copy of `first` whose units carry the ids of the corresponding units of `second`: units
// whose ids both share, and containers holding such units. Signature block and signatories
// take the second's ids when both documents have one.
ov_model::Document named_as(const ov_model::Document& first, const ov_model::Document& second);

// A unit's inlines: with `heading` a clause's heading, else a paragraph's (footnote paragraphs
// too); none when the index has no such unit.
const std::vector<ov_model::Inline>* content(const Ix& ix, const Id& id, bool heading);

// The page a block is laid out on, when known.
using PageOf = std::function<std::optional<std::uint32_t>(const Id&)>;

// For each UTF-16 offset 0..L of the first unit's text, the offset in the second's, where the
// second's cross-references read as the text they show.
std::vector<std::size_t> offset_map(const std::vector<ov_model::Inline>& first,
                                    const std::vector<ov_model::Inline>& second,
                                    const ov_model::numbering::Numbers& numbers, const PageOf& page);

// The text's tokens (every piece kept) and the index, in Unicode characters, where each starts.
std::pair<std::vector<std::string>, std::vector<std::size_t>> word_map(std::string_view text);

}  // namespace ov_docx::returned

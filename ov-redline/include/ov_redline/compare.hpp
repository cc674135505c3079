#pragma once
// Comparison of two versions of a document: units paired by id, then by text; the rest
// inserted or deleted; paired units out of their siblings' common order, or under another
// parent, moved; paired units compared attribute by attribute and word by word; style
// definitions compared; all in an order that follows the new document.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"
#include "ov_redline/change.hpp"
#include "ov_redline/inline.hpp"
#include "ov_redline/units.hpp"

namespace ov_redline {

// Never fails: documents that share nothing give deletions of every old top-level unit and
// insertions of every new one.
Comparison compare(const ov_model::Document& old_doc, const ov_model::Document& new_doc,
                   const CompareOptions& options = {});

// The place label of every unit of a document by id (a later unit with the same id wins).
std::unordered_map<Id, std::string> places(const ov_model::Document& doc);

// The pieces of unit n with its descendants (footnote paragraphs stand in their footnote
// pieces), units separated by break pieces.
std::vector<Piece> node_pieces(const std::vector<units::Node>& nodes, std::size_t n,
                               const ov_model::Numbers& numbers);

// Pairing state: old index to new index and back.
struct Pairing {
  std::vector<std::optional<std::size_t>> old_to_new;
  std::vector<std::optional<std::size_t>> new_to_old;
  bool any = false;
  void pair(std::size_t i, std::size_t j);
};

// Where old unit i would stand in the new document.
Anchor anchor_in_new(const std::vector<units::Node>& old_nodes,
                     const std::vector<units::Node>& new_nodes, const Pairing& pairing,
                     std::size_t i);

// The text key of a unit: its kind's name, U+0001 and the words of its pieces with
// descendants joined by one blank; none when it has no words.
std::optional<std::string> text_key(const std::vector<units::Node>& nodes, std::size_t n,
                                    const ov_model::Numbers& numbers, const CompareOptions& options);

// Pairs still-unpaired units of equal text keys, first come first served (footnotes never).
void pair_by_text(const std::vector<units::Node>& old_nodes, const ov_model::Numbers& old_numbers,
                  const std::vector<units::Node>& new_nodes, const ov_model::Numbers& new_numbers,
                  const CompareOptions& options, Pairing& pairing);

}  // namespace ov_redline

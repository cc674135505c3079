#pragma once
// The changes since the base version, arranged per block for the body writer of a negotiation
// export.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ov_model/id.hpp"
#include "ov_model/model.hpp"
#include "ov_redline/change.hpp"

namespace ov_docx::revisions {

// How written content is tracked: 0 unchanged, 1 inserted, 2 deleted, 3 moved away, 4 moved here.
using Mode = std::uint8_t;
// "ins", "del", "moveFrom", "moveTo" for modes 1 to 4.
std::string_view element_name(Mode m);

// Changed text inside a text block: inserted (no old marks) or reformatted (the old marks).
struct Range {
  std::optional<std::vector<std::string>> old;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Deleted content shown before offset `at` of a text block.
struct Gone {
  std::vector<ov_redline::Piece> pieces;
  std::size_t at = 0;
};

// A deleted or moved-away block with the place it is shown at.
struct Left {
  ov_model::Id id;
  std::optional<ov_model::Id> parent;
  std::optional<ov_model::Id> after;
  bool moved = false;
  std::uint32_t number = 0;
};

// A block inserted or moved here as a whole.
struct Whole {
  bool moved = false;
  std::uint32_t number = 0;
};

using Key = std::pair<ov_model::Id, bool>;  // (block id, heading flag)

// A thing of the base document: a block, a list item, a table row or a footnote paragraph.
// Borrowed from the base document, which outlives the revisions.
struct Old {
  std::variant<const ov_model::Block*, const ov_model::ListItem*, const ov_model::Row*,
               const ov_model::Paragraph*>
      value;
};

struct Revisions {
  std::string author;
  std::vector<Left> lefts;   // in the order of the changes
  std::vector<bool> taken;   // one per left: shown already
  std::map<Key, std::pair<std::vector<Range>, std::vector<Gone>>> by_block;
  std::map<ov_model::Id, Whole> whole;
  std::set<ov_model::Id> restyled;
  std::map<ov_model::Id, Old> old_index;
  std::map<ov_model::Id, ov_model::Paragraph> old_paragraphs;

  // The changes between `base` and `current` arranged per block. `base` must outlive the result.
  static Revisions make(const ov_model::Document& base, const ov_model::Document& current,
                        std::span<const ov_redline::Change> changes, std::string author);
  // Enters a base block and everything inside it into the old index.
  void index(const ov_model::Block& block);
  // Every left not taken yet that passes the test, in order; each one returned is marked taken.
  std::vector<Left> take(const std::function<bool(const Left&)>& test);
};

// The paragraphs of every footnote of the document, in document order.
std::vector<const ov_model::Paragraph*> note_paragraphs(const ov_model::Document& document);

// Run properties of old text from its mark names.
std::string rpr_of_names(const std::vector<std::string>& names);

}  // namespace ov_docx::revisions

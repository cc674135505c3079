#pragma once
// The blackline: an index of a comparison's changes by block, consulted while the body is written,
// and the markup of its helpers, cover page, deleted pieces and move notes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ov_layout/source.hpp"

namespace ov_layout::blackline {

using ov_redline::Piece;

// Words of a block's text marked by a helper ("INS" or "FMT"), in UTF-16 units.
struct Range {
  std::string name;
  std::uint64_t start = 0, end = 0;
};
// Deleted words that stood at an offset of a block that still exists.
struct Gone {
  std::vector<Piece> pieces;
  std::uint64_t at = 0;
};
enum class Whole { inserted, moved };
// Where a moved block stands now.
struct Away {
  std::string kind;
  std::string context;
};
// A deleted block, or the place a moved block came from.
struct Left {
  std::optional<ov_model::Id> parent, after;
  std::variant<std::vector<Piece>, Away> what;
  bool held = false;
};

struct Marks {
  std::vector<Range> ranges;
  std::vector<Gone> gones;
};

struct Index {
  std::map<std::pair<std::string, bool>, Marks> ranges;      // by (block id, heading text)
  std::map<std::string, std::pair<Whole, bool>> whole;       // block id -> (how, held)
  std::map<std::string, bool> bars;                          // block id -> every change held
  std::vector<Left> left;

  static Index make(const BlacklineOptions& options);
};

std::string helpers(const BlacklineOptions& options);
std::string cover(const BlacklineOptions& options);
std::string pieces(const std::vector<Piece>& pieces);
std::vector<std::vector<Piece>> lines(const std::vector<Piece>& pieces);
std::string capital(std::string_view text);

}  // namespace ov_layout::blackline

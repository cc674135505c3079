#pragma once
// Realised content, what realisation hands to layout: the block-level children of a flow, and the
// inline pieces of a paragraph.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eval/value.hpp"
#include "flow/style.hpp"

namespace ov_typeset::lay {

struct Piece {
  enum class Kind : std::uint8_t { text, space, h, linebreak, box, tag, context } kind = Kind::text;
  std::string text;
  std::shared_ptr<const TextStyle> ts;
  double amount = 0;
  double fr = 0;
  bool weak = false;
  ev::ElemP elem;
  StyleP style;
  bool is_label = false;  // tag: a source label
  int fn = -1;            // tag: a footnote marker
};

struct Child {
  enum class Kind : std::uint8_t { par, block, v, pagebreak, place, context, update, page_run, tag } kind = Kind::par;
  std::vector<Piece> pieces;
  StyleP style;
  ev::ElemP elem;
  double amount = 0;
  double fr = 0;
  bool weak = false;
  std::int64_t value = 0;
  bool after_par = false;  // a paragraph directly before (for the first-line indent)
  std::string key;         // tag: the located element
  bool is_label = false;
};

}  // namespace ov_typeset::lay

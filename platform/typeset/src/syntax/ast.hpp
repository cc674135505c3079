#pragma once
// The syntax tree of a source: markup and code nodes with byte spans.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ov_typeset/diagnostic.hpp"

namespace ov_typeset::syn {

enum class K : std::uint8_t {
  // markup
  Markup, Text, Space, Parbreak, Strong, Labelled,
  // code
  Ident, None, Auto, Bool, Int, Float, Numeric, Str, Label, Array, Dict, CodeBlock, ContentBlock,
  Group, Unary, Binary, Field, Call, Closure, Let, Set, Show, Context, If,
};

struct Node;
using NodeP = std::shared_ptr<const Node>;

struct Arg {
  enum class Kind : std::uint8_t { pos, named, spread } kind = Kind::pos;
  std::string name;
  NodeP expr;
};
struct Param {
  enum class Kind : std::uint8_t { pos, named, sink, placeholder } kind = Kind::pos;
  std::string name;
  NodeP def;
};

struct Node {
  K kind = K::Markup;
  std::uint32_t start = 0, end = 0;
  std::string text;  // identifier, string value, text, operator, unit, label or field name
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::vector<NodeP> kids;        // markup items, array items, statements, operands, branches
  std::vector<std::string> keys;  // dictionary keys (parallel to kids)
  std::vector<Arg> args;          // call and set arguments (trailing content included)
  std::vector<Param> params;      // closure and let parameters
  bool has_params = false;        // `let f(...) = ...`
};

struct ParseResult {
  NodeP root;  // a Markup node
  std::vector<Diagnostic> errors;
};

// Parses a whole source (markup mode at the top level).
ParseResult parse(std::string_view text, const std::string& path);

// Line and column (from 1, column in code points) of a byte offset.
void line_column(std::string_view text, std::uint32_t offset, std::uint32_t& line, std::uint32_t& column);
Span make_span(std::string_view text, const std::string& path, std::uint32_t start, std::uint32_t end);

}  // namespace ov_typeset::syn

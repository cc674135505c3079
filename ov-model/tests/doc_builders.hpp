/*
 * Each builder turns a small integer into an id with mkid and fills in one node of the document
 * tree, moving its arguments into place. The shortcuts ending in T wrap a plain string as a single
 * unmarked text run and pass it to the matching general builder. Tests nest these calls from the
 * inside out and hand the finished blocks to D. Nothing here checks that ids are distinct, so each
 * test picks its own numbers.
 */
#pragma once
// Short builders of typed documents for the numbering and Markdown tests. Ids are small
// numbers written as ULIDs (see tree::mkid).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov_model/model.hpp"
#include "tree_helpers.hpp"

namespace build {

using namespace ov_model;
using tree::mkid;

inline Inline T(std::string text, std::vector<Mark> marks = {}) { return Text{std::move(text), std::move(marks)}; }
inline Paragraph P(int n, std::vector<Inline> in = {}, std::string style = "body") {
  return Paragraph{mkid(n), std::move(style), std::nullopt, std::move(in)};
}
inline Paragraph PT(int n, std::string text, std::string style = "body") {
  return P(n, {T(std::move(text))}, std::move(style));
}
inline Mark def(int term) { return Mark::Definition{mkid(term)}; }
inline Inline Fn(int n, std::vector<Paragraph> paragraphs) { return Footnote{mkid(n), std::move(paragraphs)}; }
// The target is the same small number the target node was built with, so X(7) points at whatever
// carries mkid(7).
inline Inline X(int target, XrefForm form = XrefForm::number) {
  return Xref{mkid(target), form, std::nullopt, std::nullopt};
}
inline Block C(int n, std::vector<Inline> heading, std::vector<Block> children = {}) {
  return Clause{mkid(n), std::nullopt, std::move(heading), std::move(children)};
}
inline Block CT(int n, std::string heading, std::vector<Block> children = {}) {
  return C(n, {T(std::move(heading))}, std::move(children));
}
inline ListItem I(int n, std::vector<Block> blocks) { return ListItem{mkid(n), std::move(blocks)}; }
// The paragraph inside gets id n + 1000: IT(5, "a") uses 5 for the item and 1005 for its text.
inline ListItem IT(int n, std::string text) { return I(n, {Block(PT(n + 1000, std::move(text)))}); }
inline Block L(int n, ListKind kind, std::vector<ListItem> items, std::optional<std::string> style = std::nullopt) {
  return List{mkid(n), kind, std::move(style), std::move(items)};
}
inline Cell Ce(int n, std::vector<Block> blocks, std::uint32_t colspan = 1, std::uint32_t rowspan = 1) {
  return Cell{mkid(n), colspan, rowspan, std::move(blocks)};
}
inline Cell CeT(int n, std::string text, std::uint32_t colspan = 1, std::uint32_t rowspan = 1) {
  // Shares the n + 1000 rule with IT, so CeT(5, ...) and IT(5, ...) in one document would both
  // hold a paragraph 1005.
  return Ce(n, {Block(PT(n + 1000, std::move(text)))}, colspan, rowspan);
}
inline Row R(int n, std::vector<Cell> cells) { return Row{mkid(n), false, std::move(cells)}; }
inline Block Tab(int n, std::vector<Row> rows) { return Table{mkid(n), std::nullopt, std::move(rows)}; }
inline Block Fig(int n, std::string caption) { return Figure{mkid(n), std::nullopt, "", std::move(caption)}; }

inline Document D(std::vector<Block> blocks, std::string lang = "en") {
  Document d;
  d.lang = std::move(lang);
  d.blocks = std::move(blocks);
  return d;
}

}  // namespace build

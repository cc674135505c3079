/*
 * Builds documents bottom-up for the tests: inlines go into paragraphs and headings, those into
 * blocks, and blocks into a document, with block ids given by the caller as integers. The lookups
 * at the end pick issues or a term out of a lint result. Nothing here validates the document, so
 * tests can also build one with a dangling reference or an empty footnote.
 */
#pragma once
// Short builders of small documents for the lint tests. Ids are small numbers written as
// ULIDs; term ids start at 900.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov_lint/lint.hpp"
#include "ov_model/model.hpp"

namespace build {

using namespace ov_model;

// Pads with zeros to the 26 characters of a ULID, so mkid(10) is 24 zeros followed by "10". Equal
// numbers give equal ids, which lets a test name a block again in its expectations.
inline Id mkid(int n) {
  std::string digits = std::to_string(n);
  return *Id::parse(std::string(26 - digits.size(), '0') + digits);
}

inline Inline T(std::string text, std::vector<Mark> marks = {}) { return Text{std::move(text), std::move(marks)}; }
// Text under a definition mark, or a term-reference mark, of term `term`.
inline Inline Def(std::string text, int term) { return T(std::move(text), {Mark::Definition{mkid(term)}}); }
inline Inline Ref(std::string text, int term) { return T(std::move(text), {Mark::TermRef{mkid(term)}}); }
inline Inline Font(std::string text, std::string family) {
  return T(std::move(text), {Mark::Font{std::move(family), std::nullopt, std::nullopt}});
}
inline Inline Br() { return HardBreak{}; }
inline Paragraph P(int n, std::vector<Inline> in = {}, std::string style = "body") {
  return Paragraph{mkid(n), std::move(style), std::nullopt, std::move(in)};
}
inline Paragraph PT(int n, std::string text, std::string style = "body") { return P(n, {T(std::move(text))}, std::move(style)); }
inline Inline Fn(int n, std::vector<Paragraph> paragraphs) { return Footnote{mkid(n), std::move(paragraphs)}; }
inline Inline X(int target, XrefForm form = XrefForm::number) { return Xref{mkid(target), form, std::nullopt, std::nullopt}; }
inline Block C(int n, std::vector<Inline> heading, std::vector<Block> children = {}) {
  return Clause{mkid(n), std::nullopt, std::move(heading), std::move(children)};
}
inline Block CT(int n, std::string heading, std::vector<Block> children = {}) {
  return C(n, {T(std::move(heading))}, std::move(children));
}
// Item ids are derived from the list's: list 2 gets items 201, 202 and so on. Keep those numbers
// free elsewhere in the same document.
inline Block L(int n, std::vector<std::vector<Block>> items) {
  List l{mkid(n), ListKind::bullet, std::nullopt, {}};
  int k = 0;
  for (auto& blocks : items) l.items.push_back(ListItem{mkid(n * 100 + ++k), std::move(blocks)});
  return l;
}
// Makes a single row with id n * 100 and cells counted up from there, so table 3 has row 300 and
// cells 301, 302.
inline Block Tab(int n, std::vector<std::vector<Block>> cells) {
  Row r{mkid(n * 100), false, {}};
  int k = 0;
  for (auto& blocks : cells) r.cells.push_back(Cell{mkid(n * 100 + ++k), 1, 1, std::move(blocks)});
  return Table{mkid(n), std::nullopt, {std::move(r)}};
}

inline Document D(std::vector<Block> blocks, std::string lang = "en") {
  Document d;
  d.lang = std::move(lang);
  d.blocks = std::move(blocks);
  return d;
}
// One paragraph (id 1) holding the text.
inline Document D1(std::string text, std::string lang = "en") { return D({PT(1, std::move(text))}, std::move(lang)); }

// The issues of one kind.
inline std::vector<ov_lint::Issue> of(const ov_lint::Lint& l, ov_lint::Kind k) {
  // The issues are copied, so the result stays valid when the lint passed in was a temporary.
  std::vector<ov_lint::Issue> out;
  for (const auto& i : l.issues)
    if (i.kind == k) out.push_back(i);
  return out;
}

// Matches the exact text, case included, and returns null when there is no such term. The pointer
// refers into the lint result, which must outlive it.
inline const ov_lint::Term* term(const ov_lint::Lint& l, const std::string& text) {
  for (const auto& t : l.terms)
    if (t.text == text) return &t;
  return nullptr;
}

}  // namespace build

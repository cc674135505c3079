/*
 * Assembles model values from nested calls, with inlines inside paragraphs, blocks inside clauses
 * and all of it inside a document. The caller picks the numbers behind the ids and has to keep
 * them distinct within a document.
 */
#pragma once
// Small documents for the comparison tests.

#include <string>
#include <vector>

#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_redline::test {

using namespace ov_model;

// A fixed id per number, so two documents can share ids.
inline Id id(unsigned n) {
  std::string s = "01J0000000000000000000";
  // Padding gives 7 the ending 0007; numbers up to 9999 keep the string at one length.
  std::string tail = std::to_string(n);
  while (tail.size() < 4) tail = "0" + tail;
  return *Id::parse(s + tail);
}

inline Inline text(std::string t, std::vector<Mark> marks = {}) { return Text{std::move(t), std::move(marks)}; }

inline Paragraph para(unsigned n, std::vector<Inline> inlines, std::string style = "body") {
  Paragraph p{id(n), "body", std::nullopt, {}};
  p.style = std::move(style);
  p.inlines = std::move(inlines);
  return p;
}

inline Paragraph para(unsigned n, std::string t) { return para(n, {text(std::move(t))}); }

inline Clause clause(unsigned n, std::string heading, std::vector<Block> children) {
  Clause c{id(n), std::nullopt, {}, {}};
  // An empty heading adds no inline at all, rather than an empty text.
  if (!heading.empty()) c.heading.push_back(text(std::move(heading)));
  c.children = std::move(children);
  return c;
}

// Uses two numbers, n for the footnote and n + 1 for its paragraph, so the next free one is n + 2.
inline Inline note(unsigned n, std::string t) {
  Footnote f{id(n), {}};
  f.paragraphs.push_back(para(n + 1, std::move(t)));
  return f;
}

inline Document doc(std::vector<Block> blocks) {
  Document d;
  d.lang = "en";
  d.blocks = std::move(blocks);
  return d;
}

}  // namespace ov_redline::test

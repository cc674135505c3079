#pragma once
// What the Word export tests share: small documents, the parts of an exported package, and
// negotiation options with their borrowed values kept alive.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ov_docx/body.hpp"
#include "ov_docx/export.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/parts.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::test {

using namespace ov_model;

// Ids drawn in order from one seed, so a document written twice has the same ids.
struct Ids {
  IdGen gen = IdGen::seeded(42);
  Id next() { return gen.next_id(); }
};

inline Inline text(std::string t, std::vector<Mark> marks = {}) { return Text{std::move(t), std::move(marks)}; }

inline Paragraph para(Ids& ids, std::vector<Inline> inlines, std::string style = "body") {
  Paragraph p{.id = ids.next()};
  p.style = std::move(style);
  p.inlines = std::move(inlines);
  return p;
}

inline Clause clause(Ids& ids, std::string heading, std::vector<Block> children) {
  Clause c{.id = ids.next()};
  if (!heading.empty()) c.heading.push_back(text(std::move(heading)));
  c.children = std::move(children);
  return c;
}

inline Document doc_of(std::vector<Block> blocks, std::string lang = "en") {
  Document d;
  d.lang = std::move(lang);
  d.blocks = std::move(blocks);
  return d;
}

inline const PageLookup& no_pages() {
  static const PageLookup none = [](const Id&) -> std::optional<std::uint32_t> { return std::nullopt; };
  return none;
}

// The parts of an exported package as texts.
inline std::map<std::string, std::string> parts_of(const Bytes& bytes) {
  auto p = package::Package::read_limited(bytes, package::LIMITS);
  EXPECT_TRUE(p) << (p ? "" : p.error());
  std::map<std::string, std::string> out;
  if (p)
    for (const auto& [name, b] : p->parts) out[name] = std::string(b.begin(), b.end());
  return out;
}

inline std::vector<std::string> names_of(const std::map<std::string, std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& [name, _] : parts) out.push_back(name);
  return out;
}

// The body of a clean export, which must succeed.
inline body::Body body_of(const Document& d, const PageLookup& pages = no_pages()) {
  auto b = body::write(d, pages, nullptr);
  EXPECT_TRUE(b) << (b ? "" : b.error().text());
  return b ? std::move(*b) : body::Body{};
}

inline std::size_t count_of(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Negotiation options over a base document (the exported one by default), no changes.
struct Negotiation {
  Document base;
  std::vector<comments::Thread> threads;
  NegotiationOptions options() const {
    NegotiationOptions o;
    o.base = &base;
    o.author = "Kim Lee";
    o.document_id = "doc-1";
    o.version_id = "ver-1";
    o.threads = threads;
    o.date = env::Date{2026, 11, 18};
    return o;
  }
};

}  // namespace ov_docx::test

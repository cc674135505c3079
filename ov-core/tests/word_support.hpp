#pragma once
// Small Word files for the core's import tests: paragraphs with tracked insertions and deletions
// by named authors, and comments.

#include <cstdint>
#include <string>
#include <vector>

#include "import_support.hpp"

namespace ov_core::test {

using ov_docx::test::Docx;

// "2024-01-01T00:00:{ss}Z" plus `minutes`.
inline std::string word_date(int minutes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-01-01T%02d:%02d:00Z", minutes / 60 % 24, minutes % 60);
  return buf;
}

inline std::string w_run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// A tracked insertion; an empty date leaves the attribute out.
inline std::string w_ins(int id, const std::string& author, const std::string& date, const std::string& text) {
  return "<w:ins w:id=\"" + std::to_string(id) + "\" w:author=\"" + author + "\"" +
         (date.empty() ? "" : " w:date=\"" + date + "\"") + ">" + w_run(text) + "</w:ins>";
}
inline std::string w_del(int id, const std::string& author, const std::string& date, const std::string& text) {
  return "<w:del w:id=\"" + std::to_string(id) + "\" w:author=\"" + author + "\"" +
         (date.empty() ? "" : " w:date=\"" + date + "\"") + "><w:r><w:delText xml:space=\"preserve\">" + text +
         "</w:delText></w:r></w:del>";
}
inline std::string w_para(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }

// One paragraph per (author, minute): "Clause n." with " added by {author}" inserted.
inline Docx authored(const std::vector<std::pair<std::string, int>>& changes) {
  Docx d;
  int id = 1;
  for (const auto& [author, minute] : changes) {
    d.body += w_para(w_run("Clause " + std::to_string(id) + ".") + w_ins(id, author, word_date(minute), " added by " + author));
    ++id;
  }
  return d;
}

// Every text of a document, one line a block.
inline std::string all_text_of(const ov_model::Document& d) { return ov_docx::test::all_text(d); }

}  // namespace ov_core::test

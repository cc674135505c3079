#pragma once
// Helpers of the PDF import tests: PDFs from our own layout, hand-written PDFs, files of the shared
// data copied before use, and short ways to reach into the imported document.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ov_layout/engine.hpp"
#include "ov_model/model.hpp"
#include "ov_pdf/import.hpp"

namespace ov_pdf::test {

inline std::array<std::uint8_t, 8> seed(std::uint64_t v) {
  std::array<std::uint8_t, 8> s{};
  for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return s;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return {s.begin(), s.end()};
}

inline std::filesystem::path temp_dir() {
  auto d = std::filesystem::temp_directory_path() /
           ("ov-pdf-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

// A file of the shared data, copied into a temporary folder first.
inline std::filesystem::path shared_copy(const std::string& name) {
  auto from = std::filesystem::path(OV_SHARED_DATA) / "pdf" / name;
  auto to = temp_dir() / name;
  if (!std::filesystem::exists(to)) std::filesystem::copy_file(from, to);
  return to;
}

inline std::vector<std::uint8_t> layout_pdf(const ov_model::Document& doc) {
  ov_layout::Engine engine;
  auto pages = engine.layout(doc, {});
  EXPECT_TRUE(pages.has_value()) << (pages ? "" : pages.error().text());
  if (!pages) return {};
  auto pdf = pages->pdf({});
  EXPECT_TRUE(pdf.has_value());
  return pdf ? *pdf : std::vector<std::uint8_t>{};
}

// A PDF written by hand: `objects` are the bodies of objects 3 onwards; object 1 is the catalog
// and object 2 the page tree, whose body the caller gives ("<< /Type /Pages ... >>").
inline std::string hand_pdf(const std::string& pages_body, const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  auto add = [&](std::size_t n, const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, pages_body);
  for (std::size_t i = 0; i < objects.size(); ++i) add(i + 3, objects[i]);
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string stream(const std::string& dict_extra, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// Pages each drawing `content` (object 3 onwards: the font, then one content stream and one page
// object per page), in Helvetica.
inline std::string text_pdf(const std::vector<std::string>& contents, const std::string& media = "0 0 595 842") {
  std::vector<std::string> objs;
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::size_t content = objs.size() + 3;
    objs.push_back(stream("", contents[i]));
    std::size_t page = objs.size() + 3;
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + media + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                   std::to_string(content) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  return hand_pdf("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>", objs);
}

// Every text of the document's blocks, depth first (headings and paragraphs).
inline void collect_texts(const std::vector<ov_model::Block>& blocks, std::vector<std::string>& out) {
  for (const ov_model::Block& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) out.push_back(p->plain_text());
    if (const auto* c = b.get_if<ov_model::Clause>()) {
      out.push_back(ov_model::plain_text(c->heading));
      collect_texts(c->children, out);
    }
    if (const auto* l = b.get_if<ov_model::List>())
      for (const auto& it : l->items) collect_texts(it.blocks, out);
    if (const auto* t = b.get_if<ov_model::Table>())
      for (const auto& r : t->rows)
        for (const auto& c : r.cells) collect_texts(c.blocks, out);
  }
}

// Clause headings with their depth, in document order.
inline void clause_outline(const std::vector<ov_model::Block>& blocks, int depth,
                           std::vector<std::pair<int, std::string>>& out) {
  for (const ov_model::Block& b : blocks)
    if (const auto* c = b.get_if<ov_model::Clause>()) {
      out.emplace_back(depth, ov_model::plain_text(c->heading));
      clause_outline(c->children, depth + 1, out);
    }
}

}  // namespace ov_pdf::test

// The pages of the generated documents, byte for byte: the hashes of each document's PDF, SVG
// pages, block positions and warnings against those stored in tests/golden/documents.hashes.
// OV_UPDATE_GOLDEN=1 rewrites the stored hashes for review, never on its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ov_fixtures/fixtures.hpp"
#include "ov_layout/engine.hpp"
#include "ov_model/locks.hpp"
#include "builders.hpp"

using namespace ov_layout;
using namespace build;

namespace {

const std::filesystem::path kStored = std::filesystem::path(OV_SOURCE_DIR) / "ov-layout/tests/golden/documents.hashes";

// Each part is preceded by its length, so that no two lists join alike.
void join(std::string& out, const std::string& part) {
  out += std::to_string(part.size()) + ':' + part;
}

std::string hex(const std::string& bytes) { return ov_model::locks::fnv1a_128_hex(bytes); }

std::string fingerprint(const Pages& pages) {
  auto pdf = pages.pdf({});
  std::string svg, positions, warnings;
  for (std::size_t i = 0; i < pages.page_count(); ++i) join(svg, pages.svg(i));
  for (const auto& [id, p] : pages.positions()) join(positions, id + p.to_json());
  for (const auto& w : pages.warnings) join(warnings, w);
  const std::string pdf_bytes = pdf ? std::string(pdf->begin(), pdf->end()) : pdf.error().text();
  return "pages " + std::to_string(pages.page_count()) + " pdf " + hex(pdf_bytes) + " svg " +
         hex(svg) + " positions " + hex(positions) + " warnings " +
         hex(warnings);
}

// Words of a clause, `n` of them.
std::string words(int n) {
  static const char* const w[] = {"the", "supplier", "shall", "deliver", "goods", "within", "thirty", "days"};
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + w[i % 8];
  return s + ".";
}

ov_model::Cell cell(int id, std::string t, std::uint32_t rowspan = 1) {
  ov_model::Cell c{nid(id), 1, rowspan, {}};
  c.blocks.push_back(para(id + 50000, {text(std::move(t))}));
  return c;
}

// A short contract followed by a table whose header repeats on every page, a rowspan, and a row
// taller than the room left on its page.
ov_model::Document with_tables() {
  ov_model::Document d = ov_fixtures::generated(7, 3);
  ov_model::Table t{nid(1), std::string("plain"), {}};
  t.rows.push_back({nid(2), true, {cell(3, "Item"), cell(4, "Party"), cell(5, "Term")}});
  for (int r = 0; r < 70; ++r) {
    const int id = 100 + r * 4;
    ov_model::Row row{nid(id), false, {cell(id + 1, "Row " + std::to_string(r + 1))}};
    if (r == 30) {
      row.cells.push_back(cell(id + 2, words(400)));
    } else if (r == 10) {
      row.cells.push_back(cell(id + 2, "Both parties", 2));
    } else {
      if (r != 11) row.cells.push_back(cell(id + 2, "The provider"));
    }
    row.cells.push_back(cell(id + 3, words(6 + r % 5)));
    t.rows.push_back(std::move(row));
  }
  d.blocks.push_back(std::move(t));
  return d;
}

// Paragraphs with several footnotes each, one of them longer than a page's foot holds.
ov_model::Document with_footnotes() {
  ov_model::Document d;
  d.lang = "en";
  for (int i = 0; i < 40; ++i) {
    std::vector<ov_model::Inline> ins{text(words(60 + i))};
    ov_model::Footnote f{nid(2000 + i), {}};
    f.paragraphs.push_back(para(3000 + i, {text(words(i == 17 ? 700 : 8 + i % 7))}));
    ins.push_back(std::move(f));
    ins.push_back(text(words(20)));
    d.blocks.push_back(para(1000 + i, std::move(ins)));
  }
  return d;
}

struct Case {
  std::string name;
  ov_model::Document document;
  Options options;
};

std::vector<Case> cases() {
  Options toc;
  toc.toc = 2;
  std::vector<Case> out;
  out.push_back({"english-sample", ov_fixtures::english_sample(), {}});
  out.push_back({"english-sample-contents", ov_fixtures::english_sample(), toc});
  out.push_back({"generated-100", ov_fixtures::generated(7, 100), {}});
  out.push_back({"generated-german-30", ov_fixtures::generated(7, 30, true), {}});
  out.push_back({"generated-30-contents", ov_fixtures::generated(5, 30), toc});
  // two headings that move on together from a page foot, both named in the contents
  out.push_back({"generated-30-contents-11", ov_fixtures::generated(11, 30), toc});
  out.push_back({"tables", with_tables(), {}});
  out.push_back({"footnotes", with_footnotes(), {}});
  return out;
}

}  // namespace

TEST(LayoutGolden, GeneratedDocumentsLayOutToTheStoredBytes) {
  std::map<std::string, std::string> stored;
  {
    std::ifstream in(kStored);
    std::string line;
    while (std::getline(in, line))
      if (auto sp = line.find(' '); sp != std::string::npos) stored[line.substr(0, sp)] = line.substr(sp + 1);
  }
  const bool update = std::getenv("OV_UPDATE_GOLDEN") != nullptr;
  std::map<std::string, std::string> now;
  Engine engine;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto pages = engine.layout(c.document, c.options);
    ASSERT_TRUE(pages) << pages.error().text();
    EXPECT_GT(pages->page_count(), 1u);
    now[c.name] = fingerprint(*pages);
    if (update) continue;
    auto it = stored.find(c.name);
    ASSERT_NE(it, stored.end()) << "no stored hashes; run with OV_UPDATE_GOLDEN=1 and review " << kStored;
    EXPECT_EQ(it->second, now[c.name]);
  }
  if (update) {
    std::filesystem::create_directories(kStored.parent_path());
    std::ofstream out(kStored, std::ios::binary | std::ios::trunc);
    for (const auto& [k, v] : now) out << k << ' ' << v << '\n';
  }
}

// The origin table a document file keeps is a file format: the places (part name, node number)
// of three real contracts are pinned in golden files, and reading a contract again with its kept
// table gives every paragraph the id it was kept under. OV_WRITE_GOLDEN=1 writes the files anew.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core_support.hpp"
#include "ov_core/import.hpp"
#include "ov_model/source.hpp"
#include "support.hpp"

namespace ov_core::test::origins_tests {
namespace {

namespace fs = std::filesystem;
namespace imp = ov_docx::import;

fs::path golden_file(const std::string& stem) { return fs::path(OV_SOURCE_DIR) / "ov-core/tests/golden" / (stem + ".origins"); }

std::string places_text(const std::vector<ov_model::source::Origin>& origins) {
  std::string out;
  for (const auto& [part, node, id] : origins) out += part + " " + std::to_string(node) + "\n";
  return out;
}

// The ids of the paragraphs with text, in document order: clauses, lists and tables are not Word
// paragraphs, and the empty paragraphs the import makes get ids of their own on every reading.
void collect(const std::vector<ov_model::Block>& blocks, std::vector<std::string>& ids) {
  for (const auto& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) {
      if (!p->inlines.empty()) ids.emplace_back(p->id.str());
    }
    else if (const auto* c = b.get_if<ov_model::Clause>()) {
      collect(c->children, ids);
    } else if (const auto* l = b.get_if<ov_model::List>()) {
      for (const auto& item : l->items) collect(item.blocks, ids);
    } else if (const auto* t = b.get_if<ov_model::Table>()) {
      for (const auto& row : t->rows)
        for (const auto& cell : row.cells) collect(cell.blocks, ids);
    }
  }
}

TEST(Origins, GoldenPlacesAndKeptIds) {
  for (const std::string stem : {"NDA-Acme-Globex", "common-paper-mutual-nda", "bonterms-professional-services-agreement"}) {
    TempDir dir;
    const fs::path copy = dir / (stem + ".docx");
    fs::copy_file(fs::path(OV_SHARED_DATA) / "docx/contracts" / (stem + ".docx"), copy);
    auto r = import::import_docx(copy, std::nullopt, FakeEnv::make());
    ASSERT_TRUE(r) << stem << ": " << r.error();
    const auto kept = ov_model::source::read_source(r->store.doc());
    ASSERT_TRUE(kept) << stem;

    const std::string places = places_text(kept->origins);
    if (const char* w = std::getenv("OV_WRITE_GOLDEN"); w && std::string_view(w) == "1") {
      std::ofstream(golden_file(stem), std::ios::binary) << places;
    }
    EXPECT_EQ(places, read_file(golden_file(stem))) << stem << ": the node numbering of the origin table changed";

    // Read again with the kept table: every place keeps its id, and every paragraph is named by
    // the table with the id the document file holds.
    imp::ImportOptions options;
    for (const auto& [part, node, id] : kept->origins)
      options.ids.emplace(imp::Place{part, static_cast<std::uint32_t>(node)}, *ov_model::Id::parse(id));
    auto gen = ov_model::IdGen::seeded(99);
    auto again = imp::import_with(ov_docx::test::read_bytes(copy), gen, options);
    ASSERT_TRUE(again) << stem;
    for (const auto& [place, id] : again->ids) {
      auto kept_id = options.ids.find(place);
      ASSERT_NE(kept_id, options.ids.end()) << stem << " " << place.first << " " << place.second;
      EXPECT_EQ(id, kept_id->second) << stem << " " << place.first << " " << place.second;
    }
    std::vector<std::string> read_again, in_file;
    collect(again->document.blocks, read_again);
    collect(r->store.document()->blocks, in_file);
    EXPECT_EQ(read_again, in_file) << stem;
    std::set<std::string> table_ids;
    for (const auto& [part, node, id] : kept->origins) table_ids.insert(id);
    for (const auto& id : read_again) EXPECT_TRUE(table_ids.contains(id)) << stem << " " << id;

  }
}

}  // namespace
}  // namespace ov_core::test::origins_tests

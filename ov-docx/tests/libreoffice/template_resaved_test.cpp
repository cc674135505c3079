// A Word template saved again by LibreOffice as a Word template (its own form of Word XML) still
// gives a house style the editor can hold, with the template's headings as clause levels.

#include <gtest/gtest.h>

#include <filesystem>

#include "../template_support.hpp"
#include "lo_support.hpp"

namespace ov_docx::test {
namespace {

namespace fs = std::filesystem;

TEST(LibreOfficeTemplate, ATemplateResavedByLibreOfficeImports) {
  ASSERT_TRUE(lo::have("soffice")) << "LibreOffice is missing (scripts/setup installs libreoffice-writer-nogui)";
  lo::TempDir tmp("ov-docx-template-lo");
  ASSERT_FALSE(tmp.dir.empty());
  const fs::path source = tmp.dir / "source" / "Document.dotx", out = tmp.dir / "out";
  fs::create_directories(source.parent_path());
  fs::create_directories(out);
  fs::copy_file(shared_data() / "dotx" / "Document.dotx", source);
  const std::string log =
      lo::convert(source.parent_path(), {source.filename().string()}, "'dotx:MS Word 2007 XML Template'", out);
  const fs::path resaved = out / "Document.dotx";
  ASSERT_TRUE(fs::exists(resaved) && fs::file_size(resaved) > 0) << log;

  const auto bytes = read_bytes(resaved);
  auto t = tpl::import_template(bytes, "Document.dotx");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->house.check(), std::nullopt);
  EXPECT_EQ(t->report.items.at(0).detail, "a Word template");
  EXPECT_FALSE(t->house.styles.empty());
  EXPECT_TRUE(t->house.roles.contains("body"));
  auto gen = ov_model::IdGen::seeded(1);
  EXPECT_TRUE(t->document(gen).check());
  std::string items;
  for (const auto& i : t->report.items) items += i.key + ": " + i.what + " / " + i.detail + "\n";
  std::printf("Document.dotx resaved by LibreOffice: %zu clause levels, %zu styles\n%s", t->house.clauses.size(),
              t->house.styles.size(), items.c_str());
}

}  // namespace
}  // namespace ov_docx::test

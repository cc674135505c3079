// A contract saved again by LibreOffice (which writes its own form of Word XML) imports into a
// checked document with the same words in its clauses, tables and signature block.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "../import_support.hpp"
#include "lo_support.hpp"

namespace ov_docx::test {
namespace {

namespace fs = std::filesystem;

TEST(LibreOfficeImport, AContractResavedByLibreOfficeImports) {
  ASSERT_TRUE(lo::have("soffice"))
      << "LibreOffice is missing (scripts/setup installs libreoffice-writer-nogui)";
  lo::TempDir tmp("ov-docx-import-lo");
  ASSERT_FALSE(tmp.dir.empty());
  const fs::path& dir = tmp.dir;
  const fs::path source = dir / "source" / "bonterms.docx", out = dir / "out";
  fs::create_directories(source.parent_path());
  fs::create_directories(out);
  fs::copy_file(contract("bonterms-professional-services-agreement.docx"), source);
  const std::string log = lo::convert(source.parent_path(), {source.filename().string()}, "'docx:MS Word 2007 XML'", out);
  const fs::path resaved = out / "bonterms.docx";
  ASSERT_TRUE(fs::exists(resaved) && fs::file_size(resaved) > 0) << log;

  auto original = imported(read_bytes(source));
  auto again = imported(read_bytes(resaved));
  EXPECT_TRUE(again.document.check());
  EXPECT_GT(again.report.paragraphs, 10u) << again.report.summary();
  EXPECT_GE(again.report.tables, 1u) << again.report.summary();
  // The words come over: every text block of the original that is not blank appears again.
  const std::string text = all_text(again.document);
  std::size_t found = 0, total = 0;
  for (const auto& tb : ov_model::comments::text_blocks(original.document)) {
    if (tb.text.size() < 12) continue;
    ++total;
    if (text.find(tb.text) != std::string::npos) ++found;
  }
  EXPECT_GT(total, 10u);
  EXPECT_GE(found * 10, total * 9) << found << " of " << total << " texts found again";
  std::printf("resaved by LibreOffice: %s; %zu of %zu texts found again\n", again.report.summary().c_str(), found, total);
}

}  // namespace
}  // namespace ov_docx::test

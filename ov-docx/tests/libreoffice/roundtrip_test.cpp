// A package read and written again opens in LibreOffice and gives the same text as the original.
// One LibreOffice start converts both files, with a profile of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../support.hpp"
#include "lo_support.hpp"

namespace ov_docx::test {
namespace {

namespace fs = std::filesystem;

// Reads a contract into a Package and writes it back with no edit between. Comparing the text of
// the two PDFs, not the packages, lets the written bytes differ as long as LibreOffice shows the
// same words in the same layout.
TEST(LibreOffice, ARewrittenPackageOpensAndReadsAsTheOriginal) {
  ASSERT_TRUE(lo::have("soffice"))
      << "LibreOffice is missing (scripts/setup installs libreoffice-writer-nogui)";
  ASSERT_TRUE(lo::have("pdftotext")) << "pdftotext is missing (poppler-utils)";

  lo::TempDir tmp("ov-docx-lo");
  ASSERT_FALSE(tmp.dir.empty());
  const fs::path& dir = tmp.dir;
  const fs::path original = dir / "original.docx", rewritten = dir / "rewritten.docx", out = dir / "pdf";
  fs::create_directories(out);
  fs::copy_file(contract("common-paper-mutual-nda.docx"), original);
  package::Package p = read_package(original);
  lo::write_file(rewritten, p.write());

  const std::string log = lo::convert(dir, {"original.docx", "rewritten.docx"}, "pdf", out);
  const fs::path a = out / "original.pdf", b = out / "rewritten.pdf";
  // The original is checked first, so a LibreOffice that cannot convert at all is not blamed on
  // the rewritten package.
  ASSERT_TRUE(fs::exists(a) && fs::file_size(a) > 0) << log;
  ASSERT_TRUE(fs::exists(b) && fs::file_size(b) > 0) << "the rewritten package did not open:\n" << log;

  lo::run_command("pdftotext -layout '" + a.string() + "' '" + (dir / "original.txt").string() + "'");
  lo::run_command("pdftotext -layout '" + b.string() + "' '" + (dir / "rewritten.txt").string() + "'");
  const std::string ta = lo::read_text(dir / "original.txt"), tb = lo::read_text(dir / "rewritten.txt");
  // Two empty texts would compare equal below, so the original must first prove to have more than
  // 1000 bytes.
  EXPECT_GT(ta.size(), 1000u) << "the original's text is missing";
  EXPECT_EQ(ta, tb);
}

}  // namespace
}  // namespace ov_docx::test

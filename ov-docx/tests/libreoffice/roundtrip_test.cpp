// A package read and written again opens in LibreOffice and gives the same text as the original.
// One LibreOffice start converts both files, with a profile of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../support.hpp"

namespace ov_docx::test {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot start: " + command;
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  int status = ::pclose(pipe);
  if (status != 0) out += "\n[exit status " + std::to_string(status) + "]";
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(LibreOffice, ARewrittenPackageOpensAndReadsAsTheOriginal) {
  ASSERT_EQ(std::system("command -v soffice >/dev/null 2>&1"), 0)
      << "LibreOffice is missing (scripts/setup installs libreoffice-writer-nogui)";
  ASSERT_EQ(std::system("command -v pdftotext >/dev/null 2>&1"), 0) << "pdftotext is missing (poppler-utils)";

  std::string tmpl = (fs::temp_directory_path() / "ov-docx-lo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const fs::path original = dir / "original.docx", rewritten = dir / "rewritten.docx", out = dir / "pdf";
  fs::create_directories(out);
  fs::copy_file(contract("common-paper-mutual-nda.docx"), original);
  package::Package p = read_package(original);
  write_bytes(rewritten, p.write());

  const std::string log = run("cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                              " --headless --norestore --convert-to pdf --outdir '" + out.string() + "' original.docx rewritten.docx");
  const fs::path a = out / "original.pdf", b = out / "rewritten.pdf";
  ASSERT_TRUE(fs::exists(a) && fs::file_size(a) > 0) << log;
  ASSERT_TRUE(fs::exists(b) && fs::file_size(b) > 0) << "the rewritten package did not open:\n" << log;

  run("pdftotext -layout '" + a.string() + "' '" + (dir / "original.txt").string() + "'");
  run("pdftotext -layout '" + b.string() + "' '" + (dir / "rewritten.txt").string() + "'");
  const std::string ta = read_text(dir / "original.txt"), tb = read_text(dir / "rewritten.txt");
  EXPECT_GT(ta.size(), 1000u) << "the original's text is missing";
  EXPECT_EQ(ta, tb);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ov_docx::test

// The Word form of an open points list opens in LibreOffice headless and reads like its PDF.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core_support.hpp"
#include "ov_core/issues.hpp"
#include "ov_fixtures/fixtures.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace open_points_word_tests {

namespace {

// Builds one list of three open points as a Word file and as a PDF, and checks that both carry the
// same phrases with the rows in the same order. LibreOffice converts the Word file to a PDF, then
// pdftotext reads both PDFs and words flattens the result, so layout plays no part in the
// comparison. The test is skipped where soffice is not found.
void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The words of a text, one space between them.
std::string words(const std::string& text) {
  std::string flat;
  for (char ch : text) {
    if (ch == '\n' || ch == ' ' || ch == '\f' || ch == '\t') {
      // A run of breaks and spaces becomes one space, so a phrase wrapped in its cell is still
      // found: "Open\n  points" gives "Open points". Leading space is dropped, while one trailing
      // space can remain.
      if (!flat.empty() && flat.back() != ' ') flat.push_back(' ');
    } else {
      flat.push_back(ch);
    }
  }
  return flat;
}

}  // namespace

TEST(OpenPointsWord, LibreOfficeOpensItAndReadsTheRows) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  const auto source = ov_fixtures::english_sample();
  // Between them the rows cover the optional parts: proposers in the first, a lock note and the
  // untracked flag in the second, a comment in the third. The flag is what should print "Made with
  // tracking off".
  issues::OpenPoints points(3);
  points[0] = {"clause 2 (Payment)", "\u201C30 days\u201D replaced by \u201C45 days\u201D", {"Ann", "Ben"}, {}, std::nullopt,
               std::nullopt, "ch-1", false};
  points[1] = {"clause 4 (Notices)", "Deleted whole", {}, {}, std::nullopt, "Locked as agreed by Cat", std::nullopt, true};
  points[2] = {"clause 5", "On \u201Cthe Term\u201D", {}, {"Dan: Please confirm."}, std::nullopt, std::nullopt,
               std::nullopt, false};
  ov_model::IdGen ids = ov_model::IdGen::seeded(4);
  const auto d = issues::open_points_document(points, {"Sample", "Sent", "1 May 2027"}, source, ids);
  ov_layout::Engine engine;
  auto docx = issues::open_points_file(engine, d, true);
  ASSERT_TRUE(docx) << docx.error();
  auto pdf = issues::open_points_file(engine, d, false);
  ASSERT_TRUE(pdf) << pdf.error();
  TempDir dir;
  write(dir.path() / "points.docx", *docx);
  write(dir.path() / "ours.pdf", *pdf);
  // A profile inside the temporary directory keeps the run apart from the user's own LibreOffice
  // settings and from an instance already open. The relative "out" resolves there too, because of
  // the cd.
  const std::string log = run("cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" +
                              (dir.path() / "profile").string() +
                              " --headless --norestore --convert-to pdf --outdir out points.docx 2>&1");
  const auto converted = dir.path() / "out" / "points.pdf";
  // The exit status is not looked at; the converted file is the evidence of success, and the log
  // is printed if it is absent.
  ASSERT_TRUE(std::filesystem::exists(converted)) << log;
  const std::string theirs = words(run("pdftotext '" + converted.string() + "' - 2>/dev/null"));
  const std::string ours = words(run("pdftotext '" + (dir.path() / "ours.pdf").string() + "' - 2>/dev/null"));
  for (const std::string& want :
       {std::string("Open points"), std::string("Sample \u00B7 Compared with \u201CSent\u201D \u00B7 1 May 2027"),
        std::string("Where"), std::string("Point"), std::string("Comments"), points[0].point,
        std::string("Proposed by Ann, Ben"), std::string("Deleted whole"), std::string("Made with tracking off"),
        std::string("Locked as agreed by Cat"), std::string("Dan: Please confirm.")}) {
    EXPECT_NE(theirs.find(want), std::string::npos) << want << "\n" << theirs;
    EXPECT_NE(ours.find(want), std::string::npos) << want << "\n" << ours;
  }
  // The rows in the same order in both.
  auto order = [](const std::string& text) {
    // One phrase stands for each row, so comparing the three offsets compares the row order.
    return std::vector<std::size_t>{text.find("30 days"), text.find("Deleted whole"), text.find("the Term")};
  };
  for (const auto& o : {order(theirs), order(ours)}) {
    EXPECT_LT(o[0], o[1]);
    EXPECT_LT(o[1], o[2]);
  }
}

}  // namespace open_points_word_tests

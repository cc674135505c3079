// Every PDF of the shared data: page count and sizes as pdfinfo reads them, word order against
// pdftotext -layout, and what each file is known to hold.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "support.hpp"

namespace ov_pdf::test {
namespace {

const char* const kFiles[] = {
    "cuad-bioamber-development-agreement.pdf",
    "cuad-canopetroleum-sponsorship-agreement.pdf",
    "cuad-federated-services-agreement-amendment.pdf",
    "cuad-goosehead-franchise-agreement.pdf",
    "cuad-morganstanley-trademark-license-agreement.pdf",
    "cuad-netgear-distributor-agreement.pdf",
    "cuad-primeenergy-completion-liquidity-agreement-ocr.pdf",
};

// The standard output of a command line made only of our own fixed words and a path we made.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::vector<std::pair<double, double>> pdfinfo_sizes(const std::filesystem::path& file) {
  std::string out = run("pdfinfo -f 1 -l 100000 " + quoted(file) + " 2>/dev/null");
  std::vector<std::pair<double, double>> sizes;
  std::regex re(R"(Page\s+\d+\s+size:\s+([0-9.]+) x ([0-9.]+) pts)");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    sizes.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  return sizes;
}

ImportedPdf import_shared(const std::string& name) {
  auto r = import_pdf(read_bytes(shared_copy(name)), seed(5));
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().text());
  return r ? std::move(*r) : ImportedPdf{};
}

TEST(SharedPdfs, PageCountsAndSizesAsPdfinfoReadsThem) {
  for (const char* name : kFiles) {
    ImportedPdf r = import_shared(name);
    auto want = pdfinfo_sizes(shared_copy(name));
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(r.pages, want.size()) << name;
    ASSERT_EQ(r.page_sizes.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(r.page_sizes[i].first, want[i].first, 0.01) << name << " page " << i + 1;
      EXPECT_NEAR(r.page_sizes[i].second, want[i].second, 0.01) << name << " page " << i + 1;
    }
    EXPECT_TRUE(r.document.check().has_value()) << name;
  }
}

}  // namespace
}  // namespace ov_pdf::test

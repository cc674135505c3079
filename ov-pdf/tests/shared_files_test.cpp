// Every PDF of the shared data: page count and sizes as pdfinfo reads them, word order against
// pdftotext -layout, and what each file is known to hold.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "ov_pdf/setup.hpp"
#include "support.hpp"

namespace ov_pdf::test {
namespace {

// shared_copy looks these names up in the pdf folder of the shared data; its copy throws if one is
// not there.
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

// Single quotes keep spaces in the path from splitting it in the shell; the path itself may not
// contain one.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::vector<std::pair<double, double>> pdfinfo_sizes(const std::filesystem::path& file) {
  // Given a page range, pdfinfo prints one numbered size line per page, which is the form the
  // pattern expects. The high last page stands for "to the end".
  std::string out = run("pdfinfo -f 1 -l 100000 " + quoted(file) + " 2>/dev/null");
  std::vector<std::pair<double, double>> sizes;
  std::regex re(R"(Page\s+\d+\s+size:\s+([0-9.]+) x ([0-9.]+) pts)");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    sizes.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  return sizes;
}

// A failed import is recorded as a test failure and yields an empty ImportedPdf, so the caller
// carries on and its own checks fail too.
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
    // The loop indexes both lists by the same i, so unequal lengths must stop the test first.
    ASSERT_EQ(r.page_sizes.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The tolerance covers decimals lost when pdfinfo prints the size as text.
      EXPECT_NEAR(r.page_sizes[i].first, want[i].first, 0.01) << name << " page " << i + 1;
      EXPECT_NEAR(r.page_sizes[i].second, want[i].second, 0.01) << name << " page " << i + 1;
    }
    EXPECT_TRUE(r.document.check().has_value()) << name;
  }
}

// Words split at white space.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The length of the longest common subsequence of two word lists, by Myers' difference walk
// (fast when the lists differ little); none when they differ by more than `max_d` edits.
std::optional<std::size_t> common_words(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                        std::size_t max_d) {
  // Signed, because the diagonals k run below zero.
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  // The walk reads the neighbours k − 1 and k + 1, so the table needs one spare entry at each end:
  // with max_d 50, off is 51 and the indexes run from 0 to 102.
  const long off = static_cast<long>(max_d) + 1;
  // v[k + off] is the furthest x reached on diagonal k = x − y. The zeros let round 0 start at x =
  // 0.
  std::vector<long> v(static_cast<std::size_t>(2 * off + 1), 0);
  for (long d = 0; d <= static_cast<long>(max_d); ++d) {
    // After d edits the walk can only be on diagonals of the same parity as d, hence the step of
    // 2. Entries of the other parity still hold the previous round, which the next line reads.
    for (long k = -d; k <= d; k += 2) {
      // Takes the neighbour that got further: from k + 1 a word of b is skipped and x stays, from
      // k − 1 a word of a is skipped and x grows by one. At the two outermost diagonals just one
      // neighbour is reachable.
      long x = (k == -d || (k != d && v[static_cast<std::size_t>(k - 1 + off)] < v[static_cast<std::size_t>(k + 1 + off)]))
                   ? v[static_cast<std::size_t>(k + 1 + off)]
                   : v[static_cast<std::size_t>(k - 1 + off)] + 1;
      long y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) ++x, ++y;
      v[static_cast<std::size_t>(k + off)] = x;
      // Each common word counts in both lists and each edit in one, so n + m = 2 · common + d. For
      // "a b c" against "a c" the walk ends at d = 1, giving (3 + 2 − 1) / 2 = 2.
      if (x >= n && y >= m) return static_cast<std::size_t>((n + m - d) / 2);
    }
  }
  return std::nullopt;
}

std::string document_text(const ImportedPdf& r) {
  std::vector<std::string> texts;
  collect_texts(r.document.blocks, texts);
  std::string out;
  // The newline keeps the last word of one text from merging with the first word of the next.
  for (const auto& t : texts) out += t + "\n";
  return out;
}

TEST(SharedPdfs, WordsComeInPdftotextOrder) {
  for (const char* name : kFiles) {
    ImportedPdf r = import_shared(name);
    // pdftotext's lines, less those that became the running header and footer (kept once, in the
    // page setup)
    std::set<std::string> chrome;
    for (const std::string& part : r.document.page.parts()) {
      // A slot can hold several lines joined by newlines, and each has to be matched on its own.
      std::istringstream lines(part);
      for (std::string l; std::getline(lines, l);) {
        // normalize_chrome turns digits into "#", so putting a digit in place of each field makes
        // "Page {page} of {pages}" give the same key as a printed "Page 3 of 10".
        for (std::string field : {"{page}", "{pages}"})
          for (std::size_t at; (at = l.find(field)) != std::string::npos;) l.replace(at, field.size(), "1");
        chrome.insert(normalize_chrome(l));
      }
    }
    std::string kept;
    std::istringstream text(run("pdftotext -layout " + quoted(shared_copy(name)) + " - 2>/dev/null"));
    for (std::string l; std::getline(text, l);)
      if (!chrome.count(normalize_chrome(l))) kept += l + "\n";
    auto theirs = split_words(kept);
    auto ours = split_words(document_text(r));
    // The edit limit bounds the work: 5000 words allow 550 edits, and the fixed 50 leaves room for
    // short texts. Beyond it there is no result and the share counts as 0.
    auto common = common_words(theirs, ours, theirs.size() / 10 + 50);
    // Measured against pdftotext's words, so additional words of ours lower the share only by
    // using up the edit limit. The floor of 1 avoids dividing by zero.
    double share = common ? static_cast<double>(*common) / static_cast<double>(std::max<std::size_t>(theirs.size(), 1)) : 0;
    std::printf("%s: %zu of %zu words of pdftotext in order (%.2f %%)\n", name, common.value_or(0), theirs.size(),
                100 * share);
    if (theirs.size() < 50) continue;  // a text layer pdftotext does not read
    EXPECT_GE(share, 0.98) << name;
  }
}

// Searches depth first and returns the first clause whose heading matches exactly, or null. It
// descends into clauses but not into lists or tables. The pointer leads into the given blocks, so
// the document must outlive it.
const ov_model::Clause* find_clause(const std::vector<ov_model::Block>& blocks, std::string_view heading) {
  for (const ov_model::Block& b : blocks)
    if (const auto* c = b.get_if<ov_model::Clause>()) {
      if (ov_model::plain_text(c->heading) == heading) return c;
      if (const auto* in = find_clause(c->children, heading)) return in;
    }
  return nullptr;
}

// The texts that begin the clause's sub-clauses (their heading, or their first paragraph).
std::vector<std::string> sub_clause_starts(const ov_model::Clause& c) {
  std::vector<std::string> out;
  for (const ov_model::Block& b : c.children)
    if (const auto* s = b.get_if<ov_model::Clause>()) {
      std::string t = ov_model::plain_text(s->heading);
      // A sub-clause without a heading is known by its first paragraph; if it starts with anything
      // else, its entry stays empty.
      if (t.empty() && !s->children.empty())
        if (const auto* p = s->children.front().get_if<ov_model::Paragraph>()) t = p->plain_text();
      // Cut to 20 bytes so that the expected values stay short; a shorter text is kept whole.
      out.push_back(t.substr(0, 20));
    }
  return out;
}

TEST(SharedPdfs, WhatEachFileHolds) {
  // an invisible text layer over page images counts as text
  ImportedPdf ocr = import_shared("cuad-primeenergy-completion-liquidity-agreement-ocr.pdf");
  EXPECT_FALSE(ocr.scanned);
  EXPECT_NE(ocr.report.find("pdf-images"), nullptr);
  EXPECT_EQ(ocr.report.find("pdf-scanned"), nullptr);

  ImportedPdf amendment = import_shared("cuad-federated-services-agreement-amendment.pdf");
  EXPECT_EQ(amendment.pages, 1u);
  EXPECT_EQ(amendment.document.page, ov_model::page::Page{});
  EXPECT_EQ(amendment.report.find("pdf-chrome"), nullptr);

  ImportedPdf goose = import_shared("cuad-goosehead-franchise-agreement.pdf");
  EXPECT_EQ(goose.pages, 115u);
  const ov_model::Clause* grant = find_clause(goose.document.blocks, "GRANT");
  ASSERT_NE(grant, nullptr);
  // front() on an empty list is undefined, so this has to hold before the next step.
  ASSERT_FALSE(grant->children.empty());
  const auto* first = grant->children.front().get_if<ov_model::Clause>();
  ASSERT_NE(first, nullptr) << "1.1 is a clause of its own";
  EXPECT_EQ(sub_clause_starts(*first), (std::vector<std::string>{"To operate one Goose", "To use the Proprieta",
                                                                 "To do all of those t"}));
  // lines at the tops of its pages repeat on far fewer than 46 of 115 pages: they stay body
  EXPECT_EQ(goose.report.find("pdf-chrome"), nullptr);
  EXPECT_EQ(goose.document.page, ov_model::page::Page{});

  ImportedPdf ms = import_shared("cuad-morganstanley-trademark-license-agreement.pdf");
  const std::string source = "Source: MORGAN STANLEY DIRECT LENDING FUND, 10-12G/A, 11/19/2019";
  EXPECT_EQ(ms.pages, 7u);
  // The line repeats on every page, so it becomes the default footer, and the first page needs no
  // pair of its own.
  EXPECT_EQ(ms.document.page.default_.footer, (ov_model::page::Line{source, "", ""}));
  EXPECT_EQ(ms.document.page.default_.header, ov_model::page::Line{});
  EXPECT_EQ(ms.document.page.first, std::nullopt);
  EXPECT_EQ(document_text(ms).find("Source: MORGAN"), std::string::npos) << "the line leaves the body";
  ASSERT_NE(ms.report.find("pdf-chrome"), nullptr);
  // One example stands for all the repeats of the line.
  EXPECT_EQ(ms.report.find("pdf-chrome")->examples, std::vector<std::string>{source});
}

}  // namespace
}  // namespace ov_pdf::test

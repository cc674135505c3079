// Text recognition of scanned pages: bitmap sizes, reading order (also where the order's rule
// contradicts itself), whole-file failures, page texts between form feeds, the page cap, worker
// threads and progress. Real scans and German text run with OV_LONG_TESTS=1 (recognition is slow).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "image_pdf.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_pdf/ocr.hpp"
#include "support.hpp"

namespace ov_pdf::test {
namespace {

using ocr::Observation;

// Only the exact value "1" switches the slow tests on; an unset variable, "0" or "true" leaves
// them off. The null check comes first because building a std::string from a null pointer is
// undefined.
bool long_tests() {
  const char* l = std::getenv("OV_LONG_TESTS");
  return l && std::string(l) == "1";
}

std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
  auto p = temp_dir() / name;
  // Binary mode keeps PDF bytes unchanged. The stream is a temporary, so it is flushed and closed
  // at the end of this statement, before a caller opens the path.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // Built from a range rather than a C string, so zero bytes inside the PDF are kept.
  return write_file(name, std::string(bytes.begin(), bytes.end()));
}

// The form feed separates pages and does not end them: n of them give n + 1 pages. "\fHello
// World\f" gives "", "Hello World" and "", and an empty text gives one empty page, so the result
// is never empty.
std::vector<std::string> split_pages(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    std::size_t end = text.find('\f', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return out;
    // After a trailing form feed this equals text.size(). substr still accepts that position and
    // gives "", which is how a blank last page is kept.
    at = end + 1;
  }
}

// The scale is 2.78 pixels a point unless the longer side would pass 2600 pixels; then it is 2600
// divided by that side. Fractions count as a further pixel: 612 * 2.78 = 1701.36 gives 1702. A3
// would need 1191 * 2.78 = 3311 pixels, so it is scaled to 2600, and its short side 842 * 2600 /
// 1191 = 1838.1 gives 1839. The sliver's short side comes to about 2.6e-15 of a pixel and is
// refused, while 0.278 of a pixel still becomes one.
TEST(OcrRaster, BitmapSizes) {
  struct Case {
    const char* what;
    double w, h;
    std::optional<ocr::Raster> raster;
  };
  const Case cases[] = {
      {"US Letter at 2.78", 612, 792, ocr::Raster{2.78, 1702, 2202}},
      {"A3 held to 2600 on the longer side", 842, 1191, ocr::Raster{2600.0 / 1191, 1839, 2600}},
      {"landscape A3", 1191, 842, ocr::Raster{2600.0 / 1191, 2600, 1839}},
      {"a tiny box is one pixel", 0.1, 0.1, ocr::Raster{2.78, 1, 1}},
      {"zero width", 0, 792, std::nullopt},
      {"negative height", 612, -1, std::nullopt},
      {"not a number", std::nan(""), 792, std::nullopt},
      {"infinite", 612, INFINITY, std::nullopt},
      {"a sliver that rounds below a pixel on its short side", 1e9, 1e-9, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr::raster_for(c.w, c.h), c.raster) << c.what;
}

TEST(OcrRaster, PageBoxesAsDrawn) {
  // The references are written by hand: the shared drawing is object 3 and the four pages are
  // objects 4 to 7. Adding or moving an entry means renumbering /Contents and /Kids too.
  std::vector<std::string> objs = {
      stream("", "0 0 0 rg 10 10 50 50 re f"),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0 0 0 0] /Contents 3 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 1191] /Contents 3 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0 0 306 396] /Contents 3 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5000 4000] /Contents 3 0 R >>",
  };
  std::string pdf = hand_pdf("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R] /Count 4 >>", objs);
  struct Case {
    const char* what;
    std::size_t page;
    int w, h;
  };
  const Case cases[] = {{"an empty crop box falls back to the media box", 0, 1702, 2202},
                        {"A3", 1, 1839, 2600},
                        {"a crop box", 2, 851, 1101},
                        {"a large box is drawn at 2600 pixels at most", 3, 2600, 2080}};
  for (const Case& c : cases) {
    auto bm = ocr::page_bitmap(bytes_of(pdf), c.page, kMemoryBudget);
    ASSERT_TRUE(bm.has_value()) << c.what;
    EXPECT_EQ(bm->raster.width, c.w) << c.what;
    EXPECT_EQ(bm->raster.height, c.h) << c.what;
    // Three bytes a pixel with no padding at the row ends. This is an ASSERT because the pixel
    // lookups after the loop index page 0's buffer and rely on its size.
    ASSERT_EQ(bm->pixels.size(), std::size_t(c.w) * std::size_t(c.h) * 3) << c.what;
  }
  // Opaque white around the black square of page 1; page 5 does not exist.
  auto bm = ocr::page_bitmap(bytes_of(pdf), 0, kMemoryBudget);
  EXPECT_EQ(bm->pixels[0], 255);
  // Rows run from the top while PDF points count from the bottom, hence 2202 - 100. 100 pixels at
  // 2.78 a point are 36 points, inside the square that spans 10 to 60 points on both axes. The
  // final factor 3 turns a pixel index into a byte index.
  std::size_t inside = (std::size_t(2202 - 100) * 1702 + 100) * 3;  // 36 points from the bottom-left
  EXPECT_EQ(bm->pixels[inside], 0);
  EXPECT_FALSE(ocr::page_bitmap(bytes_of(pdf), 4, kMemoryBudget).has_value());
  // No bytes at all gives no bitmap. The budget case after it allows 4 MiB, while page 0 needs
  // 1702 * 2202 * 3 bytes, about 11.2 million, for its pixels alone.
  EXPECT_FALSE(ocr::page_bitmap({}, 0, kMemoryBudget).has_value());
  // A page drawn beyond its memory budget is not drawn at all.
  EXPECT_FALSE(ocr::page_bitmap(bytes_of(pdf), 0, 4 << 20).has_value());
}

// A fixed small box is enough, since these tests vary only text and position. y grows upwards, as
// the "high" and "low" case shows: 0.510 is read before 0.500.
Observation obs(const char* text, double x, double y) { return Observation{text, x, y, 0.1, 0.01}; }

std::vector<std::string> texts_of(const std::vector<Observation>& v) {
  std::vector<std::string> out;
  for (const Observation& o : v) out.push_back(o.text);
  return out;
}

TEST(OcrOrder, ReadingOrderOfObservations) {
  struct Case {
    const char* what;
    std::vector<Observation> in;
    std::vector<std::string> out;
  };
  // Two boxes count as one row when their y values are close: 0.005 apart is still a row and is
  // ordered by x, 0.01 apart is not. In the page of rows, b1 at 0.603 and b2 at 0.6 share a row,
  // so x decides, and the others are ordered by height. Equal boxes must come out in input order,
  // so the sort has to be stable.
  const Case cases[] = {
      {"0.005 apart: left to right", {obs("right", 0.6, 0.500), obs("left", 0.1, 0.505)}, {"left", "right"}},
      {"0.01 apart: top to bottom", {obs("low", 0.1, 0.500), obs("high", 0.6, 0.510)}, {"high", "low"}},
      {"a page of rows", {obs("c", 0.1, 0.2), obs("b2", 0.5, 0.6), obs("a", 0.1, 0.9), obs("b1", 0.1, 0.603)},
       {"a", "b1", "b2", "c"}},
      {"equal boxes keep their order", {obs("1", 0.1, 0.5), obs("2", 0.1, 0.5), obs("3", 0.1, 0.5)}, {"1", "2", "3"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    // The sort works in place and the cases are const, so each one is sorted in a copy.
    std::vector<Observation> v = c.in;
    ocr::sort_reading_order(v);
    EXPECT_EQ(texts_of(v), c.out) << c.what;
  }
  EXPECT_TRUE(ocr::reads_before(obs("a", 0.1, 0.5), obs("b", 0.2, 0.5)));
  EXPECT_FALSE(ocr::reads_before(obs("a", 0.1, 0.5), obs("a", 0.1, 0.5)));  // b first: never equal
}

// The rule is not an ordering: three lines of a rising row 0.005 apart read a before b, b before c
// and c before a. Every arrangement still sorts to the same lines, and long runs of such rows too.
TEST(OcrOrder, ContradictoryOrderStaysInBounds) {
  // a to b and b to c differ by 0.005, so each pair is one row read left to right. a to c differs
  // by 0.010, so c counts as higher and comes before a, which closes the circle. std::sort
  // requires a consistent ordering, and handing it a rule like this is undefined behaviour that
  // can run outside the range.
  std::vector<Observation> row = {obs("a", 0.1, 0.500), obs("b", 0.2, 0.505), obs("c", 0.3, 0.510)};
  EXPECT_TRUE(ocr::reads_before(row[0], row[1]));
  EXPECT_TRUE(ocr::reads_before(row[1], row[2]));
  EXPECT_TRUE(ocr::reads_before(row[2], row[0]));
  // next_permutation starts from ascending order and returns false after the last arrangement, so
  // the loop covers all six.
  std::vector<int> perm = {0, 1, 2};
  do {
    std::vector<Observation> v;
    for (int i : perm) v.push_back(row[static_cast<std::size_t>(i)]);
    ocr::sort_reading_order(v);
    auto t = texts_of(v);
    // No reading order is right for a circle, so the texts are sorted before comparing: the check
    // is that no line is lost, doubled or damaged.
    std::sort(t.begin(), t.end());
    EXPECT_EQ(t, (std::vector<std::string>{"a", "b", "c"}));
  } while (std::next_permutation(perm.begin(), perm.end()));

  // A fixed seed keeps the generated rows the same from run to run.
  std::mt19937_64 rng(38);
  std::uniform_real_distribution<double> x(0, 1), dy(0, 0.006);
  std::vector<Observation> many;
  double y = 0.2;
  for (int i = 0; i < 500; ++i) {
    // Each step is at most 0.006, so neighbours lie close together while lines a few steps apart
    // are clearly on different rows. That spreads contradictions over all 500 lines. The average
    // step of 0.003 takes y to about 1.7, beyond the top of a page, which does not matter here.
    y += dy(rng);
    many.push_back(obs("", x(rng), y));
    many.back().text = std::to_string(i);
  }
  std::shuffle(many.begin(), many.end(), rng);
  ocr::sort_reading_order(many);
  auto t = texts_of(many);
  // Both lists are sorted as strings, so "10" comes before "2" in each; only the same order on
  // both sides matters.
  std::sort(t.begin(), t.end());
  std::vector<std::string> want;
  for (int i = 0; i < 500; ++i) want.push_back(std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(t, want);
}

TEST(OcrFiles, WholeFileFailuresGiveNull) {
  auto dir = temp_dir();
  std::string pdf = text_pdf({"BT /F1 24 Tf 20 40 Td (Hello) Tj ET"}, "0 0 200 100");
  auto plain = write_file("ocr-plain.pdf", pdf);
  auto locked = dir / "ocr-locked.pdf";
  // Needs qpdf on the PATH. If the command failed there would be no locked file, and that case
  // would pass merely because the file is missing, so the test stops here.
  ASSERT_EQ(std::system(("qpdf --encrypt secret boss 256 -- '" + plain.string() + "' '" + locked.string() + "'").c_str()),
            0);
  auto pageless = write_file("ocr-pageless.pdf", hand_pdf("<< /Type /Pages /Kids [] /Count 0 >>", {}));
  auto text = write_file("ocr-notes.pdf", std::string("These are notes, not a PDF.\n"));
  auto empty = write_file("ocr-empty.pdf", std::string());
  // The bytes 0xff and 0xfe never occur in UTF-8. The content is the readable PDF, so only the
  // name can make this case fail.
  auto bad_name = write_file("ocr-\xff\xfe.pdf", pdf);  // a real PDF under a name that is not UTF-8
  auto missing = dir / "ocr-missing.pdf";
  auto no_data = dir / "ocr-no-tessdata";
  std::filesystem::create_directories(no_data);

  // The cases hold bare pointers into the path objects above, which therefore have to outlive the
  // table and stay unchanged.
  struct Case {
    const char* what;
    const char* path;
    ocr::Options options = {};
  };
  const Case cases[] = {
      {"a locked PDF", locked.c_str()},
      {"a PDF without pages", pageless.c_str()},
      {"not a PDF", text.c_str()},
      {"an empty file", empty.c_str()},
      {"a null path", nullptr},
      {"a path that is not UTF-8", bad_name.c_str()},
      {"a missing file", missing.c_str()},
      {"a folder", dir.c_str()},
      {"no recognition data", plain.c_str(), ocr::Options{1, {}, no_data.string()}},
  };
  for (const Case& c : cases) EXPECT_FALSE(ocr::ocr_pdf(c.path, 0, c.options).has_value()) << c.what;
  // a NUL inside a path held as text would name the file before it: never tried
  std::string cut = plain.string() + std::string(1, '\0') + "-other";
  EXPECT_FALSE(ocr::ocr_path(cut, 0).has_value());
  EXPECT_FALSE(ocr::ocr_path(bad_name.string(), 0).has_value());
  // The counterpart to the failures: the same file with its ordinary name and the default options
  // is read, so the nulls above do not come from recognition being unavailable.
  EXPECT_EQ(ocr::ocr_path(plain.string(), 0), "Hello");
  EXPECT_EQ(ov_ocr_pdf(nullptr, 0), nullptr);
  EXPECT_EQ(ov_ocr_pdf(locked.c_str(), 120), nullptr);
  ov_ocr_free(nullptr);  // releasing nothing is harmless
}

// Three small pages; only the second carries text.
TEST(OcrFiles, PageTextsBetweenFormFeeds) {
  std::string pdf = text_pdf({"", "BT /F1 28 Tf 20 40 Td (Hello World) Tj ET", "0.5 g 10 10 2 2 re f"}, "0 0 260 100");
  auto path = write_file("ocr-three.pdf", pdf);
  // The C interface hands over a buffer that must go back through ov_ocr_free. It is checked for
  // null before the copy, since a std::string cannot be built from null, and released before any
  // later check can end the test.
  char* raw = ov_ocr_pdf(path.c_str(), 0);
  ASSERT_NE(raw, nullptr);
  std::string text = raw;
  ov_ocr_free(raw);
  auto pages = split_pages(text);
  ASSERT_EQ(pages.size(), 3u) << text;
  EXPECT_EQ(pages[0], "");
  EXPECT_EQ(pages[1], "Hello World");
  EXPECT_EQ(pages[2], "");
  // The exact text shows that no line break is left around a page's words and that blank pages
  // still count, so page numbers can be found by counting form feeds.
  EXPECT_EQ(text, "\fHello World\f");

  // what the shell does with it: blank results keep the scanned import
  auto kept = ocr::recognised_pages(text);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (std::vector<std::string>{"", "Hello World", ""}));
  // Three pages holding only white space count as nothing recognised, just as an empty text does;
  // one page with words is enough for a result, as above.
  EXPECT_FALSE(ocr::recognised_pages("\f \n\f\t").has_value());
  EXPECT_FALSE(ocr::recognised_pages("").has_value());
  // The stray byte 0xff becomes U+FFFD, written EF BF BD in UTF-8. The literals are split before
  // "b" because b is a hex digit and would otherwise be taken into the escape.
  EXPECT_EQ(ocr::recognised_pages("a\xff" "b\fc"), (std::vector<std::string>{"a\xef\xbf\xbd" "b", "c"}));
}

TEST(OcrFiles, AtMostTheGivenPages) {
  std::vector<std::string> pages(130, "0.3 g 2 2 1 1 re f");  // near-blank: one speck
  auto path = write_file("ocr-130.pdf", text_pdf(pages, "0 0 30 30"));
  // The shell's cap is 120 pages, so 130 are cut to 120 and the call still succeeds. A limit of 0
  // means no cap.
  auto capped = ocr::ocr_pdf(path.c_str(), ocr::kShellPages);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(split_pages(*capped).size(), 120u);
  if (!long_tests()) return;  // every page read again twice: slow
  auto all = ocr::ocr_pdf(path.c_str(), 0);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(split_pages(*all).size(), 130u);
  auto more = ocr::ocr_pdf(path.c_str(), 500);  // a limit above the page count reads them all
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(split_pages(*more).size(), 130u);
}

// Linux lists one entry for each thread of the process in this folder, so the count includes the
// main thread and the sampler that calls this.
std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(OcrFiles, TwoWorkersRunTwoRecognitionThreadsAndReportEachPage) {
  std::vector<std::string> contents;
  for (const char* word : {"Alpha", "Bravo", "Charlie", "Delta"})
    contents.push_back(std::string("BT /F1 28 Tf 20 40 Td (") + word + ") Tj ET");
  auto path = write_file("ocr-four.pdf", text_pdf(contents, "0 0 220 100"));

  // Taken before the sampler starts, so the sampler itself is one of the two threads allowed above
  // this number.
  std::size_t before = thread_count();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most{0};
  std::jthread sampler([&] {
    while (!done) {
      std::size_t n = thread_count();
      // Only the sampler writes the peak, so comparing and then storing in two steps loses
      // nothing.
      if (n > most) most = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::mutex m;
  std::vector<std::string> reports;
  ocr::Options options;
  options.workers = 2;
  options.progress = [&](std::string_view s) {
    // The lock lets the callback be called from either worker. The view is copied into a string,
    // so the report does not depend on the caller's buffer afterwards.
    std::lock_guard lock(m);
    reports.emplace_back(s);
  };
  auto text = ocr::ocr_pdf(path.c_str(), 0, options);
  // The flag must be set before the join or the sampler would loop for ever. Both come before the
  // first ASSERT, because a failed one returns from the test and the jthread destructor would then
  // wait for a thread nobody stopped.
  done = true;
  sampler.join();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(split_pages(*text), (std::vector<std::string>{"Alpha", "Bravo", "Charlie", "Delta"}));
  // this thread and one more recognise; the sampler is the other extra thread
  EXPECT_LE(most.load(), before + 2) << "threads before: " << before;
  // With two workers pages may finish in any order, yet the reports are expected in page order,
  // one for each page.
  EXPECT_EQ(reports, (std::vector<std::string>{"page 1 of 4", "page 2 of 4", "page 3 of 4", "page 4 of 4"}));
}

// ---- Real scans and German: slow, with OV_LONG_TESTS=1 ------------------------------------------

std::size_t found_words(const std::string& text, const std::vector<std::string>& words, std::string* missing) {
  std::size_t n = 0;
  for (const std::string& w : words) {
    if (text.find(w) != std::string::npos)
      ++n;
    else
      *missing += w + " ";
  }
  return n;
}

TEST(OcrScans, RealScanIsReadAndImportedAsClauses) {
  if (!long_tests()) GTEST_SKIP() << "with OV_LONG_TESTS=1";
  auto path = shared_copy("cuad-primeenergy-completion-liquidity-agreement-ocr.pdf");
  auto text = ocr::ocr_pdf(path.c_str(), ocr::kShellPages);
  ASSERT_TRUE(text.has_value());
  auto pages = split_pages(*text);
  ASSERT_EQ(pages.size(), 4u);
  // Words read by hand off the page pictures (page 1's head, the signature pages).
  const std::vector<std::string> words = {
      "EXHIBIT", "COMPLETION", "LIQUIDITY", "MAINTENANCE", "AGREEMENT", "entered", "effective", "June",
      "PRIMEENERGY", "CORPORATION", "GUARANTY", "BANK", "Offshore", "majority", "shareholder", "Credit",
      "Borrower", "Lender", "caissons", "platforms", "production", "facilities", "Padre", "Island",
      "Blocks", "Completion", "Commitment", "components", "pipelines", "transported", "natural", "permits",
      "easements", "approvals", "construction", "customary", "Permitted", "Liens", "Development", "Brock",
      "President", "Financial", "Officer", "Kelly", "Elmore", "Senior", "Vice"};
  std::string missing;
  std::size_t found = found_words(*text, words, &missing);
  // At least nine words in ten, in whole numbers: with 47 words, 43 pass (430 against 423) and 42
  // fail, so four misreadings are tolerated.
  EXPECT_GE(found * 10, words.size() * 9) << "missing: " << missing << "\n" << *text;

  // The image-only copy imports as scanned; the shell's steps then give clauses.
  auto copy = image_only_pdf(read_bytes(path));
  ASSERT_FALSE(copy.empty());
  auto scanned = import_pdf(copy, seed(38));
  ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
  EXPECT_TRUE(scanned->scanned);
  EXPECT_NE(scanned->report.find("pdf-scanned"), nullptr);
  auto copy_path = write_file("ocr-primeenergy-images.pdf", copy);
  auto copy_text = ocr::ocr_pdf(copy_path.c_str(), ocr::kShellPages);
  ASSERT_TRUE(copy_text.has_value());
  auto recognised = ocr::recognised_pages(*copy_text);
  ASSERT_TRUE(recognised.has_value());
  // The sizes come from the scanned import, because recognised text carries none; without them
  // every page would be taken as A4.
  ImportedPdf r = from_plain_pages_with_dims(*recognised, scanned->page_sizes, seed(38));
  EXPECT_EQ(r.report.notes.front().id, "pdf-ocr");
  EXPECT_FALSE(r.scanned);
  EXPECT_EQ(r.page_sizes, scanned->page_sizes);
  EXPECT_TRUE(r.document.check().has_value());
  std::vector<std::pair<int, std::string>> outline;
  clause_outline(r.document.blocks, 0, outline);
  // the scan's two numbered clauses: "1. Completion Commitment" and "2. Liquidity Maintenance"
  ASSERT_EQ(outline.size(), 2u);
  EXPECT_NE(outline[0].second.find("Completion Commitment"), std::string::npos) << outline[0].second;
  EXPECT_NE(outline[1].second.find("Liquidity Maintenance"), std::string::npos) << outline[1].second;
}

TEST(OcrScans, GermanContractKeepsItsUmlauts) {
  if (!long_tests()) GTEST_SKIP() << "with OV_LONG_TESTS=1";
  ov_model::Document doc = ov_fixtures::generated(38, 2, true);
  std::vector<std::string> written;
  collect_texts(doc.blocks, written);
  std::string all;
  for (const std::string& t : written) all += t + "\n";
  // Checks the source first, so that a later failure points at recognition and not at a contract
  // without these words. "Verkäuferin" has a small k and cannot stand in for "Käuferin".
  for (const char* word : {"Käuferin", "Verkäuferin", "Geschäftstag"})
    ASSERT_NE(all.find(word), std::string::npos) << word << " is not in the generated contract";
  auto pdf = layout_pdf(doc);
  ASSERT_FALSE(pdf.empty());
  auto copy = image_only_pdf(pdf);
  auto path = write_file("ocr-german.pdf", copy);
  auto text = ocr::ocr_pdf(path.c_str(), ocr::kShellPages);
  ASSERT_TRUE(text.has_value());
  // The search compares bytes, so a plain a read in place of ä fails.
  for (const char* word : {"Käuferin", "Verkäuferin", "Geschäftstag"})
    EXPECT_NE(text->find(word), std::string::npos) << word << " in:\n" << *text;
}

}  // namespace
}  // namespace ov_pdf::test

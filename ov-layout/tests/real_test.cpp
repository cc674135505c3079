// Real documents through the new forms: the English sample and a generated 100-page contract as
// blacklines against edited copies, a house style with the shared template's header and footer
// pictures (taken from the template at test time; reading templates into house styles is a later
// step), and every signature form; each checked with pdftotext, pdffonts and qpdf. The PDFs stay
// in the scratch folder for a look with pdftoppm.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "builders.hpp"
#include "edits.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_layout/engine.hpp"
#include "ov_model/house.hpp"
#include "ov_redline/compare.hpp"

using namespace ov_layout;
using namespace build;

namespace real_cases {

namespace fs = std::filesystem;

// Collects the command's standard output only; the exit status is dropped, and a pipe that fails
// to open gives the same empty string as a command that prints nothing.
std::string run(const std::string& cmd) {
  std::string out;
  // The deleter runs pclose on each way out of the function, and unique_ptr skips it when popen
  // returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

// `command -v` prints something on standard output only when the shell can resolve the name, so
// empty output means the tool is absent.
bool have(const char* tool) { return !run(std::string("command -v ") + tool).empty(); }

// The process id in the folder name keeps test processes running at the same time apart. Within
// one process the same name gives the same path, which the picture test uses to find its PDF
// again.
fs::path scratch(const std::string& name) {
  const auto dir = fs::temp_directory_path() / ("ov_layout_real_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// Writes the PDF and checks it with the outside tools; gives its text in reading order.
std::string checked_pdf(const Pages& pages, const std::string& name) {
  auto pdf = pages.pdf({});
  EXPECT_TRUE(pdf) << pdf.error().text();
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // above and empty text is returned, which callers take as nothing more to check.
  if (!pdf) return {};
  const fs::path p = scratch(name);
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before the tools below open it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), std::streamsize(pdf->size()));
  if (have("qpdf")) {
    const auto check = run("qpdf --check " + p.string() + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  }
  if (have("pdffonts")) {
    const auto fonts = run("pdffonts " + p.string() + " 2>&1");
    std::size_t lines = 0, embedded = 0;
    // `at` is the newline in front of the next row, starting with the one that ends the dashed
    // rule under the column titles. A final newline ends the loop because at + 1 equals the size.
    // Without a dashed rule both searches give npos, no row is counted and the check for more than
    // zero lines fails.
    for (std::size_t at = fonts.find('\n', fonts.find("-----")); at != std::string::npos && at + 1 < fonts.size();
         at = fonts.find('\n', at + 1)) {
      const std::string line = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
      if (line.empty()) continue;
      ++lines;
      // The three adjacent columns are embedded, subset and Unicode map, so a row counts only if
      // the font has all three.
      if (line.find(" yes yes yes ") != std::string::npos) ++embedded;
    }
    // Without this, output listing no fonts would pass the comparison below as 0 == 0.
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(lines, embedded) << fonts;
  }
  return have("pdftotext") ? run("pdftotext " + p.string() + " - 2>/dev/null") : std::string();
}

// Lays out an edited copy of `before` as a blackline against it and looks for the summary's
// wording in the PDF's text. The ASSERTs leave only this function, so a failure for one document
// does not stop the caller from trying the next.
void blackline_of(const ov_model::Document& before, const std::string& name, std::size_t edits) {
  auto after = before;
  ov_redline::edits::apply(after, 7, edits);
  auto cmp = ov_redline::compare(before, after);
  // Also guards the `front()` call below, which needs at least one change.
  ASSERT_FALSE(cmp.changes.empty());
  Options o;
  o.blackline = BlacklineOptions{"Draft 1", "Draft 2", cmp.changes, {}};
  // Exactly one change is held, which is where the 1 in "Held changes (1)" comes from.
  o.blackline->states[cmp.changes.front().id] = ReviewState::held;
  Engine engine;
  auto pages = engine.layout(after, o);
  ASSERT_TRUE(pages) << pages.error().text();
  const std::string text = checked_pdf(*pages, name + ".pdf");
  if (text.empty()) return;
  EXPECT_NE(text.find("Blackline"), std::string::npos);
  EXPECT_NE(text.find("Changes from Draft 1 to Draft 2."), std::string::npos);
  EXPECT_NE(text.find("Total\n"), std::string::npos);
  // The expected total is the number of changes the comparison found, not `edits`, the number
  // asked for.
  EXPECT_NE(text.find(std::to_string(cmp.changes.size()) + "\n"), std::string::npos);
  EXPECT_NE(text.find("Held changes (1)"), std::string::npos);
  EXPECT_NE(text.find("Blackline: changes from Draft 1 to Draft 2"), std::string::npos);
}

TEST(RealDocuments, BlacklinesOfTheSampleAndAGeneratedContract) {
  blackline_of(ov_fixtures::english_sample(), "sample-blackline", 12);
  blackline_of(ov_fixtures::generated(7, 100), "generated-100-blackline", 30);
}

// The template's pictures as its header and footer parts place them (positions from the drawing
// anchors, turned into twips).
TEST(RealDocuments, HouseStyleWithTheTemplatesPictures) {
  const fs::path dotx = fs::path(OV_SHARED_DATA) / "dotx/ProjectChangeManagementPlan_TP10187013.dotx";
  if (!fs::exists(dotx) || !have("unzip")) GTEST_SKIP() << "the shared template or unzip is missing";
  const fs::path copy = scratch("template.dotx");
  fs::copy_file(dotx, copy, fs::copy_options::overwrite_existing);
  // `unzip -p` writes the raw bytes of one archive member to standard output. `run` appends by
  // length, so zero bytes inside the picture survive until they are encoded as base64.
  auto picture = [&](const char* part) {
    return ov_model::house::base64_encode(run("unzip -p " + copy.string() + " word/media/" + part));
  };
  ov_model::house::House h;
  h.source = "ProjectChangeManagementPlan_TP10187013.dotx";
  // At 1440 twips to the inch, the first two values make a page of 8.5 by 11 inches.
  h.setup = {12240, 15840, 2520, 1224, 1440, 2376, 720, 432, 0};
  h.styles.push_back(ov_model::house::WordStyle{"Normal", "Normal", "paragraph", {}, {}, {}, true, false, "", "", "", ""});
  for (unsigned i = 0; i < 2; ++i) {
    auto lv = ov_model::house::Level::plain(i + 1);
    // Gives left indents of 432 and 864; with the hang of 432, the first lines start at 0 and 432.
    lv.left_tw = std::int32_t(432 * (i + 1));
    lv.hang_tw = 432;
    h.clauses.push_back(lv);
  }
  h.images.push_back({"all", "header1", "png", picture("image2.png"), -50, -67, 12391, 3416, true, false, ""});
  h.images.push_back({"first", "header2", "png", picture("image3.png"), -50, -67, 12391, 3717, true, false, ""});
  h.images.push_back({"first", "footer2", "png", picture("image4.png"), -50, 13030, 12391, 2780, true, false, ""});
  ov_model::Document d = ov_fixtures::generated(3, 6);
  d.house = h;
  // The first page gets blank header and footer text, so the wording searched for below has to
  // come from the default pair on later pages.
  d.page.first = ov_model::Pair{{"", "", ""}, {"", "", ""}};
  d.page.default_ = {{"Project change management plan", "", ""}, {"", "Page {page} of {pages}", ""}};
  Engine engine;
  auto pages = engine.layout(d, {});
  ASSERT_TRUE(pages) << pages.error().text();
  EXPECT_GT(pages->page_count(), 2u);
  // A successful layout does not prove the pictures were decoded, so the warnings are searched
  // too.
  for (const auto& w : pages->warnings) EXPECT_EQ(w.find("could not read image"), std::string::npos) << w;
  const std::string text = checked_pdf(*pages, "house.pdf");
  if (!text.empty()) {
    EXPECT_NE(text.find("Project change management plan"), std::string::npos);
    // Page 2 is the first page with the default footer; finding it also shows that {page} was
    // replaced by a number.
    EXPECT_NE(text.find("Page 2 of"), std::string::npos);
  }
  if (have("pdfimages")) {
    // The list has width and height in neighbouring columns, so each search matches a picture's
    // pixel size with the column spacing included.
    const auto list = run("pdfimages -list " + scratch("house.pdf").string() + " 2>&1");
    EXPECT_NE(list.find("2575   711"), std::string::npos) << list;
    EXPECT_NE(list.find("2550   768"), std::string::npos) << list;
  }
}

TEST(RealDocuments, EverySignatureForm) {
  using K = ov_model::EntityKind;
  std::vector<ov_model::Signatory> s;
  // One counter gives both ids and labels: ids 950 to 955 become parties 1 to 6, clear of the
  // block's own 940 and 941. The corporate form is therefore signatory 1 and the power of attorney
  // is Signer 6.
  int n = 950;
  for (K k : {K::corporate, K::joint_dual, K::fund_gp, K::individual, K::uk_deed, K::power_of_attorney}) {
    ov_model::SignatoryExecution e;
    e.kind = k;
    e.role = "signatory " + std::to_string(n - 949);
    if (k == K::fund_gp) e.acting_through = {"acting by its general partner Fund GP Limited"};
    if (k == K::individual) e.witness = true;
    // The carriage return and line feed put a two-line address through the layout.
    if (k == K::corporate) e.notice_details = "1 Main Street\r\nLondon";
    s.push_back({nid(n), "Party " + std::to_string(n - 949), "Signer " + std::to_string(n - 949), "Director", e});
    ++n;
  }
  ov_model::Document d = ov_fixtures::generated(3, 2);
  d.signature = ov_model::SignatureBlock{nid(940), para(941, {text("Signed by the parties:")}), s};
  Engine engine;
  auto pages = engine.layout(d, {});
  ASSERT_TRUE(pages) << pages.error().text();
  const std::string text = checked_pdf(*pages, "signatures.pdf");
  if (text.empty()) return;
  // The role was given in lower case as "signatory 1", so "SIGNATORY 1" also checks that the form
  // prints it in capitals.
  for (const char* want : {"EXECUTED AS A DEED", "represented by Attorney-in-Fact:", "In the presence of:",
                           "Authorized Signatory", "Address / Notice Details", "SIGNATORY 1", "Signer 6"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
}

}  // namespace real_cases

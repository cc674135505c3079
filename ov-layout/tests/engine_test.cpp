// The layout engine on real documents: PDF output, positions, errors and their texts.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <string>

#include "ov_fixtures/fixtures.hpp"
#include "ov_layout/engine.hpp"
#include "builders.hpp"

using namespace ov_layout;
using ov_model::Id;
using namespace build;

namespace {

// Built on the first call and then shared by every test that calls it, so layouts of different
// documents run one after another on the same object.
Engine& engine() {
  static Engine e;
  return e;
}

// Gives back the command's standard output only. The exit status is dropped and a failed popen
// yields an empty string, so callers must judge success by the text they get.
std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

// The process id in the folder name keeps test processes that run at the same time apart; within
// one process the name alone tells files apart. The stream is a temporary that closes at the end
// of its statement, so the bytes are flushed before another program opens the path.
std::filesystem::path write_temp(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("ov_layout_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The target is fixed because none of the expected texts mention it; only the clause, the words
// before and the problem shape the message.
BrokenRef broken(std::optional<BrokenClause> clause, std::string before, ov_model::RefProblem p) {
  BrokenRef r;
  r.target = std::string(nid(5).str());
  r.before = std::move(before);
  r.clause = std::move(clause);
  r.problem = p;
  return r;
}

}  // namespace

// The three cases cover how the place is worded: no clause, a clause with a number only, and a
// number with its title in brackets. An empty "before" leaves out the "after" part.
TEST(LayoutTexts, BrokenRefDisplay) {
  using P = ov_model::RefProblem;
  EXPECT_EQ(broken(std::nullopt, "", P::Missing).text(),
            "before the first clause: the reference points to text that was deleted");
  EXPECT_EQ(broken(BrokenClause{"4", ""}, "see", P::NoNumber).text(),
            "in clause 4, after \u201csee\u201d: the reference points to something without a number; use a page "
            "reference or point it at a clause");
  EXPECT_EQ(broken(BrokenClause{"4.2", "Fees"}, "", P::NoTitle).text(),
            "in clause 4.2 (Fees): the reference points to something without a title; show its number instead");
}

TEST(LayoutTexts, LayoutErrorDisplay) {
  const auto one = broken(std::nullopt, "", ov_model::RefProblem::Missing);
  EXPECT_EQ((LayoutError{LayoutError::Broken{{one}}}.text()),
            "not exported: 1 cross-reference is broken\n  - " + one.text() + "\nFix or remove it, then export again.");
  // The same reference given twice is counted and listed twice. The extra parentheses are needed
  // because the preprocessor would otherwise split the macro's argument at the comma inside the
  // braces.
  EXPECT_EQ((LayoutError{LayoutError::Broken{{one, one}}}.text()),
            "not exported: 2 cross-references are broken\n  - " + one.text() + "\n  - " + one.text() +
                "\nFix or remove them, then export again.");
  EXPECT_EQ(LayoutError{LayoutError::MissingDate{}}.text(),
            "a PDF/A file needs a creation date; pass one with the PDF settings");
  EXPECT_EQ(LayoutError{LayoutError::Failure{"x"}}.text(),
            "layout failed (a bug in Orvane; please report it with Help \u203a Send Feedback): x");
  ov_typeset::Diagnostic d{ov_typeset::Severity::warning, "m", {"a", "b"}, std::nullopt};
  EXPECT_EQ(ov_layout::describe(d), "warning: m (hint: a) (hint: b)");
  EXPECT_EQ((Position{1, 72, 10.5}).to_json(), "{\"page\":1,\"x\":72.0,\"y\":10.5}");
}

// Layout succeeds even with broken references and collects them in the result; it is the PDF
// export that refuses. The document grows from step to step, so later counts include the earlier
// references.
TEST(LayoutEngine, PdfSettingsAndBrokenReferences) {
  ov_model::Document d;
  d.lang = "en";
  d.blocks.push_back(para(1, {text("Hello world.")}));
  auto pages = engine().layout(d, {});
  ASSERT_TRUE(pages) << pages.error().text();
  EXPECT_TRUE(pages->broken.empty());
  auto plain = pages->pdf({});
  ASSERT_TRUE(plain) << plain.error().text();
  const std::string bytes(plain->begin(), plain->end());
  EXPECT_TRUE(bytes.starts_with("%PDF-"));
  EXPECT_EQ(bytes.find("/CreationDate"), std::string::npos);
  auto no_date = pages->pdf({std::nullopt, std::nullopt, true});
  ASSERT_FALSE(no_date);
  EXPECT_EQ(no_date.error().text(), "a PDF/A file needs a creation date; pass one with the PDF settings");
  // 30 February can be held in a Date and is turned down only when the PDF is made.
  auto bad = pages->pdf({std::nullopt, ov_model::env::Date{2026, 2, 30}, true});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().ends_with("invalid date Date { year: 2026, month: 2, day: 30 }"));
  auto archival = pages->pdf({std::string("01J0"), ov_model::env::Date{2026, 2, 28}, true});
  ASSERT_TRUE(archival) << archival.error().text();
  const std::string a(archival->begin(), archival->end());
  // "pdfaid" is the metadata prefix by which a file declares itself PDF/A.
  EXPECT_NE(a.find("pdfaid"), std::string::npos);

  // No block has id 99, so the reference is broken. It stands outside any clause, right after
  // "See", and the message below names both facts.
  d.blocks.push_back(para(2, {text("See"), ov_model::Xref{nid(99), ov_model::XrefForm::number, {}, {}}}));
  pages = engine().layout(d, {});
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->broken.size(), 1u);
  auto refused = pages->pdf({});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("not exported: 1 cross-reference is broken\n  - before the first "
                                                 "clause, after \u201cSee\u201d"));
  d.blocks.push_back(para(3, {ov_model::Xref{nid(98), ov_model::XrefForm::title, {}, {}}}));
  pages = engine().layout(d, {});
  ASSERT_TRUE(pages);
  EXPECT_TRUE(pages->pdf({}).error().text().starts_with("not exported: 2 cross-references are broken\n"));
}

TEST(LayoutEngine, CompileErrorsAndRawMarkup) {
  auto bad = engine().layout_raw("#nosuchfunction()");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with(
      "layout failed (a bug in Orvane; please report it with Help \u203a Send Feedback): error: "))
      << bad.error().text();
  // The second page carries the label "ov-A" at a known offset, and the zero margin makes x
  // exactly 72. Positions are keyed by the label without its "ov-" prefix, so plain "x" is left
  // out, and pages count from 0, so "A" is on page 1.
  auto good = engine().layout_raw("#set page(width: 200pt, height: 200pt, margin: 0pt)\n#metadata(none)<x>\n"
                                  "#pagebreak()\n#place(top + left, dx: 72pt, dy: 10pt)[#metadata(none)<ov-A>]x");
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->page_count(), 2u);
  const auto all = good->positions();
  EXPECT_EQ(all.count("x"), 0u);
  ASSERT_EQ(all.count("A"), 1u);
  EXPECT_EQ(all.at("A").page, 1u);
  EXPECT_DOUBLE_EQ(all.at("A").x, 72.0);
  EXPECT_EQ(good->position(nid(1)), std::nullopt);
  EXPECT_NE(good->svg(0).find("<svg"), std::string::npos);
}

// Each set_files call replaces the whole set, yet an entry with the same path and bytes still
// compares equal to the earlier one. One changed byte gives a different entry, and an empty list
// clears them all.
TEST(LayoutEngine, SideFilesKeptWhenUnchanged) {
  OvWorld w;
  w.set_files({{"/house-0.png", "abc"}});
  const auto first = w.files().at("/house-0.png");
  w.set_files({{"/house-0.png", "abc"}});
  EXPECT_EQ(w.files().at("/house-0.png"), first);
  w.set_files({{"/house-0.png", "abd"}});
  EXPECT_NE(w.files().at("/house-0.png"), first);
  w.set_files({});
  EXPECT_TRUE(w.files().empty());
  EXPECT_FALSE(w.file("/nothing.png"));
}

namespace {

struct TextBlock {
  Id id;
  std::string text;
  bool heading = false;
};

// Goes down into a clause's children where the clause stands, so the output keeps document order,
// which the reading order check relies on. Other kinds of block are passed over.
void paragraphs(const std::vector<ov_model::Block>& blocks, std::vector<TextBlock>& out) {
  for (const auto& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) {
      out.push_back({p->id, p->plain_text(), false});
    } else if (const auto* c = b.get_if<ov_model::Clause>()) {
      paragraphs(c->children, out);
    }
  }
}

std::vector<TextBlock> text_blocks(const ov_model::Document& d) {
  std::vector<TextBlock> out;
  paragraphs(d.blocks, out);
  return out;
}

// Lays out a document and checks the PDF with the poppler tools: every font embedded, the text
// in reading order, and each block's position on the page where its text is.
void check_document(const ov_model::Document& d, const std::string& name, std::size_t min_pages) {
  auto pages = engine().layout(d, {});
  ASSERT_TRUE(pages) << pages.error().text();
  // Checked first because a single broken reference would make the export below fail.
  ASSERT_TRUE(pages->broken.empty()) << pages->broken.front().text();
  EXPECT_GE(pages->page_count(), min_pages);
  auto pdf = pages->pdf({});
  ASSERT_TRUE(pdf) << pdf.error().text();
  const auto path = write_temp(*pdf, name + ".pdf");

  const std::string fonts = run("pdffonts " + path.string() + " 2>&1");
  std::istringstream lines(fonts);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("name") || line.starts_with("----") || line.empty()) continue;
    ++rows;
    // Columns: name type encoding emb sub uni object ID.
    std::istringstream cols(line);
    std::vector<std::string> c;
    for (std::string s; cols >> s;) c.push_back(s);
    ASSERT_GE(c.size(), 7u) << line;
    // Counted from the end because a type such as "CID TrueType" splits into two words. The last
    // five are emb, sub, uni and the two numbers of the object ID: with 9 words, index 4 is emb.
    EXPECT_EQ(c[c.size() - 5], "yes") << "not embedded: " << line;
  }
  // Without this, empty output from the tool would pass as having no bad fonts.
  EXPECT_GT(rows, 0) << fonts;

  // Reading order: the plain texts of the first paragraphs come out in document order.
  const std::string all_text = run("pdftotext -layout " + path.string() + " - 2>/dev/null");
  // Dropping spaces and line breaks also makes the comparison independent of where lines wrap.
  auto squash = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      // Letters only: quotes, footnote marks and the page's own numbers play no part.
      if (std::isalpha(static_cast<unsigned char>(c))) o += c;
    }
    return o;
  };
  const std::string flat = squash(all_text);
  std::size_t at = 0;
  int found = 0;
  const auto placed = pages->positions();
  for (const auto& tb : text_blocks(d)) {
    // The cut at 40 bytes may fall inside a multi-byte character, which does no harm as squash
    // drops such bytes. Openings with fewer than 12 letters are skipped as too short to search
    // for.
    const std::string words = squash(tb.text.substr(0, 40));
    if (words.size() < 12 || tb.heading) continue;
    const auto next = flat.find(words, at);
    EXPECT_NE(next, std::string::npos) << "not found in order: " << tb.text.substr(0, 40);
    // After a miss the search start stays put, so one lost paragraph doesn't make the following
    // ones fail too.
    if (next == std::string::npos) continue;
    at = next;
    ++found;
    // The block's page holds its opening words.
    const auto pos = placed.find(std::string(tb.id.str()));
    ASSERT_NE(pos, placed.end()) << tb.id;
    const auto page_no = pos->second.page;
    // Positions count pages from 0 and pdftotext from 1, so page 0 is asked for as "-f 1 -l 1".
    const std::string page_text = squash(run("pdftotext -f " + std::to_string(page_no + 1) + " -l " +
                                             std::to_string(page_no + 1) + " " + path.string() + " - 2>/dev/null"));
    // Twelve letters are enough, and a paragraph that runs over to the next page still passes.
    EXPECT_NE(page_text.find(words.substr(0, 12)), std::string::npos)
        << tb.text.substr(0, 40) << " not on page " << page_no;
    // Each match starts another pdftotext process, so the loop ends at the 41st.
    if (found > 40) break;
  }
  EXPECT_GT(found, 3);
  // OV_LAYOUT_KEEP_PDF names a folder to keep the PDFs in, for looking at them.
  if (const char* keep = std::getenv("OV_LAYOUT_KEEP_PDF"); keep && *keep) {
    std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".pdf"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove(path);
}

}  // namespace

TEST(LayoutDocuments, EnglishSample) { check_document(ov_fixtures::english_sample(), "sample", 2); }

// The lower bound of 60 pages leaves room for the layout to come out shorter than the 100 asked
// for.
TEST(LayoutDocuments, GeneratedHundredPages) { check_document(ov_fixtures::generated(7, 100), "generated", 60); }

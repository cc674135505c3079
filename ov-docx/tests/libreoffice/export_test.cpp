// Exported packages open in LibreOffice without repair, and the PDF it makes of them shows the
// text, the clause and list numbers, the footnote numbers and the footer's page numbers.
// One LibreOffice start converts every file of a test, with a profile of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "../export_support.hpp"
#include "../support.hpp"
#include "lo_support.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_model/utf8.hpp"
#include "ov_fixtures/fixtures.hpp"

namespace ov_docx::test {
namespace {

namespace fs = std::filesystem;

using lo::read_text;
using lo::run_command;
using lo::write_file;

// Converts every file to PDF in one LibreOffice run and gives each file's pdftotext text.
struct Conversion {
  // Stays empty when the folder could not be made, which the destructor and the tests can check.
  fs::path dir;
  Conversion() {
    std::string tmpl = (fs::temp_directory_path() / "ov-docx-export-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside tmpl's own buffer, so the string must be writable and dir
    // may only take it after the call succeeds.
    if (::mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Conversion() {
    if (!dir.empty()) fs::remove_all(dir);
  }
  // Writes every file, starts LibreOffice once, then collects what it left in dir/out. A name that
  // is absent from the returned map gave no result; the callers test for that and print `log`.
  // `to` is both the format given to LibreOffice and the extension looked for afterwards, so it
  // must be a plain extension such as "pdf" or "fodt".
  std::map<std::string, std::string> convert(const std::map<std::string, Bytes>& files, std::string& log,
                                             const std::string& to = "pdf") {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
      write_file(dir / name, bytes);
      names.push_back(name);
    }
    log = lo::convert(dir, names, to, dir / "out");
    std::map<std::string, std::string> out;
    for (const auto& [name, _] : files) {
      // LibreOffice names a result after the input's stem: english-negotiation.docx becomes
      // out/english-negotiation.pdf. Two inputs with the same stem would share one result, so
      // stems must differ within a call.
      const std::string stem = fs::path(name).stem().string();
      if (to == "pdf") {
        const fs::path pdf = dir / "out" / (stem + ".pdf");
        // An empty PDF counts as a failed conversion, the same as a missing one.
        if (!fs::exists(pdf) || fs::file_size(pdf) == 0) continue;
        // -layout keeps a number and its heading on one line, which the line patterns of the tests
        // rely on.
        run_command("pdftotext -layout '" + pdf.string() + "' '" + (dir / "out" / (stem + ".txt")).string() + "'");
        out[name] = read_text(dir / "out" / (stem + ".txt"));
      } else {
        const fs::path f = dir / "out" / (stem + "." + to);
        if (fs::exists(f)) out[name] = read_text(f);
      }
    }
    return out;
  }
};

bool tools_present() {
  return lo::have("soffice") && lo::have("pdftotext");
}

// The pattern is a regular expression, so callers escape dots and brackets. The \n alternative
// finds lines after the first, and \s* passes over the indent that -layout leaves.
bool has_line_starting(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex("(^|\\n)\\s*" + pattern));
}

TEST(LibreOfficeExport, TheSamplesOpenAndShowTheirTextNumbersAndPages) {
  ASSERT_TRUE(tools_present()) << "LibreOffice or pdftotext is missing (scripts/setup installs them)";
  const Document english = ov_fixtures::english_sample();
  // A generated German contract, closed by a clause holding a legal list.
  Document german = ov_fixtures::generated(11, 6, true);
  {
    Ids ids;
    List l{.id = ids.next(), .kind = ListKind::legal};
    for (const char* t : {"erstens", "zweitens"}) {
      ListItem it{.id = ids.next()};
      it.blocks.push_back(para(ids, {text(t)}));
      l.items.push_back(std::move(it));
    }
    german.blocks.push_back(clause(ids, "Listen", {para(ids, {text("Es gilt:")}), l}));
  }
  std::map<std::string, Bytes> files;
  // The same sample goes through both exporters, clean and negotiation, so that one set of checks
  // below covers both packages.
  auto e = clean(english, no_pages());
  ASSERT_TRUE(e) << e.error().text();
  files["english.docx"] = *e;
  Negotiation n{english, {}};
  auto en = negotiation(english, no_pages(), n.options());
  ASSERT_TRUE(en) << en.error().text();
  files["english-negotiation.docx"] = en->bytes;
  auto g = clean(german, no_pages());
  ASSERT_TRUE(g) << g.error().text();
  files["german.docx"] = *g;

  Conversion c;
  // With an empty dir, convert would write its files to relative paths in the working directory.
  ASSERT_FALSE(c.dir.empty());
  std::string log;
  const auto texts = c.convert(files, log);
  // This stops the test before the at() calls below, which throw for a name without a result.
  for (const auto& [name, _] : files) ASSERT_TRUE(texts.count(name)) << name << " did not open:\n" << log;

  for (const char* name : {"english.docx", "english-negotiation.docx"}) {
    const std::string& t = texts.at(name);
    EXPECT_NE(t.find("Stock Purchase Agreement"), std::string::npos) << name;
    EXPECT_NE(t.find("Definitions and Interpretation"), std::string::npos) << name;
    EXPECT_TRUE(has_line_starting(t, "1\\s+Definitions and Interpretation")) << name << "\n" << t.substr(0, 3000);
    EXPECT_TRUE(has_line_starting(t, "1\\.1\\s+Definitions")) << name;
    EXPECT_TRUE(has_line_starting(t, "\\(a\\)")) << name;
    // The footer's page number stands alone on its line: page 2's footer.
    EXPECT_TRUE(std::regex_search(t, std::regex("\\n\\s+2\\s*\\n"))) << name;
  }
  const std::string& gt = texts.at("german.docx");
  EXPECT_TRUE(has_line_starting(gt, "1\\.1\\s")) << gt.substr(0, 3000);
  // The legal list added above closes the contract, so a failure prints the end of the text rather
  // than its start.
  EXPECT_TRUE(has_line_starting(gt, "a\\.\\s+erstens")) << gt.substr(gt.size() - 2000);
  EXPECT_TRUE(has_line_starting(gt, "b\\.\\s+zweitens"));
  // Footnote references follow the sentence they belong to.
  EXPECT_TRUE(std::regex_search(gt, std::regex("[a-z]\\.1\\s")));
}

// Converts to flat ODF instead of PDF: that is one XML text, in which each comment can be found
// together with its creator.
TEST(LibreOfficeExport, CommentsOfANegotiationExportAreAnnotationsByTheirAuthors) {
  ASSERT_TRUE(tools_present()) << "LibreOffice or pdftotext is missing (scripts/setup installs them)";
  Document d = ov_fixtures::english_sample();
  Negotiation n{d, {}};
  IdGen ids = IdGen::seeded(4);
  comments::Thread t{.id = ids.next_id(), .kind = comments::ThreadKind::comment};
  t.anchor = comments::find_text(d, "Stock Purchase Agreement");
  t.messages.push_back({"a", std::nullopt, "Ann Open", 1'763'424'000'000, "Is the date right?"});
  t.messages.push_back({"b", std::nullopt, "Ben Reply", 1'763'424'100'000, "Yes."});
  n.threads.push_back(std::move(t));
  auto neg = negotiation(d, no_pages(), n.options());
  ASSERT_TRUE(neg);
  // One thread holding two messages is expected to count as 1 sent, while LibreOffice shows two
  // annotations for it.
  ASSERT_EQ(neg->report.sent, 1u);
  Conversion c;
  std::string log;
  const auto flat = c.convert({{"comments.docx", neg->bytes}}, log, "fodt");
  ASSERT_TRUE(flat.count("comments.docx")) << log;
  const std::string& x = flat.at("comments.docx");
  // Only white space may stand between the opening tag and the creator; the group captures the
  // author's name.
  const std::regex annotation("<office:annotation [^>]*>\\s*<dc:creator>([^<]*)</dc:creator>");
  std::vector<std::string> authors;
  for (auto it = std::sregex_iterator(x.begin(), x.end(), annotation); it != std::sregex_iterator(); ++it)
    authors.push_back((*it)[1]);
  // Sorting takes the order of the annotations out of the comparison. Comparing whole lists also
  // catches a missing or doubled annotation.
  std::sort(authors.begin(), authors.end());
  EXPECT_EQ(authors, (std::vector<std::string>{"Ann Open", "Ben Reply"}));
  EXPECT_NE(x.find("Is the date right?"), std::string::npos);
}

// Every shared contract as the Word import reads it, exported clean and for negotiation.
TEST(LibreOfficeExport, SharedContractsReadByTheImportOpenWhenExported) {
  ASSERT_TRUE(tools_present()) << "LibreOffice or pdftotext is missing (scripts/setup installs them)";
  // The tools are checked before this skip, so a machine without them fails in short mode too.
  if (!long_mode()) GTEST_SKIP() << "set OV_LONG_TESTS=1 to convert every shared contract";
  std::map<std::string, Bytes> files;
  // One expected word per contract, keyed by the stem without "-negotiation", as both exports of a
  // contract must show it.
  std::map<std::string, std::string> first_words;
  for (const auto& f : word_files()) {
    if (f.parent_path().filename() != "contracts") continue;
    IdGen gen = IdGen::seeded(1);
    auto in = import::import(read_bytes(f), gen);
    ASSERT_TRUE(in) << f << ": " << in.error().text();
    const std::string stem = f.stem().string();
    auto c = clean(in->document, no_pages());
    ASSERT_TRUE(c) << f << ": " << c.error().text();
    files[stem + ".docx"] = *c;
    Negotiation n{in->document, {}};
    auto neg = negotiation(in->document, no_pages(), n.options());
    ASSERT_TRUE(neg) << f;
    files[stem + "-negotiation.docx"] = neg->bytes;
    // Takes the first word of the first block where that word has at least three bytes and a space
    // follows it. "This Agreement" gives "This", while "A contract" has its space at 1 and is
    // passed over. A single word is used because the PDF's line breaks could split a longer
    // phrase.
    for (const auto& tb : comments::text_blocks(in->document)) {
      const std::string t(ov_model::utf8::trim(tb.text));
      const auto sp = t.find(' ');
      if (!t.empty() && t.size() > 3 && sp != std::string::npos && sp > 2) {
        first_words[stem] = t.substr(0, sp);
        break;
      }
    }
  }
  Conversion c;
  std::string log;
  const auto texts = c.convert(files, log);
  for (const auto& [name, _] : files) {
    ASSERT_TRUE(texts.count(name)) << name << " did not open:\n" << log;
    const std::string stem = fs::path(name).stem().string();
    // 12 is the length of "-negotiation", so "nda-negotiation" gives back "nda".
    const std::string base = stem.ends_with("-negotiation") ? stem.substr(0, stem.size() - 12) : stem;
    // A contract without a suitable block has no entry here and only has to open.
    if (first_words.count(base)) EXPECT_NE(texts.at(name).find(first_words.at(base)), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace ov_docx::test

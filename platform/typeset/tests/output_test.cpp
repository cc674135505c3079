// End to end: pages, marginals, PDF checked with poppler-utils and qpdf, the numbers it writes, SVG pages,
// and a bounded fuzz run over random and mutated sources.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/format.hpp"
#include "support.hpp"

using namespace ov_typeset;
namespace fs = std::filesystem;

namespace {

using test::run;

fs::path output_scratch(const std::string& name) { return test::scratch_in("ov_typeset_test_", name); }

// Binary mode keeps PDF bytes as they are. The stream closes on return, so the file is complete
// before an outside tool opens it.
void write(const fs::path& p, const std::string& s) {
  std::ofstream o(p, std::ios::binary);
  o << s;
}

// The footer asks for the final page count, which is known only once all pages are laid out, so
// this source makes the compiler take a second pass. The #for_each line is a marker that long_doc
// cuts out.
const char* const kDoc = R"(#set page(paper: "a4", margin: (x: 2.5cm, top: 2.5cm, bottom: 2.7cm), numbering: "1", header: context if here().page() == 1 { none } else { [Running header] }, footer: [Page #context counter(page).display() of #context counter(page).final().first()])
#set par(justify: true)
#heading[First]
#for_each
)";

std::string long_doc(int paras) {
  std::string s = kDoc;
  // 9 is the length of "#for_each". If the marker were missing from kDoc, replace would throw.
  s.replace(s.find("#for_each"), 9, "");
  for (int i = 0; i < paras; ++i) {
    s += "Paragraph " + std::to_string(i) +
         " of the agreement sets out the terms on which the parties deal with each other, and what happens "
         "when one of them fails to perform its obligations in time.\n\n";
    // A subheading follows every seventh paragraph, first after number 6, so documents of fewer
    // than seven paragraphs have none.
    if (i % 7 == 6) s += "#heading(level: 2)[Section " + std::to_string(i) + "]\n";
  }
  return s;
}

TEST(Output, MarginalFramesOnA4) {
  auto doc = test::compile(long_doc(24));
  ASSERT_TRUE(doc) << (doc ? "" : doc.error().errors[0].message);
  ASSERT_GE(doc->pages().size(), 2u);
  std::string d = doc->dump();
  // page 1 has no header; page 2's header ends at 49.61; footers start at 788.31
  EXPECT_NE(d.find("\"Running header\""), std::string::npos);
  // The header ends at 70 % of the 70.87pt top margin, 49.61. The footer starts 30 % into the
  // 76.54pt bottom margin: 841.89 - 76.54 + 22.96 = 788.31.
  EXPECT_NE(d.find("base 49.61 \"Running header\""), std::string::npos) << d.substr(0, 400);
  EXPECT_NE(d.find("line 70.87 788.31"), std::string::npos);
  EXPECT_EQ(doc->passes(), 2u);
  std::string last = "\"Page " + std::to_string(doc->pages().size()) + " of " + std::to_string(doc->pages().size()) + "\"";
  EXPECT_NE(d.find(last), std::string::npos);
}

TEST(Output, PdfPassesPopplerAndQpdf) {
  auto doc = test::compile(long_doc(24));
  ASSERT_TRUE(doc);
  auto pdf = doc->pdf({});
  ASSERT_TRUE(pdf);
  fs::path p = output_scratch("doc.pdf");
  write(p, std::string(pdf->begin(), pdf->end()));
  // pdfinfo pads its columns with spaces; tr squeezes them so that "Pages: " can be matched with a
  // single one.
  std::string info = run("pdfinfo " + p.string() + " 2>&1 | tr -s ' '");
  EXPECT_NE(info.find("Pages: " + std::to_string(doc->pages().size())), std::string::npos) << info;
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("PDF version: 1.7"), std::string::npos) << info;
  // With default options no creation date is written, as it would make two runs over the same
  // source differ.
  EXPECT_EQ(info.find("CreationDate"), std::string::npos);
  std::string fonts = run("pdffonts " + p.string() + " 2>&1");
  int rows = 0;
  std::istringstream fl(fonts);
  std::string line;
  while (std::getline(fl, line)) {
    if (line.find("CID TrueType") == std::string::npos) continue;
    ++rows;
    // The three columns say that the font is embedded, is a subset and has a Unicode map. A
    // subset's name starts with six letters and a plus sign, hence the check at index 6.
    EXPECT_NE(line.find("yes yes yes"), std::string::npos) << line;
    EXPECT_EQ(line[6], '+') << line;
  }
  EXPECT_EQ(rows, 2);
  std::string text = run("pdftotext " + p.string() + " - 2>&1");
  // reading order: body, then footer; header on page 2 before its body
  auto first = text.find("First");
  auto p0 = text.find("Paragraph 0 of the agreement");
  auto foot = text.find("Page 1 of");
  auto head = text.find("Running header");
  EXPECT_LT(first, p0);
  EXPECT_LT(p0, foot);
  EXPECT_LT(foot, head);
  std::string check = run("qpdf --check " + p.string() + " 2>&1");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
}

// The numbers of PDF content streams: a correctly rounded decimal conversion (halfway cases to
// even) without trailing zeros, "-0" as "0"; the quick integer path gives the same text.
TEST(Output, NumbersAsCorrectlyRoundedDecimals) {
  // Zeros are stripped only after a decimal point, or 1000000000000 would lose its own. -0.00004
  // at four places goes from "-0.0000" to "-0" and then to "0".
  auto reference = [](double v, int decimals) {
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? std::string("0") : s;
  };
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  // 0.03125, 2.5 and 3.5 are exact in binary and so true ties, which go to the even digit. 0.00005
  // is not: its nearest double lies slightly above, so it rounds away from zero.
  for (const auto& c : {Case{0.03125, 4, "0.0312"}, Case{0.03135, 4, "0.0314"}, Case{2.5, 0, "2"}, Case{3.5, 0, "4"},
                        Case{-0.00004, 4, "0"}, Case{-0.00005, 4, "-0.0001"}, Case{1e-300, 4, "0"}, Case{-0.0, 4, "0"},
                        Case{595.2756, 4, "595.2756"}, Case{841.88976377, 4, "841.8898"}, Case{12.5, 2, "12.5"},
                        Case{999999999999.9998, 4, "999999999999.9998"}, Case{1e12, 4, "1000000000000"},
                        Case{-72.0, 4, "-72"}}) {
    EXPECT_EQ(base::fixed(c.v, c.decimals), c.text) << c.v;
    EXPECT_EQ(reference(c.v, c.decimals), c.text) << c.v;
  }
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 100000; ++i) {
    const int d = int(rng() % 8);
    // The four kinds are binary fractions, which often hit exact ties, quotients with long
    // expansions, powers of two from 2^-80 to 2^39, and multiples of 0.00001, which lie close to
    // decimal ties. The remainder is cast to a signed type before the subtraction so that it can
    // go negative.
    const double values[] = {std::ldexp(double(std::int64_t(rng() % 2000001) - 1000000), -int(rng() % 24)),
                             (double(rng() % 100000000) - 5e7) / 997.0, std::ldexp(1.0, int(rng() % 120) - 80),
                             double(std::int64_t(rng() % 2000001) - 1000000) * 1e-5};
    for (double v : values) ASSERT_EQ(base::fixed(v, d), reference(v, d)) << v << " to " << d;
  }
}

TEST(Output, SameInputSameBytes) {
  auto a = test::compile(long_doc(15));
  auto b = test::compile(long_doc(15));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->pdf({}), *b->pdf({}));
  EXPECT_EQ(*a->svg(0), *b->svg(0));
  // Drawing the same page twice must not change the document's state in a way that shows in the
  // output.
  EXPECT_EQ(*a->svg(0), *a->svg(0));
  EXPECT_EQ(a->dump(), b->dump());
  PdfOptions o;
  o.identifier = "abc";
  o.created = Date::make(2024, 2, 29);
  auto with = a->pdf(o);
  std::string s(with->begin(), with->end());
  // The identifier is written as the hex of its bytes, 61 62 63 for "abc", in both places of the
  // ID pair.
  EXPECT_NE(s.find("/ID [<616263> <616263>]"), std::string::npos);
  EXPECT_NE(s.find("/CreationDate (D:20240229000000Z)"), std::string::npos);
}

TEST(Output, SvgPagesAreSelfContainedAndRender) {
  auto doc = test::compile(long_doc(10));
  ASSERT_TRUE(doc);
  auto svg = doc->svg(0);
  ASSERT_TRUE(svg);
  // Glyphs must not be text elements, which would depend on the viewer's fonts, and each href must
  // point inside the file, so the character after its opening quote is '#'.
  EXPECT_EQ(svg->find("<text"), std::string::npos);
  EXPECT_EQ(svg->find("<script"), std::string::npos);
  EXPECT_NE(svg->find("width=\"595.2756pt\" height=\"841.8898pt\" viewBox=\"0 0 595.2756 841.8898\""), std::string::npos);
  for (std::size_t at = svg->find("href=\""); at != std::string::npos; at = svg->find("href=\"", at + 1))
    EXPECT_EQ((*svg)[at + 6], '#');
  EXPECT_FALSE(doc->svg(99));
  // headless Chromium shows it as an image of the page's size
  if (run("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
  fs::path svgp = output_scratch("page-1.svg");
  write(svgp, *svg);
  fs::path html = output_scratch("page.html");
  // The image source is relative, so the page and the SVG have to lie in the same folder.
  write(html, "<html><body style=\"margin:0;background:#808080\"><img src=\"page-1.svg\" style=\"display:block\"></body></html>");
  fs::path png = output_scratch("shot.png");
  fs::path profile = output_scratch("chrome-profile");
  // The window has to hold the whole page: 595.28 by 841.89pt is about 794 by 1123 CSS pixels. The
  // timeout ends a browser that hangs.
  std::string cmd = "timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                    "--disable-component-update --disable-sync --no-first-run --user-data-dir=" + profile.string() +
                    " --window-size=900,1200 --screenshot=" + png.string() + " file://" + html.string() + " >/dev/null 2>&1";
  run(cmd);
  ASSERT_TRUE(fs::exists(png));
  EXPECT_GT(fs::file_size(png), 1000u);
  // the page drew: a blank screenshot would compress to almost nothing
  std::string head = run("head -c 8 " + png.string() + " | od -An -c | tr -d ' '");
  EXPECT_NE(head.find("PNG"), std::string::npos);
}

TEST(Output, CliWritesOutputsAndExitCodes) {
  fs::path src = output_scratch("main.ov");
  write(src, long_doc(5));
  fs::path pdf = output_scratch("cli.pdf");
  fs::path svgdir = output_scratch("svg");
  std::string cmd = std::string(OV_TYPESET_CLI) + " --pdf " + pdf.string() + " --svg " + svgdir.string() + " " + src.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_TRUE(fs::exists(svgdir / "page-1.svg"));
  fs::path bad = output_scratch("bad.ov");
  write(bad, "#outline()");
  // std::system returns a wait status, from which WEXITSTATUS takes the exit code. Bad arguments,
  // here an unknown option and then a month 13, give 2, while errors in the source give 1.
  EXPECT_EQ(WEXITSTATUS(std::system((std::string(OV_TYPESET_CLI) + " --frob " + src.string() + " 2>/dev/null").c_str())), 2);
  EXPECT_EQ(WEXITSTATUS(std::system((std::string(OV_TYPESET_CLI) + " --date 2024-13-01 " + src.string() + " 2>/dev/null").c_str())), 2);
  // run returns what the command prints, so the shell echoes the exit code into that text. The
  // error stands at column 2 because the '#' takes column 1.
  std::string err = run(std::string(OV_TYPESET_CLI) + " " + bad.string() + " 2>&1; echo \"exit $?\"");
  EXPECT_NE(err.find("/bad.ov:1:2: error: unknown variable: outline"), std::string::npos) << err;
  EXPECT_NE(err.find("exit 1"), std::string::npos) << err;
}

TEST(Output, PageRunsAndBreaks) {
  // The two weak breaks in a row make one break, and the page call puts d on a page of its own,
  // after which e returns to A4: a, b, c, d, e. The 1e-9 tolerance holds only if sizes are rounded
  // to four decimals, since 148mm is 419.52756pt.
  auto doc = test::compile("a\n#pagebreak()\nb\n#pagebreak(weak: true)\n#pagebreak(weak: true)\nc\n#page(paper: \"a5\")[d]\ne");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  ASSERT_EQ(doc->pages().size(), 5u);
  EXPECT_NEAR(doc->pages()[3].width, 419.5276, 1e-9);
  EXPECT_NEAR(doc->pages()[4].width, 595.2756, 1e-9);
  auto empty = test::compile("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pages().size(), 1u);
}

TEST(Output, WarningsOfLayout) {
  // An unknown family must not fail the compilation; it only leaves a warning.
  auto doc = test::compile("#set text(font: \"arial\")\nx \u2603");
  ASSERT_TRUE(doc);
  std::vector<std::string> ws;
  for (const auto& w : doc->warnings()) ws.push_back(w.message);
  EXPECT_NE(std::find(ws.begin(), ws.end(), "unknown font family: arial"), ws.end());
}

TEST(Fuzz, RandomAndMutatedSourcesNeverCrash) {
  const std::string seeds[] = {
      long_doc(3),
      "#let f(x, y: 1, ..r) = [#x #y #r.pos().len()]\n#f(1, 2, 3)\n#show heading: it => [*#it.body*]\n#heading[A]",
      "#set text(size: 12pt, weight: \"bold\")\n#block(fill: luma(240), inset: 4pt, stroke: 0.5pt + luma(140))[x]",
      "#context { let p = here().page(); if p == 1 { none } else { [x] } }\n#box(width: 2cm)[y] #h(1fr) z",
  };
  // The fixed seed makes each run build the same sources in the same order. Stored hashes are
  // keyed by the compilation's number within the test, so changing the seeds, the alphabet or the
  // order of draws calls for new ones.
  std::mt19937 rng(1234);
  const char alphabet[] = "#[](){}*<>\"'\\-=:;,. \n\tabcxyz0123456789_$@~/";
  int runs = std::getenv("OV_LONG_TESTS") ? 3000 : 150;
  for (int i = 0; i < runs; ++i) {
    std::string s = seeds[std::size_t(i) % std::size(seeds)];
    int edits = 1 + int(rng() % 6);
    for (int k = 0; k < edits; ++k) {
      // at stays below the size, or is 0 for an empty string, so insert and substr are always in
      // range. An erase running past the end is cut short by the string itself.
      std::size_t at = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 3) {
        case 0:
          if (!s.empty()) s.erase(at, 1 + rng() % 4);
          break;
        // The array's size includes the terminating zero, which the - 1 keeps out of the draw.
        case 1: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        default: s = s.substr(0, at); break;
      }
    }
    auto r = test::compile(s);
    if (!r) {
      for (const auto& e : r.error().errors)
        if (e.span) {
          // Rejecting a source is fine, but its error must point into it. The end may equal the
          // size, for an error at the very end.
          EXPECT_LE(e.span->end, s.size());
        }
    }
  }
  for (int i = 0; i < runs; ++i) {
    std::string s;
    int n = int(rng() % 60);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
    (void)test::compile(s);
  }
}

}  // namespace

// Tables, footnotes, introspection, links and PDF/A: layout read back from the dump and positions,
// PDF structure read back with libqpdf, pages rendered with pdftoppm against stored images.
#include <gtest/gtest.h>
#include <png.h>

// Has to stand before the first qpdf header, because the headers read the macro while they are
// being included.
#define POINTERHOLDER_TRANSITION 4  // qpdf: use std::shared_ptr
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support.hpp"

using namespace ov_typeset;
namespace fs = std::filesystem;

namespace {

using test::run;

// The result serves as a file to write and, in the render test, also without an extension as the
// output root to which pdftoppm adds ".png".
fs::path features_scratch(const std::string& name) { return test::scratch_in("ov_typeset_features_", name); }

// Binary mode keeps the PDF bytes unchanged on every platform. The stream closes when the function
// returns, so the file is complete before a command line tool opens it.
void write(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream o(p, std::ios::binary);
  o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The dump's records of one kind on each page: page index -> lines.
std::vector<std::vector<std::string>> records(const std::string& dump, const std::string& kind) {
  // A page without matching records still gets an empty list, so the outer index stays the page
  // index, counted from 0.
  std::vector<std::vector<std::string>> out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    // A "page " record opens a new list and is not stored itself.
    if (line.rfind("page ", 0) == 0) { out.emplace_back(); continue; }
    // The space after the kind makes it match as a whole word, and records before the first page
    // are skipped because they have no list to go to. The kind stays in the stored line, so
    // callers that parse one read it first.
    if (!out.empty() && line.rfind(kind + " ", 0) == 0) out.back().push_back(line);
  }
  return out;
}

// Counts the records whose quoted text is exactly the given one. The text closes a record, so the
// comparison is made at its end, with 2 added for the quotes. The opening quote matters: "r1a"
// does not match a line holding "r11a". The length test comes first because the unsigned
// subtraction would wrap on a shorter record.
std::size_t count_text(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& l : lines)
    if (l.size() >= text.size() + 2 && l.compare(l.size() - text.size() - 2, text.size() + 2, "\"" + text + "\"") == 0) ++n;
  return n;
}

// Builds source for n table rows of three cells, starting at the given number: rows(2, 5) gives
// r5a to r6c. Every row ends in a comma, so the result can stand before further cells or the
// closing parenthesis.
std::string rows(int n, int from = 1) {
  std::string s;
  for (int i = from; i < from + n; ++i) {
    std::string k = std::to_string(i);
    s += "[r" + k + "a], [r" + k + "b], [r" + k + "c],\n";
  }
  return s;
}

// A5 is 419.53 by 595.28 pt and 2cm is 56.69 pt, which leaves a body of about 306.14 by 481.9 pt.
// Tests below rely on this size for their page breaks. The final line break lets the source that
// is appended start on its own line.
const char* const kA5 = "#set page(paper: \"a5\", margin: 2cm)\n";

TEST(Tables, HeaderRepeatsOnEveryPageAndColumnsShareTheWidth) {
  std::string src = std::string(kA5) + "#table(columns: (auto, 1fr, 2fr), table.header([*Head*], [*Two*], [*Three*]),\n" +
                    rows(70) + ")\n";
  auto doc = test::compile(src);
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  // The page count is asserted because the loop below indexes pages 0 to 2.
  ASSERT_EQ(doc->pages().size(), 3u);
  auto lines = records(doc->dump(), "line");
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(count_text(lines[p], "Head"), 1u) << "page " << p;
    // the header is the first line of every page
    ASSERT_FALSE(lines[p].empty());
    EXPECT_NE(lines[p][0].find("\"Head\""), std::string::npos) << lines[p][0];
  }
  // every body row appears exactly once
  std::size_t total = 0;
  // Adds up the first and the last body row over all pages: one hit for r1a and one for r70a make
  // 2.
  for (const auto& l : lines) total += count_text(l, "r1a") + count_text(l, "r70a");
  EXPECT_EQ(total, 2u);
  // the body width 419.53 - 2 * 56.69 = 306.14: the auto column holds "Three"-less text, the fractions share the rest 1:2
  auto rules = records(doc->dump(), "rule");
  // Collects the x of the vertical rules. The same column edge may be drawn many times, and the
  // set keeps each printed value once; three columns have four edges.
  std::set<std::string> xs;
  for (const auto& r : rules[0]) {
    std::istringstream in(r);
    std::string k, x1, y1, x2, y2;
    in >> k >> x1 >> y1 >> x2 >> y2;
    // A rule is vertical when both ends have the same x. Comparing the printed numbers as text
    // avoids any rounding tolerance.
    if (x1 == x2) xs.insert(x1);
  }
  ASSERT_EQ(xs.size(), 4u);
  std::vector<double> v;
  for (const auto& x : xs) v.push_back(std::stod(x));
  // The set is ordered as text, where "120.00" comes before "56.69", so the numbers have to be
  // sorted again by value.
  std::sort(v.begin(), v.end());
  EXPECT_NEAR(v[0], 56.69, 0.01);
  EXPECT_NEAR(v[3], 56.69 + 306.14, 0.02);
  // Between v[1] and v[2] lies the 1fr column, between v[2] and v[3] the 2fr one, so the widths
  // must stand in the ratio 2. The auto column, from v[0] to v[1], takes its width before they
  // share the rest.
  EXPECT_NEAR((v[3] - v[2]) / (v[2] - v[1]), 2.0, 0.01);
}

// The spacer leaves 481.9 - 440 = 41.9 pt of the first page, enough for the row a, b, c but not
// for the two rows tied together by the rowspan.
TEST(Tables, RowspanGroupMovesWholeAndCellsSpanColumns) {
  // fill most of the page, then a two-row group that cannot end on it
  std::string src = std::string(kA5) + "#v(440pt)\n#table(columns: 3, [a], [b], [c],\n"
                    "table.cell(rowspan: 2)[span], [d], [e], [f], [g],\ntable.cell(colspan: 3)[wide])\n";
  auto doc = test::compile(src);
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  auto lines = records(doc->dump(), "line");
  ASSERT_EQ(lines.size(), 2u);
  // The row before the group stays on the first page, which shows that the break falls between
  // rows and that the table does not move as a whole.
  EXPECT_EQ(count_text(lines[0], "a"), 1u);
  EXPECT_EQ(count_text(lines[1], "span"), 1u);
  EXPECT_EQ(count_text(lines[1], "d"), 1u);
  // Cell g is in the second row of the group, so finding it beside span and d shows that the group
  // was not split.
  EXPECT_EQ(count_text(lines[1], "g"), 1u);
  EXPECT_EQ(count_text(lines[0], "span"), 0u);
  EXPECT_EQ(count_text(lines[1], "wide"), 1u);
  // The two refusals are compile errors: a cell wider than its table is not clipped, and a header
  // given after a cell is not moved to the front.
  auto bad = test::compile("#table(columns: 2, table.cell(colspan: 3)[x])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().errors[0].message, "cell spans more columns than the table has");
  auto late = test::compile("#table(columns: 2, [x], table.header([h]))");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().errors[0].message, "a table header must come first");
}

// The fill function gets the column and row from 0. With four cells in two columns it returns a
// colour for a and c, and none for b and d, which then draw no rectangle.
TEST(Tables, FillByFunctionAndPerColumnAlignment) {
  auto doc = test::compile("#grid(columns: (100pt, 100pt), align: (left, right), inset: 2pt,\n"
                           "fill: (x, y) => if x == 0 { luma(200) } else { none }, [a], [b], [c], [d])");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  std::string d = doc->dump();
  auto rects = records(d, "rect");
  // One rectangle for each of the two rows; a none that still drew something would raise the count
  // to 4.
  ASSERT_EQ(rects[0].size(), 2u);
  EXPECT_NE(rects[0][0].find("fill luma(200)"), std::string::npos);
  auto lines = records(d, "line")[0];
  // b and d stand at the right edge of their column (x 70.87 + 200 - 2 = 268.87 minus their width)
  for (const auto& l : lines) {
    // A line record starts with its kind, x, y and width, and x + w is the right edge that a
    // right-aligned cell must share.
    std::istringstream in(l);
    std::string k;
    double x, y, w;
    in >> k >> x >> y >> w;
    if (l.find("\"b\"") != std::string::npos) {
      EXPECT_NEAR(x + w, 268.87, 0.02);
    }
    if (l.find("\"a\"") != std::string::npos) {
      // The left edge is the page margin plus the inset: 70.87 + 2 = 72.87.
      EXPECT_NEAR(x, 72.87, 0.02);
    }
  }
  // The fill function's result is checked when a cell is filled, so the message speaks of a color
  // or none, the two results allowed for it.
  auto bad = test::compile("#grid(columns: 1, fill: (x, y) => 1, [a])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().errors[0].message, "expected color or none, found integer");
}

// The second item is set at 20pt while its label keeps the normal size, so aligning the tops of
// the two would pull their baselines apart.
TEST(Lists, EnumLabelsSitOnTheBodyBaseline) {
  auto doc = test::compile("#enum(numbering: n => [(#n)], start: 3, [first item], text(size: 20pt)[big])");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  auto lines = records(doc->dump(), "line")[0];
  // Two records for each item, first the label and then the body, which is why the pairs below are
  // 0 with 1 and 2 with 3.
  ASSERT_EQ(lines.size(), 4u);
  // Cuts out what stands between " base ", six characters long, and the quote that opens the text.
  // Equal baselines have to be equal as printed.
  auto base = [](const std::string& l) { return l.substr(l.find(" base ") + 6, l.find(" \"") - l.find(" base ") - 6); };
  EXPECT_NE(lines[0].find("\"(3)\""), std::string::npos);
  EXPECT_EQ(base(lines[0]), base(lines[1]));
  EXPECT_NE(lines[2].find("\"(4)\""), std::string::npos);
  EXPECT_EQ(base(lines[2]), base(lines[3]));
  // labels in fixed-width boxes (measured in an unbounded width): the body starts after the box
  auto boxed = test::compile(
      "#let L(labels, ..items) = enum(numbering: (..n) => box(width: 28.35pt, labels.at(n.pos().last() - 1) + h(1fr)), "
      "body-indent: 0pt, ..items)\n#L((\"(a)\", \"(b)\"), [first], [second])");
  ASSERT_TRUE(boxed) << boxed.error().errors[0].message;
  std::string d = boxed->dump();
  // The label box begins at the margin and body-indent is 0, so the body starts at 70.87 + 28.35 =
  // 99.22.
  EXPECT_NE(d.find("line 99.22 70.87 "), std::string::npos) << d;
  EXPECT_NE(d.find(" \"(b) \""), std::string::npos) << d;
}

// A note's entry belongs on the page of its reference. The filler nearly fills the first page, and
// the line with the note must go to the second together with its entry instead of leaving the
// entry behind.
TEST(Footnotes, EntryAtThePageFootAndALineThatMovesWithIt) {
  std::string filler;
  // Explicit line breaks keep the filler in one paragraph, so the break under test falls between
  // two lines of it and not between paragraphs.
  for (int i = 0; i < 38; ++i) filler += "Line " + std::to_string(i) + "#linebreak()\n";
  std::string src = std::string(kA5) + filler + "The line with a note#footnote[An entry " + std::string(30, 'x') +
                    " that is long enough.]<fn> ends here.\n";
  auto doc = test::compile(src);
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  ASSERT_EQ(doc->pages().size(), 2u);
  auto lines = records(doc->dump(), "line");
  bool on_second = false;
  for (const auto& l : lines[1])
    if (l.find("The line with a note1 ends here.") != std::string::npos) on_second = true;
  EXPECT_TRUE(on_second);
  // its entry sits at the foot of page 2, under the separator, and not on page 1
  ASSERT_GE(lines[1].size(), 2u);
  // The index counts from the end because entries come after the body text. It needs the two lines
  // asserted above, since the unsigned subtraction would wrap with fewer.
  EXPECT_NE(lines[1][lines[1].size() - 2].find("An entry"), std::string::npos) << lines[1][lines[1].size() - 2];
  for (const auto& l : lines[0]) EXPECT_EQ(l.find("An entry"), std::string::npos);
  auto pos = doc->position("fn");
  ASSERT_TRUE(pos);
  // Positions count pages from 0, so 1 is the second page, the one where the reference ended up.
  EXPECT_EQ(pos->page, 1u);
  auto rules = records(doc->dump(), "rule");
  // The footnote separator is the sole rule in this document, so a page without entries must have
  // none.
  EXPECT_EQ(rules[0].size(), 0u);
  EXPECT_EQ(rules[1].size(), 1u);
}

// The show rule replaces the whole entry and has to work out its number itself, from the footnote
// counter at the place of the note. That number must agree with the one in the running text, where
// A1 and B2 are numbered without the rule.
TEST(Footnotes, NumbersAndShowRulesOnEntries) {
  auto doc = test::compile(
      "#show footnote.entry: it => { let n = numbering(it.note.numbering, ..counter(footnote).at(it.note.location())); "
      "[#super(n) #it.note.body] }\nA#footnote[first] B#footnote[second]\n");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  std::string d = doc->dump();
  EXPECT_NE(d.find("\"A1 B2\""), std::string::npos) << d;
  EXPECT_NE(d.find("\"1 first\""), std::string::npos) << d;
  EXPECT_NE(d.find("\"2 second\""), std::string::npos) << d;
}

// The first page prints page numbers of headings that come later, and its footer prints the total,
// so neither is known while that page is first laid out.
TEST(Introspection, TableOfContentsSettlesAndFootersCountPages) {
  std::string src =
      "#set page(paper: \"a5\", footer: [Page #context counter(page).display() of #context counter(page).final().first()])\n"
      "#link(<c2>)[Second] #box(width: 1fr, repeat[.]) #context str(counter(page).at(<c2>).first())\n\n"
      "#link(<c3>)[Third] #box(width: 1fr, repeat[.]) #context str(counter(page).at(<c3>).first())\n"
      "#pagebreak()\n#heading[Second]<c2>\n#pagebreak()\n#heading[Third]<c3>\n";
  auto doc = test::compile(src);
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  ASSERT_EQ(doc->pages().size(), 3u);
  // The second pass reads the positions found by the first. The numbers it fills in move nothing
  // to another page, so a third is not needed.
  EXPECT_EQ(doc->passes(), 2u);
  std::string d = doc->dump();
  auto lines = records(d, "line");
  // The two spaces are those on either side of the box with the leaders. The dots are records of
  // their own and do not show up in this text.
  EXPECT_EQ(count_text(lines[0], "Second  2"), 1u) << d;
  EXPECT_EQ(count_text(lines[0], "Third  3"), 1u) << d;
  EXPECT_EQ(count_text(lines[1], "Page 2 of 3"), 1u);
  EXPECT_EQ(count_text(lines[2], "Page 3 of 3"), 1u);
  // the leaders fill the fractional box: the page number stands at the right edge
  std::size_t dots = 0;
  // The comparison adds 1 for each record that is a single dot. A box that took no share of the
  // free width would hold far fewer than 50.
  for (const auto& l : lines[0]) dots += l.find("\".\"") != std::string::npos;
  EXPECT_GT(dots, 50u);
  auto p = doc->position("c3");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->page, 2u);
  auto labels = doc->labels();
  ASSERT_EQ(labels.size(), 2u);
  // Labels come in document order, so c2 is ahead of c3.
  EXPECT_EQ(labels[0].label, "c2");
}

TEST(Introspection, OscillationStopsAfterFivePasses) {
  // the block shows only while the label is on page 1, and pushes it off page 1 when shown
  auto doc = test::compile("#context if counter(page).at(<x>).first() == 1 { block(height: 700pt) }\n\nText #metadata(none)<x>\n");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  // Five is the limit on passes. Reaching it still gives a document, along with the warning
  // checked below, and not an error.
  EXPECT_EQ(doc->passes(), 5u);
  bool warned = false;
  // Every warning is looked at because others may stand beside this one.
  for (const auto& w : doc->warnings()) warned |= w.message == "page numbers did not settle after 5 layout passes";
  EXPECT_TRUE(warned);
}

// A label that is used must exist exactly once. A repeated label that nothing refers to is no
// error: the last document compiles, but asking for the position of a gives nothing, since either
// place could be meant.
TEST(Introspection, MissingAndDuplicateLabels) {
  auto missing = test::compile("#link(<nope>)[x]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errors[0].message, "label <nope> does not exist in the document");
  auto dup = test::compile("#metadata(none)<a>\n#metadata(none)<a>\n#link(<a>)[x]");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().errors[0].message, "label <a> occurs multiple times in the document");
  auto d2 = test::compile("#metadata(none)<a>\nx\n\n#metadata(none)<a>\ny");
  ASSERT_TRUE(d2);
  EXPECT_FALSE(d2->position("a"));
  // The list keeps both occurrences, although a lookup by name refuses to choose between them.
  EXPECT_EQ(d2->labels().size(), 2u);
}

// Shared by the test of the PDF structure and the render test, so a change here also needs a new
// stored image. It holds one link inside the document, one to the web, and a second-level heading
// under a first-level one.
const char* const kLinks =
    "#set page(paper: \"a5\", numbering: \"1\")\n#heading[Start]\nGo #link(<far>)[far away] or #link(\"https://example.org/x\")[out].\n"
    "#pagebreak()\n#heading(level: 2)[Far]<far>\n";

TEST(Pdf, LinksOutlineAndPageLabelsReadBackWithQpdf) {
  auto doc = test::compile(kLinks);
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  auto pdf = doc->pdf({});
  ASSERT_TRUE(pdf);
  QPDF q;
  // qpdf reads from this buffer without copying it, so pdf has to outlive q.
  q.processMemoryFile("links.pdf", reinterpret_cast<const char*>(pdf->data()), pdf->size());
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  auto annots = pages[0].getObjectHandle().getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  ASSERT_EQ(annots.getArrayNItems(), 2);
  auto far = doc->position("far");
  ASSERT_TRUE(far);
  bool saw_dest = false, saw_uri = false;
  for (int i = 0; i < annots.getArrayNItems(); ++i) {
    auto a = annots.getArrayItem(i);
    // In an annotation's /F entry 4 is the Print flag, so the link stays part of the page when it
    // is printed.
    EXPECT_EQ(a.getKey("/F").getIntValue(), 4);
    if (a.hasKey("/Dest")) {
      auto d = a.getKey("/Dest");
      // The destination array holds the page, the kind of view, x and y. The page is a reference,
      // so its object number is compared with that of the second page.
      EXPECT_EQ(d.getArrayItem(0).getObjGen(), pages[1].getObjectHandle().getObjGen());
      EXPECT_NEAR(d.getArrayItem(2).getNumericValue(), far->x, 0.01);
      // PDF measures y from the bottom of the page and position() from the top, hence height minus
      // y.
      EXPECT_NEAR(d.getArrayItem(3).getNumericValue(), doc->pages()[1].height - far->y, 0.01);
      saw_dest = true;
    } else {
      EXPECT_EQ(a.getKey("/A").getKey("/URI").getStringValue(), "https://example.org/x");
      saw_uri = true;
    }
  }
  EXPECT_TRUE(saw_dest && saw_uri);
  auto outlines = q.getRoot().getKey("/Outlines");
  ASSERT_TRUE(outlines.isDictionary());
  auto first = outlines.getKey("/First");
  EXPECT_EQ(first.getKey("/Title").getUTF8Value(), "Start");
  // A negative count marks an outline item that is shown closed; 1 is the number of entries it
  // hides, here the heading Far.
  EXPECT_EQ(first.getKey("/Count").getIntValue(), -1);
  EXPECT_EQ(first.getKey("/First").getKey("/Title").getUTF8Value(), "Far");
  auto labels = q.getRoot().getKey("/PageLabels").getKey("/Nums");
  ASSERT_TRUE(labels.isArray());
  // The array holds pairs of a first page and its label style, so two items make a single range.
  EXPECT_EQ(labels.getArrayNItems(), 2);  // one decimal range from page 0
}

// Writes one document three times: as PDF/A-2b without a date, as a plain PDF, and as PDF/A-2b
// with a date. What the archival file must contain is thus set against what the plain one must
// not.
TEST(Pdf, ArchivalStructure) {
  auto doc = test::compile("#set document(title: \"Deed\", author: (\"A\", \"B\"))\nHello *world*.\n");
  ASSERT_TRUE(doc);
  PdfOptions o;
  PdfStandard a2b = PdfStandard::a_2b;
  o.standards = *PdfStandards::make(std::span(&a2b, 1));
  o.identifier = "contract-7";
  auto pdf = doc->pdf(o);
  ASSERT_TRUE(pdf) << pdf.error().message;
  fs::path p = features_scratch("a.pdf");
  write(p, *pdf);
  // The error stream is merged in so that warnings printed there reach the search for "WARNING"
  // below.
  std::string check = run("qpdf --check " + p.string() + " 2>&1");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  QPDF q;
  q.processMemoryFile("a.pdf", reinterpret_cast<const char*>(pdf->data()), pdf->size());
  auto meta = q.getRoot().getKey("/Metadata");
  ASSERT_TRUE(meta.isStream());
  // The XMP packet is stored uncompressed, so a program that does not parse PDF can still find it
  // by scanning the bytes.
  EXPECT_FALSE(meta.getDict().hasKey("/Filter"));
  auto xmp = meta.getStreamData();
  std::string x(reinterpret_cast<const char*>(xmp->getBuffer()), xmp->getSize());
  EXPECT_NE(x.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
  EXPECT_NE(x.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  EXPECT_NE(x.find("<rdf:li xml:lang=\"x-default\">Deed</rdf:li>"), std::string::npos);
  // No date was set in the options, so none may appear. Falling back to the clock would make each
  // run write different bytes.
  EXPECT_EQ(x.find("CreateDate"), std::string::npos);
  auto oi = q.getRoot().getKey("/OutputIntents");
  ASSERT_EQ(oi.getArrayNItems(), 1);
  EXPECT_EQ(oi.getArrayItem(0).getKey("/S").getName(), "/GTS_PDFA1");
  auto prof = oi.getArrayItem(0).getKey("/DestOutputProfile");
  // The profile has three colour components.
  EXPECT_EQ(prof.getDict().getKey("/N").getIntValue(), 3);
  // Pins the exact size of the embedded profile, so swapping the profile for another has to be a
  // deliberate change here as well.
  EXPECT_EQ(prof.getStreamData()->getSize(), 8796u);
  int fonts = 0;
  for (auto& pg : QPDFPageDocumentHelper(q).getAllPages()) {
    auto fd = pg.getObjectHandle().getKey("/Resources").getKey("/Font");
    for (auto& k : fd.getKeys()) {
      // The fonts are composite ones, so the descriptor with the font program hangs on the
      // descendant font and not on the entry in the page's resources.
      auto desc = fd.getKey(k).getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor");
      // Either key means that the font program is embedded: /FontFile2 holds TrueType outlines,
      // /FontFile3 the compact or OpenType forms.
      EXPECT_TRUE(desc.hasKey("/FontFile2") || desc.hasKey("/FontFile3"));
      ++fonts;
    }
  }
  // One font for the regular text and one for the bold word.
  EXPECT_EQ(fonts, 2);
  auto id = q.getTrailer().getKey("/ID");
  // Both halves of the file identifier come from the caller's text, which keeps the output
  // repeatable where a random value or a hash of the time would not.
  EXPECT_EQ(id.getArrayItem(0).getStringValue(), "contract-7");
  EXPECT_EQ(id.getArrayItem(1).getStringValue(), "contract-7");
  EXPECT_FALSE(q.getTrailer().getKey("/Info").hasKey("/CreationDate"));
  // the plain file has neither metadata nor an output intent
  auto plain = doc->pdf({});
  // A second reader is needed since q still holds the archival file.
  QPDF q2;
  q2.processMemoryFile("p.pdf", reinterpret_cast<const char*>(plain->data()), plain->size());
  EXPECT_FALSE(q2.getRoot().hasKey("/Metadata"));
  EXPECT_FALSE(q2.getRoot().hasKey("/OutputIntents"));
  EXPECT_FALSE(q2.getTrailer().getKey("/Info").hasKey("/CreationDate"));
  // with a date, XMP and Info agree
  o.created = Date::make(2025, 3, 4);
  auto dated = doc->pdf(o);
  // The date is looked for in the raw bytes, which works because neither place is compressed. A
  // date without a time is written as midnight UTC in both.
  std::string ds(dated->begin(), dated->end());
  EXPECT_NE(ds.find("<xmp:CreateDate>2025-03-04T00:00:00Z</xmp:CreateDate>"), std::string::npos);
  EXPECT_NE(ds.find("/CreationDate (D:20250304000000Z)"), std::string::npos);
}

// The test fonts have no glyph for the Chinese character, and compiling gives a warning for it,
// not an error. The two outputs then differ in how they draw the gap.
TEST(Pdf, ArchivalNotdefIsAPath) {
  auto doc = test::compile("Snow \u4E2D man\n");
  ASSERT_TRUE(doc);
  ASSERT_FALSE(doc->warnings().empty());
  EXPECT_EQ(doc->warnings()[0].message, "no font has a glyph for \"\u4E2D\" (U+4E2D)");
  // Returns the decoded operators of the first page as a copy, because the reader and its buffers
  // end with the call.
  auto content = [](const std::vector<std::uint8_t>& pdf) {
    QPDF q;
    q.processMemoryFile("n.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    auto page = QPDFPageDocumentHelper(q).getAllPages()[0];
    auto data = page.getObjectHandle().getKey("/Contents").getStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  };
  PdfOptions o;
  PdfStandard a2b = PdfStandard::a_2b;
  o.standards = *PdfStandards::make(std::span(&a2b, 1));
  std::string archival = content(*doc->pdf(o)), plain = content(*doc->pdf({}));
  // <0000> shows glyph 0, the missing-glyph box of a font. The archival file must not refer to it.
  EXPECT_EQ(archival.find("<0000>"), std::string::npos);
  // The box is drawn as a filled path instead: f fills it and Q restores the graphics state.
  EXPECT_NE(archival.find("\nf Q"), std::string::npos);
  EXPECT_NE(plain.find("<0000>"), std::string::npos);
}

// The limits belong to the archival standard and not to the layout, so both documents compile and
// it is writing them that fails.
TEST(Pdf, ArchivalRefusals) {
  PdfOptions o;
  PdfStandard a2b = PdfStandard::a_2b;
  o.standards = *PdfStandards::make(std::span(&a2b, 1));
  auto wide = test::compile("#set page(width: 20000pt, height: 100pt)\nx");
  ASSERT_TRUE(wide);
  auto r = wide->pdf(o);
  ASSERT_FALSE(r);
  // The error has its own kind, so a caller can tell a document that breaks the standard from
  // other failures without reading the message.
  EXPECT_EQ(r.error().kind, Error::Kind::not_conforming);
  EXPECT_EQ(r.error().message, "cannot write PDF/A-2b: page 1 is 20000 pt wide; PDF/A allows 3 to 14400 pt");
  // The prefix has 14 characters, which makes the address 33014 bytes long, over the limit of
  // 32767.
  auto url = test::compile("#link(\"https://e.org/" + std::string(33000, 'a') + "\")[x]");
  ASSERT_TRUE(url);
  auto r2 = url->pdf(o);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "cannot write PDF/A-2b: a link target is longer than 32767 bytes");
  // The same document is accepted when no standard is asked for.
  EXPECT_TRUE(url->pdf({}));
}

// pdftoppm -r 72 -gray against stored images: at most 0.5 % of the pixels differ by more than 32 levels.
struct Gray {
  unsigned w = 0, h = 0;
  // One byte for each pixel, row after row from the top, without padding.
  std::vector<std::uint8_t> px;
};
// Gives nothing when the file cannot be opened or decoded, so the caller can report a missing
// image instead of comparing an empty one.
std::optional<Gray> read_png(const fs::path& p) {
  // libpng needs the structure zeroed and its version set before the first call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, p.c_str())) return std::nullopt;
  // The format is chosen between the two read calls: libpng then converts whatever the file holds
  // to 8-bit gray, and PNG_IMAGE_SIZE depends on it.
  img.format = PNG_FORMAT_GRAY;
  Gray g;
  g.w = img.width;
  g.h = img.height;
  g.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, g.px.data(), 0, nullptr)) return std::nullopt;
  return g;
}

TEST(Render, PagesMatchTheirStoredImages) {
  // The shell prints the path of a command that it finds. Without the tool the test is skipped and
  // does not fail.
  if (run("command -v pdftoppm").empty()) GTEST_SKIP() << "pdftoppm is not installed";
  struct Fixture { const char* name; std::string src; };
  const Fixture fixtures[] = {
      {"table", std::string(kA5) + "#table(columns: (auto, 1fr), fill: (x, y) => if y == 0 { luma(220) } else { none },\n"
                                   "table.header([*Key*], [*Value*]), [Term], [Two years], [Notice], [Thirty days in writing])\n"
                                   "Body text with a note#footnote[The note.].\n"},
      {"links", kLinks},
      {"toc", std::string("#set page(paper: \"a5\")\n#link(<c2>)[Second] #box(width: 1fr, repeat[.]) "
                          "#context str(counter(page).at(<c2>).first())\n#pagebreak()\n#heading[Second]<c2>\n")},
  };
  // Setting the variable to any value, even an empty one, turns on the update of the stored
  // images.
  bool update = std::getenv("OV_UPDATE_GOLDEN") != nullptr;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    auto doc = test::compile(f.src);
    ASSERT_TRUE(doc);
    auto pdf = doc->pdf({});
    fs::path p = features_scratch(std::string(f.name) + ".pdf");
    write(p, *pdf);
    fs::path base = features_scratch(f.name);
    // Only the first page is rendered. With -singlefile the output is the root name plus ".png",
    // without a page number, and at 72 dpi one pixel is one point.
    run("pdftoppm -r 72 -gray -png -f 1 -l 1 -singlefile " + p.string() + " " + base.string());
    fs::path got = base.string() + ".png";
    fs::path ref = fs::path(OV_SOURCE_DIR) / "platform/typeset/tests/render" / (std::string(f.name) + ".png");
    // In an update run the new image is copied over the stored one before both are read, so the
    // comparison passes and the result has to be looked at by eye.
    if (update) fs::copy_file(got, ref, fs::copy_options::overwrite_existing);
    auto a = read_png(got), b = read_png(ref);
    ASSERT_TRUE(a && b) << ref;
    // Sizes are asserted before the pixels, since the loop uses one index for both images.
    ASSERT_EQ(a->w, b->w);
    ASSERT_EQ(a->h, b->h);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a->px.size(); ++i)
      if (std::abs(int(a->px[i]) - int(b->px[i])) > 32) ++differ;
    // An A5 page has about 250,000 pixels at this resolution, so roughly 1,250 of them may differ.
    // That leaves room for small changes in anti-aliasing between versions of the renderer.
    EXPECT_LE(double(differ), 0.005 * double(a->px.size())) << differ << " pixels differ";
  }
}

}  // namespace

namespace {

// A warm engine serves paragraphs from its cache: the bytes equal a fresh engine's, also after an edit
// earlier in the source.
TEST(Determinism, WarmEngineGivesTheBytesOfAFreshOne) {
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += "#metadata(none)<p" + std::to_string(i) + ">Paragraph " + std::to_string(i) +
            " sets out terms#footnote[Note " + std::to_string(i) + ".] on which the parties deal.\n\n";
  // The link to p30 sits before all the paragraphs, so its target's position is needed from far
  // down the document, through footnotes and page breaks.
  std::string a = std::string("#set page(paper: \"a5\", numbering: \"1\")\n#link(<p30>)[to 30]\n") + body +
                  "#table(columns: 2, table.header([h], [i]), [1], [2])\n";
  std::string b = a;
  // The 12 replaced characters include the space after the number. The new text is 10 longer, so
  // every later paragraph keeps its words but moves in the source; a cache that held on to old
  // offsets would show up.
  b.replace(b.find("Paragraph 1 "), 12, "Paragraph one, longer ");
  MemoryWorld w(test::fonts());
  Engine warm;
  w.set_main(a);
  auto first = warm.compile(w);
  ASSERT_TRUE(first) << first.error().errors[0].message;
  // The same world and the same engine go on to the edited source, so the second compile finds
  // what the first one left behind.
  w.set_main(b);
  auto second = warm.compile(w);
  ASSERT_TRUE(second);
  // This engine has an empty cache, so its output is the reference.
  Engine fresh;
  auto again = fresh.compile(w);
  ASSERT_TRUE(again);
  EXPECT_EQ(*second->pdf({}), *again->pdf({}));
  EXPECT_EQ(second->dump(), again->dump());
  auto la = second->labels(), lb = again->labels();
  ASSERT_EQ(la.size(), lb.size());
  for (std::size_t i = 0; i < la.size(); ++i) {
    EXPECT_EQ(la[i].label, lb[i].label);
    EXPECT_EQ(la[i].position.page, lb[i].position.page);
    EXPECT_EQ(la[i].position.y, lb[i].position.y);
  }
  // Without this the equalities above could hold simply because nothing had been cached.
  EXPECT_GT(warm.stats().entries, 1u);
}

// A set rule applied by a show rule has to reach the table it matches: no stroke means no rule in
// the dump, and no inset puts the text at the corner of the body, 70.87 from the left and the top.
TEST(Tables, ShowSetRulesStyleTables) {
  auto doc = test::compile("#show table: set table(inset: 0pt, stroke: none)\n#table(columns: 1, [x])");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  std::string d = doc->dump();
  EXPECT_EQ(d.find("rule "), std::string::npos) << d;
  EXPECT_NE(d.find("line 70.87 70.87 "), std::string::npos) << d;
}

}  // namespace

namespace {

// A box in a running header is laid out for each page: its contextual page number follows the page.
TEST(Marginals, BoxedContextInAHeaderFollowsThePage) {
  // The header is the same content on both pages, so a box laid out once and reused would print P1
  // twice. The body texts a and x only serve to make two pages.
  auto doc = test::compile("#set page(paper: \"a5\", header: box[P#context counter(page).display()])\na\n#pagebreak()\nx\n");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  auto lines = records(doc->dump(), "line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(count_text(lines[0], "P1"), 1u);
  EXPECT_EQ(count_text(lines[1], "P2"), 1u);
}

}  // namespace

namespace {

// An entry longer than the room under its line is split; its rest opens the next pages' areas, each
// under its own separator, and the body continues above it.
TEST(Footnotes, LongEntryContinuesOnTheNextPages) {
  std::string body;
  // 500 words are too many for the space below one line on A5, and the numbers show which part of
  // the entry landed on which page.
  for (int i = 0; i < 500; ++i) body += "word" + std::to_string(i) + " ";
  auto doc = test::compile(std::string(kA5) + "Short text with a long note#footnote[" + body + "] here.\n\nSecond paragraph.\n");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  ASSERT_GE(doc->pages().size(), 2u);
  std::string d = doc->dump();
  auto rules = records(d, "rule");
  // One separator on each page, the last included, means the entry runs through the whole document
  // and no page draws a second one.
  for (std::size_t p = 0; p < rules.size(); ++p) EXPECT_EQ(rules[p].size(), 1u) << "page " << p;
  auto lines = records(d, "line");
  // The body goes on above the rest of the entry and does not wait until the note is finished.
  EXPECT_EQ(count_text(lines[1], "Second paragraph."), 1u);
  // Pages are counted from 1 here, so 0 is left to mean not found.
  std::size_t first = 0, last = 0;
  for (std::size_t p = 0; p < lines.size(); ++p)
    for (const auto& l : lines[p]) {
      if (l.find(" word0 ") != std::string::npos) first = p + 1;
      if (l.find("word499") != std::string::npos) last = p + 1;
    }
  EXPECT_EQ(first, 1u);
  EXPECT_GE(last, 2u);
}

}  // namespace

namespace {

// A footnote inside a footnote counts right after its parent, and its entry follows the parent's.
TEST(Footnotes, NestedFootnotesFollowTheirParent) {
  auto doc = test::compile("A#footnote[outer#footnote[inner]] B#footnote[last]\n");
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  auto lines = records(doc->dump(), "line")[0];
  // The running text takes one line and each of the three entries another.
  ASSERT_EQ(lines.size(), 4u);
  // B gets 3 because the note inside the first one has already taken 2, although that note's
  // reference appears in the entry and not in the running text.
  EXPECT_NE(lines[0].find("\"A1 B3\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("1 outer2\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("2 inner\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("3 last\""), std::string::npos) << lines[3];
}

}  // namespace

namespace {

// The line records of a dump without their vertical place: x, width, height, baseline over the
// line's top, text.
std::vector<std::string> line_shapes(const std::string& dump) {
  // Lets a paragraph be compared with itself at another height: the place on the page drops out,
  // while anything that changes the look of a line remains.
  std::vector<std::string> out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("line ", 0) != 0) continue;
    std::istringstream f(line.substr(5));
    double x, y, w, h, base;
    std::string word;
    // The fifth value read is the word "base" that stands before the baseline, and it is thrown
    // away.
    f >> x >> y >> w >> h >> word >> base;
    std::string text;
    std::getline(f, text);
    char buf[96];
    // A line with y 70 and baseline 80 and one with y 90 and baseline 100 both give 10, so moving
    // a paragraph down does not count as a difference.
    std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f", x, w, h, base - y);
    out.push_back(buf + text);
  }
  return out;
}

// A paragraph holding a box of text is served from the paragraph cache only where its box is laid
// out alike: each second paragraph, laid out after the first in one document, has the lines it has
// alone.
TEST(Flow, ParagraphsWithBoxesOfTextAreCachedByWhatTheBoxesHold) {
  // Long enough to break inside its box. Leading and justification show only in text of several
  // lines, so the last two cases need it.
  const std::string wrap = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
  // The text outside the box is the same in both paragraphs of a pair. What differs is the box's
  // text, weight or inset, or a set rule that acts on it, and each must keep the cached lines of
  // the first from being used for the second.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#box[1.1] Terms apply.", "#box[1.2] Terms apply."},
      {"#box[1.1] Terms apply.", "#box[*1.1*] Terms apply."},
      {"#box[1.1] Terms apply.", "#box[#text(weight: \"bold\")[1.1]] Terms apply."},
      {"#box[1.1] Terms apply.", "#box(inset: 4pt)[1.1] Terms apply."},
      {"#box[1.1] Terms apply.", "#set box(inset: 4pt)\n#box[1.1] Terms apply."},
      {"#box[" + wrap + "] x", "#set par(leading: 2em)\n#box[" + wrap + "] x"},
      {"#box[" + wrap + "] x", "#set par(justify: true)\n#box[" + wrap + "] x"},
  };
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(second);
    auto a = test::compile(kA5 + first);
    auto b = test::compile(kA5 + second);
    // The set rules are in the second source, so here they take effect after the first paragraph
    // is done.
    auto ab = test::compile(kA5 + first + "\n\n" + second);
    ASSERT_TRUE(a && b && ab);
    auto la = line_shapes(a->dump()), lb = line_shapes(b->dump()), lab = line_shapes(ab->dump());
    ASSERT_EQ(lab.size(), la.size() + lb.size());
    // Checks the case itself: if both paragraphs looked alike, a wrong reuse could not be noticed.
    EXPECT_NE(std::vector<std::string>(lab.begin(), lab.begin() + std::ptrdiff_t(la.size())), lb);
    EXPECT_EQ(std::vector<std::string>(lab.begin() + std::ptrdiff_t(la.size()), lab.end()), lb);
  }
}

// Contexts and show rules evaluated in the first pass are remembered for the next where they ask
// the same questions and get the same answers: a measurement in other styles, another page or
// another element evaluates them again.
TEST(Introspection, RememberedEvaluationsFollowStylesPagesAndElements) {
  // W is one context value used four times, and at 20pt its sample is wider than 40pt but at 6pt
  // narrower. The second page shows the sizes in reverse order, so answers remembered by their
  // order, and not by the styles asked about, would come out swapped.
  std::string src =
      "#set page(paper: \"a5\", header: context [P#here().page()])\n"
      "#let W = context if 40pt < measure([abcdef]).width [wide] else [narrow]\n"
      "#show heading: it => [H: #it.body]\n"
      "#text(size: 20pt)[#W]\n\n#text(size: 6pt)[#W]\n\n"
      "#heading[One]\n\n#pagebreak()\n#heading[Two]\n\n#text(size: 6pt)[#W]\n\n#text(size: 20pt)[#W]\n\n"
      "#link(<end>)[see] #context str(counter(page).at(<end>).first())\n#pagebreak()\nEnd #metadata(none)<end>\n";
  auto doc = test::compile(src);
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  ASSERT_EQ(doc->pages().size(), 3u);
  // The page number of the end label, printed one page before it, is what calls for the second
  // pass, and that pass is where remembered evaluations can be reused.
  EXPECT_EQ(doc->passes(), 2u);
  auto lines = records(doc->dump(), "line");
  // The header is the first record of each page, and P1 to P3 show that its context was evaluated
  // for each page anew.
  const std::vector<std::vector<std::string>> shown = {
      {"P1", "wide", "narrow", "H: One"}, {"P2", "H: Two", "narrow", "wide", "see 3"}, {"P3", "End"}};
  ASSERT_EQ(lines.size(), shown.size());
  for (std::size_t p = 0; p < shown.size(); ++p) {
    ASSERT_EQ(lines[p].size(), shown[p].size()) << "page " << p;
    for (std::size_t i = 0; i < shown[p].size(); ++i)
      EXPECT_NE(lines[p][i].find("\"" + shown[p][i] + "\""), std::string::npos) << lines[p][i];
  }
}

}  // namespace

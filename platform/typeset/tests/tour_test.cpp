// A tour of the layout rules, one short document each, kept byte for byte: every document here is
// checked against its stored output hashes (golden.hpp), so that a change to any stage of the
// layout shows which rule it moved.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

using namespace ov_typeset;

namespace {

// Compiles a table of short documents, each built around one group of layout rules, and compares
// the results with stored output. tour_words supplies filler of a chosen length, with a number in
// each word: tour_words(3, "two") gives "two0 two1 two2", and a count of 0 gives an empty string.
// The table joins that filler to markup, and the one test at the end passes each source through
// test::compile, which checks the finished document against its stored hashes. Changing a word
// count, a stem or a length therefore changes the expected output too.
std::string tour_words(int n, const char* stem = "word") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + stem + std::to_string(i);
  return s;
}

// Puts a document on a small page, so that little filler is needed to reach the foot. A5 is 210mm
// high, and two margins of 2cm leave 170mm, about 482pt. The spacers in the table are chosen
// against that height: after 410pt some 72pt remain, and after 440pt about 42pt. Changing the
// paper or the margins moves the page breaks that those entries exist to test. It must stay above
// kTours, whose initialisers read it at start-up, in the order of definition.
const std::string kSmall = "#set page(paper: \"a5\", margin: 2cm)\n";

// The name serves only to label a failure in this test. The source is an owned string because most
// entries are joined at run time from markup and filler, so there is no literal to point to.
struct Tour {
  const char* name;
  std::string source;
};

const Tour kTours[] = {
    {"spacing classes and their collapse",
     kSmall + "A\n#v(1em, weak: true)\n#v(2em, weak: true)\nB\n#v(0.2em)\nC\n#block(above: 3pt, below: 9pt)[D]\n"
           "#v(0.5em, weak: true)\n#line(length: 50%)\n#v(4pt)\n#v(1em, weak: true)\nE\n#v(1fr)\nF\n"
           "#set block(spacing: 2em)\n#block[G]\n#block[H]\n#v(3em, weak: true)\n"},
    {"weak spacing at a page top and end",
     kSmall + "#v(2em, weak: true)\nTop\n#v(440pt)\nBottom\n#v(3em, weak: true)\n#pagebreak()\n#v(1em, weak: true)\nNext\n"},
    {"sticky chains at a page foot and at a page top",
     kSmall + "#v(410pt)\n#block(sticky: true)[First heading]\n#block(sticky: true)[Second heading]\n" + tour_words(80) +
         "\n\n#block(sticky: true)[Alone at the end]\n"},
    {"paragraphs of two to five lines at a page foot",
     kSmall + "#v(395pt)\n" + tour_words(16, "two") + "\n\n" + tour_words(26, "three") + "\n\n" + tour_words(36, "four") + "\n\n" +
         tour_words(48, "five") + "\n\n" + tour_words(300, "long") + "\n"},
    {"a breakable block with a change bar over two pages",
     kSmall + "#v(300pt)\n#block(stroke: (left: 2pt + rgb(\"#cc0000\")), inset: (left: 6pt, rest: 3pt), outset: 1pt, "
           "fill: luma(245))[" + tour_words(220) + "\n\n" + tour_words(40, "more") + "]\n"},
    {"unbreakable content that moves on or runs past the bottom",
     kSmall + "#v(380pt)\n#block(breakable: false)[" + tour_words(60) + "]\n#rect(height: 700pt)[tall]\n#rect[after]\n"
           "#block(height: 60pt, width: 50%, fill: luma(230))[#align(bottom + right)[corner]]\n"},
    {"text styles",
     "#text(tracking: 1pt)[tracked] #smallcaps[Small Caps] #smallcaps(all: true)[All] x#super[sup] x#sub[sub] "
     "#super[#super[nested]] #upper[stra\u00dfe] #underline[under] #underline(stroke: 1.5pt + luma(90), offset: "
     "3pt)[offset] #strike(stroke: 2pt + rgb(\"#0000ff\"))[gone] #hide[hidden] #emph[em #emph[back]] "
     "#strong[strong #strong(delta: 200)[stronger]] #text(fill: rgb(\"#336699\"), size: 14pt, weight: \"light\")[c] "
     "#text(font: \"dejavu sans mono\")[mono] #text(font: (\"nosuchface\", \"dejavu sans\"))[fallback] "
     "#text(kerning: false)[AVAWAY] #text(number-width: \"tabular\")[1111] #text(style: \"oblique\")[oblique] "
     "#text(top-edge: \"ascender\", bottom-edge: \"descender\")[edges] #text(top-edge: 12pt, bottom-edge: -3pt)[lengths] "
     "#text(size: 1.5em)[bigger] #text(lang: \"de\", region: \"ch\")[Gr\u00fcezi]\n"},
    {"paragraph settings",
     "#set par(justify: true, first-line-indent: (amount: 1.5em, all: true), hanging-indent: 1em, leading: 0.8em, "
     "spacing: 1.4em, justification-limits: (spacing: (min: 80%, max: 120%)))\n" + tour_words(90) + "\n\n" + tour_words(50) +
         "\n\n#set par(justify: false, first-line-indent: 2em)\n#set text(overhang: false)\n" + tour_words(40) + ".\n\n" +
         tour_words(30) + ",\n\n#align(center)[" + tour_words(25) + "]\n#align(right)[" + tour_words(25) + "]\n"
         "#par[own paragraph]\n#\"tab\\tstops\\tand\\nline feed\"\nforced#linebreak()break a-b " + tour_words(12) +
         "-" + tour_words(12) + " end.\n"},
    {"inline items",
     "x #box(fill: luma(200), inset: 2pt, stroke: 1pt, outset: 1pt)[boxed] y #box(width: 2cm, height: 1cm, "
     "stroke: (bottom: 1pt))[] z #box(width: 1fr)[#repeat(gap: 2pt, justify: false)[-]] end\n\n"
     "a#h(1cm)b#h(1fr)c#h(2fr)d #h(3pt, weak: true) e #box(width: 30%, inset: (x: 5%))[share]\n\n"
     "#block(width: 4cm)[#repeat[.]]\n#text(fill: luma(100))[before #block[inside a wrapper] after]\n"},
    {"place and align",
     kSmall + "#place(top + right, dx: -1cm, dy: 1cm)[Placed]\n#place(bottom + center)[Foot]\n#place(horizon, dy: "
           "10%)[Middle]\n#heading[A heading #place(left, dx: -8pt)[|] with a bar]\n#align(center + horizon)[alone]\n"
           "#block(height: 4cm, width: 100%, fill: luma(240))[#align(horizon + center)[mid] #place(bottom + left)[pb]]\n"
           "#pad(x: 1cm, top: 5pt)[padded #pad(rest: 2pt)[inner]]\n#line(length: 3cm, angle: 30deg, stroke: 2pt + "
           "rgb(\"#008000\"))\n#line(length: 2cm, angle: -120deg)\n#rect(width: 3cm, inset: 8pt, outset: 2pt, fill: "
           "luma(220), stroke: none)[in a rect]\n#rect()\n"},
    {"page styles, runs and marginals",
     "#set page(paper: \"us-letter\", flipped: true, margin: (x: 2.54cm, y: 1.5cm), header: [Head], footer: [Foot], "
     "header-ascent: 20%, footer-descent: 10pt, background: place(center + horizon)[DRAFT], foreground: "
     "place(top + left)[F])\nfirst\n#set page(paper: \"a3\", numbering: \"1\", header: none, footer: auto)\nsecond\n"
     "#counter(page).update(7)\n#page(margin: 15cm)[too big]\n#page(width: 200pt, height: 300pt, margin: auto)[" +
         tour_words(120) + "]\n#set page(paper: \"us-legal\", background: none, foreground: none)\n"
         "#pagebreak(weak: true)\n#pagebreak(weak: true)\nafter #context counter(page).display()\n#pagebreak()\n"},
    {"headings, numbering and the outline",
     "#set heading(numbering: \"1.1\")\n#show heading: set text(fill: luma(60))\n#heading[One]\ntext\n"
     "#heading(level: 2)[One one]\n#heading(level: 3, numbering: none)[Unnumbered]\n#heading(bookmarked: false)[Hidden "
     "from the outline]\n#heading(numbering: (..n) => [Art. #n.pos().first()])[By a function]\n"
     "#show heading: it => block[#text(size: 20pt)[#it.body]]\n#heading[Shown]\n"},
    {"grids and tables",
     kSmall + "#grid(columns: (1fr, 2fr, auto), column-gutter: 6pt, row-gutter: 4pt, stroke: 0.5pt, inset: 3pt, [a], "
           "[b], [c], table.cell(colspan: 2)[wide], [x], table.cell(rowspan: 2)[tall], [y], [z], [w], [v])\n"
           "#table(columns: (30%, auto, 2cm), align: (left, center + horizon, right), fill: luma(250), stroke: 1pt + "
           "luma(120), table.header(repeat: false, [H1], [H2], [H3]), [" + tour_words(150) + "], [mid], [r],\n"
           "[" + tour_words(40) + "], [#v(30pt) short], [end])\n"
           "#table(columns: 4, inset: (x: 2pt, y: 6pt), stroke: none, [1], [2], [3], [4], [5])\n"
           "#grid(columns: 2, [#grid(columns: (auto, auto), [nested], [grid])], [cell])\n"},
    {"lists",
     "#enum(number-align: center, tight: false, indent: 1em, body-indent: 1em, [one], [two " +
         tour_words(40) + "], [three #enum(numbering: \"a)\", [inner], [inner two])])\n"
         "#set enum(numbering: \"(1)\")\n#enum(start: 9, number-align: bottom, [nine], [#text(size: 18pt)[ten]])\n"},
    {"footnotes with their own look",
     kSmall + "#set footnote.entry(separator: line(length: 100%, stroke: 1pt), gap: 1em, clearance: 2em, indent: 0pt)\n"
           "#set footnote(numbering: \"*\")\nA#footnote[star] B#footnote[" + tour_words(30) + "]\n\n"
           "#set footnote(numbering: n => [(#n)])\n" + tour_words(200) + "#footnote[late] " + tour_words(40) +
         "#footnote[#block[block in an entry]]\n"},
    {"contexts and measurement",
     "#let m = context { let s = measure([Hello world]); box(width: s.width, height: s.height, fill: luma(200)) }\n#m\n"
     "#context [fn #counter(footnote).display() here #here().page()]\nnote#footnote[n]\n"
     "#context { let b = measure(block(width: 3cm)[" + tour_words(20) + "]); block(width: 1cm, height: b.height, fill: luma(150)) }\n"
     "#context str(counter(footnote).final().first())\n"},
    {"links and labels across lines",
     "#set page(paper: \"a5\", numbering: \"i\")\n#link(\"https://example.org/a path\")[" + tour_words(30) +
         "]\n#metadata(none)<start>\n#link(<end>)[to the end]\n#pagebreak()\nText "
         "#metadata(\"x\")<end> tagged\n#block[#metadata(none)<blocktag>]\n#enum([#metadata(none)<item> item])\n"},
    {"a page break inside a block and fallback glyphs",
     "#block[before #pagebreak(weak: true) after]\n#enum([item #pagebreak(weak: true)])\nSnow \u2603 and \u4E2D and "
     "e\u0301 and \U0001F600\n#set text(font: \"arial\")\nunknown\n"},
};

// Covers the whole table in one test. The expectation does not end the loop, so one run reports
// each document that has moved, and the set of failing names shows how far a layout change
// reaches.
TEST(Tour, EveryRuleLaysOutToTheStoredBytes) {
  for (const auto& t : kTours) {
    // The hash comparison happens inside the helper, away from this loop, so without this label
    // its failure would not say which document it belongs to.
    SCOPED_TRACE(t.name);
    // Each call makes a new engine and uses the default fonts, so no cached state passes between
    // documents. No files are supplied, so an entry has to be complete in its own source. The
    // stored hashes are compared before the call returns, and only when there is a document.
    auto doc = test::compile(t.source);
    // A source that fails to compile never reaches the hash check, so this line is what reports
    // it. The condition in the message asks for the error only when there is no document, since a
    // successful result has none to read.
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().errors[0].message);
  }
}

}  // namespace

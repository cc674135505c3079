// The language: every construct of the grammar, the operators, closures, rules, contexts and the
// constructs that are not part of the language, as a table of sources with their content or error.
#include <gtest/gtest.h>

#include "support.hpp"

using namespace ov_typeset;

namespace {

// A row expects either text or an error, and an empty error string is what selects text. Both may
// be empty, as for "#none", which has to evaluate to nothing without an error.
struct Case {
  const char* src;
  // Write it without outer spaces, because the evaluated text is trimmed before the comparison. A
  // paragraph break shows as "|", and elements and styles take a bracketed form such as
  // strong(bold) or {text: x}.
  const char* text;   // expected plain text (when error is empty)
  // Compared as a whole string, so a reworded message breaks its row. When this is set, the text
  // field is not read.
  const char* error;  // expected first error message
};

// Each source is evaluated by itself, so a row has to bind the names it uses. Some rows pin finer
// points: 10pt / 0pt yields 0 while 1 / 0 is an error; 9223372036854775807 is the largest signed
// 64-bit integer, so adding 1 overflows; 1cm is 72 / 2.54 = 28.346456692913385pt; and a default
// such as x: d keeps the 5 that d held at the definition, although d is 6 by the time of the call.
const Case kCases[] = {
    // markup
    {"Hello world", "Hello world", ""},
    {"a\n\nb", "a|b", ""},
    {"a\n// note\nb", "a  b", ""},
    {"*bold* text", "strong(bold) text", ""},
    {"It's 'quoted'", "It\u2019s \u2018quoted\u2019", ""},
    {"-5 and SHA-256 and ready-to-send", "\u22125 and SHA-256 and ready-to-send", ""},
    {"a \"b\" & c: d. (e) > f -- g ...", "a \"b\" & c: d. (e) > f -- g ...", ""},
    {"#\"x\";y", "xy", ""},
    {"#PN#\" of \"#PC", "", "unknown variable: PN"},
    {"a ] b", "", "unexpected closing bracket"},
    {"a [ b", "", "unsupported markup syntax \"[\""},
    {"*open", "", "unclosed strong emphasis"},
    {"*a\n\nb*", "", "unclosed strong emphasis"},
    {"x <lbl>", "", "a label must directly follow an embedded expression"},
    {"a $x$", "", "unsupported markup syntax \"$\""},
    {"a \\ b", "", "unsupported markup syntax \"\\\""},
    {"a _b_", "", "unsupported markup syntax \"_\""},
    {"a @ref", "", "unsupported markup syntax \"@\""},
    {"a ~ b", "", "unsupported markup syntax \"~\""},
    {"= Heading", "", "markup headings and lists are not part of the language"},
    {"- item", "", "markup headings and lists are not part of the language"},
    {"+ item", "", "markup headings and lists are not part of the language"},
    {"/* c */", "", "block comments are not part of the language"},
    {"# x", "", "expected expression after #"},
    {"#let x = 1 y", "", "expected semicolon or line break"},
    // literals and values
    {"#1", "", "expected expression after #"},
    {"#(1)", "1", ""},
    {"#(1.5)", "1.5", ""},
    {"#(0.0001)", "0.0001", ""},
    {"#\"a\\tb\\u{41}\\\"\"", "a\tbA\"", ""},
    {"#\"\\q\"", "", "unknown escape sequence"},
    {"#(99999999999999999999)", "", "number too large"},
    {"#(3mm)", "", "unknown unit \"mm\""},
    {"#(1in)", "", "unknown unit \"in\""},
    {"#none", "", ""},
    {"#str(<ov-1>)", "ov-1", ""},
    // operators
    {"#(1 + 2 * 3)", "7", ""},
    {"#(7 / 2)", "3.5", ""},
    {"#(1 + 0.5)", "1.5", ""},
    {"#(-(2 - 5))", "3", ""},
    {"#(\"a\" + \"b\")", "ab", ""},
    {"#([a] + \"b\")", "ab", ""},
    {"#if 1pt + 2pt == 3pt [y] else [n]", "y", ""},
    {"#if 2 * 3pt == 6pt [y] else [n]", "y", ""},
    {"#if 1cm == 28.346456692913385pt [y] else [n]", "y", ""},
    {"#(10pt / 4pt)", "2.5", ""},
    {"#(10pt / 0pt)", "0", ""},
    {"#(1 / 0)", "", "cannot divide by zero"},
    {"#if 50% + 10% == 60% [y] else [n]", "y", ""},
    {"#if 1fr + 1fr == 2fr [y] else [n]", "y", ""},
    {"#if (1, 2) + (3,) == (1, 2, 3) [y] else [n]", "y", ""},
    {"#if (a: 1) + (a: 2, b: 3) == (a: 2, b: 3) [y] else [n]", "y", ""},
    {"#if 1 == 1.0 [y] else [n]", "y", ""},
    {"#if 1 != \"1\" [y] else [n]", "y", ""},
    {"#if 1 < 2 and \"a\" < \"b\" [y] else [n]", "y", ""},
    {"#if 1pt < 2pt [y] else [n]", "y", ""},
    {"#if 1em + 2pt < 3pt [y] else [n]", "", "cannot compare 1em + 2pt with 3pt"},
    {"#if false and 1 [y] else [n]", "n", ""},
    {"#if 1 == 1 == 1 [y]", "", "comparisons cannot be chained"},
    {"#(1 + \"a\")", "", "cannot add string to integer"},
    {"#(9223372036854775807 + 1)", "", "number too large"},
    {"#if left + top == top + left [y] else [n]", "y", ""},
    {"#(left + right)", "", "cannot add two horizontal alignments or two vertical alignments"},
    {"#if (0.5pt + luma(140)).thickness == 0.5pt [y] else [n]", "", "stroke does not contain field \"thickness\""},
    {"#(1 > 2)", "", "\">\" is not part of the language"},
    {"#(1 <= 2)", "", "\"<=\" is not part of the language"},
    {"#(true or false)", "", "\"or\" is not part of the language"},
    {"#(5 % 2)", "", "\"%\" is not part of the language"},
    // scopes and joining
    {"#let x = 1\n#x #let x = 2\n#x", "1  2", ""},
    {"#{ let a = 1; let b = 2; str(a + b) }", "3", ""},
    {"#{ \"a\"; \"b\" }", "ab", ""},
    {"#{ 1; [x] }", "", "cannot join integer with content"},
    {"#{ none }", "", ""},
    {"#[#let y = 1]#y", "", "unknown variable: y"},
    // closures
    {"#let f(x, y: 2) = x * y\n#f(3) #f(3, y: 4)", "6 12", ""},
    {"#let f(x) = x\n#f()", "", "missing argument: x"},
    {"#let f(x) = x\n#f(1, 2)", "", "unexpected argument"},
    {"#let f(x) = x\n#f(1, z: 2)", "", "unexpected argument: z"},
    {"#let f(..args) = args.pos().len()\n#f(1, 2, a: 3)", "2", ""},
    {"#let f(..args) = args.named().at(\"a\")\n#f(1, a: 3)", "3", ""},
    {"#let f(_, b) = b\n#f(1, 2)", "2", ""},
    {"#let f(x) = f(x)\n#f(1)", "", "unknown variable: f"},
    {"#let d = 5\n#let f(x: d) = x\n#let d = 6\n#f()", "5", ""},
    {"#let g = (a, b) => a + b\n#g(1, 2)", "3", ""},
    {"#let g = x => x + 1\n#g(1)", "2", ""},
    {"#let f(a: 1) = a\n#f(..(a: 4))", "4", ""},
    {"#let f(a, b) = a - b\n#f(..(5, 2))", "3", ""},
    {"#let f(x) = x\n#f(..none, 1)", "1", ""},
    {"#text(size: 1pt, size: 2pt)[x]", "", "duplicate argument: size"},
    {"#let f(x) = x\n#(f)(1)", "1", ""},
    // arrays, dictionaries, methods
    {"#(1, 2, 3).len()", "3", ""},
    {"#(1, 2, 3).at(1)", "2", ""},
    {"#(1, 2).at(5)", "", "index out of bounds"},
    {"#(1, 2).first() #(1, 2).last()", "1 2", ""},
    {"#(a: 1).a #(a: 1).at(\"a\")", "1 1", ""},
    {"#(a: 1).b", "", "dictionary does not contain field \"b\""},
    {"#calc.min(3, 1, 2) #calc.floor(2.7) #if calc.even(4) [e]", "1 2 e", ""},
    {"#numbering(\"1.1\", 2, 4) #numbering(\"1\", 3) #numbering(\"1.1\", 3)", "2.4 3 3", ""},
    {"#numbering(\"a\", 1)", "", "unsupported counting symbol"},
    {"#\"abc\".len()", "", "string methods are not part of the language"},
    // colours and strokes
    {"#if rgb(\"#ff0000\") == rgb(255, 0, 0) [y] else [n]", "y", ""},
    {"#if rgb(\"#f00\") == rgb(\"#FF0000\") [y] else [n]", "y", ""},
    {"#rgb(\"red\")", "", "invalid color"},
    {"#luma(300)", "", "color channel must be between 0 and 255"},
    // elements, set and show rules
    {"#text(size: 12pt)[a]", "text(asize=length;)", ""},
    {"#text(size: \"x\")[a]", "", "expected length, found string"},
    {"#strong[a]", "strong(a)", ""},
    {"#block(inset: (left: 4pt))[x]", "block(xinset=dictionary;)", ""},
    {"#block(fill: 3)[x]", "", "expected none or color, found integer"},
    {"#set text(size: 12pt)\nx", "{text: x}", ""},
    {"#set text(size: 12pt) if false\nx", "x", ""},
    {"#set text(size: 12pt) if 1\nx", "", "expected boolean, found integer"},
    {"#set heading(body: [x])", "", "\"body\" cannot be set on heading"},
    {"#set frobnicate(a: 1)", "", "unknown variable: frobnicate"},
    {"#[#set page(paper: \"a5\")]", "", "page can only be set at the top level"},
    {"#set page(paper: \"b9\")", "", "unknown paper"},
    {"#show heading: set text(size: 9pt)\n#heading[A]", "{textheading: heading(A)}", ""},
    {"#show heading: it => [<#it.body>]\n#heading[A]", "{heading: heading(A)}", ""},
    {"#show: body => [X] + body\ny", "X y", ""},
    {"#show strong: it => it", "", "unsupported show selector"},
    {"#set par(justification-limits: (tracking: (min: 1pt)))", "", "justification by tracking is not supported"},
    {"#block[#pagebreak()]", "", "pagebreak is only allowed at the top level"},
    // context
    {"#context here().page()", "<context>", ""},
    {"#here()", "", "here needs a context"},
    {"#counter(page).display()", "", "counter.display needs a context"},
    {"#counter(heading)", "", "only page and footnote counters exist"},
    {"#counter(text)", "", "only page and footnote counters exist"},
    {"#measure([x])", "", "measure needs a context"},
    {"#if 1 [a]", "", "expected boolean, found integer"},
    {"#if false [a]", "", ""},
    {"#if false [a] else if true [b] else [c]", "b", ""},
    // not part of the language
    {"#for x in (1, 2) [x]", "", "\"for\" is not part of the language"},
    {"#import \"x\"", "", "\"import\" is not part of the language"},
    {"#let (a, b) = (1, 2)", "", "destructuring is not part of the language"},
    {"#{ let a = 1; a = 2 }", "", "assignment is not part of the language"},
    {"#{ let a = 1; a += 2 }", "", "assignment is not part of the language"},
    {"#outline()", "", "unknown variable: outline"},
    {"#lorem(3)", "", "unknown variable: lorem"},
    {"#text.with(size: 2pt)", "", ".with is not part of the language"},
    {"#return", "", "\"return\" is not part of the language"},
};

// One test over the whole table: each case is checked and named on failure, in one process.
TEST(Language, EvaluatesOrFails) {
  // The checks inside are EXPECT and not ASSERT, so a failing row does not end the test and the
  // rows after it still run.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.src);
    auto o = test::evaluate(c.src);
    if (*c.error) {
      EXPECT_EQ(o.error, c.error) << c.src;
    } else {
      // Comparing with "" instead of testing for emptiness makes a failure print the error that
      // came up.
      EXPECT_EQ(o.error, "") << c.src;
      // Outer spaces are dropped because a line break after a #let can leave one in front of the
      // result. Inner spaces stay and count: in "#let x = 1\n#x #let x = 2\n#x" the space before
      // the second #let and the line break after it make the two spaces of "1  2".
      std::string t = o.text;
      while (!t.empty() && t.front() == ' ') t.erase(0, 1);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      EXPECT_EQ(t, c.text) << c.src;
    }
  }
}

// Each of the three source lines holds its own error: a stray bracket, a plus without a right
// operand and a dollar sign. A parser that gave up at the first would report just one.
TEST(Language, ParserReportsEverySyntaxErrorAndResumes) {
  auto r = syn::parse("a ] b\n#(1 +)\nc $ d\n", "/main.ov");
  // The bound is a minimum, so further errors that follow from resuming do not fail the test.
  // ASSERT also keeps errors[0] from being read out of an empty list.
  ASSERT_GE(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].message, "unexpected closing bracket");
  EXPECT_EQ(r.errors[0].span->line, 1u);
  // Lines and columns count from 1: in "a ] b" the bracket is the third character of the first
  // line.
  EXPECT_EQ(r.errors[0].span->column, 3u);
}

TEST(Language, NestingIsBounded) {
  // With 300 open braces the source passes the limit of 256 and also leaves every brace unclosed.
  // The depth error has to come first, ahead of anything said about missing closing braces.
  std::string deep(300, '{');
  auto r = syn::parse("#" + deep, "/main.ov");
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0].message, "nesting is deeper than 256 levels");
}

// The table of cases checks that this division yields 0; here the same source must also leave a
// trace in the warnings, since no error tells the writer about it.
TEST(Language, DivisionOfLengthByZeroLengthWarns) {
  auto o = test::evaluate("#(10pt / 0pt)");
  // Exactly one warning is wanted, so reporting the same division twice fails too. ASSERT guards
  // the index on the next line.
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_EQ(o.warnings[0], "division by zero");
}

TEST(Language, OptimizedBreakingWarns) {
  // The trailing x gives the set rule a paragraph to act on. The warning names the fallback, so
  // its wording has to change if another line breaker takes over.
  auto o = test::evaluate("#set par(linebreaks: \"optimized\")\nx");
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_EQ(o.warnings[0], "optimized line breaking is not supported; using simple");
}

TEST(Language, InvalidUtf8IsRefused) {
  // The byte 0xff cannot occur anywhere in valid UTF-8, so the check does not depend on what
  // follows it.
  auto r = test::compile(std::string("ab\xff"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errors[0].message, "source is not valid UTF-8");
  // The span's start is a byte offset from 0: a is 0, b is 1 and the bad byte is 2. This differs
  // from line and column, which start at 1.
  EXPECT_EQ(r.error().errors[0].span->start, 2u);
}

TEST(Language, NoFontsIsAnError) {
  // The empty second argument takes the place of the fonts that the one-argument calls get by
  // default. Even a one-letter document then has to fail instead of coming out blank.
  auto r = test::compile("x", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errors[0].message, "no fonts are available");
}

// Fixes the one-line form of a diagnostic: severity, colon, message, then each hint in its own
// parentheses and in the order of the list.
TEST(Language, DescribeJoinsHints) {
  Diagnostic d;
  d.severity = Severity::warning;
  d.message = "m";
  d.hints = {"h1", "h2"};
  EXPECT_EQ(describe(d), "warning: m (hint: h1) (hint: h2)");
}

}  // namespace

// The house style, signature blocks and blackline in the generated markup: each case's main source
// against the one stored in tests/golden/sources (byte for byte; OV_UPDATE_GOLDEN=1 rewrites them for
// review, never on its own), fragments worked out by hand from the rules, and every case laid out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "blackline.hpp"
#include "builders.hpp"
#include "ov_layout/engine.hpp"
#include "ov_layout/source.hpp"

using namespace ov_layout;
using namespace build;
using ov_redline::Change;
using ov_redline::Kind;
using ov_redline::Piece;

// A namespace of its own: the tests are compiled together with the others.
namespace markup_cases {

namespace fs = std::filesystem;
const fs::path kSources = fs::path(OV_SOURCE_DIR) / "ov-layout/tests/golden/sources";

// A 1 × 1 PNG.
const char* const kDot = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Compares a generated source with the stored one and lays the document out.
void check_source(const std::string& name, const ov_model::Document& d, const Options& o = {}) {
  SCOPED_TRACE(name);
  const auto g = generate(d, o);
  const fs::path file = kSources / (name + ".ov");
  if (std::getenv("OV_UPDATE_GOLDEN")) {
    fs::create_directories(kSources);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << g.text;
  } else {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "no stored source; run with OV_UPDATE_GOLDEN=1 and review " << file;
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), g.text) << "the source differs from " << file;
  }
  static Engine engine;
  auto pages = engine.layout(d, o);
  ASSERT_TRUE(pages) << pages.error().text();
  EXPECT_GE(pages->page_count(), 1u);
}

ov_model::Clause clause(int id, std::string heading, std::vector<ov_model::Block> kids) {
  ov_model::Clause c{nid(id), std::nullopt, {}, std::move(kids)};
  if (!heading.empty()) c.heading.push_back(text(std::move(heading)));
  return c;
}

ov_model::Signatory signatory(int id, std::string party, std::string name, std::string capacity,
                              std::optional<ov_model::SignatoryExecution> e = std::nullopt) {
  return ov_model::Signatory{nid(id), std::move(party), std::move(name), std::move(capacity), std::move(e)};
}

ov_model::Document with_signatures(std::vector<ov_model::Signatory> s) {
  ov_model::Document d;
  d.lang = "en";
  d.blocks.push_back(clause(1, "Terms", {para(2, {text("The parties agree.")})}));
  d.signature = ov_model::SignatureBlock{nid(900), para(901, {text("Signed by the parties:")}), std::move(s)};
  return d;
}

ov_model::SignatoryExecution exec(ov_model::EntityKind k) {
  ov_model::SignatoryExecution e;
  e.kind = k;
  return e;
}

// ------------------------------------------------------------------------------- signatures

TEST(SignatureMarkup, PlainFormBreaksFromFiveSignatories) {
  std::vector<ov_model::Signatory> four, five;
  for (int i = 0; i < 5; ++i) {
    auto s = signatory(910 + i, "Party " + std::to_string(i + 1), "Name", "Director");
    if (i < 4) four.push_back(s);
    five.push_back(s);
  }
  const auto g4 = generate(with_signatures(four), {}).text;
  const auto g5 = generate(with_signatures(five), {}).text;
  // worked out by hand: the gap is the intro's space before (none) raised to 24pt
  EXPECT_TRUE(contains(g4, "#block(breakable: false, above: 24pt)[#metadata(none)<ov-" + std::string(nid(900).str()) +
                               ">#P(below: 1.2em, sticky: true, justify: false)[#par[#metadata(none)<ov-" +
                               std::string(nid(901).str()) + ">#\"Signed by the parties:\";]]#grid(columns: (1fr, 1fr), [#metadata(none)<ov-" +
                               std::string(nid(910).str()) + ">#SIG(\"Party 1\", \"Name\", \"Director\")], "))
      << g4;
  EXPECT_TRUE(contains(g5, "#block(breakable: true, above: 24pt)["));
  check_source("signatures-plain-five", with_signatures(five));
}

TEST(SignatureMarkup, ExecutionForms) {
  auto deed = signatory(920, "", "", "", exec(ov_model::EntityKind::uk_deed));
  auto poa = signatory(921, "Buyer Ltd", "A. Smith", "", exec(ov_model::EntityKind::power_of_attorney));
  auto witnessed = exec(ov_model::EntityKind::individual);
  witnessed.witness = true;
  auto ind = signatory(922, "", "Jane Doe", "", witnessed);
  auto fund = exec(ov_model::EntityKind::fund_gp);
  fund.acting_through = {"acting by its general partner", "  ", "Fund GP Limited"};
  auto gp = signatory(923, "Fund LP", "B. Jones", "Director", fund);
  auto joint = signatory(924, "Joint Co", "C. One", "", exec(ov_model::EntityKind::joint_dual));
  auto seller = exec(ov_model::EntityKind::corporate);
  seller.role = "seller";
  seller.notice_details = "a\r\n\r\nb";
  seller.qes_space = true;
  auto s = signatory(925, "Seller GmbH", "D. Two", "CEO", seller);
  auto half = signatory(926, "Third Co", "E. Three", "", seller);

  // worked out by hand: a bare deed
  const std::string bare = render_signatory_markup(deed, false);
  EXPECT_EQ(bare,
            "#block(breakable: false, above: 20pt, width: 100%)[\n"
            "  #set par(justify: false, spacing: 0.4em)\n"
            "  #par[#text(weight: \"bold\")[EXECUTED AS A DEED] by #text(weight: \"bold\", \"the Company\") acting by "
            "#text(\"two authorised officers:\")]\n"
            "  #grid(columns: (1fr, 1fr), column-gutter: 1.4cm, [\n"
            "    #v(2.2cm)\n"
            "    #line(length: 100%, stroke: 0.5pt)\n"
            "    #v(0.2cm)\n"
            "    #par[Name:]\n"
            "    #par(text(size: 9.5pt, fill: luma(50), \"Director\"))\n"
            "  ], [\n"
            "    #v(2.2cm)\n"
            "    #line(length: 100%, stroke: 0.5pt)\n"
            "    #v(0.2cm)\n"
            "    #par[Name:]\n"
            "    #par(text(size: 9.5pt, fill: luma(50), \"Director / Company Secretary\"))\n"
            "  ])\n"
            "]\n");
  const std::string p = render_signatory_markup(poa, false);
  EXPECT_TRUE(contains(p, "  #par(text(style: \"italic\")[represented by Attorney-in-Fact:])\n"));
  EXPECT_TRUE(contains(p, "[#text(\"By:\")]"));
  const std::string w = render_signatory_markup(ind, false);
  EXPECT_TRUE(contains(w, "  #par(text(weight: \"bold\", \"Jane Doe\"))\n"));
  EXPECT_TRUE(contains(w, "[In the presence of:]"));
  EXPECT_FALSE(contains(w, "By:"));
  const std::string f = render_signatory_markup(gp, false);
  EXPECT_TRUE(contains(f, "  #pad(left: 0.5cm, par(\"acting by its general partner\"))\n  #pad(left: 0.5cm, par(\"Fund GP Limited\"))\n"));
  const std::string j = render_signatory_markup(joint, false);
  EXPECT_TRUE(contains(j, "\"Authorized Signatory\""));
  const std::string r = render_signatory_markup(s, false);
  EXPECT_TRUE(contains(r, "tracking: 0.06em, fill: luma(70), \"SELLER\"))"));
  EXPECT_TRUE(contains(r, "  #par(text(size: 8.5pt, fill: luma(55), \"a\"))\n  #par(text(size: 8.5pt, fill: luma(55), \"b\"))\n"));
  EXPECT_FALSE(contains(r, "\\u{d}"));
  // the signing gap with room for a qualified electronic signature, in both forms
  EXPECT_TRUE(contains(r, "#v(3.2cm)"));
  EXPECT_TRUE(contains(signatory_markup(s, true), "#v(3.2cm)"));
  // compact: a single signer without place and date gets the date line
  auto plain = signatory(927, "Co", "F", "", exec(ov_model::EntityKind::corporate));
  plain.execution->role = "x";
  EXPECT_TRUE(contains(signatory_markup(plain, true), "#block(width: 70%)["));
  EXPECT_TRUE(contains(signatory_markup(plain, true), "#par[Date: #box(width: 5.5cm"));
  EXPECT_TRUE(contains(signatory_markup(plain, true), "#v(2.6cm)"));
  plain.execution->place_date = "London, 1 May";
  EXPECT_FALSE(contains(signatory_markup(plain, true), "Date:"));
  EXPECT_FALSE(contains(signatory_markup(plain, false), "Date:"));

  // the block: full-width forms alone, half-width ones paired, breakable from three
  const auto d = with_signatures({deed, s, half, poa, ind, gp, joint});
  const auto g = generate(d, {}).text;
  EXPECT_TRUE(contains(g, "#block(breakable: true, above: 24pt)["));
  EXPECT_TRUE(contains(g, "#grid(columns: (1fr, 1fr), column-gutter: 1.0cm, [#metadata(none)<ov-" +
                              std::string(nid(925).str()) + ">"));
  check_source("signatures-execution", d);
  // three half-width signatories: a pair, then one beside an empty column
  const auto three = with_signatures({s, half, poa});
  const auto g3 = generate(three, {}).text;
  EXPECT_TRUE(contains(g3, "], [])\n]"));
  EXPECT_TRUE(contains(g3, "#block(breakable: true, above: 24pt)["));
  const auto two = generate(with_signatures({s, half}), {}).text;
  EXPECT_TRUE(contains(two, "#block(breakable: false, above: 24pt)["));
  check_source("signatures-three-half", three);
}

// ------------------------------------------------------------------------------------ house

ov_model::house::House house_of(std::size_t levels) {
  ov_model::house::House h;
  h.source = "Acme Template.dotx";
  h.setup = {11906, 16838, 1440, 1440, 1440, 1440, 708, 708, 0};
  h.styles.push_back(ov_model::house::WordStyle{"Normal", "Normal", "paragraph", {}, {}, {}, true, false, "", "", "", ""});
  for (std::size_t i = 0; i < levels; ++i) {
    auto lv = ov_model::house::Level::plain(unsigned(i + 1));
    lv.left_tw = std::int32_t(720 * (i + 1));
    lv.hang_tw = 720;
    h.clauses.push_back(lv);
  }
  return h;
}

ov_model::Document house_document(ov_model::house::House h) {
  ov_model::Document d;
  d.lang = "en";
  d.house = std::move(h);
  // a clause with a heading, one whose number stands before its first paragraph, one before a list
  d.blocks.push_back(clause(1, "Definitions", {para(2, {text("Words have meanings.")}),
                                              clause(3, "", {para(4, {text("A numbered paragraph.")})})}));
  ov_model::List l{nid(20), ov_model::ListKind::bullet, std::nullopt, {}};
  l.items.push_back({nid(21), {para(22, {text("An item.")})}});
  d.blocks.push_back(clause(10, "", {std::move(l)}));
  return d;
}

// The paragraph whose clause number stands before it in house_document.
ov_model::Paragraph& numbered(ov_model::Document& d) {
  auto* outer = d.blocks[0].get_if<ov_model::Clause>();
  auto* inner = outer->children[1].get_if<ov_model::Clause>();
  return *inner->children[0].get_if<ov_model::Paragraph>();
}

TEST(HouseMarkup, PreambleAndLevels) {
  auto h = house_of(2);
  h.clauses[1].suffix = "space";
  h.clauses[0].bold = true;
  const auto d = house_document(h);
  const auto g = generate(d, {}).text;
  // worked out by hand: two levels still give three entries; the third without a level
  EXPECT_TRUE(contains(g, "// The house style \u201cAcme Template.dotx\u201d.\n#let TAB = 35.45pt\n"));
  EXPECT_TRUE(contains(g, "#let HSH = (\n  (lab, body) => Q("));
  EXPECT_TRUE(contains(g, ", \"tab\", text(weight: \"bold\")[#lab])#body]],\n  (lab, body) => Q("));
  EXPECT_TRUE(contains(g, ", \"space\", [#lab])#body]],\n  (lab, body) => Q("));
  EXPECT_TRUE(contains(g, ", none, \"tab\", [#lab])#body]],\n)\n"));
  EXPECT_TRUE(contains(g, "#show heading: it => HSH.at(calc.min(it.level, HSH.len()) - 1)((it.numbering)(), it.body)\n"));
  EXPECT_FALSE(contains(g, "let s = HS.at"));
  // no pictures and empty running heads: none twice
  EXPECT_TRUE(contains(g, "  background: none,\n  foreground: context { let p = here().page(); { place(bottom + left"));
  // the clause whose number stands before its first paragraph (level 2: 1440 twips, hanging 720)
  EXPECT_TRUE(contains(g, "#Q(font: \"Liberation Serif\", size: 11pt, weight: \"regular\", style: \"normal\", top: "));
  EXPECT_TRUE(contains(g, "al: left, justify: true, ind: 36pt, hang: 36pt, below: 9.9pt)[#par[#metadata(none)<ov-" +
                              std::string(nid(3).str()) + ">#NL(36pt, 72pt, \"space\", [#\"1.1\"])#metadata(none)<ov-" +
                              std::string(nid(4).str()) + ">"));
  // a list in house mode: its space below, no INDENT
  EXPECT_TRUE(contains(g, "#block(below: 9.9pt, )[#metadata(none)<ov-" + std::string(nid(20).str()) + ">#L("));
  EXPECT_FALSE(contains(g, "inset: (left: INDENT)"));
  check_source("house-two-levels", d);
}

TEST(HouseMarkup, LooksKerningNamesAndIndents) {
  auto h = house_of(5);
  ov_model::StyleDef h4;
  h4.size_hpt = 30;
  h4.bold = true;
  h.looks["heading4"] = h4;
  auto d = house_document(h);
  const auto g = generate(d, {}).text;
  // depth 5 takes heading4's look (15pt), depth 2 the resolved heading2
  std::size_t at = g.find("#let HSH = (");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> entries;
  for (std::size_t p = g.find("(lab, body) =>", at); p != std::string::npos && p < g.find("\n)\n", at);
       p = g.find("(lab, body) =>", p + 1))
    entries.push_back(g.substr(p, g.find('\n', p) - p));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(contains(entries[4], "size: 15pt, weight: \"bold\""));
  EXPECT_TRUE(contains(entries[3], "size: 15pt"));
  const auto h2 = d.styles.resolved("heading2");
  EXPECT_TRUE(contains(entries[1], "size: " + source::pt(h2.size_hpt.value_or(22) / 2.0)));
  // kerning from the template's default run properties
  struct Kern {
    const char* rpr;
    const char* word;
    const char* name;
  };
  for (const auto& [rpr, word, name] : {Kern{"<w:kern w:val=\"0\"/>", "kerning: false", "house-kern-0"},
                                        Kern{"<w:sz w:val=\"22\"/>", "kerning: false", "house-kern-none"},
                                        Kern{"<w:kern w:val=\"28\"/>", "kerning: true", "house-kern-28"}}) {
    auto hk = h;
    hk.default_rpr = rpr;
    EXPECT_TRUE(contains(generate(house_document(hk), {}).text, std::string(", ") + word + ", overhang: false)\n")) << rpr;
    check_source(name, house_document(hk));
  }
  // a name with a line feed is written on one line; U+2028 stays (comments end only at LF and CR)
  auto hn = h;
  hn.source = "Acme\nHouse\r\u2028Style";
  EXPECT_TRUE(contains(generate(house_document(hn), {}).text, "// The house style \u201cAcme House \u2028Style\u201d.\n"));
  check_source("house-name-breaks", house_document(hn));
  // numbered paragraphs: a positive first-line indent gives way to the number's tab, a negative one hangs
  auto pos = d;
  ov_model::Local up;
  up.indent_first_tw = 360;
  up.indent_left_tw = 0;
  numbered(pos).local = up;
  auto neg = d;
  ov_model::Local down;
  down.indent_first_tw = -360;
  down.indent_left_tw = 720;
  numbered(neg).local = down;
  const auto gp = generate(pos, {}).text, gn = generate(neg, {}).text;
  EXPECT_TRUE(contains(gp, "al: left, justify: true, below: 9.9pt)[#par[#metadata(none)<ov-" + std::string(nid(3).str()) +
                               ">#NL(18pt, none, \"tab\", [#\"1.1\"])"));
  EXPECT_TRUE(contains(gn, "al: left, justify: true, ind: 18pt, hang: 18pt, below: 9.9pt)[#par[#metadata(none)<ov-" +
                               std::string(nid(3).str()) + ">#NL(18pt, 36pt, \"tab\", [#\"1.1\"])"));
  check_source("house-indents-positive", pos);
  check_source("house-indents-negative", neg);
}

TEST(HouseMarkup, PicturesRunningHeadsAndPages) {
  auto h = house_of(1);
  ov_model::house::Image first{"first", "header1", "png", kDot, 0, 0, 11906, 1440, false, false, ""};
  ov_model::house::Image all{"all", "header2", "png", kDot, 720, 720, 2000, 0, true, false, ""};
  ov_model::house::Image broken{"all", "footer", "jpg", "not base64 ***", 0, 0, 100, 100, false, false, ""};
  ov_model::house::Image tall{"all", "footer", "png", kDot, 0, 0, 1000, -720, false, false, ""};
  h.images = {first, all, broken, tall};
  auto d = house_document(h);
  d.page.default_ = {{"Acme", "", ""}, {"", "Page {page} of {pages}", ""}};
  const auto without = generate(d, {});
  // the picture whose data is not base64 is left out; the others become side files
  ASSERT_EQ(without.files.size(), 3u);
  EXPECT_EQ(without.files[0].path, "/house-0.png");
  EXPECT_EQ(without.files[1].path, "/house-1.png");
  EXPECT_EQ(without.files[2].path, "/house-3.png");
  // without a first-page pair the first-page picture is never shown
  EXPECT_TRUE(contains(without.text, "  background: context { let p = here().page(); { place(top + left, dx: 36pt, dy: 36pt, "
                                     "image(\"/house-1.png\", width: 100pt, height: 0pt, fit: \"stretch\")) } },\n"));
  EXPECT_FALSE(contains(without.text, "if p == 1"));
  EXPECT_TRUE(contains(without.text, "place(top + left, dx: 72pt, dy: 35.4pt, block(width: 451.3pt, HRUN([#\"Acme\"], [], []))); "
                                     "place(bottom + left, dx: 72pt, dy: -35.4pt, block(width: 451.3pt, FRUN([], [#\"Page \"#PN#\" of \"#PC], [])))"));
  check_source("house-pictures-no-first", d);
  auto with_first = d;
  with_first.page.first = ov_model::Pair{};
  const auto g = generate(with_first, {}).text;
  EXPECT_TRUE(contains(g, "  foreground: context { let p = here().page(); if p == 1 { place(top + left, dx: 0pt, dy: 0pt, "
                          "image(\"/house-0.png\", width: 595.3pt, height: 72pt, fit: \"stretch\")) } else { "));
  check_source("house-pictures-first", with_first);
  // the pictures of zero and negative height warn and the pages lay out
  Engine engine;
  auto pages = engine.layout(d, {});
  ASSERT_TRUE(pages) << pages.error().text();
  bool zero = false, negative = false;
  for (const auto& w : pages->warnings) {
    zero = zero || contains(w, "could not read image /house-1.png: its size is 0 or negative");
    negative = negative || contains(w, "could not read image /house-3.png: its size is 0 or negative");
  }
  EXPECT_TRUE(zero && negative);
}

TEST(HouseMarkup, NoPicturesAndEmptyRunningHeads) {
  auto d = house_document(house_of(1));
  d.page.default_ = ov_model::Pair{};
  const auto g = generate(d, {}).text;
  // worked out by hand: nothing behind or in front of the text on any page
  EXPECT_TRUE(contains(g, "), numbering: \"1\", header: none, footer: none,\n  background: none,\n  foreground: none)\n\n"));
  check_source("house-none-twice", d);
}

// The number's tab (`NL` as the house preamble defines it, default tab stops every 36pt): a number
// ending 0.005pt before the hanging indent moves on to the next stop, one ending 0.02pt before it
// reaches the indent.
TEST(HouseMarkup, NumberEndingJustBeforeTheHang) {
  auto h = house_of(1);
  h.default_tab_tw = 720;
  const auto g = generate(house_document(h), {}).text;
  const std::size_t tab = g.find("#let TAB = "), nl = g.find("#let NL(");
  ASSERT_NE(tab, std::string::npos);
  ASSERT_NE(nl, std::string::npos);
  const std::string preamble = g.substr(tab, g.find('\n', tab) + 1 - tab) + g.substr(nl, g.find("}\n\n", nl) + 3 - nl);
  EXPECT_TRUE(contains(preamble, "#let TAB = 36pt\n"));
  Engine engine;
  for (const auto& [ind, x] : {std::pair<const char*, double>{"10.005pt", 36.0}, {"10.02pt", 10.02}, {"none", 36.0}}) {
    SCOPED_TRACE(ind);
    auto pages = engine.layout_raw("#set page(width: 200pt, height: 100pt, margin: 0pt)\n" + preamble +
                                   "#par[#NL(0pt, " + ind + ", \"tab\", box(width: 10pt))#metadata(none)<ov-A>x]\n");
    ASSERT_TRUE(pages) << pages.error().text();
    const auto at = pages->positions();
    ASSERT_EQ(at.count("A"), 1u);
    EXPECT_NEAR(at.at("A").x, x, 1e-6);
  }
}

// ---------------------------------------------------------------------------------- blackline

Piece ptext(std::string t, std::vector<std::string> marks = {}) { return Piece::Text{std::move(t), std::move(marks)}; }

Change change(Kind k, int object, std::string id) {
  Change c(k, nid(object));
  c.id = std::move(id);
  c.object_kind = "paragraph";
  c.context = "clause 1 (Terms)";
  return c;
}

Change text_change(int block, std::uint64_t start, std::uint64_t end, std::vector<Piece> old, std::string id) {
  Change c = change(Kind::Text, block, std::move(id));
  c.new_ = ov_redline::Side{ov_redline::Span{nid(block), false, start, end}, {}, ""};
  if (!old.empty()) c.old = ov_redline::Side{std::nullopt, std::move(old), ""};
  return c;
}

TEST(BlacklineMarkup, PiecesLinesAndCapitals) {
  EXPECT_EQ(blackline::pieces({ptext("Old", {"strong", "em"})}), "#emph(strong(\"Old\"));");
  EXPECT_EQ(blackline::pieces({Piece::Footnote{nid(5), 3, "See"}}), "#text(size: 8.5pt, \" [footnote 3: See]\");");
  EXPECT_EQ(blackline::pieces({Piece::Footnote{nid(5), std::nullopt, "See"}}), "#text(size: 8.5pt, \" [footnote: See]\");");
  EXPECT_EQ(blackline::pieces({Piece::Xref{nid(6), "clause 2"}, Piece::Break{}}), "#\"clause 2\";#linebreak();");
  EXPECT_EQ(blackline::lines({ptext("a"), Piece::Break{}, Piece::Break{}, ptext("b")}).size(), 2u);
  EXPECT_EQ(blackline::lines({Piece::Break{}}).size(), 0u);
  EXPECT_EQ(blackline::capital("paragraph"), "Paragraph");
  EXPECT_EQ(blackline::capital("\u00dfe"), "SSe");
  EXPECT_EQ(blackline::capital(""), "");
}

// Deleted text keeps its marks and its footnotes' numbers, in a paragraph and as a deleted block.
TEST(BlacklineMarkup, DeletedTextKeepsMarksAndNotes) {
  ov_model::Document d;
  d.lang = "en";
  d.blocks.push_back(clause(1, "Terms", {para(2, {text("Kept words.")})}));
  std::vector<Change> cs;
  cs.push_back(text_change(2, 5, 5, {ptext("Old", {"strong", "em"}), Piece::Footnote{nid(5), 3, "See"}}, "ch-01"));
  Change del = change(Kind::Delete, 50, "ch-02");
  del.from = ov_redline::Anchor{nid(1), nid(2)};
  del.old = ov_redline::Side{std::nullopt, {ptext("Gone", {"em"}), Piece::Footnote{nid(6), 3, "Note"}}, ""};
  cs.push_back(del);
  Options o;
  o.blackline = BlacklineOptions{"v1", "v2", cs, {}};
  const auto g = generate(d, o).text;
  const auto id = [](int n) { return std::string(nid(n).str()); };
  // worked out by hand: "Kept " then the deleted emphasised strong "Old" and footnote 3 before "words."
  EXPECT_TRUE(contains(g, "#P(ind: INDENT, bar: BAR)[#par[#metadata(none)<ov-" + id(2) +
                              ">#\"Kept \";#DEL[#emph(strong(\"Old\"));#text(size: 8.5pt, \" [footnote 3: See]\");]"
                              "#h(0.2em);#\"words.\";]]"))
      << g;
  EXPECT_TRUE(contains(g, "#P(ind: INDENT, bar: BAR)[#par[#DEL[#emph(\"Gone\");#text(size: 8.5pt, \" [footnote 3: Note]\");]]]"));
  check_source("blackline-deleted-marks", d, o);
}

TEST(BlacklineMarkup, NoChanges) {
  ov_model::Document d;
  d.lang = "en";
  d.blocks.push_back(para(1, {text("Nothing changed.")}));
  Options o;
  o.blackline = BlacklineOptions{"v1", "v2", {}, {}};
  const auto g = generate(d, o).text;
  // worked out by hand: all six rows at zero, a zero total, no summary, the legend, "No changes."
  EXPECT_TRUE(contains(g, "#table(columns: (16em, auto), stroke: none, align: (left, right), inset: (x: 0pt, y: 3pt), "
                          "column-gutter: 2em, [#\"Changes of words\";], [#\"0\";], [#\"Insertions\";], [#\"0\";], "
                          "[#\"Deletions\";], [#\"0\";], [#\"Moves\";], [#\"0\";], [#\"Format changes\";], [#\"0\";], "
                          "[#\"Style changes\";], [#\"0\";], [*Total*], [*0*])\n#v(1.4em)\n"));
  EXPECT_FALSE(contains(g, "fill: luma(60)"));
  EXPECT_TRUE(contains(g, "#v(1em)\n#text(\"No changes.\")\n]\n#counter(page).update(1)\n\n"));
  EXPECT_TRUE(contains(g, "#set page(header: align(right, text(size: 8pt, fill: luma(90), \"Blackline: changes from v1 to v2\")))\n\n"));
  EXPECT_FALSE(contains(g, "#INS(\"") || contains(g, "bar: BAR") || contains(g, "bar: HELD"));
  check_source("blackline-none", d, o);
}

TEST(BlacklineMarkup, MarksBarsNotesAndCover) {
  ov_model::Document d;
  d.lang = "en";
  ov_model::Footnote fn{nid(60), {para(61, {text("Note text.")})}};
  d.blocks.push_back(clause(1, "Terms", {
      para(2, {text("The seller shall deliver.")}),             // insert-only and delete-only words
      para(3, {text("Held only.")}),                            // held: dashed bar
      para(4, {text("Held and open.")}),                        // held and open: solid bar
      para(5, {text("\U0001F600 smile then words.")}),         // a range after an emoji
      para(6, {text("Strong "), text("text", {ov_model::Mark::Strong{}}), fn}),
  }));
  ov_model::List l{nid(20), ov_model::ListKind::bullet, std::nullopt, {}};
  l.items.push_back({nid(21), {para(22, {text("Item words.")})}});
  d.blocks.push_back(l);
  ov_model::Table t{nid(30), std::nullopt, {}};
  t.rows.push_back({nid(31), false, {ov_model::Cell{nid(32), 1, 1, {para(33, {text("Cell words.")})}}}});
  d.blocks.push_back(t);
  d.blocks.push_back(para(40, {text("A new paragraph.")}));
  d.blocks.push_back(para(41, {text("A moved paragraph.")}));

  std::vector<Change> cs;
  cs.push_back(text_change(2, 4, 10, {}, "ch-01"));                       // "seller" inserted
  cs.push_back(text_change(2, 17, 17, {ptext("promptly ")}, "ch-02"));   // deleted before "deliver"
  cs.push_back(text_change(3, 0, 4, {}, "ch-03"));
  cs.push_back(text_change(4, 0, 4, {}, "ch-04"));
  cs.push_back(text_change(4, 9, 13, {}, "ch-05"));
  cs.push_back(text_change(5, 3, 8, {}, "ch-06"));                       // after the emoji (two units) and a space
  Change fmt = change(Kind::Format, 6, "ch-07");
  fmt.new_ = ov_redline::Side{ov_redline::Span{nid(6), false, 7, 11}, {}, ""};
  cs.push_back(fmt);
  cs.push_back(text_change(22, 0, 4, {}, "ch-08"));                      // in a list item
  cs.push_back(text_change(33, 0, 4, {}, "ch-09"));                      // in a table cell
  cs.push_back(text_change(61, 0, 4, {}, "ch-10"));                      // in a footnote
  cs.push_back(change(Kind::Insert, 40, "ch-11"));
  Change mv = change(Kind::Move, 41, "ch-12");
  mv.context = "clause 4";
  mv.from = ov_redline::Anchor{std::nullopt, nid(1)};
  cs.push_back(mv);
  Change mv_note = change(Kind::Move, 41, "ch-13");
  mv_note.context = "clause 4";
  mv_note.from = ov_redline::Anchor{nid(60), nid(61)};
  cs.push_back(mv_note);
  Change del = change(Kind::Delete, 50, "ch-14");
  del.from = ov_redline::Anchor{nid(1), nid(2)};
  del.old = ov_redline::Side{std::nullopt, {ptext("Gone one."), Piece::Break{}, Piece::Break{}, ptext("Gone two.")}, ""};
  cs.push_back(del);
  Change del_fn = change(Kind::Delete, 51, "ch-15");
  del_fn.from = ov_redline::Anchor{nid(60), std::nullopt};
  del_fn.old = ov_redline::Side{std::nullopt, {ptext("Old note.")}, ""};
  cs.push_back(del_fn);
  Change del_list = change(Kind::Delete, 52, "ch-16");
  del_list.from = ov_redline::Anchor{nid(20), nid(21)};
  del_list.old = ov_redline::Side{std::nullopt, {ptext("Old item.")}, ""};
  cs.push_back(del_list);
  Change style = change(Kind::Style, 40, "ch-17");
  cs.push_back(style);
  BlacklineOptions bo{"Draft 1", "Draft 2", cs, {}};
  bo.states["ch-03"] = ReviewState::held;
  bo.states["ch-04"] = ReviewState::held;
  bo.states["ch-05"] = ReviewState::rejected;
  bo.states["ch-06"] = ReviewState::accepted;
  Options o;
  o.blackline = bo;
  const auto g = generate(d, o).text;
  const auto id = [](int n) { return std::string(nid(n).str()); };
  // worked out by hand: "The " then "seller" inserted, " shall " and the deleted "promptly " before "deliver."
  EXPECT_TRUE(contains(g, "#P(ind: INDENT, bar: BAR)[#par[#metadata(none)<ov-" + id(2) +
                              ">#\"The \";#INS(\"seller\");#\" shall \";#DEL[#\"promptly \";]#h(0.2em);#\"deliver.\";]]"))
      << g;
  EXPECT_TRUE(contains(g, "#P(ind: INDENT, bar: HELD)[#par[#metadata(none)<ov-" + id(3) + ">#INS(\"Held\");"));
  EXPECT_TRUE(contains(g, "#P(ind: INDENT, bar: BAR)[#par[#metadata(none)<ov-" + id(4) + ">"));
  EXPECT_TRUE(contains(g, "#\"\U0001F600 \";#INS(\"smile\");#\" then words.\";"));
  EXPECT_TRUE(contains(g, "#\"Strong \";#FMT(strong(\"text\"));"));
  // the footnote: its change, the deleted note paragraph and the move note among its paragraphs
  EXPECT_TRUE(contains(g, "#footnote[#DEL[#\"Old note.\";]#parbreak()#metadata(none)<ov-" + id(61) +
                              ">#INS(\"Note\");#\" text.\";#parbreak()#text(style: \"italic\", fill: rgb(\"#6b3fb3\"), "
                              "\"Paragraph moved from here, now in clause 4.\")]"));
  // two breaks in a row give two lines, after the paragraph they followed
  EXPECT_TRUE(contains(g, "#P(ind: INDENT, bar: BAR)[#par[#DEL[#\"Gone one.\";]]]\n\n#P(ind: INDENT, bar: BAR)[#par[#DEL[#\"Gone two.\";]]]\n\n"));
  // bars inside the list and the table are drawn by the list and the table
  EXPECT_TRUE(contains(g, "#block(stroke: (left: BAR), outset: (left: 10pt))[#metadata(none)<ov-" + id(20) + ">#L("));
  EXPECT_TRUE(contains(g, "#block(stroke: (left: BAR), outset: (left: 10pt))[#metadata(none)<ov-" + id(30) + ">#table("));
  EXPECT_TRUE(contains(g, "[#par[#metadata(none)<ov-" + id(22) + ">#INS(\"Item\");"));
  // the deleted item after the list
  EXPECT_TRUE(contains(g, "#P(bar: BAR)[#par[#DEL[#\"Old item.\";]]]"));
  // the inserted paragraph and the block note of the move after the clause
  EXPECT_TRUE(contains(g, "#P(bar: BAR)[#par[#metadata(none)<ov-" + id(40) + ">#INS(\"A new paragraph.\");]]"));
  EXPECT_TRUE(contains(g, "#P(bar: BAR)[#par[#text(size: 9pt, style: \"italic\", fill: rgb(\"#6b3fb3\"), "
                          "\"Paragraph moved from here, now in clause 4.\")]]"));
  EXPECT_TRUE(contains(g, "#MOV(\"A moved paragraph.\");"));
  // the cover: every kind counted, the summary, the held list
  EXPECT_TRUE(contains(g, "[#\"Changes of words\";], [#\"9\";], [#\"Insertions\";], [#\"1\";], [#\"Deletions\";], [#\"3\";], "
                          "[#\"Moves\";], [#\"2\";], [#\"Format changes\";], [#\"1\";], [#\"Style changes\";], [#\"1\";], "
                          "[*Total*], [*17*])"));
  EXPECT_TRUE(contains(g, "#text(size: 10pt, fill: luma(60), \"14 open \u00b7 2 held \u00b7 1 accepted\")"));
  EXPECT_TRUE(contains(g, "#text(weight: \"bold\", \"Held changes (2)\")"));
  EXPECT_TRUE(contains(g, ", [#\"Clause 1 (Terms)\";], [#"));
  check_source("blackline-marks", d, o);
}

}  // namespace markup_cases

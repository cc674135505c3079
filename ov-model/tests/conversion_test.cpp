/*
 * Pins down the conversion between PmNode trees and the Document model, in both directions. Inputs
 * are written as JSON through short builders, and to_node or to_document turns them into a tree or
 * a finished document. Bad input is compared by its exact error text, good input by the fields of
 * the model or by the JSON that to_pm writes back. Further tests cover normalized(), and the
 * nesting limit that reading, writing and check() share.
 */
#include <gtest/gtest.h>

#include "tree_helpers.hpp"

using namespace ov_model;
using namespace tree;

namespace {

// Success is returned as "(ok)", so a tree that is accepted by mistake shows up as an ordinary
// string mismatch.
std::string from_pm_error(const Json& j) {
  auto d = Document::from_pm(to_node(j), "en");
  if (d) return "(ok)";
  return d.error().text();
}

// Meant for documents that to_pm can write; tests of a failing write call to_pm themselves.
Json pm_json(const Document& d) { return d.to_pm().value().to_json(); }

// The first paragraph's inlines of a document holding one paragraph.
std::vector<Inline> inlines_of(const Json& content) {
  // The inlines are copied into the return value before the temporary document is destroyed.
  return to_document(doc(Json::array({para(1, content)}))).blocks.at(0).get_if<Paragraph>()->inlines;
}

// Takes three ids in a row: sig(10) uses 10 for the block, 11 for its paragraph and 12 for the
// signatory, so callers must keep those free.
Json sig(int n) { return signature(n, Json::array({para(n + 1), signatory(n + 2)})); }

}  // namespace

TEST(Conversion, StructureErrors) {
  // A place is the index of the top-level block in brackets, then child indexes: doc[2]/0/1/0 is
  // the third block, its first row, second cell, first child. A missing, null or numeric id is
  // reported as "no id" with the node type, while a string that is no ULID is quoted. Unknown node
  // types and attributes are reported without a place. A signature block does not count as the one
  // block a document needs.
  const std::vector<std::pair<Json, std::string>> cases{
      {para(1), "root: expected doc, found paragraph"},
      {doc(Json::array()), "doc: document needs at least one block"},
      {doc(Json::array({sig(10)})), "doc: document needs at least one block"},
      {doc(Json::array({para(1), sig(10), para(2)})), "doc[1]: signature block must come last"},
      {doc(Json::array({para(1), para(2), para(3), para(4), signature(10, Json::array({para(11)}))})),
       "doc[4]: signature block without signatories"},
      {doc(Json::array({para(1), para(2), para(3), para(4),
                        signature(10, Json::array({para(11), para(12)}))})),
       "doc[4]/1: expected signatory, found paragraph"},
      {doc(Json::array({para(1), signature(10, Json::array())})), "doc[1]: empty signature block"},
      {doc(Json::array({para(1), signature(10, Json::array({signatory(3)}))})),
       "doc[1]/0: expected paragraph, found signatory"},
      {doc(Json::array({node("paragraph", {{"id", nullptr}})})), "doc[0] (paragraph): no id"},
      {doc(Json::array({node("paragraph", nullptr)})), "doc[0] (paragraph): no id"},
      {doc(Json::array({node("paragraph", {{"id", 5}})})), "doc[0] (paragraph): no id"},
      {doc(Json::array({node("paragraph", {{"id", "abc"}})})), "doc[0]: not a ULID: \"abc\""},
      {doc(Json::array({para(1), para(2),
                        table(3, Json::array({row(4, Json::array({cell(5, Json::array({para(6)})),
                                                                  cell(7, Json::array({table(8, Json::array())}))}))}))})),
       "doc[2]/0/1/0: table not allowed here"},
      {doc(Json::array({clause(1, Json::array({para(2)}))})),
       "doc[0]: clause must start with clause_heading, found paragraph"},
      {doc(Json::array({clause(1, Json::array())})), "doc[0]: clause without heading"},
      {doc(Json::array({clause(1, Json::array({heading(), para(2), node("paragraph", nullptr)}))})),
       "doc[0]/2 (paragraph): no id"},
      {doc(Json::array({clause(1, Json::array({heading(), para(2), sig(10)}))})),
       "doc[0]/2: signature_block not allowed here"},
      {doc(Json::array({clause(1, Json::array({heading(), node("clause_heading", nullptr)}))})),
       "doc[0]/1: clause_heading not allowed here"},
      {doc(Json::array({list(1, Json::array())})), "doc[0]: empty list"},
      {doc(Json::array({list(1, Json::array({para(2)}))})), "doc[0]/0: expected list_item, found paragraph"},
      {doc(Json::array({list(1, Json::array({item(2, Json::array())}))})),
       "doc[0]/0: list item must start with a paragraph"},
      {doc(Json::array({list(1, Json::array({item(2, Json::array({list(3, Json::array({item(4, Json::array({para(5)}))})), para(6)}))}))})),
       "doc[0]/0: list item must start with a paragraph"},
      {doc(Json::array({list(1, Json::array({item(2, Json::array({para(3), node("figure", {{"id", I(4)}})}))}))})),
       "doc[0]/0/1: figure not allowed here"},
      {doc(Json::array({node("list", {{"id", I(1)}, {"kind", "roman"}}, Json::array({item(2, Json::array({para(3)}))}))})),
       "doc[0]: kind \"roman\""},
      {doc(Json::array({node("list", {{"id", I(1)}, {"kind", nullptr}}, Json::array({item(2, Json::array({para(3)}))}))})),
       "doc[0]: kind null"},
      {doc(Json::array({node("list", {{"id", I(1)}, {"kind", {{"bullet", 1}}}}, Json::array({item(2, Json::array({para(3)}))}))})),
       "doc[0]: kind {\"bullet\":1}"},
      {doc(Json::array({table(1, Json::array({para(2)}))})), "doc[0]/0: expected table_row, found paragraph"},
      {doc(Json::array({table(1, Json::array({row(2, Json::array({para(3)}))}))})),
       "doc[0]/0/0: expected table_cell, found paragraph"},
      {doc(Json::array({table(1, Json::array({row(2, Json::array({cell(3, Json::array())}))}))})),
       "doc[0]/0/0: empty cell"},
      {doc(Json::array({node("paragraph", {{"id", I(1)}, {"local", {{"colour", "red"}}}})})),
       "doc[0]: local formatting: unknown field `colour`, expected one of `align`, `indent_left_tw`, "
       "`indent_right_tw`, `indent_first_tw`, `space_before_tw`, `space_after_tw`, `keep_with_next`, "
       "`page_break_before`"},
      {doc(Json::array({node("figure", {{"id", I(1)}, {"bogus", 1}})})), "figure has no attribute \"bogus\""},
      {doc(Json::array({node("chapter", nullptr)})), "unknown node type \"chapter\""},
      {doc(Json::array({para(1, Json::array({para(2)}))})), "doc[0]/0: paragraph is not inline"},
  };
  for (const auto& [tree_json, want] : cases) EXPECT_EQ(from_pm_error(tree_json), want) << tree_json.dump();
}

TEST(Conversion, ErrorInLaterCheckOrder) {
  // A list item's blocks are checked before its id, a clause's children before its id.
  auto e = from_pm_error(doc(Json::array({node("clause", nullptr, Json::array({heading(), node("paragraph", nullptr)}))})));
  // The clause has no id either, but the paragraph below it is reported first.
  EXPECT_EQ(e, "doc[0]/1 (paragraph): no id");
  e = from_pm_error(doc(Json::array({list(1, Json::array({node("list_item", nullptr, Json::array({node("paragraph", {{"id", "x"}})}))}))})));
  // Likewise the list item lacks an id, and its paragraph's malformed one wins.
  EXPECT_EQ(e, "doc[0]/0/0: not a ULID: \"x\"");
}

TEST(Conversion, ListsInsideCellsAndItemsAreAccepted) {
  // Lists may stand in cells and in list items, whereas a table in a cell is refused in
  // StructureErrors.
  const Json inner_list = list(20, Json::array({item(21, Json::array({para(22)}))}));
  const Document d = to_document(doc(Json::array(
      {table(1, Json::array({row(2, Json::array({cell(3, Json::array({inner_list}))}))})),
       list(4, Json::array({item(5, Json::array({para(6), list(7, Json::array({item(8, Json::array({para(9)}))}))}))}))})));
  ASSERT_EQ(d.blocks.size(), 2u);
  EXPECT_TRUE(d.blocks[0].get_if<Table>()->rows[0].cells[0].blocks[0].is<List>());
  // A list kind in its object form reads and is written as its string.
  const Document k = to_document(doc(Json::array({node("list", {{"id", I(1)}, {"kind", {{"legal", nullptr}}}},
                                                Json::array({item(2, Json::array({para(3)}))}))})));
  // The object form needs a null value; {"bullet":1} is refused in StructureErrors.
  EXPECT_EQ(k.blocks[0].get_if<List>()->kind, ListKind::legal);
  EXPECT_EQ(pm_json(k)["content"][0]["attrs"]["kind"], "legal");
}

TEST(Conversion, SpansAndHeaders) {
  auto span = [](Json colspan) {
    Json c = node("table_cell", {{"id", I(3)}, {"colspan", colspan}}, Json::array({para(4)}));
    return doc(Json::array({table(1, Json::array({row(2, Json::array({c}))}))}));
  };
  // Zero, negative, fractional and non-numeric spans are errors; none is replaced by a default.
  for (const Json& bad : {Json(0), Json(-1), Json(1.5), Json("2"), Json(nullptr), Json(true)})
    EXPECT_EQ(from_pm_error(span(bad)), "doc[0]/0/0: colspan must be a positive integer") << bad.dump();
  auto colspan_of = [&](Json v) { return to_document(span(v)).blocks[0].get_if<Table>()->rows[0].cells[0].colspan; };
  // A floating-point value is accepted when it is whole.
  EXPECT_EQ(colspan_of(2.0), 2u);
  // Values beyond 32 bits are clamped to 4294967295. Wrapping would turn 1e10 into 1410065408.
  EXPECT_EQ(colspan_of(1e10), 4294967295u);
  // This is 2^64 - 1, which would be -1 if read as signed and so be refused.
  EXPECT_EQ(colspan_of(Json(18446744073709551615ull)), 4294967295u);
  EXPECT_EQ(colspan_of(Json(3)), 3u);
  Json rowspan_bad = doc(Json::array({table(1, Json::array({row(2, Json::array({node("table_cell", {{"id", I(3)}, {"rowspan", 0}}, Json::array({para(4)}))}))}))}));
  EXPECT_EQ(from_pm_error(rowspan_bad), "doc[0]/0/0: rowspan must be a positive integer");

  auto header_of = [&](Json v) {
    Json r = node("table_row", {{"id", I(2)}, {"header", v}}, Json::array({cell(3, Json::array({para(4)}))}));
    return to_document(doc(Json::array({table(1, Json::array({r}))}))).blocks[0].get_if<Table>()->rows[0].header;
  };
  // Unlike a bad colspan, a header value that is not a boolean raises no error and reads as false.
  EXPECT_FALSE(header_of("true"));
  EXPECT_TRUE(header_of(true));
  // A table without rows and a row without cells are accepted.
  EXPECT_TRUE(to_document(doc(Json::array({table(1, Json::array({row(2, Json::array())}))}))).blocks[0].is<Table>());
}

TEST(Conversion, Figures) {
  const Document d = to_document(doc(Json::array({node("figure", {{"id", I(1)}, {"asset", "pic.png"}, {"alt", 5}},
                                                Json::array({text("Fig"), text("ure 1")}))})));
  const Figure& f = *d.blocks[0].get_if<Figure>();
  // The two text children are joined into one caption. The numeric alt reads as an empty string
  // instead of failing.
  EXPECT_EQ(f.caption, "Figure 1");
  EXPECT_EQ(f.alt, "");
  EXPECT_EQ(f.asset, "pic.png");
  Document empty = d;
  std::get<Figure>(empty.blocks[0].value).caption.clear();
  // An empty caption leaves out the content key altogether; a filled one is written as a single
  // text child, however many were read.
  EXPECT_FALSE(pm_json(empty)["content"][0].contains("content"));
  EXPECT_EQ(pm_json(d)["content"][0]["content"].size(), 1u);
}

TEST(Conversion, Signatories) {
  // The paragraph takes index 0, the signature block 1 and the signatory is its second child,
  // which gives the place doc[1]/1 in the error below.
  auto with_exec = [](Json e) {
    Json s = node("signatory", {{"id", I(12)}, {"party", "Acme"}, {"execution", e}});
    return doc(Json::array({para(1), signature(10, Json::array({para(11), s}))}));
  };
  const Document d = to_document(with_exec(Json::object()));
  ASSERT_TRUE(d.signature);
  // An empty execution object counts as no execution, and is written back as null at the end of
  // this test.
  EXPECT_FALSE(d.signature->signatories[0].execution);
  EXPECT_EQ(d.signature->signatories[0].party, "Acme");
  EXPECT_EQ(d.signature->signatories[0].name, "");
  EXPECT_EQ(from_pm_error(with_exec("corporate")),
            "doc[1]/1: signatory execution: invalid type: string \"corporate\", expected struct SignatoryExecution");
  // The unknown key "future" is ignored on reading and gone after writing. This differs from local
  // formatting, where an unknown field is an error.
  const Document w = to_document(with_exec({{"kind", "individual"}, {"witness", true}, {"future", 1}}));
  ASSERT_TRUE(w.signature->signatories[0].execution);
  EXPECT_EQ(w.signature->signatories[0].execution->kind, EntityKind::individual);
  EXPECT_EQ(pm_json(w)["content"][1]["content"][1]["attrs"]["execution"].dump(),
            R"({"kind":"individual","witness":true})");
  EXPECT_TRUE(pm_json(d)["content"][1]["content"][1]["attrs"]["execution"].is_null());
}

TEST(Conversion, ParagraphAttributes) {
  const Document d = to_document(doc(Json::array({node("paragraph", {{"id", I(1)}, {"local", Json::object()}, {"style", ""}}),
                                           node("paragraph", {{"id", I(2)}, {"style", 7}})})));
  const Paragraph& p = *d.blocks[0].get_if<Paragraph>();
  // An empty local object reads as formatting that is present but empty, yet is written as null,
  // so this input does not come back unchanged.
  ASSERT_TRUE(p.local);
  EXPECT_TRUE(p.local->is_empty());
  // An empty style name is kept as it is. A style that is not a string, such as 7, falls back to
  // "body".
  EXPECT_EQ(p.style, "");
  EXPECT_EQ(d.blocks[1].get_if<Paragraph>()->style, "body");
  const Json w = pm_json(d);
  EXPECT_TRUE(w["content"][0]["attrs"]["local"].is_null());
  EXPECT_EQ(w["content"][0]["attrs"]["style"], "");
  EXPECT_EQ(w["content"][1]["attrs"]["style"], "body");
}

TEST(Conversion, Marks) {
  auto one = [](Json m) { return inlines_of(Json::array({text("x", Json::array({m}))})); };
  // Gives the size as read from a font mark. A value that is not a whole number from 0 to
  // 4294967295 leaves the size unset and raises no error.
  auto font_size = [&](Json size) {
    auto in = one(mark("font", {{"size_hpt", size}}));
    return in[0].get_if<Text>()->marks[0].get_if<Mark::Font>()->size_hpt;
  };
  EXPECT_EQ(font_size(24), 24u);
  EXPECT_EQ(font_size(4294967295ull), 4294967295u);
  EXPECT_FALSE(font_size(24.5));
  EXPECT_FALSE(font_size(-2));
  EXPECT_FALSE(font_size(4294967297ull));  // does not wrap around to 1
  EXPECT_FALSE(font_size("24"));
  EXPECT_FALSE(font_size(nullptr));

  // A null colour gets the default, and below it a "double" that is not a boolean reads as false.
  EXPECT_EQ(one(mark("highlight", {{"color", nullptr}}))[0].get_if<Text>()->marks[0].get_if<Mark::Highlight>()->color,
            "yellow");
  EXPECT_FALSE(one(mark("underline", {{"double", "yes"}}))[0].get_if<Text>()->marks[0].get_if<Mark::Underline>()->double_);
  EXPECT_EQ(one(mark("link", {{"href", "../a.html"}}))[0].get_if<Text>()->marks[0].get_if<Mark::Link>()->href, "../a.html");

  // The marked text is the second child, so errors about the mark's content carry the place of
  // that text, doc[0]/1.
  auto err = [](Json m) { return from_pm_error(doc(Json::array({para(1, Json::array({text("a"), text("x", Json::array({m}))}))}))); };
  EXPECT_EQ(err(mark("definition", {{"term", nullptr}})), "doc[0]/1: definition needs term");
  EXPECT_EQ(err(mark("term_ref", {{"term", 3}})), "doc[0]/1: term_ref needs term");
  EXPECT_EQ(err(mark("definition", {{"term", "0000000000000000000000000a"}})),
            "doc[0]/1: not a ULID: \"0000000000000000000000000a\"");
  EXPECT_EQ(err(mark("link", {{"href", nullptr}})), "doc[0]/1: link needs href");
  // A null href is present and fails later, with a place. An absent one fails the check for
  // required attributes, whose message has none. Xref targets behave the same way.
  EXPECT_EQ(err(mark("link")), "link requires attribute \"href\"");
  EXPECT_EQ(err(mark("blink")), "unknown mark type \"blink\"");
  // Called directly, Mark::from_pm has its own message with the place it was given; through a
  // document the same mark is reported as an unknown type.
  EXPECT_EQ(Mark::from_pm(PmMark{"blink", std::nullopt}, "doc[0]/0").error().text(), "doc[0]/0: unknown mark blink");
}

TEST(Conversion, MarkOrderAndRuns) {
  auto in = inlines_of(Json::array({text("a", Json::array({mark("em"), mark("strong")})),
                                    text("b", Json::array({mark("strong"), mark("em")}))}));
  // Marks are put into one fixed order, strong before em. The two texts then carry equal marks and
  // merge into a single run.
  ASSERT_EQ(in.size(), 1u);
  const Text& t = *in[0].get_if<Text>();
  EXPECT_EQ(t.text, "ab");
  ASSERT_EQ(t.marks.size(), 2u);
  EXPECT_TRUE(t.marks[0].is<Mark::Strong>());
  EXPECT_TRUE(t.marks[1].is<Mark::Em>());

  // The links differ in href, so "a" and "b" stay apart. The empty text is dropped on writing,
  // which leaves four children: two texts and two breaks.
  Paragraph p{mkid(1), "body", std::nullopt,
              {Text{"a", {Mark::Link{"x"}}}, Text{"b", {Mark::Link{"y"}}}, HardBreak{}, Text{"", {}}, HardBreak{}}};
  const Json w = p.to_pm().value().to_json();
  ASSERT_EQ(w["content"].size(), 4u);
  EXPECT_EQ(w["content"][2]["type"], "hard_break");
  EXPECT_EQ(w["content"][3]["type"], "hard_break");
  // A node type without attributes is written without an attrs key, not with an empty one.
  EXPECT_FALSE(w["content"][2].contains("attrs"));
}

TEST(Conversion, Footnotes) {
  EXPECT_EQ(from_pm_error(doc(Json::array({para(1, Json::array({footnote(2, Json::array())}))}))),
            "doc[0]/0: empty footnote");
  EXPECT_EQ(from_pm_error(doc(Json::array({para(1, Json::array({footnote(2, Json::array({node("hard_break", nullptr)}))}))}))),
            "doc[0]/0/0: expected paragraph, found hard_break");
  EXPECT_EQ(from_pm_error(doc(Json::array({para(1, Json::array({node("footnote", nullptr, Json::array({para(3)}))}))}))),
            "doc[0]/0 (footnote): no id");
  // A footnote inside a footnote's paragraph: its place continues below the outer one.
  const Json inner = footnote(5, Json::array({node("paragraph", nullptr)}));
  // Reading the expected place: the outer footnote is child 2 of the paragraph, its paragraph is
  // 0, the inner footnote is 1 after the text "n", and the faulty paragraph is 0, giving
  // doc[0]/2/0/1/0.
  const Json outer = footnote(3, Json::array({para(4, Json::array({text("n"), inner}))}));
  EXPECT_EQ(from_pm_error(doc(Json::array({para(1, Json::array({text("a"), text("b", Json::array({mark("em")})), outer}))}))),
            "doc[0]/2/0/1/0 (paragraph): no id");
  const Json good_inner = footnote(5, Json::array({para(6)}));
  const Json good_outer = footnote(3, Json::array({para(4, Json::array({text("n"), good_inner}))}));
  const Document d = to_document(doc(Json::array({para(1, Json::array({good_outer}))})));
  const auto& fn = *d.blocks[0].get_if<Paragraph>()->inlines[0].get_if<Footnote>();
  // Footnotes may nest when the structure is sound.
  EXPECT_TRUE(fn.paragraphs[0].inlines[1].is<Footnote>());
}

TEST(Conversion, Xrefs) {
  auto x = [](Json attrs) { return doc(Json::array({para(1, Json::array({node("xref", attrs)}))})); };
  EXPECT_EQ(from_pm_error(x({{"target", nullptr}})), "doc[0]/0: xref without target");
  EXPECT_EQ(from_pm_error(x(Json::object())), "xref requires attribute \"target\"");
  EXPECT_EQ(from_pm_error(x({{"target", "abc"}})), "doc[0]/0: not a ULID: \"abc\"");
  EXPECT_EQ(from_pm_error(x({{"target", I(9)}, {"form", "section"}})), "doc[0]/0: form \"section\"");
  // A null form is an error and does not fall back to a default.
  EXPECT_EQ(from_pm_error(x({{"target", I(9)}, {"form", nullptr}})), "doc[0]/0: form null");
  auto xref_of = [&](Json attrs) { return *to_document(x(attrs)).blocks[0].get_if<Paragraph>()->inlines[0].get_if<Xref>(); };
  EXPECT_EQ(xref_of({{"target", I(9)}, {"form", {{"title", nullptr}}}}).form, XrefForm::title);
  const Xref cross = xref_of({{"target", I(9)}, {"doc", "other"}, {"shown", nullptr}});
  EXPECT_EQ(cross.doc, "other");
  EXPECT_FALSE(cross.shown);
  const Xref local = xref_of({{"target", I(9)}, {"shown", "3.1"}});
  // A shown text is kept on reading even when the xref names no other document.
  EXPECT_EQ(local.shown, "3.1");

  Paragraph p{mkid(1), "body", std::nullopt, {cross, local}};
  const Json w = p.to_pm().value().to_json();
  // Comparing the dump also fixes the order of the keys.
  EXPECT_EQ(w["content"][0]["attrs"].dump(), R"({"target":")" + I(9) + R"(","form":"number","doc":"other","shown":null})");
  // For an xref without doc the shown text "3.1" is not written out, so it is lost on a round
  // trip.
  EXPECT_TRUE(w["content"][1]["attrs"]["shown"].is_null());
  EXPECT_TRUE(w["content"][1]["attrs"]["doc"].is_null());
}

TEST(Conversion, InputTreeIsUnchanged) {
  // The marks are given in the order that the model turns round, so sorting them in place would
  // alter the input and fail the comparison.
  const PmNode input = to_node(doc(Json::array({para(1, Json::array({text("a", Json::array({mark("em"), mark("strong")}))}))})));
  const PmNode copy = input;
  ASSERT_TRUE(Document::from_pm(input, "en"));
  EXPECT_EQ(input, copy);
}

TEST(Conversion, Normalized) {
  Document d = to_document(doc(Json::array({para(1, Json::array({text("a")}))})));
  // House and the empty "body" style are set so that normalized() has something to drop. Blocks,
  // page, language and the "title" style, which does set a font, must survive.
  d.house = house::NumberingPreset(house::NumberingPreset::SwissArt).apply(std::nullopt);
  d.styles.defs["body"] = StyleDef{};
  StyleDef f;
  f.font = "Carlito";
  d.styles.defs["title"] = f;
  d.page.default_.header.left = "Draft";
  d.lang = "de";
  auto n = d.normalized();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->lang, "de");
  EXPECT_EQ(n->blocks, d.blocks);
  EXPECT_FALSE(n->house);
  EXPECT_EQ(n->page, d.page);
  EXPECT_EQ(n->styles.defs.size(), 1u);
  EXPECT_TRUE(n->styles.defs.count("title"));
}

namespace {

// A document whose blocks nest `levels` deep through clauses.
Document nested_clauses(std::size_t levels) {
  // The innermost paragraph counts as a level: levels = 3 gives two clauses around one paragraph,
  // with ids 1 to 3 from the inside out.
  Block b = Paragraph{mkid(1), "body", std::nullopt, {}};
  for (std::size_t i = 1; i < levels; ++i) b = Clause{mkid(static_cast<int>(i + 1)), std::nullopt, {}, {std::move(b)}};
  Document d;
  d.blocks.push_back(std::move(b));
  return d;
}

// The same shape as nested_clauses, but as an input tree. Each clause needs its heading first, so
// the nested block is always child 1.
PmNode nested_clause_tree(std::size_t levels) {
  PmNode b = to_node(para(1));
  for (std::size_t i = 1; i < levels; ++i) {
    PmNode c = to_node(clause(static_cast<int>(i + 1), Json::array({heading()})));
    c.content.push_back(std::move(b));
    b = std::move(c);
  }
  PmNode root = to_node(doc(Json::array()));
  root.content.push_back(std::move(b));
  return root;
}

// Place of the innermost block: doc[0] for one level, doc[0]/1/1 for three. It holds for the model
// as well, since the expected write errors use index 1 too.
std::string deep_place(std::size_t levels) {
  std::string at = "doc[0]";
  for (std::size_t i = 1; i < levels; ++i) at += "/1";
  return at;
}

}  // namespace

TEST(Conversion, NestingIsBounded) {
  const std::string problem = "blocks and footnotes nest more than 256 levels deep";
  EXPECT_TRUE(Document::from_pm(nested_clause_tree(256), "en"));
  auto deep = Document::from_pm(nested_clause_tree(257), "en");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), deep_place(257) + ": " + problem);
  auto far = Document::from_pm(nested_clause_tree(600), "en");
  ASSERT_FALSE(far);
  // With 600 levels the error still names level 257, the first one past the limit, and not the
  // innermost block.
  EXPECT_EQ(far.error().text(), deep_place(257) + ": " + problem);

  EXPECT_TRUE(nested_clauses(256).to_pm());
  EXPECT_TRUE(nested_clauses(256).check());
  // Writing and check() stop at the same level as reading and report it in the same words.
  auto w = nested_clauses(257).to_pm();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), deep_place(257) + ": " + problem);
  auto c = nested_clauses(257).check();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), deep_place(257) + ": " + problem);

  // Footnotes count as a level each.
  Paragraph p{mkid(1), "body", std::nullopt, {}};
  // Each round wraps the paragraph in a footnote inside a new paragraph, ending with 301
  // paragraphs and 300 footnotes.
  for (int i = 0; i < 300; ++i) p = Paragraph{mkid(i + 2), "body", std::nullopt, {Footnote{mkid(1000 + i), {std::move(p)}}}};
  Document d;
  d.blocks.push_back(p);
  EXPECT_FALSE(d.to_pm());
  EXPECT_FALSE(d.check());
  // ids() has no way to report an error here, so it is held to a bound: at most 512 of the 601 ids
  // in this document.
  EXPECT_LE(d.ids().size(), 2u * 256);
}

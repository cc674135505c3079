/*
 * Builds small documents by hand and checks what the model reports about them: repeated ids,
 * reading order of ids, plain text, signatory summaries, link checks, font families and JSON
 * forms. The tree walks share one pattern: a document gets blocks and sometimes a signature block,
 * then a query descends through clauses, tables, lists and footnotes. The value types are tested
 * alone, by setting fields and comparing the text or JSON that comes out. No state passes from one
 * test to another.
 */
#include <gtest/gtest.h>

#include "doc_builders.hpp"

using namespace ov_model;
using tree::mkid;

namespace {

// A null family leaves the font mark in place without a family, which differs from an empty
// string; FontFamilies relies on that difference.
Text font_text(std::optional<std::string> family) {
  return Text{"x", {Mark::Font{std::move(family), std::nullopt, std::nullopt}}};
}

// Copies the strings out so that ids compare by value. The pointers are borrowed from the
// document, which must still be alive here.
std::vector<std::string> texts(const std::vector<const Id*>& ids) {
  std::vector<std::string> out;
  for (const Id* i : ids) out.emplace_back(i->str());
  return out;
}

}  // namespace

TEST(Model, CheckFindsRepeatInFootnote) {
  Document d;
  d.blocks.push_back(build::P(1, {Text{"a", {}}}));
  // The second use of id 1 sits inside a footnote, so the check has to follow inlines and not just
  // top-level blocks. Giving that paragraph id 4 below is enough to pass.
  d.blocks.push_back(build::P(2, {Footnote{mkid(3), {build::P(1)}}}));
  auto r = d.check();
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<ModelError::DuplicateId>());
  EXPECT_EQ(r.error().text(), "id " + tree::I(1) + " used more than once");
  d.blocks[1] = build::P(2, {Footnote{mkid(3), {build::P(4)}}});
  EXPECT_TRUE(d.check());
}

TEST(Model, IdsInDocumentOrder) {
  Table t{mkid(1), std::nullopt,
          {Row{mkid(2), true, {Cell{mkid(3), 1, 1, {build::P(4)}}, Cell{mkid(5), 1, 1, {build::P(6), build::P(7)}}}},
           Row{mkid(8), false, {Cell{mkid(9), 1, 1, {build::P(10)}}}}}};
  // Ids rise in the order expected from the walk, so a wrong step shows as a number out of place.
  // The heading's nested footnotes, 21 to 24, come before the clause body at 25.
  Clause c{mkid(20), std::nullopt, {Footnote{mkid(21), {build::P(22, {Footnote{mkid(23), {build::P(24)}}})}}},
           {Block(List{mkid(25), ListKind::legal, std::nullopt, {ListItem{mkid(26), {build::P(27)}}}})}};
  Document d;
  d.blocks = {Block(t), Block(Figure{mkid(11), std::nullopt, "", ""}), Block(c)};
  // The signature block comes after the blocks, with its introduction and the footnote there ahead
  // of the signatories.
  d.signature = SignatureBlock{mkid(30), build::P(31, {Footnote{mkid(32), {build::P(33)}}}),
                               {Signatory{mkid(34), "", "", "", std::nullopt}, Signatory{mkid(35), "", "", "", std::nullopt}}};
  std::vector<std::string> want;
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 32, 33, 34, 35})
    want.push_back(tree::I(n));
  EXPECT_EQ(texts(d.ids()), want);
  std::vector<const Id*> one;
  // Collecting from one block appends to the caller's vector; the figure contributes just its own
  // id.
  d.blocks[1].collect_ids(one);
  EXPECT_EQ(one.size(), 1u);
}

TEST(Model, PlainText) {
  // The hard break becomes a newline, while the footnote's text and the cross-reference's stored
  // "1.1" are left out.
  const std::vector<Inline> in{Text{"one", {}}, HardBreak{}, Footnote{mkid(1), {build::P(2, {Text{"note", {}}})}},
                               Text{"two", {Mark::Strong{}}}, Xref{mkid(3), XrefForm::number, std::nullopt, "1.1"}};
  EXPECT_EQ(plain_text(in), "one\ntwo");
  EXPECT_EQ(build::P(4, in).plain_text(), "one\ntwo");
}

TEST(Model, SummaryText) {
  Signatory s{mkid(1), "Acme Ltd", "Jane Doe", "Director", std::nullopt};
  EXPECT_EQ(s.summary_text(), "Acme Ltd, Jane Doe, Director");
  // An execution with default values must read the same as no execution.
  s.execution = SignatoryExecution{};
  EXPECT_EQ(s.summary_text(), "Acme Ltd, Jane Doe, Director");
  SignatoryExecution e;
  e.kind = EntityKind::individual;
  e.witness = true;
  s.execution = e;
  EXPECT_EQ(s.summary_text(), "Acme Ltd, [Individual], Jane Doe, Director, Witness");

  Signatory only{mkid(2), "", "", "", SignatoryExecution{}};
  // The second signatory's parts are trimmed and follow an ampersand. With a name the two join as
  // "Bob / Secretary"; without one the capacity stands alone.
  only.execution->second_capacity = " Secretary ";
  EXPECT_EQ(only.summary_text(), "& Secretary");
  only.execution->second_name = "Bob";
  EXPECT_EQ(only.summary_text(), "& Bob / Secretary");

  SignatoryExecution all;
  all.kind = EntityKind::fund_gp;
  all.role = "  Lender ";
  // The blank middle entry must vanish instead of leaving an empty place between commas. The
  // qes_space flag set below adds no words to the summary either.
  all.acting_through = {" GP Ltd ", "  ", "Manager"};
  all.place_date = " London ";
  all.notice_details = " n ";
  all.qes_space = true;
  Signatory full{mkid(3), "Fund", "A", "B", all};
  EXPECT_EQ(full.summary_text(), "Lender, Fund, [Fund / LP / GP Chain], GP Ltd, Manager, A, B, London, n");
  Signatory nothing{mkid(4), "", "", "", std::nullopt};
  EXPECT_EQ(nothing.summary_text(), "");
  // With no execution stored, exec() still gives a usable default value.
  EXPECT_EQ(nothing.exec(), SignatoryExecution{});
}

TEST(Model, ExecutionDefaultness) {
  SignatoryExecution e;
  EXPECT_TRUE(e.is_default());
  // A single space already counts as a set value here, although the summary trims such text.
  e.role = " ";
  EXPECT_FALSE(e.is_default());
  e = {};
  e.qes_space = true;
  EXPECT_FALSE(e.is_default());
}

TEST(Model, SafeLinks) {
  // The scheme matches in either letter case, and a leading space does not matter.
  for (const char* ok : {" HTTPS://x ", "http://a", "mailto:a", "MailTo:b@c"}) EXPECT_TRUE(is_safe_link(ok)) << ok;
  // A bare scheme with nothing after it is refused, also when padded with spaces, as are relative
  // paths and other schemes.
  for (const char* no : {"https://", "mailto:", "ftp://x", "../a.html", "", "   ", "javascript:alert(1)",
                         "https:/x", " http:// "})
    EXPECT_FALSE(is_safe_link(no)) << no;
}

TEST(Model, FontFamilies) {
  Document d;
  d.blocks.push_back(build::P(1, {font_text("Carlito"), font_text(std::nullopt)}));
  d.blocks.push_back(Clause{mkid(2), std::nullopt, {font_text("Caladea")},
                            {Block(build::P(3, {Footnote{mkid(4), {build::P(5, {font_text("Carlito")})}}}))}});
  d.signature = SignatureBlock{mkid(6), build::P(7, {font_text("")}), {Signatory{mkid(8), "", "", "", std::nullopt}}};
  // The result is sorted and free of repeats: Carlito occurs twice but is listed once, the null
  // family is absent, and the empty name is kept and sorts first.
  EXPECT_EQ(d.font_families(), (std::vector<std::string>{"", "Caladea", "Carlito"}));
}

TEST(Model, LocalJson) {
  Local l;
  EXPECT_EQ(json::write(l.to_json()), "{}");
  EXPECT_EQ(json::write(SignatoryExecution{}.to_json()), "{}");
  l.page_break_before = true;
  l.align = Align::center;
  l.indent_first_tw = -360;
  EXPECT_EQ(json::write(l.to_json()), R"({"align":"center","indent_first_tw":-360,"page_break_before":true})");
  auto back = Local::from_json(l.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, l);
  EXPECT_FALSE(Local::from_json(*json::parse(R"({"align":"left","colour":1})")));
  EXPECT_FALSE(Local::from_json(*json::parse(R"({"align":"middle"})")));
  // 2147483648 is one more than a signed 32-bit integer can hold, so it must be refused and not
  // wrapped.
  EXPECT_FALSE(Local::from_json(*json::parse(R"({"indent_left_tw":2147483648})")));
  EXPECT_FALSE(Local::from_json(*json::parse(R"({"keep_with_next":1})")));
  // An explicit null reads as an unset field, not as an error.
  EXPECT_TRUE(Local::from_json(*json::parse(R"({"align":null})"))->is_empty());
}

TEST(Model, ExecutionJson) {
  // An unknown key is accepted here and dropped on writing, whereas Local refuses one such as
  // "colour".
  auto e = SignatoryExecution::from_json(*json::parse(R"({"kind":"uk_deed","witness":true,"extra":[1]})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, EntityKind::uk_deed);
  EXPECT_TRUE(e->witness);
  EXPECT_EQ(json::write(e->to_json()), R"({"kind":"uk_deed","witness":true})");
  auto bad = SignatoryExecution::from_json(*json::parse(R"({"kind":"llc"})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown variant `llc`"), std::string::npos) << bad.error().message;
  EXPECT_FALSE(SignatoryExecution::from_json(*json::parse(R"({"acting_through":"x"})")));
  EXPECT_FALSE(SignatoryExecution::from_json(*json::parse(R"({"witness":"yes"})")));
}

TEST(Model, Enumerations) {
  EXPECT_EQ(model::xref_form_name(XrefForm::number_title), "number_title");
  EXPECT_EQ(model::list_kind_from_json("legal").value(), ListKind::legal);
  EXPECT_FALSE(model::list_kind_from_json("roman"));
  // A JSON number is refused, not taken as an index into the enumeration.
  EXPECT_FALSE(model::xref_form_from_json(3));
  EXPECT_EQ(model::entity_kind_from_json("power_of_attorney").value(), EntityKind::power_of_attorney);
}

// Three small contracts rendered to Markdown and compared byte for byte with the files in
// tests/golden/. nested.md and german.md were worked out by hand from the rendering rules
// before the renderer first ran; tables.md was written by the renderer and then checked line
// by line against the rules.
// On a mismatch the rendered text is written to golden_actual_<name> in the working
// directory for comparison.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "doc_builders.hpp"
#include "ov_model/markdown.hpp"

using namespace build;

namespace {

Inline XD(int target, XrefForm form, std::optional<std::string> shown) {
  return Xref{mkid(target), form, std::string("deal/other"), std::move(shown)};
}

// Nested clauses, a clause with an empty heading, legal, bullet and ordered lists, footnotes
// in a heading, in a body and inside a footnote, a defined term and the signature block.
Document nested_contract() {
  Document d = D({
      Block(PT(1, "Service Agreement", "title")),
      Block(P(2, {T("This Agreement is made between "), T("Acme Ltd", {Mark::Strong{}}), T(" and "),
                  T("Beta GmbH", {Mark::Strong{}}), T(".")})),
      CT(10, "Definitions",
         {Block(P(11, {T("Agreement", {def(900)}), T(" means this agreement"),
                       Fn(12, {PT(13, "Including its schedules.")}), T(".")})),
          CT(14, "Interpretation",
             {Block(PT(15, "Headings are for convenience only.")),
              L(16, ListKind::legal,
                {I(17, {Block(PT(18, "the singular includes the plural;")),
                        L(19, ListKind::legal, {IT(20, "and vice versa;")})}),
                 IT(21, "a person includes a company.")})})}),
      C(30, {T("Services"), Fn(31, {PT(32, "As listed in Schedule 1.")})},
        {Block(PT(33, "The Supplier shall:")),
         L(34, ListKind::bullet,
           {IT(35, "perform the services;"), I(36, {Block(PT(37, "report monthly")), Block(PT(38, "in writing."))})}),
         C(39, {},
           {Block(P(40, {T("Each party bears its own costs"),
                         Fn(41, {P(42, {T("Save as agreed"), Fn(43, {PT(44, "In writing.")})}),
                                 PT(45, "See clause 1.")})}))}),
         CT(46, "Term", {L(47, ListKind::ordered, {IT(48, "first year;"), IT(49, "second year.")})})}),
  });
  d.signature = SignatureBlock{mkid(60), PT(61, "Signed by the parties:"),
                               {Signatory{mkid(62), "Acme Ltd", "Jane Doe", "Director", std::nullopt},
                                Signatory{mkid(63), "Beta GmbH", "Max Muster", "CEO", std::nullopt}}};
  return d;
}

// Tables with row and column spans, and cross-references in every form to every kind of
// target, with page numbers from the lookup.
Document tables_contract() {
  using F = XrefForm;
  Document d = D({
      CT(10, "Prices",
         {Block(P(11, {T("The prices are set out in the table below"), Fn(12, {PT(13, "Excluding VAT.")}), T(".")})),
          Tab(14, {R(15, {CeT(16, "Item"), CeT(17, "Price", 2)}),
                   R(18, {CeT(19, "Base", 1, 2), CeT(20, "Net"), CeT(21, "Gross")}),
                   R(22, {CeT(23, "100"), CeT(24, "119 | incl.")}),
                   R(25, {Ce(26, {Block(PT(27, "Extras")), Block(PT(28, "per hour"))}), CeT(29, "see below", 3)})}),
          L(30, ListKind::legal, {IT(31, "first"), IT(32, "second")})}),
      CT(40, "References",
         {Block(P(41, {T("Number: "), X(10), T("; title: "), X(10, F::title), T("; both: "), X(10, F::number_title),
                       T("; page: "), X(10, F::page), T(".")})),
          Block(P(42, {T("Footnote "), X(12), T(", item "), X(32), T(" ("), X(32, F::number_title), T("), table "),
                       X(14), T(", row page "), X(18, F::page), T(", cell title "), X(20, F::title), T(".")})),
          Block(P(43, {T("Signatory page "), X(62, F::page), T(", paragraph page "), X(11, F::page), T(", missing "),
                       X(99), T(", missing page "), X(99, F::page), T(".")})),
          Block(P(44, {T("Elsewhere "), XD(99, F::number, "4.2"), T(" and "), XD(98, F::page, std::nullopt),
                       T(".")}))}),
  });
  d.signature = SignatureBlock{mkid(60), PT(61, "Signed:"), {Signatory{mkid(62), "Acme Ltd", "", "", std::nullopt}}};
  return d;
}

// German, numbered by the German section preset, with legal lists three levels deep and
// references to their items.
Document german_contract() {
  Document d = D(
      {Block(PT(1, "Dienstleistungsvertrag", "title")),
       CT(10, "Begriffe",
          {Block(P(11, {T("Leistungen", {def(901)}), T(" sind alle Arbeiten nach diesem Vertrag.")})),
           CT(12, "Pflichten",
              {Block(PT(13, "Der Anbieter ist verpflichtet,")),
               L(14, ListKind::legal,
                 {I(15, {Block(PT(16, "die Leistungen sorgf\u00e4ltig zu erbringen,")),
                         L(17, ListKind::legal,
                           {IT(18, "fristgerecht und"),
                            I(19, {Block(PT(20, "vollst\u00e4ndig,")),
                                   L(21, ListKind::legal, {IT(22, "einschlie\u00dflich Nebenarbeiten,")})})})}),
                  IT(23, "den Kunden zu informieren.")})})}),
       CT(30, "Haftung",
          {Block(P(31, {T("Es gilt "), X(19), T(" sowie "), X(23, XrefForm::number_title), T("; siehe "),
                        X(12, XrefForm::number_title), T(" und "), X(22), T(".")})),
           Block(PT(32, "H\u00f6here Gewalt bleibt vorbehalten.", "quote"))})},
      "de");
  d.house = NumberingPreset(NumberingPreset::GermanSection).apply(std::nullopt);
  return d;
}

std::string render(const Document& d) {
  const std::map<std::string, std::uint32_t> pages = {{tree::I(10), 3}, {tree::I(14), 4}, {tree::I(60), 9}};
  return ov_model::markdown::markdown(d, [&pages](const Id& id) -> std::optional<std::uint32_t> {
    auto it = pages.find(std::string(id.str()));
    if (it == pages.end()) return std::nullopt;
    return it->second;
  });
}

std::string golden(const std::string& name) {
  std::ifstream in(std::string(OV_SOURCE_DIR) + "/ov-model/tests/golden/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void check(const std::string& name, const Document& d) {
  const std::string out = render(d);
  const std::string want = golden(name);
  if (out != want) std::ofstream("golden_actual_" + name, std::ios::binary) << out;
  ASSERT_FALSE(want.empty()) << "golden file " << name << " is missing";
  EXPECT_EQ(out, want);
  // The same document renders to the same bytes again.
  EXPECT_EQ(render(d), out);
}

}  // namespace

TEST(MarkdownGolden, NestedClausesListsAndFootnotes) { check("nested.md", nested_contract()); }
TEST(MarkdownGolden, TablesAndCrossReferences) { check("tables.md", tables_contract()); }
TEST(MarkdownGolden, GermanLegalLists) { check("german.md", german_contract()); }

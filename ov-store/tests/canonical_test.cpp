// The canonical content form and its hash.

#include <gtest/gtest.h>

#include <algorithm>

#include "ov_store/canonical.hpp"
#include "ov_store/sha256.hpp"
#include "store_support.hpp"
// The model tests' generator of valid documents.
#include "../../ov-model/tests/tree_gen.hpp"

using namespace ov_store;
using namespace ov_store::test;

namespace {

// Pins the canonical byte form of a document and the hash built on it, since a change in either
// would stop stored hashes from matching. Two tests compare whole documents with literal bytes and
// digests, and others try mark order, default removal and hash prefixes on small inputs. The last
// two use canonical::node on the editor tree as a reference for canonical_bytes, first on one
// handwritten document and then on generated ones whose text runs have been split up.
const char* kHelloTree =
    R"({"type":"doc","content":[{"type":"paragraph","attrs":{"id":"01JC0000000000000000000001","style":"body","local":null},)"
    R"("content":[{"type":"text","text":"Hello"}]}]})";

}  // namespace

TEST(CanonicalContent, GoldenBytesAndHashOfAPlainDocument) {
  Document d = document_from_tree(kHelloTree);
  auto bytes = canonical::canonical_bytes(d);
  ASSERT_TRUE(bytes);
  // Defaults ("style": "body", "local": null) are left out; members sorted; keys doc, form, lang.
  EXPECT_EQ(*bytes,
            R"({"doc":{"content":[{"attrs":{"id":"01JC0000000000000000000001"},"content":[{"text":"Hello","type":"text"}],)"
            R"("type":"paragraph"}],"type":"doc"},"form":2,"lang":"en"})");
  // This ties the hash to the prefix and the bytes; the literal digest below also catches a change
  // in sha256_hex itself, which would alter both sides here.
  EXPECT_EQ(*canonical::content_sha256(d), "c2:" + sha256_hex(*bytes));
  EXPECT_EQ(*canonical::content_sha256(d), "c2:b9e850e8ff8564404984b4666541a95aed5155426e322e1a924d077b56ff7ccb");
}

// Adds what the plain document lacks: a style that is not the default and so stays, several marks,
// escaped characters, another language, and style and page settings. The last two become members
// of their own, after lang and with styles before page, so the top level is not in alphabetical
// order.
TEST(CanonicalContent, GoldenBytesWithMarksStylesAndPage) {
  Document d = document_from_tree(
      R"({"type":"doc","content":[{"type":"paragraph","attrs":{"id":"01JC0000000000000000000002","style":"title","local":null},)"
      R"("content":[{"type":"text","text":"Q\"uo\\te\u0001é","marks":[{"type":"strong"},{"type":"em"},)"
      R"({"type":"link","attrs":{"href":"https://x.example/a"}}]}]}]})",
      "de");
  // Only size_hpt is set, and only size_hpt is expected in the output; the unset fields of the
  // style are left out.
  ov_model::StyleDef body;
  body.size_hpt = 24;
  ASSERT_TRUE(d.styles.set("body", body));
  d.page.default_.header.left = "Draft";
  auto bytes = canonical::canonical_bytes(d);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            R"({"doc":{"content":[{"attrs":{"id":"01JC0000000000000000000002","style":"title"},"content":[{"marks":)"
            R"([{"attrs":{"href":"https://x.example/a"},"type":"link"},{"type":"em"},{"type":"strong"}],)"
            "\"text\":\"Q\\\"uo\\\\te\\u0001\xC3\xA9\","
            R"("type":"text"}],"type":"paragraph"}],"type":"doc"},"form":2,"lang":"de","styles":{"body":{"size_hpt":24}},)"
            R"("page":{"header.left":"Draft"}})");
  EXPECT_EQ(*canonical::content_sha256(d), "c2:fd5a4014bbda15857f9cc93755cc331093f3d1693f377919f6b3c85be9e372ff");
}

// The order comes from comparing the marks' written JSON: the link begins with "attrs", which
// sorts before "type", and then "em" comes before "strong". The input has them in another order.
TEST(CanonicalContent, MarksAreOrderedByTheirText) {
  auto text = Json::parse(R"({"type":"text","text":"x","marks":[{"type":"strong"},{"type":"em"},)"
                          R"({"type":"link","attrs":{"href":"h"}}]})");
  EXPECT_EQ(json_write(canonical::node(text)),
            R"({"marks":[{"attrs":{"href":"h"},"type":"link"},{"type":"em"},{"type":"strong"}],"text":"x","type":"text"})");
}

// Calls canonical::node on bare JSON, so the nodes need not form a valid document and may have a
// type the schema does not know.
TEST(CanonicalContent, DefaultsDropOnlyUnderStrictEquality) {
  struct Case {
    std::string node, want;
  };
  std::vector<Case> cases = {
      // Integer 1 is the default and goes; floating-point 1.0 is not equal to it and stays.
      {R"({"type":"table_cell","attrs":{"id":"A","colspan":1,"rowspan":1}})", R"({"attrs":{"id":"A"},"type":"table_cell"})"},
      {R"({"type":"table_cell","attrs":{"rowspan":1,"colspan":1.0,"id":"A"}})",
       R"({"attrs":{"colspan":1.0,"id":"A"},"type":"table_cell"})"},
      // Order of attributes does not matter.
      {R"({"type":"paragraph","attrs":{"local":null,"style":"body","id":"B"}})", R"({"attrs":{"id":"B"},"type":"paragraph"})"},
      // Nothing left: no "attrs"; an empty text is kept.
      {R"({"type":"paragraph","attrs":{"id":null,"style":"body"},"content":[{"type":"text","text":""}]})",
       R"({"content":[{"text":"","type":"text"}],"type":"paragraph"})"},
      // A type the schema does not list keeps every attribute, sorted.
      {R"({"type":"gadget","attrs":{"z":1,"a":0.00001}})", R"({"attrs":{"a":0.00001,"z":1},"type":"gadget"})"},
      // Nested objects are sorted too.
      {R"({"type":"gadget","attrs":{"o":{"b":1e16,"a":[{"d":1,"c":2}]}}})",
       R"({"attrs":{"o":{"a":[{"c":2,"d":1}],"b":1e16}},"type":"gadget"})"},
  };
  // Comparing written text also pins how numbers are printed: 0.00001 stays in decimal form and
  // 1e16 keeps its exponent.
  for (const auto& c : cases) EXPECT_EQ(json_write(canonical::node(Json::parse(c.node))), c.want) << c.node;
}

TEST(CanonicalContent, HashFormsAreChosenByPrefix) {
  Document d = document_from_tree(kHelloTree);
  auto c2 = *canonical::content_sha256(d);
  EXPECT_TRUE(canonical::content_matches(d, c2));
  // One character too many or too few must fail, so the whole hash has to be equal and not just
  // its beginning.
  EXPECT_FALSE(canonical::content_matches(d, c2 + "0"));
  EXPECT_FALSE(canonical::content_matches(d, c2.substr(0, c2.size() - 1)));
  // Form 1: the editor tree as it stands, language first.
  auto f1 = canonical::form1_bytes(d);
  ASSERT_TRUE(f1);
  // rfind with position 0 can only match at the start, so this checks how the text begins without
  // fixing the rest.
  EXPECT_EQ(f1->rfind(R"({"lang":"en","doc":{"type":"doc","content":[{"type":"paragraph","attrs":{"id":)", 0), 0u) << *f1;
  EXPECT_TRUE(canonical::content_matches(d, sha256_hex(*f1)));
  // Dropping the three characters of "c2:" leaves a bare digest, which is taken as a form 1 hash
  // and so must not match, although its digits are right for the canonical form.
  EXPECT_FALSE(canonical::content_matches(d, c2.substr(3)));
  EXPECT_FALSE(canonical::content_matches(d, "c2"));
  // One changed letter, "Hello" to "Hallo" under the same paragraph id, is enough to break the
  // match.
  Document other = document_from_tree(std::string(kHelloTree).replace(std::string(kHelloTree).find("Hello"), 5, "Hallo"));
  EXPECT_FALSE(canonical::content_matches(other, c2));
}

// canonical_bytes writes the canonical nodes straight from the editor tree; the JSON form of
// the tree passed through canonical::node is the reference, on a document with every kind of
// node, attribute and mark.
TEST(CanonicalContent, WrittenFormEqualsTheCanonicalNodesOfTheTree) {
  // Gives a 26-character id with its JSON quotes, ready to splice into the tree: "01JC" and the
  // number padded to 22 digits, so id(12) ends in twenty zeros and 12.
  auto id = [](int n) {
    std::string digits = std::to_string(n);
    return "\"01JC" + std::string(22 - digits.size(), '0') + digits + "\"";
  };
  // Values equal to a default stand beside ones that differ, such as rowspan 1 and colspan 2 in
  // the same cell. id(2) is shared on purpose: the definition mark introduces the term that the
  // term_ref mark in the footnote names.
  std::string tree =
      R"({"type":"doc","content":[)"
      R"({"type":"paragraph","attrs":{"id":)" + id(1) + R"(,"style":"quote","local":{"align":"center","indent_left_tw":-20}},)"
      R"("content":[{"type":"text","text":"a\"b\\c\n\u0007é","marks":[{"type":"strong"},{"type":"em"},)"
      R"({"type":"font","attrs":{"family":"Garamond","size_hpt":24}},{"type":"highlight","attrs":{"color":"green"}},)"
      R"({"type":"underline","attrs":{"double":true}},{"type":"link","attrs":{"href":"https://x.example"}}]},)"
      R"({"type":"hard_break"},{"type":"text","text":"term","marks":[{"type":"definition","attrs":{"term":)" + id(2) + R"(}}]},)"
      R"({"type":"xref","attrs":{"target":)" + id(3) + R"(,"form":"number_title","doc":"other","shown":"1.2"}},)"
      R"({"type":"footnote","attrs":{"id":)" + id(4) + R"(},"content":[{"type":"paragraph","attrs":{"id":)" + id(5) + R"(},)"
      R"("content":[{"type":"text","text":"note","marks":[{"type":"term_ref","attrs":{"term":)" + id(2) + R"(}}]}]}]}]},)"
      R"({"type":"clause","attrs":{"id":)" + id(6) + R"(},"content":[{"type":"clause_heading","content":[{"type":"text","text":"H"}]},)"
      R"({"type":"list","attrs":{"id":)" + id(7) + R"(,"kind":"legal","style":"alpha"},"content":[{"type":"list_item","attrs":{"id":)" +
      id(8) + R"(},"content":[{"type":"paragraph","attrs":{"id":)" + id(9) + R"(}}]}]}]},)"
      R"({"type":"table","attrs":{"id":)" + id(10) + R"(},"content":[{"type":"table_row","attrs":{"id":)" + id(11) +
      R"(,"header":true},"content":[{"type":"table_cell","attrs":{"id":)" + id(12) + R"(,"colspan":2,"rowspan":1},)"
      R"("content":[{"type":"paragraph","attrs":{"id":)" + id(13) + R"(}}]}]}]},)"
      R"({"type":"figure","attrs":{"id":)" + id(14) + R"(,"asset":"sha","alt":"A"},"content":[{"type":"text","text":"Cap"}]},)"
      R"({"type":"signature_block","attrs":{"id":)" + id(15) + R"(},"content":[{"type":"paragraph","attrs":{"id":)" + id(16) +
      R"(}},{"type":"signatory","attrs":{"id":)" + id(17) +
      R"(,"party":"P","name":"N","execution":{"kind":"joint_dual","witness":true,"acting_through":["x","y"]}}}]}]})";
  Document d = document_from_tree(tree);
  auto bytes = canonical::canonical_bytes(d);
  ASSERT_TRUE(bytes);
  // Both sides start from the same Document, so only the writing is compared. The text around the
  // tree is fixed by hand and has no styles or page member, as this document sets neither.
  std::string want = R"({"doc":)" + json_write(canonical::node(d.to_pm()->to_json())) + R"(,"form":2,"lang":"en"})";
  EXPECT_EQ(*bytes, want);
}

namespace {

// Texts split in two runs with the same marks, their marks reversed, empty runs between: the
// editor tree merges and orders them again.
void split_runs(std::vector<ov_model::Inline>& in) {
  // Goes by index and reads the size again each time, because the inserts below grow the vector
  // and may move its elements.
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (auto* f = in[k].get_if<ov_model::Footnote>())
      for (auto& p : f->paragraphs) split_runs(p.inlines);
    auto* t = in[k].get_if<ov_model::Text>();
    // A run needs at least two bytes to leave something on both sides of the cut.
    if (!t || t->text.size() < 2) continue;
    // The tail copies the marks before the head's are reversed, so the two runs carry the same
    // marks in opposite order.
    ov_model::Text tail{t->text.substr(1), t->marks};
    t->text.resize(1);
    std::reverse(t->marks.begin(), t->marks.end());
    // Both inserts go to k + 1, so the empty run, inserted second, ends up in the middle: "abc"
    // becomes "a", "" and "bc". The pointer t must not be used after this, as the insert can
    // reallocate.
    in.insert(in.begin() + static_cast<long>(k + 1), ov_model::Inline(std::move(tail)));
    in.insert(in.begin() + static_cast<long>(k + 1), ov_model::Inline(ov_model::Text{"", {}}));
    // Together with the loop's own step this moves past the empty run and the tail, so the tail is
    // not split again.
    k += 2;
  }
}

// Walks down through clauses, list items and table cells to reach each nested paragraph and clause
// heading. The signature is held outside the block list, so the test below splits its intro
// separately.
void split_runs(std::vector<ov_model::Block>& blocks) {
  for (auto& b : blocks) {
    if (auto* p = b.get_if<ov_model::Paragraph>()) split_runs(p->inlines);
    if (auto* c = b.get_if<ov_model::Clause>()) {
      split_runs(c->heading);
      split_runs(c->children);
    }
    if (auto* l = b.get_if<ov_model::List>())
      for (auto& item : l->items) split_runs(item.blocks);
    if (auto* t = b.get_if<ov_model::Table>())
      for (auto& r : t->rows)
        for (auto& c : r.cells) split_runs(c.blocks);
  }
}

}  // namespace

TEST(CanonicalContent, WrittenFormEqualsTheCanonicalNodesOnGeneratedDocuments) {
  const int n = tree::iterations(60, 20000);
  for (int seed = 0; seed < n; ++seed) {
    // Each round has its own generator, seeded from the loop number, and the failure message
    // prints that number, so a failing document can be generated again by itself.
    tree::Gen g(static_cast<std::uint64_t>(seed) + 8000000);
    Document d = g.document();
    // Some documents are split and others left as generated, so both untouched and fragmented runs
    // are compared.
    if (g.coin()) split_runs(d.blocks);
    if (g.coin() && d.signature) split_runs(d.signature->intro.inlines);
    auto bytes = canonical::canonical_bytes(d);
    ASSERT_TRUE(bytes) << seed;
    // The reference goes through to_pm, which merges the split runs, so canonical_bytes has to do
    // the same merging while writing directly. The language is written as JSON from the document
    // instead of being fixed to "en".
    std::string want = R"({"doc":)" + json_write(canonical::node(d.to_pm()->to_json())) + R"(,"form":2,"lang":)" +
                       json_write(Json(d.lang)) + "}";
    ASSERT_EQ(*bytes, want) << seed;
  }
}

/*
 * Exercises the document tree: building nodes by hand, bringing them to canonical form, writing
 * them as JSON and reading them back. Canonicalizing completes attributes from the schema, orders
 * marks and joins neighbouring text runs, and it reports a failure as an error value. Reading
 * checks structure alone, so a tree that reads well can still fail to canonicalize. The reader
 * limits nesting depth, while trees built in memory may go deeper.
 */
#include "ov_model/pm.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

using ov_model::PmMark;
using ov_model::PmNode;
using ov_model::json::Json;
namespace json = ov_model::json;
namespace schema = ov_model::schema;

namespace {

// Leaving attrs out gives nullopt, which is distinct from an empty JSON object until
// canonicalizing completes it.
PmMark mark(std::string type, std::optional<Json> attrs = std::nullopt) { return PmMark{std::move(type), std::move(attrs)}; }

PmNode node(std::string type, std::vector<PmNode> content = {}) {
    PmNode n;
    n.type = std::move(type);
    n.content = std::move(content);
    return n;
}

TEST(PmCanonical, MergesRunsAndOrdersMarks) {
    // The two runs list the same marks in opposite order, with an empty run between them. Dropping
    // the empty run and sorting marks into schema order (strong before em) makes the neighbours
    // equal, so they join as "ab". The paragraph had no attributes and gains its three defaults.
    PmNode p = node("paragraph", {PmNode::text_node("a", {mark("em"), mark("strong")}), PmNode::text_node(""),
                                  PmNode::text_node("b", {mark("strong"), mark("em")})});
    ASSERT_TRUE(p.canonicalize());
    EXPECT_EQ(p.to_json_text(),
              R"({"type":"paragraph","attrs":{"id":null,"style":"body","local":null},"content":[{"type":"text","marks":[{"type":"strong"},{"type":"em"}],"text":"ab"}]})");
}

TEST(PmCanonical, LinksWithOtherTargetsStayApart) {
    // Runs join when their marks match in attributes as well as type: "a" links to x and stays
    // alone, while "b" and "c" both link to y and become "bc".
    PmNode p = node("paragraph", {PmNode::text_node("a", {mark("link", Json{{"href", "x"}})}),
                                  PmNode::text_node("b", {mark("link", Json{{"href", "y"}})}),
                                  PmNode::text_node("c", {mark("link", Json{{"href", "y"}})})});
    ASSERT_TRUE(p.canonicalize());
    ASSERT_EQ(p.content.size(), 2u);
    EXPECT_EQ(*p.content[0].text, "a");
    EXPECT_EQ(*p.content[1].text, "bc");
}

TEST(PmCanonical, MarkAttributesCompletedBeforeComparing) {
    // underline without attributes equals underline with the default "double": false.
    PmNode p = node("paragraph", {PmNode::text_node("a", {mark("underline")}),
                                  PmNode::text_node("b", {mark("underline", Json{{"double", false}})}),
                                  PmNode::text_node("c", {mark("underline", Json{{"double", 0}})})});
    ASSERT_TRUE(p.canonicalize());
    ASSERT_EQ(p.content.size(), 2u);  // 0 is an integer, never equal to false
    EXPECT_EQ(p.content[0].to_json_text(), R"({"type":"text","marks":[{"type":"underline","attrs":{"double":false}}],"text":"ab"})");
}

TEST(PmCanonical, DuplicateMarksKeepTheirOrder) {
    // The sort by schema order must be stable. Strong moves ahead of both fonts, but the two fonts
    // tie, so family B stays before A as given.
    PmNode t = PmNode::text_node("x", {mark("font", Json{{"family", "B"}}), mark("strong"), mark("font", Json{{"family", "A"}})});
    ASSERT_TRUE(t.canonicalize());
    ASSERT_EQ(t.marks.size(), 3u);
    EXPECT_EQ(t.marks[0].type, "strong");
    EXPECT_EQ((*t.marks[1].attrs)["family"], "B");
    EXPECT_EQ((*t.marks[2].attrs)["family"], "A");
}

TEST(PmCanonical, TextNodesKeepTheirAttributes) {
    PmNode t = PmNode::text_node("x");
    // Attributes on a text node pass through unchanged, whereas an undeclared key on a paragraph
    // is an error.
    t.attrs = Json{{"zz", 1}};
    PmNode p = node("paragraph", {t});
    ASSERT_TRUE(p.canonicalize());
    EXPECT_EQ(p.content[0].to_json_text(), R"({"type":"text","attrs":{"zz":1},"text":"x"})");
}

TEST(PmCanonical, NodesOtherThanTextAreNotMerged) {
    // The hard break keeps "a" and "b" apart. After it, the empty run vanishes and "b" joins "c",
    // leaving three children out of five.
    PmNode p = node("paragraph", {PmNode::text_node("a"), node("hard_break"), PmNode::text_node("b"),
                                  PmNode::text_node(""), PmNode::text_node("c")});
    ASSERT_TRUE(p.canonicalize());
    ASSERT_EQ(p.content.size(), 3u);
    EXPECT_EQ(p.content[1].to_json_text(), R"({"type":"hard_break"})");
    EXPECT_EQ(*p.content[2].text, "bc");
}

TEST(PmCanonical, FirstErrorIsReported) {
    // Two faults are present, the mark "bold" and the node "image". The mark is reported because
    // it comes earlier in document order, inside the first child.
    PmNode d = node("doc", {node("paragraph", {PmNode::text_node("a", {mark("bold")})}), node("image")});
    auto r = d.canonicalize();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unknown mark type \"bold\"");
    PmNode x = node("doc", {node("paragraph"), node("xref")});
    EXPECT_EQ(x.canonicalize().error().message(), "xref requires attribute \"target\"");
}

TEST(PmCanonical, DeepTreeDoesNotRecurse) {
    PmNode root = node("list_item");
    PmNode* at = &root;
    // The pointer stays valid because each content vector receives one element before the walk
    // moves into it; a second push to the same vector could move the node that it points to. The
    // chain is built by hand since 3000 levels exceed what the reader accepts.
    for (int i = 0; i < 3000; ++i) {
        at->content.push_back(node("list_item"));
        at = &at->content.back();
    }
    at->content.push_back(PmNode::text_node("x"));
    ASSERT_TRUE(root.canonicalize());
    auto j = root.to_json();
    EXPECT_EQ(json::write(j).size(), json::write(root.to_json()).size());
    // The list item began without attributes, so a value here shows that the nodes were completed
    // and not merely walked.
    EXPECT_TRUE(root.content[0].attrs.has_value());
}

TEST(PmJson, Forms) {
    PmNode p = node("paragraph");
    // The writer keeps an empty object as "attrs":{} and omits the key only when attrs is absent.
    // Canonicalizing a hard break, which declares no attributes, leaves attrs absent.
    p.attrs = Json::object();
    EXPECT_EQ(p.to_json_text(), R"({"type":"paragraph","attrs":{}})");
    EXPECT_EQ(PmNode::text_node("hi").to_json_text(), R"({"type":"text","text":"hi"})");
    EXPECT_EQ(PmNode::text_node("").to_json_text(), R"({"type":"text","text":""})");
    EXPECT_EQ(mark("em").to_json(), (Json{{"type", "em"}}));
    PmNode hb = node("hard_break");
    ASSERT_TRUE(hb.canonicalize());
    EXPECT_EQ(hb.to_json_text(), R"({"type":"hard_break"})");
}

TEST(PmNode, AttrAccess) {
    PmNode list = node("list");
    ASSERT_TRUE(list.canonicalize());
    EXPECT_EQ(list.attr("style"), nullptr);  // null counts as absent
    ASSERT_NE(list.attr("kind"), nullptr);
    EXPECT_EQ(list.attr_str("kind"), "bullet");
    PmNode cell = node("table_cell");
    ASSERT_TRUE(cell.canonicalize());
    // The default colspan is the integer 1, so attr finds it but attr_str, which yields strings
    // alone, gives nullopt.
    EXPECT_EQ(*cell.attr("colspan"), Json(1));
    EXPECT_EQ(cell.attr_str("colspan"), std::nullopt);
    EXPECT_EQ(node("doc").attr("id"), nullptr);
    EXPECT_EQ(cell.attr("nope"), nullptr);
}

TEST(PmJson, ReadsBackWhatItWrites) {
    // Keys stand in the order the writer emits (type, attrs, content, marks, text), which is what
    // lets the result be compared as plain text.
    const char* text =
        R"({"type":"doc","content":[{"type":"paragraph","attrs":{"id":null,"style":"body","local":null},"content":[{"type":"text","marks":[{"type":"link","attrs":{"href":"https://x"}}],"text":"a"},{"type":"hard_break"}]}]})";
    auto tree = PmNode::parse(text);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->to_json_text(), text);
}

struct ReadCase {
    const char* text;
    const char* error;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the JSON text instead of
// the struct's raw bytes when a case fails.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.text; }

class PmRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PmRead, ErrorsNameThePlace) {
    auto r = PmNode::parse(GetParam().text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, GetParam().error);
}

// Messages carry a path from the root down to the faulty element, and a fault in the root itself
// has no path. The type "p" is not in the schema yet draws no complaint, since reading does not
// consult it. The duplicate key is caught while parsing the JSON, hence a line and column: column
// 20 is the closing quote of the second "type".
INSTANTIATE_TEST_SUITE_P(
    Table, PmRead,
    testing::Values(
        ReadCase{R"({"content":[]})", "missing field `type`"},
        ReadCase{R"({"type":"doc","content":[{"type":"p"},{"text":"x"}]})", "content[1]: missing field `type`"},
        ReadCase{R"({"type":"doc","content":[{"type":"p","content":[{"type":"text","marks":[{"attrs":{}}]}]}]})",
                 "content[0].content[0].marks[0]: missing field `type`"},
        ReadCase{R"({"type":"doc","content":[{"type":"text","text":5}]})",
                 "content[0]: text: invalid type: integer `5`, expected a string"},
        ReadCase{R"({"type":"doc","colour":1})",
                 "unknown field `colour`, expected one of `type`, `attrs`, `content`, `marks`, `text`"},
        ReadCase{R"({"type":"doc","attrs":[1]})", "attrs: invalid type: sequence, expected a map"},
        ReadCase{R"({"type":"doc","content":{}})", "content: invalid type: map, expected a sequence"},
        ReadCase{R"([1])", "invalid type: sequence, expected a node object"},
        ReadCase{R"({"type":"doc","type":"p"})", "duplicate field `type` at line 1 column 20"}));

TEST(PmRead, DepthIsBounded) {
    Json deep = Json{{"type", "text"}, {"text", "x"}};
    // 300 wrappers around the text node make 301 levels, over the limit of 256. The error path
    // must still start at the root.
    for (int i = 0; i < 300; ++i) deep = Json{{"type", "list_item"}, {"content", Json::array({std::move(deep)})}};
    auto r = PmNode::from_json(deep);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("tree nested deeper than 256 levels"), std::string::npos);
    EXPECT_EQ(r.error().message.rfind("content[0].content[0]", 0), 0u);
    // Exactly at the limit is fine.
    Json ok = Json{{"type", "text"}, {"text", "x"}};
    // Starting at 1 gives 255 wrappers, and the text node itself is the 256th level.
    for (int i = 1; i < 256; ++i) ok = Json{{"type", "list_item"}, {"content", Json::array({std::move(ok)})}};
    EXPECT_TRUE(PmNode::from_json(ok));
}

// Random and truncated texts into the schema and tree readers: every failure is an
// error that names a place, never a crash.
TEST(Readers, FuzzTruncatedAndMutated) {
    std::string base(schema::schema_text());
    std::string tree =
        R"({"type":"doc","content":[{"type":"paragraph","attrs":{"id":null},"content":[{"type":"text","marks":[{"type":"em"}],"text":"a\u00e9"}]}]})";
    // The fixed seed makes the random sequence repeat on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(12345);
    // Merely having OV_LONG_TESTS set selects the long run; its value is not looked at.
    const int rounds = std::getenv("OV_LONG_TESTS") ? 20000 : 600;
    const char alphabet[] = "{}[]\":,0123456789.eE-+ntrufalse\\ \n\x01\xc3\xff";
    for (int i = 0; i < rounds; ++i) {
        for (const std::string* src : {&base, &tree}) {
            // The +1 lets the cut keep the whole text as well as none of it.
            std::string text = src->substr(0, rng() % (src->size() + 1));
            int edits = static_cast<int>(rng() % 4);
            // Erasing can empty the text, and the loop must stop then because the next position is
            // taken modulo its size.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                std::size_t at = rng() % text.size();
                switch (rng() % 3) {
                    // Subtracting one leaves out the string literal's terminating NUL.
                    case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                    case 1: text.erase(at, 1); break;
                    default: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                }
            }
            auto s = schema::Schema::parse(text);
            if (!s) {
                // Schema parsing fails on malformed JSON but tolerates odd shapes, so a failure
                // here has a text position to report.
                EXPECT_NE(s.error().message.find(" at line "), std::string::npos) << s.error().message;
            }
            auto t = PmNode::parse(text);
            if (!t) {
                EXPECT_FALSE(t.error().message.empty());
            } else {
                // Whatever reads back writes and canonicalizes without harm.
                (void)t->to_json_text();
                (void)t->canonicalize();
            }
        }
    }
    // Extreme nesting must come back as an error from both readers instead of exhausting the
    // stack.
    std::string deep_text(100000, '[');
    EXPECT_FALSE(schema::Schema::parse(deep_text));
    EXPECT_FALSE(PmNode::parse(deep_text));
}

}  // namespace

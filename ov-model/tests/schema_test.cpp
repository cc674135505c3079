/*
 * Checks the schema that defines node and mark types: the embedded text, its parsed form and the
 * completion of attributes against it. Declaration order matters throughout, since it sets the
 * order of completed attributes and the index of each mark. Parsing rejects broken JSON but reads
 * unexpected shapes as absent or default, whereas completion is strict about unknown types,
 * unknown attributes and missing required ones. One shared parsed schema serves the callers.
 */
#include "ov_model/schema.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using ov_model::json::Json;
namespace json = ov_model::json;
namespace schema = ov_model::schema;
using schema::SchemaError;

namespace {

// Keeps the order of the list, so comparisons check declaration order as well as content.
std::vector<std::string> names(const std::vector<std::pair<std::string, schema::Spec>>& types) {
    std::vector<std::string> out;
    for (const auto& [n, s] : types) out.push_back(n);
    return out;
}

std::vector<std::string> attr_names(const schema::Spec& spec) {
    std::vector<std::string> out;
    for (const auto& [n, d] : spec.attrs) out.push_back(n);
    return out;
}

TEST(SchemaFile, EmbeddedCopyIsTheFile) {
    // Binary mode avoids newline translation, so the comparison is byte for byte. A change to
    // schema.json that does not reach the embedded copy fails here.
    std::ifstream in(std::string(OV_SOURCE_DIR) + "/ov-model/schema.json", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(schema::schema_text(), ss.str());
}

TEST(SchemaFile, KeysInOrder) {
    // Refusing duplicate keys makes a type or attribute declared twice in the file a test failure
    // rather than a silent overwrite.
    auto root = json::parse(schema::schema_text(), {.refuse_duplicate_keys = true});
    ASSERT_TRUE(root) << root.error().message;
    std::vector<std::string> top;
    for (const auto& [k, v] : root->items()) top.push_back(k);
    // This order is not alphabetical, so it holds only while the JSON type preserves the order in
    // which keys were read.
    EXPECT_EQ(top, (std::vector<std::string>{"format", "about", "nodes", "marks"}));
    EXPECT_EQ((*root)["format"], "ov-schema/1");
    EXPECT_EQ((*root)["nodes"]["doc"]["content"], "(block | clause)+ signature_block?");
    EXPECT_EQ((*root)["nodes"]["figure"]["marks"], "");
    EXPECT_EQ((*root)["marks"]["sup"]["excludes"], "sup sub");
    EXPECT_EQ((*root)["marks"]["strong"], Json::object());
    EXPECT_EQ((*root)["nodes"]["xref"]["attrs"]["target"], Json::object());
    // An absent attrs key and an attribute declared as an empty object mean different things: doc
    // has no attributes, while xref's target exists and is required.
    EXPECT_FALSE((*root)["nodes"]["doc"].contains("attrs"));
}

TEST(Schema, ParsedForm) {
    const auto& s = schema::schema();
    EXPECT_EQ(names(s.nodes),
              (std::vector<std::string>{"doc", "paragraph", "clause", "clause_heading", "list", "list_item", "table",
                                        "table_row", "table_cell", "figure", "signature_block", "signatory", "text",
                                        "footnote", "xref", "hard_break"}));
    EXPECT_EQ(names(s.marks),
              (std::vector<std::string>{"definition", "term_ref", "link", "strong", "em", "underline", "strike",
                                        "small_caps", "caps", "sup", "sub", "font", "highlight"}));
    EXPECT_EQ(attr_names(*s.node("paragraph")), (std::vector<std::string>{"id", "style", "local"}));
    EXPECT_EQ(attr_names(*s.node("signatory")),
              (std::vector<std::string>{"id", "party", "name", "capacity", "execution"}));
    EXPECT_EQ(attr_names(*s.node("xref")), (std::vector<std::string>{"target", "form", "doc", "shown"}));
    // Two layers are in play: an empty optional means the attribute has no default and must be
    // given, while an optional holding JSON null means that the default is null. Testing for a
    // value before dereferencing keeps them apart.
    EXPECT_FALSE(s.node("xref")->attrs[0].second.has_value());  // required
    ASSERT_TRUE(s.node("xref")->attrs[2].second.has_value());
    EXPECT_TRUE(s.node("xref")->attrs[2].second->is_null());   // default null
    EXPECT_TRUE(s.node("doc")->attrs.empty());
    EXPECT_EQ(*s.node("table_cell")->attrs[1].second, Json(1));
    EXPECT_EQ(attr_names(*s.mark("font")), (std::vector<std::string>{"family", "size_hpt", "color"}));
    // Marks are inclusive unless the schema says otherwise; these three are the exceptions.
    for (const auto& [name, spec] : s.marks)
        EXPECT_EQ(spec.inclusive, !(name == "definition" || name == "term_ref" || name == "link")) << name;
    // The index counts from zero, so the last of the thirteen marks is 12. Canonical mark order
    // follows these positions.
    EXPECT_EQ(s.mark_index("highlight"), 12u);
    EXPECT_EQ(s.node("nope"), nullptr);
    EXPECT_EQ(s.mark("paragraph"), nullptr);
}

// Malformed JSON is the one failure here. A missing section gives an empty list, and so does one
// of the wrong type, such as nodes given as an array.
TEST(Schema, ParseIsLenientBeyondJson) {
    auto bad = schema::Schema::parse("{\"nodes\": ");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("at line 1"), std::string::npos);
    auto empty = schema::Schema::parse(R"({"format":"x"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->nodes.empty());
    EXPECT_TRUE(empty->marks.empty());
    // Each oddity falls back on its own: an attrs array means no attributes, x has no usable
    // default and so becomes required, y keeps its array default, and the string "no" is not a
    // boolean, so m stays inclusive.
    auto odd = schema::Schema::parse(
        R"({"nodes":{"a":{"attrs":[1]},"b":{"attrs":{"x":5,"y":{"default":[1]}}}},"marks":{"m":{"inclusive":"no"},"n":{"inclusive":false}}})");
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->node("a")->attrs.empty());
    EXPECT_FALSE(odd->node("b")->attrs[0].second.has_value());
    EXPECT_EQ(*odd->node("b")->attrs[1].second, Json::array({1}));
    EXPECT_TRUE(odd->mark("m")->inclusive);
    EXPECT_FALSE(odd->mark("n")->inclusive);
    EXPECT_TRUE(schema::Schema::parse(R"({"nodes":[1],"marks":"x"})")->nodes.empty());
}

// One row of the completion table. The flag mark chooses between mark and node lookup, and ok
// decides whether expected is compared with the result or with the error message.
struct CompletionCase {
    const char* what;
    bool mark;
    const char* type;
    const char* given;     // JSON text, or nullptr for no attributes
    const char* expected;  // compact JSON of the result, "none" for no attributes, or the error message
    bool ok;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.what; }

class Completion : public testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, Table) {
    const auto& c = GetParam();
    std::optional<Json> given;
    // The parse result is dereferenced unchecked, so given must be valid JSON in each row. A
    // nullptr leaves the optional empty, which lets the table tell "no attributes" from "{}".
    if (c.given != nullptr) given = *json::parse(c.given);
    auto r = c.mark ? schema::schema().complete_mark(c.type, given) : schema::schema().complete_node(c.type, given);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? std::string("ok") : r.error().message());
    if (c.ok) {
        // A successful result is itself optional: the outer layer reports success, the inner one
        // whether the type has attributes at all.
        EXPECT_EQ(*r ? json::write(**r) : "none", c.expected);
    } else {
        EXPECT_EQ(r.error().message(), c.expected);
    }
}

// A given null counts as given: it overrides the style default and even satisfies the required
// target. Output follows schema order, so rowspan given before id still comes out last, with
// colspan filled in as 1 between them. With several unknown keys the first as given is named,
// hence "z" and not "a".
INSTANTIATE_TEST_SUITE_P(
    Table, Completion,
    testing::Values(
        CompletionCase{"paragraph defaults", false, "paragraph", nullptr, R"({"id":null,"style":"body","local":null})", true},
        CompletionCase{"paragraph empty object", false, "paragraph", "{}", R"({"id":null,"style":"body","local":null})", true},
        CompletionCase{"given null kept", false, "paragraph", R"({"style":null})", R"({"id":null,"style":null,"local":null})", true},
        CompletionCase{"unknown attribute", false, "paragraph", R"({"id":null,"colour":1})", "paragraph has no attribute \"colour\"", false},
        CompletionCase{"xref without target", false, "xref", "{}", "xref requires attribute \"target\"", false},
        CompletionCase{"xref target null", false, "xref", R"({"target":null})", R"({"target":null,"form":"number","doc":null,"shown":null})", true},
        CompletionCase{"hard_break empty", false, "hard_break", "{}", "none", true},
        CompletionCase{"hard_break none", false, "hard_break", nullptr, "none", true},
        CompletionCase{"hard_break any key", false, "hard_break", R"({"id":null})", "hard_break has no attribute \"id\"", false},
        CompletionCase{"unknown node", false, "image", nullptr, "unknown node type \"image\"", false},
        CompletionCase{"unknown mark", true, "bold", nullptr, "unknown mark type \"bold\"", false},
        CompletionCase{"node name is no mark", true, "paragraph", nullptr, "unknown mark type \"paragraph\"", false},
        CompletionCase{"table_cell order", false, "table_cell", R"({"rowspan":2,"id":"01M7NZ8100CF5Y3S2S686XESGW"})", R"({"id":"01M7NZ8100CF5Y3S2S686XESGW","colspan":1,"rowspan":2})", true},
        CompletionCase{"link requires href", true, "link", nullptr, "link requires attribute \"href\"", false},
        CompletionCase{"strong none", true, "strong", nullptr, "none", true},
        CompletionCase{"font defaults", true, "font", R"({"color":"#ff0000"})", R"({"family":null,"size_hpt":null,"color":"#ff0000"})", true},
        CompletionCase{"highlight default", true, "highlight", nullptr, R"({"color":"yellow"})", true},
        CompletionCase{"quoted name escaped", false, "a\"b\n", nullptr, "unknown node type \"a\\\"b\\n\"", false},
        CompletionCase{"first unknown key in order", false, "list", R"({"z":1,"a":2})", "list has no attribute \"z\"", false}));

TEST(SchemaError, FieldsAndKinds) {
    // Callers can inspect the kind, owner and attribute without parsing the message, and errors
    // compare equal by value.
    auto r = schema::schema().complete_node("xref", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), SchemaError::Kind::MissingAttr);
    EXPECT_EQ(r.error().owner(), "xref");
    EXPECT_EQ(r.error().attr(), "target");
    EXPECT_EQ(r.error(), SchemaError::missing_attr("xref", "target"));
}

TEST(Schema, ParsedOnceAcrossThreads) {
    // The vector has its full size before any thread starts, so each thread writes its own element
    // without a lock. Joining comes before the reads, and equal addresses show that all eight got
    // the same object.
    std::vector<const schema::Schema*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &schema::schema(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace

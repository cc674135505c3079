/*
 * Pins the text the JSON writer gives, the input the parser refuses and the wording of many error
 * messages. Integers and floating-point numbers stay apart through parsing, writing and comparing,
 * and objects keep the order in which keys were added. Parser options switch on the duplicate
 * check and set the depth limit, whereas the writer must cope with values built far deeper in
 * code. The helpers tested last turn a wrong kind or an unknown field into a message.
 */
#include "ov_model/json.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using ov_model::json::Json;
namespace json = ov_model::json;

namespace {

struct FloatCase {
    double value;
    const char* text;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.text; }

class FloatWriting : public testing::TestWithParam<FloatCase> {};

// The writer uses the fewest digits that still read back as the same double, so a third ends after
// sixteen 3s.
TEST_P(FloatWriting, ShortestForm) {
    EXPECT_EQ(json::write(Json(GetParam().value)), GetParam().text);
}

// Plain decimals run from 0.00001 to just below 1e16; beyond either end the exponent form takes
// over, so 9.999e-6 has an exponent and 9999999999999998.0 has none. A whole number in plain form
// gets .0, which keeps it a float when read again. JSON has no notation for NaN or infinity, so
// these become null, and minus zero keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatWriting,
    testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.5, "0.5"}, FloatCase{0.00001, "0.00001"},
                    FloatCase{1000000000000000.0, "1000000000000000.0"}, FloatCase{1e16, "1e16"},
                    FloatCase{1.5e-7, "1.5e-7"}, FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"},
                    FloatCase{std::nan(""), "null"}, FloatCase{std::numeric_limits<double>::infinity(), "null"},
                    FloatCase{-std::numeric_limits<double>::infinity(), "null"}, FloatCase{0.1, "0.1"},
                    FloatCase{-2.5, "-2.5"}, FloatCase{100.0, "100.0"}, FloatCase{123456.789, "123456.789"},
                    FloatCase{0.000012345, "0.000012345"}, FloatCase{9.999e-6, "9.999e-6"},
                    FloatCase{9999999999999998.0, "9999999999999998.0"}, FloatCase{1.25e16, "1.25e16"},
                    FloatCase{-1e21, "-1e21"}, FloatCase{1.7976931348623157e308, "1.7976931348623157e308"},
                    FloatCase{5e-324, "5e-324"}, FloatCase{1.0 / 3.0, "0.3333333333333333"}));

TEST(JsonWrite, IntegersStayApartFromFloats) {
    EXPECT_EQ(json::write(Json(1)), "1");
    EXPECT_EQ(json::write(Json(1.0)), "1.0");
    EXPECT_EQ(json::write(Json(-17)), "-17");
    EXPECT_EQ(json::write(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    // This value does not fit a signed 64-bit integer, so the writer has to tell unsigned storage
    // from signed.
    EXPECT_EQ(json::write(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    auto parsed = json::parse("[1,1.0,1e2,-3,10000000000000000]");
    ASSERT_TRUE(parsed);
    // The exponent makes 1e2 a float, which comes back as 100.0. The last number stays an integer;
    // as a float it would print as 1e16.
    EXPECT_EQ(json::write(*parsed), "[1,1.0,100.0,-3,10000000000000000]");
}

TEST(JsonWrite, StringEscapes) {
    std::string s = "q\" b\\ \b\t\n\f\r";
    s += '\x01';
    s += '\x1f';
    s += "\x7f/\xC3\xA9\xE2\x80\x9C";
    // Control characters without a short escape become a four-digit one with lower-case hex. DEL,
    // the slash and characters beyond ASCII go out unchanged.
    EXPECT_EQ(json::write(Json(s)), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA9\xE2\x80\x9C\"");
    // The length is passed because a plain C string would end at the zero byte and lose the b.
    EXPECT_EQ(json::write(Json(std::string("a\0b", 3))), "\"a\\u0000b\"");
}

TEST(JsonWrite, CompactInInsertionOrder) {
    Json v = Json::object();
    v["zeta"] = 1;
    v["alpha"] = Json::array({true, false, nullptr, "x"});
    v["mid"] = Json::object();
    v["e"] = Json::array();
    EXPECT_EQ(json::write(v), R"({"zeta":1,"alpha":[true,false,null,"x"],"mid":{},"e":[]})");
    auto back = json::parse(json::write(v));
    ASSERT_TRUE(back);
    // Compares text because json::equal ignores key order and would miss a reordering.
    EXPECT_EQ(json::write(*back), json::write(v));
}

TEST(JsonWrite, DeepValueDoesNotRecurse) {
    // Built in code, far deeper than any reader allows: the writer must still not overflow.
    Json v = Json::array();
    for (int i = 0; i < 100000; ++i) v = Json::array({std::move(v)});
    std::string out = json::write(v);
    // The first empty array and its 100000 wrappers make 100001 pairs of brackets, two characters
    // each.
    EXPECT_EQ(out.size(), 2u * 100001u);
    EXPECT_EQ(out.substr(0, 3), "[[[");
}

TEST(JsonParse, ErrorsNameThePlace) {
    auto bad = json::parse("{\"a\": 1,\n  \"b\": tru }");
    ASSERT_FALSE(bad);
    // The misspelt literal stands after a line feed, so this fails unless the parser counts lines.
    // The column itself is left open.
    EXPECT_NE(bad.error().message.find("at line 2 column"), std::string::npos) << bad.error().message;
    auto trailing = json::parse("[1] x");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().message.find("at line 1 column"), std::string::npos) << trailing.error().message;
    EXPECT_FALSE(json::parse(""));
    EXPECT_FALSE(json::parse("[1,]"));
    EXPECT_FALSE(json::parse("\"\xff\""));  // not UTF-8
    EXPECT_FALSE(json::parse("// c\n1"));  // no comments
    auto huge = json::parse("1e400");
    ASSERT_FALSE(huge);
    // Column 5 is the last character of the number. A number too large for a double is an error,
    // not infinity, which the writer would turn into null.
    EXPECT_EQ(huge.error().message, "number out of range at line 1 column 5");
}

TEST(JsonParse, DuplicateKeys) {
    const char* text = R"({"a":1,"b":{"x":1},"a":2})";
    auto refused = json::parse(text, {.refuse_duplicate_keys = true});
    ASSERT_FALSE(refused);
    // Column 22 is the closing quote of the second "a", so the error points at the key and not at
    // its value.
    EXPECT_EQ(refused.error().message, "duplicate field `a` at line 1 column 22");
    auto kept = json::parse(text);
    ASSERT_TRUE(kept);
    // Without the option the last value wins, but it takes the place of the first, ahead of b.
    EXPECT_EQ(json::write(*kept), R"({"a":2,"b":{"x":1}})");
    // The same key in different objects is no duplicate.
    EXPECT_TRUE(json::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", {.refuse_duplicate_keys = true}));
    // The two values differ in kind, yet the repeated key is enough, also in an object inside an
    // array.
    EXPECT_FALSE(json::parse(R"([{"a":1,"a":{}}])", {.refuse_duplicate_keys = true}));
}

// The limit counts open brackets: by default 256 are accepted and the 257th is refused where it
// opens, hence column 257. Text nested 100000 deep must give an error too and not exhaust the
// stack.
TEST(JsonParse, DepthIsBounded) {
    auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(json::parse(nest(256)));
    auto deep = json::parse(nest(257));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 257");
    std::string objects;
    // Objects count towards the limit just as arrays do, so 300 of them are refused.
    for (int i = 0; i < 300; ++i) objects += "{\"k\":";
    objects += "1" + std::string(300, '}');
    EXPECT_FALSE(json::parse(objects));
    EXPECT_FALSE(json::parse(nest(100000)));
    EXPECT_TRUE(json::parse(nest(10), {.max_depth = 10}));
    EXPECT_FALSE(json::parse(nest(11), {.max_depth = 10}));
}

TEST(JsonEqual, KindsAreStrict) {
    // One value held as signed and as unsigned is equal, but an integer and a float are not, even
    // at the same value.
    EXPECT_TRUE(json::equal(Json(1), Json(1u)));
    EXPECT_FALSE(json::equal(Json(1), Json(1.0)));
    // Both hold 64 set bits, so comparing after a cast would wrongly call them equal.
    EXPECT_FALSE(json::equal(Json(-1), Json(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_TRUE(json::equal(Json(0.5), Json(0.5)));
    EXPECT_TRUE(json::equal(*json::parse(R"({"a":1,"b":[1,{"c":null}]})"), *json::parse(R"({"b":[1,{"c":null}],"a":1})")));
    EXPECT_FALSE(json::equal(*json::parse(R"({"a":1})"), *json::parse(R"({"a":1,"b":2})")));
    EXPECT_FALSE(json::equal(*json::parse(R"([1,2])"), *json::parse(R"([2,1])")));
    EXPECT_FALSE(json::equal(Json("1"), Json(1)));
}

TEST(JsonHelpers, UnknownKeysAndTypes) {
    auto v = *json::parse(R"({"bold":true,"colour":"red"})");
    // The error names the first unknown key in the order of the value, and its ending depends on
    // whether several names, one or none are allowed.
    auto r = json::refuse_unknown_keys(v, {"bold", "italic"}, "struct Local");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unknown field `colour`, expected one of `bold`, `italic`");
    EXPECT_EQ(json::refuse_unknown_keys(v, {"bold"}).error().message, "unknown field `colour`, expected `bold`");
    EXPECT_EQ(json::refuse_unknown_keys(v, {}).error().message, "unknown field `bold`, there are no fields");
    EXPECT_TRUE(json::refuse_unknown_keys(v, {"colour", "bold"}));
    // The third argument says what was expected and is used when the value is no object at all.
    EXPECT_EQ(json::refuse_unknown_keys(Json(3), {"a"}, "struct Local").error().message,
              "invalid type: integer `3`, expected struct Local");

    EXPECT_EQ(json::as_bool(Json("x")).error().message, "invalid type: string \"x\", expected a boolean");
    EXPECT_EQ(json::as_string(Json(1.5)).error().message, "invalid type: floating point `1.5`, expected a string");
    // The number readers go by value, not by storage: an unsigned 7 fits a signed result, -1 has
    // no unsigned form, and an integer may be read as a float.
    EXPECT_EQ(*json::as_i64(Json(7u)), 7);
    EXPECT_FALSE(json::as_u64(Json(-1)));
    EXPECT_EQ(*json::as_f64(Json(2)), 2.0);
    ASSERT_NE(json::find(v, "colour"), nullptr);
    EXPECT_EQ(json::find(v, "nope"), nullptr);
    // A value that is no object gives null like a missing key, so a caller needs no check of its
    // kind first.
    EXPECT_EQ(json::find(Json(1), "a"), nullptr);
    EXPECT_EQ(json::in_field("local", json::missing_field("bold")).message, "local: missing field `bold`");
}

}  // namespace

/*
 * Checks how an id is parsed, printed, ordered and carried in JSON, and how a generator makes one
 * from a clock and a supply of bytes. An id holds 128 bits written as 26 characters, with the time
 * in the first ten and random bits in the other sixteen. The generator tests take time and bytes
 * from a test environment or a seed, so whole ids can be compared as fixed text. Ids made by seed
 * 7 serve the other tests as sample values.
 */
#include "ov_model/id.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ov_model/test_env.hpp"

using ov_model::Id;
using ov_model::IdGen;
using ov_model::TestEnv;
namespace json = ov_model::json;

namespace {

struct IdCase {
    const char* text;
    bool valid;
};

// GoogleTest calls this to show a case in its output; without it the struct would appear as raw
// bytes.
void PrintTo(const IdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class IdValidation : public testing::TestWithParam<IdCase> {};

// Runs each text through parse and through try_from, so the two cannot drift apart in what they
// accept.
TEST_P(IdValidation, ParseAndTryFrom) {
    const auto& c = GetParam();
    auto parsed = Id::parse(c.text);
    auto owned = Id::try_from(std::string(c.text));
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    EXPECT_EQ(owned.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(parsed->str(), c.text);
    } else {
        // The error keeps the refused text unchanged, which lets its message quote the input.
        EXPECT_EQ(parsed.error().text, c.text);
        EXPECT_EQ(owned.error().text, c.text);
    }
}

// Twenty-six characters of five bits hold 130 bits, two more than an id has, so the first
// character may not exceed 7: a 7 followed by Zs is the largest id, and a leading 8 is refused. I,
// L, O and U are outside the alphabet, and lower case is refused, not folded.
INSTANTIATE_TEST_SUITE_P(
    Table, IdValidation,
    testing::Values(IdCase{"00000000000000000000000000", true}, IdCase{"01M7NZ8100CF5Y3S2S686XESGW", true},
                    IdCase{"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
                    IdCase{"01M7NZ8100cF5Y3S2S686XESGW", false},  // one letter in lower case
                    IdCase{"0000000000000000000000000", false},   // 25
                    IdCase{"000000000000000000000000000", false},  // 27
                    IdCase{"80000000000000000000000000", false}, IdCase{"90000000000000000000000000", false},
                    IdCase{"A0000000000000000000000000", false}, IdCase{"0000000000000I000000000000", false},
                    IdCase{"0000000000000L000000000000", false}, IdCase{"0000000000000O000000000000", false},
                    IdCase{"0000000000000U000000000000", false}, IdCase{"", false},
                    IdCase{"0000000000000-000000000000", false}));

TEST(InvalidId, Message) {
    EXPECT_EQ(Id::parse("abc").error().message(), "not a ULID: \"abc\"");
    // Quotes, backslashes and line feeds in bad input are escaped, so the message stays on one
    // line.
    EXPECT_EQ(Id::parse("a\"b\\c\n").error().message(), "not a ULID: \"a\\\"b\\\\c\\n\"");
}

TEST(Id, OrderAndForms) {
    auto a = *Id::parse("01M7NZ8100CF5Y3S2S686XESGW");
    auto b = *Id::parse("01M7NZ8100EF9KPSKA3RGXNAGH");
    // Both ids share their time part, so the eleventh character decides: C sorts before E.
    EXPECT_LT(a, b);
    EXPECT_EQ(a.debug(), "Id(01M7NZ8100CF5Y3S2S686XESGW)");
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "01M7NZ8100CF5Y3S2S686XESGW");
}

// The 128 bits are cut into groups of five from the low end, so 31 fills the last character as Z
// and 32 carries into the next. Bit 63 is twelve groups plus 3, hence an 8 with twelve characters
// after it; bit 127 is 25 groups plus 2, hence a leading 4.
TEST(Id, FromBits) {
    struct Case { std::uint64_t hi, lo; const char* text; };
    const Case cases[] = {
        {0, 0, "00000000000000000000000000"},
        {0, 31, "0000000000000000000000000Z"},
        {0, 32, "00000000000000000000000010"},
        {~0ULL, ~0ULL, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
        {1ULL << 63, 0, "40000000000000000000000000"},
        {0, 1ULL << 63, "00000000000008000000000000"},
    };
    for (const auto& c : cases) {
        const Id id = Id::from_bits(c.hi, c.lo);
        EXPECT_EQ(id.str(), c.text);
        EXPECT_TRUE(Id::valid(id.str()));
    }
}

// The three ids share one time, and the third sorts before the second: ids made at the same
// instant do not sort by creation.
TEST(IdGen, SeededSequence) {
    auto gen = IdGen::seeded(7);
    EXPECT_EQ(gen.next_id().str(), "01M7NZ8100CF5Y3S2S686XESGW");
    EXPECT_EQ(gen.next_id().str(), "01M7NZ8100WTC4105TP4N04AEB");
    EXPECT_EQ(gen.next_id().str(), "01M7NZ8100EF9KPSKA3RGXNAGH");
}

TEST(IdGen, SeededIsReproducible) {
    auto a = IdGen::seeded(0);
    auto b = IdGen::seeded(0);
    for (int i = 0; i < 20; ++i) {
        auto x = a.next_id();
        EXPECT_EQ(x, b.next_id());
        EXPECT_EQ(x.str().substr(0, 10), "01M7NZ8100");
    }
}

TEST(IdGen, OverEnvironment) {
    // Zero bytes at time 0: all zeros.
    IdGen zero(TestEnv::make(0, {0}));
    EXPECT_EQ(zero.next_id().str(), "00000000000000000000000000");
    // A clock before 1970 counts as 0.
    IdGen early(TestEnv::make(-5));
    auto id = early.next_id();
    EXPECT_EQ(id.str().substr(0, 10), "0000000000");
    // Time in the first ten characters, bytes 8 and 9 then 0 to 7 in the rest.
    IdGen at(TestEnv::make(1'794'960'000'000, {0xFF}));
    // The one listed byte serves for each byte drawn, so all 80 random bits are set.
    EXPECT_EQ(at.next_id().str(), "01M7NZ8100ZZZZZZZZZZZZZZZZ");
    std::vector<std::uint8_t> bytes(16, 0);
    bytes[0] = 1;  // lowest bit of the value
    IdGen low(TestEnv::make(0, bytes));
    EXPECT_EQ(low.next_id().str(), "00000000000000000000000001");
    bytes[0] = 0;
    bytes[9] = 0x80;  // highest random bit
    IdGen high(TestEnv::make(0, bytes));
    // Bit 79 of the random part is fifteen groups of five plus 4, so it shows as the value 16,
    // written G, with fifteen characters after it.
    EXPECT_EQ(high.next_id().str(), "0000000000G000000000000000");
    // Only the low 48 bits of the time are kept.
    IdGen wrap(TestEnv::make((std::int64_t{1} << 48) + 1, {0}));
    EXPECT_EQ(wrap.next_id().str(), "00000000010000000000000000");
}

TEST(IdJson, ValueAndMapKeys) {
    auto a = *Id::parse("01M7NZ8100EF9KPSKA3RGXNAGH");
    auto b = *Id::parse("01M7NZ8100CF5Y3S2S686XESGW");
    EXPECT_EQ(json::write(ov_model::id::to_json(a)), "\"01M7NZ8100EF9KPSKA3RGXNAGH\"");
    EXPECT_EQ(*ov_model::id::id_from_json(json::Json("01M7NZ8100EF9KPSKA3RGXNAGH")), a);
    EXPECT_EQ(ov_model::id::id_from_json(json::Json("abc")).error().message, "not a ULID: \"abc\"");
    EXPECT_FALSE(ov_model::id::id_from_json(json::Json(5)));
    json::Json built = {{"id", a}};
    EXPECT_EQ(json::write(built), R"({"id":"01M7NZ8100EF9KPSKA3RGXNAGH"})");

    std::map<Id, int> m{{a, 1}, {b, 2}};
    auto j = ov_model::id::map_to_json(m, [](int v) { return json::Json(v); });
    // The map iterates in id order, so b is written first although a was listed first.
    EXPECT_EQ(json::write(j), R"({"01M7NZ8100CF5Y3S2S686XESGW":2,"01M7NZ8100EF9KPSKA3RGXNAGH":1})");
    auto read_int = [](const json::Json& v) { return json::as_i64(v); };
    auto back = ov_model::id::map_from_json<std::int64_t>(j, read_int);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(a), 1);
    auto bad = ov_model::id::map_from_json<std::int64_t>(*json::parse(R"({"nope":1})"), read_int);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "not a ULID: \"nope\"");
    // An empty array has no bad key to trip over, so this failure comes from the kind of value
    // alone.
    EXPECT_FALSE((ov_model::id::map_from_json<std::int64_t>(json::Json::array(), read_int)));
}

}  // namespace

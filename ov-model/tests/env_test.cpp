/*
 * Checks the conversion from milliseconds to calendar dates, the text forms of Date, and the two
 * environments that supply time and random bytes. The system environment can only be checked
 * within bounds, because its clock and bytes differ on each run. The test environment is checked
 * for exact values, since its clock and bytes follow from what make is given.
 */
#include "ov_model/env.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "ov_model/test_env.hpp"

using ov_model::Date;
using ov_model::utc_date;

namespace {

struct UtcCase {
    std::int64_t ms;
    Date date;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter as its
// millisecond value.
void PrintTo(const UtcCase& c, std::ostream* os) { *os << c.ms; }

class UtcDate : public testing::TestWithParam<UtcCase> {};

TEST_P(UtcDate, Table) { EXPECT_EQ(utc_date(GetParam().ms), GetParam().date) << GetParam().ms; }

// The pairs sit on either side of a day boundary: 1'794'960'000'000 is exactly 20775 days of
// 86'400'000 ms, and one millisecond less is still the day before. Negative input must round down,
// as -1 divided toward zero would give 1 January 1970. Year 2000 has a 29 February and 1900 does
// not; year 0 exists and is preceded by -1.
INSTANTIATE_TEST_SUITE_P(
    Table, UtcDate,
    testing::Values(UtcCase{0, {1970, 1, 1}}, UtcCase{-1, {1969, 12, 31}}, UtcCase{1'794'960'000'000, {2026, 11, 18}},
                    UtcCase{1'794'959'999'999, {2026, 11, 17}}, UtcCase{951'782'400'000, {2000, 2, 29}},
                    UtcCase{951'868'800'000, {2000, 3, 1}}, UtcCase{-2'203'891'200'000, {1900, 3, 1}},
                    UtcCase{-62'167'219'200'000, {0, 1, 1}}, UtcCase{-62'167'219'200'001, {-1, 12, 31}},
                    UtcCase{253'402'300'799'999, {9999, 12, 31}}));

// The 64-bit range of milliseconds spans roughly 292 million years either way, so a result with
// the wrong sign or a wrapped year misses these loose bounds.
TEST(UtcDate, ExtremesDoNotOverflow) {
    auto lo = utc_date(std::numeric_limits<std::int64_t>::min());
    auto hi = utc_date(std::numeric_limits<std::int64_t>::max());
    EXPECT_LT(lo.year, -200'000'000);
    EXPECT_GT(hi.year, 200'000'000);
}

TEST(Date, LongEnglishAndDebug) {
    EXPECT_EQ((Date{2026, 11, 18}).long_en(), "18 November 2026");
    EXPECT_EQ((Date{2026, 1, 5}).long_en(), "5 January 2026");
    EXPECT_EQ((Date{-44, 3, 15}).long_en(), "15 March -44");
    // A month outside 1 to 12 prints as a question mark, while day and year still appear.
    EXPECT_EQ((Date{2026, 13, 1}).long_en(), "1 ? 2026");
    EXPECT_EQ((Date{2026, 0, 1}).long_en(), "1 ? 2026");
    EXPECT_EQ((Date{2026, 11, 18}).debug(), "Date { year: 2026, month: 11, day: 18 }");
}

TEST(SystemEnv, ClockCalendarAndRandom) {
    auto env = ov_model::SystemEnv::shared();
    auto other = ov_model::SystemEnv::shared();
    // Despite the name, two calls to shared return two separate objects.
    EXPECT_NE(env.get(), other.get());
    EXPECT_GT(env->now_ms(), 1'700'000'000'000);
    // The local date is within a day of the UTC date.
    auto today = env->today();
    auto now = env->now_ms();
    // Local time may be ahead of or behind UTC, so the neighbouring days are accepted too.
    EXPECT_TRUE(today == utc_date(now - 86'400'000) || today == utc_date(now) || today == utc_date(now + 86'400'000))
        << today.debug();
    // Instants beyond the calendar library fall back to the UTC date.
    auto far = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(env->date_of(far), utc_date(far));
    EXPECT_EQ(env->date_of(std::numeric_limits<std::int64_t>::min()), utc_date(std::numeric_limits<std::int64_t>::min()));
    // Large buffers are filled in full (in several requests); an empty one is fine.
    std::array<std::uint8_t, 1000> buf{};
    env->fill_random(buf);
    int zeros = 0;
    for (auto b : buf) zeros += b == 0;
    // Random bytes give about 1000 / 256, or 4, zeros; a sizeable stretch left unfilled would push
    // the count past 30.
    EXPECT_LT(zeros, 30);
    std::array<std::uint8_t, 0> none{};
    env->fill_random(none);
}

TEST(TestEnv, FixedAndStream) {
    auto fixed = ov_model::TestEnv::make(42, {1, 2, 3});
    std::array<std::uint8_t, 5> buf{};
    fixed->fill_random(buf);
    // The three given bytes repeat from the start once used up.
    EXPECT_EQ(buf, (std::array<std::uint8_t, 5>{1, 2, 3, 1, 2}));
    EXPECT_EQ(fixed->now_ms(), 42);
    fixed->advance(8);
    EXPECT_EQ(fixed->now_ms(), 50);
    auto a = ov_model::TestEnv::make(0, {}, 9);
    auto b = ov_model::TestEnv::make(0, {}, 9);
    std::array<std::uint8_t, 16> x{}, y{}, z{};
    a->fill_random(x);
    b->fill_random(y);
    // The second draw from a continues its stream instead of restarting it, so z differs from x
    // although a and b began alike.
    a->fill_random(z);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
}

}  // namespace

/*
 * Supplies the time, calendar dates and random bytes from the operating system, and formats dates
 * as text. Time travels as milliseconds since the Unix epoch: now_ms reads it, date_of turns it
 * into a local date, and today chains the two. utc_date does the conversion by arithmetic alone
 * and is what date_of falls back on when the C library cannot give a local date.
 */
#include "ov_model/env.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/random.h>

namespace ov_model::env {
namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

// Rounds toward negative infinity, where `/` truncates toward zero. Times before 1970 depend on
// it: -1 ms must fall on day -1, but plain division would give day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::string Date::long_en() const {
    static constexpr const char* names[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
    // The range test guards the table index; a month outside 1 to 12 prints as "?".
    const char* name = (month >= 1 && month <= 12) ? names[month - 1] : "?";
    return std::to_string(day) + " " + name + " " + std::to_string(year);
}

std::string Date::debug() const {
    return "Date { year: " + std::to_string(year) + ", month: " + std::to_string(month) +
           ", day: " + std::to_string(day) + " }";
}

Date utc_date(std::int64_t ms) {
    // Days since 1970-01-01, then the civil date by eras of 400 years starting on 0000-03-01.
    std::int64_t z = floor_div(ms, ms_per_day) + 719'468;
    std::int64_t era = floor_div(z, 146'097);
    std::int64_t doe = z - era * 146'097;                                   // [0, 146096]
    // Takes out the leap days so that dividing by 365 gives the year of the era. For ms = 0: z =
    // 719468, era = 4, doe = 135080, yoe = 369, so y = 1969; then doy = 306, mp = 10, d = 1, m =
    // 1, and the step below makes the year 1970.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
    std::int64_t mp = (5 * doy + 2) / 153;                       // [0, 11]
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;               // [1, 31]
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;                  // [1, 12]
    // The years counted above begin in March, so January and February belong to the next calendar
    // year.
    if (m <= 2) ++y;
    return Date{static_cast<std::int32_t>(y), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)};
}

EnvHandle SystemEnv::shared() { return std::make_shared<const SystemEnv>(); }

std::int64_t SystemEnv::now_ms() const {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before the epoch reads as 0, so callers get no negative time from here.
    if (ns < 0) return 0;
    return (ns / 1'000'000'000) * 1000 + (ns % 1'000'000'000) / 1'000'000;
}

Date SystemEnv::today() const { return date_of(now_ms()); }

Date SystemEnv::date_of(std::int64_t ms) const {
    std::int64_t seconds = floor_div(ms, 1000);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // The comparison catches a time_t too narrow for the value, which would otherwise yield a
    // wrong date.
    if (static_cast<std::int64_t>(t) != seconds || localtime_r(&t, &local) == nullptr) return utc_date(ms);
    std::int64_t year = static_cast<std::int64_t>(local.tm_year) + 1900;
    if (year > INT32_MAX || year < INT32_MIN) return utc_date(ms);
    return Date{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(local.tm_mon + 1),
                static_cast<std::uint8_t>(local.tm_mday)};
}

void SystemEnv::fill_random(std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::size_t want = buffer.size() - done;
        // Linux returns requests of up to 256 bytes whole once its random pool is ready; the loop
        // still copes with shorter results.
        if (want > 256) want = 256;
        ssize_t got = getrandom(buffer.data() + done, want, 0);
        if (got < 0) {
            // A signal arrived before any bytes were delivered, so the same request is made again.
            if (errno == EINTR) continue;
            std::fprintf(stderr, "operating system random source: %s\n", std::strerror(errno));
            // There is no error result to return, so the process ends instead of handing back a
            // partly filled buffer.
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace ov_model::env

#pragma once
// The one way the document model reads the clock, the calendar and randomness.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ov_model::env {

// A calendar date (proleptic Gregorian).
struct Date {
    std::int32_t year = 1970;
    std::uint8_t month = 1;  // 1 to 12
    std::uint8_t day = 1;    // 1 to 31

    // "18 November 2026"; a month outside 1 to 12 is written "?".
    std::string long_en() const;
    // "Date { year: 2026, month: 11, day: 18 }"
    std::string debug() const;

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

// The UTC calendar date of an instant given in ms since 1970-01-01T00:00:00Z; any
// value is accepted, negative ones give dates before 1970.
Date utc_date(std::int64_t ms);

// Clock, calendar and randomness. Implementations may be used from several threads at once.
class Env {
public:
    virtual ~Env() = default;
    // Milliseconds since 1970-01-01T00:00:00Z.
    virtual std::int64_t now_ms() const = 0;
    // The current local calendar date.
    virtual Date today() const = 0;
    // The local calendar date of an instant.
    virtual Date date_of(std::int64_t ms) const = 0;
    // Fills the buffer with random bytes.
    virtual void fill_random(std::span<std::uint8_t> buffer) const = 0;
};

// A shared handle of an environment.
using EnvHandle = std::shared_ptr<const Env>;

// The operating system's clock, time zone and random source. Stateless: all handles alike.
class SystemEnv final : public Env {
public:
    static EnvHandle shared();

    std::int64_t now_ms() const override;
    Date today() const override;
    Date date_of(std::int64_t ms) const override;
    // Stops the program with "operating system random source: <error>" when the system
    // cannot supply random bytes.
    void fill_random(std::span<std::uint8_t> buffer) const override;
};

}  // namespace ov_model::env

namespace ov_model {
using env::Date;
using env::Env;
using env::EnvHandle;
using env::SystemEnv;
using env::utc_date;
}  // namespace ov_model

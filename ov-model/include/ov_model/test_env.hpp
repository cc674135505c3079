#pragma once
// An environment for tests: a clock that reads what it is set to, the UTC calendar, and
// random bytes that are either a fixed pattern or a reproducible stream.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "ov_model/env.hpp"
#include "ov_model/splitmix.hpp"

namespace ov_model::env {

class TestEnv final : public Env {
public:
    // Random bytes: the pattern repeated from its start on every call; an empty pattern
    // gives a reproducible SplitMix64 stream from `seed` instead (different on each call).
    explicit TestEnv(std::int64_t now_ms = 1'794'960'000'000, std::vector<std::uint8_t> pattern = {},
                     std::uint64_t seed = 1)
        : now_(now_ms), pattern_(std::move(pattern)), state_(seed) {}

    static std::shared_ptr<TestEnv> make(std::int64_t now_ms = 1'794'960'000'000,
                                         std::vector<std::uint8_t> pattern = {}, std::uint64_t seed = 1) {
        return std::make_shared<TestEnv>(now_ms, std::move(pattern), seed);
    }

    void set_now(std::int64_t ms) { now_.store(ms); }
    void advance(std::int64_t ms) { now_.fetch_add(ms); }

    std::int64_t now_ms() const override { return now_.load(); }
    Date today() const override { return utc_date(now_.load()); }
    Date date_of(std::int64_t ms) const override { return utc_date(ms); }
    void fill_random(std::span<std::uint8_t> buffer) const override {
        if (!pattern_.empty()) {
            for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = pattern_[i % pattern_.size()];
            return;
        }
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < buffer.size(); i += 8) {
            std::uint64_t z = splitmix_next(state_);
            for (std::size_t k = 0; k < 8 && i + k < buffer.size(); ++k) buffer[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
        }
    }

private:
    std::atomic<std::int64_t> now_;
    std::vector<std::uint8_t> pattern_;
    mutable std::mutex mutex_;
    mutable std::uint64_t state_;
};

}  // namespace ov_model::env

namespace ov_model {
using env::TestEnv;
}  // namespace ov_model

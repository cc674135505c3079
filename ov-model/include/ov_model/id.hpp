#pragma once
// Identifiers of nodes, threads, versions and records: ULID texts, checked on the way
// in and made by IdGen.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "ov_model/env.hpp"
#include "ov_model/json.hpp"

namespace ov_model::id {

// The error of a failed check; holds the rejected text.
struct InvalidId {
    std::string text;
    // "not a ULID: " and the text in double quotes (escaped).
    std::string message() const;
    friend bool operator==(const InvalidId&, const InvalidId&) = default;
};

// A text that always holds a valid ULID: 26 characters of Crockford's base 32 in upper
// case, the first one 0 to 7. Ids sort by their text in byte order. The characters are held
// in the id itself, so making, copying and freeing an id never allocates.
class Id {
public:
    static constexpr std::size_t length = 26;

    static std::expected<Id, InvalidId> parse(std::string_view text);
    static std::expected<Id, InvalidId> try_from(std::string text);
    // Whether a text is a valid ULID.
    static bool valid(std::string_view text);
    // The id of a 128-bit value (every one is a valid ULID), `hi` its upper 64 bits.
    static Id from_bits(std::uint64_t hi, std::uint64_t lo);

    // The text; it lives as long as the id.
    std::string_view str() const { return std::string_view(text_.data(), length); }
    // "Id(01M7NZ8100CF5Y3S2S686XESGW)"
    std::string debug() const { return "Id(" + std::string(str()) + ")"; }

    friend bool operator==(const Id&, const Id&) = default;
    friend std::strong_ordering operator<=>(const Id& a, const Id& b) { return a.str().compare(b.str()) <=> 0; }
    friend std::ostream& operator<<(std::ostream& os, const Id& id) { return os << id.str(); }

private:
    // `text` holds exactly `length` characters.
    explicit Id(std::string_view text) { std::memcpy(text_.data(), text.data(), length); }
    friend class IdGen;
    std::array<char, length> text_;
};

// Makes new ids: over an environment (time and randomness from it on every call), or
// seeded (reproducible: SplitMix64 from the seed at the fixed time 2026-11-18T00:00:00Z).
// Used by one owner at a time.
class IdGen {
public:
    // Fixed time of the seeded generator, ms since 1970.
    static constexpr std::int64_t seeded_time_ms = 1'794'960'000'000;

    explicit IdGen(env::EnvHandle env);
    static IdGen seeded(std::uint64_t seed);

    Id next_id();

private:
    IdGen() = default;
    env::EnvHandle env_;
    std::uint64_t state_ = 0;
};

// ---- JSON form: a plain string, also as an object key -------------------------------

json::Json to_json(const Id& id);
// Lets nlohmann write an Id wherever a JSON value is built (`Json j = id;`).
inline void to_json(json::Json& j, const Id& id) { j = std::string(id.str()); }
// The string's text, checked; an invalid text fails with the InvalidId message.
std::expected<Id, json::JsonError> id_from_json(const json::Json& value);

// A map keyed by Id as an object with the id texts as keys, in ascending order.
template <class V, class F>
json::Json map_to_json(const std::map<Id, V>& map, F&& value_to_json) {
    json::Json out = json::Json::object();
    for (const auto& [key, value] : map) out[std::string(key.str())] = std::invoke(value_to_json, value);
    return out;
}

// Reads an object keyed by ids; `value_from_json` returns std::expected<V, json::JsonError>.
// A key that is no valid ULID fails the whole read.
template <class V, class F>
std::expected<std::map<Id, V>, json::JsonError> map_from_json(const json::Json& value, F&& value_from_json) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
    std::map<Id, V> out;
    for (const auto& [key, item] : value.items()) {
        auto id = Id::parse(key);
        if (!id) return std::unexpected(json::JsonError{id.error().message()});
        auto v = std::invoke(value_from_json, item);
        if (!v) return std::unexpected(v.error());
        out.insert_or_assign(std::move(*id), std::move(*v));
    }
    return out;
}

}  // namespace ov_model::id

namespace ov_model {
using id::Id;
using id::IdGen;
using id::InvalidId;
}  // namespace ov_model

template <>
struct std::hash<ov_model::id::Id> {
    std::size_t operator()(const ov_model::id::Id& id) const noexcept { return std::hash<std::string_view>{}(id.str()); }
};

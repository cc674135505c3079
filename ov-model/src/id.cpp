/*
 * Checks, builds and generates 26-character ULID texts. Text from outside must pass valid() before
 * it becomes an Id, while bits go straight through encode(), which can produce only valid text.
 * IdGen puts 48 bits of milliseconds above 80 further bits, so an id with a later time sorts later
 * as text. Those bits come from the environment if there is one, otherwise from a seeded state
 * that moves on with each call.
 */
#include "ov_model/id.hpp"

#include <array>

#include "ov_model/quoted.hpp"
#include "ov_model/splitmix.hpp"

namespace ov_model::id {
namespace {

constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Which bytes are letters of the alphabet, looked up by byte value.
constexpr std::array<bool, 256> kInAlphabet = [] {
    std::array<bool, 256> table{};
    for (char c : alphabet) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool in_alphabet(char c) { return kInAlphabet[static_cast<unsigned char>(c)]; }

// The 26 characters of a 128-bit value, 5 bits at a time from the most significant end.
std::string encode(std::uint64_t hi, std::uint64_t lo) {
    unsigned __int128 value = (static_cast<unsigned __int128>(hi) << 64) | lo;
    std::string text(26, '0');
    // Filled from the last character back. The 26 places could hold 130 bits, so the first one
    // gets only the top 3 bits.
    for (int k = 25; k >= 0; --k) {
        text[static_cast<std::size_t>(k)] = alphabet[static_cast<std::size_t>(value & 31)];
        value >>= 5;
    }
    return text;
}

std::uint64_t le64(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

std::uint64_t time_bits(std::int64_t ms) {
    // A negative time counts as 0 instead of wrapping to a huge value, and the mask keeps 48 bits
    // so that the later shift by 16 loses nothing.
    std::uint64_t t = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    return t & ((std::uint64_t{1} << 48) - 1);
}

}  // namespace

std::string InvalidId::message() const { return "not a ULID: " + quoted_text(text); }

bool Id::valid(std::string_view text) {
    if (text.size() != 26) return false;
    for (char c : text)
        if (!in_alphabet(c)) return false;
    // A first character of 8 or above would need more than 128 bits.
    return text[0] >= '0' && text[0] <= '7';
}

Id Id::from_bits(std::uint64_t hi, std::uint64_t lo) { return Id(encode(hi, lo)); }

std::expected<Id, InvalidId> Id::parse(std::string_view text) {
    if (!valid(text)) return std::unexpected(InvalidId{std::string(text)});
    return Id(text);
}

std::expected<Id, InvalidId> Id::try_from(std::string text) {
    if (!valid(text)) return std::unexpected(InvalidId{std::move(text)});
    return Id(std::string_view(text));
}

IdGen::IdGen(env::EnvHandle env) : env_(std::move(env)) {}

IdGen IdGen::seeded(std::uint64_t seed) {
    IdGen gen;
    gen.state_ = seed;
    return gen;
}

Id IdGen::next_id() {
    if (env_) {
        std::array<std::uint8_t, 16> buf{};
        env_->fill_random(buf);
        std::uint64_t t = time_bits(env_->now_ms());
        // Bytes 8 and 9 fill the 16 bits below the time, and bytes 0 to 7 become the lower half.
        std::uint64_t hi = (t << 16) | (static_cast<std::uint64_t>(buf[8]) | (static_cast<std::uint64_t>(buf[9]) << 8));
        return Id(encode(hi, le64(buf.data())));
    }
    // The reproducible sequence: SplitMix64, two outputs per id, at the fixed time. The
    // page's seeded id source draws the same sequence, so this must not change.
    std::uint64_t z1 = splitmix_next(state_);
    std::uint64_t z2 = splitmix_next(state_);
    std::uint64_t t = time_bits(seeded_time_ms);
    std::uint64_t hi = (t << 16) | (z1 >> 48);
    // The lower 48 bits of z1 follow the 16 already placed in hi, and z2 supplies the last 16.
    std::uint64_t lo = (z1 << 16) | (z2 & 0xFFFF);
    return Id(encode(hi, lo));
}

json::Json to_json(const Id& id) { return json::Json(std::string(id.str())); }

std::expected<Id, json::JsonError> id_from_json(const json::Json& value) {
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a ULID text"));
    auto id = Id::parse(value.get_ref<const std::string&>());
    if (!id) return std::unexpected(json::JsonError{id.error().message()});
    return std::move(*id);
}

}  // namespace ov_model::id

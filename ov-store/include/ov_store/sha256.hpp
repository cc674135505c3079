#pragma once
// The one hexadecimal SHA-256 form of the store: snapshot checksums, blob addresses,
// export records and content hashes all use it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ov_store {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, two per byte, in digest order.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// True when the text is 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace ov_store

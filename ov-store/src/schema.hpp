#pragma once
// The document file's layout: identification values and the schema texts.

#include <cstdint>

namespace ov_store::schema {

inline constexpr std::int32_t kApplicationId = 0x4F564431;  // "OVD1" read big-endian
inline constexpr std::int64_t kFormat = 1;                  // user_version
inline constexpr const char* kFormatName = "ov-container/1";

// The tables, the export index and the triggers, run as one batch when a file is created.
extern const char* const kSchema;
// The peers table, run after the schema on creation and again on every writable open.
extern const char* const kPeers;

}  // namespace ov_store::schema

#pragma once
// The bytes of ov-model/schema.json, generated into the build at configure time.

#include <cstddef>

namespace ov_model::schema::detail {
extern const char schema_json_data[];
extern const std::size_t schema_json_size;
}  // namespace ov_model::schema::detail

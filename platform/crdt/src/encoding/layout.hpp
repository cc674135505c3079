// Where the bytes of an update or snapshot body go: the size of each table, column and section,
// for size tuning and a file-check tool. Not used when reading or writing documents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ov_crdt/result.hpp"
#include "ov_crdt/types.hpp"

namespace ov_crdt::detail {

struct BodyPart {
  std::string name;       // "peers", "keys", "containers", a column name ("o_len", "t", "sr_counter", ...)
  std::size_t bytes;      // raw bytes in the body, length prefix included
  std::size_t lz_bytes;   // the part alone through the LZ block coder
};

// Parts of a blob's (decompressed) body; the blob must be an update or a snapshot.
Result<std::vector<BodyPart>> body_layout(std::span<const std::uint8_t> blob);

}  // namespace ov_crdt::detail

#pragma once
// A change of a comparison with who made it and when, as the review analysis hands it on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ov_model/json.hpp"
#include "ov_redline/change.hpp"

namespace ov_core::who {

struct Attributed {
  ov_redline::Change change;
  std::vector<std::string> by;        // each name once, in the order the history gave the peers
  std::optional<std::int64_t> at_ms;  // the latest operation time, milliseconds since 1970
  bool untracked = false;             // came back untracked in a returned Word file

  // The change's ten keys, then "by", "at_ms" and, only when set, "untracked".
  ov_model::json::Json to_json() const;
  bool operator==(const Attributed&) const = default;
};

}  // namespace ov_core::who

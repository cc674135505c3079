#pragma once
// Small typed documents for the layout tests: ids are small numbers written as ULIDs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ov_model/model.hpp"

namespace build {

// "01J00000000000000000000000" with n in its last digits.
inline ov_model::Id nid(int n) { return ov_model::Id::from_bits(0x0190000000000000, static_cast<std::uint64_t>(n)); }

inline ov_model::Paragraph para(int id, std::vector<ov_model::Inline> ins) {
  return ov_model::Paragraph{nid(id), "body", std::nullopt, std::move(ins)};
}

inline ov_model::Inline text(std::string t, std::vector<ov_model::Mark> marks = {}) {
  return ov_model::Text{std::move(t), std::move(marks)};
}

}  // namespace build

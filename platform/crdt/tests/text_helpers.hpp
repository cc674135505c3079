// Helpers of the crdt tests that need no test framework (the benchmarks use them too).
#pragma once
#include <ov_crdt/crdt.hpp>
#include <string>
#include <utility>
#include <vector>

namespace ov_crdt::testing {

inline std::string delta_str(const std::vector<Segment>& d) {
  std::string s;
  for (auto& seg : d) {
    s += "[" + seg.text;
    for (auto& [k, v] : seg.attrs) s += " " + k + "=" + v.to_json();
    s += "]";
  }
  return s;
}

inline std::vector<std::pair<std::string, Expand>> styles() {
  return {{"strong", Expand::After}, {"em", Expand::After}, {"link", Expand::None}, {"term_ref", Expand::None}};
}

}  // namespace ov_crdt::testing

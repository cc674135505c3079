#pragma once
// Joins texts into one new string, sized once. (Building a text with a literal in front of a string
// trips a false -Wrestrict warning of g++ 12 in optimised builds; appending does not.)

#include <initializer_list>
#include <string>
#include <string_view>

namespace ov_model {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace ov_model

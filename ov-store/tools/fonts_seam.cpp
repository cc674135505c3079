#include "fonts_seam.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ov_doc {

std::vector<std::string> missing_families(const std::vector<std::string>& used) {
  static constexpr std::array<std::string_view, 4> kCarried = {"Liberation Serif", "Liberation Sans",
                                                              "Carlito", "Caladea"};
  std::vector<std::string> out;
  for (const auto& f : used) {
    if (std::find(kCarried.begin(), kCarried.end(), f) == kCarried.end()) out.push_back(f);
  }
  return out;
}

}  // namespace ov_doc

/*
 * Picks out the used font families that the layout module does not list.
 */
#include "fonts_seam.hpp"

#include "ov_layout/fonts.hpp"

namespace ov_doc {

std::vector<std::string> missing_families(const std::vector<std::string>& used) {
  const auto& installed = ov_layout::fonts::families();
  std::vector<std::string> out;
  for (const auto& f : used) {
    // Only the lookup key goes through lower(); order, spelling and duplicates stay as given.
    if (!installed.contains(ov_layout::fonts::lower(f))) out.push_back(f);
  }
  return out;
}

}  // namespace ov_doc

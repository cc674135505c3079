#pragma once
// WIRING: which font families are installed belongs to the layout's fonts module; until it is
// wired here, the families the program carries count as installed and every other as missing.

#include <string>
#include <vector>

namespace ov_doc {

std::vector<std::string> missing_families(const std::vector<std::string>& used);

}  // namespace ov_doc

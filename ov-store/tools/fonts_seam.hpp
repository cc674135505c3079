#pragma once
// Which font families are installed is the layout's fonts module's answer (the engine's fonts,
// the carried faces and the fonts folder).

#include <string>
#include <vector>

namespace ov_doc {

std::vector<std::string> missing_families(const std::vector<std::string>& used);

}  // namespace ov_doc

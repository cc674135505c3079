// Reading the listing of poppler's pdffonts in tests that check a PDF's fonts.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace ov_testing {

// The rows of a pdffonts listing whose "emb" column is not "yes" (none when every font is embedded).
inline std::vector<std::string> unembedded(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2 || line.empty()) continue;  // the heading and its rule
    std::istringstream cols(line);
    std::vector<std::string> tokens;
    for (std::string t; cols >> t;) tokens.push_back(t);
    // The columns from the right: emb sub uni object ID (the name and type may hold spaces).
    if (tokens.size() < 5 || tokens[tokens.size() - 5] != "yes") out.push_back(line);
  }
  return out;
}

}  // namespace ov_testing

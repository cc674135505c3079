#pragma once
// Small text helpers shared by the package and the import readers.

#include <optional>
#include <string>
#include <string_view>

namespace ov_docx::detail {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A library's message as a fragment for the end of our sentences: a leading capital is lowered
// unless it starts an abbreviation ("CRC error" stays).
inline std::string fragment(std::string_view message) {
  std::string out(message);
  if (out.size() > 1 && out[0] >= 'A' && out[0] <= 'Z' && !(out[1] >= 'A' && out[1] <= 'Z'))
    out[0] = ascii_lower(out[0]);
  else if (out.size() == 1)
    out[0] = ascii_lower(out[0]);
  return out;
}

inline std::optional<std::string> owned(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace ov_docx::detail

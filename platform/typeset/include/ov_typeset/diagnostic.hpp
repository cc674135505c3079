#pragma once
// Diagnostics of a compilation and errors of calls outside one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov_typeset {

enum class Severity : std::uint8_t { error, warning };

struct Span {
  std::string path;
  std::uint32_t start = 0, end = 0;    // byte offsets in the source
  std::uint32_t line = 0, column = 0;  // from 1; column in code points
};

struct Diagnostic {
  Severity severity = Severity::error;
  std::string message;
  std::vector<std::string> hints;
  std::optional<Span> span;
};

// "warning: m (hint: h)"
std::string describe(const Diagnostic&);

struct Error {  // failures outside a compilation
  enum class Kind : std::uint8_t { invalid_argument, not_conforming, internal };
  Kind kind = Kind::internal;
  std::string message;  // lower case, no final full stop
};

}  // namespace ov_typeset

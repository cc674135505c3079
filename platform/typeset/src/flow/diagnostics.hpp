#pragma once
// The warnings and errors of one layout pass.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ov_typeset/diagnostic.hpp"

namespace ov_typeset::lay {

class Diagnostics {
 public:
  // A warning, given once per message and source position.
  void warn(std::string msg, std::vector<std::string> hints = {}, std::optional<Span> span = std::nullopt) {
    std::string key = msg + (span ? std::to_string(span->start) : "");
    if (!warned_.insert(key).second) return;
    Diagnostic d;
    d.severity = Severity::warning;
    d.message = std::move(msg);
    d.hints = std::move(hints);
    d.span = std::move(span);
    warnings_.push_back(std::move(d));
  }
  void error(Diagnostic d) { errors_.push_back(std::move(d)); }
  void error(std::string message) {
    Diagnostic d;
    d.message = std::move(message);
    errors_.push_back(std::move(d));
  }

  std::size_t warning_count() const { return warnings_.size(); }
  std::size_t error_count() const { return errors_.size(); }
  // The warnings given since there were `count` of them (to replay with a cached result).
  std::vector<Diagnostic> warnings_since(std::size_t count) const {
    return {warnings_.begin() + std::ptrdiff_t(count), warnings_.end()};
  }
  std::vector<Diagnostic> take_warnings() { return std::move(warnings_); }
  std::vector<Diagnostic> take_errors() { return std::move(errors_); }

 private:
  std::vector<Diagnostic> warnings_, errors_;
  std::set<std::string> warned_;
};

}  // namespace ov_typeset::lay

#pragma once
// The entries of a Word template import's report.
//
// The namespace is `template_`: `template` is a keyword of the language.

#include <cstdint>
#include <string>
#include <string_view>

#include "ov_model/json.hpp"

namespace ov_docx::import::template_ {

enum class Outcome : std::uint8_t { taken = 0, approximated = 1, left = 2 };

// "taken", "approximated" or "left".
std::string_view outcome_name(Outcome outcome);

struct TemplateItem {
  std::string key;  // a short phrase, such as "styles" or "page size and margins"
  Outcome outcome = Outcome::taken;
  std::string what;
  std::string detail;  // what it was approximated with, or why it was not taken over

  // {"key", "outcome", "what", "detail"}, in this order.
  ov_model::json::Json to_json() const;
  // The same object's text, written straight into `out`.
  void write_json(std::string& out) const;
  friend bool operator==(const TemplateItem&, const TemplateItem&) = default;
};

}  // namespace ov_docx::import::template_

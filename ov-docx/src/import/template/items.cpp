/*
 * Writes a report item as JSON in two forms, as a Json object and appended straight to a string;
 * both use the same four keys and take the outcome's word from outcome_name(), so they have to be
 * changed together.
 */
#include "ov_docx/import/template/items.hpp"

namespace ov_docx::import::template_ {
namespace {
namespace json = ov_model::json;
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::taken: return "taken";
    case Outcome::approximated: return "approximated";
    case Outcome::left: return "left";
  }
  // Reached only by a value outside the enumeration.
  return "left";
}

json::Json TemplateItem::to_json() const {
  json::Json o = json::Json::object();
  o["key"] = key;
  o["outcome"] = std::string(outcome_name(outcome));
  o["what"] = what;
  o["detail"] = detail;
  return o;
}

void TemplateItem::write_json(std::string& out) const {
  out += '{';
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"key", key}, {"outcome", outcome_name(outcome)}, {"what", what}, {"detail", detail}};
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += ',';
    first = false;
    json::write_string_to(out, name);
    out += ':';
    json::write_string_to(out, value);
  }
  out += '}';
}

}  // namespace ov_docx::import::template_

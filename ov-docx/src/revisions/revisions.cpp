// The revisions of a negotiation export. The changes are not arranged into tracked changes yet:
// an export carries the author and shows the text as it stands.

#include "ov_docx/revisions.hpp"

namespace ov_docx::revisions {

std::string_view element_name(Mode m) {
  switch (m) {
    case 1: return "ins";
    case 2: return "del";
    case 3: return "moveFrom";
    case 4: return "moveTo";
    default: return "";
  }
}

Revisions Revisions::make(const ov_model::Document&, const ov_model::Document&,
                          std::span<const ov_redline::Change>, std::string author) {
  Revisions r;
  r.author = std::move(author);
  return r;
}

std::string rpr_of_names(const std::vector<std::string>& names) {
  auto has = [&](std::string_view n) {
    for (const auto& x : names)
      if (x == n) return true;
    return false;
  };
  std::string out;
  if (has("strong") || has("definition")) out += "<w:b/>";
  if (has("em")) out += "<w:i/>";
  if (has("caps")) out += "<w:caps/>";
  if (has("small_caps")) out += "<w:smallCaps/>";
  if (has("strike")) out += "<w:strike/>";
  if (has("underline")) out += "<w:u w:val=\"single\"/>";
  if (has("sup")) out += "<w:vertAlign w:val=\"superscript\"/>";
  else if (has("sub")) out += "<w:vertAlign w:val=\"subscript\"/>";
  return out;
}

}  // namespace ov_docx::revisions

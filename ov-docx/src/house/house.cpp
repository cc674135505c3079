// The house style written back into an export. The styles part here writes the template's
// styles as stored, without the overlay of the editor's changes, and pictures are not yet drawn.

#include <charconv>

#include "ov_docx/house.hpp"
#include "ov_docx/ns.hpp"
#include "ov_docx/xml.hpp"

namespace ov_docx::house {

body::RoleMap role_ids(const ov_model::House& house) {
  body::RoleMap out;
  for (const auto& [role, id] : house.roles) out.emplace(role, id);
  return out;
}

namespace {
// A decimal text with an optional leading "+"; anything else, or an overflow, gives none.
std::optional<std::uint32_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::optional<std::uint32_t> max_id(const std::vector<std::string>& texts, std::string_view attr) {
  std::optional<std::uint32_t> best;
  const std::string key = "w:" + std::string(attr) + "=\"";
  for (const auto& t : texts) {
    for (std::size_t at = t.find(key); at != std::string::npos; at = t.find(key, at + 1)) {
      const std::size_t from = at + key.size();
      const std::size_t to = t.find('"', from);
      if (to == std::string::npos) break;
      if (auto v = decimal(std::string_view(t).substr(from, to - from)); v && (!best || *v > *best)) best = v;
    }
  }
  return best;
}

Renames renames(const ov_model::House&) { return {}; }

std::string rename(std::string text, const Renames& renames) {
  for (const auto& [from, to] : renames)
    for (const char* tag : {"pStyle", "rStyle"}) {
      const std::string a = std::string("<w:") + tag + " w:val=\"" + from + "\"/>";
      const std::string b = std::string("<w:") + tag + " w:val=\"" + xml::esc(to) + "\"/>";
      for (std::size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
        text.replace(at, a.size(), b);
    }
  return text;
}

std::string abstract_of(const ov_model::House& house, std::string_view num_id) {
  for (const auto& n : house.nums) {
    const std::string wrapped = "<r xmlns:w=\"" + std::string(ns::w) + "\">" + n + "</r>";
    auto tree = xml::parse(wrapped);
    if (!tree) continue;
    for (auto el : tree->root().elements()) {
      if (!el.is(ns::w, "num") || el.attr(ns::w, "numId") != num_id) continue;
      if (auto a = el.child(ns::w, "abstractNumId"))
        if (auto v = a.attr(ns::w, "val")) return std::string(*v);
    }
  }
  return {};
}

std::string styles(const ov_model::Document&, const ov_model::House& house, const Renames&) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:docDefaults>"
      "<w:rPrDefault><w:rPr>" +
      house.default_rpr + "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + house.default_ppr +
      "</w:pPr></w:pPrDefault></w:docDefaults>" + house.latent;
  for (const auto& s : house.styles) {
    x += "<w:style w:type=\"" + xml::esc(s.kind) + "\"";
    if (s.default_) x += " w:default=\"1\"";
    if (s.custom) x += " w:customStyle=\"1\"";
    x += " w:styleId=\"" + xml::esc(s.id) + "\"><w:name w:val=\"" + xml::esc(s.name) + "\"/>";
    if (s.based_on) x += "<w:basedOn w:val=\"" + xml::esc(*s.based_on) + "\"/>";
    if (s.next) x += "<w:next w:val=\"" + xml::esc(*s.next) + "\"/>";
    if (s.link) x += "<w:link w:val=\"" + xml::esc(*s.link) + "\"/>";
    x += s.ui;
    if (!s.ppr.empty()) x += "<w:pPr>" + s.ppr + "</w:pPr>";
    if (!s.rpr.empty()) x += "<w:rPr>" + s.rpr + "</w:rPr>";
    x += s.rest + "</w:style>";
  }
  x += "</w:styles>";
  return x;
}

std::string levels_in_order(std::string_view abstract) { return std::string(abstract); }

std::string drawing(const ov_model::Image&, std::size_t, std::string_view) { return {}; }

}  // namespace ov_docx::house

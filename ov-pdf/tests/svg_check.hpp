/*
 * Every check returns an empty string for "nothing found" and otherwise the first problem as a
 * readable text, so a test can compare the result with "" and print it on failure. svg_problem is
 * the entry: it parses, looks at the root, then hands the document node to node_problem. That
 * walks the tree depth first and passes each attribute value and text to url_problem, and link
 * attributes to inside as well.
 */
#pragma once
// Checks of a page's SVG: it parses, its root is <svg>, and it reaches for nothing outside itself
// (every link and url() is "#…" or "data:").

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace ov_pdf::test {

inline constexpr const char* kSharedPdfs[] = {
    "cuad-bioamber-development-agreement.pdf",      "cuad-canopetroleum-sponsorship-agreement.pdf",
    "cuad-federated-services-agreement-amendment.pdf", "cuad-goosehead-franchise-agreement.pdf",
    "cuad-morganstanley-trademark-license-agreement.pdf", "cuad-netgear-distributor-agreement.pdf",
    "cuad-primeenergy-completion-liquidity-agreement-ocr.pdf",
};

// Leading blanks and quotes are skipped, so the rest of url( '#a') passes. An empty or relative
// reference is refused.
inline bool inside(std::string_view ref) {
  while (!ref.empty() && (ref.front() == ' ' || ref.front() == '\'' || ref.front() == '"')) ref.remove_prefix(1);
  return ref.starts_with("#") || ref.starts_with("data:");
}

// Every url( … ) in a text reaches inside.
inline std::string url_problem(std::string_view s) {
  for (std::size_t at = s.find("url("); at != std::string_view::npos; at = s.find("url(", at + 4))
    if (!inside(s.substr(at + 4))) return "a url() outside the file: " + std::string(s.substr(at, 60));
  return {};
}

inline std::string node_problem(const pugi::xml_node& n) {
  for (const pugi::xml_attribute& a : n.attributes()) {
    std::string_view name = a.name(), value = a.value();
    // The suffix test accepts any namespace prefix, xlink:href among them.
    if ((name == "href" || name.ends_with(":href") || name == "src") && !inside(value))
      return std::string("a link outside the file: ") + a.name() + "=" + std::string(value.substr(0, 60));
    if (std::string p = url_problem(value); !p.empty()) return p;
  }
  // Style sheets keep their CSS in text nodes, so these need the url() search too.
  if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
    if (std::string p = url_problem(n.value()); !p.empty()) return p;
  for (const pugi::xml_node& c : n.children())
    if (std::string p = node_problem(c); !p.empty()) return p;
  return {};
}

inline std::string svg_problem(const std::string& svg) {
  pugi::xml_document doc;
  // Character references stay undecoded, so values are judged as written: a link spelled &#35;a is
  // refused.
  pugi::xml_parse_result r = doc.load_buffer(svg.data(), svg.size(), pugi::parse_default & ~pugi::parse_escapes);
  if (!r) return std::string("it does not parse: ") + r.description() + " at " + std::to_string(r.offset);
  if (std::string_view(doc.document_element().name()) != "svg") return "its root is not <svg>";
  return node_problem(doc);
}

}  // namespace ov_pdf::test

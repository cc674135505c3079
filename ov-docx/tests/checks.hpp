#pragma once
// The promises the readers keep on any input, as checks that name the first broken one (or
// none). The mutation tests and the fuzz targets both hold the readers to them.

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "ov_docx/import/texts.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"

namespace ov_docx::test {

using Broken = std::optional<std::string>;

inline bool package_refusal(const std::string& e) {
  static const std::regex forms[] = {
      std::regex("not a zip package: .+"),
      std::regex("entry [0-9]+: .+"),
      std::regex("too many parts \\([0-9]+\\); this is not a document Word would write"),
      std::regex(".*: unpacks to more than [0-9]+ (MB|bytes); refused"),
      std::regex(".*: [A-Za-z].*"),  // a part name and the zip reader's fragment
  };
  for (const std::regex& f : forms)
    if (std::regex_match(e, f)) return true;
  return false;
}

inline bool xml_refusal(const std::string& e) {
  static const std::regex forms[] = {
      std::regex("[a-z][^\\n]* at byte [0-9]+"),
      std::regex("elements nest more than 256 deep"),
  };
  for (const std::regex& f : forms)
    if (std::regex_match(e, f)) return true;
  return false;
}

// A tree that parsed holds together: numbers in order, each range inside the text and inside its
// parent's range, parents before children.
inline Broken check_tree(std::string_view text, const xml::Tree& tree) {
  if (tree.size() == 0 || tree.document().kind() != xml::Kind::document) return "no document node";
  for (std::uint32_t i = 1; i < tree.size(); ++i) {
    xml::Node n = tree.node(i);
    const std::string at = "node " + std::to_string(i);
    if (n.number() != i) return at + ": numbered " + std::to_string(n.number());
    xml::Range r = n.range();
    if (r.begin > r.end || r.end > text.size()) return at + ": range outside the text";
    xml::Node parent = n.parent();
    if (!parent || parent.number() >= i) return at + ": parent after the node";
    if (parent.number() > 0 && (r.begin < parent.range().begin || r.end > parent.range().end))
      return at + ": range outside its parent's";
  }
  return std::nullopt;
}

inline Broken check_xml(const std::string& text) {
  const std::string before = text;
  auto tree = xml::parse(text);
  if (text != before) return "the text changed";
  if (!tree) return xml_refusal(tree.error()) ? Broken() : "unexpected refusal: " + tree.error();
  return check_tree(text, *tree);
}

// Resolved relationship targets never leave the package nor carry empty, "." or ".." segments.
inline Broken check_rels(const import::Texts& texts, const std::string& part) {
  auto rels = import::Rels::of(texts, part);
  if (!rels) {
    if (!rels.error().is<import::ImportError::Unreadable>()) return "unexpected error: " + rels.error().text();
    const std::string& message = rels.error().as<import::ImportError::Unreadable>().message;
    if (!xml_refusal(message)) return "unexpected refusal: " + message;
    return std::nullopt;
  }
  for (const std::string& id : rels->order) {
    auto it = rels->by_id.find(id);
    if (it == rels->by_id.end()) return "id " + id + " is in the order only";
    const import::Rel& r = it->second;
    if (r.external) continue;
    if (r.target.starts_with("/") || r.target.ends_with("/")) return "target " + r.target;
    std::string_view rest = r.target;
    while (!rest.empty()) {
      std::size_t slash = rest.find('/');
      std::string_view seg = rest.substr(0, slash);
      if (seg.empty() || seg == "." || seg == "..") return "target " + r.target;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return std::nullopt;
}

// Reads any bytes as a package; what it reads is parsed part by part and written back.
inline Broken check_package(const std::vector<std::uint8_t>& bytes, bool write_back = false) {
  const std::vector<std::uint8_t> before = bytes;
  auto package = package::Package::read_limited(bytes, package::LIMITS);
  if (bytes != before) return "the input changed";
  if (!package) return package_refusal(package.error()) ? Broken() : "unexpected refusal: " + package.error();
  import::Texts texts(*package);
  for (const auto& [name, text] : texts.texts)
    if (Broken b = check_xml(text)) return name + ": " + *b;
  for (const std::string& name : texts.names)
    if (Broken b = check_rels(texts, name)) return name + ": " + *b;
  if (write_back) {
    auto again = package::Package::read_limited(package->write(), package::LIMITS);
    if (!again) return "written again, it reads as: " + again.error();
    if (again->parts != package->parts) return "written again, it reads back otherwise";
  }
  return std::nullopt;
}

}  // namespace ov_docx::test

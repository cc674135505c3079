/*
 * Holds the XML parts of a package as UTF-8 text, parses them on request and follows the
 * relationships between them. The Texts constructor copies and repairs the texts once, and
 * Texts::xml parses one anew at each call. Rels::of reads a part's relationships through
 * Texts::xml, and the lookups then search them by type in document order, or by id.
 */
#include "ov_docx/import/texts.hpp"

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::import {

Texts::Texts(const package::Package& package) {
  names.reserve(package.parts.size());
  for (const auto& [name, bytes] : package.parts) {
    names.push_back(name);
    // Every part is listed in names, but only these two endings, in lower case, get a text.
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text = ov_model::utf8::is_valid(raw) ? std::string(raw) : ov_model::utf8::lossy(raw);
    // All leading byte order marks go, since xml::parse skips only one. Two marks make 6 bytes to
    // erase.
    std::size_t marks = 0;
    while (std::string_view(text).substr(marks).starts_with("\xEF\xBB\xBF")) marks += 3;
    text.erase(0, marks);
    texts.emplace(name, std::move(text));
  }
}

// A missing part gives an empty optional, a part that does not parse an error. The caller owns the
// tree and must keep it as long as it uses nodes from it.
std::expected<std::optional<xml::Tree>, ImportError> Texts::xml(std::string_view part) const {
  auto it = texts.find(part);
  if (it == texts.end()) return std::optional<xml::Tree>();
  auto tree = xml::parse(it->second);
  if (!tree) return std::unexpected(ImportError::Unreadable{std::string(part), std::move(tree.error())});
  return std::optional<xml::Tree>(std::move(*tree));
}

std::expected<Rels, ImportError> Rels::of(const Texts& texts, std::string_view part) {
  // "word/document.xml" splits into "word" and "document.xml" and gives
  // "word/_rels/document.xml.rels". An empty part name gives "_rels/.rels", the relationships of
  // the package itself.
  const std::size_t slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  std::string rels_name;
  if (!folder.empty() || slash != std::string_view::npos) {
    rels_name = folder;
    rels_name += '/';
  }
  rels_name += "_rels/";
  rels_name += file;
  rels_name += ".rels";

  auto tree = texts.xml(rels_name);
  if (!tree) return std::unexpected(std::move(tree.error()));
  Rels rels;
  // A part need not have relationships, so this is an empty result and not an error.
  if (!*tree) return rels;
  xml::Node root = (*tree)->root();
  for (xml::Node el : root.descendant_elements()) {
    if (el == root || !el.is(ns::rels, "Relationship")) continue;
    auto id = el.attr("Id");
    auto type = el.attr("Type");
    auto target = el.attr("Target");
    if (!id || !type || !target) continue;
    Rel rel{std::string(*type), {}, el.attr("TargetMode") == "External"};
    // An internal target is relative to the folder of the part that refers to it; an external one
    // is no part name and stays as written.
    rel.target = rel.external ? std::string(*target) : resolve(folder, *target);
    rels.order.emplace_back(*id);
    // When an id is repeated, the last relationship replaces the earlier one.
    rels.by_id.insert_or_assign(std::string(*id), std::move(rel));
  }
  return rels;
}

std::vector<std::string> Rels::of_type(std::string_view suffix) const {
  std::vector<std::string> out;
  for (const std::string& id : order) {
    auto it = by_id.find(id);
    if (it != by_id.end() && !it->second.external && it->second.type.ends_with(suffix))
      out.push_back(it->second.target);
  }
  return out;
}

// Takes the first match in document order, which is why order is walked and not by_id.
std::optional<std::string> Rels::target_of_type(std::string_view suffix) const {
  for (const std::string& id : order) {
    auto it = by_id.find(id);
    if (it != by_id.end() && !it->second.external && it->second.type.ends_with(suffix))
      return it->second.target;
  }
  return std::nullopt;
}

std::optional<std::string> Rels::part(std::string_view id) const {
  auto it = by_id.find(id);
  // An external target gives none, so that a caller does not take it for the name of a part.
  if (it == by_id.end() || it->second.external) return std::nullopt;
  return it->second.target;
}

}  // namespace ov_docx::import

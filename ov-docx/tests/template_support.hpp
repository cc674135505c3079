#pragma once
// What the template reader's tests share: small template packages made from body XML and parts,
// and look-ups in the report.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import_support.hpp"
#include "ov_docx/import/template/template.hpp"

namespace ov_docx::test {

namespace tpl = ov_docx::import::template_;

inline constexpr std::string_view kA = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
inline constexpr std::string_view kTemplateType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";

// A template package: the Word package builder with a content type, a theme, a glossary and
// binary parts beside it.
struct Dotx : Docx {
  std::optional<std::string> content_type;  // of the main part; none writes no Override
  std::vector<std::pair<std::string, std::string>> raw;  // parts outside word/, written as they are

  Dotx& theme(std::string_view inner) {
    parts["theme/theme1.xml"] = "<a:theme " + std::string(kA) + " name=\"Office\"><a:themeElements>" + std::string(inner) +
                                "</a:themeElements></a:theme>";
    rels.emplace_back(std::string(kRelType) + "theme", "theme/theme1.xml");
    return *this;
  }
  Dotx& glossary(std::string_view inner) {
    return static_cast<Dotx&>(part("glossaryDocument", "glossary/document.xml", "glossaryDocument", "<w:docParts>" + std::string(inner) + "</w:docParts>"));
  }
  Dotx& styles_xml(std::string_view inner) { return static_cast<Dotx&>(styles(inner)); }

  package::Package package() const {
    package::Package p = Docx::package();
    std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
    if (content_type) types += "<Override PartName=\"/word/document.xml\" ContentType=\"" + *content_type + "\"/>";
    types += "</Types>";
    p.set("[Content_Types].xml", package::Bytes(types.begin(), types.end()));
    for (const auto& [name, text] : raw) p.set(name, package::Bytes(text.begin(), text.end()));
    return p;
  }
  package::Bytes bytes() const { return package().write(); }
};

inline std::expected<tpl::Template, import::ImportError> read_template(const package::Bytes& bytes,
                                                                        std::string_view name = "Test.dotx",
                                                                        std::optional<std::string_view> body = std::nullopt) {
  return tpl::import_template(bytes, name, body);
}

// The template, which must import.
inline tpl::Template templ(const Dotx& dotx, std::optional<std::string_view> body = std::nullopt) {
  auto out = read_template(dotx.bytes(), "Test.dotx", body);
  if (!out) {
    ADD_FAILURE() << "the template import failed: " << out.error().text();
    return {};
  }
  return std::move(*out);
}

// The items of one key, in order.
inline std::vector<tpl::TemplateItem> items(const tpl::Template& t, std::string_view key) {
  std::vector<tpl::TemplateItem> out;
  for (const auto& item : t.report.items)
    if (item.key == key) out.push_back(item);
  return out;
}

// The first item whose what is this, or none.
inline const tpl::TemplateItem* item(const tpl::Template& t, std::string_view key, std::string_view what) {
  for (const auto& i : t.report.items)
    if (i.key == key && i.what == what) return &i;
  return nullptr;
}

// A paragraph style with the given content, written as Word writes it.
inline std::string para_style(std::string_view id, std::string_view name, std::string_view inner = "",
                              std::string_view attrs = "") {
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"" + std::string(attrs) + "><w:name w:val=\"" +
         std::string(name) + "\"/>" + std::string(inner) + "</w:style>";
}

}  // namespace ov_docx::test

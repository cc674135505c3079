#pragma once
// What the house style's writers promise for any input, shared by the seeded mutation test and
// the libFuzzer target: fragments of any text taken apart, merged and put in level order without
// failing, merges that parse when both sides do, and a template's house style (from any bytes the
// template reader accepts) whose clean export of a filled document has only parts that parse.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ov_docx/export.hpp"
#include "ov_docx/house.hpp"
#include "ov_docx/import/template/template.hpp"
#include "ov_docx/ns.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"

namespace ov_docx::test {

// A fragment parses when wrapped in an element that declares the WordprocessingML namespace.
inline bool fragment_parses(std::string_view f) {
  return static_cast<bool>(xml::parse("<x xmlns:w=\"" + std::string(ns::w) + "\">" + std::string(f) + "</x>"));
}

// Splits the input at its first NUL into a base and an overlay fragment and runs every fragment
// writer over them; what is broken, or none.
inline std::optional<std::string> check_fragments(std::string_view input) {
  const auto nul = input.find('\0');
  const std::string_view base = input.substr(0, nul);
  const std::string_view overlay = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  const auto els = house::elements(base);
  const std::string written = house::write_elements(els, house::run_order);
  if (!els.empty() && !fragment_parses(written)) return "written elements that do not parse";
  const std::string merged = house::merge(base, overlay, house::paragraph_order);
  if (!overlay.empty() && fragment_parses(base) && fragment_parses(overlay) && !fragment_parses(merged))
    return "a merge of two sound fragments that does not parse";
  const std::string levels = house::levels_in_order(base);
  if (fragment_parses(base) && !fragment_parses(levels)) return "levels put in order that no longer parse";
  (void)house::max_id("w:numId", base);
  (void)house::attr(base, "w:val");
  return std::nullopt;
}

// A document made in the house style the template reader gives for the bytes, filled with
// `blocks`, exported clean: every XML part of it must parse. None when the reader refuses the
// bytes or all is well.
inline std::optional<std::string> check_house_export(std::span<const std::uint8_t> bytes,
                                                     const std::vector<ov_model::Block>& blocks) {
  auto t = import::template_::import_template(bytes, "Fuzzed.dotx");
  if (!t) return std::nullopt;
  auto gen = ov_model::IdGen::seeded(1);
  ov_model::Document d = t->document(gen);
  d.blocks.insert(d.blocks.end(), blocks.begin(), blocks.end());
  auto out = clean(d, [](const ov_model::Id&) -> std::optional<std::uint32_t> { return std::nullopt; });
  if (!out) return "a clean export that fails: " + out.error().text();
  auto p = package::Package::read_limited(*out, package::LIMITS);
  if (!p) return "an export that does not read as a package: " + p.error();
  for (const auto& [name, data] : p->parts)
    if (name.ends_with(".xml") || name.ends_with(".rels"))
      if (!xml::parse(std::string(data.begin(), data.end()))) return "the part " + name + " does not parse";
  return std::nullopt;
}

}  // namespace ov_docx::test

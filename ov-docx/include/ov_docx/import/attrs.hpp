#pragma once
// The small functions every Word reader shares: element and attribute lookups in the
// WordprocessingML main namespace, on/off values, fonts, alignment, part names, languages,
// and the little readers of the body converter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_docx/xml.hpp"
#include "ov_model/align.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::import {

// The first child element of `node` in the main namespace with this local name, or none.
xml::Node w(xml::Node node, std::string_view name);
// The node's w:val attribute, or none.
std::optional<std::string_view> val(xml::Node node);
// `val` of `w(node, name)`.
std::optional<std::string_view> child_val(xml::Node node, std::string_view name);
// A Word on/off property: false for a w:val of exactly "0", "off", "none" or "false", true
// otherwise (also without w:val).
bool on(xml::Node node);
// The editor's font for a Word family (Arial, Times New Roman, Calibri and Cambria become the
// metric-compatible families the program carries, ignoring ASCII case); others unchanged.
std::string ours(std::string_view family);
// The alignment of a w:jc value, or none for a value the editor has no alignment for (or none).
std::optional<ov_model::Align> align(std::optional<std::string_view> value);
// In place: text inlines with empty text go, and a text inline whose marks equal those of the
// text inline before it is joined to it.
void merge(std::vector<ov_model::Inline>& inlines);

// A part name from a folder and a relationship target: a target beginning with "/" starts at the
// package root, others are joined to the folder; empty and "." segments are dropped and ".."
// removes the segment before it.
std::string resolve(std::string_view base, std::string_view target);
// The document language of a tag: its part before the first "-" or "_", lower-cased, when that
// is "en", "de", "fr" or "it"; none for any other.
std::optional<std::string> language(std::optional<std::string_view> tag);

// The w:sdtContent of a structured document tag (w:sdt), or none.
xml::Node sdt_content(xml::Node sdt);
// A signed 32-bit number from the main-namespace attribute `first`, or, when that is absent, from
// `second` (when given); none when neither is there or the value is not such a number.
std::optional<std::int32_t> number_attr(xml::Node node, std::string_view first,
                                        std::optional<std::string_view> second = std::nullopt);
// A w:ins or w:del element.
bool is_ins_del(xml::Node node);
// Any tracked change: an element named moveFrom, moveTo, ins or del in any namespace.
bool is_tracked(xml::Node node);
// The example of a w:sym for the import report: its w:font, one space and its w:char.
std::string symbol_example(xml::Node sym);
// The list style "dash" for a bullet text of "-", "–" or "—"; none for any other.
std::optional<std::string_view> dash_style(std::string_view bullet_text);

}  // namespace ov_docx::import

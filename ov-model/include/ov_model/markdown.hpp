#pragma once
// A document as one Markdown text: numbered clause headings, paragraphs with inline
// emphasis, links, defined terms, footnotes with a notes section, cross-references by their
// form, lists, tables, figure captions and the signature block. A pure function of the
// document and the page lookup: the same input always gives the same bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_model::markdown {

// Given a block id, the page number to print for it, or nothing.
using PageLookup = std::function<std::optional<std::uint32_t>(const Id&)>;

// The Markdown text of the document; never fails.
std::string markdown(const model::Document& doc, const PageLookup& pages);
// Whether any cross-reference of the page form occurs anywhere in the document (also in
// footnotes, and references into another document).
bool has_page_refs(const model::Document& doc);

// A backslash before each of & * < > [ \ ] _ | ~ and the grave accent.
std::string escape(std::string_view text);
// One line of running text that cannot start a heading, list or setext underline: leading
// white space dropped, a backslash before a leading # + - = or after leading 1 to 9 digits
// followed by "." or ")".
std::string guard(std::string_view line);
// The prefix in front of every non-empty line; a carriage return before a line feed is dropped.
std::string indent(std::string_view text, std::string_view prefix);

}  // namespace ov_model::markdown

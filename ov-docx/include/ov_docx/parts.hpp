#pragma once
// The package assembly of the Word export and its small writers: paragraph and run
// properties of styles, font names, timestamps, initials, clause level texts, and the header
// and footer parts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_docx/body.hpp"
#include "ov_docx/export.hpp"
#include "ov_docx/package.hpp"
#include "ov_model/model.hpp"
#include "ov_model/styles.hpp"

namespace ov_docx::parts {

// The inner text of a w:pPr: what `style` sets, or with a base what differs from it, with
// `front` after the keep-with-next element and `back` at the end.
std::string ppr(const ov_model::StyleDef& style, const ov_model::StyleDef* base, std::string_view front,
                std::string_view back);
// The inner text of a w:rPr for `style`, or with a base what differs from it.
std::string rpr(const ov_model::StyleDef& style, const ov_model::StyleDef* base);
// One paragraph style element; `id` and `name` are fixed texts and are not escaped.
std::string style_element(std::string_view id, std::string_view name, std::string_view next,
                          std::string_view ppr_text, std::string_view rpr_text);
// The name Word knows a font family by.
std::string_view word_font(std::string_view family);
// "YYYY-MM-DDThh:mm:ssZ" in UTC of a time in milliseconds since 1970.
std::string iso_date_time(std::int64_t ms);
// The first character of each word of a name.
std::string initials(std::string_view name);
// "%1.%2…" up to level j + 1 (j from 0 to 8).
std::string clause_level_text(unsigned j);

// One header or footer part.
struct Running {
  std::string name;  // "word/header1.xml", …
  std::string kind;  // "header" or "footer"
  std::string type;  // "default", "first" or "even"
  std::string id;    // the relationship id in the document relationships
  std::string xml;
  std::vector<std::pair<std::string, std::string>> pictures;  // (id, target)
  bool operator==(const Running&) const = default;
};

// A picture file below "word/media/".
struct Media {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Media&) const = default;
};

struct RunningParts {
  std::vector<Running> parts;
  std::vector<Media> media;
};

// The document's running heads as Word parts, in slot order, header before footer.
RunningParts running_parts(const ov_model::Document& document);

// The item id of the carrier part's properties, made from the document id.
std::string carrier_item_id(std::string_view document_id);

// Every part of the exported package around the body.
package::Package package(const ov_model::Document& document, const body::Body& body,
                         const NegotiationOptions* options);

}  // namespace ov_docx::parts

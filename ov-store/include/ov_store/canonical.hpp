#pragma once
// The canonical content of a document and its hash: the same bytes on every run and machine.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_store/model_seam.hpp"

namespace ov_store::canonical {

// Every object's members ordered by key (UTF-8 bytes), recursively; arrays keep their order.
Json sorted(const Json& value);

// A node's or mark's attributes less those equal to their schema default; none when nothing
// remains (or there were no attributes).
std::optional<Json> attrs(const Json* attributes, const std::optional<std::vector<SchemaAttr>>& entry);

// The canonical node of an editor-tree node (its ordinary JSON form) and of a mark.
Json node(const Json& pm_node);
Json mark(const Json& pm_mark);

// Canonical form 2 as compact JSON text; fails only for a document nested past the model's
// bound, whose editor tree cannot be built.
std::expected<std::string, ModelError> canonical_bytes(const Document& doc);
// "c2:" and the SHA-256 of canonical_bytes.
std::expected<std::string, ModelError> content_sha256(const Document& doc);
// Whether the document matches a stored hash: form 2 for "c2:" hashes, form 1 otherwise.
bool content_matches(const Document& doc, std::string_view hash);

// The bytes of canonical form 1: {"lang": ..., "doc": the editor tree as it stands}.
std::expected<std::string, ModelError> form1_bytes(const Document& doc);

}  // namespace ov_store::canonical

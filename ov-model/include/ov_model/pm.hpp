#pragma once
// The editor tree: typed nodes with attributes and marks, as the page's editor and the
// CRDT document hold a document.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_model/json.hpp"
#include "ov_model/schema.hpp"

namespace ov_model::pm {

using json::Json;
using schema::SchemaError;

struct PmMark {
    std::string type;
    std::optional<Json> attrs;  // an object, or absent

    // {"type": ..., "attrs": ...}; "attrs" left out when absent.
    Json to_json() const;

    // Same type and equal attributes (both absent, or equal as JSON objects).
    friend bool operator==(const PmMark& a, const PmMark& b);
};

struct PmNode {
    std::string type;
    std::optional<Json> attrs;  // an object, or absent
    std::vector<PmNode> content;
    std::vector<PmMark> marks;
    std::optional<std::string> text;  // text nodes only

    // A text node: type "text", no attributes, no content.
    static PmNode text_node(std::string text, std::vector<PmMark> marks = {});

    // Brings the tree into its canonical shape against `schema`: attributes completed in
    // schema order (text nodes keep theirs as they are), marks completed and in schema
    // order, empty text nodes dropped, adjacent text runs with equal marks merged. The
    // first error ends it, leaving the tree partly changed. Works at any depth.
    std::expected<void, SchemaError> canonicalize(const schema::Schema& schema);
    std::expected<void, SchemaError> canonicalize() { return canonicalize(schema::schema()); }
    // The last steps of the canonical shape alone, for a tree whose attributes and marks are
    // complete already (as the model writes them): marks in schema order, empty text nodes
    // dropped, adjacent text runs with equal marks merged.
    void finish_canonical(const schema::Schema& schema);

    // The attribute's value, or null when there are no attributes, it is missing or it is null.
    const Json* attr(std::string_view name) const;
    // The attribute's text when it is a JSON string.
    std::optional<std::string_view> attr_str(std::string_view name) const;

    // The JSON object: "type", "attrs" (unless absent), "content" and "marks" (unless
    // empty), "text" (unless absent). Works at any depth.
    Json to_json() const;
    // The compact text of to_json().
    std::string to_json_text() const;

    // Reads a tree from its JSON form: every key but "type" optional, unknown keys refused,
    // "attrs" an object (or null for absent). Trees nested deeper than json::max_depth
    // levels are refused; an error names the place, e.g. "content[2].marks[0]: missing field `type`".
    static std::expected<PmNode, json::JsonError> from_json(const Json& value);
    // Parses the text (duplicate keys refused) and reads the tree.
    static std::expected<PmNode, json::JsonError> parse(std::string_view text);

    friend bool operator==(const PmNode& a, const PmNode& b);
};

}  // namespace ov_model::pm

namespace ov_model {
using pm::PmMark;
using pm::PmNode;
}  // namespace ov_model

#pragma once
// The editor schema: one JSON file (ov-model/schema.json) read by the core and the page.
// The core keeps of it the node and mark types in file order, their attributes with
// defaults, and the marks' "inclusive" flags.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_model/json.hpp"

namespace ov_model::schema {

using json::Json;

// One node or mark type.
struct Spec {
    // The attributes in file order, each with its default; an attribute without a
    // default (written as an empty object) is required. A default may be null.
    std::vector<std::pair<std::string, std::optional<Json>>> attrs;
    // False only where the file says "inclusive": false.
    bool inclusive = true;

    // The attribute's entry, or null.
    const std::pair<std::string, std::optional<Json>>* attr(std::string_view name) const;
};

class SchemaError {
public:
    enum class Kind { UnknownNode, UnknownMark, UnknownAttr, MissingAttr };

    static SchemaError unknown_node(std::string name) { return {Kind::UnknownNode, std::move(name), {}}; }
    static SchemaError unknown_mark(std::string name) { return {Kind::UnknownMark, std::move(name), {}}; }
    static SchemaError unknown_attr(std::string owner, std::string attr) {
        return {Kind::UnknownAttr, std::move(owner), std::move(attr)};
    }
    static SchemaError missing_attr(std::string owner, std::string attr) {
        return {Kind::MissingAttr, std::move(owner), std::move(attr)};
    }

    Kind kind() const { return kind_; }
    // The type's name (UnknownNode, UnknownMark) or the owner (UnknownAttr, MissingAttr).
    const std::string& name() const { return name_; }
    const std::string& owner() const { return name_; }
    // The attribute (UnknownAttr, MissingAttr); empty otherwise.
    const std::string& attr() const { return attr_; }

    // unknown node type "x" / unknown mark type "x" / paragraph has no attribute "x" /
    // xref requires attribute "target"
    std::string message() const;

    friend bool operator==(const SchemaError&, const SchemaError&) = default;

private:
    SchemaError(Kind kind, std::string name, std::string attr)
        : kind_(kind), name_(std::move(name)), attr_(std::move(attr)) {}
    Kind kind_;
    std::string name_;
    std::string attr_;
};

class Schema {
public:
    std::vector<std::pair<std::string, Spec>> nodes;
    std::vector<std::pair<std::string, Spec>> marks;

    // Reads a schema file. Only a text that is not JSON fails (with the reader's error);
    // missing or malformed parts give empty lists or no attributes.
    static std::expected<Schema, json::JsonError> parse(std::string_view text);

    const Spec* node(std::string_view type) const;
    const Spec* mark(std::string_view type) const;
    // The position of a mark type in file order.
    std::optional<std::size_t> mark_index(std::string_view type) const;

    // The attributes of a node (or mark) of this type completed in schema order: given
    // values kept (null included), missing ones defaulted; a type without attributes gives
    // none. Unknown types and attributes and missing required attributes are errors. A
    // given value that is not an object counts as no attributes.
    std::expected<std::optional<Json>, SchemaError> complete_node(std::string_view type,
                                                                  const std::optional<Json>& attrs) const;
    std::expected<std::optional<Json>, SchemaError> complete_mark(std::string_view type,
                                                                  const std::optional<Json>& attrs) const;
};

// The process-wide schema, parsed once from the copy of schema.json built into the program.
const Schema& schema();

// The built-in copy of schema.json, byte for byte.
std::string_view schema_text();

}  // namespace ov_model::schema

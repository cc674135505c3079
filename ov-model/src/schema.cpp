/*
 * Loads the node and mark types a document may use and completes attributes against them. Parsing
 * turns each type into a Spec listing its attributes with optional defaults, and the complete
 * functions look up a Spec to check and fill what a node or mark was given. The position of a mark
 * in its list is its rank, which callers use for ordering. schema() gives the whole process one
 * instance, parsed from embedded text.
 */
#include "ov_model/schema.hpp"

#include <cstdio>
#include <cstdlib>

#include "ov_model/quoted.hpp"
#include "schema_data.hpp"

namespace ov_model::schema {
namespace {

// A missing or non-object section gives an empty list, not an error. The list keeps the order in
// which the object is iterated, and for marks that order becomes mark_index.
std::vector<std::pair<std::string, Spec>> read_types(const Json& root, std::string_view key) {
    std::vector<std::pair<std::string, Spec>> out;
    const Json* types = json::find(root, key);
    if (types == nullptr || !types->is_object()) return out;
    for (const auto& [name, entry] : types->items()) {
        Spec spec;
        if (const Json* attrs = json::find(entry, "attrs"); attrs != nullptr && attrs->is_object()) {
            for (const auto& [attr, desc] : attrs->items()) {
                std::optional<Json> def;
                // A default of null is still a default. Only an attribute with no "default" key
                // stays without a value, and that makes it required.
                if (const Json* d = json::find(desc, "default")) def = *d;
                spec.attrs.emplace_back(attr, std::move(def));
            }
        }
        if (const Json* inclusive = json::find(entry, "inclusive"); inclusive != nullptr && inclusive->is_boolean())
            spec.inclusive = inclusive->get<bool>();
        out.emplace_back(name, std::move(spec));
    }
    return out;
}

// The pointer leads into the list, so it is valid only while the list is unchanged.
const Spec* lookup(const std::vector<std::pair<std::string, Spec>>& types, std::string_view name) {
    for (const auto& [n, spec] : types)
        if (n == name) return &spec;
    return nullptr;
}

// If level has default 1 and id has none, {"id": "x"} becomes level 1 with id "x", while an empty
// object fails with id missing.
std::expected<std::optional<Json>, SchemaError> complete(const Spec& spec, std::string_view type,
                                                         const std::optional<Json>& given) {
    // Absent, empty and non-object attributes are all treated as nothing given.
    const Json* attrs = (given && given->is_object() && !given->empty()) ? &*given : nullptr;
    if (attrs != nullptr) {
        // Unknown names are checked before anything is filled in, so they are reported ahead of a
        // missing attribute.
        for (const auto& [key, value] : attrs->items())
            if (spec.attr(key) == nullptr) return std::unexpected(SchemaError::unknown_attr(std::string(type), key));
    }
    // A type without attributes ends with no value, not an empty object, so both inputs get one
    // canonical form.
    if (spec.attrs.empty()) return std::optional<Json>{};
    Json out = Json::object();
    for (const auto& [name, def] : spec.attrs) {
        const Json* value = attrs != nullptr ? json::find(*attrs, name) : nullptr;
        // An explicit null counts as given and is kept; it does not fall back to the default.
        if (value != nullptr) {
            out[name] = *value;
        } else if (def) {
            out[name] = *def;
        } else {
            return std::unexpected(SchemaError::missing_attr(std::string(type), name));
        }
    }
    return std::optional<Json>{std::move(out)};
}

}  // namespace

const std::pair<std::string, std::optional<Json>>* Spec::attr(std::string_view name) const {
    for (const auto& entry : attrs)
        if (entry.first == name) return &entry;
    return nullptr;
}

std::string SchemaError::message() const {
    switch (kind_) {
        case Kind::UnknownNode: return "unknown node type " + quoted_text(name_);
        case Kind::UnknownMark: return "unknown mark type " + quoted_text(name_);
        case Kind::UnknownAttr: return name_ + " has no attribute " + quoted_text(attr_);
        case Kind::MissingAttr: return name_ + " requires attribute " + quoted_text(attr_);
    }
    return {};
}

// Only a JSON syntax error fails. Text such as "{}" gives a schema with no types, and every later
// completion then reports an unknown type.
std::expected<Schema, json::JsonError> Schema::parse(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return std::unexpected(root.error());
    Schema schema;
    schema.nodes = read_types(*root, "nodes");
    schema.marks = read_types(*root, "marks");
    return schema;
}

const Spec* Schema::node(std::string_view type) const { return lookup(nodes, type); }
const Spec* Schema::mark(std::string_view type) const { return lookup(marks, type); }

// Returns the position in the marks list, which the mark sorting uses as its key.
std::optional<std::size_t> Schema::mark_index(std::string_view type) const {
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (marks[i].first == type) return i;
    return std::nullopt;
}

std::expected<std::optional<Json>, SchemaError> Schema::complete_node(std::string_view type,
                                                                      const std::optional<Json>& attrs) const {
    const Spec* spec = node(type);
    if (spec == nullptr) return std::unexpected(SchemaError::unknown_node(std::string(type)));
    return complete(*spec, type, attrs);
}

std::expected<std::optional<Json>, SchemaError> Schema::complete_mark(std::string_view type,
                                                                      const std::optional<Json>& attrs) const {
    const Spec* spec = mark(type);
    if (spec == nullptr) return std::unexpected(SchemaError::unknown_mark(std::string(type)));
    return complete(*spec, type, attrs);
}

// The length is passed explicitly, so the view does not depend on a terminating zero.
std::string_view schema_text() { return {detail::schema_json_data, detail::schema_json_size}; }

const Schema& schema() {
    // Parsed once, on first use; concurrent first callers wait for the one parse.
    static const Schema parsed = [] {
        auto s = Schema::parse(schema_text());
        // A failure to parse the embedded text ends the process, which lets callers take a plain
        // reference with no error to handle.
        if (!s) {
            std::fprintf(stderr, "schema.json is valid: %s\n", s.error().message.c_str());
            std::abort();
        }
        return std::move(*s);
    }();
    return parsed;
}

}  // namespace ov_model::schema

/*
 * Reads, writes, compares and normalizes a tree of typed nodes with attributes, marks and text.
 * JSON input goes through a recursive reader that limits depth and puts the place of a fault in
 * its message. The normalizing walks and the JSON writer use an explicit stack instead of
 * recursion. In both normalizing walks a node's marks are ordered before its parent merges text
 * runs, because the merge compares mark lists position by position.
 */
#include "ov_model/pm.hpp"

#include <algorithm>
#include <utility>

namespace ov_model::pm {
namespace {

// Absent attributes and an empty object count as different here; completion by the schema is what
// brings the two to one form.
bool same_attrs(const std::optional<Json>& a, const std::optional<Json>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || json::equal(*a, *b);
}

// Node-level part of the canonical form: attributes, then marks completed and ordered.
std::expected<void, SchemaError> canonical_own(PmNode& node, const schema::Schema& schema) {
    // Text nodes are not looked up among the schema's node types and keep their attributes as
    // given, but their marks are still completed below.
    if (node.type != "text") {
        auto attrs = schema.complete_node(node.type, node.attrs);
        if (!attrs) return std::unexpected(attrs.error());
        node.attrs = std::move(*attrs);
    }
    std::vector<std::size_t> order;
    order.reserve(node.marks.size());
    for (auto& mark : node.marks) {
        auto attrs = schema.complete_mark(mark.type, mark.attrs);
        if (!attrs) return std::unexpected(attrs.error());
        mark.attrs = std::move(*attrs);
        // mark_index has a value here, because complete_mark has just succeeded and fails for a
        // type the schema does not list.
        order.push_back(*schema.mark_index(mark.type));
    }
    if (node.marks.size() > 1) {
        // Positions are sorted instead of the marks, since order is indexed by original position.
        // Schema indexes {2, 0, 1} give idx {1, 2, 0}. The stable sort keeps marks of one type in
        // their given order.
        std::vector<std::size_t> idx(node.marks.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return order[a] < order[b]; });
        std::vector<PmMark> sorted;
        sorted.reserve(idx.size());
        for (auto i : idx) sorted.push_back(std::move(node.marks[i]));
        node.marks = std::move(sorted);
    }
    return {};
}

// Marks in schema order (stable), their attributes as they are.
void order_marks(PmNode& node, const schema::Schema& schema) {
    if (node.marks.size() < 2) return;
    std::vector<std::pair<std::size_t, std::size_t>> order;  // schema index, position
    order.reserve(node.marks.size());
    // A type the schema does not know gets an index one past the last mark, so such marks go to
    // the end in their given order.
    for (std::size_t i = 0; i < node.marks.size(); ++i)
        order.emplace_back(schema.mark_index(node.marks[i].type).value_or(schema.marks.size()), i);
    // Pairs also compare by position, which rises along the list, so equal schema indexes still
    // count as sorted and the common case moves nothing.
    if (std::is_sorted(order.begin(), order.end())) return;
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PmMark> sorted;
    sorted.reserve(order.size());
    for (const auto& [index, i] : order) sorted.push_back(std::move(node.marks[i]));
    node.marks = std::move(sorted);
}

// Drops empty text nodes and merges adjacent text runs with equal marks.
void merge_runs(PmNode& node) {
    std::vector<PmNode> out;
    out.reserve(node.content.size());
    for (auto& child : node.content) {
        if (child.type == "text") {
            if (!child.text || child.text->empty()) continue;
            // Mark lists are equal only if in the same order, so the children's marks must already
            // be sorted. The text of the last kept run can be dereferenced because text nodes
            // without text were skipped above.
            if (!out.empty() && out.back().type == "text" && out.back().marks == child.marks) {
                *out.back().text += *child.text;
                continue;
            }
        }
        out.push_back(std::move(child));
    }
    node.content = std::move(out);
}

// Writes one node without its children. A node that has children gets an empty "content" array
// with room reserved, which to_json fills; a childless node gets no such key.
Json node_object(const PmNode& node) {
    Json j = Json::object();
    j["type"] = node.type;
    if (node.attrs) j["attrs"] = *node.attrs;
    if (!node.content.empty()) {
        j["content"] = Json::array();
        j["content"].get_ptr<Json::array_t*>()->reserve(node.content.size());
    }
    if (!node.marks.empty()) {
        Json marks = Json::array();
        for (const auto& m : node.marks) marks.push_back(m.to_json());
        j["marks"] = std::move(marks);
    }
    if (node.text) j["text"] = *node.text;
    return j;
}

// Puts the place before the message, as in "content[0].marks[1]: ...". An error at the root has an
// empty path and stays unprefixed.
json::JsonError at(const std::string& path, json::JsonError e) {
    if (path.empty()) return e;
    return json::JsonError{path + ": " + e.message};
}

constexpr std::string_view node_keys[] = {"type", "attrs", "content", "marks", "text"};
constexpr std::string_view mark_keys[] = {"type", "attrs"};

// Absent and null both succeed with no value; an object is copied as it is, even when empty;
// anything else is an error.
std::expected<std::optional<Json>, json::JsonError> read_attrs(const Json& v) {
    const Json* attrs = json::find(v, "attrs");
    if (attrs == nullptr || attrs->is_null()) return std::optional<Json>{};
    if (!attrs->is_object()) return std::unexpected(json::in_field("attrs", json::invalid_type(*attrs, "a map")));
    return std::optional<Json>{*attrs};
}

std::expected<std::string, json::JsonError> read_type(const Json& v) {
    const Json* type = json::find(v, "type");
    if (type == nullptr) return std::unexpected(json::missing_field("type"));
    auto s = json::as_string(*type);
    if (!s) return std::unexpected(json::in_field("type", s.error()));
    return s;
}

// Errors from here carry no place in the tree; read_node adds the "marks[i]" part.
std::expected<PmMark, json::JsonError> read_mark(const Json& v) {
    if (auto r = json::refuse_unknown_keys(v, mark_keys, "a mark object"); !r) return std::unexpected(r.error());
    PmMark mark;
    auto type = read_type(v);
    if (!type) return std::unexpected(type.error());
    mark.type = std::move(*type);
    auto attrs = read_attrs(v);
    if (!attrs) return std::unexpected(attrs.error());
    mark.attrs = std::move(*attrs);
    return mark;
}

// All levels share one path buffer. A successful call leaves it as it found it; a failing one may
// leave it longer, which does no harm because the error already holds its text and the whole read
// stops. The depth check comes first and bounds the recursion.
std::expected<PmNode, json::JsonError> read_node(const Json& v, std::string& path, std::size_t depth) {
    if (depth > json::max_depth)
        return std::unexpected(
            at(path, json::JsonError{"tree nested deeper than " + std::to_string(json::max_depth) + " levels"}));
    if (auto r = json::refuse_unknown_keys(v, node_keys, "a node object"); !r) return std::unexpected(at(path, r.error()));
    PmNode node;
    auto type = read_type(v);
    if (!type) return std::unexpected(at(path, type.error()));
    node.type = std::move(*type);
    auto attrs = read_attrs(v);
    if (!attrs) return std::unexpected(at(path, attrs.error()));
    node.attrs = std::move(*attrs);
    if (const Json* text = json::find(v, "text"); text != nullptr && !text->is_null()) {
        auto s = json::as_string(*text);
        if (!s) return std::unexpected(at(path, json::in_field("text", s.error())));
        node.text = std::move(*s);
    }
    if (const Json* marks = json::find(v, "marks"); marks != nullptr && !marks->is_null()) {
        if (!marks->is_array())
            return std::unexpected(at(path, json::in_field("marks", json::invalid_type(*marks, "a sequence"))));
        for (std::size_t i = 0; i < marks->size(); ++i) {
            auto mark = read_mark((*marks)[i]);
            if (!mark) {
                // The mark's place is built in a separate string, so the shared path needs no
                // restoring.
                std::string place = (path.empty() ? "" : path + ".") + "marks[" + std::to_string(i) + "]";
                return std::unexpected(at(place, mark.error()));
            }
            node.marks.push_back(std::move(*mark));
        }
    }
    if (const Json* content = json::find(v, "content"); content != nullptr && !content->is_null()) {
        if (!content->is_array())
            return std::unexpected(at(path, json::in_field("content", json::invalid_type(*content, "a sequence"))));
        node.content.reserve(content->size());
        for (std::size_t i = 0; i < content->size(); ++i) {
            // With path "content[0]", length 10, the second child is read under
            // "content[0].content[1]" and the resize cuts it back to 10 for the next sibling.
            std::size_t keep = path.size();
            path += (path.empty() ? "" : ".");
            path += "content[" + std::to_string(i) + "]";
            auto child = read_node((*content)[i], path, depth + 1);
            if (!child) return std::unexpected(child.error());
            path.resize(keep);
            node.content.push_back(std::move(*child));
        }
    }
    return node;
}

}  // namespace

Json PmMark::to_json() const {
    Json j = Json::object();
    j["type"] = type;
    if (attrs) j["attrs"] = *attrs;
    return j;
}

bool operator==(const PmMark& a, const PmMark& b) { return a.type == b.type && same_attrs(a.attrs, b.attrs); }

// The split into runs matters: one text node "ab" is not equal to "a" followed by "b" until both
// trees are canonical. Nested content compares recursively through this same operator.
bool operator==(const PmNode& a, const PmNode& b) {
    return a.type == b.type && same_attrs(a.attrs, b.attrs) && a.marks == b.marks && a.text == b.text &&
           a.content == b.content;
}

PmNode PmNode::text_node(std::string text, std::vector<PmMark> marks) {
    PmNode node;
    node.type = "text";
    node.marks = std::move(marks);
    node.text = std::move(text);
    return node;
}

// Stops at the first schema error without undoing earlier work, so after a failure the tree may be
// partly completed and reordered. Checks run on the way down and merging on the way up, so an
// empty text node with an unknown mark fails instead of being dropped unnoticed.
std::expected<void, SchemaError> PmNode::canonicalize(const schema::Schema& schema) {
    // Depth first with an explicit stack: a node's own part on the way down, the merging of
    // its children's text runs on the way up. A node's children stay in place until its
    // own merge, so the pointers on the stack stay valid.
    struct Frame {
        PmNode* node;
        std::size_t next;
    };
    if (auto r = canonical_own(*this, schema); !r) return r;
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->content.size()) {
            // next advances before the push below, because push_back may reallocate the stack and
            // leave top dangling.
            PmNode& child = top.node->content[top.next++];
            if (auto r = canonical_own(child, schema); !r) return r;
            stack.push_back({&child, 0});
        } else {
            merge_runs(*top.node);
            stack.pop_back();
        }
    }
    return {};
}

// Same walk as canonicalize but without completing attributes, so it has no error to report and
// lets unknown types through. The result matches canonicalize only if the attributes were already
// complete.
void PmNode::finish_canonical(const schema::Schema& schema) {
    struct Frame {
        PmNode* node;
        std::size_t next;
    };
    order_marks(*this, schema);
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->content.size()) {
            PmNode& child = top.node->content[top.next++];
            order_marks(child, schema);
            stack.push_back({&child, 0});
        } else {
            merge_runs(*top.node);
            stack.pop_back();
        }
    }
}

// A JSON null counts as absent, so callers need only one check. The pointer leads into this node's
// attributes and is good only while they stay unchanged.
const Json* PmNode::attr(std::string_view name) const {
    if (!attrs) return nullptr;
    const Json* v = json::find(*attrs, name);
    if (v == nullptr || v->is_null()) return nullptr;
    return v;
}

// Gives no value for a non-string as well as for a missing attribute. The view refers to the
// stored string, so it must not outlive the attribute.
std::optional<std::string_view> PmNode::attr_str(std::string_view name) const {
    const Json* v = attr(name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

Json PmNode::to_json() const {
    // Children are written into their parent's "content" array one subtree at a time, so
    // a pointer to the array being filled stays valid while its subtree is written.
    struct Frame {
        const PmNode* node;
        Json* content;
        std::size_t next;
    };
    Json root = node_object(*this);
    std::vector<Frame> stack;
    // Frames are pushed only for nodes with children, which are the ones node_object gave a
    // "content" array; indexing any other node would add a null "content" key.
    if (!content.empty()) stack.push_back({this, &root["content"], 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->content.size()) {
            stack.pop_back();
            continue;
        }
        const PmNode& child = top.node->content[top.next++];
        top.content->push_back(node_object(child));
        Json& written = top.content->back();
        if (!child.content.empty()) stack.push_back({&child, &written["content"], 0});
    }
    return root;
}

std::string PmNode::to_json_text() const { return json::write(to_json()); }

// The root counts as depth 1, so a tree of exactly json::max_depth levels is accepted.
std::expected<PmNode, json::JsonError> PmNode::from_json(const Json& value) {
    std::string path;
    return read_node(value, path, 1);
}

// Duplicate keys are refused during text parsing, so from_json, which starts from a built value,
// does not look for them.
std::expected<PmNode, json::JsonError> PmNode::parse(std::string_view text) {
    auto value = json::parse(text, {.refuse_duplicate_keys = true});
    if (!value) return std::unexpected(value.error());
    return from_json(*value);
}

}  // namespace ov_model::pm

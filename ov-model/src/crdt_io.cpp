/*
 * Moves documents between the typed model and a CRDT document, in which a node is a map with the
 * keys nodeName, attributes and children, and a run of adjacent text nodes is one rich text.
 * write_document fills an empty root and commits; the update path aligns stored children with
 * wanted ones by key, so that unchanged parts produce no operations, and it works on the "doc"
 * tree alone. Reading tries the direct reader first and otherwise builds the editor tree,
 * canonicalizes it and converts it. Styles, page and house style live in root maps of their own
 * and are read the same way after either road. The error kinds tell a refusal by the CRDT library
 * from an unexpected layout and from an invalid model.
 */
#include "ov_model/crdt_io.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "crdt_detail.hpp"
#include "ov_model/json.hpp"
#include "ov_model/schema.hpp"
#include "ov_model/words.hpp"

namespace ov_model::crdt_io {

using ov_crdt::Entry;
using ov_crdt::List;
using ov_crdt::Map;
using ov_crdt::Text;
using ov_crdt::Value;

// A Model error may carry no model error object, so a fixed sentence stands in for it. The return
// after the switch is reached only when kind holds none of the listed values.
std::string CrdtIoError::text() const {
  switch (kind) {
    case Kind::Crdt:
      return "The CRDT library refused a change: " + detail + ".";
    case Kind::Layout:
      return "The document's CRDT layout is unexpected: " + detail + ".";
    case Kind::Model:
      return model ? model->text() : std::string("The document model is invalid.");
  }
  return detail;
}

// ---- values ----------------------------------------------------------------------------

Value to_crdt_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return Value();
    case Json::value_t::boolean:
      return Value(v.get<bool>());
    // Both integer kinds are stored as doubles, so an integer beyond 2^53 can lose its last
    // digits: 9007199254740993 is stored as 9007199254740992. Smaller ones survive the round trip,
    // because from_crdt_value turns whole doubles back into integers.
    case Json::value_t::number_integer:
      return Value(static_cast<double>(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return Value(static_cast<double>(v.get<std::uint64_t>()));
    case Json::value_t::number_float:
      return Value(v.get<double>());
    case Json::value_t::string:
      return Value(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::vector<Value> items;
      items.reserve(v.size());
      for (const auto& e : v) items.push_back(to_crdt_value(e));
      return Value::list(std::move(items));
    }
    case Json::value_t::object: {
      std::vector<std::pair<std::string, Value>> entries;
      entries.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(it.key(), to_crdt_value(it.value()));
      return Value::map(std::move(entries));
    }
    // Binary JSON has no counterpart in this mapping and is stored as null, as a discarded value
    // is.
    case Json::value_t::binary:
      return Value();
  }
  return Value();
}

Json from_crdt_value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return nullptr;
    case Value::Type::Bool:
      return v.as_bool();
    case Value::Type::Double: {
      double d = v.as_double();
      // JSON has no infinity or NaN, so these read as null. null_like and value_equals_json repeat
      // this rule and must change together with it.
      if (!std::isfinite(d)) return nullptr;
      // The bound 9e15 lies just under 2^53, where a double still holds whole numbers exactly, so
      // the cast loses nothing. 12.0 reads as the integer 12, while 0.5 and 1e16 stay floating
      // point.
      if (std::fabs(d) < 9e15 && d == std::trunc(d)) return static_cast<std::int64_t>(d);  // -0 reads as 0
      return d;
    }
    case Value::Type::I64:
      return v.as_i64();
    case Value::Type::String:
      return v.as_string();
    case Value::Type::List: {
      Json a = Json::array();
      for (const auto& e : v.as_list()) a.push_back(from_crdt_value(e));
      return a;
    }
    case Value::Type::Map: {
      // The library keeps map values sorted by key bytes, the order wanted here.
      Json o = Json::object();
      for (const auto& [k, e] : v.as_map()) o[k] = from_crdt_value(e);
      return o;
    }
    case Value::Type::Binary:
    case Value::Type::Container:
      return nullptr;
  }
  return nullptr;
}

bool json_equal(const Json& a, const Json& b) { return json::equal(a, b); }

namespace detail {

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx. For "é", stored as C3
// A9, C3 counts and A9 does not, which gives 1. The text is not validated. Rich text positions in
// this code are in these units, whereas string_view offsets are in bytes.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool null_like(Value::Type type, double number) {
  switch (type) {
    case Value::Type::Null:
    case Value::Type::Binary:
    case Value::Type::Container:
      return true;
    case Value::Type::Double:
      return !std::isfinite(number);
    default:
      return false;
  }
}

// as_double is asked for only when the value is a double; for other types the number passed on is
// a dummy that the overload does not read.
bool null_like(const Value& v) { return null_like(v.type(), v.type() == Value::Type::Double ? v.as_double() : 0); }

// Compares in place what from_crdt_value would have built, so its number rules are repeated here.
// A change to one of the two functions needs the same change in the other, or the direct road and
// the tree road would disagree on what counts as unchanged.
bool value_equals_json(const Value& v, const Json& j) {
  using T = Json::value_t;
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Binary:
    case Value::Type::Container:
      return j.is_null();
    case Value::Type::Bool:
      return j.is_boolean() && j.get<bool>() == v.as_bool();
    case Value::Type::Double: {
      double d = v.as_double();
      if (!std::isfinite(d)) return j.is_null();
      // A whole double reads as an integer, so a stored 2.0 equals the JSON integer 2 but not the
      // JSON float 2.0. A negative number cannot equal an unsigned one; the test n >= 0 stops the
      // cast from wrapping it to a huge value.
      if (std::fabs(d) < 9e15 && d == std::trunc(d)) {
        auto n = static_cast<std::int64_t>(d);
        if (j.type() == T::number_integer) return j.get<std::int64_t>() == n;
        if (j.type() == T::number_unsigned) return n >= 0 && j.get<std::uint64_t>() == static_cast<std::uint64_t>(n);
        return false;
      }
      return j.type() == T::number_float && j.get<double>() == d;
    }
    case Value::Type::I64: {
      std::int64_t n = v.as_i64();
      if (j.type() == T::number_integer) return j.get<std::int64_t>() == n;
      if (j.type() == T::number_unsigned) return n >= 0 && j.get<std::uint64_t>() == static_cast<std::uint64_t>(n);
      return false;
    }
    case Value::Type::String:
      return j.is_string() && j.get_ref<const std::string&>() == v.as_string();
    case Value::Type::List: {
      const auto& items = v.as_list();
      if (!j.is_array() || j.size() != items.size()) return false;
      for (std::size_t i = 0; i < items.size(); ++i)
        if (!value_equals_json(items[i], j[i])) return false;
      return true;
    }
    case Value::Type::Map: {
      const auto& entries = v.as_map();
      // With equal sizes, finding each stored key in the object with an equal value is enough; the
      // object has no room for a further key, and the order of keys does not matter.
      if (!j.is_object() || j.size() != entries.size()) return false;
      for (const auto& [k, e] : entries) {
        auto f = j.find(k);
        if (f == j.end() || !value_equals_json(e, *f)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace detail

// ---- renderings of what was found --------------------------------------------------------

namespace {

std::string render(const Entry& e) {
  // The case numbers are positions of the alternatives in the Entry variant. Reordering the
  // variant would mislabel entries here, and std::get<Value> would throw if position 1 held
  // something else.
  switch (e.index()) {
    case 0:
      return "(absent)";
    case 1:
      return "(value " + std::get<Value>(e).to_json() + ")";
    case 2:
      return "(map)";
    case 3:
      return "(list)";
    default:
      return "(rich text)";
  }
}

// Escapes just the quote and the backslash, so a"b comes out as "a\"b". Control characters pass
// through unchanged; the result is meant for error messages, not for parsing.
std::string quote_key(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

using detail::scalar_count;

// A place in the tree for depth errors: node names and child indices from the root.
struct Frame {
  std::string name;
  std::size_t index;
};

// Only the first frame shows its name; deeper ones show their index. The root doc, then index 2,
// then index 0 gives doc.children[2].children[0]. The index of the first frame is ignored.
std::string path_of(const std::vector<Frame>& frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i) out += ".children[" + std::to_string(frames[i].index) + "]";
    else out += frames[i].name;
  }
  return out;
}

CrdtIoError too_deep(const std::vector<Frame>& frames) {
  return CrdtIoError::layout(path_of(frames) + " nests deeper than " + std::to_string(kMaxNodeDepth) + " levels");
}

const std::string* string_entry(const Entry& e) {
  if (const Value* v = std::get_if<Value>(&e); v && v->type() == Value::Type::String) return &v->as_string();
  return nullptr;
}

}  // namespace

// ---- configuration -----------------------------------------------------------------------

void configure(ov_crdt::Doc& doc) {
  // The expand rule of a mark comes from the schema: After for inclusive marks, None for the
  // others. The document-level write and update functions call this before they place marks;
  // write_node and sync_node do not, so a caller that uses those directly has to see to it.
  std::vector<std::pair<std::string, ov_crdt::Expand>> rules;
  for (const auto& [name, spec] : schema::schema().marks)
    rules.emplace_back(name, spec.inclusive ? ov_crdt::Expand::After : ov_crdt::Expand::None);
  doc.configure_text_style(std::move(rules));
}

// ---- writing -------------------------------------------------------------------------------

Result<void> write_text(Text& text, const std::vector<const PmNode*>& run) {
  // The text goes in as one insertion, and the marks follow over character ranges. For a plain
  // "ab" followed by a bold "cd", "abcd" is inserted at 0 and bold is set from 2 to 4.
  std::string joined;
  for (const PmNode* n : run)
    if (n->text) joined += *n->text;
  if (!joined.empty())
    if (auto r = text.insert(0, joined); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  std::size_t p = 0;
  for (const PmNode* n : run) {
    std::size_t len = n->text ? scalar_count(*n->text) : 0;
    // An empty text node covers no characters, so its marks have no range to sit on and are
    // dropped.
    if (len > 0) {
      for (const auto& m : n->marks) {
        // A mark without attributes is stored as an empty map and not as null, because the readers
        // take a null mark value to mean that the mark is absent.
        Value v = m.attrs && m.attrs->is_object() ? to_crdt_value(*m.attrs) : Value::map({});
        if (auto r = text.mark(p, p + len, m.type, std::move(v)); !r)
          return std::unexpected(CrdtIoError::crdt(r.error()));
      }
    }
    p += len;
  }
  return {};
}

namespace {


Result<void> write_node_at(Map& map, const PmNode& node, std::size_t depth) {
  // The root counts as depth 1, so exactly kMaxNodeDepth levels are accepted. The ancestors of a
  // node that is too deep have already been written when this fails, and undoing them is left to
  // the caller.
  if (depth > kMaxNodeDepth)
    return std::unexpected(CrdtIoError::layout(node.type + " nests deeper than " + std::to_string(kMaxNodeDepth) +
                                               " levels"));
  if (auto r = map.set("nodeName", Value(node.type)); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  // The attributes map and the children list are created even when they stay empty.
  auto attrs = map.insert_map("attributes");
  if (!attrs) return std::unexpected(CrdtIoError::crdt(attrs.error()));
  if (node.attrs && node.attrs->is_object()) {
    for (auto it = node.attrs->begin(); it != node.attrs->end(); ++it) {
      // A null attribute is left out, so null and absent are stored alike. sync_at follows the
      // same rule and removes a stored attribute that has become null.
      if (it.value().is_null()) continue;
      if (auto r = attrs->set(it.key(), to_crdt_value(it.value())); !r)
        return std::unexpected(CrdtIoError::crdt(r.error()));
    }
  }
  auto children = map.insert_list("children");
  if (!children) return std::unexpected(CrdtIoError::crdt(children.error()));
  const auto& content = node.content;
  for (std::size_t i = 0; i < content.size();) {
    if (content[i].type == "text") {
      // Text nodes that differ only in their marks belong to one rich text. The content text,
      // text, image, text therefore becomes three children, and an index into the stored list is
      // not an index into node.content. sync_children_at groups in the same way.
      std::vector<const PmNode*> run;
      while (i < content.size() && content[i].type == "text") run.push_back(&content[i++]);
      auto t = children->insert_text(children->size());
      if (!t) return std::unexpected(CrdtIoError::crdt(t.error()));
      if (auto r = write_text(*t, run); !r) return r;
    } else {
      auto m = children->insert_map(children->size());
      if (!m) return std::unexpected(CrdtIoError::crdt(m.error()));
      if (auto r = write_node_at(*m, content[i], depth + 1); !r) return r;
      ++i;
    }
  }
  return {};
}

}  // namespace

Result<void> write_node(Map& map, const PmNode& node) { return write_node_at(map, node, 1); }

Result<void> write_style(ov_crdt::Doc& doc, std::string_view name, const StyleDef& def) {
  // Names outside the built-in list are refused before anything is written, since read_styles
  // would reject the whole document over such a key.
  const auto& names = styles::builtin_names();
  if (std::find(names.begin(), names.end(), name) == names.end())
    return std::unexpected(CrdtIoError::layout("no style " + quote_key(name)));
  Map root = doc.root_map("styles");
  // An empty definition creates no entry. If the style already has one, the code goes on and
  // strips its keys; the empty map that remains reads as no definition, because read_styles skips
  // it.
  if (def.is_empty() && std::holds_alternative<std::monostate>(root.get(name))) return {};
  auto child = root.mergeable_map(name);
  if (!child) return std::unexpected(CrdtIoError::crdt(child.error()));
  nlohmann::ordered_json want = def.to_json();
  if (!want.is_object()) return std::unexpected(CrdtIoError::layout("style " + std::string(name) + " does not serialise"));
  // Stale keys go first, then the changed values are set. Values that already match are passed
  // over, so writing the same definition twice adds no operations the second time.
  for (const auto& key : child->keys()) {
    if (!want.contains(key))
      if (auto r = child->remove(key); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  }
  for (auto it = want.begin(); it != want.end(); ++it) {
    Entry have = child->get(it.key());
    if (const Value* v = std::get_if<Value>(&have); v && json_equal(from_crdt_value(*v), it.value())) continue;
    if (auto r = child->set(it.key(), to_crdt_value(it.value())); !r)
      return std::unexpected(CrdtIoError::crdt(r.error()));
  }
  return {};
}

ov_crdt::Result<void> write_page(ov_crdt::Doc& doc, const Page& page) {
  Map m = doc.root_map("page");
  std::map<std::string, std::string> want = page.entries();
  std::map<std::string, std::string> have;
  // Only string entries count as present. An entry of another kind is overwritten when its key is
  // wanted and is otherwise left alone.
  for (const auto& key : m.keys())
    if (const std::string* s = string_entry(m.get(key))) have.emplace(key, *s);
  // A key is removed only if is_page_key knows it, so foreign keys in the "page" map outlive a
  // write.
  for (const auto& [key, text] : have) {
    if (!want.contains(key) && page::is_page_key(key))
      if (auto r = m.remove(key); !r) return r;
  }
  for (const auto& [key, text] : want) {
    auto f = have.find(key);
    if (f != have.end() && f->second == text) continue;
    if (auto r = m.set(key, Value(text)); !r) return r;
  }
  return {};
}

Page read_page(ov_crdt::Doc& doc) {
  Map m = doc.root_map("page");
  std::map<std::string, std::string> entries;
  // Entries that are not strings are passed over silently, unlike in read_styles and read_house,
  // which report an error for an unexpected kind.
  for (const auto& key : m.keys())
    if (const std::string* s = string_entry(m.get(key))) entries.emplace(key, *s);
  return page::page_from_entries(entries);
}

// Three outcomes must be kept apart: no entry gives an empty optional, a readable string gives the
// house, and a string that does not parse or an entry of another kind gives an error. A map stored
// under "def" is reported as "house.def (map)".
std::expected<std::optional<House>, std::string> read_house(ov_crdt::Doc& doc) {
  Entry e = doc.root_map("house").get("def");
  if (std::holds_alternative<std::monostate>(e)) return std::optional<House>{};
  if (const std::string* s = string_entry(e)) {
    auto h = House::from_json(*s);
    if (!h) return std::unexpected(h.error());
    return std::optional<House>{std::move(*h)};
  }
  return std::unexpected("house.def " + render(e));
}

// The house is one JSON string under a single key, so any change replaces the whole string. It
// counts as unchanged when the serialised text is identical, and removal is attempted only when an
// entry exists.
ov_crdt::Result<void> write_house(ov_crdt::Doc& doc, const std::optional<House>& house) {
  Map m = doc.root_map("house");
  Entry e = m.get("def");
  if (house) {
    std::string text = house->to_json();
    if (const std::string* s = string_entry(e); s && *s == text) return {};
    return m.set("def", Value(std::move(text)));
  }
  if (std::holds_alternative<std::monostate>(e)) return {};
  return m.remove("def");
}

namespace {

Result<void> write_document_body(ov_crdt::Doc& doc, const Document& document) {
  Map root = doc.root_map("doc");
  // Checked before anything is written, so a refused call leaves nothing pending.
  if (root.size() != 0) return std::unexpected(CrdtIoError::layout("root map is not empty"));
  configure(doc);
  Map meta = doc.root_map("meta");
  if (auto r = meta.set("format", Value("ov-doc/1")); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  if (auto r = meta.set("lang", Value(document.lang)); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  // The model is converted after the meta entries are set, so a model error leaves those entries
  // pending. write_document clears them.
  auto tree = document.to_pm();
  if (!tree) return std::unexpected(CrdtIoError::from_model(tree.error()));
  if (auto r = write_node(root, *tree); !r) return r;
  for (const auto& [name, def] : document.styles.defs)
    if (auto r = write_style(doc, name, def); !r) return r;
  if (auto r = write_page(doc, document.page); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  if (auto r = write_house(doc, document.house); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  // The single commit comes last, after the tree and the records have all been accepted.
  if (auto r = doc.commit(); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  return {};
}

}  // namespace

Result<void> write_document(ov_crdt::Doc& doc, const Document& document) {
  auto r = write_document_body(doc, document);
  // The body can fail halfway through the tree or the records, and the rollback drops what it left
  // pending. Its own result is ignored so that the caller gets the first error.
  if (!r) (void)doc.rollback();
  return r;
}

// ---- reading -------------------------------------------------------------------------------

namespace {

// Each non-empty segment of the delta becomes one text node. A null mark value means no mark, an
// object supplies the attributes, and any other value gives a mark without attributes: a stored
// true for bold reads as plain bold.
void text_nodes(const Text& text, std::vector<PmNode>& out) {
  for (auto& seg : text.delta()) {
    if (seg.text.empty()) continue;
    std::vector<PmMark> marks;
    for (const auto& [key, value] : seg.attrs) {
      Json j = from_crdt_value(value);
      if (j.is_null()) continue;
      if (j.is_object()) marks.push_back(PmMark{key, std::move(j)});
      else marks.push_back(PmMark{key, std::nullopt});
    }
    out.push_back(PmNode::text_node(std::move(seg.text), std::move(marks)));
  }
}

// Iterative so that a peer's deeply nested containers cannot exhaust the stack.
Result<PmNode> read_tree(const Map& root) {
  // One node whose children are still being read. The children already finished sit in
  // node.content, and next is the list index to visit after them.
  struct Work {
    Map map;
    PmNode node;
    List children;
    bool has_children = false;
    std::size_t next = 0;
    std::size_t index = 0;  // index in the parent's children
  };
  // Both vectors grow and shrink together: stack holds the unfinished nodes from the root down,
  // and frames holds the matching path for error messages.
  std::vector<Work> stack;
  std::vector<Frame> frames;

  auto open = [&](const Map& map, std::size_t index) -> Result<void> {
    // The stack holds the ancestors of the node to be opened, so the root passes with size 0 and
    // exactly kMaxNodeDepth levels fit. The extra frame may have an empty name because path_of
    // prints just the index for it.
    if (stack.size() >= kMaxNodeDepth) {
      frames.push_back(Frame{"", index});
      return std::unexpected(too_deep(frames));
    }
    Work w;
    w.map = map;
    w.index = index;
    Entry name = map.get("nodeName");
    const std::string* s = string_entry(name);
    if (!s) return std::unexpected(CrdtIoError::layout("nodeName " + render(name)));
    w.node.type = *s;
    // A missing attributes or children entry is accepted and treated as nothing there; an entry of
    // the wrong kind is an error that names the node type.
    Entry attrs = map.get("attributes");
    if (const Map* am = std::get_if<Map>(&attrs)) {
      w.node.attrs = from_crdt_value(am->deep_value());
    } else if (!std::holds_alternative<std::monostate>(attrs)) {
      return std::unexpected(CrdtIoError::layout(w.node.type + ".attributes " + render(attrs)));
    }
    Entry children = map.get("children");
    if (const List* l = std::get_if<List>(&children)) {
      w.children = *l;
      w.has_children = true;
    } else if (!std::holds_alternative<std::monostate>(children)) {
      return std::unexpected(CrdtIoError::layout(w.node.type + ".children " + render(children)));
    }
    frames.push_back(Frame{w.node.type, index});
    stack.push_back(std::move(w));
    return {};
  };

  if (auto r = open(root, 0); !r) return std::unexpected(r.error());
  while (true) {
    // This reference dies as soon as open pushes onto the stack, since the vector may reallocate.
    // That is why next is advanced before the call and top is not used after it.
    Work& top = stack.back();
    if (top.has_children && top.next < top.children.size()) {
      std::size_t i = top.next++;
      Entry e = top.children.get(i);
      if (const Map* m = std::get_if<Map>(&e)) {
        Map child = *m;
        if (auto r = open(child, i); !r) return std::unexpected(r.error());
      } else if (const Text* t = std::get_if<Text>(&e)) {
        text_nodes(*t, top.node.content);
      } else {
        return std::unexpected(
            CrdtIoError::layout(top.node.type + ".children[" + std::to_string(i) + "] " + render(e)));
      }
      continue;
    }
    // The finished node is moved out before its slot is popped and then appended to its parent. A
    // child is completed before the parent's next one is looked at, so the content keeps the order
    // of the list.
    PmNode done = std::move(top.node);
    stack.pop_back();
    frames.pop_back();
    if (stack.empty()) return done;
    stack.back().node.content.push_back(std::move(done));
  }
}

}  // namespace

Result<PmNode> read_node(const Map& map) { return read_tree(map); }

Result<PmNode> read_pm(ov_crdt::Doc& doc) {
  auto tree = read_node(doc.root_map("doc"));
  if (!tree) return tree;
  // Canonicalizing happens here and not in read_node, which returns the tree as it is stored.
  if (auto r = tree->canonicalize(); !r) return std::unexpected(CrdtIoError::from_model(ModelError(r.error())));
  return tree;
}

Result<Styles> read_styles(ov_crdt::Doc& doc) {
  Styles out;
  Map root = doc.root_map("styles");
  const auto& names = styles::builtin_names();
  // One unknown name, wrong kind or failed check refuses all the styles and with them the
  // document; nothing is skipped except empty definitions.
  for (const auto& key : root.keys()) {
    if (std::find(names.begin(), names.end(), key) == names.end())
      return std::unexpected(
          CrdtIoError::layout("a definition for style " + quote_key(key) + ", which this version does not know"));
    Entry e = root.get(key);
    const Map* m = std::get_if<Map>(&e);
    if (!m) return std::unexpected(CrdtIoError::layout("styles." + key + " " + render(e)));
    Json j = from_crdt_value(m->deep_value());
    auto def = StyleDef::from_json(j);
    if (!def) return std::unexpected(CrdtIoError::layout("style " + key + ": " + def.error()));
    if (auto c = def->check(key); !c) return std::unexpected(CrdtIoError::layout(c.error().text()));
    if (def->is_empty()) continue;
    out.defs.emplace(key, std::move(*def));
  }
  return out;
}

namespace {

// The records beside the editor tree: the document's own styles, its page and house style.
Result<Document> with_records(ov_crdt::Doc& doc, Document document) {
  auto st = read_styles(doc);
  if (!st) return std::unexpected(st.error());
  document.styles = std::move(*st);
  document.page = read_page(doc);
  auto house = read_house(doc);
  if (!house) return std::unexpected(CrdtIoError::layout(house.error()));
  // The result is wrapped twice: the outer layer says whether reading worked, the inner one
  // whether a house style exists. Without one, the document keeps the house value it came with.
  if (*house) document.house = std::move(**house);
  return document;
}

}  // namespace

Result<Document> read_document_via_tree(ov_crdt::Doc& doc) {
  auto tree = read_pm(doc);
  if (!tree) return std::unexpected(tree.error());
  // English is the fallback when the language entry is missing or is not a string.
  std::string lang = "en";
  if (const std::string* s = string_entry(doc.root_map("meta").get("lang"))) lang = *s;
  auto document = Document::from_pm(*tree, lang);
  if (!document) return std::unexpected(CrdtIoError::from_model(document.error()));
  return with_records(doc, std::move(*document));
}

Result<Document> read_document(ov_crdt::Doc& doc) {
  // The direct reader reports no reason when it gives up, so the tree road runs from the start and
  // supplies either the document or the error message.
  if (auto direct = detail::read_document_direct(doc)) return with_records(doc, std::move(*direct));
  return read_document_via_tree(doc);
}

// ---- incremental update ----------------------------------------------------------------------

std::vector<std::pair<std::size_t, std::size_t>> align(const std::vector<std::string_view>& a,
                                                       const std::vector<std::string_view>& b) {
  // The pairs rise on both sides. The common start and end are paired first, then a
  // longest-common-subsequence table pairs the middle. For x, y, z against x, z the result is
  // (0,0) and (2,1). A middle whose table would exceed kMaxTableCells stays unpaired, so the
  // callers replace it as a whole.
  return detail::align_items(a, b);
}

namespace {

// Must build the same form as element_key. A paragraph with the id p1 gives paragraph#p1; without
// an id it gives paragraph#, so nodes of one type without ids are matched by order alone.
std::string wanted_key(const PmNode& n) {
  std::string key = n.type + "#";
  if (auto id = n.attr_str("id")) key += *id;
  return key;
}

std::string element_key(const Entry& e) {
  if (std::holds_alternative<Text>(e)) return "#text";
  const Map* m = std::get_if<Map>(&e);
  // An entry that is neither a map nor a rich text gets an empty key. Wanted keys contain a "#",
  // so it matches none of them and sync_children_at removes it.
  if (!m) return {};
  std::string key;
  if (const std::string* s = string_entry(m->get("nodeName"))) key = *s;
  key += "#";
  Entry attrs = m->get("attributes");
  if (const Map* am = std::get_if<Map>(&attrs))
    if (const std::string* id = string_entry(am->get("id"))) key += *id;
  return key;
}

struct TokenSeq {
  std::vector<std::string_view> texts;
  std::vector<std::size_t> chars;  // start of each token in characters, then the length
  std::vector<std::size_t> bytes;  // the same in bytes
};

// Tracks characters and bytes side by side. If "éa" splits into "é" and "a", chars is 0, 1, 2 and
// bytes is 0, 2, 3. The closing entry lets a range that ends after the last token be looked up
// like any other.
TokenSeq token_seq(std::string_view text) {
  TokenSeq seq;
  std::size_t c = 0, b = 0;
  for (const auto& t : words::tokens(text)) {
    c += scalar_count(text.substr(b, t.start - b));
    b = t.start;
    seq.texts.push_back(text.substr(t.start, t.end - t.start));
    seq.chars.push_back(c);
    seq.bytes.push_back(b);
  }
  c += scalar_count(text.substr(b));
  seq.chars.push_back(c);
  seq.bytes.push_back(text.size());
  return seq;
}

// A mark value over a stretch of characters; none for no mark.
struct Span {
  std::size_t len;
  std::optional<Json> value;
};

using detail::MarkRuns;

// Reduces the table to one mark name and merges neighbours with equal values: bold over 2, bold
// over 3 and plain over 4 become bold over 5 and none over 4. apply_marks relies on this merging.
// Runs of length 0 are dropped, and a name repeated within a run takes its last value.
std::vector<Span> spans_of(const MarkRuns& runs, const std::string& name) {
  std::vector<Span> out;
  for (const auto& [len, marks] : runs) {
    if (len == 0) continue;
    std::optional<Json> v;
    for (const auto& [k, j] : marks)
      if (k == name) v = j;
    if (!out.empty() && ((!out.back().value && !v) || (out.back().value && v && json_equal(*out.back().value, *v))))
      out.back().len += len;
    else
      out.push_back(Span{len, std::move(v)});
  }
  return out;
}

bool same(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!a || !b) return !a && !b;
  return json_equal(*a, *b);
}

}  // namespace

namespace detail {

Result<void> apply_text_edit(Text& text, const std::string& old_text, const std::string& new_text) {
  TokenSeq a = token_seq(old_text), b = token_seq(new_text);
  auto pairs = align(a.texts, b.texts);
  // The extra pair just past both ends acts as a final match, so that changes after the last real
  // match also become a hunk.
  pairs.emplace_back(a.texts.size(), b.texts.size());
  struct Hunk {
    // Half-open token ranges: of to ot in the old text, nf to nt in the new one. Either may be
    // empty, for a pure insertion or a pure removal.
    std::size_t of, ot, nf, nt;
  };
  std::vector<Hunk> hunks;
  std::size_t x = 0, y = 0;
  // A hunk is the gap between two matches. Turning a, b, c into a, x, c gives the pairs (0,0),
  // (2,2) and (3,3), and the only gap is token 1 on both sides.
  for (auto [i, j] : pairs) {
    if (x < i || y < j) hunks.push_back(Hunk{x, i, y, j});
    x = i + 1;
    y = j + 1;
  }
  // Works from the last hunk to the first, so an edit does not shift the positions of those still
  // to come, which are all counted in the old text. Positions in the rich text are characters; the
  // slice of the new text is cut by bytes.
  for (std::size_t h = hunks.size(); h-- > 0;) {
    const Hunk& k = hunks[h];
    std::size_t of = a.chars[k.of], ot = a.chars[k.ot];
    if (of < ot)
      if (auto r = text.remove(of, ot - of); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
    if (k.nf < k.nt) {
      std::string_view ins = std::string_view(new_text).substr(b.bytes[k.nf], b.bytes[k.nt] - b.bytes[k.nf]);
      if (auto r = text.insert(of, ins); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
    }
  }
  return {};
}

MarkRuns current_marks(const std::vector<ov_crdt::Segment>& delta) {
  MarkRuns have;
  have.reserve(delta.size());
  for (const auto& seg : delta) {
    std::vector<std::pair<std::string, Json>> marks;
    for (const auto& [key, value] : seg.attrs) {
      // Unlike text_nodes, this keeps values that are not objects. A stored true thus differs from
      // the empty object wanted for a plain mark, and apply_marks rewrites it.
      Json j = from_crdt_value(value);
      if (j.is_null()) continue;
      marks.emplace_back(key, std::move(j));
    }
    have.emplace_back(scalar_count(seg.text), std::move(marks));
  }
  return have;
}

Result<void> apply_marks(Text& text, const MarkRuns& want, const MarkRuns& have) {
  std::vector<std::string> names;
  for (const MarkRuns* table : {&want, &have})
    for (const auto& [len, marks] : *table)
      for (const auto& [name, value] : marks) names.push_back(name);
  // Sorting and removing duplicates handles each mark once and in an order that does not depend on
  // how the runs list them.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) {
    std::vector<Span> w = spans_of(want, name), h = spans_of(have, name);
    // Walk both span lists; wi/hi index the spans, wstart/hstart are where they begin.
    std::size_t total = 0;
    for (const auto& sp : w) total += sp.len;
    std::size_t p = 0, wi = 0, hi = 0, wstart = 0, hstart = 0;
    // The index and the start move forward only, so positions must not decrease between calls on
    // the same list. Past the last span the answer is no mark.
    auto at = [&](const std::vector<Span>& v, std::size_t& i, std::size_t& start, std::size_t pos) -> const std::optional<Json>* {
      while (i < v.size() && start + v[i].len <= pos) {
        start += v[i].len;
        ++i;
      }
      static const std::optional<Json> none;
      return i < v.size() ? &v[i].value : &none;
    };
    // With 8 characters, bold wanted over 0 to 4 and present over 2 to 6, the walk marks 0 to 2,
    // skips 2 to 4 as equal, unmarks 4 to 6 and skips the rest. Marking moves no characters, so
    // the table read beforehand keeps its positions.
    while (p < total) {
      const std::optional<Json>* wv = at(w, wi, wstart, p);
      const std::optional<Json>* hv = at(h, hi, hstart, p);
      std::size_t wend = wi < w.size() ? wstart + w[wi].len : total;
      std::size_t hend = hi < h.size() ? hstart + h[hi].len : total;
      if (same(*wv, *hv)) {
        p = std::min(wend, hend);
        continue;
      }
      // Adjacent spans always differ, so each run ends where the first of the two spans ends.
      std::size_t e = std::min(std::min(wend, hend), total);
      if (*wv) {
        if (auto r = text.mark(p, e, name, to_crdt_value(**wv)); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
      } else {
        if (auto r = text.unmark(p, e, name); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
      }
      p = e;
    }
  }
  return {};
}

}  // namespace detail

Result<void> sync_text(Text& text, const std::vector<const PmNode*>& run) {
  std::string old_text = text.to_string();
  std::string new_text;
  for (const PmNode* n : run)
    if (n->text) new_text += *n->text;
  if (old_text != new_text)
    if (auto r = detail::apply_text_edit(text, old_text, new_text); !r) return r;

  // Marks: the wanted and the current tables as runs of characters.
  detail::MarkRuns want;
  for (const PmNode* n : run) {
    std::size_t len = n->text ? scalar_count(*n->text) : 0;
    std::vector<std::pair<std::string, Json>> marks;
    for (const auto& m : n->marks) {
      Json v = m.attrs && m.attrs->is_object() ? *m.attrs : Json::object();
      // A mark type repeated on one node keeps its last value, so the wanted table has one entry
      // per name.
      auto f = std::find_if(marks.begin(), marks.end(), [&](const auto& e) { return e.first == m.type; });
      if (f != marks.end()) f->second = std::move(v);
      else marks.emplace_back(m.type, std::move(v));
    }
    want.emplace_back(len, std::move(marks));
  }
  // The delta is read after the text edit, so that its lengths fit the new text and it shows
  // whatever marks the inserted characters picked up. A table taken earlier would be measured
  // against the old string.
  return detail::apply_marks(text, want, detail::current_marks(text.delta()));
}

namespace {

// sync_at and sync_children_at call each other once per level, and the depth check at the start of
// sync_at bounds the recursion.
Result<void> sync_at(Map& map, const PmNode& node, std::vector<Frame>& frames);

Result<void> sync_children_at(List& list, const PmNode& node, std::vector<Frame>& frames) {
  struct Unit {
    std::string key;
    const PmNode* node = nullptr;
    std::vector<const PmNode*> run;
  };
  std::vector<Unit> units;
  const auto& content = node.content;
  for (std::size_t i = 0; i < content.size();) {
    if (content[i].type == "text") {
      Unit u{"#text", nullptr, {}};
      while (i < content.size() && content[i].type == "text") u.run.push_back(&content[i++]);
      units.push_back(std::move(u));
    } else {
      units.push_back(Unit{wanted_key(content[i]), &content[i], {}});
      ++i;
    }
  }
  const std::size_t n = list.size();
  std::vector<std::string> old_keys;
  old_keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) old_keys.push_back(element_key(list.get(i)));
  // These are views into old_keys and into the keys of units, so neither vector may change until
  // the alignment is done.
  std::vector<std::string_view> a(old_keys.begin(), old_keys.end()), b;
  b.reserve(units.size());
  for (const auto& u : units) b.push_back(u.key);
  auto pairs = align(a, b);
  std::vector<bool> kept_old(n, false), matched_new(units.size(), false);
  for (auto [i, j] : pairs) {
    kept_old[i] = true;
    matched_new[j] = true;
  }
  // Removing from the back keeps the lower indices valid. A child that changed its place relative
  // to the kept ones is removed here and written anew below, as the alignment cannot cross.
  for (std::size_t i = n; i-- > 0;) {
    if (kept_old[i]) continue;
    if (auto r = list.remove(i, 1); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  }
  // The list now holds only matched children in their final order, and going upward puts unit j at
  // index j. From A, B, C to A, D, C: B is gone, A is synced at 0, D is inserted at 1, and C is
  // then found at 2.
  for (std::size_t j = 0; j < units.size(); ++j) {
    const Unit& u = units[j];
    if (matched_new[j]) {
      Entry e = j < list.size() ? list.get(j) : Entry{};
      if (Map* m = std::get_if<Map>(&e); m && u.node) {
        frames.push_back(Frame{u.node->type, j});
        if (auto r = sync_at(*m, *u.node, frames); !r) return r;
        frames.pop_back();
      } else if (Text* t = std::get_if<Text>(&e); t && !u.node) {
        if (auto r = sync_text(*t, u.run); !r) return r;
      } else {
        // Equal keys do not prove equal kinds: a stored map without a nodeName but with the id
        // "text" also has the key "#text", and a text run cannot be synced into it.
        return std::unexpected(CrdtIoError::layout("child " + std::to_string(j) + " " + render(e)));
      }
    } else if (u.node) {
      auto m = list.insert_map(j);
      if (!m) return std::unexpected(CrdtIoError::crdt(m.error()));
      // frames holds the path down to the parent, with the root as its first entry, so its size is
      // the parent's depth and the new child lies one deeper.
      if (auto r = write_node_at(*m, *u.node, frames.size() + 1); !r) return r;
    } else {
      auto t = list.insert_text(j);
      if (!t) return std::unexpected(CrdtIoError::crdt(t.error()));
      if (auto r = write_text(*t, u.run); !r) return r;
    }
  }
  return {};
}

Result<void> sync_at(Map& map, const PmNode& node, std::vector<Frame>& frames) {
  if (frames.size() > kMaxNodeDepth) return std::unexpected(too_deep(frames));
  // Children matched by key normally have the right name already; this matters for the root, which
  // is not matched and may be empty or of another type.
  if (const std::string* s = string_entry(map.get("nodeName")); !s || *s != node.type)
    if (auto r = map.set("nodeName", Value(node.type)); !r) return std::unexpected(CrdtIoError::crdt(r.error()));

  Map attrs;
  if (Entry e = map.get("attributes"); const Map* am = std::get_if<Map>(&e)) {
    attrs = *am;
  } else {
    auto created = map.insert_map("attributes");
    if (!created) return std::unexpected(CrdtIoError::crdt(created.error()));
    attrs = *created;
  }
  // Points into node.attrs, which must stay unchanged until the loops are done. Nulls are left
  // out, so the removal loop drops their stored values.
  std::vector<std::pair<std::string, const Json*>> wanted;
  if (node.attrs && node.attrs->is_object())
    for (auto it = node.attrs->begin(); it != node.attrs->end(); ++it)
      if (!it.value().is_null()) wanted.emplace_back(it.key(), &it.value());
  for (const auto& key : attrs.keys()) {
    bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == key; });
    if (!keep)
      if (auto r = attrs.remove(key); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  }
  for (const auto& [key, value] : wanted) {
    Entry have = attrs.get(key);
    if (const Value* v = std::get_if<Value>(&have); v && json_equal(from_crdt_value(*v), *value)) continue;
    if (auto r = attrs.set(key, to_crdt_value(*value)); !r) return std::unexpected(CrdtIoError::crdt(r.error()));
  }

  List children;
  // A missing list, or an entry of another kind, is replaced by a new empty one, into which
  // sync_children_at then writes all the children.
  if (Entry e = map.get("children"); const List* l = std::get_if<List>(&e)) {
    children = *l;
  } else {
    auto created = map.insert_list("children");
    if (!created) return std::unexpected(CrdtIoError::crdt(created.error()));
    children = *created;
  }
  return sync_children_at(children, node, frames);
}

}  // namespace

Result<void> sync_node(Map& map, const PmNode& node) {
  // The path starts with the root itself, which gives it depth 1 as in write_node. The map may be
  // empty, since missing parts are created on the way.
  std::vector<Frame> frames{Frame{node.type, 0}};
  return sync_at(map, node, frames);
}

// Brings only the "doc" tree in line: the language, styles, page and house style are not written
// here. On success the operations are left uncommitted, unlike in write_document.
Result<void> update_document_via_tree(ov_crdt::Doc& doc, const Document& document) {
  configure(doc);
  Map root = doc.root_map("doc");
  auto tree = document.to_pm();
  if (!tree) return std::unexpected(CrdtIoError::from_model(tree.error()));
  auto r = sync_node(root, *tree);
  if (!r) (void)doc.rollback();
  return r;
}

Result<void> update_document(ov_crdt::Doc& doc, const Document& document) {
  // The fit is tested before anything is touched, so a document nested too deeply reaches the tree
  // road with the CRDT document unchanged.
  if (!detail::update_fits_direct(document)) return update_document_via_tree(doc, document);
  configure(doc);
  auto r = detail::update_document_direct(doc, document);
  if (!r) (void)doc.rollback();
  return r;
}

}  // namespace ov_model::crdt_io

/*
 * Turns a document into one fixed JSON text, so that equal content gives equal bytes and a hash of
 * them can identify it. Keys inside the tree are sorted, attributes at their schema default are
 * dropped, and marks are put in a fixed order. The tree is written by two routes that must agree
 * byte for byte: node() works on its JSON form, TreeWriter straight on the typed document.
 * canonical_bytes picks the route by nesting depth, then appends language, styles, page and house
 * style. content_sha256 hashes that text; content_matches tests a recorded hash against it or the
 * plainer form1_bytes.
 */
#include "ov_store/canonical.hpp"

#include <algorithm>

#include "ov_model/editor_attrs.hpp"
#include "ov_store/sha256.hpp"

namespace ov_store::canonical {

// Rebuilds the value recursively with object members in byte order of their keys. Arrays keep
// their order, since there it carries meaning, and scalars come back unchanged.
Json sorted(const Json& value) {
  if (value.is_object()) {
    // Holds pointers into `value`, so that subtrees are not copied just to sort their keys.
    std::vector<std::pair<std::string, const Json*>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, v] : members) out[k] = sorted(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted(v));
    return out;
  }
  return value;
}

// Keeps the attributes that differ from their schema default. With no schema entry nothing counts
// as a default, so all are kept. The result is empty for a null pointer, a non-object or when
// nothing is left, and callers then leave out "attrs" instead of writing an empty object. With a
// default of 1 for "a", {"b":2,"a":1} becomes {"b":2}.
std::optional<Json> attrs(const Json* attributes, const std::optional<std::vector<SchemaAttr>>& entry) {
  if (attributes == nullptr || !attributes->is_object()) return std::nullopt;
  Json kept = Json::object();
  for (auto it = attributes->begin(); it != attributes->end(); ++it) {
    bool at_default = false;
    if (entry) {
      for (const auto& a : *entry) {
        // An attribute whose schema entry has no default is kept whatever its value, even null.
        if (a.name == it.key() && a.default_value && json_equal(*a.default_value, it.value())) {
          at_default = true;
          break;
        }
      }
    }
    if (!at_default) kept[it.key()] = it.value();
  }
  if (kept.empty()) return std::nullopt;
  return sorted(kept);
}

Json mark(const Json& pm_mark) {
  Json out = Json::object();
  std::string type = pm_mark.value("type", std::string());
  auto entry = schema_mark(type);
  auto it = pm_mark.find("attrs");
  if (auto a = attrs(it == pm_mark.end() ? nullptr : &*it, entry)) out["attrs"] = std::move(*a);
  out["type"] = type;
  return sorted(out);
}

// Calls itself once per child, so stack use grows with the nesting of the tree. Empty "content"
// and "marks" arrays are left out, which makes an absent list and an empty one give the same text.
Json node(const Json& pm_node) {
  Json out = Json::object();
  std::string type = pm_node.value("type", std::string());
  auto entry = schema_node(type);
  auto a = pm_node.find("attrs");
  if (auto kept = attrs(a == pm_node.end() ? nullptr : &*a, entry)) out["attrs"] = std::move(*kept);
  if (auto c = pm_node.find("content"); c != pm_node.end() && c->is_array() && !c->empty()) {
    Json children = Json::array();
    for (const auto& child : *c) children.push_back(node(child));
    out["content"] = std::move(children);
  }
  if (auto m = pm_node.find("marks"); m != pm_node.end() && m->is_array() && !m->empty()) {
    // Each mark is paired with its own canonical text, which serves as the sort key. The order in
    // which marks were applied therefore does not reach the output.
    std::vector<std::pair<std::string, Json>> marks;
    for (const auto& mk : *m) {
      Json cm = mark(mk);
      std::string text = json_write(cm);
      marks.emplace_back(std::move(text), std::move(cm));
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    Json list = Json::array();
    for (auto& [t, cm] : marks) list.push_back(std::move(cm));
    out["marks"] = std::move(list);
  }
  if (auto t = pm_node.find("text"); t != pm_node.end() && t->is_string()) out["text"] = *t;
  out["type"] = type;
  return sorted(out);
}

namespace {

using namespace ov_model::model;

using ov_model::EditorAttr;

// JSON value equality with a schema default.
bool attr_equals(const EditorAttr& a, const Json& d) {
  using T = EditorAttr::Type;
  switch (a.type) {
    case T::Null: return d.is_null();
    case T::Str: return d.is_string() && d.get_ref<const std::string&>() == a.s;
    // Goes through json_equal, as attrs() does, so that both routes settle number comparisons by
    // the same rule.
    case T::Int: return json_equal(Json(a.i), d);
    case T::Bool: return d.is_boolean() && d.get<bool>() == a.b;
    case T::Json: return json_equal(a.j, d);
  }
  return false;
}

void write_attr(const EditorAttr& a, std::string& out) {
  using T = EditorAttr::Type;
  switch (a.type) {
    case T::Null: out += "null"; break;
    case T::Str: ov_model::json::write_string_to(out, a.s); break;
    case T::Int: out += std::to_string(a.i); break;
    case T::Bool: out += a.b ? "true" : "false"; break;
    // A JSON attribute can hold objects of its own, whose keys need sorting too.
    case T::Json: ov_model::json::write_to(out, sorted(a.j)); break;
  }
}

// The canonical form of the document's editor tree, written straight from the typed document:
// the same text as writing node() of the tree's JSON form, without building the tree.
class TreeWriter {
 public:
  // Appends to the caller's string and keeps a reference to it, so the string must outlive the
  // writer. Text already in it stays in front.
  explicit TreeWriter(std::string& out) : out_(out) {}

  void document(const Document& d) {
    node("doc", {}, [&] {
      // The comma operator runs next() first, so the separator is out before the child is written.
      for (const auto& b : d.blocks) next(), block(b);
      if (d.signature) next(), signature(*d.signature);
    });
  }

 private:
  // Members in key order: "attrs", "content", "marks", "text", "type". Each node writes its
  // attributes here, its children through `kids`, then closes with its type.
  void open(std::string_view type, ov_model::EditorAttrs attrs, const std::vector<SchemaAttr>* entry) {
    out_ += '{';
    member_ = false;
    // Without an entry from the caller, the defaults come from the schema of the node type. If
    // that gives none either, write_attrs keeps every attribute.
    write_attrs(attrs, entry ? entry : schema_node_attrs(type));
  }
  void close(std::string_view type) {
    if (member_) out_ += ',';
    out_ += "\"type\":";
    ov_model::json::write_string_to(out_, type);
    out_ += '}';
  }
  // Must be called once before each child. It relies on first_ describing the innermost open
  // "content", which node() arranges.
  void next() {
    if (!first_) out_ += ',';
    first_ = false;
  }

  // Applies the same rule as attrs() to typed attributes; a change to one must be made in the
  // other, or the two routes give different hashes. When nothing is kept, member_ stays false and
  // the next member gets no leading comma.
  void write_attrs(ov_model::EditorAttrs& attrs, const std::vector<SchemaAttr>* entry) {
    // Points into `attrs`, which must stay unchanged until the loop below has written the values.
    std::vector<const EditorAttr*> kept;
    kept.reserve(attrs.size());
    for (const auto& a : attrs) {
      bool at_default = false;
      if (entry)
        for (const auto& s : *entry)
          if (s.name == a.name && s.default_value && attr_equals(a, *s.default_value)) {
            at_default = true;
            break;
          }
      if (!at_default) kept.push_back(&a);
    }
    if (kept.empty()) return;
    std::sort(kept.begin(), kept.end(), [](const EditorAttr* x, const EditorAttr* y) { return x->name < y->name; });
    out_ += "\"attrs\":{";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out_ += ',';
      ov_model::json::write_string_to(out_, kept[i]->name);
      out_ += ':';
      write_attr(*kept[i], out_);
    }
    out_ += '}';
    member_ = true;
  }

  // A node with children: `each` writes the children, one `next()` before each.
  template <class F>
  void node(std::string_view type, ov_model::EditorAttrs attrs, F&& each) {
    // Children reuse first_ for their own lists, so the parent's value is kept here and put back
    // at the end. Otherwise the next sibling could lose its comma.
    const bool outer_first = first_;
    open(type, std::move(attrs), nullptr);
    const bool had_member = member_;
    // The opening of "content" is written before it is known whether a child follows, and `mark`
    // is where to cut back to. For a bare node on an empty string, mark is 1 and start is 12; with
    // no children the string shrinks to "{" and closes as {"type":"doc"}. Cutting at `mark` also
    // takes away the comma after "attrs".
    const std::size_t mark = out_.size();
    out_ += had_member ? ",\"content\":[" : "\"content\":[";
    const std::size_t start = out_.size();
    first_ = true;
    each();
    if (out_.size() == start) {
      out_.resize(mark);  // no children: no "content"
    } else {
      out_ += ']';
      // Nested nodes have overwritten member_, so it is set again for close(). In the branch
      // without children nothing touched it, and it still says whether "attrs" was written.
      member_ = true;
    }
    close(type);
    first_ = outer_first;
  }

  void paragraph(const Paragraph& p) {
    node("paragraph", ov_model::editor_attrs_of(p),
         [&] { inlines(p.inlines); });
  }

  void block(const Block& b) {
    if (const auto* p = b.get_if<Paragraph>()) return paragraph(*p);
    if (const auto* c = b.get_if<Clause>()) {
      node("clause", ov_model::editor_attrs_of(*c), [&] {
        // The heading node is written even when the heading has no inlines, so a clause has at
        // least this one child.
        next();
        node("clause_heading", {}, [&] { inlines(c->heading); });
        for (const auto& k : c->children) next(), block(k);
      });
      return;
    }
    if (const auto* l = b.get_if<List>()) {
      node("list", ov_model::editor_attrs_of(*l),
           [&] {
             for (const auto& item : l->items) {
               next();
               node("list_item", ov_model::editor_attrs_of(item), [&] {
                 for (const auto& k : item.blocks) next(), block(k);
               });
             }
           });
      return;
    }
    if (const auto* t = b.get_if<Table>()) {
      node("table", ov_model::editor_attrs_of(*t), [&] {
        for (const auto& row : t->rows) {
          next();
          node("table_row", ov_model::editor_attrs_of(row), [&] {
            for (const auto& cell : row.cells) {
              next();
              node("table_cell", ov_model::editor_attrs_of(cell), [&] {
                     for (const auto& k : cell.blocks) next(), block(k);
                   });
            }
          });
        }
      });
      return;
    }
    // Whatever is not handled above is taken to be a Figure; std::get throws for another
    // alternative. A new block kind needs a case here and in depth_of.
    const auto& f = std::get<Figure>(b.value);
    node("figure", ov_model::editor_attrs_of(f), [&] {
      // Empty text nodes are not written, so a figure without a caption has no "content".
      if (!f.caption.empty()) next(), text(f.caption, {});
    });
  }

  void signature(const SignatureBlock& s) {
    node("signature_block", ov_model::editor_attrs_of(s), [&] {
      next();
      paragraph(s.intro);
      for (const auto& sig : s.signatories) {
        next();
        node("signatory", ov_model::editor_attrs_of(sig), [] {});
      }
    });
  }

  // Inlines as editor nodes: runs of text with equal marks merged, empty texts left out.
  void inlines(const std::vector<Inline>& in) {
    std::string run;
    // Points at marks inside `in`, which stays in place for the whole call.
    std::vector<const Mark*> run_marks;
    bool open_run = false;
    auto flush = [&] {
      if (!open_run) return;
      next();
      text(run, run_marks);
      open_run = false;
    };
    for (const auto& i : in) {
      if (const auto* t = i.get_if<Text>()) {
        // Skipped without a flush, so texts on both sides of an empty one can still merge: "ab",
        // "", "cd" with equal marks become "abcd".
        if (t->text.empty()) continue;
        std::vector<const Mark*> marks;
        marks.reserve(t->marks.size());
        for (const auto& m : t->marks) marks.push_back(&m);
        // Ordered by kind, so that marks A, B and B, A compare as equal and do not split a run.
        // This order serves the comparison only; text() sorts again for output.
        std::stable_sort(marks.begin(), marks.end(),
                         [](const Mark* a, const Mark* b) { return a->value.index() < b->value.index(); });
        if (open_run && same(marks, run_marks)) {
          run += t->text;
          continue;
        }
        flush();
        run = t->text;
        run_marks = std::move(marks);
        open_run = true;
        continue;
      }
      // The pending run comes before this inline in the document and must be written first. Text
      // after the inline starts a new run, even with the same marks.
      flush();
      next();
      if (const auto* f = i.get_if<Footnote>()) {
        node("footnote", ov_model::editor_attrs_of(*f), [&] {
          for (const auto& p : f->paragraphs) next(), paragraph(p);
        });
      } else if (const auto* x = i.get_if<Xref>()) {
        node("xref", ov_model::editor_attrs_of(*x), [] {});
      } else {
        node("hard_break", {}, [] {});
      }
    }
    // The last run has no later inline to push it out.
    flush();
  }

  // Compares position by position, so both lists must already be in the order inlines() gives
  // them.
  static bool same(const std::vector<const Mark*>& a, const std::vector<const Mark*>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(*a[i] == *b[i])) return false;
    return true;
  }

  // Writes the whole node itself, as a text node has neither "attrs" nor "content". It leaves
  // member_ alone, which the enclosing node() sets once its children are done.
  void text(std::string_view t, const std::vector<const Mark*>& marks) {
    out_ += '{';
    if (!marks.empty()) {
      std::vector<std::string> texts;
      texts.reserve(marks.size());
      for (const Mark* m : marks) texts.push_back(mark(*m));
      // Sorts by the written text of each mark, the same key node() uses.
      std::stable_sort(texts.begin(), texts.end());
      out_ += "\"marks\":[";
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out_ += ',';
        out_ += texts[i];
      }
      out_ += "],";
    }
    out_ += "\"text\":";
    ov_model::json::write_string_to(out_, t);
    out_ += ",\"type\":\"text\"}";
  }

  // Uses a writer and string of its own, because the mark texts have to be sorted before they go
  // into the output.
  static std::string mark(const Mark& m) {
    auto attrs = ov_model::editor_attrs_of(m);
    std::string out;
    TreeWriter w(out);
    out += '{';
    w.member_ = false;
    w.write_attrs(attrs, schema_mark_attrs(m.type_name()));
    w.close(m.type_name());
    return out;
  }

  std::string& out_;
  bool first_ = true;    // no child written yet in the open "content"
  bool member_ = false;  // a member written in the open node
};

// How deeply the document's editor tree nests, counted in nodes, up to a little past `limit`.
std::size_t depth_of(const std::vector<Block>& blocks, std::size_t limit);

// Only footnotes add depth: 2 for the footnote and its paragraph, plus what that paragraph holds.
// Other inlines count as 0.
std::size_t depth_of(const std::vector<Inline>& in, std::size_t limit) {
  std::size_t d = 0;
  for (const auto& i : in)
    if (const auto* f = i.get_if<Footnote>())
      for (const auto& p : f->paragraphs) d = std::max(d, 2 + depth_of(p.inlines, limit));
  return d;
}

std::size_t depth_of(const std::vector<Block>& blocks, std::size_t limit) {
  std::size_t d = 0;
  for (const auto& b : blocks) {
    // The caller only asks whether the limit is passed, so further siblings cannot change the
    // answer.
    if (d > limit) break;
    // Each case adds the nodes opened around the inner blocks: 1 for a paragraph or clause, 2 for
    // a list and its item, 3 for table, row and cell. A plain paragraph in a table cell inside a
    // clause gives 1 + 3 + 1 = 5.
    if (const auto* p = b.get_if<Paragraph>()) d = std::max(d, 1 + depth_of(p->inlines, limit));
    else if (const auto* c = b.get_if<Clause>())
      d = std::max(d, 1 + std::max(1 + depth_of(c->heading, limit), depth_of(c->children, limit)));
    else if (const auto* l = b.get_if<List>())
      for (const auto& item : l->items) d = std::max(d, 2 + depth_of(item.blocks, limit));
    else if (const auto* t = b.get_if<Table>())
      for (const auto& row : t->rows)
        for (const auto& cell : row.cells) d = std::max(d, 3 + depth_of(cell.blocks, limit));
    else d = std::max<std::size_t>(d, 2);
  }
  return d;
}

// Trees this deep are written through their JSON form, which reports the nesting bound.
constexpr std::size_t kWriterDepth = 64;

}  // namespace

// Hashes starting with "c2:" are taken over exactly this text, so a change in key order, number
// format or what is left out makes recorded hashes stop matching.
std::expected<std::string, ModelError> canonical_bytes(const Document& doc) {
  std::string text = "{\"doc\":";
  std::size_t depth = depth_of(doc.blocks, kWriterDepth);
  if (doc.signature) depth = std::max(depth, 3 + depth_of(doc.signature->intro.inlines, kWriterDepth));
  // A depth of 64 still goes to TreeWriter; 65 takes the JSON route, where to_pm() may return an
  // error that is passed on.
  if (depth > kWriterDepth) {
    auto tree = doc.to_pm();
    if (!tree) return std::unexpected(tree.error());
    text += json_write(node(tree->to_json()));
  } else {
    TreeWriter(text).document(doc);
  }
  text += ",\"form\":2,\"lang\":";
  ov_model::json::write_string_to(text, doc.lang);
  Json out = Json::object();
  Json styles = Json::object();
  for (const auto& [name, def] : doc.styles.normalized()) styles[name] = def.to_json();
  // Styles and page are left out when empty, so they add nothing to the bytes of a document that
  // has none.
  if (!styles.empty()) out["styles"] = sorted(styles);
  Json page = Json::object();
  // Inside this loop `text` is the entry's value and hides the output string of the same name.
  for (const auto& [key, text] : doc.page.entries()) page[key] = text;
  if (!page.empty()) out["page"] = sorted(page);
  if (doc.house) {
    // The house style's JSON form is the model's own compact text; read back as a value.
    auto house = ov_model::json::parse(doc.house->to_json());
    if (house) out["house"] = sorted(*house);
  }
  // The members after "lang", in their order.
  for (auto it = out.begin(); it != out.end(); ++it) {
    text += ',';
    ov_model::json::write_string_to(text, it.key());
    text += ':';
    ov_model::json::write_to(text, it.value());
  }
  text += '}';
  return text;
}

std::expected<std::string, ModelError> content_sha256(const Document& doc) {
  auto bytes = canonical_bytes(doc);
  if (!bytes) return std::unexpected(bytes.error());
  return "c2:" + sha256_hex(*bytes);
}

// The tree goes in as to_pm() gives it, with no dropping of defaults and no sorting by this code.
// Styles, page and house style are not members here, so a hash of this form does not cover them.
std::expected<std::string, ModelError> form1_bytes(const Document& doc) {
  auto tree = doc.to_pm();
  if (!tree) return std::unexpected(tree.error());
  Json out = Json::object();
  out["lang"] = doc.lang;
  out["doc"] = tree->to_json();
  return json_write(out);
}

// The prefix picks the form: "c2:ab" compares "ab" with the hash of canonical_bytes, while a bare
// "ab" is compared with the hash of form1_bytes. A document whose bytes cannot be made gives
// false, the same answer as a mismatch.
bool content_matches(const Document& doc, std::string_view hash) {
  if (hash.size() >= 3 && hash.substr(0, 3) == "c2:") {
    auto bytes = canonical_bytes(doc);
    return bytes && sha256_hex(*bytes) == hash.substr(3);
  }
  auto bytes = form1_bytes(doc);
  return bytes && sha256_hex(*bytes) == hash;
}

}  // namespace ov_store::canonical

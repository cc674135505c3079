#include "ov_store/canonical.hpp"

#include <algorithm>

#include "ov_store/sha256.hpp"

namespace ov_store::canonical {

Json sorted(const Json& value) {
  if (value.is_object()) {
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

std::optional<Json> attrs(const Json* attributes, const std::optional<std::vector<SchemaAttr>>& entry) {
  if (attributes == nullptr || !attributes->is_object()) return std::nullopt;
  Json kept = Json::object();
  for (auto it = attributes->begin(); it != attributes->end(); ++it) {
    bool at_default = false;
    if (entry) {
      for (const auto& a : *entry) {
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

// One attribute of a node's or mark's editor form, as the model completes it: a text, a whole
// number, a flag, a JSON value or null.
struct Attr {
  enum class K : std::uint8_t { Null, Str, Int, Bool, Json };
  std::string_view name;
  K k = K::Null;
  std::string_view s;
  std::int64_t i = 0;
  bool b = false;
  Json j;

  static Attr null(std::string_view n) { return Attr{n, K::Null, {}, 0, false, {}}; }
  static Attr str(std::string_view n, std::string_view v) { return Attr{n, K::Str, v, 0, false, {}}; }
  static Attr opt(std::string_view n, const std::optional<std::string>& v) { return v ? str(n, *v) : null(n); }
  static Attr integer(std::string_view n, std::int64_t v) { return Attr{n, K::Int, {}, v, false, {}}; }
  static Attr flag(std::string_view n, bool v) { return Attr{n, K::Bool, {}, 0, v, {}}; }
  static Attr json(std::string_view n, Json v) { return Attr{n, K::Json, {}, 0, false, std::move(v)}; }

  // JSON value equality with a schema default.
  bool equals(const Json& d) const {
    switch (k) {
      case K::Null: return d.is_null();
      case K::Str: return d.is_string() && d.get_ref<const std::string&>() == s;
      case K::Int: return json_equal(Json(i), d);
      case K::Bool: return d.is_boolean() && d.get<bool>() == b;
      case K::Json: return json_equal(j, d);
    }
    return false;
  }
  void write(std::string& out) const {
    switch (k) {
      case K::Null: out += "null"; break;
      case K::Str: ov_model::json::write_string_to(out, s); break;
      case K::Int: out += std::to_string(i); break;
      case K::Bool: out += b ? "true" : "false"; break;
      case K::Json: ov_model::json::write_to(out, sorted(j)); break;
    }
  }
};

// The canonical form of the document's editor tree, written straight from the typed document:
// the same text as writing node() of the tree's JSON form, without building the tree.
class TreeWriter {
 public:
  explicit TreeWriter(std::string& out) : out_(out) {}

  void document(const Document& d) {
    node("doc", {}, [&] {
      for (const auto& b : d.blocks) next(), block(b);
      if (d.signature) next(), signature(*d.signature);
    });
  }

 private:
  // Members in key order: "attrs", "content", "marks", "text", "type". Each node writes its
  // attributes here, its children through `kids`, then closes with its type.
  void open(std::string_view type, std::vector<Attr> attrs, const std::vector<SchemaAttr>* entry) {
    out_ += '{';
    member_ = false;
    write_attrs(attrs, entry ? entry : schema_node_attrs(type));
  }
  void close(std::string_view type) {
    if (member_) out_ += ',';
    out_ += "\"type\":";
    ov_model::json::write_string_to(out_, type);
    out_ += '}';
  }
  void next() {
    if (!first_) out_ += ',';
    first_ = false;
  }

  void write_attrs(std::vector<Attr>& attrs, const std::vector<SchemaAttr>* entry) {
    std::vector<const Attr*> kept;
    kept.reserve(attrs.size());
    for (const auto& a : attrs) {
      bool at_default = false;
      if (entry)
        for (const auto& s : *entry)
          if (s.name == a.name && s.default_value && a.equals(*s.default_value)) {
            at_default = true;
            break;
          }
      if (!at_default) kept.push_back(&a);
    }
    if (kept.empty()) return;
    std::sort(kept.begin(), kept.end(), [](const Attr* x, const Attr* y) { return x->name < y->name; });
    out_ += "\"attrs\":{";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out_ += ',';
      ov_model::json::write_string_to(out_, kept[i]->name);
      out_ += ':';
      kept[i]->write(out_);
    }
    out_ += '}';
    member_ = true;
  }

  // A node with children: `each` writes the children, one `next()` before each.
  template <class F>
  void node(std::string_view type, std::vector<Attr> attrs, F&& each) {
    const bool outer_first = first_;
    open(type, std::move(attrs), nullptr);
    const bool had_member = member_;
    const std::size_t mark = out_.size();
    out_ += had_member ? ",\"content\":[" : "\"content\":[";
    const std::size_t start = out_.size();
    first_ = true;
    each();
    if (out_.size() == start) {
      out_.resize(mark);  // no children: no "content"
    } else {
      out_ += ']';
      member_ = true;
    }
    close(type);
    first_ = outer_first;
  }

  static Attr local(const std::optional<Local>& l) {
    if (!l || l->is_empty()) return Attr::null("local");
    return Attr::json("local", l->to_json());
  }

  void paragraph(const Paragraph& p) {
    node("paragraph", {Attr::str("id", p.id.str()), Attr::str("style", p.style), local(p.local)},
         [&] { inlines(p.inlines); });
  }

  void block(const Block& b) {
    if (const auto* p = b.get_if<Paragraph>()) return paragraph(*p);
    if (const auto* c = b.get_if<Clause>()) {
      node("clause", {Attr::str("id", c->id.str()), local(c->local)}, [&] {
        next();
        node("clause_heading", {}, [&] { inlines(c->heading); });
        for (const auto& k : c->children) next(), block(k);
      });
      return;
    }
    if (const auto* l = b.get_if<List>()) {
      node("list", {Attr::str("id", l->id.str()), Attr::str("kind", list_kind_name(l->kind)), Attr::opt("style", l->style)},
           [&] {
             for (const auto& item : l->items) {
               next();
               node("list_item", {Attr::str("id", item.id.str())}, [&] {
                 for (const auto& k : item.blocks) next(), block(k);
               });
             }
           });
      return;
    }
    if (const auto* t = b.get_if<Table>()) {
      node("table", {Attr::str("id", t->id.str()), Attr::opt("style", t->style)}, [&] {
        for (const auto& row : t->rows) {
          next();
          node("table_row", {Attr::str("id", row.id.str()), Attr::flag("header", row.header)}, [&] {
            for (const auto& cell : row.cells) {
              next();
              node("table_cell",
                   {Attr::str("id", cell.id.str()), Attr::integer("colspan", cell.colspan),
                    Attr::integer("rowspan", cell.rowspan)},
                   [&] {
                     for (const auto& k : cell.blocks) next(), block(k);
                   });
            }
          });
        }
      });
      return;
    }
    const auto& f = std::get<Figure>(b.value);
    node("figure", {Attr::str("id", f.id.str()), Attr::opt("asset", f.asset), Attr::str("alt", f.alt)}, [&] {
      if (!f.caption.empty()) next(), text(f.caption, {});
    });
  }

  void signature(const SignatureBlock& s) {
    node("signature_block", {Attr::str("id", s.id.str())}, [&] {
      next();
      paragraph(s.intro);
      for (const auto& sig : s.signatories) {
        next();
        Attr execution = sig.execution && !sig.execution->is_default() ? Attr::json("execution", sig.execution->to_json())
                                                                       : Attr::null("execution");
        node("signatory",
             {Attr::str("id", sig.id.str()), Attr::str("party", sig.party), Attr::str("name", sig.name),
              Attr::str("capacity", sig.capacity), std::move(execution)},
             [] {});
      }
    });
  }

  // Inlines as editor nodes: runs of text with equal marks merged, empty texts left out.
  void inlines(const std::vector<Inline>& in) {
    std::string run;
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
        if (t->text.empty()) continue;
        std::vector<const Mark*> marks;
        marks.reserve(t->marks.size());
        for (const auto& m : t->marks) marks.push_back(&m);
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
      flush();
      next();
      if (const auto* f = i.get_if<Footnote>()) {
        node("footnote", {Attr::str("id", f->id.str())}, [&] {
          for (const auto& p : f->paragraphs) next(), paragraph(p);
        });
      } else if (const auto* x = i.get_if<Xref>()) {
        std::vector<Attr> attrs{Attr::str("target", x->target.str()), Attr::str("form", xref_form_name(x->form))};
        if (x->doc) {
          attrs.push_back(Attr::str("doc", *x->doc));
          attrs.push_back(Attr::opt("shown", x->shown));
        }
        node("xref", std::move(attrs), [] {});
      } else {
        node("hard_break", {}, [] {});
      }
    }
    flush();
  }

  static bool same(const std::vector<const Mark*>& a, const std::vector<const Mark*>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(*a[i] == *b[i])) return false;
    return true;
  }

  void text(std::string_view t, const std::vector<const Mark*>& marks) {
    out_ += '{';
    if (!marks.empty()) {
      std::vector<std::string> texts;
      texts.reserve(marks.size());
      for (const Mark* m : marks) texts.push_back(mark(*m));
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

  static std::string mark(const Mark& m) {
    std::vector<Attr> attrs;
    if (const auto* d = m.get_if<Mark::Definition>()) attrs.push_back(Attr::str("term", d->term.str()));
    else if (const auto* r = m.get_if<Mark::TermRef>()) attrs.push_back(Attr::str("term", r->term.str()));
    else if (const auto* l = m.get_if<Mark::Link>()) attrs.push_back(Attr::str("href", l->href));
    else if (const auto* u = m.get_if<Mark::Underline>()) attrs.push_back(Attr::flag("double", u->double_));
    else if (const auto* f = m.get_if<Mark::Font>()) {
      attrs.push_back(Attr::opt("family", f->family));
      attrs.push_back(f->size_hpt ? Attr::integer("size_hpt", *f->size_hpt) : Attr::null("size_hpt"));
      attrs.push_back(Attr::opt("color", f->color));
    } else if (const auto* h = m.get_if<Mark::Highlight>()) {
      attrs.push_back(Attr::str("color", h->color));
    }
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
    if (d > limit) break;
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

std::expected<std::string, ModelError> canonical_bytes(const Document& doc) {
  std::string text = "{\"doc\":";
  std::size_t depth = depth_of(doc.blocks, kWriterDepth);
  if (doc.signature) depth = std::max(depth, 3 + depth_of(doc.signature->intro.inlines, kWriterDepth));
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
  if (!styles.empty()) out["styles"] = sorted(styles);
  Json page = Json::object();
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

std::expected<std::string, ModelError> form1_bytes(const Document& doc) {
  auto tree = doc.to_pm();
  if (!tree) return std::unexpected(tree.error());
  Json out = Json::object();
  out["lang"] = doc.lang;
  out["doc"] = tree->to_json();
  return json_write(out);
}

bool content_matches(const Document& doc, std::string_view hash) {
  if (hash.size() >= 3 && hash.substr(0, 3) == "c2:") {
    auto bytes = canonical_bytes(doc);
    return bytes && sha256_hex(*bytes) == hash.substr(3);
  }
  auto bytes = form1_bytes(doc);
  return bytes && sha256_hex(*bytes) == hash;
}

}  // namespace ov_store::canonical

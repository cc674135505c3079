// Bringing the editor tree in a CRDT document in line with a typed document, straight from
// the document: the node maps are compared with what the document's editor tree would hold
// (the same attributes in the same order, the same children units and text runs) and are
// changed by the same operations in the same order as the editor-tree road, without that tree
// ever being built. Unchanged content is compared without building JSON values. The CRDT side
// is read once, as one whole-tree read of "doc"; writes go through handles made on demand.

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "crdt_detail.hpp"
#include "ov_model/editor_attrs.hpp"

namespace ov_model::crdt_io::detail {

using ov_crdt::Value;

namespace {


// ---- the wanted tree, as views of the document ----------------------------------------------

enum class Kind : std::uint8_t {
  Doc, Paragraph, Clause, Heading, List, Item, Table, Row, Cell, Figure, Signature, Signatory, Footnote, Xref, Break
};

struct WNode {
  Kind kind;
  const void* p = nullptr;
  template <class T>
  const T& as() const { return *static_cast<const T*>(p); }
};

std::string_view type_name(Kind k) {
  switch (k) {
    case Kind::Doc: return "doc";
    case Kind::Paragraph: return "paragraph";
    case Kind::Clause: return "clause";
    case Kind::Heading: return "clause_heading";
    case Kind::List: return "list";
    case Kind::Item: return "list_item";
    case Kind::Table: return "table";
    case Kind::Row: return "table_row";
    case Kind::Cell: return "table_cell";
    case Kind::Figure: return "figure";
    case Kind::Signature: return "signature_block";
    case Kind::Signatory: return "signatory";
    case Kind::Footnote: return "footnote";
    case Kind::Xref: return "xref";
    case Kind::Break: return "hard_break";
  }
  return "";
}

const Id* id_of(WNode n) {
  switch (n.kind) {
    case Kind::Paragraph: return &n.as<Paragraph>().id;
    case Kind::Clause: return &n.as<Clause>().id;
    case Kind::List: return &n.as<List>().id;
    case Kind::Item: return &n.as<ListItem>().id;
    case Kind::Table: return &n.as<Table>().id;
    case Kind::Row: return &n.as<Row>().id;
    case Kind::Cell: return &n.as<Cell>().id;
    case Kind::Figure: return &n.as<Figure>().id;
    case Kind::Signature: return &n.as<SignatureBlock>().id;
    case Kind::Signatory: return &n.as<Signatory>().id;
    case Kind::Footnote: return &n.as<Footnote>().id;
    default: return nullptr;
  }
}

// Whether a stored plain value reads back as the attribute's JSON value.
bool attr_matches(const EditorAttr& a, const ov_crdt::Tree& t, const ov_crdt::TreeItem& v) {
  using T = EditorAttr::Type;
  switch (a.type) {
    case T::Null:
      return v.type == Value::Type::Null;
    case T::Str:
      return v.type == Value::Type::String && t.str(v) == a.s;
    case T::Int:
      if (v.type == Value::Type::I64) return v.as_i64() == a.i;
      if (v.type == Value::Type::Double) {
        double d = v.as_double();
        return std::isfinite(d) && std::fabs(d) < 9e15 && d == std::trunc(d) && static_cast<std::int64_t>(d) == a.i;
      }
      return false;
    case T::Bool:
      return v.type == Value::Type::Bool && v.as_bool() == a.b;
    case T::Json:
      return value_equals_json(t.value(v), a.j);
  }
  return false;
}

// The attribute as a CRDT value: numbers are stored as doubles, as the page stores them.
Value attr_value(const EditorAttr& a) {
  using T = EditorAttr::Type;
  switch (a.type) {
    case T::Null: return Value();
    case T::Str: return Value(a.s);
    case T::Int: return Value(static_cast<double>(a.i));
    case T::Bool: return Value(a.b);
    case T::Json: return to_crdt_value(a.j);
  }
  return Value();
}

// The node's attributes that are not null, in schema order.
void want_attrs(WNode n, EditorAttrs& out) {
  out.clear();
  switch (n.kind) {
    case Kind::Paragraph: editor_attrs(n.as<Paragraph>(), out); break;
    case Kind::Clause: editor_attrs(n.as<Clause>(), out); break;
    case Kind::List: editor_attrs(n.as<List>(), out); break;
    case Kind::Item: editor_attrs(n.as<ListItem>(), out); break;
    case Kind::Table: editor_attrs(n.as<Table>(), out); break;
    case Kind::Row: editor_attrs(n.as<Row>(), out); break;
    case Kind::Cell: editor_attrs(n.as<Cell>(), out); break;
    case Kind::Figure: editor_attrs(n.as<Figure>(), out); break;
    case Kind::Signature: editor_attrs(n.as<SignatureBlock>(), out); break;
    case Kind::Signatory: editor_attrs(n.as<Signatory>(), out); break;
    case Kind::Footnote: editor_attrs(n.as<Footnote>(), out); break;
    case Kind::Xref: editor_attrs(n.as<Xref>(), out); break;
    default: break;
  }
  std::erase_if(out, [](const EditorAttr& a) { return a.type == EditorAttr::Type::Null; });
}

// One text node of the canonical editor form: its text and its marks in schema order.
struct Piece {
  std::string_view text;
  std::span<const Mark* const> marks;  // set once the units are built
  std::uint32_t first_mark = 0, mark_count = 0;
};

// The matching key of a child, "type#id" compared as its two parts: as no wanted type or id
// holds '#', two keys' texts are equal exactly when their parts are. A key without '#' is the
// empty text of an element that matches nothing.
struct Key {
  std::string_view type, id;
  bool hash = true;
  bool operator==(const Key&) const = default;
};
constexpr Key kTextKey{"", "text", true};

// One entry of the wanted children: a node, or a run of text nodes.
struct Unit {
  Key key;
  bool is_text = false;
  WNode node{Kind::Doc, nullptr};
  std::span<const Piece> run;       // set once the units are built
  std::uint32_t first_piece = 0, pieces = 0;
};

// What was read of an element of a children list when it was keyed: the element, and for a
// node map its "nodeName", "attributes" and the "id" attribute (null when absent).
struct Seen {
  const ov_crdt::TreeItem* element = nullptr;
  const ov_crdt::TreeItem* name = nullptr;
  const ov_crdt::TreeItem* attrs = nullptr;
  const ov_crdt::TreeItem* id = nullptr;
};

// The working space of one level of the tree: a node's wanted attributes and children and the
// matching of its children list. Kept from node to node, so that a sync that changes little
// allocates little.
struct Scratch {
  EditorAttrs wanted;
  std::vector<const ov_crdt::TreeItem*> have;
  std::vector<Unit> units;
  std::vector<Piece> pieces;
  std::vector<const Mark*> marks;
  std::vector<Seen> seen;
  std::vector<Key> old_keys, new_keys;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> kept;
  std::vector<std::size_t> partner;
};

Key unit_key(WNode n) {
  const Id* id = id_of(n);
  return Key{type_name(n.kind), id ? std::string_view(id->str()) : std::string_view(), true};
}

// The wanted children of a node, as views of the document.
class Units {
 public:
  // Fills the scratch's units, pieces and marks with the wanted children of a node.
  void build(WNode n, Scratch& s) {
    s.units.clear();
    s.pieces.clear();
    s.marks.clear();
    auto& out = s.units;
    switch (n.kind) {
      case Kind::Doc: {
        const auto& d = n.as<Document>();
        out.reserve(d.blocks.size() + 1);
        for (const auto& b : d.blocks) out.push_back(node(block(b)));
        if (d.signature) out.push_back(node(WNode{Kind::Signature, &*d.signature}));
        break;
      }
      case Kind::Paragraph: inlines(n.as<Paragraph>().inlines, s); break;
      case Kind::Heading: inlines(n.as<Clause>().heading, s); break;
      case Kind::Clause: {
        out.push_back(node(WNode{Kind::Heading, n.p}));
        for (const auto& b : n.as<Clause>().children) out.push_back(node(block(b)));
        break;
      }
      case Kind::List:
        for (const auto& item : n.as<List>().items) out.push_back(node(WNode{Kind::Item, &item}));
        break;
      case Kind::Item:
        for (const auto& b : n.as<ListItem>().blocks) out.push_back(node(block(b)));
        break;
      case Kind::Table:
        for (const auto& row : n.as<Table>().rows) out.push_back(node(WNode{Kind::Row, &row}));
        break;
      case Kind::Row:
        for (const auto& cell : n.as<Row>().cells) out.push_back(node(WNode{Kind::Cell, &cell}));
        break;
      case Kind::Cell:
        for (const auto& b : n.as<Cell>().blocks) out.push_back(node(block(b)));
        break;
      case Kind::Figure: {
        const auto& caption = n.as<Figure>().caption;
        if (!caption.empty()) {
          out.push_back(Unit{kTextKey, true, {}, {}, 0, 1});
          s.pieces.push_back(Piece{caption, {}, 0, 0});
        }
        break;
      }
      case Kind::Signature: {
        const auto& sb = n.as<SignatureBlock>();
        out.push_back(node(WNode{Kind::Paragraph, &sb.intro}));
        for (const auto& sig : sb.signatories) out.push_back(node(WNode{Kind::Signatory, &sig}));
        break;
      }
      case Kind::Footnote:
        for (const auto& p : n.as<Footnote>().paragraphs) out.push_back(node(WNode{Kind::Paragraph, &p}));
        break;
      default:
        break;
    }
    // The vectors are complete: the views into them hold from here on.
    for (Piece& p : s.pieces) p.marks = std::span<const Mark* const>(s.marks).subspan(p.first_mark, p.mark_count);
    for (Unit& u : s.units)
      if (u.is_text) u.run = std::span<const Piece>(s.pieces).subspan(u.first_piece, u.pieces);
  }

  static WNode block(const Block& b) {
    if (const auto* p = b.get_if<Paragraph>()) return {Kind::Paragraph, p};
    if (const auto* c = b.get_if<Clause>()) return {Kind::Clause, c};
    if (const auto* l = b.get_if<List>()) return {Kind::List, l};
    if (const auto* t = b.get_if<Table>()) return {Kind::Table, t};
    return {Kind::Figure, &std::get<Figure>(b.value)};
  }

 private:
  static Unit node(WNode n) { return Unit{unit_key(n), false, n, {}, 0, 0}; }

  void inlines(const std::vector<Inline>& in, Scratch& s) {
    auto& out = s.units;
    out.reserve(in.size());
    bool open = false;
    for (const auto& i : in) {
      if (const auto* t = i.get_if<Text>()) {
        if (t->text.empty()) continue;
        // The marks in schema order, appended after those already kept.
        const std::size_t first = s.marks.size();
        // Insertion keeps marks of one type in their order and needs no buffer (a text has few marks).
        for (const auto& m : t->marks) {
          std::size_t k = s.marks.size();
          s.marks.push_back(&m);
          for (; k > first && s.marks[k - 1]->value.index() > m.value.index(); --k) s.marks[k] = s.marks[k - 1];
          s.marks[k] = &m;
        }
        const std::size_t count = s.marks.size() - first;
        if (!open) {
          out.push_back(Unit{kTextKey, true, {}, {}, static_cast<std::uint32_t>(s.pieces.size()), 0});
          open = true;
        }
        // Adjacent texts with equal marks stay separate pieces: every reader of a run treats them
        // as one stretch, and writing marks each stretch once.
        Unit& u = out.back();
        s.pieces.push_back(Piece{t->text, {}, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)});
        ++u.pieces;
        continue;
      }
      open = false;
      if (const auto* f = i.get_if<Footnote>()) out.push_back(node(WNode{Kind::Footnote, f}));
      else if (const auto* x = i.get_if<Xref>()) out.push_back(node(WNode{Kind::Xref, x}));
      else out.push_back(node(WNode{Kind::Break, nullptr}));
    }
  }

};

// Whether two pieces carry equal marks (both in schema order).
bool same_marks(const Piece& a, const Piece& b) {
  if (a.marks.size() != b.marks.size()) return false;
  for (std::size_t i = 0; i < a.marks.size(); ++i)
    if (!(*a.marks[i] == *b.marks[i])) return false;
  return true;
}

// ---- marks ------------------------------------------------------------------------------------

// The style value of a mark: its completed attributes as a map, an empty map for a mark
// without attributes.
Value mark_value(const Mark& m) {
  std::vector<std::pair<std::string, Value>> entries;
  for (const auto& a : editor_attrs_of(m)) entries.emplace_back(std::string(a.name), attr_value(a));
  return Value::map(std::move(entries));
}

// Whether a stored style value is exactly the mark's style value (then it also reads back as
// the mark's attributes).
bool value_is_mark(const Value& v, const Mark& m) {
  if (v.type() != Value::Type::Map) return false;
  const auto& e = v.as_map();
  auto one = [&](std::string_view key, auto&& ok) { return e.size() == 1 && e[0].first == key && ok(e[0].second); };
  auto is_str = [](std::string_view s) {
    return [s](const Value& x) { return x.type() == Value::Type::String && x.as_string() == s; };
  };
  if (const auto* d = m.get_if<Mark::Definition>()) return one("term", is_str(d->term.str()));
  if (const auto* r = m.get_if<Mark::TermRef>()) return one("term", is_str(r->term.str()));
  if (const auto* l = m.get_if<Mark::Link>()) return one("href", is_str(l->href));
  if (const auto* u = m.get_if<Mark::Underline>())
    return one("double", [&](const Value& x) { return x.type() == Value::Type::Bool && x.as_bool() == u->double_; });
  if (const auto* h = m.get_if<Mark::Highlight>()) return one("color", is_str(h->color));
  if (const auto* f = m.get_if<Mark::Font>()) {
    // the map's keys sorted: "color", "family", "size_hpt"
    auto opt = [](const Value& x, const std::optional<std::string>& s) {
      return s ? x.type() == Value::Type::String && x.as_string() == *s : x.is_null();
    };
    return e.size() == 3 && e[0].first == "color" && opt(e[0].second, f->color) && e[1].first == "family" &&
           opt(e[1].second, f->family) && e[2].first == "size_hpt" &&
           (f->size_hpt ? e[2].second == Value(static_cast<double>(*f->size_hpt)) : e[2].second.is_null());
  }
  return e.empty();
}

// The wanted marks of a piece by name, the later of two marks of one type winning, sorted by
// name.
void marks_by_name(const Piece& p, std::vector<std::pair<std::string_view, const Mark*>>& out) {
  out.clear();
  for (const Mark* m : p.marks) {
    std::string_view name = m->type_name();
    auto f = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
    if (f != out.end()) f->second = m;
    else out.emplace_back(name, m);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The runs of a rich text as a delta read through its handle gives them.
struct DeltaRuns {
  const std::vector<ov_crdt::Segment>& d;
  std::size_t size() const { return d.size(); }
  std::string_view text(std::size_t i) const { return d[i].text; }
  // Calls each(key, value) for the run's styles that do not read as null, until it answers false.
  template <class F>
  bool styles(std::size_t i, F&& each) const {
    for (const auto& [key, value] : d[i].attrs)
      if (!null_like(value) && !each(std::string_view(key), value)) return false;
    return true;
  }
};
// The runs of a rich text in the whole-tree read.
struct TreeRuns {
  const ov_crdt::Tree& t;
  std::span<const ov_crdt::TreeRun> r;
  std::size_t size() const { return r.size(); }
  std::string_view text(std::size_t i) const { return t.text(r[i]); }
  template <class F>
  bool styles(std::size_t i, F&& each) const {
    static const Value kNotMap;  // a plain value other than a map is no mark's style value
    for (const ov_crdt::TreeEntry& e : t.styles_of(r[i])) {
      const ov_crdt::TreeItem& v = e.item;
      const bool null = v.type == Value::Type::Null || v.type == Value::Type::Binary || v.type == Value::Type::Container ||
                        (v.type == Value::Type::Double && !std::isfinite(v.as_double()));
      if (null) continue;
      if (!each(t.key(e), v.type == Value::Type::Map ? t.complex(v) : kNotMap)) return false;
    }
    return true;
  }
};

// Whether the rich text's current styles equal the wanted marks everywhere.
using ByName = std::vector<std::pair<std::string_view, const Mark*>>;

// `want` is working space.
// Whether the styles of a run are exactly the wanted marks by name.
template <class Runs>
bool styles_are(const Runs& delta, std::size_t i, const ByName& want) {
  std::size_t k = 0;
  const bool same = delta.styles(i, [&](std::string_view key, const Value& value) {
    if (k == want.size() || want[k].first != key || !value_is_mark(value, *want[k].second)) return false;
    ++k;
    return true;
  });
  return same && k == want.size();
}

// Whether the rich text's current styles equal the wanted marks everywhere; `same(i, want)`
// tells whether run i of the delta carries exactly `want`. `want` is working space.
template <class Runs, class Same>
bool marks_in_line(std::span<const Piece> run, const Runs& delta, ByName& want, Same&& same) {
  std::size_t pi = 0, si = 0, pleft = 0, sleft = 0;
  while (true) {
    while (pleft == 0 && pi < run.size()) pleft = scalar_count(run[pi++].text);
    while (sleft == 0 && si < delta.size()) sleft = scalar_count(delta.text(si++));
    if (pleft == 0 || sleft == 0) return pleft == 0 && sleft == 0;
    marks_by_name(run[pi - 1], want);
    if (!same(si - 1, want)) return false;
    std::size_t step = std::min(pleft, sleft);
    pleft -= step;
    sleft -= step;
  }
}

template <class Runs>
bool marks_in_line(std::span<const Piece> run, const Runs& delta, ByName& want) {
  return marks_in_line(run, delta, want, [&](std::size_t i, const ByName& w) { return styles_are(delta, i, w); });
}

// The mark named `key` whose style value is exactly `v` (the one mark m of that name for
// which value_is_mark(v, m) holds), or none when no mark's value is `v`.
std::optional<Mark> exact_mark(std::string_view key, const Value& v) {
  if (v.type() != Value::Type::Map) return std::nullopt;
  const auto& e = v.as_map();
  auto one = [&](std::string_view k) -> const Value* { return e.size() == 1 && e[0].first == k ? &e[0].second : nullptr; };
  auto str = [&](std::string_view k) -> const std::string* {
    const Value* x = one(k);
    return x && x->type() == Value::Type::String ? &x->as_string() : nullptr;
  };
  if (key == "definition" || key == "term_ref") {
    const std::string* s = str("term");
    if (!s) return std::nullopt;
    auto id = Id::parse(*s);
    if (!id) return std::nullopt;
    if (key == "definition") return Mark(Mark::Definition{*id});
    return Mark(Mark::TermRef{*id});
  }
  if (key == "link") {
    const std::string* s = str("href");
    if (!s) return std::nullopt;
    return Mark(Mark::Link{*s});
  }
  if (key == "highlight") {
    const std::string* s = str("color");
    if (!s) return std::nullopt;
    return Mark(Mark::Highlight{*s});
  }
  if (key == "underline") {
    const Value* x = one("double");
    if (!x || x->type() != Value::Type::Bool) return std::nullopt;
    return Mark(Mark::Underline{x->as_bool()});
  }
  if (key == "font") {
    if (e.size() != 3 || e[0].first != "color" || e[1].first != "family" || e[2].first != "size_hpt") return std::nullopt;
    Mark::Font f;
    for (std::size_t i = 0; i < 2; ++i) {
      const Value& x = e[i].second;
      if (x.is_null()) continue;
      if (x.type() != Value::Type::String) return std::nullopt;
      (i == 0 ? f.color : f.family) = x.as_string();
    }
    const Value& size = e[2].second;
    if (!size.is_null()) {
      // Stored values compare bit for bit: only the double of a 32-bit size itself matches.
      if (size.type() != Value::Type::Double) return std::nullopt;
      const double d = size.as_double();
      if (!(d >= 0 && d <= 4294967295.0) || std::trunc(d) != d || std::signbit(d)) return std::nullopt;
      f.size_hpt = static_cast<std::uint32_t>(d);
    }
    return Mark(std::move(f));
  }
  if (!e.empty()) return std::nullopt;
  if (key == "strong") return Mark(Mark::Strong{});
  if (key == "em") return Mark(Mark::Em{});
  if (key == "strike") return Mark(Mark::Strike{});
  if (key == "small_caps") return Mark(Mark::SmallCaps{});
  if (key == "caps") return Mark(Mark::Caps{});
  if (key == "sup") return Mark(Mark::Sup{});
  if (key == "sub") return Mark(Mark::Sub{});
  return std::nullopt;
}

// The styles of each style set of the tree that do not read as null, as exact marks (none
// where no mark's value is the stored one), made on first use: runs that share a set are
// compared with the wanted marks without reading the stored values again.
class StyleSets {
 public:
  explicit StyleSets(const ov_crdt::Tree& t) : t_(t) {}

  // Whether the run's set is exactly `want` (by name, each mark's value exactly stored).
  bool are(const ov_crdt::TreeRun& run, const ByName& want) {
    const auto& set = of(run.styles);
    if (set.size() != want.size()) return false;
    for (std::size_t k = 0; k < set.size(); ++k)
      if (set[k].first != want[k].first || !set[k].second || !(*set[k].second == *want[k].second)) return false;
    return true;
  }

 private:
  using Set = std::vector<std::pair<std::string_view, std::optional<Mark>>>;

  const Set& of(std::uint32_t index) {
    if (sets_.empty()) {
      sets_.resize(t_.style_sets.size());
      done_.assign(t_.style_sets.size(), false);
    }
    if (!done_[index]) {
      done_[index] = true;
      static const Value kNotMap;  // a plain value other than a map is no mark's style value
      const ov_crdt::TreeRange& r = t_.style_sets[index];
      for (std::uint32_t k = 0; k < r.count; ++k) {
        const ov_crdt::TreeEntry& e = t_.entries[r.first + k];
        const ov_crdt::TreeItem& v = e.item;
        if (null_like(v.type, v.type == Value::Type::Double ? v.as_double() : 0)) continue;
        sets_[index].emplace_back(t_.key(e), exact_mark(t_.key(e), v.type == Value::Type::Map ? t_.complex(v) : kNotMap));
      }
    }
    return sets_[index];
  }

  const ov_crdt::Tree& t_;
  std::vector<Set> sets_;
  std::vector<bool> done_;
};

MarkRuns wanted_marks(std::span<const Piece> run) {
  MarkRuns want;
  want.reserve(run.size());
  for (const auto& p : run) {
    std::vector<std::pair<std::string, Json>> marks;
    for (const Mark* m : p.marks) {
      auto pm = m->to_pm();
      Json v = pm.attrs && pm.attrs->is_object() ? std::move(*pm.attrs) : Json::object();
      auto f = std::find_if(marks.begin(), marks.end(), [&](const auto& e) { return e.first == pm.type; });
      if (f != marks.end()) f->second = std::move(v);
      else marks.emplace_back(pm.type, std::move(v));
    }
    want.emplace_back(scalar_count(p.text), std::move(marks));
  }
  return want;
}

// ---- the sync ---------------------------------------------------------------------------------

CrdtIoError crdt_error(const ov_crdt::Error& e) { return CrdtIoError::crdt(e); }

using ov_crdt::TreeItem;
using ov_crdt::TreeNode;
constexpr std::uint32_t kNoNode = TreeItem::kValue;

// A list being brought in line: the node it was read as (none for a list made by this sync)
// and its handle, made on its first write.
struct ListAt {
  std::uint32_t node = kNoNode;
  std::optional<ov_crdt::List> handle;
};

class Sync {
 public:
  // The tree is the "doc" tree as it stood before the sync. Every container is read from it
  // before this sync writes to it, except a text whose string changed, which is read again.
  Sync(ov_crdt::Doc& doc, const ov_crdt::Tree& tree) : doc_(doc), tree_(tree), sets_(tree) {}

  // `depth`: the node's level, the root's 0; each level has its own scratch.
  Result<void> node(std::uint32_t at, WNode n, const Seen* seen, std::size_t depth) {
    Scratch& s = scratch(depth);
    const std::string_view type = type_name(n.kind);
    const TreeNode& here = tree_.nodes[at];
    std::optional<ov_crdt::Map> map;  // made on the first write
    {
      const TreeItem* name = seen ? seen->name : tree_.find(here, "nodeName");
      if (!name || !name->is_string() || tree_.str(*name) != type) {
        if (auto r = held(at, map); !r) return r;
        if (auto r = map->set("nodeName", Value(type)); !r) return std::unexpected(crdt_error(r.error()));
      }
    }

    std::optional<ov_crdt::Map> attrs;
    std::uint32_t attrs_at = kNoNode;
    {
      const TreeItem* a = seen ? seen->attrs : tree_.find(here, "attributes");
      if (a && is(a, ov_crdt::Kind::Map)) {
        attrs_at = a->node;
      } else {
        if (auto r = held(at, map); !r) return r;
        auto created = map->insert_map("attributes");
        if (!created) return std::unexpected(crdt_error(created.error()));
        attrs = *created;
      }
    }
    EditorAttrs& wanted = s.wanted;
    want_attrs(n, wanted);
    std::vector<const TreeItem*>& have = s.have;
    have.assign(wanted.size(), nullptr);
    if (attrs_at != kNoNode) {
      const TreeNode& am = tree_.nodes[attrs_at];
      std::size_t present = 0;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        have[i] = seen && wanted[i].name == "id" ? seen->id : tree_.find(am, wanted[i].name);
        if (have[i]) ++present;
      }
      if (am.range.count != present) {
        for (const ov_crdt::TreeEntry& e : tree_.entries_of(am)) {
          const std::string_view key = tree_.key(e);
          bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const EditorAttr& w) { return w.name == key; });
          if (keep) continue;
          if (auto r = held(attrs_at, attrs); !r) return r;
          if (auto r = attrs->remove(key); !r) return std::unexpected(crdt_error(r.error()));
        }
      }
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (have[i] && !have[i]->is_node() && attr_matches(wanted[i], tree_, *have[i])) continue;
      if (auto r = held(attrs_at, attrs); !r) return r;
      if (auto r = attrs->set(wanted[i].name, attr_value(wanted[i])); !r) return std::unexpected(crdt_error(r.error()));
    }

    ListAt children;
    if (const TreeItem* c = tree_.find(here, "children"); c && is(c, ov_crdt::Kind::List)) {
      children.node = c->node;
    } else {
      if (auto r = held(at, map); !r) return r;
      auto created = map->insert_list("children");
      if (!created) return std::unexpected(crdt_error(created.error()));
      children.handle = *created;
    }
    return kids(children, n, depth);
  }

 private:
  // The scratch of a level; the deque keeps each level's scratch in place while deeper ones
  // are added.
  Scratch& scratch(std::size_t depth) {
    while (scratch_.size() <= depth) scratch_.emplace_back();
    return scratch_[depth];
  }

  bool is(const TreeItem* item, ov_crdt::Kind kind) const {
    return item && item->is_node() && tree_.nodes[item->node].kind == kind;
  }

  // The handle of the container read as node `at`, made once.
  template <class H>
  Result<void> held(std::uint32_t at, std::optional<H>& h) {
    if (h) return {};
    const ov_crdt::ContainerId& id = tree_.nodes[at].id;
    if (auto e = doc_.container(id))
      if (const H* found = std::get_if<H>(&*e)) {
        h = *found;
        return {};
      }
    return std::unexpected(crdt_error(ov_crdt::Error{ov_crdt::ErrorKind::InvalidArgument, id.to_string() + " is not in the document"}));
  }

  std::string render(const TreeItem* e) const {
    if (!e) return "(absent)";
    if (!e->is_node()) return "(value " + tree_.value(*e).to_json() + ")";
    switch (tree_.nodes[e->node].kind) {
      case ov_crdt::Kind::Map: return "(map)";
      case ov_crdt::Kind::List: return "(list)";
      default: return "(rich text)";
    }
  }

  Result<void> kids(ListAt& list, WNode n, std::size_t depth) {
    Scratch& s = scratch(depth);
    units_.build(n, s);
    const std::vector<Unit>& units = s.units;
    const std::span<const TreeItem> items =
        list.node == kNoNode ? std::span<const TreeItem>() : tree_.items_of(tree_.nodes[list.node]);
    const std::size_t count = items.size();
    std::vector<Seen>& seen = s.seen;
    std::vector<Key>& old_keys = s.old_keys;
    seen.assign(count, Seen{});
    old_keys.assign(count, Key{"", "", false});
    for (std::size_t i = 0; i < count; ++i) {
      Seen& e = seen[i];
      e.element = &items[i];
      if (is(e.element, ov_crdt::Kind::Text)) {
        old_keys[i] = kTextKey;
      } else if (is(e.element, ov_crdt::Kind::Map)) {
        const TreeNode& m = tree_.nodes[e.element->node];
        e.name = tree_.find(m, "nodeName");
        e.attrs = tree_.find(m, "attributes");
        if (is(e.attrs, ov_crdt::Kind::Map)) e.id = tree_.find(tree_.nodes[e.attrs->node], "id");
        Key& key = old_keys[i];
        key.hash = true;
        if (e.name && e.name->is_string()) key.type = tree_.str(*e.name);
        if (e.id && e.id->is_string()) key.id = tree_.str(*e.id);
      }
    }
    std::vector<Key>& b = s.new_keys;
    b.clear();
    for (const auto& u : units) b.push_back(u.key);
    align_items(old_keys, b, s.pairs);
    std::vector<bool>& kept = s.kept;
    std::vector<std::size_t>& partner = s.partner;
    kept.assign(count, false);
    partner.assign(units.size(), count);
    for (auto [i, j] : s.pairs) {
      kept[i] = true;
      partner[j] = i;
    }
    for (std::size_t i = count; i-- > 0;) {
      if (kept[i]) continue;
      if (auto r = held(list.node, list.handle); !r) return r;
      if (auto r = list.handle->remove(i, 1); !r) return std::unexpected(crdt_error(r.error()));
    }
    for (std::size_t j = 0; j < units.size(); ++j) {
      const Unit& u = units[j];
      if (partner[j] < count) {
        const Seen& e = seen[partner[j]];
        if (is(e.element, ov_crdt::Kind::Map) && !u.is_text) {
          if (auto r = node(e.element->node, u.node, &e, depth + 1); !r) return r;
        } else if (is(e.element, ov_crdt::Kind::Text) && u.is_text) {
          if (auto r = sync_text(e.element->node, u.run); !r) return r;
        } else {
          return std::unexpected(CrdtIoError::layout("child " + std::to_string(j) + " " + render(e.element)));
        }
        continue;
      }
      if (list.node != kNoNode)
        if (auto r = held(list.node, list.handle); !r) return r;
      if (u.is_text) {
        auto t = list.handle->insert_text(j);
        if (!t) return std::unexpected(crdt_error(t.error()));
        if (auto r = write_text(*t, u.run); !r) return r;
      } else {
        auto m = list.handle->insert_map(j);
        if (!m) return std::unexpected(crdt_error(m.error()));
        if (auto r = write(*m, u.node, depth + 1); !r) return r;
      }
    }
    return {};
  }

  Result<void> sync_text(std::uint32_t at, std::span<const Piece> run) {
    const TreeRuns runs{tree_, tree_.runs_of(tree_.nodes[at])};
    bool same_text = true;
    {
      // Compare the current string with the wanted one piece by piece.
      std::size_t si = 0, so = 0;
      for (const auto& p : run) {
        std::string_view rest = p.text;
        while (same_text && !rest.empty()) {
          while (si < runs.size() && so == runs.text(si).size()) ++si, so = 0;
          if (si == runs.size()) {
            same_text = false;
            break;
          }
          const std::string_view here = runs.text(si);
          std::size_t n = std::min(rest.size(), here.size() - so);
          if (rest.substr(0, n) != here.substr(so, n)) same_text = false;
          rest.remove_prefix(n);
          so += n;
        }
        if (!same_text) break;
      }
      while (same_text && si < runs.size() && so == runs.text(si).size()) ++si, so = 0;
      if (si != runs.size()) same_text = false;
    }
    std::optional<ov_crdt::Text> text;
    if (same_text) {
      if (marks_in_line(run, runs, by_name_, [&](std::size_t i, const ByName& w) { return sets_.are(runs.r[i], w); }))
        return {};
      if (auto r = held(at, text); !r) return r;
      return apply_marks(*text, wanted_marks(run), current_marks(tree_.delta(tree_.nodes[at])));
    }
    if (auto r = held(at, text); !r) return r;
    std::string old_text, new_text;
    for (std::size_t i = 0; i < runs.size(); ++i) old_text += runs.text(i);
    for (const auto& p : run) new_text += p.text;
    if (auto r = apply_text_edit(*text, old_text, new_text); !r) return r;
    const std::vector<ov_crdt::Segment> edited = text->delta();
    if (marks_in_line(run, DeltaRuns{edited}, by_name_)) return {};
    return apply_marks(*text, wanted_marks(run), current_marks(edited));
  }

  Result<void> write(ov_crdt::Map& map, WNode n, std::size_t depth) {
    Scratch& s = scratch(depth);
    if (auto r = map.set("nodeName", Value(type_name(n.kind))); !r) return std::unexpected(crdt_error(r.error()));
    auto attrs = map.insert_map("attributes");
    if (!attrs) return std::unexpected(crdt_error(attrs.error()));
    want_attrs(n, s.wanted);
    for (const auto& w : s.wanted)
      if (auto r = attrs->set(w.name, attr_value(w)); !r) return std::unexpected(crdt_error(r.error()));
    auto children = map.insert_list("children");
    if (!children) return std::unexpected(crdt_error(children.error()));
    units_.build(n, s);
    const std::vector<Unit>& units = s.units;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (units[i].is_text) {
        auto t = children->insert_text(i);
        if (!t) return std::unexpected(crdt_error(t.error()));
        if (auto r = write_text(*t, units[i].run); !r) return r;
      } else {
        auto m = children->insert_map(i);
        if (!m) return std::unexpected(crdt_error(m.error()));
        if (auto r = write(*m, units[i].node, depth + 1); !r) return r;
      }
    }
    return {};
  }

  static Result<void> write_text(ov_crdt::Text& text, std::span<const Piece> run) {
    std::string joined;
    for (const auto& p : run) joined += p.text;
    if (!joined.empty())
      if (auto r = text.insert(0, joined); !r) return std::unexpected(crdt_error(r.error()));
    // One stretch per maximal group of pieces with equal marks, as the canonical form merges them.
    std::size_t at = 0;
    for (std::size_t i = 0; i < run.size();) {
      std::size_t len = scalar_count(run[i].text), k = i + 1;
      for (; k < run.size() && same_marks(run[k], run[i]); ++k) len += scalar_count(run[k].text);
      if (len > 0)
        for (const Mark* m : run[i].marks)
          if (auto r = text.mark(at, at + len, m->type_name(), mark_value(*m)); !r)
            return std::unexpected(crdt_error(r.error()));
      at += len;
      i = k;
    }
    return {};
  }

  ov_crdt::Doc& doc_;
  const ov_crdt::Tree& tree_;
  Units units_;
  std::deque<Scratch> scratch_;
  ByName by_name_;
  StyleSets sets_;
};

// The deepest nesting of the document's editor form, counted in nodes.
std::size_t depth_of(const std::vector<Block>& blocks);

std::size_t depth_of(const std::vector<Inline>& inlines) {
  std::size_t d = 0;
  for (const auto& i : inlines)
    if (const auto* f = i.get_if<Footnote>())
      for (const auto& p : f->paragraphs) d = std::max(d, 2 + depth_of(p.inlines));
  return d;
}

std::size_t depth_of(const Block& b) {
  if (const auto* p = b.get_if<Paragraph>()) return 1 + depth_of(p->inlines);
  if (const auto* c = b.get_if<Clause>()) return 1 + std::max(1 + depth_of(c->heading), depth_of(c->children));
  if (const auto* l = b.get_if<List>()) {
    std::size_t d = 0;
    for (const auto& item : l->items) d = std::max(d, 1 + depth_of(item.blocks));
    return 1 + d;
  }
  if (const auto* t = b.get_if<Table>()) {
    std::size_t d = 0;
    for (const auto& row : t->rows)
      for (const auto& cell : row.cells) d = std::max(d, 2 + depth_of(cell.blocks));
    return 1 + d;
  }
  return 1;
}

std::size_t depth_of(const std::vector<Block>& blocks) {
  std::size_t d = 0;
  for (const auto& b : blocks) {
    d = std::max(d, depth_of(b));
    if (d > kDirectDepth) break;
  }
  return d;
}

}  // namespace

bool update_fits_direct(const Document& document) {
  std::size_t d = depth_of(document.blocks);
  if (document.signature) d = std::max(d, 2 + depth_of(document.signature->intro.inlines));
  return d + 1 <= kDirectDepth;
}

Result<void> update_document_direct(ov_crdt::Doc& doc, const Document& document) {
  const ov_crdt::Tree tree = doc.root_map("doc").tree();
  Sync sync(doc, tree);
  return sync.node(0, WNode{Kind::Doc, &document}, nullptr, 0);
}

}  // namespace ov_model::crdt_io::detail

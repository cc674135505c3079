#include "ov_model/model.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "ov_model/utf8.hpp"
#include "ov_model/concat.hpp"

namespace ov_model::model {

using json::Json;
using json::JsonError;

// Out of line: the member types are complete only here.
bool Footnote::operator==(const Footnote&) const = default;
bool Clause::operator==(const Clause&) const = default;
bool ListItem::operator==(const ListItem&) const = default;
bool Cell::operator==(const Cell&) const = default;
bool Block::operator==(const Block&) const = default;

// ---- Enumerations -----------------------------------------------------------------------

namespace {

template <class E, std::size_t N>
std::expected<E, JsonError> enum_from(const Json& v, const std::string_view (&names)[N]) {
  if (!v.is_string()) {
    std::string expected = "one of ";
    for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
    return std::unexpected(json::invalid_type(v, expected));
  }
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<E>(i);
  std::string msg = "unknown variant `" + s + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) msg += (i ? ", `" : "`") + std::string(names[i]) + "`";
  return std::unexpected(JsonError{msg});
}

constexpr std::string_view kListKinds[] = {"bullet", "ordered", "legal"};
constexpr std::string_view kXrefForms[] = {"number", "title", "number_title", "page"};
constexpr std::string_view kEntityKinds[] = {"corporate",  "joint_dual", "fund_gp",
                                             "individual", "uk_deed",    "power_of_attorney"};
constexpr std::string_view kAligns[] = {"left", "right", "center", "justify"};

}  // namespace

std::string_view list_kind_name(ListKind k) { return kListKinds[static_cast<int>(k)]; }
std::string_view xref_form_name(XrefForm f) { return kXrefForms[static_cast<int>(f)]; }
std::string_view entity_kind_name(EntityKind k) { return kEntityKinds[static_cast<int>(k)]; }

std::expected<ListKind, JsonError> list_kind_from_json(const Json& v) {
  return enum_from<ListKind>(v, kListKinds);
}
std::expected<XrefForm, JsonError> xref_form_from_json(const Json& v) {
  return enum_from<XrefForm>(v, kXrefForms);
}
std::expected<EntityKind, JsonError> entity_kind_from_json(const Json& v) {
  return enum_from<EntityKind>(v, kEntityKinds);
}
std::expected<Align, JsonError> align_from_json(const Json& v) {
  return enum_from<Align>(v, kAligns);
}

// ---- Local ------------------------------------------------------------------------------

bool Local::is_empty() const { return *this == Local{}; }

Json Local::to_json() const {
  Json j = Json::object();
  if (align) j["align"] = std::string(align_name(*align));
  if (indent_left_tw) j["indent_left_tw"] = *indent_left_tw;
  if (indent_right_tw) j["indent_right_tw"] = *indent_right_tw;
  if (indent_first_tw) j["indent_first_tw"] = *indent_first_tw;
  if (space_before_tw) j["space_before_tw"] = *space_before_tw;
  if (space_after_tw) j["space_after_tw"] = *space_after_tw;
  if (keep_with_next) j["keep_with_next"] = *keep_with_next;
  if (page_break_before) j["page_break_before"] = *page_break_before;
  return j;
}

namespace {

std::expected<std::int32_t, JsonError> as_i32(const Json& v) {
  auto n = json::as_i64(v);
  if (!n) return std::unexpected(JsonError{json::invalid_type(v, "i32").message});
  if (*n < INT32_MIN || *n > INT32_MAX)
    return std::unexpected(JsonError{"invalid value: " + json::describe(v) + ", expected i32"});
  return static_cast<std::int32_t>(*n);
}

}  // namespace

std::expected<Local, JsonError> Local::from_json(const Json& v) {
  if (auto ok = json::refuse_unknown_keys(v,
                                          {"align", "indent_left_tw", "indent_right_tw",
                                           "indent_first_tw", "space_before_tw",
                                           "space_after_tw", "keep_with_next",
                                           "page_break_before"},
                                          "struct Local");
      !ok)
    return std::unexpected(ok.error());
  Local l;
  auto present = [&](const char* key) -> const Json* {
    const Json* x = json::find(v, key);
    return (x && !x->is_null()) ? x : nullptr;
  };
  if (const Json* a = present("align")) {
    auto r = align_from_json(*a);
    if (!r) return std::unexpected(json::in_field("align", r.error()));
    l.align = *r;
  }
  for (auto [key, field] : {std::pair{"indent_left_tw", &l.indent_left_tw},
                            std::pair{"indent_right_tw", &l.indent_right_tw},
                            std::pair{"indent_first_tw", &l.indent_first_tw},
                            std::pair{"space_before_tw", &l.space_before_tw},
                            std::pair{"space_after_tw", &l.space_after_tw}}) {
    if (const Json* x = present(key)) {
      auto r = as_i32(*x);
      if (!r) return std::unexpected(json::in_field(key, r.error()));
      *field = *r;
    }
  }
  for (auto [key, field] : {std::pair{"keep_with_next", &l.keep_with_next},
                            std::pair{"page_break_before", &l.page_break_before}}) {
    if (const Json* x = present(key)) {
      auto r = json::as_bool(*x);
      if (!r) return std::unexpected(json::in_field(key, r.error()));
      *field = *r;
    }
  }
  return l;
}

// ---- SignatoryExecution -----------------------------------------------------------------

bool SignatoryExecution::is_default() const { return *this == SignatoryExecution{}; }

Json SignatoryExecution::to_json() const {
  Json j = Json::object();
  if (kind != EntityKind::corporate) j["kind"] = std::string(entity_kind_name(kind));
  if (!role.empty()) j["role"] = role;
  if (!acting_through.empty()) {
    Json a = Json::array();
    for (const auto& s : acting_through) a.push_back(s);
    j["acting_through"] = a;
  }
  if (!second_name.empty()) j["second_name"] = second_name;
  if (!second_capacity.empty()) j["second_capacity"] = second_capacity;
  if (witness) j["witness"] = true;
  if (!place_date.empty()) j["place_date"] = place_date;
  if (!notice_details.empty()) j["notice_details"] = notice_details;
  if (qes_space) j["qes_space"] = true;
  return j;
}

std::expected<SignatoryExecution, JsonError> SignatoryExecution::from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct SignatoryExecution"));
  SignatoryExecution e;
  if (const Json* k = json::find(v, "kind")) {
    auto r = entity_kind_from_json(*k);
    if (!r) return std::unexpected(json::in_field("kind", r.error()));
    e.kind = *r;
  }
  for (auto [key, field] : {std::pair{"role", &e.role}, std::pair{"second_name", &e.second_name},
                            std::pair{"second_capacity", &e.second_capacity},
                            std::pair{"place_date", &e.place_date},
                            std::pair{"notice_details", &e.notice_details}}) {
    if (const Json* x = json::find(v, key)) {
      auto r = json::as_string(*x);
      if (!r) return std::unexpected(json::in_field(key, r.error()));
      *field = std::move(*r);
    }
  }
  if (const Json* a = json::find(v, "acting_through")) {
    if (!a->is_array()) return std::unexpected(json::in_field("acting_through", json::invalid_type(*a, "a sequence")));
    for (const auto& item : *a) {
      auto r = json::as_string(item);
      if (!r) return std::unexpected(json::in_field("acting_through", r.error()));
      e.acting_through.push_back(std::move(*r));
    }
  }
  for (auto [key, field] : {std::pair{"witness", &e.witness}, std::pair{"qes_space", &e.qes_space}}) {
    if (const Json* x = json::find(v, key)) {
      auto r = json::as_bool(*x);
      if (!r) return std::unexpected(json::in_field(key, r.error()));
      *field = *r;
    }
  }
  return e;
}

// ---- Signatory --------------------------------------------------------------------------

SignatoryExecution Signatory::exec() const { return execution.value_or(SignatoryExecution{}); }

namespace {
std::string_view entity_label(EntityKind k) {
  switch (k) {
    case EntityKind::corporate: return "";
    case EntityKind::joint_dual: return "Joint Dual (2 Signatories)";
    case EntityKind::fund_gp: return "Fund / LP / GP Chain";
    case EntityKind::individual: return "Individual";
    case EntityKind::uk_deed: return "English Law Deed";
    case EntityKind::power_of_attorney: return "Power of Attorney";
  }
  return "";
}
}  // namespace

std::string Signatory::summary_text() const {
  std::vector<std::string> parts;
  auto non_empty = [&](const std::string& s) {
    if (!s.empty()) parts.push_back(s);
  };
  auto trimmed = [&](const std::string& s) {
    auto t = utf8::trim(s);
    if (!t.empty()) parts.emplace_back(t);
  };
  if (!execution || execution->is_default()) {
    non_empty(party);
    non_empty(name);
    non_empty(capacity);
  } else {
    const auto& e = *execution;
    trimmed(e.role);
    non_empty(party);
    if (e.kind != EntityKind::corporate) parts.push_back("[" + std::string(entity_label(e.kind)) + "]");
    for (const auto& a : e.acting_through) trimmed(a);
    non_empty(name);
    non_empty(capacity);
    const auto second_name = utf8::trim(e.second_name);
    const auto second_capacity = utf8::trim(e.second_capacity);
    if (!second_name.empty() || !second_capacity.empty()) {
      std::string s = "& ";
      if (!second_name.empty()) s += second_name;
      if (!second_name.empty() && !second_capacity.empty()) s += " / ";
      if (!second_capacity.empty()) s += second_capacity;
      parts.push_back(s);
    }
    if (e.witness) parts.push_back("Witness");
    trimmed(e.place_date);
    trimmed(e.notice_details);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// ---- Errors -----------------------------------------------------------------------------

std::string ModelError::text() const {
  struct V {
    std::string operator()(const schema::SchemaError& e) const { return e.message(); }
    std::string operator()(const Structure& e) const { return e.at + ": " + e.problem; }
    std::string operator()(const MissingId& e) const { return e.at + ": no id"; }
    std::string operator()(const DuplicateId& e) const { return concat({"id ", e.id.str(), " used more than once"}); }
  };
  return std::visit(V{}, value);
}

// ---- Plain text, links ------------------------------------------------------------------

std::string plain_text(const std::vector<Inline>& inlines) {
  std::string out;
  for (const auto& in : inlines) {
    if (const auto* t = in.get_if<Text>()) out += t->text;
    else if (in.is<HardBreak>()) out += '\n';
  }
  return out;
}

std::string Paragraph::plain_text() const { return model::plain_text(inlines); }

bool is_safe_link(std::string_view target) {
  std::string t(utf8::trim(target));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view prefix : {"http://", "https://", "mailto:"})
    if (t.size() > prefix.size() && t.starts_with(prefix)) return true;
  return false;
}

// ---- Walking the tree -------------------------------------------------------------------

const Id& Block::id() const {
  return std::visit([](const auto& b) -> const Id& { return b.id; }, value);
}

namespace {

// Walks the typed tree in document order. Nesting is counted in levels of blocks and
// footnotes: a top-level block is at level 1, a block inside it at level 2, a footnote
// one level below its paragraph. Nothing past kMaxDepth is visited; `too_deep` records
// the place of the first node beyond it.
struct Walker {
  std::vector<const Id*>* ids = nullptr;
  std::vector<std::string>* families = nullptr;
  std::optional<std::string> too_deep;

  bool enter(std::size_t depth, const std::string& at) {
    if (depth <= kMaxDepth) return true;
    if (!too_deep) too_deep = at;
    return false;
  }
  void id(const Id& i) {
    if (ids) ids->push_back(&i);
  }

  void inlines(const std::vector<Inline>& in, const std::string& at, std::size_t depth) {
    std::size_t pos = 0;
    for (const auto& x : in) {
      const std::string here = at + "/" + std::to_string(pos);
      if (const auto* t = x.get_if<Text>()) {
        if (t->text.empty()) continue;
        if (families)
          for (const auto& m : t->marks)
            if (const auto* f = m.get_if<Mark::Font>(); f && f->family) families->push_back(*f->family);
      } else if (const auto* f = x.get_if<Footnote>()) {
        if (enter(depth + 1, here)) {
          id(f->id);
          for (std::size_t j = 0; j < f->paragraphs.size(); ++j)
            paragraph(f->paragraphs[j], here + "/" + std::to_string(j), depth + 1);
        }
      }
      ++pos;
    }
  }

  void paragraph(const Paragraph& p, const std::string& at, std::size_t depth) {
    id(p.id);
    inlines(p.inlines, at, depth);
  }

  void blocks(const std::vector<Block>& bs, const std::string& at, std::size_t first,
              std::size_t depth) {
    for (std::size_t i = 0; i < bs.size(); ++i) block(bs[i], at + "/" + std::to_string(first + i), depth);
  }

  void block(const Block& b, const std::string& at, std::size_t depth) {
    if (!enter(depth, at)) return;
    if (const auto* p = b.get_if<Paragraph>()) {
      paragraph(*p, at, depth);
    } else if (const auto* c = b.get_if<Clause>()) {
      id(c->id);
      inlines(c->heading, at, depth);
      blocks(c->children, at, 1, depth + 1);
    } else if (const auto* l = b.get_if<List>()) {
      id(l->id);
      for (std::size_t i = 0; i < l->items.size(); ++i) {
        id(l->items[i].id);
        blocks(l->items[i].blocks, at + "/" + std::to_string(i), 0, depth + 1);
      }
    } else if (const auto* t = b.get_if<Table>()) {
      id(t->id);
      for (std::size_t r = 0; r < t->rows.size(); ++r) {
        id(t->rows[r].id);
        for (std::size_t c2 = 0; c2 < t->rows[r].cells.size(); ++c2) {
          const auto& cell = t->rows[r].cells[c2];
          id(cell.id);
          blocks(cell.blocks, at + "/" + std::to_string(r) + "/" + std::to_string(c2), 0, depth + 1);
        }
      }
    } else if (const auto* f = b.get_if<Figure>()) {
      id(f->id);
    }
  }

  void document(const Document& d) {
    for (std::size_t i = 0; i < d.blocks.size(); ++i)
      block(d.blocks[i], "doc[" + std::to_string(i) + "]", 1);
    if (d.signature) {
      const std::string at = "doc[" + std::to_string(d.blocks.size()) + "]";
      id(d.signature->id);
      paragraph(d.signature->intro, at + "/0", 1);
      for (const auto& s : d.signature->signatories) id(s.id);
    }
  }
};

}  // namespace

void Block::collect_ids(std::vector<const Id*>& out) const {
  Walker w;
  w.ids = &out;
  w.block(*this, "doc[0]", 1);
}

std::vector<const Id*> Document::ids() const {
  std::vector<const Id*> out;
  Walker w;
  w.ids = &out;
  w.document(*this);
  return out;
}

std::vector<std::string> Document::font_families() const {
  std::vector<std::string> out;
  Walker w;
  w.families = &out;
  w.document(*this);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<void, ModelError> Document::check() const {
  std::vector<const Id*> all;
  Walker w;
  w.ids = &all;
  w.document(*this);
  if (w.too_deep) return std::unexpected(ModelError::Structure{*w.too_deep, too_deep_problem()});
  std::unordered_set<std::string_view> seen;
  seen.reserve(all.size());
  for (const Id* i : all)
    if (!seen.insert(i->str()).second) return std::unexpected(ModelError::DuplicateId{*i});
  return {};
}

std::string too_deep_problem() {
  return "blocks and footnotes nest more than " + std::to_string(kMaxDepth) + " levels deep";
}

}  // namespace ov_model::model

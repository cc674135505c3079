#include <cstdio>
#include "eval/value.hpp"

#include <cmath>

namespace ov_typeset::ev {

const Value* Dict::find(std::string_view k) const {
  for (const auto& [key, v] : entries)
    if (key == k) return &v;
  return nullptr;
}
void Dict::set(std::string k, Value v) {
  for (auto& [key, val] : entries)
    if (key == k) { val = std::move(v); return; }
  entries.emplace_back(std::move(k), std::move(v));
}

const char* type_name(const Value& v) {
  static const char* const names[] = {"none",  "auto",    "boolean",   "integer",  "float",     "length",
                                      "ratio", "relative length", "fraction", "angle", "alignment", "color",
                                      "stroke", "string", "label", "content", "array", "dictionary",
                                      "arguments", "function", "module", "location", "counter"};
  return names[v.v.index()];
}

Content make_content(std::vector<ElemP> items) {
  return std::make_shared<const std::vector<ElemP>>(std::move(items));
}
Content text_content(std::string s) {
  auto e = std::make_shared<Elem>();
  e->kind = EK::Text;
  e->text = std::move(s);
  return make_content({e});
}
Content join_content(const Content& a, const Content& b) {
  if (!a || a->empty()) return b ? b : make_content();
  if (!b || b->empty()) return a;
  std::vector<ElemP> v(*a);
  v.insert(v.end(), b->begin(), b->end());
  return make_content(std::move(v));
}

namespace {
bool content_equal(const Content& a, const Content& b);
bool elem_equal(const Elem& a, const Elem& b) {
  if (a.kind != b.kind || a.text != b.text || a.name != b.name || a.label != b.label) return false;
  if (a.fields.entries.size() != b.fields.entries.size()) return false;
  for (std::size_t i = 0; i < a.fields.entries.size(); ++i)
    if (a.fields.entries[i].first != b.fields.entries[i].first ||
        !equal(a.fields.entries[i].second, b.fields.entries[i].second))
      return false;
  if (a.kind == EK::Styled && (a.style != b.style || !content_equal(a.body, b.body))) return false;
  if (a.kind == EK::Context && a.ctx != b.ctx) return false;
  return true;
}
bool content_equal(const Content& a, const Content& b) {
  std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na != nb) return false;
  for (std::size_t i = 0; i < na; ++i)
    if (!elem_equal(*(*a)[i], *(*b)[i])) return false;
  return true;
}
}  // namespace

bool equal(const Value& a, const Value& b) {
  auto num = [](const Value& v, double& out) {
    if (auto i = v.get<std::int64_t>()) { out = double(*i); return true; }
    if (auto f = v.get<double>()) { out = *f; return true; }
    return false;
  };
  double x, y;
  if (num(a, x) && num(b, y)) {
    if (a.is<std::int64_t>() && b.is<std::int64_t>()) return a.as<std::int64_t>() == b.as<std::int64_t>();
    return x == y;
  }
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&](const auto& l) -> bool {
        using T = std::decay_t<decltype(l)>;
        const T& r = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, Content>) return content_equal(l, r);
        else if constexpr (std::is_same_v<T, ArrayP>) {
          if (l->size() != r->size()) return false;
          for (std::size_t i = 0; i < l->size(); ++i)
            if (!equal((*l)[i], (*r)[i])) return false;
          return true;
        } else if constexpr (std::is_same_v<T, DictP>) {
          if (l->entries.size() != r->entries.size()) return false;
          for (std::size_t i = 0; i < l->entries.size(); ++i)
            if (l->entries[i].first != r->entries[i].first || !equal(l->entries[i].second, r->entries[i].second))
              return false;
          return true;
        } else if constexpr (std::is_same_v<T, ArgsP>) {
          if (l->pos.size() != r->pos.size() || l->named.size() != r->named.size()) return false;
          for (std::size_t i = 0; i < l->pos.size(); ++i)
            if (!equal(l->pos[i], r->pos[i])) return false;
          for (std::size_t i = 0; i < l->named.size(); ++i)
            if (l->named[i].first != r->named[i].first || !equal(l->named[i].second, r->named[i].second))
              return false;
          return true;
        } else if constexpr (std::is_same_v<T, FuncP>) {
          if (l->kind != r->kind) return false;
          if (l->kind == Func::Kind::closure) return l->closure == r->closure;
          return l->name == r->name;
        } else {
          return l == r;
        }
      },
      a.v);
}

std::string location_key(const Elem& e) {
  if (e.label) return *e.label;
  if (!e.key.empty()) return e.key;
  char buf[32];
  std::snprintf(buf, sizeof buf, "@%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&e)));
  return buf;
}

}  // namespace ov_typeset::ev

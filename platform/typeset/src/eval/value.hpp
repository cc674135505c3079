#pragma once
// Values of the language, the content tree and style entries.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "syntax/ast.hpp"

namespace ov_typeset::ev {

struct Value;
struct Elem;
using ElemP = std::shared_ptr<const Elem>;
using Content = std::shared_ptr<const std::vector<ElemP>>;

struct NoneV { bool operator==(const NoneV&) const = default; };
struct AutoV { bool operator==(const AutoV&) const = default; };
struct Length {
  double abs = 0, em = 0;
  bool operator==(const Length&) const = default;
  double resolve(double size) const { return abs + em * size; }
};
struct Ratio { double v = 0; bool operator==(const Ratio&) const = default; };
struct Relative {
  double ratio = 0;
  Length len;
  bool operator==(const Relative&) const = default;
  double resolve(double base, double size) const { return ratio * base + len.resolve(size); }
};
struct Fraction { double v = 0; bool operator==(const Fraction&) const = default; };
struct Angle { double deg = 0; bool operator==(const Angle&) const = default; };
struct Align {
  std::int8_t h = -1;  // 0 left, 1 center, 2 right
  std::int8_t v = -1;  // 0 top, 1 horizon, 2 bottom
  bool operator==(const Align&) const = default;
};
struct Color {
  bool rgb = false;
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};
struct Stroke {
  std::optional<Color> paint;
  std::optional<Length> thickness;
  std::string dash;  // "", "solid", "dashed", "dotted"
  bool operator==(const Stroke&) const = default;
};
struct Str { std::string s; bool operator==(const Str&) const = default; };
struct LabelV { std::string s; bool operator==(const LabelV&) const = default; };
using Array = std::vector<Value>;
using ArrayP = std::shared_ptr<const Array>;
struct Dict {
  std::vector<std::pair<std::string, Value>> entries;
  const Value* find(std::string_view k) const;
  void set(std::string k, Value v);
};
using DictP = std::shared_ptr<const Dict>;
struct Args {
  std::vector<Value> pos;
  std::vector<std::pair<std::string, Value>> named;
};
using ArgsP = std::shared_ptr<const Args>;
struct Scope;
using ScopeP = std::shared_ptr<const Scope>;
struct Closure {
  std::vector<syn::Param> params;
  syn::NodeP body;
  ScopeP scope;
  std::string name;
};
struct Func {
  enum class Kind : std::uint8_t { native, element, closure } kind = Kind::native;
  std::string name;  // native and element functions; "footnote.entry" for scoped members
  std::shared_ptr<const Closure> closure;
};
using FuncP = std::shared_ptr<const Func>;
struct Module { std::string name; bool operator==(const Module&) const = default; };
struct Location {
  std::size_t page = 0;
  std::string key;  // the located element (its label, or its identity in this compilation)
  bool operator==(const Location&) const = default;
};
struct Counter { std::string key; bool operator==(const Counter&) const = default; };

struct Value {
  std::variant<NoneV, AutoV, bool, std::int64_t, double, Length, Ratio, Relative, Fraction, Angle, Align, Color,
               Stroke, Str, LabelV, Content, ArrayP, DictP, ArgsP, FuncP, Module, Location, Counter>
      v;
  Value() : v(NoneV{}) {}
  template <class T>
  Value(T t) : v(std::move(t)) {}
  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
  template <class T>
  const T& as() const { return std::get<T>(v); }
  template <class T>
  const T* get() const { return std::get_if<T>(&v); }
};

const char* type_name(const Value&);
bool equal(const Value&, const Value&);

// ------------------------------------------------------------------ content
enum class EK : std::uint8_t {
  Text, Space, Parbreak, Linebreak, Styled, Elem, Context,
};

// A style entry: a set rule, a show-set rule, a transforming show rule, or a styling element.
struct StyleEntry {
  enum class Kind : std::uint8_t { set, show_set, show_fn } kind = Kind::set;
  std::string elem;                                  // the element a set rule styles
  std::vector<std::pair<std::string, Value>> props;  // its properties (validated)
  std::string selector;                              // show rules
  FuncP fn;                                          // transforming rule
  std::uint32_t id = 0;                              // identity of a show rule
  syn::NodeP site;                                   // where it was written
};
using StyleEntryP = std::shared_ptr<const StyleEntry>;

struct ContextExpr {
  syn::NodeP expr;
  ScopeP scope;
};

struct Elem {
  EK kind = EK::Text;
  std::string text;  // Text
  std::string name;  // Elem: the element function name
  Dict fields;       // Elem: explicit arguments, by parameter name
  StyleEntryP style; // Styled
  Content body;      // Styled
  std::shared_ptr<const ContextExpr> ctx;
  std::optional<std::string> label;
  std::vector<std::uint32_t> applied;  // show rules already applied to this element
  syn::NodeP site;
  std::string key;  // the element this one was copied from (show rules realise copies)
};

Content make_content(std::vector<ElemP> items = {});
// The key under which an element is located: its label, else its identity.
std::string location_key(const Elem& e);
Content text_content(std::string s);
Content join_content(const Content& a, const Content& b);

// ------------------------------------------------------------------ scopes
struct Scope {
  ScopeP parent;
  std::string name;
  Value value;
};

}  // namespace ov_typeset::ev

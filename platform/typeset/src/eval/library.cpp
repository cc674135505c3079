// The element table of the standard library and the parameter type checks.
#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

#include "base/format.hpp"
#include "eval/eval.hpp"

namespace ov_typeset::ev {
namespace {

// Each row gives the name, the positional parameters in order, whether the body is required, and
// the named parameters with their types. No row sets the last field of ElemSpec, so supported
// keeps its default of true. The type strings are a small language read by any_alt, spec_words and
// try_alt; a word that try_alt does not know matches no value.
std::vector<ElemSpec> build_specs() {
  // S makes a parameter with settable true, F one with settable false; in the rows below the
  // choice of letter is the only sign of that difference.
  auto S = [](std::string n, std::string t) { return ParamSpec{std::move(n), std::move(t), true}; };
  auto F = [](std::string n, std::string t) { return ParamSpec{std::move(n), std::move(t), false}; };
  // The plain alternative stands before the per-side one, so a single length is converted to one
  // relative value, and only a dictionary gets as far as sides<relative>.
  const std::string sides_rel = "relative|sides<relative>";
  // The "|" inside the angle brackets belongs to the type of each side. The parsers count bracket
  // depth to keep it whole, so the brackets must stay balanced.
  const std::string stroke_sides = "none|stroke|sides<none|stroke>";
  std::vector<ElemSpec> v = {
      {"text", {"body"}, true,
       {S("font", "str|array"), S("size", "length"), S("weight", "int|str"), S("style", "str"), S("fill", "color"),
        S("lang", "str"), S("region", "none|str"), S("hyphenate", "auto|bool"), S("tracking", "length"),
        S("number-width", "auto|str"), S("top-edge", "length|str"), S("bottom-edge", "length|str"),
        S("kerning", "bool"), S("overhang", "bool"), F("body", "content")}},
      {"strong", {"body"}, true, {S("delta", "int"), F("body", "content")}},
      {"emph", {"body"}, true, {F("body", "content")}},
      {"upper", {"body"}, true, {F("body", "content")}},
      {"smallcaps", {"body"}, true, {S("all", "bool"), F("body", "content")}},
      {"super", {"body"}, true, {S("typographic", "bool"), F("body", "content")}},
      {"sub", {"body"}, true, {S("typographic", "bool"), F("body", "content")}},
      {"hide", {"body"}, true, {F("body", "content")}},
      {"underline", {"body"}, true,
       {S("stroke", "auto|stroke"), S("offset", "auto|length"), S("evade", "bool"), F("body", "content")}},
      {"strike", {"body"}, true, {S("stroke", "auto|stroke"), S("offset", "auto|length"), F("body", "content")}},
      {"par", {"body"}, true,
       {S("leading", "length"), S("spacing", "length"), S("justify", "bool"), S("linebreaks", "auto|str"),
        S("justification-limits", "dict"), S("first-line-indent", "length|dict"), S("hanging-indent", "length"),
        F("body", "content")}},
      {"parbreak", {}, false, {}},
      {"linebreak", {}, false, {}},
      {"v", {"amount"}, true, {F("amount", "length|fraction"), F("weak", "bool")}},
      {"h", {"amount"}, true, {F("amount", "length|fraction"), F("weak", "bool")}},
      {"pagebreak", {}, false, {F("weak", "bool")}},
      {"block", {"body"}, false,
       {S("width", "auto|relative"), S("height", "auto|relative"), S("inset", sides_rel), S("outset", sides_rel),
        S("stroke", stroke_sides), S("fill", "none|color"), S("above", "auto|length"), S("below", "auto|length"),
        S("spacing", "length"), S("breakable", "bool"), S("sticky", "bool"), F("body", "none|content")}},
      {"box", {"body"}, false,
       {S("width", "auto|relative|fraction"), S("height", "auto|relative"), S("inset", sides_rel),
        S("outset", sides_rel), S("stroke", stroke_sides), S("fill", "none|color"), F("body", "none|content")}},
      {"pad", {"body"}, true,
       {S("left", "relative"), S("top", "relative"), S("right", "relative"), S("bottom", "relative"),
        S("x", "relative"), S("y", "relative"), S("rest", "relative"), F("body", "content")}},
      {"align", {"alignment", "body"}, true, {S("alignment", "alignment"), F("body", "content")}},
      {"place", {"alignment", "body"}, true,
       {S("alignment", "alignment"), S("dx", "relative"), S("dy", "relative"), F("body", "content")}},
      {"page", {"body"}, false,
       {S("paper", "str"), S("width", "auto|length"), S("height", "auto|length"), S("flipped", "bool"),
        S("margin", "auto|length|sides<auto|length>"), S("numbering", "none|str"),
        S("header", "auto|none|content"), S("footer", "auto|none|content"), S("header-ascent", "relative"),
        S("footer-descent", "relative"), S("background", "none|content"), S("foreground", "none|content"),
        F("body", "content")}},
      {"document", {}, false, {S("title", "none|str|content"), S("author", "str|array")}},
      {"heading", {"body"}, true,
       {S("level", "int"), S("numbering", "none|str|function"), S("bookmarked", "auto|bool"),
        F("body", "content")}},
      {"line", {}, false, {S("length", "relative"), S("angle", "angle"), S("stroke", "stroke")}},
      {"rect", {"body"}, false,
       {S("width", "auto|relative"), S("height", "auto|relative"), S("fill", "none|color"),
        S("stroke", "auto|none|stroke"), S("inset", sides_rel), S("outset", sides_rel),
        F("body", "none|content")}},
      {"repeat", {"body"}, true, {S("gap", "length"), S("justify", "bool"), F("body", "content")}},
      {"metadata", {"value"}, true, {F("value", "any")}},
      {"grid", {"..children"}, false,
       {S("columns", "int|auto|relative|fraction|array"), S("rows", "any"), S("column-gutter", "length"),
        S("row-gutter", "length"), S("align", "auto|alignment|array"), S("inset", sides_rel),
        S("stroke", "none|stroke"), S("fill", "none|color|function")}},
      {"table", {"..children"}, false,
       {S("columns", "int|auto|relative|fraction|array"), S("rows", "any"), S("column-gutter", "length"),
        S("row-gutter", "length"), S("align", "auto|alignment|array"), S("inset", sides_rel),
        S("stroke", "none|stroke"), S("fill", "none|color|function")}},
      {"table.cell", {"body"}, true, {F("colspan", "int"), F("rowspan", "int"), F("body", "content")}},
      {"table.header", {"..children"}, false, {S("repeat", "bool")}},
      {"enum", {"..children"}, false,
       {S("numbering", "str|function"), S("start", "int"), S("indent", "length"), S("body-indent", "length"),
        S("spacing", "auto|length"), S("tight", "bool"), S("number-align", "alignment")}},
      {"footnote", {"body"}, true, {S("numbering", "str|function"), F("body", "content")}},
      {"footnote.entry", {}, false,
       {F("note", "any"), S("separator", "content"), S("clearance", "length"), S("gap", "length"),
        S("indent", "length")}},
      {"link", {"dest", "body"}, false, {F("dest", "str|label|location"), F("body", "content")}},
      {"image", {"path"}, true,
       {F("path", "str"), S("width", "auto|relative"), S("height", "auto|relative"), S("fit", "str")}},
  };
  return v;
}

}  // namespace

namespace {
// The element table and its index by name, built once and never changed: shared by every engine.
struct SpecTable {
  // Declared before the index because members are initialised in declaration order and the
  // constructor body reads this vector.
  std::vector<ElemSpec> specs = build_specs();
  // Keys and pointers both refer into specs. Adding, moving or renaming an element after
  // construction would leave them dangling, and a copied table would still point into the one it
  // was copied from.
  std::unordered_map<std::string_view, const ElemSpec*> by_name;
  // The loop must bind by reference, since a copy would put addresses of a temporary into the
  // index. emplace keeps the first entry, so a second row with the same name would be in the span
  // but never found by name.
  SpecTable() {
    for (const auto& s : specs) by_name.emplace(s.name, &s);
  }
};
// The local static is built on the first call, and the language guarantees that concurrent first
// calls build it once. The reference stays valid until static destruction.
const SpecTable& spec_table() {
  static const SpecTable t;
  return t;
}
}  // namespace

// The match is on the whole, case-sensitive name: "table.cell" is a key of its own, not a lookup
// inside "table". An unknown name gives nullptr, and a found pointer stays valid as long as the
// static table.
const ElemSpec* elem_spec(std::string_view name) {
  const auto& t = spec_table();
  auto it = t.by_name.find(name);
  return it == t.by_name.end() ? nullptr : it->second;
}

std::span<const ElemSpec> elem_specs() { return spec_table().specs; }

namespace {

std::string spec_words(std::string_view spec) {
  std::vector<std::string> words;
  std::size_t i = 0;
  int depth = 0;
  std::string cur;
  for (; i <= spec.size(); ++i) {
    // The loop runs one step past the end and pretends to see a "|" there, so the last alternative
    // is flushed by the same branch as the others.
    char c = i < spec.size() ? spec[i] : '|';
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '|' && depth == 0) {
      // Words without an entry, such as "length" or "color", go into the message as they are.
      static const std::map<std::string, std::string> nice = {
          {"str", "string"}, {"int", "integer"}, {"bool", "boolean"}, {"dict", "dictionary"},
          {"relative", "relative length"}, {"content", "content"}, {"function", "function"}};
      std::string w = cur;
      // A per-side value is written as a dictionary, so the message names that and drops the types
      // of the sides.
      if (w.rfind("sides<", 0) == 0) w = "dictionary";
      auto it = nice.find(w);
      if (it != nice.end()) w = it->second;
      // Duplicates are tested after translation, so two alternatives that read the same, such as
      // dict and a sides type, are named once. First-seen order is kept.
      if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
      cur.clear();
      continue;
    }
    cur += c;
  }
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    // The last word is joined with " or ", earlier ones with a comma; a single word gets no
    // separator.
    if (k) out += k + 1 == words.size() ? " or " : ", ";
    out += words[k];
  }
  return out;
}

// Calls `f` on each alternative of a type ("none|stroke|sides<none|stroke>": "|" inside "<>" does not
// split) until it returns true; whether one did.
template <class F>
bool any_alt(std::string_view spec, F&& f) {
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= spec.size(); ++i) {
    // The imagined "|" at the end closes the last alternative; an empty specification therefore
    // still calls f once, with an empty view.
    const char c = i < spec.size() ? spec[i] : '|';
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '|' && depth == 0) {
      // The view points into spec without a copy. Stopping at the first success makes the order of
      // alternatives their priority.
      if (f(spec.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

// Tries one alternative without nested splitting. Most kinds demand the exact type and return the
// value unchanged; float, relative, content, stroke and sides also convert. An empty result means
// no match and lets the caller go on to the next alternative.
std::optional<Value> try_alt(const Value& v, std::string_view alt) {
  if (alt == "any") return v;
  if (alt == "none") { if (v.is<NoneV>()) return v; return std::nullopt; }
  if (alt == "auto") { if (v.is<AutoV>()) return v; return std::nullopt; }
  if (alt == "bool") { if (v.is<bool>()) return v; return std::nullopt; }
  if (alt == "int") { if (v.is<std::int64_t>()) return v; return std::nullopt; }
  if (alt == "float") {
    if (v.is<double>()) return v;
    if (auto i = v.get<std::int64_t>()) return Value(double(*i));
    return std::nullopt;
  }
  if (alt == "length") { if (v.is<Length>()) return v; return std::nullopt; }
  if (alt == "ratio") { if (v.is<Ratio>()) return v; return std::nullopt; }
  // A relative value is a ratio plus a length, so the missing half is filled with zero: 5pt
  // becomes ratio 0 plus 5pt, and 50% becomes that ratio plus no length.
  if (alt == "relative") {
    if (v.is<Relative>()) return v;
    if (auto l = v.get<Length>()) return Value(Relative{0, *l});
    if (auto r = v.get<Ratio>()) return Value(Relative{r->v, {}});
    return std::nullopt;
  }
  if (alt == "fraction") { if (v.is<Fraction>()) return v; return std::nullopt; }
  if (alt == "angle") { if (v.is<Angle>()) return v; return std::nullopt; }
  if (alt == "alignment") { if (v.is<Align>()) return v; return std::nullopt; }
  if (alt == "color") { if (v.is<Color>()) return v; return std::nullopt; }
  if (alt == "str") { if (v.is<Str>()) return v; return std::nullopt; }
  if (alt == "label") { if (v.is<LabelV>()) return v; return std::nullopt; }
  if (alt == "location") { if (v.is<Location>()) return v; return std::nullopt; }
  if (alt == "array") { if (v.is<ArrayP>()) return v; return std::nullopt; }
  if (alt == "dict") { if (v.is<DictP>()) return v; return std::nullopt; }
  if (alt == "function") { if (v.is<FuncP>()) return v; return std::nullopt; }
  if (alt == "content") {
    if (v.is<Content>()) return v;
    if (auto s = v.get<Str>()) return Value(text_content(s->s));
    // None turns into empty content only where the type does not list none itself, because
    // check_type returns early in that case. A heading body given none becomes empty; a rect body
    // stays none.
    if (v.is<NoneV>()) return Value(make_content());
    return std::nullopt;
  }
  if (alt == "stroke") {
    if (v.is<Stroke>()) return v;
    // A bare length sets just the thickness and a bare color just the paint; the other fields keep
    // the defaults of Stroke.
    if (auto l = v.get<Length>()) { Stroke s; s.thickness = *l; return Value(s); }
    if (auto c = v.get<Color>()) { Stroke s; s.paint = *c; return Value(s); }
    if (auto d = v.get<DictP>()) {
      Stroke s;
      for (const auto& [k, val] : (*d)->entries) {
        if (k == "paint" && val.is<Color>()) s.paint = val.as<Color>();
        else if (k == "thickness" && val.is<Length>()) s.thickness = val.as<Length>();
        else if (k == "dash" && val.is<Str>() &&
                 (val.as<Str>().s == "solid" || val.as<Str>().s == "dashed" || val.as<Str>().s == "dotted"))
          s.dash = val.as<Str>().s;
        else if (k == "dash" && val.is<NoneV>()) s.dash = "solid";
        else return std::nullopt;
      }
      return Value(s);
    }
    return std::nullopt;
  }
  if (alt.starts_with("sides<")) {
    std::string_view inner = alt.substr(6, alt.size() - 7);
    auto d = v.get<DictP>();
    if (!d) return std::nullopt;
    // Converted sides go into a new dictionary, so the one passed in, which other values may
    // share, is left untouched.
    auto out = std::make_shared<Dict>();
    for (const auto& [k, val] : (*d)->entries) {
      if (k != "left" && k != "top" && k != "right" && k != "bottom" && k != "x" && k != "y" && k != "rest")
        return std::nullopt;
      // Recursion gives each side the full rules, including conversion. Its error text is dropped,
      // as the outer call reports the mismatch for the whole value. Keys such as x and rest are
      // kept as written and not resolved into single sides here.
      auto c = check_type(val, inner);
      if (!c) return std::nullopt;
      out->set(k, *c);
    }
    return Value(DictP(out));
  }
  return std::nullopt;
}

}  // namespace

std::expected<Value, std::string> check_type(const Value& v, std::string_view spec) {
  // exact types first, then conversions (so "none|content" keeps none)
  if (v.is<NoneV>() && any_alt(spec, [](std::string_view a) { return a == "none"; })) return v;
  std::optional<Value> r;
  // The lambda leaves the converted value in r, and r is read only after a success. The first
  // match wins: with "none|str|content" a string stays a string, since str comes before content.
  if (any_alt(spec, [&](std::string_view a) { return (r = try_alt(v, a)).has_value(); })) return std::move(*r);
  return std::unexpected("expected " + spec_words(spec) + ", found " + type_name(v));
}

// Floats are written without an exponent, in the fewest digits that read back as the same value,
// so 2.0 gives "2" and 1e21 gives a 1 with 21 zeros. A value that is neither int nor float gives
// an empty string.
std::string repr_number(const Value& v) {
  if (auto i = v.get<std::int64_t>()) return std::to_string(*i);
  if (auto f = v.get<double>()) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, *f, std::chars_format::fixed);
    // Reached only if the digits do not fit the buffer; the shortest form is used instead of
    // failing.
    if (r.ec != std::errc()) return base::shortest(*f);
    return std::string(buf, r.ptr);
  }
  return {};
}

// More generous than check_type with "content", which refuses numbers: here ints and floats become
// text. Other kinds, booleans among them, are an error.
std::expected<Content, std::string> display(const Value& v) {
  // A null content pointer is replaced by empty content, so this branch never hands a null on to
  // the caller.
  if (auto c = v.get<Content>()) return *c ? *c : make_content();
  if (auto s = v.get<Str>()) return text_content(s->s);
  if (v.is<NoneV>()) return make_content();
  if (v.is<std::int64_t>() || v.is<double>()) return text_content(repr_number(v));
  return std::unexpected(std::string("expected content, found ") + type_name(v));
}

}  // namespace ov_typeset::ev

/*
 * Merges, checks, describes and stores paragraph style definitions. In a StyleDef an unset
 * property means "inherit", and `over` lays one definition on another property by property. Styles
 * keeps just the document's own overrides in `defs`; `resolved` lays an override on the built-in
 * definition and that on the resolved body style. `set` checks name and ranges before it merges an
 * edit, whereas the `from_json` functions decode keys and types and leave ranges to `check`. The
 * describing functions turn definitions, or the differences between two Styles, into short English
 * phrases.
 */
#include "ov_model/styles.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "json_decode.hpp"
#include "ov_model/utf8.hpp"

namespace ov_model {

// These spellings go into the JSON, and align_from_name must accept the same four, or saved
// definitions no longer load.
std::string_view align_name(Align a) {
  switch (a) {
    case Align::left: return "left";
    case Align::right: return "right";
    case Align::center: return "center";
    case Align::justify: return "justify";
  }
  // Reached only when `a` holds a value outside the enumerators.
  return "left";
}

// Matches exactly, case included, so the prose forms "centred" and "justified" from align_phrase
// give nullopt.
std::optional<Align> align_from_name(std::string_view s) {
  if (s == "left") return Align::left;
  if (s == "right") return Align::right;
  if (s == "center") return Align::center;
  if (s == "justify") return Align::justify;
  return std::nullopt;
}

}  // namespace ov_model

namespace ov_model::styles {

namespace {

// Writes a number of hundredths in its shortest form: 990 -> "9.9", 1100 -> "11".
std::string hundredths(std::int64_t h) {
  std::string out;
  // Negating the lowest int64 would overflow, so one is added before the negation and again after
  // it, in unsigned arithmetic: -5 becomes -(-4) + 1 = 5.
  std::uint64_t mag = h < 0 ? static_cast<std::uint64_t>(-(h + 1)) + 1 : static_cast<std::uint64_t>(h);
  if (h < 0) out.push_back('-');
  out += std::to_string(mag / 100);
  const unsigned frac = static_cast<unsigned>(mag % 100);
  // The tens digit is written even when it is 0, but a final 0 is dropped: 1205 gives "12.05" and
  // 1250 gives "12.5".
  if (frac != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + frac / 10));
    if (frac % 10 != 0) out.push_back(static_cast<char>('0' + frac % 10));
  }
  return out;
}

std::string size_points(std::uint32_t hpt) { return points(static_cast<std::int64_t>(hpt) * 10); }

// Wording for people. It must not replace align_name in JSON, since align_from_name does not know
// two of these words.
std::string_view align_phrase(Align a) {
  switch (a) {
    case Align::left: return "left";
    case Align::right: return "right";
    case Align::center: return "centred";
    case Align::justify: return "justified";
  }
  return "left";
}

const char* on_off(bool b) { return b ? "on" : "off"; }

// Fills the four properties that the built-in styles set most; the rest stay unset for the caller
// to add or to be inherited.
StyleDef make(std::optional<std::uint32_t> size, std::optional<bool> bold,
              std::optional<bool> italic, std::optional<Align> align) {
  StyleDef d;
  d.size_hpt = size;
  d.bold = bold;
  d.italic = italic;
  d.align = align;
  return d;
}

bool font_ok(const std::string& f) {
  if (utf8::trim(f).empty()) return false;
  // This counts bytes, so a name in two-byte letters reaches the limit at 50 characters.
  if (f.size() > 100) return false;
  std::size_t i = 0;
  while (i < f.size()) {
    const char32_t c = utf8::next(f, i);
    // Code points are tested, not bytes, because 0x80 to 0x9F also occur inside ordinary letters:
    // "É" is C3 89 in UTF-8 and would be refused by a byte test.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '\\') return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// A twip is a twentieth of a point, which is five hundredths: 567 twips become 2835 and read
// "28.35 pt".
std::string points(std::int64_t twips) { return hundredths(twips * 5) + " pt"; }

// The unit of `value` depends on `kind`: 240ths of a line for Auto, twips for Exact and AtLeast.
std::string LineSpacing::describe() const {
  switch (kind) {
    case Kind::Auto: {
      if (value == 240) return "single line spacing";
      // Adding 120, half the divisor, rounds to the nearest hundredth of a line: 259 gives 26020 /
      // 240 = 108, read as "1.08". The value is widened first so that the product cannot wrap.
      const std::uint64_t h = (static_cast<std::uint64_t>(value) * 100 + 120) / 240;
      return "line spacing " + hundredths(static_cast<std::int64_t>(h));
    }
    case Kind::Exact: return "line spacing exactly " + points(value);
    case Kind::AtLeast: return "line spacing at least " + points(value);
  }
  return {};
}

// Relies on a default-constructed StyleDef having no property set.
bool StyleDef::is_empty() const { return *this == StyleDef{}; }

// Takes each property from this definition if it is set, else from `base`, and changes neither.
// The test is whether the optional holds something, not what it holds, so bold = false here beats
// bold = true in `base`. A property added to StyleDef needs a line here too, or it vanishes in
// every merge.
StyleDef StyleDef::over(const StyleDef& base) const {
  StyleDef r;
  r.font = font ? font : base.font;
  r.size_hpt = size_hpt ? size_hpt : base.size_hpt;
  r.bold = bold ? bold : base.bold;
  r.italic = italic ? italic : base.italic;
  r.align = align ? align : base.align;
  r.indent_left_tw = indent_left_tw ? indent_left_tw : base.indent_left_tw;
  r.indent_right_tw = indent_right_tw ? indent_right_tw : base.indent_right_tw;
  r.indent_first_tw = indent_first_tw ? indent_first_tw : base.indent_first_tw;
  r.space_before_tw = space_before_tw ? space_before_tw : base.space_before_tw;
  r.space_after_tw = space_after_tw ? space_after_tw : base.space_after_tw;
  r.keep_with_next = keep_with_next ? keep_with_next : base.keep_with_next;
  r.color = color ? color : base.color;
  r.line = line ? line : base.line;
  r.caps = caps ? caps : base.caps;
  r.small_caps = small_caps ? small_caps : base.small_caps;
  return r;
}

// Stops at the first broken rule. Unset properties are skipped, so an empty definition passes.
// `name` serves just to label the error.
std::expected<void, StyleError> StyleDef::check(std::string_view name) const {
  auto fail = [&](const char* msg) -> std::expected<void, StyleError> {
    return std::unexpected(StyleError{StyleError::Kind::Invalid, std::string(name), msg});
  };
  if (font && !font_ok(*font)) return fail("a font is named by its family name, without quotes");
  // Half-points: 2 is 1 pt and 400 is 200 pt.
  if (size_hpt && (*size_hpt < 2 || *size_hpt > 400))
    return fail("the size must be between 1 pt and 200 pt");
  // Negative indents are allowed, since a negative first-line indent is how a hanging indent is
  // stored. The limit of 11906 twips is 595.3 pt.
  for (const auto* ind : {&indent_left_tw, &indent_right_tw, &indent_first_tw}) {
    if (*ind && (**ind < -11906 || **ind > 11906))
      return fail("an indent must be less than the width of the page");
  }
  // The same upper limit as for indents, but here negative values are refused.
  for (const auto* sp : {&space_before_tw, &space_after_tw}) {
    if (*sp && (**sp < 0 || **sp > 11906))
      return fail("space before and after must be between 0 and a page");
  }
  if (color) {
    const auto& c = *color;
    bool ok = c.size() == 7 && c[0] == '#';
    // `ok` is part of the loop condition, so no character is read unless the length is 7. Upper
    // and lower case digits both pass, and the colour is kept as written.
    for (std::size_t i = 1; ok && i < 7; ++i) ok = is_hex(c[i]);
    if (!ok) return fail("a colour is written #rrggbb");
  }
  // The bounds follow the unit: for Auto, 60 and 2400 are 240ths, hence 0.25 and 10 lines; for the
  // others, 20 twips are 1 pt.
  if (line) {
    if (line->kind == LineSpacing::Kind::Auto) {
      if (line->value < 60 || line->value > 2400)
        return fail("line spacing must be between 0.25 and 10 lines");
    } else if (line->value < 20 || line->value > 11906) {
      return fail("line spacing must be between 1 pt and a page");
    }
  }
  return {};
}

// Collects one phrase for each property that is set, in a fixed order, and joins them with commas.
// The built-in footnote style, with size 18, left alignment and 40 twips after, reads "9 pt, left,
// 2 pt after".
std::string StyleDef::describe() const {
  std::vector<std::string> parts;
  if (font) parts.push_back(*font);
  if (size_hpt) parts.push_back(size_points(*size_hpt));
  if (bold) parts.push_back(*bold ? "bold" : "not bold");
  if (italic) parts.push_back(*italic ? "italic" : "not italic");
  if (align) parts.emplace_back(align_phrase(*align));
  if (indent_left_tw) parts.push_back("indented " + points(*indent_left_tw) + " left");
  if (indent_right_tw) parts.push_back("indented " + points(*indent_right_tw) + " right");
  if (indent_first_tw) {
    // Widened to 64 bits so that negating the lowest 32-bit value is defined. An indent of -567
    // reads "hanging 28.35 pt".
    const std::int64_t v = *indent_first_tw;
    parts.push_back(v < 0 ? "hanging " + points(-v) : "first line " + points(v));
  }
  if (space_before_tw) parts.push_back(points(*space_before_tw) + " before");
  if (space_after_tw) parts.push_back(points(*space_after_tw) + " after");
  if (keep_with_next)
    parts.push_back(*keep_with_next ? "kept with the next paragraph" : "not kept with the next");
  if (color) parts.push_back("colour " + *color);
  if (line) parts.push_back(line->describe());
  if (caps) parts.push_back(*caps ? "capitals" : "no capitals");
  if (small_caps) parts.push_back(*small_caps ? "small capitals" : "no small capitals");
  // A definition with nothing set adds nothing of its own to the body style beneath it.
  if (parts.empty()) return "as Body";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// This object is the later state and `before` the earlier one. Each line has the form "size 11 pt
// → 12 pt", with "not set" standing for a missing side.
std::vector<std::string> StyleDef::describe_change(const StyleDef& before) const {
  std::vector<std::string> lines;
  auto add = [&](const char* label, const std::optional<std::string>& b,
                 const std::optional<std::string>& a) {
    if (!b && !a) return;
    const std::string tb = b ? *b : "not set";
    const std::string ta = a ? *a : "not set";
    // The rendered texts are compared, not the values, so a difference lost in rounding yields no
    // line: automatic spacings of 259 and 260 both read "1.08".
    if (tb == ta) return;
    lines.push_back(std::string(label) + " " + tb + " \u2192 " + ta);
  };
  // Formats the value if there is one and passes "unset" through, which lets `add` tell a missing
  // property from a formatted one.
  auto text = [](const auto& opt, auto f) -> std::optional<std::string> {
    if (!opt) return std::nullopt;
    return f(*opt);
  };
  auto pts = [](std::int32_t v) { return points(v); };
  auto onoff = [](bool v) { return std::string(on_off(v)); };
  auto str = [](const std::string& s) { return s; };
  const StyleDef& b = before;
  add("font", text(b.font, str), text(font, str));
  add("size", text(b.size_hpt, size_points), text(size_hpt, size_points));
  add("bold", text(b.bold, onoff), text(bold, onoff));
  add("italic", text(b.italic, onoff), text(italic, onoff));
  auto al = [](Align a) { return std::string(align_phrase(a)); };
  add("alignment", text(b.align, al), text(align, al));
  add("left indent", text(b.indent_left_tw, pts), text(indent_left_tw, pts));
  add("right indent", text(b.indent_right_tw, pts), text(indent_right_tw, pts));
  // The sign is kept here, unlike in `describe`: -567 reads "-28.35 pt", not "hanging".
  add("first line", text(b.indent_first_tw, pts), text(indent_first_tw, pts));
  add("space before", text(b.space_before_tw, pts), text(space_before_tw, pts));
  add("space after", text(b.space_after_tw, pts), text(space_after_tw, pts));
  add("keep with next", text(b.keep_with_next, onoff), text(keep_with_next, onoff));
  add("colour", text(b.color, str), text(color, str));
  auto ls = [](const LineSpacing& l) { return l.describe(); };
  add("line spacing", text(b.line, ls), text(line, ls));
  add("capitals", text(b.caps, onoff), text(caps, onoff));
  add("small capitals", text(b.small_caps, onoff), text(small_caps, onoff));
  return lines;
}

// Unset properties are left out instead of written as null, and from_json reads a missing key as
// unset, so inheritance survives a round trip. The ordered JSON type keeps the keys in the order
// written here.
nlohmann::ordered_json StyleDef::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (font) j["font"] = *font;
  if (size_hpt) j["size_hpt"] = *size_hpt;
  if (bold) j["bold"] = *bold;
  if (italic) j["italic"] = *italic;
  if (align) j["align"] = std::string(align_name(*align));
  if (indent_left_tw) j["indent_left_tw"] = *indent_left_tw;
  if (indent_right_tw) j["indent_right_tw"] = *indent_right_tw;
  if (indent_first_tw) j["indent_first_tw"] = *indent_first_tw;
  if (space_before_tw) j["space_before_tw"] = *space_before_tw;
  if (space_after_tw) j["space_after_tw"] = *space_after_tw;
  if (keep_with_next) j["keep_with_next"] = *keep_with_next;
  if (color) j["color"] = *color;
  if (line) {
    nlohmann::ordered_json l = nlohmann::ordered_json::object();
    // Line spacing becomes an object whose single key names the kind, such as {"exact": 240};
    // from_json insists on exactly one key.
    const char* k = line->kind == LineSpacing::Kind::Auto    ? "auto"
                    : line->kind == LineSpacing::Kind::Exact ? "exact"
                                                              : "at_least";
    l[k] = line->value;
    j["line"] = l;
  }
  if (caps) j["caps"] = *caps;
  if (small_caps) j["small_caps"] = *small_caps;
  return j;
}

// Returns the first error met. Numbers are held to the width of their field only, so a caller that
// needs the style limits has to run `check` on the result.
std::expected<StyleDef, std::string> StyleDef::from_json(const nlohmann::ordered_json& j) {
  using namespace detail;
  // The list names the keys that to_json writes; a new property has to be added in both places.
  if (auto ok = closed_object(j, "style definition",
                              {"font", "size_hpt", "bold", "italic", "align", "indent_left_tw",
                               "indent_right_tw", "indent_first_tw", "space_before_tw",
                               "space_after_tw", "keep_with_next", "color", "line", "caps",
                               "small_caps"});
      !ok)
    return std::unexpected(ok.error());
  StyleDef d;
  // An explicit null counts the same as a missing key, so the property stays unset.
  auto get = [&](const char* key) -> const Json* {
    const Json* v = find(j, key);
    return (v && !v->is_null()) ? v : nullptr;
  };
  // This helper and the two below leave `out` untouched when the key is absent and report an error
  // just for a value that does not decode.
  auto str = [&](const char* key, std::optional<std::string>& out) -> Decoded<void> {
    if (const Json* v = get(key)) {
      auto s = as_string(*v, key);
      if (!s) return std::unexpected(s.error());
      out = *s;
    }
    return {};
  };
  auto boolean = [&](const char* key, std::optional<bool>& out) -> Decoded<void> {
    if (const Json* v = get(key)) {
      auto b = as_bool(*v, key);
      if (!b) return std::unexpected(b.error());
      out = *b;
    }
    return {};
  };
  auto i32 = [&](const char* key, std::optional<std::int32_t>& out) -> Decoded<void> {
    if (const Json* v = get(key)) {
      auto n = as_signed(*v, key, INT32_MIN, INT32_MAX);
      if (!n) return std::unexpected(n.error());
      out = static_cast<std::int32_t>(*n);
    }
    return {};
  };
  // One result variable is reused: each step assigns it inside its condition and returns at once
  // on failure.
  Decoded<void> r;
  if (!(r = str("font", d.font))) return std::unexpected(r.error());
  if (const Json* v = get("size_hpt")) {
    auto n = as_unsigned(*v, "size_hpt", UINT32_MAX);
    if (!n) return std::unexpected(n.error());
    d.size_hpt = static_cast<std::uint32_t>(*n);
  }
  if (!(r = boolean("bold", d.bold))) return std::unexpected(r.error());
  if (!(r = boolean("italic", d.italic))) return std::unexpected(r.error());
  if (const Json* v = get("align")) {
    auto s = as_string(*v, "align");
    if (!s) return std::unexpected(s.error());
    auto a = align_from_name(*s);
    if (!a)
      return std::unexpected("`align`: unknown variant `" + *s +
                             "`, expected one of `left`, `right`, `center`, `justify`");
    d.align = a;
  }
  // The five signed twip properties share one loop; each pair holds the key and a pointer into
  // `d`, so decoding writes straight to the field. A negative space before or after passes here
  // and is refused by `check`.
  for (auto [key, field] : {std::pair{"indent_left_tw", &d.indent_left_tw},
                            std::pair{"indent_right_tw", &d.indent_right_tw},
                            std::pair{"indent_first_tw", &d.indent_first_tw},
                            std::pair{"space_before_tw", &d.space_before_tw},
                            std::pair{"space_after_tw", &d.space_after_tw}}) {
    if (!(r = i32(key, *field))) return std::unexpected(r.error());
  }
  if (!(r = boolean("keep_with_next", d.keep_with_next))) return std::unexpected(r.error());
  if (!(r = str("color", d.color))) return std::unexpected(r.error());
  if (const Json* v = get("line")) {
    // Testing for exactly one entry first is what makes the `begin()` calls below valid.
    if (!v->is_object() || v->size() != 1)
      return std::unexpected("`line`: " +
                             json::invalid_type(*v, "a map with one of `auto`, `exact`, `at_least`")
                                 .message);
    const auto& key = v->begin().key();
    LineSpacing ls;
    if (key == "auto") ls.kind = LineSpacing::Kind::Auto;
    else if (key == "exact") ls.kind = LineSpacing::Kind::Exact;
    else if (key == "at_least") ls.kind = LineSpacing::Kind::AtLeast;
    else
      return std::unexpected("`line`: unknown variant `" + key +
                             "`, expected one of `auto`, `exact`, `at_least`");
    // The upper bound makes the narrowing cast below lossless.
    auto n = as_unsigned(v->begin().value(), key, UINT32_MAX);
    if (!n) return std::unexpected(n.error());
    ls.value = static_cast<std::uint32_t>(*n);
    d.line = ls;
  }
  if (!(r = boolean("caps", d.caps))) return std::unexpected(r.error());
  if (!(r = boolean("small_caps", d.small_caps))) return std::unexpected(r.error());
  return d;
}

// An unknown style name is answered with the list of names that exist, and `message` is not used;
// for other errors `message` carries the reason.
std::string StyleError::text() const {
  if (kind == Kind::NoStyle) {
    std::string list;
    for (const auto& n : builtin_names()) {
      if (!list.empty()) list += ", ";
      list += n;
    }
    return "no style \u201c" + name + "\u201d (styles: " + list + ")";
  }
  return "style " + name + ": " + message;
}

// The order here is the order of the error text and of `changes`. A name added here also needs a
// branch in `builtin`, otherwise its definition is empty. The static vector is built once, so the
// returned reference stays valid.
const std::vector<std::string>& builtin_names() {
  static const std::vector<std::string> names{"body",     "title",    "subtitle", "party",
                                              "quote",    "signature", "heading1", "heading2",
                                              "heading3", "footnote"};
  return names;
}

// Styles other than body state just what differs from it; `resolved` supplies the rest. An unknown
// name yields an empty definition.
StyleDef builtin(std::string_view name) {
  StyleDef d;
  if (name == "body") {
    // Body is the bottom layer, so it has to set what others rely on, such as the font and bold =
    // false. Properties it leaves unset can stay unset after resolving. Its size is 11 pt, with
    // 9.9 pt after.
    d = make(22, false, false, Align::justify);
    d.font = "Liberation Serif";
    d.space_after_tw = 198;
  } else if (name == "title") {
    d = make(32, true, std::nullopt, Align::center);
    d.space_after_tw = 308;
  } else if (name == "subtitle") {
    d = make(25, std::nullopt, std::nullopt, Align::center);
  } else if (name == "party") {
    d = make(std::nullopt, std::nullopt, std::nullopt, Align::center);
  } else if (name == "quote") {
    d = make(20, std::nullopt, std::nullopt, std::nullopt);
    // 567 twips are 28.35 pt, taken off both sides.
    d.indent_left_tw = 567;
    d.indent_right_tw = 567;
  } else if (name == "signature") {
    d = make(std::nullopt, std::nullopt, std::nullopt, Align::left);
  } else if (name == "heading1") {
    d = make(23, true, std::nullopt, Align::left);
    d.space_before_tw = 391;
    d.space_after_tw = 173;
    d.keep_with_next = true;
  } else if (name == "heading2") {
    d = make(22, true, std::nullopt, Align::left);
    d.space_before_tw = 275;
    d.space_after_tw = 165;
    d.keep_with_next = true;
  } else if (name == "heading3") {
    // Differs from heading2 in being italic instead of bold; bold is left to body.
    d = make(22, std::nullopt, true, Align::left);
    d.space_before_tw = 275;
    d.space_after_tw = 165;
    d.keep_with_next = true;
  } else if (name == "footnote") {
    d = make(18, std::nullopt, std::nullopt, Align::left);
    d.space_after_tw = 40;
  }
  return d;
}

// Falls back to "body" for a name that is not built in, so lookups through `resolved` cannot fail.
// The match is case-sensitive.
std::string defined(std::string_view name) {
  for (const auto& n : builtin_names())
    if (n == name) return n;
  return "body";
}

std::string display_name(std::string_view name) {
  if (name == "heading1") return "Heading 1";
  if (name == "heading2") return "Heading 2";
  if (name == "heading3") return "Heading 3";
  if (name.empty()) return {};
  std::size_t i = 0;
  // The empty test above is needed because `next` reads a byte without checking the length.
  const char32_t first = utf8::next(name, i);
  icu::UnicodeString u(static_cast<UChar32>(first));
  // Case mapping works on a string because one letter can become two, as "ß" becomes "SS". The
  // root locale keeps the result independent of the system language; Turkish rules would turn "i"
  // into "İ".
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  // `i` now stands just after the first character, however many bytes it took, so the rest is
  // copied unchanged.
  out.append(name.substr(i));
  return out;
}

// Derives the id from the name alone with a 128-bit FNV-1a hash, so a style has the same id in
// each document and run. Changing the prefix, the constants or the mask would change all style
// ids.
Id style_id(std::string_view name) {
  using u128 = unsigned __int128;
  const u128 basis = (static_cast<u128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const u128 prime = (static_cast<u128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
  u128 h = basis;
  const std::string text = "ov-style:" + std::string(name);
  // Taken as unsigned char so that bytes above 0x7F are not sign-extended into the high bits of
  // the hash.
  for (unsigned char c : text) {
    h ^= c;
    // Overflow is intended: unsigned multiplication keeps the product modulo 2^128.
    h *= prime;
  }
  const u128 value = h & ((static_cast<u128>(1) << 80) - 1);  // a zero timestamp and 80 bits
  // After the mask the high word holds just bits 64 to 79, so it is at most 0xFFFF.
  return Id::from_bits(static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value));
}

// Gives the override alone, without built-in or inherited values, and an empty definition if there
// is none. The lookup adds nothing to `defs`.
StyleDef Styles::own(std::string_view name) const {
  auto it = defs.find(std::string(name));
  return it == defs.end() ? StyleDef{} : it->second;
}

// The nearest layer wins: own override, built-in, then body with its own override. Without
// overrides "quote" gets size 20 and its indents from the built-in, and font, justification and
// space after from body. A new body font therefore reaches the styles that set none.
StyleDef Styles::resolved(std::string_view name) const {
  const std::string key = defined(name);
  const StyleDef body = own("body").over(builtin("body"));
  if (key == "body") return body;
  return own(key).over(builtin(key)).over(body);
}

// Unlike `resolved`, this refuses an unknown name instead of falling back to body. Both tests come
// before the assignment, so a failed call leaves `defs` unchanged.
std::expected<void, StyleError> Styles::set(std::string_view name, const StyleDef& def) {
  const std::string n(name);
  bool known = false;
  for (const auto& b : builtin_names()) known = known || b == n;
  if (!known) return std::unexpected(StyleError{StyleError::Kind::NoStyle, n, {}});
  if (auto ok = def.check(name); !ok) return ok;
  // Merges with the earlier override instead of replacing it: setting just the size keeps a bold
  // set before. An unset property in `def` thus does not clear an old one.
  defs[n] = def.over(own(n));
  return {};
}

// The set removes duplicates and sorts the names. Without overrides the result is just body's
// font, which the other styles inherit.
std::vector<std::string> Styles::fonts() const {
  std::set<std::string> out;
  for (const auto& n : builtin_names()) {
    auto r = resolved(n);
    if (r.font) out.insert(*r.font);
  }
  return {out.begin(), out.end()};
}

std::vector<std::pair<std::string, std::vector<std::string>>> Styles::changes(
    const Styles& earlier, const Styles& later) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& n : builtin_names()) {
    // Own overrides are compared first, so a change to body is listed once under body and not
    // again under the styles that inherit it.
    if (earlier.own(n) == later.own(n)) continue;
    auto lines = later.resolved(n).describe_change(earlier.resolved(n));
    // Overrides can differ while the outcome does not: giving "title" its built-in size of 32
    // changes nothing visible, so it is left out.
    if (!lines.empty()) out.emplace_back(n, std::move(lines));
  }
  return out;
}

// Drops empty overrides, because `own` gives the same answer for an empty entry as for a missing
// one.
std::map<std::string, StyleDef> Styles::normalized() const {
  std::map<std::string, StyleDef> out;
  for (const auto& [k, v] : defs)
    if (!v.is_empty()) out.emplace(k, v);
  return out;
}

// Writes the overrides alone; an empty one appears as {}. Built-in values are not saved, so they
// come from `builtin` after loading.
nlohmann::ordered_json Styles::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, v] : defs) j[k] = v.to_json();
  return j;
}

// Names are not compared with builtin_names. An unknown one is kept in `defs` and written back by
// to_json, but `resolved` never uses it, since it looks up "body" instead.
std::expected<Styles, std::string> Styles::from_json(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return std::unexpected(json::invalid_type(j, "a map").message);
  Styles s;
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto d = StyleDef::from_json(it.value());
    // The style name is put in front so that the message tells which entry failed.
    if (!d) return std::unexpected(it.key() + ": " + d.error());
    s.defs[it.key()] = std::move(*d);
  }
  return s;
}

}  // namespace ov_model::styles

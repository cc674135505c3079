/*
 * Converts a house style to and from compact JSON, checks its limits and names its paper size.
 * Writing builds one JSON value per record and leaves out many fields that are unset or empty.
 * Reading passes each record with its list of keys to closed_object, then takes the fields through
 * a Reader that remembers the first error, so from_json yields either a complete House or a
 * message. check is a separate step that from_json does not run, so a House that parsed can still
 * fail it. The base64 functions at the end convert between bytes and text, and Image::bytes uses
 * the decoder.
 */
#include "ov_model/house.hpp"

#include <cmath>

#include "json_decode.hpp"

namespace ov_model::house {

using detail::Decoded;
using detail::Json;

namespace {

// ---- writing ----

Json setup_json(const Setup& s) {
  // All nine fields are written, including a zero gutter, although read_setup also accepts a
  // record without `gutter_tw`.
  Json j = Json::object();
  j["width_tw"] = s.width_tw;
  j["height_tw"] = s.height_tw;
  j["top_tw"] = s.top_tw;
  j["right_tw"] = s.right_tw;
  j["bottom_tw"] = s.bottom_tw;
  j["left_tw"] = s.left_tw;
  j["header_tw"] = s.header_tw;
  j["footer_tw"] = s.footer_tw;
  j["gutter_tw"] = s.gutter_tw;
  return j;
}

// Only id, name and kind are written in every case. The rest is left out when unset, false or
// empty, and read_word_style turns a missing key back into just that state, so nothing is lost on
// the way.
Json word_style_json(const WordStyle& w) {
  Json j = Json::object();
  j["id"] = w.id;
  j["name"] = w.name;
  j["kind"] = w.kind;
  if (w.based_on) j["based_on"] = *w.based_on;
  if (w.next) j["next"] = *w.next;
  if (w.link) j["link"] = *w.link;
  if (w.default_) j["default"] = true;
  if (w.custom) j["custom"] = true;
  if (!w.ui.empty()) j["ui"] = w.ui;
  if (!w.ppr.empty()) j["ppr"] = w.ppr;
  if (!w.rpr.empty()) j["rpr"] = w.rpr;
  if (!w.rest.empty()) j["rest"] = w.rest;
  return j;
}

Json level_json(const Level& l) {
  Json j = Json::object();
  j["format"] = l.format;
  j["text"] = l.text;
  j["start"] = l.start;
  j["left_tw"] = l.left_tw;
  j["hang_tw"] = l.hang_tw;
  j["suffix"] = l.suffix;
  if (l.legal) j["legal"] = true;
  if (l.restart_after) j["restart_after"] = static_cast<unsigned>(*l.restart_after);
  // Bold and italic have three states: an explicit false is written, and only an unset value is
  // left out. `legal` above is a plain flag, so its false is simply omitted.
  if (l.bold) j["bold"] = *l.bold;
  if (l.italic) j["italic"] = *l.italic;
  if (l.font) j["font"] = *l.font;
  if (l.size_hpt) j["size_hpt"] = *l.size_hpt;
  // The reader fills a missing `jc` from left(), so that value and this literal have to agree.
  if (l.jc != "left") j["jc"] = l.jc;
  if (l.style) j["style"] = *l.style;
  if (!l.xml.empty()) j["xml"] = l.xml;
  if (!l.list.empty()) j["list"] = l.list;
  return j;
}

Json image_json(const Image& i) {
  Json j = Json::object();
  j["pages"] = i.pages;
  j["part"] = i.part;
  j["kind"] = i.kind;
  j["data"] = i.data;
  j["x_tw"] = i.x_tw;
  j["y_tw"] = i.y_tw;
  j["width_tw"] = i.width_tw;
  j["height_tw"] = i.height_tw;
  if (i.behind) j["behind"] = true;
  if (i.inline_) j["inline"] = true;
  if (!i.alt.empty()) j["alt"] = i.alt;
  return j;
}

Json block_json(const BuildingBlock& b) {
  Json j = Json::object();
  j["name"] = b.name;
  if (!b.gallery.empty()) j["gallery"] = b.gallery;
  if (!b.category.empty()) j["category"] = b.category;
  Json ps = Json::array();
  // Each pair becomes an array of exactly two strings, the only shape read_block accepts.
  for (const auto& [a, c] : b.paragraphs) ps.push_back(Json::array({a, c}));
  j["paragraphs"] = ps;
  return j;
}

Json strings_json(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// ---- reading ----

// Reads the fields of one closed record, keeping the first error.
class Reader {
 public:
  // Holds a reference to `obj`, not a copy, so the JSON value must outlive the Reader. `what`
  // names the record at the front of error messages.
  Reader(const Json& obj, std::string what) : obj_(obj), what_(std::move(what)) {}

  // There is no separate flag: an empty message means success, so fail() must be given some text
  // to count as a failure.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string e) {
    if (error_.empty()) error_ = std::move(e);
  }

  // The value under `key`, or none when absent; `required` reports a missing key.
  const Json* get(const char* key, bool required) {
    // After the first error each lookup returns null and the later reads fall through to their
    // fallbacks. This lets the read functions take field after field and test ok() once at the
    // end.
    if (!ok()) return nullptr;
    const Json* v = detail::find(obj_, key);
    if (!v && required) fail(what_ + ": " + json::missing_field(key).message);
    return v;
  }
  // An optional field: absent and null both read as unset.
  const Json* get_opt(const char* key) {
    // Only the optional readers treat null as unset. Those that call get() directly, such as str
    // and boolean, pass an explicit null on to the decoder.
    const Json* v = get(key, false);
    return (v && v->is_null()) ? nullptr : v;
  }

  // Unwraps a decoded value or records its error. The fallback returned on failure is only a
  // placeholder, so results mean nothing until ok() has been checked.
  template <class T>
  T take(Decoded<T> d, T fallback = {}) {
    if (!d) {
      fail(what_ + ": " + d.error());
      return fallback;
    }
    return *d;
  }

  // `fallback` stands in for a missing key, or for any key once an error is recorded. A value that
  // fails to decode gives an empty string instead, along with the error.
  std::string str(const char* key, bool required, std::string fallback = {}) {
    const Json* v = get(key, required);
    if (!v) return fallback;
    return take(detail::as_string(*v, key));
  }
  std::optional<std::string> opt_str(const char* key) {
    const Json* v = get_opt(key);
    if (!v) return std::nullopt;
    // A decoding failure still returns a set optional, holding an empty string, so having a value
    // is no sign of success; ok() is.
    return take(detail::as_string(*v, key));
  }
  bool boolean(const char* key) {
    const Json* v = get(key, false);
    if (!v) return false;
    return take(detail::as_bool(*v, key));
  }
  std::optional<bool> opt_bool(const char* key) {
    const Json* v = get_opt(key);
    if (!v) return std::nullopt;
    return take(detail::as_bool(*v, key));
  }
  std::uint32_t u32(const char* key, bool required, std::uint32_t fallback = 0) {
    const Json* v = get(key, required);
    if (!v) return fallback;
    // The decoder is given the largest 32-bit value as its limit, and the narrowing cast relies on
    // that. The signed reader below passes both of its bounds for the same reason.
    return static_cast<std::uint32_t>(take(detail::as_unsigned(*v, key, UINT32_MAX)));
  }
  std::optional<std::uint32_t> opt_u32(const char* key) {
    const Json* v = get_opt(key);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(take(detail::as_unsigned(*v, key, UINT32_MAX)));
  }
  std::int32_t i32(const char* key, bool required) {
    const Json* v = get(key, required);
    if (!v) return 0;
    return static_cast<std::int32_t>(take(detail::as_signed(*v, key, INT32_MIN, INT32_MAX)));
  }
  // Null can mean an absent key, a value of the wrong type or an earlier error. Only ok() tells
  // these apart, so callers just skip their loop on null.
  const Json* array(const char* key, bool required) {
    const Json* v = get(key, required);
    if (v && !v->is_array()) {
      fail(what_ + ": `" + key + "`: " + json::invalid_type(*v, "a sequence").message);
      return nullptr;
    }
    return v;
  }
  std::vector<std::string> strings(const char* key) {
    std::vector<std::string> out;
    if (const Json* a = array(key, false))
      for (const auto& e : *a) {
        out.push_back(take(detail::as_string(e, key)));
        // The placeholder for the bad element is already in `out` at this point; it does no harm
        // because the record readers discard their result once ok() is false.
        if (!ok()) break;
      }
    return out;
  }

 private:
  const Json& obj_;
  std::string what_;
  std::string error_;
};

Decoded<Setup> read_setup(const Json& j) {
  // The names here must match the fields read below and those setup_json writes; a field added to
  // one belongs in all three. The same holds for the other record readers and their writers.
  if (auto c = detail::closed_object(j, "setup",
                                     {"width_tw", "height_tw", "top_tw", "right_tw", "bottom_tw",
                                      "left_tw", "header_tw", "footer_tw", "gutter_tw"});
      !c)
    return std::unexpected(c.error());
  Reader r(j, "setup");
  Setup s;
  s.width_tw = r.u32("width_tw", true);
  s.height_tw = r.u32("height_tw", true);
  // Top and bottom are read as signed and may be negative, unlike the left and right margins.
  s.top_tw = r.i32("top_tw", true);
  s.right_tw = r.u32("right_tw", true);
  s.bottom_tw = r.i32("bottom_tw", true);
  s.left_tw = r.u32("left_tw", true);
  s.header_tw = r.u32("header_tw", true);
  s.footer_tw = r.u32("footer_tw", true);
  s.gutter_tw = r.u32("gutter_tw", false, 0);
  if (!r.ok()) return std::unexpected(r.error());
  return s;
}

Decoded<WordStyle> read_word_style(const Json& j) {
  if (auto c = detail::closed_object(j, "style",
                                     {"id", "name", "kind", "based_on", "next", "link", "default",
                                      "custom", "ui", "ppr", "rpr", "rest"});
      !c)
    return std::unexpected(c.error());
  Reader r(j, "style");
  WordStyle w;
  w.id = r.str("id", true);
  w.name = r.str("name", true);
  w.kind = r.str("kind", true);
  w.based_on = r.opt_str("based_on");
  w.next = r.opt_str("next");
  w.link = r.opt_str("link");
  w.default_ = r.boolean("default");
  w.custom = r.boolean("custom");
  w.ui = r.str("ui", false);
  w.ppr = r.str("ppr", false);
  w.rpr = r.str("rpr", false);
  w.rest = r.str("rest", false);
  if (!r.ok()) return std::unexpected(r.error());
  return w;
}

Decoded<Level> read_level(const Json& j) {
  if (auto c = detail::closed_object(
          j, "level",
          {"format", "text", "start", "left_tw", "hang_tw", "suffix", "legal", "restart_after",
           "bold", "italic", "font", "size_hpt", "jc", "style", "xml", "list"});
      !c)
    return std::unexpected(c.error());
  Reader r(j, "level");
  Level l;
  l.format = r.str("format", true);
  l.text = r.str("text", true);
  // Word accepts no first number above 32767; a larger one cannot have come from a real
  // template and is clamped rather than carried into numbering.
  l.start = std::min(r.u32("start", false, 1), kMaxLevelStart);
  l.left_tw = r.i32("left_tw", true);
  l.hang_tw = r.i32("hang_tw", true);
  l.suffix = r.str("suffix", false, tab());
  l.legal = r.boolean("legal");
  // This field has no Reader method of its own, so the value is decoded here, with a limit of 255
  // to fit the 8-bit cast.
  if (const Json* v = r.get_opt("restart_after"))
    l.restart_after = static_cast<std::uint8_t>(r.take(detail::as_unsigned(*v, "restart_after", 255)));
  l.bold = r.opt_bool("bold");
  l.italic = r.opt_bool("italic");
  l.font = r.opt_str("font");
  l.size_hpt = r.opt_u32("size_hpt");
  l.jc = r.str("jc", false, left());
  l.style = r.opt_str("style");
  l.xml = r.str("xml", false);
  l.list = r.str("list", false);
  if (!r.ok()) return std::unexpected(r.error());
  return l;
}

Decoded<Image> read_image(const Json& j) {
  if (auto c = detail::closed_object(j, "image",
                                     {"pages", "part", "kind", "data", "x_tw", "y_tw", "width_tw",
                                      "height_tw", "behind", "inline", "alt"});
      !c)
    return std::unexpected(c.error());
  Reader r(j, "image");
  Image i;
  i.pages = r.str("pages", true);
  i.part = r.str("part", true);
  i.kind = r.str("kind", true);
  i.data = r.str("data", true);
  i.x_tw = r.i32("x_tw", true);
  i.y_tw = r.i32("y_tw", true);
  i.width_tw = r.i32("width_tw", true);
  i.height_tw = r.i32("height_tw", true);
  i.behind = r.boolean("behind");
  i.inline_ = r.boolean("inline");
  i.alt = r.str("alt", false);
  if (!r.ok()) return std::unexpected(r.error());
  return i;
}

Decoded<BuildingBlock> read_block(const Json& j) {
  if (auto c = detail::closed_object(j, "building block",
                                     {"name", "gallery", "category", "paragraphs"});
      !c)
    return std::unexpected(c.error());
  Reader r(j, "building block");
  BuildingBlock b;
  b.name = r.str("name", true);
  b.gallery = r.str("gallery", false);
  b.category = r.str("category", false);
  // A missing or mistyped `paragraphs` has already been recorded as an error by array(), so null
  // needs no handling here.
  if (const Json* ps = r.array("paragraphs", true)) {
    for (const auto& p : *ps) {
      // The length is tested before p[0] and p[1] are touched. An array of one or three entries is
      // refused just like a value that is no array.
      if (!p.is_array() || p.size() != 2) {
        r.fail("building block: `paragraphs`: " +
               json::invalid_type(p, "a sequence of two strings").message);
        break;
      }
      std::string a = r.take(detail::as_string(p[0], "paragraphs"));
      std::string c = r.take(detail::as_string(p[1], "paragraphs"));
      // Checked before the append, so a pair is stored only when both of its strings were decoded.
      if (!r.ok()) break;
      b.paragraphs.emplace_back(std::move(a), std::move(c));
    }
  }
  if (!r.ok()) return std::unexpected(r.error());
  return b;
}

// Decodes each element of the array under `key` with `read` and appends it to `out`. The first bad
// element ends the loop and its message goes into `r`, while the elements before it stay in `out`;
// callers learn of the failure through r.ok(). If the key is absent or `r` has already failed,
// `out` is left untouched.
template <class T, class F>
void read_list(Reader& r, const char* key, bool required, std::vector<T>& out, F read) {
  if (const Json* a = r.array(key, required)) {
    for (const auto& e : *a) {
      auto v = read(e);
      if (!v) {
        r.fail(v.error());
        return;
      }
      out.push_back(std::move(*v));
    }
  }
}

// Fills a House in a fixed order, with nested records decoded by their own functions and their
// errors handed to `r`. The first failure in this order is therefore the one reported, whatever
// the order of keys in the text, and the partly filled House is dropped.
Decoded<House> read_house_value(const Json& j) {
  if (auto c = detail::closed_object(
          j, "house style",
          {"source", "setup", "default_rpr", "default_ppr", "styles", "abstracts", "nums",
           "clauses", "roles", "images", "blocks", "fonts", "default_tab_tw", "lang", "looks",
           "latent"});
      !c)
    return std::unexpected(c.error());
  Reader r(j, "house style");
  House h;
  h.source = r.str("source", true);
  if (const Json* s = r.get("setup", true)) {
    auto setup = read_setup(*s);
    // The message is passed on unchanged because read_setup has already put "setup" in front of
    // its field errors.
    if (!setup) r.fail(setup.error());
    else h.setup = *setup;
  }
  h.default_rpr = r.str("default_rpr", false);
  h.default_ppr = r.str("default_ppr", false);
  read_list(r, "styles", false, h.styles, read_word_style);
  h.abstracts = r.strings("abstracts");
  h.nums = r.strings("nums");
  read_list(r, "clauses", false, h.clauses, read_level);
  if (const Json* roles = r.get("roles", false)) {
    if (!roles->is_object()) {
      r.fail("house style: `roles`: " + json::invalid_type(*roles, "a map").message);
    } else {
      // Testing r.ok() in the loop condition stops at the first role whose value is not a string.
      // The role's own name is given to the decoder as the key.
      for (auto it = roles->begin(); it != roles->end() && r.ok(); ++it)
        h.roles[it.key()] = r.take(detail::as_string(it.value(), it.key()));
    }
  }
  read_list(r, "images", false, h.images, read_image);
  read_list(r, "blocks", false, h.blocks, read_block);
  h.fonts = r.strings("fonts");
  // 709 twips, about 12.5 mm, is used when the key is missing. to_json writes the field in every
  // case, so its own output does not rely on this default.
  h.default_tab_tw = r.u32("default_tab_tw", false, 709);
  h.lang = r.opt_str("lang");
  if (const Json* looks = r.get("looks", false)) {
    if (!looks->is_object()) {
      r.fail("house style: `looks`: " + json::invalid_type(*looks, "a map").message);
    } else {
      for (auto it = looks->begin(); it != looks->end() && r.ok(); ++it) {
        auto d = StyleDef::from_json(it.value());
        // The look's key goes into the message, since the decoder is given only the value and
        // cannot name the entry at fault.
        if (!d) r.fail("house style: `looks`: " + it.key() + ": " + d.error());
        else h.looks[it.key()] = *d;
      }
    }
  }
  h.latent = r.str("latent", false);
  if (!r.ok()) return std::unexpected(r.error());
  return h;
}

// There are 1440 twips to an inch and 25.4 mm to an inch, hence 56.693 twips per mm. 11906 twips
// gives 210 after rounding.
std::int64_t mm_of(std::uint32_t tw) { return std::llround(tw / 56.693); }

// True within 20 twips, about a third of a millimetre, either way. One side is widened to signed
// 64 bits first because an unsigned difference would wrap: 11900 against 11906 has to give -6, not
// a huge number.
bool near(std::uint32_t v, std::uint32_t target) {
  const std::int64_t d = static_cast<std::int64_t>(v) - target;
  return d >= -20 && d <= 20;
}

}  // namespace

std::string House::to_json() const {
  Json j = Json::object();
  j["source"] = source;
  j["setup"] = setup_json(setup);
  if (!default_rpr.empty()) j["default_rpr"] = default_rpr;
  if (!default_ppr.empty()) j["default_ppr"] = default_ppr;
  // Styles, clauses and roles are written even when empty, whereas the other collections are left
  // out. The reader takes a missing collection as empty, so both forms read back alike.
  Json st = Json::array();
  for (const auto& s : styles) st.push_back(word_style_json(s));
  j["styles"] = st;
  if (!abstracts.empty()) j["abstracts"] = strings_json(abstracts);
  if (!nums.empty()) j["nums"] = strings_json(nums);
  Json cl = Json::array();
  for (const auto& l : clauses) cl.push_back(level_json(l));
  j["clauses"] = cl;
  Json ro = Json::object();
  for (const auto& [k, v] : roles) ro[k] = v;
  j["roles"] = ro;
  if (!images.empty()) {
    Json im = Json::array();
    for (const auto& i : images) im.push_back(image_json(i));
    j["images"] = im;
  }
  if (!blocks.empty()) {
    Json bl = Json::array();
    for (const auto& b : blocks) bl.push_back(block_json(b));
    j["blocks"] = bl;
  }
  if (!fonts.empty()) j["fonts"] = strings_json(fonts);
  j["default_tab_tw"] = default_tab_tw;
  if (lang) j["lang"] = *lang;
  if (!looks.empty()) {
    Json lo = Json::object();
    for (const auto& [k, v] : looks) lo[k] = v.to_json();
    j["looks"] = lo;
  }
  if (!latent.empty()) j["latent"] = latent;
  return detail::write_compact(j);
}

std::expected<House, std::string> House::from_json(std::string_view text) {
  auto j = detail::parse_strict(text);
  if (!j) return std::unexpected("house style: " + j.error());
  auto h = read_house_value(*j);
  if (!h) return std::unexpected("house style: " + h.error());
  return h;
}

// Returns a description of the first problem found, or nothing if the style passes. The tests run
// from page size to text width, clause levels, roles and pictures, so later problems stay hidden
// until earlier ones are resolved.
std::optional<std::string> House::check() const {
  const auto& s = setup;
  // 1 to 22 inches, in twips, with both ends allowed.
  auto in_range = [](std::uint32_t v) { return v >= 1440 && v <= 31680; };
  if (!in_range(s.width_tw) || !in_range(s.height_tw))
    return "page size " + std::to_string(s.width_tw) + " \u00d7 " + std::to_string(s.height_tw) +
           " twips";
  // 64-bit arithmetic: the four fields are unsigned 32-bit and their difference must not wrap.
  const std::int64_t text_width = static_cast<std::int64_t>(s.width_tw) - s.gutter_tw -
                                  s.left_tw - s.right_tw;
  // 720 twips is half an inch. An A4 page with side margins of 1440 and no gutter leaves 11906 -
  // 2880 = 9026 and passes; a page 1440 wide with the same margins gives -1440, which the signed
  // type keeps negative so that it fails here.
  if (text_width < 720) return "less than half an inch of text width";
  if (clauses.size() > 9)
    return std::to_string(clauses.size()) + " clause levels (Word has nine)";
  // A role refers to a style by its id, not its name, and that id must be among the template's own
  // styles.
  for (const auto& [role, id] : roles) {
    bool found = false;
    for (const auto& st : styles) found = found || st.id == id;
    if (!found)
      return "the role " + role + " is played by a style the template does not have (" + id + ")";
  }
  for (const auto& i : images) {
    // read_image accepts any text for these three fields, so the permitted words are enforced
    // here. The comparison is exact, including case: "PNG" is refused.
    const bool ok = (i.kind == "png" || i.kind == "jpeg") &&
                    (i.pages == "all" || i.pages == "even" || i.pages == "first") &&
                    (i.part == "header" || i.part == "footer");
    if (!ok)
      return "a picture of kind " + i.kind + " on pages " + i.pages + " in the " + i.part;
  }
  return std::nullopt;
}

// Compares the shorter and the longer side, so turning the page does not change its name: 16838 by
// 11906 is "A4, landscape". Letter and Legal share the shorter side and differ only in the longer
// one. Any other size is given in millimetres, width first, so 8391 by 11906 reads as 148 by 210.
std::string Setup::paper() const {
  const std::uint32_t shorter = std::min(width_tw, height_tw);
  const std::uint32_t longer = std::max(width_tw, height_tw);
  std::string name;
  if (near(shorter, 11906) && near(longer, 16838)) name = "A4";
  else if (near(shorter, 12240) && near(longer, 15840)) name = "Letter";
  else if (near(shorter, 12240) && near(longer, 20160)) name = "Legal";
  else
    name = std::to_string(mm_of(width_tw)) + " \u00d7 " + std::to_string(mm_of(height_tw)) + " mm";
  // A square page counts as not landscape.
  if (width_tw > height_tw) name += ", landscape";
  return name;
}

// Decodes the text anew on each call, so a caller that needs the bytes repeatedly should keep the
// result.
std::vector<std::uint8_t> Image::bytes() const { return base64_decode(data); }

namespace {
// A character's position is the six-bit value it stands for. base64_decode reverses this with
// character ranges instead of the table, so the two must stay in agreement.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // The exact output length, four characters for each started group of three bytes: 4 bytes give
  // (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended and overwrite the bits of its neighbours.
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over fills two characters, the second completed with four zero bits, and "=="
  // makes up the group: "M" becomes "TQ==".
  if (rest == 1) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    // Two bytes left over fill three characters, the last completed with two zero bits, plus one
    // "=": "Ma" becomes "TWE=".
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Views the vector's memory as characters without copying; the view lasts only for this call.
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Collects six bits per character and emits a byte whenever eight are available. Characters
// outside the alphabet, including "=", spaces and line breaks, are skipped, so malformed text
// gives no error, only different or fewer bytes. For "TQ==" the two letters supply 12 bits: the
// first eight form "M" and the remaining four are dropped.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    // Old bits run off the top of the unsigned accumulator without harm, because at most the
    // lowest 12 are still needed at this point.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace ov_model::house

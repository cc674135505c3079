// The house style written back into an export: the template's styles with the editor's style
// changes laid over them, numbering levels in schema order, style ids and renames, the
// template's highest numbering ids, and its pictures as anchored drawings.

#include "ov_docx/house.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>

#include "ov_docx/ns.hpp"
#include "ov_docx/parts.hpp"
#include "ov_docx/xml.hpp"
#include "parts/fixed.hpp"

namespace ov_docx::house {

using parts::fixed::num;

namespace {

// The position of a name is its rank in write_elements, so a new name must go in at its place in
// the schema sequence, with the array size raised to match.
constexpr std::array<std::string_view, 36> kParagraph = {
    "pStyle",       "keepNext",  "keepLines",  "pageBreakBefore", "framePr",         "widowControl",
    "numPr",        "suppressLineNumbers",     "pBdr",            "shd",             "tabs",
    "suppressAutoHyphens",       "kinsoku",    "wordWrap",        "overflowPunct",   "topLinePunct",
    "autoSpaceDE",  "autoSpaceDN",             "bidi",            "adjustRightInd",  "snapToGrid",
    "spacing",      "ind",       "contextualSpacing",             "mirrorIndents",   "suppressOverlap",
    "jc",           "textDirection",           "textAlignment",   "textboxTightWrap", "outlineLvl",
    "divId",        "cnfStyle",  "rPr",        "sectPr",          "pPrChange"};
// Some names also occur in the paragraph list but at another rank: "spacing" follows "color" here
// and precedes "ind" there. The lists cannot stand in for each other.
constexpr std::array<std::string_view, 39> kRun = {
    "rStyle", "rFonts",   "b",      "bCs",     "i",         "iCs",   "caps",     "smallCaps", "strike", "dstrike",
    "outline", "shadow",  "emboss", "imprint", "noProof",   "snapToGrid", "vanish", "webHidden", "color", "spacing",
    "w",      "kern",     "position", "sz",    "szCs",      "highlight", "u",     "effect",    "bdr",    "shd",
    "fitText", "vertAlign", "rtl",  "cs",      "em",        "lang",  "eastAsianLayout", "specVanish", "oMath"};
constexpr std::array<std::string_view, 12> kLevel = {"start", "numFmt", "lvlRestart", "pStyle", "isLgl", "suff",
                                                     "lvlText", "lvlPicBulletId", "legacy", "lvlJc", "pPr", "rPr"};

// The parser reports namespaces and not prefixes, so elements() compares against this to put
// "xml:" back on attributes such as xml:space.
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// ASCII case-insensitive equality.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  // The size test has to come first, because std::equal is given no end for b and reads as many
  // characters as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only A to Z are folded, whatever the locale. Other bytes, including those of accented
           // letters in UTF-8, must match exactly.
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

// The pointer leads into h.styles and holds only while that vector is unchanged. Null means the
// template marks no paragraph style as default, which callers have to handle.
const ov_model::WordStyle* default_paragraph_style(const ov_model::House& h) {
  for (const auto& s : h.styles)
    if (s.kind == "paragraph" && s.default_) return &s;
  return nullptr;
}

// Names are compared without regard to case so that "Footnote Text" and "footnote text" find the
// same style. The kind must match exactly, and the first hit wins.
const ov_model::WordStyle* style_named(const ov_model::House& h, std::string_view kind, std::string_view name) {
  for (const auto& s : h.styles)
    if (s.kind == kind && same_ignoring_case(s.name, name)) return &s;
  return nullptr;
}

bool has_style_id(const ov_model::House& h, std::string_view id) {
  return std::any_of(h.styles.begin(), h.styles.end(), [&](const ov_model::WordStyle& s) { return s.id == id; });
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

const Order paragraph_order{kParagraph};
const Order run_order{kRun};
const Order level_order{kLevel};

// Splits a fragment into its top-level elements. The fragment has no root and no namespace
// declaration of its own, so it is wrapped in one that binds w. Text between the elements is
// dropped. A fragment that does not parse gives an empty vector, just as an empty one does, so a
// caller that must not lose content has to check for that.
std::vector<El> elements(std::string_view fragment) {
  const std::string wrapped = "<x xmlns:w=\"" + std::string(ns::w) + "\">" + std::string(fragment) + "</x>";
  auto tree = xml::parse(wrapped);
  if (!tree) return {};
  std::vector<El> out;
  for (auto el : tree->root().elements()) {
    El e;
    e.name = std::string(el.local());
    for (const auto& a : el.attributes()) {
      std::string q;
      if (a.ns == ns::w) q = "w:" + std::string(a.local);
      else if (a.ns == kXmlNs) q = "xml:" + std::string(a.local);
      else q = std::string(a.local);
      e.attrs.emplace_back(std::move(q), std::string(a.value));
    }
    // The content is cut out of the source from the start of the first child to the end of the
    // last, so nested markup keeps its exact spelling. The ranges count from the start of
    // `wrapped`, not of `fragment`.
    if (auto first = el.first_child()) {
      xml::Node last = first;
      for (auto n = first.next_sibling(); n; n = n.next_sibling()) last = n;
      const std::size_t from = first.range().begin, to = last.range().end;
      e.inner = wrapped.substr(from, to - from);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Elements named in `order` come out in that order, and unknown names share the rank past its end.
// The stable sort keeps equal ranks as they came: jc, foo, pStyle becomes pStyle, jc, foo under
// the paragraph order. Every element is written with the w prefix.
std::string write_elements(std::vector<El> els, Order order) {
  auto rank = [&](const El& e) {
    const auto it = std::find(order.begin(), order.end(), e.name);
    return static_cast<std::size_t>(it - order.begin());
  };
  std::stable_sort(els.begin(), els.end(), [&](const El& a, const El& b) { return rank(a) < rank(b); });
  std::string out;
  for (const auto& e : els) {
    out += "<w:" + e.name;
    // Attribute values were decoded by the parser and need escaping again, while `inner` is still
    // source text and would be escaped twice.
    for (const auto& [q, v] : e.attrs) out += " " + q + "=\"" + xml::esc(v) + "\"";
    if (!e.inner.empty()) out += ">" + e.inner + "</w:" + e.name + ">";
    else out += "/>";
  }
  return out;
}

// An overlay element missing from the base is added, one with content replaces its namesake whole,
// and one without content only sets its attributes. A base spacing of before 120 and after 60
// under an overlay of after 0 gives before 120 and after 0. With an empty overlay the base comes
// back as it stands, not even reordered.
std::string merge(std::string_view base, std::string_view overlay, Order order) {
  if (overlay.empty()) return std::string(base);
  auto b = elements(base);
  for (auto& o : elements(overlay)) {
    auto it = std::find_if(b.begin(), b.end(), [&](const El& e) { return e.name == o.name; });
    if (it == b.end()) {
      b.push_back(std::move(o));
    } else if (!o.inner.empty()) {
      *it = std::move(o);
    } else {
      for (auto& [q, v] : o.attrs) {
        auto a = std::find_if(it->attrs.begin(), it->attrs.end(), [&](const auto& x) { return x.first == q; });
        if (a != it->attrs.end()) a->second = std::move(v);
        else it->attrs.emplace_back(std::move(q), std::move(v));
      }
    }
  }
  return write_elements(std::move(b), order);
}

// Reorders the children of each level and copies all text around them unchanged. The search is on
// plain text; the space in "<w:lvl " keeps it from stopping at w:lvlText or w:lvlOverride. A level
// with no end tag stops the loop, and the last append copies it as it is.
std::string levels_in_order(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lvl = text.find("<w:lvl ", at);
    if (lvl == std::string_view::npos) break;
    const std::size_t open_end = text.find('>', lvl);
    if (open_end == std::string_view::npos) break;
    const std::size_t close = text.find("</w:lvl>", open_end + 1);
    if (close == std::string_view::npos) break;
    out += text.substr(at, open_end + 1 - at);
    const std::string_view content = text.substr(open_end + 1, close - open_end - 1);
    // An empty result may mean content that did not parse, so the original text is kept instead of
    // writing an empty level.
    auto els = elements(content);
    if (!els.empty()) out += write_elements(std::move(els), level_order);
    else out += content;
    out += "</w:lvl>";
    // 8 is the length of "</w:lvl>".
    at = close + 8;
  }
  out += text.substr(at);
  return out;
}

// Finds the first place in the text where the name is followed by =" and returns the raw value,
// with entities left undecoded. It does not look at which element it is in, so callers pass text
// that starts at the right one. The name needs its prefix, as a bare "val" would also match inside
// "w:val".
std::optional<std::string> attr(std::string_view xml, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const std::size_t at = xml.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  const std::size_t to = xml.find('"', from);
  if (to == std::string_view::npos) return std::nullopt;
  return std::string(xml.substr(from, to - from));
}

// Reads one id from one definition; the highest is picked by the caller. The whole value must be a
// number of at most 32 bits, with one leading plus allowed: "+12" gives 12, while "12a", "-3",
// "++1", an empty value and 4294967296 all give nullopt.
std::optional<std::uint32_t> max_id(std::string_view name, std::string_view xml) {
  const auto v = attr(xml, name);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// Ids are compared as text, so "01" does not match "1". The first definition with the id decides,
// even if it has no abstract reference.
std::optional<std::string> abstract_of(const ov_model::House& house, std::string_view num_id) {
  for (const auto& n : house.nums) {
    if (attr(n, "w:numId") != num_id) continue;
    // Cutting the text here makes attr() read the w:val of this element and not one that stands
    // earlier in the definition.
    const std::size_t at = n.find("<w:abstractNumId ");
    if (at == std::string::npos) return std::nullopt;
    return attr(std::string_view(n).substr(at), "w:val");
  }
  return std::nullopt;
}

// The body role is left out when it is the template's default paragraph style. body::ppr_base then
// finds no id for "body" and writes no pStyle, and the default applies by itself.
body::RoleMap role_ids(const ov_model::House& house) {
  const auto* def = default_paragraph_style(house);
  body::RoleMap out;
  for (const auto& [role, id] : house.roles) {
    if (role == "body" && def && id == def->id) continue;
    out.emplace(role, id);
  }
  return out;
}

// Pairs each fixed id the writers use with the template's id for the same style, and only where
// the two differ. For footnote text an assigned role wins over a style found by name. No match
// adds no pair, and styles() then writes the fixed style itself unless the id is taken.
Renames renames(const ov_model::House& house) {
  Renames out;
  auto add = [&](std::string_view fixed, const std::string* found) {
    if (found && *found != fixed) out.emplace_back(std::string(fixed), *found);
  };
  const std::string* footnote = nullptr;
  if (auto it = house.roles.find("footnote"); it != house.roles.end()) footnote = &it->second;
  else if (const auto* s = style_named(house, "paragraph", "footnote text")) footnote = &s->id;
  add("FootnoteText", footnote);
  const auto* ref = style_named(house, "character", "footnote reference");
  add("FootnoteReference", ref ? &ref->id : nullptr);
  const auto* link = style_named(house, "character", "hyperlink");
  add("Hyperlink", link ? &link->id : nullptr);
  return out;
}

// Matches only the exact self-closing form with w:val as the sole attribute, which is how
// body::ppr_base writes it. Any writer that spells the tag differently would keep the fixed id.
std::string rename(std::string text, const Renames& renames) {
  for (const auto& [from, to] : renames)
    for (const char* tag : {"pStyle", "rStyle"}) {
      const std::string a = std::string("<w:") + tag + " w:val=\"" + from + "\"/>";
      const std::string b = std::string("<w:") + tag + " w:val=\"" + xml::esc(to) + "\"/>";
      // The search goes on behind the inserted text, so a replacement is not scanned again for the
      // same pair.
      for (std::size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
        text.replace(at, a.size(), b);
    }
  return text;
}

// Writes the document defaults, then the template's styles with the editor's changes, and last the
// styles the body refers to but the template lacks. The template's stored fragments go in as they
// are and must be well-formed XML.
std::string styles(const ov_model::Document& d, const ov_model::House& house) {
  using ov_model::StyleDef;
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:docDefaults>"
      "<w:rPrDefault><w:rPr>" +
      house.default_rpr + "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + house.default_ppr +
      "</w:pPr></w:pPrDefault></w:docDefaults>" + house.latent;

  // The editor's changes to the styles the template's styles play.
  static constexpr std::array<std::string_view, 10> builtin = {
      "body", "title", "subtitle", "party", "quote", "signature", "heading1", "heading2", "heading3", "footnote"};
  // Keyed by style id and not by role. If two roles play the same style, the one later in
  // `builtin` overwrites the earlier one's changes.
  std::map<std::string, std::pair<std::string, std::string>> overrides;
  for (const auto name : builtin) {
    const auto role = house.roles.find(std::string(name));
    const auto look = house.looks.find(std::string(name));
    // A change can only be told against the look the template gave the role, so a role without a
    // recorded look is left alone.
    if (role == house.roles.end() || look == house.looks.end()) continue;
    const StyleDef resolved = d.styles.resolved(name);
    // An unchanged style gets no override, so its properties go out exactly as the template has
    // them, without a pass through merge().
    if (resolved == look->second) continue;
    overrides[role->second] = {parts::ppr(resolved, &look->second, "", ""), parts::rpr(resolved, &look->second)};
  }

  for (const auto& s : house.styles) {
    x += "<w:style w:type=\"" + xml::esc(s.kind) + "\"";
    if (s.default_) x += " w:default=\"1\"";
    if (s.custom) x += " w:customStyle=\"1\"";
    // The children follow the schema sequence: name, basedOn, next, link, then the stored ui part,
    // pPr, rPr and the rest.
    x += " w:styleId=\"" + xml::esc(s.id) + "\"><w:name w:val=\"" + xml::esc(s.name) + "\"/>";
    if (s.based_on) x += "<w:basedOn w:val=\"" + xml::esc(*s.based_on) + "\"/>";
    if (s.next) x += "<w:next w:val=\"" + xml::esc(*s.next) + "\"/>";
    if (s.link) x += "<w:link w:val=\"" + xml::esc(*s.link) + "\"/>";
    x += s.ui;
    std::string ppr = s.ppr, rpr = s.rpr;
    if (auto it = overrides.find(s.id); it != overrides.end()) {
      ppr = merge(s.ppr, it->second.first, paragraph_order);
      rpr = merge(s.rpr, it->second.second, run_order);
    }
    if (!ppr.empty()) x += "<w:pPr>" + ppr + "</w:pPr>";
    if (!rpr.empty()) x += "<w:rPr>" + rpr + "</w:rPr>";
    x += s.rest + "</w:style>";
  }

  // Added styles are based on the body role, or on the default paragraph style if there is no such
  // role. With neither, basedOn is left out.
  std::optional<std::string> base_id;
  if (auto it = house.roles.find("body"); it != house.roles.end()) base_id = it->second;
  else if (const auto* def = default_paragraph_style(house)) base_id = def->id;
  const std::string based_on = base_id ? "<w:basedOn w:val=\"" + xml::esc(*base_id) + "\"/>" : std::string();
  const StyleDef body = d.styles.resolved("body");

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> program = {
      {{"title", "Title"}, {"subtitle", "Subtitle"}, {"party", "Party"}, {"quote", "Quote"}, {"signature", "Signature"}}};
  for (const auto& [role, id] : program) {
    // These ids are the ones body::ppr_base falls back on. A style is added only if no role covers
    // it and the id is free, since a second style with the same id would clash; where the template
    // already has the id, its own style is used.
    if (house.roles.count(std::string(role)) || has_style_id(house, id)) continue;
    const StyleDef def = d.styles.resolved(role);
    // `body` is passed as the style to compare with, matching the basedOn written below.
    const std::string p = parts::ppr(def, &body, "", ""), r = parts::rpr(def, &body);
    x += "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" + std::string(id) +
         "\"/>" + based_on + "<w:qFormat/>";
    if (!p.empty()) x += "<w:pPr>" + p + "</w:pPr>";
    if (!r.empty()) x += "<w:rPr>" + r + "</w:rPr>";
    x += "</w:style>";
  }

  const Renames rn = renames(house);
  auto renamed = [&](std::string_view fixed) {
    return std::any_of(rn.begin(), rn.end(), [&](const auto& p) { return p.first == fixed; });
  };
  // A renamed id needs no definition: rename() points the text at the template's own style. If the
  // id is already in the template, adding it would define it twice.
  if (!has_style_id(house, "FootnoteText") && !renamed("FootnoteText")) {
    const StyleDef def = d.styles.resolved("footnote");
    x += "<w:style w:type=\"paragraph\" w:styleId=\"FootnoteText\"><w:name w:val=\"footnote text\"/>" + based_on +
         "<w:pPr>" + parts::ppr(def, &body, "", "") + "</w:pPr><w:rPr>" + parts::rpr(def, &body) +
         "</w:rPr></w:style>";
  }
  if (!has_style_id(house, "FootnoteReference") && !renamed("FootnoteReference"))
    x += "<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"><w:name w:val=\"footnote reference\"/>"
         "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr></w:style>";
  if (!has_style_id(house, "Hyperlink") && !renamed("Hyperlink"))
    x += "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/></w:style>";

  // The text width in 64 bits, then held to the signed 32-bit range a tab position takes.
  const auto& su = house.setup;
  // With a width of 11906, side margins of 1418 and no gutter, T is 9070 and the centre tab stands
  // at 4535. There is no minimum here as there is in body::text_width.
  const std::int32_t T = clamp32(static_cast<std::int64_t>(su.width_tw) - su.gutter_tw - su.left_tw - su.right_tw);
  const std::int32_t H = T / 2;
  for (const auto& [role, id] : std::array<std::pair<std::string_view, std::string_view>, 2>{
           {{"header", "Header"}, {"footer", "Footer"}}}) {
    if (house.roles.count(std::string(role)) || has_style_id(house, id)) continue;
    x += "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" + std::string(role) +
         "\"/>" + based_on + "<w:pPr><w:tabs><w:tab w:val=\"center\" w:pos=\"" + num(H) +
         "\"/><w:tab w:val=\"right\" w:pos=\"" + num(T) + "\"/></w:tabs><w:spacing w:after=\"0\"/></w:pPr></w:style>";
  }
  x += "</w:styles>";
  return x;
}

// The index n counts from 0 and sets three values that must differ between pictures: the stacking
// height, the drawing id and the file name. For n = 2 these are 251659266, 1002 and image3. A
// later picture therefore stacks above an earlier one. The caller supplies `rid`, which must be
// the relationship id of the picture's data.
std::string drawing(const ov_model::Image& im, std::size_t n, std::string_view rid) {
  // Twips to EMU in 64 bits; a position is an int in the schema, an extent no less than 0.
  const std::int64_t x = clamp32(static_cast<std::int64_t>(im.x_tw) * 635);
  const std::int64_t y = clamp32(static_cast<std::int64_t>(im.y_tw) * 635);
  // One twip is 635 EMU, so 1440 twips make 914400, one inch. A negative size becomes 0.
  const std::int64_t cx = std::max<std::int64_t>(static_cast<std::int64_t>(im.width_tw) * 635, 0);
  const std::int64_t cy = std::max<std::int64_t>(static_cast<std::int64_t>(im.height_tw) * 635, 0);
  const std::string z = num(static_cast<std::int64_t>(251659264) + static_cast<std::int64_t>(n));
  const std::string d = num(static_cast<std::int64_t>(1000) + static_cast<std::int64_t>(n));
  // Every kind other than "png" is named as jpeg. This is only the picture's name inside the
  // drawing; the data is found through r:embed.
  const std::string file = "image" + num(static_cast<std::int64_t>(n) + 1) + "." + (im.kind == "png" ? "png" : "jpeg");
  // Shared by the anchor's extent and the shape's own a:ext, so that the two sizes agree.
  const std::string ext = "cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\"";
  return "<w:r><w:drawing><wp:anchor xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" relativeHeight=\"" +
         z + "\" behindDoc=\"" + (im.behind ? "1" : "0") +
         "\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/><wp:positionH "
         "relativeFrom=\"page\"><wp:posOffset>" +
         num(x) + "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"page\"><wp:posOffset>" + num(y) +
         "</wp:posOffset></wp:positionV><wp:extent " + ext +
         "/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/><wp:docPr id=\"" + d + "\" name=\"Picture " +
         d + "\" descr=\"" + xml::esc(im.alt) +
         "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" noChangeAspect=\"1\"/>"
         "</wp:cNvGraphicFramePr><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"0\" "
         "name=\"" +
         file + "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + xml::esc(rid) +
         "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " +
         ext +
         "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
         "</a:graphic></wp:anchor></w:drawing></w:r>";
}

}  // namespace ov_docx::house

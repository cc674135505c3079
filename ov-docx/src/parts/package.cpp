// The exported package: every part around the body the body writer produced.

#include <algorithm>
#include <cstdio>
#include <set>

#include "ov_docx/house.hpp"
#include "ov_docx/parts.hpp"
#include "ov_docx/xml.hpp"
#include "parts/fixed.hpp"

namespace ov_docx::parts {

using fixed::num;

using namespace fixed;

namespace {

// A string cannot be joined to a string_view with + here, so views are turned into strings first.
std::string str(std::string_view s) { return std::string(s); }

package::Bytes bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string decl() { return str(kDecl); }

// Lists the type of the parts that package() stores. The conditions here (running parts, comments,
// carrier) have to stay the same as the ones there, or the list names a part that does not exist
// or leaves one with the wrong type.
std::string content_types(const RunningParts& running, const body::Body& body, bool carrier) {
  std::string x = decl() +
                  "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  // The eight parts that package() writes in both modes. Part names start with a slash here, while
  // the names given to Package::set do not.
  const std::pair<const char*, std::string> fixed_parts[] = {
      {"/word/document.xml", str(kWML) + ".document.main+xml"},
      {"/word/styles.xml", str(kWML) + ".styles+xml"},
      {"/word/numbering.xml", str(kWML) + ".numbering+xml"},
      {"/word/footnotes.xml", str(kWML) + ".footnotes+xml"},
      {"/word/settings.xml", str(kWML) + ".settings+xml"},
      {"/word/fontTable.xml", str(kWML) + ".fontTable+xml"},
      {"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
      {"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
  };
  for (const auto& [name, type] : fixed_parts)
    x += "<Override PartName=\"" + str(name) + "\" ContentType=\"" + type + "\"/>";
  // The kind serves twice: as the middle of the content type here and as the relationship type in
  // document_rels.
  for (const auto& r : running.parts)
    x += "<Override PartName=\"/" + r.name + "\" ContentType=\"" + str(kWML) + "." + r.kind + "+xml\"/>";
  // Pictures are typed by file extension, one Default for each extension in use, so a media name
  // has to end in .png or .jpeg to get a type here.
  auto any_ends = [&](std::string_view end) {
    return std::any_of(running.media.begin(), running.media.end(),
                       [&](const Media& m) { return m.name.ends_with(end); });
  };
  if (any_ends(".png")) x += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
  if (any_ends(".jpeg")) x += "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>";
  if (!body.comments.empty()) {
    x += "<Override PartName=\"/word/comments.xml\" ContentType=\"" + str(kWML) + ".comments+xml\"/>";
    x += "<Override PartName=\"/word/commentsExtended.xml\" ContentType=\"" + str(kWML) + ".commentsExtended+xml\"/>";
  }
  // Only the properties part needs an Override; customXml/item1.xml is covered by the Default for
  // xml.
  if (carrier)
    x += "<Override PartName=\"/customXml/itemProps1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.customXmlProperties+xml\"/>";
  x += "</Types>";
  return x;
}

// The relationships of the package itself, through which a reader finds the main document and the
// two property parts. Targets are relative to the package root.
std::string package_rels() {
  return decl() + "<Relationships xmlns=\"" + str(kPkgRel) + "\"><Relationship Id=\"rId1\" Type=\"" + str(kRel) +
         "/officeDocument\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
         "Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"" +
         str(kRel) + "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";
}

// Escapes nothing, so the arguments must already be valid inside an attribute. Link targets do not
// go through here; document_rels escapes them itself.
std::string rel(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + str(id) + "\" Type=\"" + str(kRel) + "/" + str(type) + "\" Target=\"" +
         str(target) + "\"/>";
}

// Relationships of word/document.xml. Targets are relative to the word folder, and the ids must be
// unique within this part.
std::string document_rels(const RunningParts& running, const body::Body& body, bool carrier) {
  std::string x = decl() + "<Relationships xmlns=\"" + str(kPkgRel) + "\">";
  x += rel("rId1", "styles", "styles.xml");
  x += rel("rId2", "settings", "settings.xml");
  x += rel("rId3", "numbering", "numbering.xml");
  x += rel("rId4", "footnotes", "footnotes.xml");
  x += rel("rId5", "fontTable", "fontTable.xml");
  // Cuts the five characters of "word/", so word/x.xml becomes x.xml. A running part's name
  // therefore has to begin with that folder.
  for (const auto& r : running.parts) x += rel(r.id, r.kind, std::string_view(r.name).substr(5));
  if (!body.comments.empty()) {
    x += rel("rIdComments", "comments", "comments.xml");
    // Written out by hand because its type lies under another base URI than the one rel() puts in
    // front.
    x += "<Relationship Id=\"rIdCommentsEx\" "
         "Type=\"http://schemas.microsoft.com/office/2011/relationships/commentsExtended\" "
         "Target=\"commentsExtended.xml\"/>";
  }
  // The custom XML part lies outside the word folder, hence the step up.
  if (carrier) x += rel("rIdCarrier", "customXml", "../customXml/item1.xml");
  // Link ids follow from the position in body.links: index 0 is rId7 and index 3 is rId10. The
  // hyperlinks in the body text have to use the same sum, so neither the order nor the offset can
  // change on one side alone.
  for (std::size_t i = 0; i < body.links.size(); ++i)
    x += "<Relationship Id=\"rId" + num(static_cast<std::int64_t>(i) + 7) + "\" Type=\"" + str(kRel) +
         "/hyperlink\" Target=\"" + xml::esc(body.links[i]) + "\" TargetMode=\"External\"/>";
  x += "</Relationships>";
  return x;
}

// The match is exact: "de" gives de-CH, while "de-DE" or an unknown code falls through to en-GB.
std::string language(std::string_view lang) {
  if (lang == "de") return "de-CH";
  if (lang == "fr") return "fr-CH";
  if (lang == "it") return "it-CH";
  return "en-GB";
}

// The footnote text style's properties always carry single line spacing.
std::string single_spaced(std::string p) {
  const std::string open = "<w:spacing ";
  const auto at = p.find(open);
  // Without a spacing element there is nothing to merge, so a new one goes in front of the other
  // properties.
  if (at == std::string::npos) return "<w:spacing w:line=\"240\" w:lineRule=\"auto\"/>" + p;
  // The search relies on the element being self-closing and on its attributes holding no "/>".
  const auto end = p.find("/>", at);
  // Example: w:after="60" w:line="252" w:lineRule="auto" loses its last two attributes in the
  // loop, and the result is a spacing element with w:line="240" w:lineRule="auto" w:after="60".
  std::string attrs = p.substr(at + open.size(), end - at - open.size());
  // Drop the line attributes the element had, so none is written twice.
  for (const char* name : {"w:line=\"", "w:lineRule=\""}) {
    // The search text includes the equals sign and the quote, so looking for w:line does not hit
    // w:lineRule.
    const auto k = attrs.find(name);
    if (k == std::string::npos) continue;
    const auto close = attrs.find('"', k + std::char_traits<char>::length(name));
    std::size_t from = k, to = close + 1;
    // Takes the space in front along with the attribute, so no double gap is left behind.
    if (from > 0 && attrs[from - 1] == ' ') --from;
    attrs.erase(from, to - from);
  }
  while (!attrs.empty() && attrs.front() == ' ') attrs.erase(0, 1);
  std::string spacing = "<w:spacing w:line=\"240\" w:lineRule=\"auto\"" + (attrs.empty() ? "" : " " + attrs) + "/>";
  // The 2 skips the old "/>", since the new element brings its own.
  return p.substr(0, at) + spacing + p.substr(end + 2);
}

// The style sheet for documents whose house brings no styles. The body style goes into the
// document defaults and into Normal; the styles after it are built with the body style passed
// along as the base to compare with.
std::string builtin_styles(const ov_model::Document& d) {
  const ov_model::StyleDef body_style = d.styles.resolved("body");
  const std::string font = xml::esc(word_font(body_style.font ? *body_style.font : std::string_view("Liberation Serif")));
  // Sizes are in half points, so the fallback of 22 is 11 points.
  const std::string size = num(body_style.size_hpt ? *body_style.size_hpt : 22u);
  const std::string body_rpr = rpr(body_style, nullptr);
  std::string x = decl() + "<w:styles " + str(kWR) +
                  "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font +
                  "\" w:cs=\"" + font + "\" w:eastAsia=\"" + font + "\"/><w:sz w:val=\"" + size +
                  "\"/><w:szCs w:val=\"" + size + "\"/><w:lang w:val=\"" + language(d.lang) +
                  "\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"198\" w:line=\"252\" "
                  "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:type=\"paragraph\" "
                  "w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/><w:pPr>" +
                  ppr(body_style, nullptr, "", "") + "</w:pPr>" +
                  (body_rpr.empty() ? std::string() : "<w:rPr>" + body_rpr + "</w:rPr>") +
                  "</w:style><w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
                  "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>"
                  "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal "
                  "Table\"/><w:semiHidden/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top "
                  "w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" "
                  "w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
                  "<w:style w:type=\"numbering\" w:default=\"1\" w:styleId=\"NoList\"><w:name w:val=\"No "
                  "List\"/><w:semiHidden/></w:style>";
  // Makes the paragraph typed after a title or heading fall back to Normal.
  const std::string next = "<w:next w:val=\"Normal\"/>";
  // Ties the style's name in the document model to the id and display name used in Word. The flag
  // tells whether the style is followed by Normal.
  struct Row {
    const char* model;
    const char* id;
    const char* name;
    bool next;
  };
  for (const Row& r : {Row{"title", "Title", "Title", true}, Row{"subtitle", "Subtitle", "Subtitle", true},
                       Row{"party", "Party", "Party", false}, Row{"quote", "Quote", "Quote", false},
                       Row{"signature", "Signature", "Signature", false}}) {
    const auto s = d.styles.resolved(r.model);
    x += style_element(r.id, r.name, r.next ? next : "", ppr(s, &body_style, "", ""), rpr(s, &body_style));
  }
  // Outline levels count from zero, so Heading1 gets outline level 0 and Heading3 gets 2.
  for (int level = 1; level <= 3; ++level) {
    const auto s = d.styles.resolved("heading" + num(level));
    x += style_element("Heading" + num(level), "heading " + num(level), next,
                       ppr(s, &body_style, "<w:keepLines/>", "<w:outlineLvl w:val=\"" + num(level - 1) + "\"/>"),
                       rpr(s, &body_style));
  }
  {
    auto s = d.styles.resolved("footnote");
    // Falls back to a hanging indent only if the style sets neither value; a style with one of
    // them keeps its own layout. The first line starts at 284 - 284 = 0 and the following lines at
    // 284 twips, about 5 mm.
    if (!s.indent_left_tw && !s.indent_first_tw) {
      s.indent_left_tw = 284;
      s.indent_first_tw = -284;
    }
    x += style_element("FootnoteText", "footnote text", "", single_spaced(ppr(s, &body_style, "", "")),
                       rpr(s, &body_style));
  }
  // The centre stop is half of the right one: 4535 of 9070 twips, the latter about 16 cm.
  const std::string head_ppr =
      "<w:tabs><w:tab w:val=\"center\" w:pos=\"4535\"/><w:tab w:val=\"right\" w:pos=\"9070\"/></w:tabs>"
      "<w:spacing w:after=\"0\"/><w:jc w:val=\"left\"/>";
  const std::string head_rpr = "<w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/>";
  x += style_element("Header", "header", "", head_ppr, head_rpr);
  x += style_element("Footer", "footer", "", head_ppr, head_rpr);
  x += "<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"><w:name w:val=\"footnote reference\"/>"
       "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr></w:style>"
       "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/><w:basedOn "
       "w:val=\"DefaultParagraphFont\"/></w:style></w:styles>";
  return x;
}

// Writes the numbering definitions in two passes: first the abstractNum elements (house, clauses,
// lists), then the num elements that point to them. The format requires this order, so a new
// definition has to go into the right half.
std::string numbering(const ov_model::Document& d, const body::Body& body) {
  std::string x = decl() + "<w:numbering " + str(kWR) + ">";
  if (d.house)
    for (const auto& a : d.house->abstracts) x += house::levels_in_order(a);
  // The same test guards the matching num element further down. The two belong together, as a num
  // without its abstractNum would point nowhere.
  if (body.clause_ids) {
    const auto [abstract, numid] = *body.clause_ids;
    x += "<w:abstractNum w:abstractNumId=\"" + num(abstract) + "\"><w:multiLevelType w:val=\"multilevel\"/>";
    const std::string indent = num(body.number_indent_tw);
    // The house's clause levels are used only if the house has some and brings no styles of its
    // own; otherwise the nine levels are plain decimal.
    const bool house_levels = d.house && !d.house->clauses.empty() && d.house->styles.empty();
    for (unsigned j = 0; j < 9; ++j) {
      // Nine is the number of levels Word knows. With three house clauses, levels 0 to 2 come from
      // the house and levels 3 to 8 take the decimal form below.
      if (house_levels && j < d.house->clauses.size()) {
        const auto& L = d.house->clauses[j];
        x += "<w:lvl w:ilvl=\"" + num(j) + "\"><w:start w:val=\"" + num(L.start) + "\"/><w:numFmt w:val=\"" +
             xml::esc(L.format) + "\"/>" + (L.legal ? "<w:isLgl/>" : "") + "<w:lvlText w:val=\"" +
             xml::esc(L.text) + "\"/>" +
             (L.suffix == "space"     ? "<w:suff w:val=\"space\"/>"
              : L.suffix == "nothing" ? "<w:suff w:val=\"nothing\"/>"
                                      : "") +
             "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + indent + "\" w:hanging=\"" + indent +
             "\"/></w:pPr></w:lvl>";
      } else {
        // Left and hanging indent are equal, so the number stands at the margin and the text
        // starts at the indent.
        x += "<w:lvl w:ilvl=\"" + num(j) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"" +
             clause_level_text(j) + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + indent +
             "\" w:hanging=\"" + indent + "\"/></w:pPr></w:lvl>";
      }
    }
    x += "</w:abstractNum>";
  }
  // A list level's id is the base plus its index, so body.levels must keep the order in which the
  // ids were given out.
  for (std::size_t i = 0; i < body.levels.size(); ++i) {
    const auto& l = body.levels[i];
    // The hanging part is capped at 567 twips, about 1 cm: an indent of 284 hangs by 284, one of
    // 1134 by 567, which puts the marker at 567.
    x += "<w:abstractNum w:abstractNumId=\"" + num(body.abstract_base + i) +
         "\"><w:multiLevelType w:val=\"singleLevel\"/><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" +
         l.format + "\"/><w:lvlText w:val=\"" + xml::esc(l.text) + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
         num(l.indent_tw) + "\" w:hanging=\"" + num(std::min<std::uint32_t>(l.indent_tw, 567)) +
         "\"/></w:pPr></w:lvl></w:abstractNum>";
  }
  // From here on there are only num elements.
  if (d.house)
    for (const auto& n : d.house->nums) x += n;
  if (body.clause_ids)
    x += "<w:num w:numId=\"" + num(body.clause_ids->second) + "\"><w:abstractNumId w:val=\"" +
         num(body.clause_ids->first) + "\"/></w:num>";
  // As with the levels, the id is base plus index, and paragraphs refer to it by that number.
  for (std::size_t i = 0; i < body.nums.size(); ++i) {
    const std::string id = num(body.num_base + i);
    if (const auto* l = std::get_if<body::NumDef::List>(&body.nums[i].value)) {
      // The override makes this list begin at 1 even if another list shares its definition. The
      // abstract id is written as it stands, without adding the base.
      x += "<w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"" + num(l->abstract) +
           "\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride></w:num>";
    } else {
      // A restart reuses an existing definition and sets a new start on one level, leaving the
      // definition itself untouched.
      const auto& r = std::get<body::NumDef::Restart>(body.nums[i].value);
      x += "<w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"" + xml::esc(r.abstract_id) +
           "\"/><w:lvlOverride w:ilvl=\"" + num(r.level) + "\"><w:startOverride w:val=\"" + num(r.start) +
           "\"/></w:lvlOverride></w:num>";
    }
  }
  x += "</w:numbering>";
  return x;
}

// Notes -1 and 0 are the separator lines, not real notes. settings() names the same two ids, so
// both places change together, and the document's notes need other ids.
std::string footnotes(const body::Body& body) {
  std::string x = decl() + "<w:footnotes " + str(kWR) +
                  "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:pPr><w:spacing w:after=\"0\" "
                  "w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:separator/></w:r></w:p></w:footnote>"
                  "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:pPr><w:spacing w:after=\"0\" "
                  "w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:continuationSeparator/></w:r></w:p>"
                  "</w:footnote>";
  // The entries are finished XML and go in without escaping.
  for (const auto& f : body.footnotes) x += f;
  x += "</w:footnotes>";
  return x;
}

// Null options mean the plain export, which asks Word to remove personal information; with
// options, change tracking is switched on instead. The elements follow the sequence the schema
// lays down, so a new setting has to be put in its place, not at the end.
std::string settings(const ov_model::Document& d, const NegotiationOptions* o) {
  std::string x = decl() + "<w:settings " + str(kWR) + ">";
  if (!o) x += "<w:removePersonalInformation/>";
  x += "<w:removeDateAndTime/>";
  if (o) x += "<w:trackRevisions/>";
  // Without a house, tab stops fall every 709 twips, about 1.25 cm.
  x += "<w:defaultTabStop w:val=\"" + num(d.house ? d.house->default_tab_tw : 709u) + "\"/>";
  if (d.page.even) x += "<w:evenAndOddHeaders/>";
  x += "<w:characterSpacingControl w:val=\"doNotCompress\"/><w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote "
       "w:id=\"0\"/></w:footnotePr><w:compat><w:compatSetting w:name=\"compatibilityMode\" "
       "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat>";
  // Stores the same two ids that package() writes to customXml/item1.xml.
  if (o)
    x += "<w:docVars><w:docVar w:name=\"OV_DOC\" w:val=\"" + xml::esc(o->document_id) +
         "\"/><w:docVar w:name=\"OV_VER\" w:val=\"" + xml::esc(o->version_id) + "\"/></w:docVars>";
  x += "</w:settings>";
  return x;
}

// Compares with the font names of the document, not with the names Word gets; font_table passes
// the former.
std::string_view family_class(std::string_view family) {
  if (family == "Carlito" || family == "Liberation Sans") return "swiss";
  if (family == "Caladea" || family == "Liberation Serif" || family == "Libertinus Serif") return "roman";
  return "auto";
}

// Gathers the fonts of the styles, the document and the house, and writes one entry for each name
// Word will see.
std::string font_table(const ov_model::Document& d) {
  std::vector<std::string> names = d.styles.fonts();
  for (auto& f : d.font_families()) names.push_back(std::move(f));
  if (d.house)
    for (const auto& f : d.house->fonts) names.push_back(f);
  // Sorting brings equal names together, which unique needs, and makes the output independent of
  // the order in which fonts were found.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string x = decl() + "<w:fonts " + str(kWR) + ">";
  std::set<std::string, std::less<>> written;
  for (const auto& name : names) {
    const std::string_view word = word_font(name);
    // Two different names can map to the same Word font. The first in sort order gets the entry
    // and later ones are skipped.
    if (!written.insert(std::string(word)).second) continue;
    // If the name was mapped, altName keeps the document's own name beside it.
    x += "<w:font w:name=\"" + xml::esc(word) + "\">" +
         (word != name ? "<w:altName w:val=\"" + xml::esc(name) + "\"/>" : std::string()) + "<w:family w:val=\"" +
         str(family_class(name)) + "\"/><w:pitch w:val=\"variable\"/></w:font>";
  }
  x += "</w:fonts>";
  return x;
}

// Turns a comment id into the eight hex digits that link the two comment parts: adding 0x10000000
// makes id 5 into 10000005. The result is the same for the same id, so both writers can compute it
// on their own.
std::string para_id(std::uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(id + 268'435'456u));
  return buf;
}

// Writes one comment element per entry, with one paragraph for each line of its text.
std::string comments(const body::Body& body) {
  std::string x = decl() + "<w:comments " + str(kWR) + " xmlns:mc=\"" + str(kMC) + "\" xmlns:w14=\"" + str(kW14) +
                  "\" mc:Ignorable=\"w14\">";
  for (const auto& c : body.comments) {
    std::string ini = initials(c.name);
    // Raises ASCII letters only; the bytes of other UTF-8 characters stay as they are.
    for (char& ch : ini)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    x += "<w:comment w:id=\"" + num(c.id) + "\" w:author=\"" + xml::esc(c.name) + "\" w:date=\"" +
         iso_date_time(c.at) + "\" w:initials=\"" + xml::esc(ini) + "\">";
    std::vector<std::string_view> lines;
    std::string_view rest = c.text;
    // Splits at line feeds and keeps empty lines: "a\n\nb" gives three lines. Empty text gives one
    // empty line, so lines is never empty and the comment gets at least one paragraph.
    for (;;) {
      const auto lf = rest.find('\n');
      lines.push_back(rest.substr(0, lf));
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The id belongs on the last paragraph, because that is the one commentsExtended.xml uses to
      // identify a comment. On a one-line comment the first paragraph is also the last.
      x += i + 1 == lines.size() ? "<w:p w14:paraId=\"" + para_id(c.id) + "\" w14:textId=\"77777777\">"
                                 : std::string("<w:p>");
      if (i == 0) x += "<w:r><w:annotationRef/></w:r>";
      // An empty line stays a paragraph without text. The preserve attribute keeps leading and
      // trailing spaces.
      if (!lines[i].empty()) x += "<w:r><w:t xml:space=\"preserve\">" + xml::esc(lines[i]) + "</w:t></w:r>";
      x += "</w:p>";
    }
    x += "</w:comment>";
  }
  x += "</w:comments>";
  return x;
}

// Adds the threading that comments.xml cannot express: a reply names the paragraph id of its
// parent. The parent has to be in body.comments too, or the link leads nowhere.
std::string comments_extended(const body::Body& body) {
  std::string x = decl() + "<w15:commentsEx xmlns:mc=\"" + str(kMC) + "\" xmlns:w15=\"" + str(kW15) +
                  "\" mc:Ignorable=\"w15\">";
  for (const auto& c : body.comments) {
    x += "<w15:commentEx w15:paraId=\"" + para_id(c.id) + "\"";
    if (c.reply) x += " w15:paraIdParent=\"" + para_id(c.parent) + "\"";
    x += " w15:done=\"0\"/>";
  }
  x += "</w15:commentsEx>";
  return x;
}

// The 64-bit FNV-1a hash with the starting value left to the caller; the multiplication wraps
// around on purpose, as unsigned arithmetic does.
std::uint64_t fnv1a(std::string_view s, std::uint64_t h) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

// Derives a GUID-shaped id from the document id, so repeated exports of one document carry the
// same item id. It hashes the text twice with different starting values to fill 32 hex digits.
std::string carrier_item_id(std::string_view document_id) {
  char h[40];
  std::snprintf(h, sizeof h, "%016llX%016llX",
                static_cast<unsigned long long>(fnv1a(document_id, 0xcbf29ce484222325ull)),
                static_cast<unsigned long long>(fnv1a(document_id, 0x6c62272e07bb0142ull)));
  const std::string H(h);
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
  return "{" + H.substr(0, 8) + "-" + H.substr(8, 4) + "-" + H.substr(12, 4) + "-" + H.substr(16, 4) + "-" +
         H.substr(20, 12) + "}";
}

package::Package package(const ov_model::Document& d, const body::Body& body, const NegotiationOptions* o) {
  package::Package p;
  // Computed once and shared, so the content types, the relationships and the parts stored below
  // describe the same set.
  const RunningParts running = running_parts(d);
  // The options decide on the carrier: its content type, its relationship and its three parts
  // appear together or not at all.
  const bool carrier = o != nullptr;
  auto set = [&](std::string name, const std::string& text) { p.set(std::move(name), bytes_of(text)); };
  set("[Content_Types].xml", content_types(running, body, carrier));
  set("_rels/.rels", package_rels());
  set("docProps/core.xml",
      decl() + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>");
  set("docProps/app.xml",
      decl() + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\"/>");
  set("word/document.xml", decl() + "<w:document " + str(kWR) + "><w:body>" + body.document + "</w:body></w:document>");
  set("word/_rels/document.xml.rels", document_rels(running, body, carrier));
  // A house without styles still gets the built-in sheet, though its numbering and fonts are used.
  if (d.house && !d.house->styles.empty())
    set("word/styles.xml", house::styles(d, *d.house));
  else
    set("word/styles.xml", builtin_styles(d));
  set("word/numbering.xml", numbering(d, body));
  set("word/footnotes.xml", footnotes(body));
  set("word/settings.xml", settings(d, o));
  set("word/fontTable.xml", font_table(d));
  // The same condition as in content_types and document_rels.
  if (!body.comments.empty()) {
    set("word/comments.xml", comments(body));
    set("word/commentsExtended.xml", comments_extended(body));
  }
  for (const auto& r : running.parts) {
    // A header or footer has its own relationships file for its pictures, named after the part:
    // word/x.xml gets word/_rels/x.xml.rels. Without pictures no such file is written.
    if (!r.pictures.empty()) {
      std::string x = decl() + "<Relationships xmlns=\"" + str(kPkgRel) + "\">";
      for (const auto& [id, target] : r.pictures)
        x += "<Relationship Id=\"" + id + "\" Type=\"" + str(kRel) + "/image\" Target=\"" + xml::esc(target) + "\"/>";
      x += "</Relationships>";
      set("word/_rels/" + r.name.substr(5) + ".rels", x);
    }
    set(r.name, r.xml);
  }
  // Goes to p.set directly, as these are raw bytes and not text.
  for (const auto& m : running.media) p.set("word/media/" + m.name, m.bytes);
  // The carrier stores the document and version ids in the file. The item, its properties and the
  // relationship joining them are needed together, and the schema URI must equal the namespace of
  // the item's root.
  if (o) {
    set("customXml/item1.xml", decl() + "<ov:doc xmlns:ov=\"" + str(kCarrier) + "\" id=\"" + xml::esc(o->document_id) +
                                   "\" version=\"" + xml::esc(o->version_id) + "\"/>");
    set("customXml/itemProps1.xml",
        decl() + "<ds:datastoreItem ds:itemID=\"" + carrier_item_id(o->document_id) +
            "\" xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs>"
            "<ds:schemaRef ds:uri=\"" +
            str(kCarrier) + "\"/></ds:schemaRefs></ds:datastoreItem>");
    set("customXml/_rels/item1.xml.rels", decl() + "<Relationships xmlns=\"" + str(kPkgRel) +
                                              "\"><Relationship Id=\"rId1\" Type=\"" + str(kRel) +
                                              "/customXmlProps\" Target=\"itemProps1.xml\"/></Relationships>");
  }
  return p;
}

}  // namespace ov_docx::parts

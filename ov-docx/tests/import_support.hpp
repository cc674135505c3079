/*
 * Lets a test state a Word package as a few XML fragments, run it through the reader and compare
 * the outcome as text. A test fills a Docx, whose bytes() builds the parts and their relationships
 * anew on each call, so its fields may be changed up to that moment. imported() reads those bytes
 * with a seeded id generator and turns an error into a test failure; the outline, text and note
 * helpers then flatten the result. Fragments go in unescaped, which also allows a test to write
 * broken XML.
 */
#pragma once
// What the import tests share: small Word packages made from body XML and extra parts, and a
// plain outline of an imported document to compare against.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ov_docx/import/import.hpp"
#include "ov_docx/package.hpp"
#include "ov_model/model.hpp"
#include "reader_errors.hpp"
#include "support.hpp"

namespace ov_docx::test {

// Goes on the root of each Word part that the builder makes, so fragments can use these prefixes
// freely. A fragment with any other prefix has to declare it itself.
inline constexpr std::string_view kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
    "xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\"";

// Ends in a slash, so that the short name of a type can be appended directly.
inline constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A Word package being made for a test: the body, and beside it whichever parts it needs, each
// related from the main part by its type.
struct Docx {
  std::string body;  // the content of w:body
  // A part put here directly, without an entry in the relationships, is written to the package
  // with nothing pointing to it.
  std::map<std::string, std::string> parts;            // extra part name (under word/) to its text
  // These get their ids when the package is built, so they suit parts that the reader finds by
  // type and the body does not name.
  std::vector<std::pair<std::string, std::string>> rels;  // (type, target) of the parts above
  // For relationships whose id matters because the body refers to it.
  std::string extra_rels;                              // more Relationship elements, written as is

  Docx& styles(std::string_view inner) { return part("styles", "styles.xml", "styles", inner); }
  Docx& numbering(std::string_view inner) { return part("numbering", "numbering.xml", "numbering", inner); }
  Docx& footnotes(std::string_view inner) { return part("footnotes", "footnotes.xml", "footnotes", inner); }
  Docx& endnotes(std::string_view inner) { return part("endnotes", "endnotes.xml", "endnotes", inner); }
  Docx& comments(std::string_view inner) { return part("comments", "comments.xml", "comments", inner); }
  Docx& comments_ex(std::string_view inner) {
    // Written out by hand because part() always uses the w prefix and the common relationship
    // prefix, and this part has neither.
    parts["commentsExtended.xml"] = "<w15:commentsEx " + std::string(kNs) + ">" + std::string(inner) + "</w15:commentsEx>";
    rels.emplace_back("http://schemas.microsoft.com/office/2011/relationships/commentsExtended",
                      "commentsExtended.xml");
    return *this;
  }
  Docx& settings(std::string_view inner) { return part("settings", "settings.xml", "settings", inner); }
  // A header or footer part ("header" or "footer") under an id the body's sections refer to.
  Docx& marginal(std::string_view kind, std::string_view id, std::string_view inner) {
    // The part is named after its id: "h" gives h.xml, stored as word/h.xml.
    const std::string name = std::string(id) + ".xml";
    parts[name] = "<w:" + std::string(kind == "header" ? "hdr" : "ftr") + " " + std::string(kNs) + ">" +
                  std::string(inner) + "</w:" + std::string(kind == "header" ? "hdr" : "ftr") + ">";
    // Goes with the relationships written as is, since the id must be exactly the one a section's
    // reference names and not a generated one.
    extra_rels += "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelType) +
                  std::string(kind) + "\" Target=\"" + name + "\"/>";
    return *this;
  }
  Docx& link(std::string_view id, std::string_view target) {
    // The external mode marks the target as an address outside the package, not as the name of a
    // part.
    extra_rels += "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelType) +
                  "hyperlink\" Target=\"" + std::string(target) + "\" TargetMode=\"External\"/>";
    return *this;
  }

  // Sets the text and records the relationship in one step. A second call for the same name
  // replaces the text but adds another relationship, so one call a part is enough.
  Docx& part(std::string_view root, std::string_view name, std::string_view type, std::string_view inner) {
    parts[std::string(name)] = "<w:" + std::string(root) + " " + std::string(kNs) + ">" + std::string(inner) +
                               "</w:" + std::string(root) + ">";
    rels.emplace_back(std::string(kRelType) + std::string(type), std::string(name));
    return *this;
  }

  package::Package package() const {
    package::Package p;
    auto put = [&](std::string name, std::string text) { p.set(std::move(name), package::Bytes(text.begin(), text.end())); };
    // Declares no content types; the parts are tied together by their relationships.
    put("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    put("_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelType) + "officeDocument\" Target=\"word/document.xml\"/>"
        "</Relationships>");
    put("word/document.xml", "<w:document " + std::string(kNs) + "><w:body>" + body + "</w:body></w:document>");
    std::string rels_text = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Generated ids run rId100, rId101 and so on in the order the parts were added, so a
    // hand-written id must stay out of that range.
    int n = 100;
    for (const auto& [type, target] : rels)
      rels_text += "<Relationship Id=\"rId" + std::to_string(n++) + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
    rels_text += extra_rels + "</Relationships>";
    put("word/_rels/document.xml.rels", rels_text);
    for (const auto& [name, text] : parts) put("word/" + name, text);
    return p;
  }
  package::Bytes bytes() const { return package().write(); }
};

// A few bytes of the text changed, cut out or repeated.
inline std::string flip(std::string text, std::mt19937_64& rng) {
  if (text.empty()) return text;
  // Between one and four changes, each at a place drawn anew from the text as the previous change
  // left it.
  const int flips = 1 + static_cast<int>(rng() % 4);
  static constexpr char kBytes[] = "<>/\"=&;: wx\x80\xff";
  for (int i = 0; i < flips; ++i) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 3) {
      // The size of the array includes the closing null, and taking one off keeps that byte from
      // being drawn.
      case 0: text[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
      case 1: text.erase(at, 1 + rng() % 16); break;
      // Repeats 1 to 32 bytes from elsewhere in the text, fewer when the piece starts near the
      // end. substr makes a copy, so inserting into the same string is no problem.
      default: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 32)); break;
    }
  }
  return text;
}

// Imports with a seeded generator; a failure fails the test.
inline import::Imported imported(const package::Bytes& bytes, const import::ImportOptions& options = {},
                                 std::uint64_t seed = 7) {
  // A new generator for each call makes the ids repeatable from one run to the next.
  auto gen = ov_model::IdGen::seeded(seed);
  auto out = import::import_with(bytes, gen, options);
  if (!out) {
    ADD_FAILURE() << "the import failed: " << out.error().text();
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and an
    // empty result handed back. A caller that indexes into the result should assert its size
    // first.
    return {};
  }
  return std::move(*out);
}
inline import::Imported imported(const Docx& docx, const import::ImportOptions& options = {}) {
  return imported(docx.bytes(), options);
}

inline std::string inline_text(const std::vector<ov_model::Inline>& inlines) {
  std::string out;
  for (const auto& in : inlines) {
    // Only the characters are taken, so a link or a highlight leaves no trace here.
    if (const auto* t = in.get_if<ov_model::Text>()) out += t->text;
    else if (in.get_if<ov_model::HardBreak>()) out += "\\n";
    else if (const auto* f = in.get_if<ov_model::Footnote>()) {
      // A footnote stands in the text at the place of its mark, its paragraphs separated by bars:
      // two paragraphs "a" and "b" give "[^a|b]". A hard break is written as a backslash and an n,
      // which keeps a block on one line.
      out += "[^";
      for (std::size_t i = 0; i < f->paragraphs.size(); ++i) {
        if (i) out += "|";
        out += inline_text(f->paragraphs[i].inlines);
      }
      out += "]";
    }
  }
  return out;
}

// One line a block: "P text" (paragraph, with its style when not "body"), "C heading" (clause),
// "L bullet|ordered|legal", "I" (list item), "T", "R", "D cs,rs" (cell); children indented.
inline void outline_into(const std::vector<ov_model::Block>& blocks, int depth, std::string& out) {
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  for (const auto& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) {
      out += pad + "P" + (p->style == "body" ? "" : "(" + p->style + ")") + " " + inline_text(p->inlines) + "\n";
    } else if (const auto* c = b.get_if<ov_model::Clause>()) {
      out += pad + "C " + inline_text(c->heading) + "\n";
      outline_into(c->children, depth + 1, out);
    } else if (const auto* l = b.get_if<ov_model::List>()) {
      // The style follows the kind only when the list has one, so a plain list reads "L ordered"
      // with nothing after it.
      out += pad + "L " + std::string(ov_model::model::list_kind_name(l->kind)) + (l->style ? " " + *l->style : "") + "\n";
      for (const auto& item : l->items) {
        out += pad + "  I\n";
        outline_into(item.blocks, depth + 2, out);
      }
    } else if (const auto* t = b.get_if<ov_model::Table>()) {
      out += pad + "T\n";
      for (const auto& row : t->rows) {
        out += pad + "  R" + (row.header ? " header" : "") + "\n";
        for (const auto& cell : row.cells) {
          // Columns come before rows: a cell two rows high and one column wide reads "D 1,2".
          out += pad + "    D " + std::to_string(cell.colspan) + "," + std::to_string(cell.rowspan) + "\n";
          // The table, row and cell lines take up three depths, so the contents of a cell start at
          // the fourth.
          outline_into(cell.blocks, depth + 3, out);
        }
      }
    } else {
      // Any other kind of block is a bare letter without its contents.
      out += pad + "F\n";
    }
  }
}

inline std::string outline(const ov_model::Document& doc) {
  std::string out;
  outline_into(doc.blocks, 0, out);
  return out;
}

// Every text of the document, paragraphs separated by line feeds.
inline std::string all_text(const ov_model::Document& doc) {
  // The last text gets a line feed as well, so a search string ending in "\n" matches at the end
  // of any block.
  std::string out;
  for (const auto& tb : ov_model::comments::text_blocks(doc)) {
    out += tb.text;
    out += '\n';
  }
  return out;
}

// Returns the first note with the key, or null. The pointer leads into the report, so the report
// must outlive it and must not be a temporary.
inline const import::Note* find_note(const import::Report& report, std::string_view key) {
  for (const auto& n : report.notes)
    if (n.key == key) return &n;
  return nullptr;
}
inline std::uint64_t note_count(const import::Report& report, std::string_view key) {
  const auto* n = find_note(report, key);
  // A missing note counts as zero, so a test can expect 0 without looking for the note first.
  return n ? n->count : 0;
}

}  // namespace ov_docx::test

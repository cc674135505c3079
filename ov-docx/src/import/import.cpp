/*
 * Opens the bytes of a .docx file and builds the editor's document, its comments and a report of
 * what was found or left out. open_main unpacks the package and finds the body; import_with then
 * reads theme, styles and numbering, converts the notes and the body, and assembles the result. A
 * single Cx carries state through the note and body passes, so their order matters, and its
 * results are moved out only after both. A step that fails ends the import with an ImportError,
 * and the finished document must also pass its own check and a round trip through the editor's
 * format.
 */
#include "ov_docx/import/import.hpp"

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/cx.hpp"
#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/running.hpp"
#include "ov_docx/ns.hpp"
#include "ov_docx/package.hpp"
#include "ov_model/utf8.hpp"
#include "text.hpp"

namespace ov_docx::import {
namespace {

using ov_model::Block;

ImportError not_word(std::string message) { return ImportError::NotWord{std::move(message)}; }
ImportError unholdable(std::string message) { return ImportError::Unholdable{std::move(message)}; }

// The tree of a definitions part the main part names by type; none when it has none.
std::expected<std::optional<xml::Tree>, ImportError> definitions(const Texts& texts, const Rels& rels,
                                                                std::string_view suffix) {
  auto target = rels.target_of_type(suffix);
  // A part that is not named is a success holding no tree, which keeps it apart from a part that
  // fails to be read.
  if (!target) return std::optional<xml::Tree>();
  return texts.xml(*target);
}

// Converts the notes of one part, footnotes or endnotes, into cx.notes. An absent part leaves
// `failed` untouched; a read error is stored there, and the caller must test it after each call.
// The early returns all come before cx.rels is replaced, so the main part's relationships are in
// place again whichever way this ends.
void notes_pass(Cx& cx, const Texts& texts, const Rels& main_rels, std::string_view suffix, std::string_view kind,
                std::expected<void, ImportError>& failed) {
  const std::optional<std::string> target = main_rels.target_of_type(suffix);
  if (!target) return;
  auto tree = texts.xml(*target);
  if (!tree) {
    failed = std::unexpected(std::move(tree.error()));
    return;
  }
  if (!*tree) return;
  auto rels = Rels::of(texts, *target);
  if (!rels) {
    failed = std::unexpected(std::move(rels.error()));
    return;
  }
  // Relationship ids are local to a part, so the note text has to be read with the relationships
  // of its own part.
  cx.rels = std::move(*rels);
  cx.part = *target;
  xml::Node root = (*tree)->root();
  cx.scan_revisions(root);
  for (xml::Node note : root.elements()) {
    if (!note.is(ns::w, kind)) continue;
    auto type = note.attr(ns::w, "type");
    auto id = note.attr(ns::w, "id");
    // Notes with a type other than normal, such as the separator lines Word stores beside the real
    // notes, are skipped.
    if ((type && *type != "normal") || !id) continue;
    cx.fresh_story();
    std::vector<ov_model::Paragraph> paragraphs;
    // Paragraphs are taken at any depth, so those inside a table in the note come out as a flat
    // list in the same note.
    for (xml::Node p : note.descendant_elements()) {
      if (!p.is(ns::w, "p")) continue;
      auto style = child_val(w(p, "pPr"), "pStyle");
      ov_model::Paragraph para{cx.mint(p), "footnote", std::nullopt, {}};
      cx.carrier(p, para.id);
      para.inlines = cx.inlines(p, style, para.id);
      if (!para.inlines.empty())
        if (auto* t = para.inlines.front().get_if<ov_model::Text>()) {
          const std::string_view kept = ov_model::utf8::trim(t->text);
          // Only the leading side: what follows the text stays.
          const std::size_t lead = kept.empty() ? t->text.size() : static_cast<std::size_t>(kept.data() - t->text.data());
          const std::size_t n = ov_model::comments::utf16_length(std::string_view(t->text).substr(0, lead));
          // This has to follow the two lengths above, because `kept` is a view into the text being
          // erased.
          t->text.erase(0, lead);
          if (n) {
            auto shift = [&](ov_model::comments::Point& pt) {
              if (pt.block == para.id) pt.offset = pt.offset > n ? pt.offset - n : 0;
            };
            for (auto& [_, pt] : cx.comment_starts) shift(pt);
            for (auto& [_, range] : cx.comment_ranges) {
              shift(range.first);
              shift(range.second);
            }
          }
        }
      merge(para.inlines);
      paragraphs.push_back(std::move(para));
    }
    // The kind is part of the key because footnotes and endnotes number their ids separately, so
    // both can have a note 2.
    cx.notes.insert_or_assign(std::pair{std::string(kind), std::string(*id)}, std::move(paragraphs));
  }
  // Only the relationships are put back; cx.part still names the notes part, and the caller sets
  // it before the body is read.
  cx.rels = main_rels;
}

}  // namespace

// Follows the package's root relationships to the first one whose type ends in /officeDocument.
// Comparing only the ending accepts both the transitional and the strict form of the type URI. The
// target is resolved against the package root.
std::expected<std::string, ImportError> main_part(const Texts& texts) {
  auto tree = texts.xml("_rels/.rels");
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (!*tree) return std::unexpected(not_word("no package relationships"));
  for (xml::Node el : (*tree)->root().elements()) {
    if (!el.is(ns::rels, "Relationship")) continue;
    const std::string_view type = el.attr("Type").value_or("");
    if (type.size() < 15 || !type.ends_with("/officeDocument")) continue;
    return resolve("", el.attr("Target").value_or(""));
  }
  return std::unexpected(not_word("no main document part"));
}

namespace count {

// Counts footnotes, including those nested in the paragraphs of other footnotes. Paragraphs inside
// a footnote do not add to the paragraph count, since only their inlines are visited.
void inl(const std::vector<ov_model::Inline>& inlines, Report& report) {
  for (const auto& in : inlines)
    if (const auto* f = in.get_if<ov_model::Footnote>()) {
      report.footnotes += 1;
      for (const auto& p : f->paragraphs) inl(p.inlines, report);
    }
}

// Walks the block tree depth first, so paragraphs in clauses, list items and table cells count
// too. A clause with two child paragraphs adds one clause and two paragraphs; its heading is
// searched only for footnotes. The parameter hides the function's own name, which is why the
// recursive calls are written count::blocks.
void blocks(const std::vector<Block>& blocks, Report& report) {
  for (const Block& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) {
      report.paragraphs += 1;
      inl(p->inlines, report);
    } else if (const auto* c = b.get_if<ov_model::Clause>()) {
      report.clauses += 1;
      inl(c->heading, report);
      count::blocks(c->children, report);
    } else if (const auto* l = b.get_if<ov_model::List>()) {
      report.lists += 1;
      for (const auto& item : l->items) count::blocks(item.blocks, report);
    } else if (const auto* t = b.get_if<ov_model::Table>()) {
      report.tables += 1;
      for (const auto& row : t->rows)
        for (const auto& cell : row.cells) count::blocks(cell.blocks, report);
    }
  }
}

}  // namespace count

std::expected<Opened, ImportError> open_main(std::span<const std::uint8_t> bytes) {
  auto package = package::Package::read_limited(bytes, package::LIMITS);
  if (!package) return std::unexpected(not_word(std::move(package.error())));
  Texts texts(*package);
  auto main_name = main_part(texts);
  if (!main_name) return std::unexpected(std::move(main_name.error()));
  auto main_tree = texts.xml(*main_name);
  if (!main_tree) return std::unexpected(std::move(main_tree.error()));
  // The read succeeded but there is no such part, so this is reported as not being a Word document
  // rather than as an unreadable part.
  if (!*main_tree) return std::unexpected(not_word("the main part " + *main_name + " is missing"));
  auto main_rels = Rels::of(texts, *main_name);
  if (!main_rels) return std::unexpected(std::move(main_rels.error()));
  xml::Node body = w((*main_tree)->root(), "body");
  if (!body) return std::unexpected(not_word("the main part has no body"));
  return Opened{std::move(*package), std::move(texts), std::move(*main_name), std::move(**main_tree), std::move(*main_rels), body};
}

std::expected<Imported, ImportError> import(std::span<const std::uint8_t> bytes, ov_model::IdGen& gen) {
  return import_with(bytes, gen, ImportOptions{});
}

std::expected<Imported, ImportError> import_with(std::span<const std::uint8_t> bytes, ov_model::IdGen& gen,
                                                 const ImportOptions& options) {
  auto opened = open_main(bytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Texts& texts = opened->texts;
  const std::string* main_name = &opened->main;
  const Rels* main_rels = &opened->rels;
  xml::Node body = opened->body;

  Imported out;
  Report& report = out.report;

  // The theme has to come before the styles, which take their themed fonts from it. Any of the
  // three may be absent, and its default-made value is then used.
  Theme theme;
  StyleSheet sheet;
  Numbering numbering;
  {
    auto tree = definitions(texts, *main_rels, "/theme");
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (*tree) theme = Theme::read(**tree);
  }
  {
    auto tree = definitions(texts, *main_rels, "/styles");
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (*tree) sheet = StyleSheet::read(**tree, theme);
  }
  {
    auto tree = definitions(texts, *main_rels, "/numbering");
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (*tree) numbering = Numbering::read(**tree);
  }

  Cx cx(sheet, numbering, *main_rels, gen, report, body);
  cx.accept = options.accept;
  cx.fixed_ids = options.ids;
  cx.accepted_places = options.accepted;

  // A default-made expected<void> means success, so it stays good unless notes_pass stores an
  // error.
  std::expected<void, ImportError> failed;
  notes_pass(cx, texts, *main_rels, "/footnotes", "footnote", failed);
  if (!failed) return std::unexpected(std::move(failed.error()));
  notes_pass(cx, texts, *main_rels, "/endnotes", "endnote", failed);
  if (!failed) return std::unexpected(std::move(failed.error()));

  // The notes passes may have left cx.part on a notes part, so it is set to the main part before
  // the body is scanned.
  cx.part = *main_name;
  cx.fresh_story();
  cx.scan_revisions(body);
  std::vector<Item> items;
  cx.items(body, items);
  cx.sections(body);
  // The signature is taken from the flat items, so this must run before they are moved into the
  // block tree.
  std::optional<ov_model::SignatureBlock> signature = cx.signature(items);
  std::vector<Block> blocks = Cx::tree(gen, std::move(items));
  // A body that yields no blocks still gets one empty block.
  if (blocks.empty()) blocks.emplace_back(Cx::empty(gen));

  // Whatever the body pass has left in cx.notes is reported as unreferenced. Report::note groups
  // by key, so three leftover notes give one entry with a count of 3.
  if (!cx.notes.empty())
    for (std::size_t i = 0; i < cx.notes.size(); ++i)
      report.note("unused-note", Effect::left, "footnotes no text refers to", "they are not taken over");

  // These four are finished once the body is read. The comment ranges stay in cx, because
  // build_comments still needs them below.
  out.ids = std::move(cx.ids);
  out.revisions = std::move(cx.revisions);
  out.authors = std::move(cx.authors);
  out.carried = std::move(cx.carried);

  ov_model::Document& doc = out.document;
  doc.lang = sheet.lang.value_or("en");
  doc.blocks = std::move(blocks);
  doc.signature = std::move(signature);
  sheet.body_look(doc.styles);

  auto page = running::page(texts, *main_rels, body, report);
  if (!page) return std::unexpected(std::move(page.error()));
  doc.page = std::move(*page);

  // Names are compared in lower case, so word/vbaProject.bin matches. The loop stops at the first
  // match, so macros are reported once.
  for (const std::string& name : texts.names)
    if (detail::ascii_lower(name).ends_with("vbaproject.bin")) {
      report.note("macros", Effect::left, "macros", "they are not kept and never run");
      break;
    }

  auto comments = build_comments(texts, *main_rels, doc, cx.comment_ranges, report);
  if (!comments) return std::unexpected(std::move(comments.error()));
  out.comments = std::move(comments->comments);
  out.threaded = comments->threaded;

  // Counted on the assembled document, so the figures describe what the import produced rather
  // than what the source held.
  count::blocks(doc.blocks, report);
  if (doc.signature) report.signatories = doc.signature->signatories.size();

  // The last gate before success: the document must pass its own check, convert to the editor's
  // format and come back equal. Styles and page are copied onto the converted document first, so
  // the comparison tests the remaining content. Any failure is reported as Unholdable.
  if (auto checked = doc.check(); !checked) return std::unexpected(unholdable(checked.error().text()));
  auto pm = doc.to_pm();
  if (!pm) return std::unexpected(unholdable(pm.error().text()));
  auto back = ov_model::Document::from_pm(*pm, doc.lang);
  if (!back) return std::unexpected(unholdable(back.error().text()));
  back->styles = doc.styles;
  back->page = doc.page;
  if (!(*back == doc)) return std::unexpected(unholdable("the document does not survive the editor's own format"));
  return out;
}

}  // namespace ov_docx::import

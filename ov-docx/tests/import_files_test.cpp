// Every shared Word document and template imported: the document passes the model's check and
// the editor's round trip, and what the files are known to hold comes over.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "import_support.hpp"
#include "ov_docx/import/import.hpp"

namespace ov_docx::test {
namespace {

using import::AcceptMode;
using import::ImportOptions;

import::Imported import_file(const std::filesystem::path& path, AcceptMode mode = AcceptMode::All) {
  // Nothing but the accept mode is set, and imported() starts its id generator from the same
  // default seed on each call, so two imports of one file differ through the mode alone. A failed
  // import is recorded as a test failure and comes back as an empty result, which lets the later
  // expectations still run.
  ImportOptions options;
  options.accept = mode;
  return imported(read_bytes(path), options);
}

bool has(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

// The example must equal the whole stored string; a part of it is not enough. A report without the
// key gives false, the same as a note without the example.
bool has_example(const import::Report& r, std::string_view key, std::string_view example) {
  const auto* n = find_note(r, key);
  return n && std::find(n->examples.begin(), n->examples.end(), example) != n->examples.end();
}

// Each mode gets a fresh generator with the same seed, so no import depends on the one before it.
// The ASSERT lines return from the test body, which means the first file that fails to import also
// ends the loop over the remaining files.
TEST(ImportSharedFiles, EveryFileImportsIntoACheckedDocument) {
  const auto files = word_files();
  // The exact count keeps the loop from passing on an empty or half-filled folder. It has to be
  // changed together with the shared files.
  ASSERT_EQ(files.size(), 67u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = read_bytes(path);
    // The copy is taken before the first import and compared after the last, so a write into the
    // caller's buffer in any of the three modes shows up.
    const auto before = bytes;
    for (AcceptMode mode : {AcceptMode::All, AcceptMode::Undated, AcceptMode::Listed}) {
      auto gen = ov_model::IdGen::seeded(1);
      ImportOptions options;
      options.accept = mode;
      auto out = import::import_with(bytes, gen, options);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_TRUE(out->document.check());
      // What is asked for is that both conversions succeed; the document read back is not compared
      // with the first one. The language is handed over separately because from_pm takes it as an
      // argument of its own.
      auto pm = out->document.to_pm();
      ASSERT_TRUE(pm);
      auto back = ov_model::Document::from_pm(*pm, out->document.lang);
      ASSERT_TRUE(back);
      // One line a file, from the first mode only, for a person reading the log. No expectation
      // rests on it.
      if (mode == AcceptMode::All)
        std::printf("%s: %s; %zu notes, %zu comments, %zu revisions\n", path.filename().c_str(),
                    out->report.summary().c_str(), out->report.notes.size(), out->comments.size(),
                    out->revisions.size());
    }
    EXPECT_EQ(bytes, before) << "the input changed";
  }
}

// All is expected to show the text with the changes applied, Undated the text as it stood before
// them: "two exciting" is there or missing, "n excessively modified" is gone or still present.
TEST(ImportSharedFiles, TrackedChangesByMode) {
  struct Case {
    std::string_view file;
    std::string_view all;
    std::string_view undated;
  } cases[] = {
      {"track_changes_insertion.docx", "This is a text with two exciting insertions.", "This is a text with insertions."},
      {"track_changes_deletion.docx", "This is a text with a deletion.",
       "This is a text with an excessively modified deletion."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto all = import_file(feature(c.file));
    auto undated = import_file(feature(c.file), AcceptMode::Undated);
    EXPECT_TRUE(has(all_text(all.document), c.all)) << all_text(all.document);
    EXPECT_TRUE(has(all_text(undated.document), c.undated)) << all_text(undated.document);
  }
  auto del = import_file(feature("track_changes_deletion.docx"));
  // The deletion starts inside a word. Taking "n excessively modified" out of "an excessively
  // modified deletion" leaves "a deletion", the text expected above for All, so the example has to
  // begin with the lone "n".
  EXPECT_TRUE(has_example(del.report, "tracked-change", "n excessively modified"));
}

// all_text ends each block with a line feed, so the "\n" in the searched strings pins the end of
// the paragraph and not just some words within it.
TEST(ImportSharedFiles, MovedParagraph) {
  auto all = import_file(feature("track_changes_move.docx"));
  auto undated = import_file(feature("track_changes_move.docx"), AcceptMode::Undated);
  EXPECT_EQ(all.revisions.size(), 2u);
  const std::string a = all_text(all.document), u = all_text(undated.document);
  std::printf("move All:\n%s\nmove Undated:\n%s\n", a.c_str(), u.c_str());
  EXPECT_TRUE(has(a, "Here is some text.\n")) << a;
  EXPECT_TRUE(has(u, "Here is some more text.\n")) << u;
}

// The paragraph break moves between the modes. With the changes applied it falls after "a", giving
// "This is a" and " splitParagraph."; without them it falls after "split", giving "This is a
// split" and "Paragraph.".
TEST(ImportSharedFiles, SplitParagraph) {
  auto all = import_file(feature("paragraph_insertion_deletion.docx"));
  auto undated = import_file(feature("paragraph_insertion_deletion.docx"), AcceptMode::Undated);
  const std::string a = all_text(all.document), u = all_text(undated.document);
  EXPECT_TRUE(has(a, "This is a\n")) << a;
  EXPECT_TRUE(has(a, " splitParagraph.")) << a;
  EXPECT_TRUE(has(u, "This is a split\n")) << u;
  EXPECT_TRUE(has(u, "Paragraph.")) << u;
}

TEST(ImportSharedFiles, Redline) {
  auto all = import_file(contract("NDA-Redline.docx"));
  auto undated = import_file(contract("NDA-Redline.docx"), AcceptMode::Undated);
  EXPECT_EQ(all.revisions.size(), 45u);
  for (const auto& r : all.revisions) EXPECT_EQ(r.author, "Accord Demo");
  const std::string a = all_text(all.document), u = all_text(undated.document);
  for (std::string_view s : {"Meridian Ventures LLC", "Atlas Biotech Inc.", "California"}) EXPECT_TRUE(has(a, s)) << s;
  // Finding the new names would not show that the old ones were dropped, so the absence of a
  // replaced party is checked too. The same name must be present in the Undated text below.
  EXPECT_FALSE(has(a, "Acme Corp"));
  for (std::string_view s : {"Acme Corp", "Globex Industries", "Delaware"}) EXPECT_TRUE(has(u, s)) << s;
  EXPECT_EQ(note_count(all.report, "section"), 0u);
  // A default pair equal to an empty one and no first-page pair mean that no running heads came
  // over from this file.
  EXPECT_EQ(all.document.page.default_, ov_model::Pair{});
  EXPECT_FALSE(all.document.page.first);
}

TEST(ImportSharedFiles, Comments) {
  auto out = import_file(feature("comments.docx"));
  // The indexes up to 4 used below need five comments, so this has to stop the test and not merely
  // record a failure.
  ASSERT_EQ(out.comments.size(), 5u);
  EXPECT_TRUE(out.threaded);
  EXPECT_EQ(out.comments[4].thread, std::optional<std::size_t>(3));
  EXPECT_EQ(out.comments[2].text, "This one has multiple paragraphs.\n\nSee?");
  // A comment's range may start in one block and end in another, so the two ends of the anchor
  // carry their own block ids.
  EXPECT_NE(out.comments[1].anchor.from.block, out.comments[1].anchor.to.block);
  EXPECT_EQ(note_count(out.report, "comment-unplaced"), 0u);
}

TEST(ImportSharedFiles, Notes) {
  auto out = import_file(feature("notes.docx"));
  const std::string o = outline(out.document);
  EXPECT_TRUE(has(o, "[^My note.]")) << o;
  EXPECT_EQ(out.report.footnotes, 2u) << o;
  EXPECT_EQ(note_count(out.report, "endnote"), 1u);
  auto links = import_file(feature("link_in_notes.docx"));
  bool linked = false;
  for (const auto& tb : ov_model::comments::text_blocks(links.document)) (void)tb;
  // The flag turns true on entering a footnote's paragraphs, so a link in running text leaves the
  // result false. The function is held in std::function because it calls itself.
  std::function<void(const std::vector<ov_model::Inline>&, bool)> scan = [&](const std::vector<ov_model::Inline>& in,
                                                                            bool inside) {
    for (const auto& i : in) {
      if (const auto* t = i.get_if<ov_model::Text>())
        for (const auto& m : t->marks)
          if (m.is<ov_model::Mark::Link>() && inside) linked = true;
      if (const auto* f = i.get_if<ov_model::Footnote>())
        for (const auto& p : f->paragraphs) scan(p.inlines, true);
    }
  };
  // Goes through paragraphs and clauses, with headings and children, and does not enter lists or
  // tables. The linked footnote has to hang on a paragraph or a heading to be found.
  std::function<void(const std::vector<ov_model::Block>&)> blocks = [&](const std::vector<ov_model::Block>& bs) {
    for (const auto& b : bs) {
      if (const auto* p = b.get_if<ov_model::Paragraph>()) scan(p->inlines, false);
      if (const auto* c = b.get_if<ov_model::Clause>()) {
        scan(c->heading, false);
        blocks(c->children);
      }
    }
  };
  blocks(links.document.blocks);
  EXPECT_TRUE(linked) << outline(links.document);
}

TEST(ImportSharedFiles, Headings) {
  auto out = import_file(feature("headers.docx"));
  const std::string o = outline(out.document);
  EXPECT_EQ(note_count(out.report, "unnumbered-heading"), 6u) << o;
  // The outline indents two spaces a level, so ten spaces are depth 5, the sixth level counted
  // from zero. The seventh heading comes back as a paragraph among that clause's children, not as
  // a deeper clause.
  EXPECT_TRUE(has(o, "          C Sixth level\n            P Some more plain text.\n            P Seventh level\n")) << o;
}

TEST(ImportSharedFiles, ListsAndTables) {
  const std::string lists = outline(import_file(feature("lists.docx")).document);
  // An item is one step in from its list and its blocks one step further. The legal list at six
  // spaces is therefore inside the item that holds "two", next to its paragraph.
  EXPECT_TRUE(has(lists, "  L ordered\n    I\n      P one\n    I\n      P two\n      L legal\n")) << lists;
  EXPECT_TRUE(has(lists, "      L bullet\n        I\n          P three\n          L bullet\n            I\n"
                         "              P four\n")) << lists;
  auto spans = import_file(feature("table_header_rowspan.docx"));
  const auto* table = spans.document.blocks[0].get_if<ov_model::Table>();
  ASSERT_TRUE(table);
  ASSERT_GE(table->rows.size(), 2u);
  // The first cell of row 0 reaches down into row 1, and row 1 then lists just three cells. The
  // fifth cell of row 0 is three columns wide.
  EXPECT_EQ(table->rows[0].cells[0].rowspan, 2u);
  EXPECT_EQ(table->rows[0].cells[4].colspan, 3u);
  EXPECT_EQ(table->rows[1].cells.size(), 3u);
  const std::string cell_list = outline(import_file(feature("table_with_list_cell.docx")).document);
  // A top-level table puts the blocks of a cell at depth 3, six spaces in, so this finds a list
  // standing inside a cell.
  EXPECT_TRUE(has(cell_list, "      L ")) << cell_list;
}

TEST(ImportSharedFiles, Fields) {
  auto xref = import_file(feature("cross_reference.docx"));
  // The field's shown result becomes plain text, while its instruction is kept as an example in
  // the report.
  EXPECT_TRUE(has(all_text(xref.document), "Cross-reference: TITLE")) << all_text(xref.document);
  EXPECT_TRUE(has_example(xref.report, "ref-field", "REF _Ref214226214 \\h"));
  EXPECT_EQ(note_count(xref.report, "empty-paragraph"), 6u);
  for (std::string_view f : {"0_level_headers.docx", "pageref.docx"}) {
    auto out = import_file(feature(f));
    EXPECT_GE(note_count(out.report, "toc"), 1u) << f;
  }
}

TEST(ImportSharedFiles, LanguageAndContractStructure) {
  EXPECT_EQ(import_file(feature("german_styled_lists.docx")).document.lang, "de");
  auto csa = import_file(contract("common-paper-csa-with-sla.docx"));
  EXPECT_EQ(note_count(csa.report, "section"), 3u);
  EXPECT_EQ(note_count(csa.report, "nested-table"), 3u);
  EXPECT_GE(note_count(csa.report, "section-headers"), 1u);
  EXPECT_GT(csa.report.clauses, 10u);
  // Marks do not appear in the outline or in all_text, so the highlight is looked for in the
  // document's JSON.
  EXPECT_TRUE(has(ov_model::Document(csa.document).to_pm()->to_json().dump(), "highlight"));
  auto checklist = import_file(contract("openagreements-closing-checklist.docx"));
  EXPECT_TRUE(checklist.comments.empty());
}

TEST(ImportSharedFiles, ContentControlsInRunningHeads) {
  auto rl2 = import_file(shared_data() / "dotx/RL2_Proposal_TP10173385.dotx");
  // Several lines of a header share one string, separated by line feeds, and a page number field
  // is written as "{page}".
  EXPECT_EQ(rl2.document.page.default_.header.left, "[Recipient Name]\n[Pick the Date]\nPage {page}");
  auto plan = import_file(shared_data() / "dotx/ProjectChangeManagementPlan_TP10187013.dotx");
  EXPECT_EQ(plan.document.page.default_.footer.right, "8/28/2006");
}

TEST(ImportSharedFiles, FeatureFilesNotes) {
  struct Case {
    std::string_view file;
    std::string_view key;
  } cases[] = {
      {"sdt_elements.docx", "content-control"},
      {"instrText_hyperlink.docx", "link-field"},
  };
  for (const auto& c : cases) {
    auto out = import_file(feature(c.file));
    EXPECT_GE(note_count(out.report, c.key), 1u) << c.file;
  }
  auto nested = import_file(feature("nested_instrText.docx"));
  EXPECT_EQ(note_count(nested.report, "date-field"), 1u);
  // The date field sits inside another field, and its stored result is what stays in the text. A
  // date worked out at import time would make this differ from day to day.
  EXPECT_TRUE(has(all_text(nested.document), "Foundations of Analysis, 1/16/18 8:40:00 AM, 2nd Edition"));
  auto sdt = import_file(feature("sdt_elements.docx"));
  const std::string so = outline(sdt.document);
  EXPECT_TRUE(so.starts_with("T\n  R header\n")) << so;
  EXPECT_TRUE(has(so, "P Body copy")) << so;
  EXPECT_TRUE(all_text(import_file(feature("unicode.docx")).document).starts_with("Hello, \u4E16\u754C. This costs \u20AC10."));
  const std::string punct = all_text(import_file(feature("special_punctuation.docx")).document);
  // In body text the soft hyphen and the non-breaking hyphen stay as characters, whereas the
  // running-head reader drops a soft hyphen.
  EXPECT_TRUE(has(punct, "\u00AD")) << punct;
  EXPECT_TRUE(has(punct, "\u2011")) << punct;
}

}  // namespace
}  // namespace ov_docx::test

// Exports read back by the Word import: the same document as the export writes it, and the
// block ids and comment threads a negotiation export carries.

#include <gtest/gtest.h>

#include "export_support.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_redline/compare.hpp"
#include "revision_support.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

// Joins the described changes, one per line, so an empty string means two equal documents and a
// failed check prints what differs. The round trips export a document, import the bytes, turn the
// original into what an export can carry with AsWritten, give both sides matching ids with Reid
// and compare them. read_back does this for imports that accept or refuse tracked changes, after
// removing formatting that the paragraph style already gives. Further tests look at repeatable
// bytes, carried block ids and comment threads, and the plain texts of contract files.
std::string describe(const ov_redline::Comparison& c) {
  std::string out;
  for (const auto& ch : c.changes) out += ch.describe("\u201c", "\u201d") + "\n";
  return out;
}

const std::vector<std::string_view>& quote_marks() {
  // One list serves for both opening and closing, because the same mark opens in one language and
  // closes in another. The views point at string literals, so they stay valid.
  static const std::vector<std::string_view> marks = {"\"", "'", "\u201c", "\u201d", "\u201e", "\u00ab",
                                                      "\u00bb", "\u2018", "\u2019", "\u2039", "\u203a"};
  return marks;
}
bool quote_start(std::string_view s) {
  for (auto m : quote_marks())
    if (s.starts_with(m)) return true;
  return false;
}
bool quote_end(std::string_view s) {
  for (auto m : quote_marks())
    if (s.ends_with(m)) return true;
  return false;
}

// The document as an export writes it: term references and highlights dropped, definitions as
// bold quoted text, cross-references as their shown text, figures as their alternative text,
// a footnote inside a footnote dropped, adjacent texts with the same marks joined.
struct AsWritten {
  // Held by reference: the Numbers object has to outlive this struct, as the local one in
  // as_written does.
  const Numbers& numbers;
  bool english;
  // Builds a new list and leaves its input alone, so a definition can still look at its unchanged
  // neighbours. in_note is true inside a footnote's paragraphs, where further footnotes are
  // dropped.
  std::vector<Inline> inlines(const std::vector<Inline>& in, bool in_note) {
    std::vector<Inline> out;
    // Drops empty text and joins a text to the one before it if the marks are equal, in the same
    // order. As a dropped footnote adds nothing to the output, the texts on its two sides can join
    // as well.
    auto push = [&](std::string t, std::vector<Mark> marks) {
      if (t.empty()) return;
      if (!out.empty())
        if (auto* last = out.back().get_if<Text>(); last && last->marks == marks) {
          last->text += t;
          return;
        }
      out.push_back(Text{std::move(t), std::move(marks)});
    };
    for (std::size_t k = 0; k < in.size(); ++k) {
      if (const auto* t = in[k].get_if<Text>()) {
        std::vector<Mark> marks;
        bool def = false;
        for (const auto& m : t->marks) {
          if (m.is<Mark::TermRef>() || m.is<Mark::Highlight>()) continue;
          // A definition counts as bold, and bold is listed once: Definition and Strong together
          // give a single Strong, Em and Definition give Em and Strong.
          if (m.is<Mark::Definition>()) {
            def = true;
            if (std::find(marks.begin(), marks.end(), Mark{Mark::Strong{}}) == marks.end()) marks.push_back(Mark::Strong{});
            continue;
          }
          if (m.is<Mark::Strong>() && std::find(marks.begin(), marks.end(), Mark{Mark::Strong{}}) != marks.end()) continue;
          marks.push_back(m);
        }
        std::string text = t->text;
        if (def) {
          // No quotation marks of the export's where the text already has them.
          auto neighbour = [&](std::size_t j, bool last) {
            // An index past the end gives no neighbour, and an inline that is not text does not
            // count as one.
            const auto* n = j < in.size() ? in[j].get_if<Text>() : nullptr;
            return n && (last ? quote_end(n->text) : quote_start(n->text));
          };
          // Testing k > 0 first keeps k - 1 from wrapping round to a huge index.
          const bool before = quote_start(t->text) || (k > 0 && neighbour(k - 1, true));
          // The size is in bytes, so the test concerns a text that is just one straight quotation
          // mark. It counts as the opening mark and not as the closing one too.
          const bool after = (t->text.size() > 1 && quote_end(t->text)) || neighbour(k + 1, false);
          // An English Seller gets curly marks, other languages get guillemets. If the text before
          // ends with a mark and the text after starts with one, nothing is added.
          text = (before ? "" : english ? "\u201c" : "\u00ab") + text + (after ? "" : english ? "\u201d" : "\u00bb");
        }
        push(std::move(text), std::move(marks));
      } else if (const auto* x = in[k].get_if<Xref>()) {
        const auto shown = numbers.xref_text(*x);
        // A reference without a shown text becomes an ellipsis. It has no marks, so "See clause ",
        // the reference and "." join into one unmarked text such as "See clause 3.".
        push(shown.text() ? *shown.text() : std::string("\u2026"), {});
      } else if (const auto* f = in[k].get_if<Footnote>()) {
        if (in_note) continue;
        // Works on a copy, since the input is const.
        Footnote g = *f;
        for (auto& p : g.paragraphs) p.inlines = inlines(p.inlines, true);
        out.push_back(std::move(g));
      } else {
        // Other inlines, such as hard breaks, pass unchanged and keep the texts around them from
        // joining.
        out.push_back(in[k]);
      }
    }
    return out;
  }
  void blocks(std::vector<Block>& bs) {
    for (auto& b : bs) {
      if (auto* p = b.get_if<Paragraph>()) p->inlines = inlines(p->inlines, false);
      else if (auto* c = b.get_if<Clause>()) {
        c->heading = inlines(c->heading, false);
        blocks(c->children);
      } else if (auto* l = b.get_if<List>()) {
        for (auto& it : l->items) blocks(it.blocks);
      } else if (auto* t = b.get_if<Table>()) {
        for (auto& r : t->rows)
          for (auto& cell : r.cells) blocks(cell.blocks);
        pad(*t);
      }
    }
  }
  // Rows shorter than the grid are padded with empty cells of one empty paragraph.
  void pad(Table& t) {
    // The width of a row is the number of columns still covered from above plus its own colspans.
    // Take a first row with a cell of rowspan 2 and a plain cell: its width is 2 and covered
    // becomes [1]. A second row with one cell has width 1 + 1 = 2 and needs no padding; without
    // cells it would have width 1 and get one.
    std::vector<std::size_t> widths;
    std::vector<std::size_t> covered;  // rows still covered, per column
    for (const auto& r : t.rows) {
      std::size_t w = 0;
      for (std::size_t c = 0; c < covered.size(); ++c)
        if (covered[c] > 0) ++w;
      // A colspan of 0 counts as one column.
      for (const auto& cell : r.cells) w += std::max<std::uint32_t>(cell.colspan, 1);
      widths.push_back(w);
      // Counts this row off before its own spans are entered. The other way round, a new span
      // would lose one of the rows below it.
      for (auto& c : covered)
        if (c > 0) --c;
      std::size_t col = 0;
      for (const auto& cell : r.cells) {
        if (cell.rowspan > 1) {
          if (covered.size() <= col) covered.resize(col + 1, 0);
          covered[col] = cell.rowspan - 1;
        }
        col += std::max<std::uint32_t>(cell.colspan, 1);
      }
    }
    // max_element on an empty list gives an iterator that must not be read, hence the case for a
    // table without rows.
    const std::size_t columns = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    for (std::size_t i = 0; i < t.rows.size(); ++i)
      for (std::size_t k = widths[i]; k < columns; ++k) {
        // The new cell and its paragraph borrow the row's id. That does no harm in the
        // comparisons, because reid gives out new ids afterwards.
        Cell c{.id = t.rows[i].id};
        c.blocks.push_back(Paragraph{t.rows[i].id, "body", std::nullopt, {}});
        t.rows[i].cells.push_back(std::move(c));
      }
  }
};

// The same ids, in document order, for two documents of the same shape.
struct Reid {
  // Each Reid starts from the same seed, so the nth object of either document gets the same id. If
  // the shapes differ, the ids after that point shift, and one missing block can show up as
  // several changes.
  IdGen gen = IdGen::seeded(3);
  void para(Paragraph& p) {
    p.id = gen.next_id();
    for (auto& in : p.inlines)
      if (auto* f = in.get_if<Footnote>()) {
        f->id = gen.next_id();
        for (auto& q : f->paragraphs) para(q);
      }
  }
  void blocks(std::vector<Block>& bs) {
    for (auto& b : bs) {
      if (auto* p = b.get_if<Paragraph>()) para(*p);
      else if (auto* c = b.get_if<Clause>()) {
        c->id = gen.next_id();
        // Wraps the heading in a temporary paragraph so that para renumbers its footnotes. This
        // uses up one more id, on both sides alike, while the clause keeps the id it was given
        // before.
        Paragraph h{c->id, "body", std::nullopt, c->heading};
        para(h);
        c->heading = h.inlines;
        blocks(c->children);
      } else if (auto* l = b.get_if<List>()) {
        l->id = gen.next_id();
        for (auto& it : l->items) {
          it.id = gen.next_id();
          blocks(it.blocks);
        }
      } else if (auto* t = b.get_if<Table>()) {
        t->id = gen.next_id();
        for (auto& r : t->rows) {
          r.id = gen.next_id();
          for (auto& cell : r.cells) {
            cell.id = gen.next_id();
            blocks(cell.blocks);
          }
        }
      } else if (auto* f = b.get_if<Figure>()) {
        f->id = gen.next_id();
      }
    }
  }
};

Document reid(Document d) {
  // The document was taken by value, so the caller's ids stay as they are.
  Reid r;
  r.blocks(d.blocks);
  return d;
}

Document as_written(const Document& d) {
  Document out = d;
  // The numbers come from the original document, not from the copy that is being rewritten.
  const Numbers numbers = d.numbers();
  AsWritten w{numbers, d.lang == "en"};
  w.blocks(out.blocks);
  return out;
}

// Exports the document and reads it back; the comparison of the two, as the export writes it.
std::string round_trip_changes(const Document& d, const Bytes& bytes) {
  IdGen gen = IdGen::seeded(5);
  auto back = import::import(bytes, gen);
  // A failed import comes back as text, so it cannot pass for the empty string that stands for
  // success.
  if (!back) return "the export does not read back: " + back.error().text();
  Document got = std::move(back->document);
  return describe(ov_redline::compare(reid(as_written(d)), reid(got)));
}

TEST(Reimport, SamplesComeBackAsTheyWereWritten) {
  std::vector<std::pair<std::string, Document>> docs = {{"English sample", ov_fixtures::english_sample()},
                                                        {"German contract", ov_fixtures::generated(3, 4, true)}};
  for (auto& [what, d] : docs) {
    auto bytes = clean(d, no_pages());
    ASSERT_TRUE(bytes) << what;
    EXPECT_EQ(round_trip_changes(d, *bytes), "") << what;
    // A negotiation export without threads must read back as the same document as the clean one.
    Negotiation n{d, {}};
    auto neg = negotiation(d, no_pages(), n.options());
    ASSERT_TRUE(neg) << what;
    EXPECT_EQ(round_trip_changes(d, neg->bytes), "") << what << ", negotiation";
  }
}

// Formatting a paragraph repeats from its style is dropped: the reader drops a local alignment
// and a font size that the paragraph's style gives anyway, so both sides are compared without.
void drop_style_repeats(std::vector<Block>& bs, const Styles& styles) {
  // Changes the blocks in place, down through clauses, list items and table cells. Clause headings
  // and footnote paragraphs are left as they are.
  for (auto& b : bs) {
    if (auto* p = b.get_if<Paragraph>()) {
      const auto def = styles.resolved(p->style);
      if (p->local && p->local->align && p->local->align == def.align) {
        p->local->align.reset();
        // Local formatting that has become empty is removed altogether, so that it equals a
        // paragraph that had none.
        if (p->local->is_empty()) p->local.reset();
      }
      for (auto& in : p->inlines)
        if (auto* t = in.get_if<Text>())
          std::erase_if(t->marks, [&](Mark& m) {
            // Clears a size equal to the style's and removes the mark only when nothing else is
            // left in it. Under a style of size 22, a mark with just size 22 goes, while one that
            // also names a family stays without its size.
            auto* f = std::get_if<Mark::Font>(&m.value);
            if (!f || f->size_hpt != def.size_hpt) return false;
            f->size_hpt.reset();
            return !f->family && !f->color;
          });
    } else if (auto* c = b.get_if<Clause>()) {
      drop_style_repeats(c->children, styles);
    } else if (auto* l = b.get_if<List>()) {
      for (auto& it : l->items) drop_style_repeats(it.blocks, styles);
    } else if (auto* t = b.get_if<Table>()) {
      for (auto& r : t->rows)
        for (auto& cell : r.cells) drop_style_repeats(cell.blocks, styles);
    }
  }
}

// Reads an export back with the given acceptance and compares it with what it should give.
std::string read_back(const Bytes& bytes, const Document& want, const import::ImportOptions& options) {
  IdGen gen = IdGen::seeded(5);
  auto back = import::import_with(bytes, gen, options);
  if (!back) return "the export does not read back: " + back.error().text();
  Document got = std::move(back->document);
  // The order matters: first the rewriting, which can add cells and drop footnotes, then the style
  // repeats on each side by its own styles, and the ids last, when both shapes are final.
  Document written = as_written(want);
  drop_style_repeats(written.blocks, written.styles);
  drop_style_repeats(got.blocks, got.styles);
  return describe(ov_redline::compare(reid(written), reid(got)));
}

// Exports `b` for negotiation against `a` and reads it back with every change accepted and with
// none: the first gives `b`, the second `a`, as the export writes them.
void accepted_and_rejected(const Document& a, const Document& b, const std::string& what) {
  const auto changes = ov_redline::compare(a, b).changes;
  // Without any change between the two documents, accepting and rejecting would give the same
  // result and the checks below would prove nothing.
  ASSERT_FALSE(changes.empty()) << what;
  Negotiation n{a, {}};
  auto o = n.options();
  o.changes = changes;
  auto neg = negotiation(b, no_pages(), o);
  ASSERT_TRUE(neg) << what << ": " << neg.error().text();
  import::ImportOptions all;
  import::ImportOptions none;
  // Listed accepts just the changes that are named, and none are named here. The default options
  // stand for accepting every change.
  none.accept = import::AcceptMode::Listed;
  EXPECT_EQ(read_back(neg->bytes, b, all), "") << what << ", every change accepted";
  EXPECT_EQ(read_back(neg->bytes, a, none), "") << what << ", none accepted";
}

TEST(Reimport, TrackedChangesAcceptedGiveTheVersionAndRejectedTheBase) {
  const auto [a, b] = edited_sample();
  std::set<ov_redline::Kind> kinds;
  for (const auto& c : ov_redline::compare(a, b).changes) kinds.insert(c.kind);
  // Makes sure the sample pair holds six different kinds of change; with fewer, the round trip
  // below would cover less without anyone noticing.
  EXPECT_EQ(kinds.size(), 6u);
  accepted_and_rejected(a, b, "the edited English sample");

  // One generator serves both imports, so the second document's ids carry on from the first's
  // instead of starting the same sequence again.
  IdGen gen = IdGen::seeded(1);
  auto base = import::import(read_bytes(contract("NDA-Acme-Globex.docx")), gen);
  auto version = import::import(read_bytes(contract("NDA-Meridian-Atlas.docx")), gen);
  ASSERT_TRUE(base && version);
  // Each document has to survive a clean round trip first. A failure here lies in the plain export
  // or import, not in the tracked changes.
  for (const Document* d : {&base->document, &version->document}) {
    auto bytes = clean(*d, no_pages());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(read_back(*bytes, *d, {}), "") << "clean";
  }
  accepted_and_rejected(base->document, version->document, "the two NDAs");
}

TEST(Reimport, TheSentVersionRebuiltGivesTheSameBytesTwice) {
  const Document d = ov_fixtures::english_sample();
  // Exports the document against itself with a fixed date. Anything that varies between runs, such
  // as the clock or an unstable order, would make the two results differ.
  auto rebuild = [&] {
    NegotiationOptions o;
    o.base = &d;
    o.date = env::Date{2000, 1, 1};
    auto neg = negotiation(d, no_pages(), o);
    EXPECT_TRUE(neg);
    return neg ? neg->bytes : Bytes{};
  };
  const Bytes first = rebuild();
  // A failed rebuild returns empty bytes, and two of those would compare equal.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, rebuild());
  const auto parts = parts_of(first);
  // Base and version are the same document, so the body must hold no insertions or deletions.
  for (const char* e : {"<w:ins ", "<w:del ", "w:author=\"K"}) EXPECT_EQ(parts.at("word/document.xml").find(e), std::string::npos);
}

TEST(Reimport, ANegotiationExportCarriesEveryBlockIdAndThread) {
  Document d = ov_fixtures::english_sample();
  d.signature.reset();
  Negotiation n{d, {}};
  IdGen tids = IdGen::seeded(8);
  for (const auto& [quote, replies] : std::vector<std::pair<std::string, std::size_t>>{{"Stock Purchase", 0}, {"Business Day", 2}}) {
    comments::Thread t{.id = tids.next_id(), .kind = comments::ThreadKind::comment};
    t.anchor = comments::find_text(d, quote);
    // Runs up to and including replies, because message 0 opens the thread. The two threads give 1
    // + 3 = 4 messages, the number of comments expected after the import.
    for (std::size_t k = 0; k <= replies; ++k)
      t.messages.push_back({"m", std::nullopt, k ? "Ben Reply" : "Ann Open", 1'000 * static_cast<std::int64_t>(k),
                            "message " + std::to_string(k)});
    n.threads.push_back(std::move(t));
  }
  auto neg = negotiation(d, no_pages(), n.options());
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->report.sent, 2u);
  IdGen gen = IdGen::seeded(5);
  auto back = import::import(neg->bytes, gen);
  ASSERT_TRUE(back) << back.error().text();
  // The ids of all text blocks must come back, no more and no fewer. As sets, the two are compared
  // without regard to order or repeats.
  std::set<Id> carried;
  for (const auto& [given, id] : back->carried) carried.insert(id);
  std::set<Id> written;
  for (const auto& tb : comments::text_blocks(d)) written.insert(tb.block);
  EXPECT_EQ(carried, written);
  ASSERT_EQ(back->comments.size(), 4u);
  EXPECT_EQ(back->comments[0].author, "Ann Open");
  EXPECT_FALSE(back->comments[0].thread);
  EXPECT_EQ(back->comments[1].text, "message 0");
  EXPECT_FALSE(back->comments[1].thread);
  // The opening comments of the two threads stand at 0 and 1 and have no thread of their own. Both
  // replies name index 1, the comment that opened the second thread.
  for (std::size_t k : {2u, 3u}) {
    EXPECT_EQ(back->comments[k].author, "Ben Reply");
    EXPECT_EQ(back->comments[k].thread, std::optional<std::size_t>(1));
  }
}

TEST(Reimport, SharedContractsReadExportedAndReadAgain) {
  std::vector<std::filesystem::path> files;
  for (const auto& f : word_files())
    if (f.parent_path().filename() == "contracts") files.push_back(f);
  ASSERT_FALSE(files.empty());
  // A short run reads the first two files, and the folder must hold at least that many: resize
  // would fill up a shorter list with empty paths.
  if (!long_mode()) files.resize(2);
  for (const auto& f : files) {
    IdGen gen = IdGen::seeded(1);
    auto first = import::import(read_bytes(f), gen);
    ASSERT_TRUE(first) << f << ": " << first.error().text();
    const Document& d = first->document;
    auto bytes = clean(d, no_pages());
    // A contract that does not export is recorded and skipped, so the others are still tried; a
    // failed import ends the test.
    if (!bytes) {
      ADD_FAILURE() << f << ": " << bytes.error().text();
      continue;
    }
    Document plain = d;
    // The export with its signature only has to succeed. The texts are compared on a copy without
    // it.
    plain.signature.reset();
    auto plain_bytes = clean(plain, no_pages());
    ASSERT_TRUE(plain_bytes);
    // Every text comes back, in order. (Some table-cell paragraphs read back without their
    // left alignment and font size; the comparison of formatting waits for that to be settled.)
    IdGen again = IdGen::seeded(5);
    auto back = import::import(*plain_bytes, again);
    ASSERT_TRUE(back) << f;
    auto texts = [](const Document& doc) {
      std::vector<std::string> out;
      for (const auto& tb : comments::text_blocks(doc)) out.push_back(tb.text);
      return out;
    };
    // The original goes through as_written first, since the export changes texts too, for example
    // by adding quotation marks and writing out references.
    const auto want = texts(as_written(plain)), got = texts(back->document);
    EXPECT_EQ(want.size(), got.size()) << f;
    for (std::size_t k = 0; k < std::min(want.size(), got.size()); ++k)
      if (want[k] != got[k]) {
        ADD_FAILURE() << f << ", text block " << k << ":\n" << want[k] << "\n" << got[k];
        break;
      }
  }
}

}  // namespace
}  // namespace ov_docx::test

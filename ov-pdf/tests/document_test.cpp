// Items into the document: clauses and nesting, lists, tables, the title, body paragraphs and
// their local formatting, language, measured styles, numbering preset, house style and notes.

#include <gtest/gtest.h>

#include "ov_pdf/import.hpp"
#include "support.hpp"

namespace ov_pdf::test {
namespace {

// Draft items built by hand go through build_document, and the tests check the blocks, styles,
// house style and report that come back. item() makes a plain 11 pt paragraph whose edges equal
// the left and right of context(), so a test changes just the fields it is about. build() joins
// the two with a fixed seed, and headings() flattens nested clauses into depth and text pairs for
// comparison. The order of the items matters, since a first item may become the title and
// paragraphs after a clause become its children. Language guessing, report notes and error texts
// are called directly, without building a document.
ParagraphItem item(std::string text, double bold = 0, double size = 11) {
  ParagraphItem p;
  p.text = text;
  p.spans = {TextSpan{text, bold >= 0.5}};
  p.size = size;
  p.bold_share = bold;
  p.first_left = p.min_left = 72;
  p.max_right = p.last_right = 520;
  p.first_y = p.last_y = 100;
  p.page_width = 595;
  p.page_height = 842;
  return p;
}

// The edges and body size must stay in step with item(): with 72 and 520 in both places a default
// item has no indent. The line gap is 1.2 × 11 = 13.2, and the setup repeats the page size in
// twentieths of a point, 595.28 × 20 ≈ 11906 and 841.89 × 20 ≈ 16838. Passing false for measured
// turns off local formatting, styles and house style in the result.
BuildContext context(bool measured = true) {
  BuildContext c;
  c.left = 72;
  c.right = 520;
  c.body_size = 11;
  c.line_gap = 13.2;
  c.setup = {11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0};
  c.measured = measured;
  c.page_sizes = {{595.28, 841.89}};
  return c;
}

// Items come in by value and are moved on, so a test can build twice from one vector and change it
// in between. The fixed default seed keeps results repeatable; a test that is about the seed
// passes its own.
ImportedPdf build(std::vector<DraftItem> items, const BuildContext& c = context(), std::uint64_t seed = 9) {
  return build_document(std::move(items), c, 1, false, seed, {});
}

// Depth counts nesting in the finished document from 0, not the number of parts in the marker, so
// "2.1.1" directly under "2." is listed at 1.
std::vector<std::pair<int, std::string>> headings(const ov_model::Document& d) {
  std::vector<std::pair<int, std::string>> o;
  clause_outline(d.blocks, 0, o);
  return o;
}

TEST(BuildDocument, ClausesNestByDepth) {
  // The last clause skips a level: there is no 2.1 for 2.1.1 to sit in, so it has to attach to
  // clause 2 instead of being lost or opening a top-level clause.
  auto r = build({item("1. Definitions", 0.9), item("Body one"), item("1.1 Scope", 0.9), item("Body two"),
                  item("2. Term", 0.9), item("2.1.1 Deep", 0.9), item("Body three")});
  const auto& blocks = r.document.blocks;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(headings(r.document), (std::vector<std::pair<int, std::string>>{
                                     {0, "Definitions"}, {1, "Scope"}, {0, "Term"}, {1, "Deep"}}));
  // get_if gives a pointer that is dereferenced at once, so the size assertion above has to come
  // first; a block of another type would crash the test, not just fail it.
  const auto& first = *blocks[0].get_if<ov_model::Clause>();
  ASSERT_EQ(first.children.size(), 2u);
  EXPECT_EQ(first.children[0].get_if<ov_model::Paragraph>()->plain_text(), "Body one");
  EXPECT_EQ(first.children[1].get_if<ov_model::Clause>()->children[0].get_if<ov_model::Paragraph>()->plain_text(),
            "Body two");
  // The counts cover all depths: four clauses, two of them nested, and the three body paragraphs.
  // Headings are not counted as paragraphs.
  EXPECT_EQ(r.report.clauses, 4u);
  EXPECT_EQ(r.report.paragraphs, 3u);
  // the heading's uniform bold is not kept as a mark
  EXPECT_EQ(first.heading, (std::vector<ov_model::Inline>{ov_model::Text{"Definitions", {}}}));
}

TEST(BuildDocument, SentenceMarkersAndTitles) {
  // An unbolded sentence after a marker is clause text: the heading stays empty and the words
  // become the clause's first child. The same sentence with a bold share of 0.9 becomes the
  // heading. "Agreement" is taken as block 0, which is why the clause is read from block 1.
  auto plain = build({item("Agreement"), item("5. The Seller shall deliver the goods.")});
  const auto& c = *plain.document.blocks[1].get_if<ov_model::Clause>();
  EXPECT_TRUE(c.heading.empty());
  ASSERT_EQ(c.children.size(), 1u);
  EXPECT_EQ(c.children[0].get_if<ov_model::Paragraph>()->plain_text(), "The Seller shall deliver the goods.");
  auto bold = build({item("5. The Seller shall deliver the goods.", 0.9)});
  EXPECT_EQ(ov_model::plain_text(bold.document.blocks[0].get_if<ov_model::Clause>()->heading),
            "The Seller shall deliver the goods.");

  struct Case {
    const char* what;
    std::vector<DraftItem> items;
    std::string first_style;
  };
  // At 81 characters the line is too long to be a title on its length alone. It then needs another
  // sign: a bold share of 0.7, or 13 pt against the body's 11.
  std::string long_line(81, 'x');
  const Case cases[] = {
      {"a plain first line is the title", {item("SHARE PURCHASE AGREEMENT"), item("Body")}, "title"},
      {"a long plain first line is body", {item(long_line), item("Body")}, "body"},
      {"a long bold first line is the title", {item(long_line, 0.7), item("Body")}, "title"},
      {"a long larger first line is the title", {item(long_line, 0, 13), item("Body")}, "title"},
  };
  for (const Case& k : cases) {
    auto r = build(k.items);
    EXPECT_EQ(r.document.blocks[0].get_if<ov_model::Paragraph>()->style, k.first_style) << k.what;
  }
  // Being the first paragraph is not enough for the title style. Here a clause comes before it, so
  // the short plain line stays body text.
  auto after_clause = build({item("1. Scope", 0.9), item("Words")});
  EXPECT_EQ(after_clause.document.blocks[0].get_if<ov_model::Clause>()->children[0].get_if<ov_model::Paragraph>()->style,
            "body");
}

TEST(BuildDocument, ListsTablesAndEmpty) {
  auto r = build({item("Intro words here"), item("(a) first"), item("(b) second"), item("(c) third"),
                  item("(1) numbered"), item("\xE2\x80\xA2 bullet")});
  // Six items give four blocks: the intro, then one list for each run of the same marker kind. (a)
  // to (c) share a list, while (1) and the bullet each start a new one.
  ASSERT_EQ(r.document.blocks.size(), 4u);
  const auto& legal = *r.document.blocks[1].get_if<ov_model::List>();
  EXPECT_EQ(legal.kind, ov_model::ListKind::legal);
  ASSERT_EQ(legal.items.size(), 3u);
  EXPECT_EQ(legal.items[1].blocks[0].get_if<ov_model::Paragraph>()->plain_text(), "second");
  EXPECT_EQ(r.document.blocks[2].get_if<ov_model::List>()->kind, ov_model::ListKind::ordered);
  EXPECT_EQ(r.document.blocks[3].get_if<ov_model::List>()->kind, ov_model::ListKind::bullet);
  EXPECT_EQ(r.report.lists, 3u);

  // Both rows have a bold first cell, so the checks below can tell them apart: the header row
  // loses its bold mark, as the row is already flagged as a header, while "Goods" in the body row
  // keeps Strong.
  TableItem t;
  t.rows = {{{TextSpan{"Name", true}}, {TextSpan{"Price", true}, TextSpan{" "}}},
            {{TextSpan{"Goods", true}}, {}}};
  t.header = true;
  auto tr = build({t, item("(a) item")});
  EXPECT_EQ(tr.report.tables, 1u);
  const auto& table = *tr.document.blocks[0].get_if<ov_model::Table>();
  EXPECT_TRUE(table.rows[0].header);
  EXPECT_FALSE(table.rows[1].header);
  EXPECT_EQ(table.rows[0].cells[0].blocks[0].get_if<ov_model::Paragraph>()->inlines,
            (std::vector<ov_model::Inline>{ov_model::Text{"Name", {}}}));
  EXPECT_EQ(table.rows[1].cells[0].blocks[0].get_if<ov_model::Paragraph>()->inlines,
            (std::vector<ov_model::Inline>{ov_model::Text{"Goods", {ov_model::Mark(ov_model::Mark::Strong{})}}}));
  // A cell without spans still holds a paragraph with one empty text, so code that walks the cells
  // finds a block in it.
  EXPECT_EQ(table.rows[1].cells[1].blocks[0].get_if<ov_model::Paragraph>()->inlines,
            std::vector<ov_model::Inline>{ov_model::Text{}});
  // A table in first place uses up the title's position: the list item after it stays a list, and
  // nothing turns into a clause.
  EXPECT_EQ(headings(tr.document).size(), 0u);
  EXPECT_EQ(tr.document.blocks[1].get_if<ov_model::List>()->kind, ov_model::ListKind::legal) << "no title";

  // No items still give a document with one empty paragraph. That filler is not counted in the
  // report, which stays at 0.
  auto empty = build({});
  ASSERT_EQ(empty.document.blocks.size(), 1u);
  EXPECT_EQ(empty.document.blocks[0].get_if<ov_model::Paragraph>()->inlines, std::vector<ov_model::Inline>{ov_model::Text{}});
  EXPECT_EQ(empty.report.paragraphs, 0u);
}

TEST(BuildDocument, LocalFormattingWhenMeasured) {
  // cont_left is the left edge of the lines after the first, so the one-line cases pass nullopt.
  // last_right is not set here and keeps the 520 from item().
  auto para = [](double first_left, std::optional<double> cont, double min_left, double max_right, std::uint32_t lines) {
    ParagraphItem p = item("Some body text");
    p.first_left = first_left;
    p.cont_left = cont;
    p.min_left = min_left;
    p.max_right = max_right;
    p.lines = lines;
    return p;
  };
  struct Case {
    const char* what;
    ParagraphItem p;
    std::optional<ov_model::Local> want;
  };
  ov_model::Local centred;
  centred.align = ov_model::Align::center;
  ov_model::Local right;
  right.align = ov_model::Align::right;
  ov_model::Local in720;
  in720.indent_left_tw = 720;
  ov_model::Local first360;
  first360.indent_left_tw = 720;
  first360.indent_first_tw = 360;
  // The centred one-liner leaves 250 − 72 = 178 on the left and 520 − 345 = 175 on the right. The
  // five-liner is as even, 188 against 185, but gets no alignment. An indent of 108 − 72 = 36 is
  // kept, while 10 is too small and 181 too large to count as one.
  const Case cases[] = {
      {"centred one-liner", para(250, std::nullopt, 250, 345, 1), centred},
      {"centred five-liner is left", para(260, 260, 260, 335, 5), std::nullopt},
      {"right aligned", para(400, std::nullopt, 400, 520, 1), right},
      {"indented by 36", para(108, 108, 108, 520, 4), in720},
      {"indented by 10", para(82, 82, 82, 520, 4), std::nullopt},
      {"first line 18 further in", para(126, 108, 108, 520, 4), first360},
      {"indented by 181", para(253, 253, 253, 520, 4), std::nullopt},
  };
  for (const Case& c : cases) {
    // The clause in front keeps the case paragraph from being read as a title and puts it in a
    // known place, the clause's first child.
    auto r = build({item("1. Scope", 0.9), c.p});
    const auto& p = *r.document.blocks[0].get_if<ov_model::Clause>()->children[0].get_if<ov_model::Paragraph>();
    EXPECT_EQ(p.local, c.want) << c.what;
    // The same items with measured off must give no local formatting at all, whatever their edges
    // say.
    auto unmeasured = build({item("1. Scope", 0.9), c.p}, context(false));
    EXPECT_EQ(unmeasured.document.blocks[0].get_if<ov_model::Clause>()->children[0].get_if<ov_model::Paragraph>()->local,
              std::nullopt)
        << c.what;
  }
  // A page break is stored on the block that the item becomes. For a body line that is the
  // paragraph; for a numbered heading it is the clause itself, not its heading text or a child.
  ParagraphItem broken = item("After a page break");
  broken.page_break_before = true;
  auto r = build({item("Title"), broken, item("1. Next", 0.9)});
  EXPECT_EQ(r.document.blocks[1].get_if<ov_model::Paragraph>()->local->page_break_before, true);
  ParagraphItem clause_break = item("2. Later", 0.9);
  clause_break.page_break_before = true;
  auto rc = build({item("Title"), clause_break});
  EXPECT_EQ(rc.document.blocks[1].get_if<ov_model::Clause>()->local->page_break_before, true);
}

TEST(BuildDocument, Language) {
  struct Case {
    const char* text;
    const char* lang;
  };
  // The scored texts start with "x ", so their marker words have a space in front. A tie goes to
  // English: "x und the end" has one German word against "the". A lone "und" and a text without
  // marker words give "en" too.
  const Case cases[] = {
      {"x the buyer and the seller shall agree", "en"},
      {"x der vertrag und die parteien the", "de"},
      {"x und the end", "en"},
      {"x les contrat et the", "fr"},
      {"x il contratto acquirente the", "it"},
      {"x contratto der", "fr"},
      {"nothing here", "en"},
      {"und", "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(guess_language({item(c.text)}), c.lang) << c.text;
  // Forty fillers use up the items that are read, so the three German words in item 41 must not
  // change the result.
  std::vector<DraftItem> many(40, item("filler"));
  many.push_back(item("x der die und"));
  EXPECT_EQ(guess_language(many), "en") << "only the first forty items count";
}

TEST(BuildDocument, SameItemsAndSeedGiveTheSameDocument) {
  std::vector<DraftItem> items{item("Agreement"), item("1. Scope", 0.9), item("Words"), item("(a) one")};
  // Equality covers the whole document, including what is derived from the seed. That is why seed
  // 4 must give a different document although the items are the same, and why other tests compare
  // single parts.
  auto a = build(items, context(), 3);
  auto b = build(items, context(), 3);
  EXPECT_EQ(a.document, b.document);
  auto c = build(items, context(), 4);
  EXPECT_NE(a.document, c.document);
  EXPECT_TRUE(a.document.check().has_value());
}

// ---- Measured styles ------------------------------------------------------------------------

TEST(MeasuredStyles, BodyStyle) {
  struct Case {
    const char* what;
    std::string font;
    double body, gap;
    std::optional<ov_model::StyleDef> want;
  };
  // Each case sets just the fields it expects on a default StyleDef. The comparison is on the
  // whole struct, so a field that is measured without being expected fails the case.
  auto def = [](auto f) {
    ov_model::StyleDef d;
    f(d);
    return std::optional<ov_model::StyleDef>(d);
  };
  // Sizes are in half-points and held between 8 and 16 pt in these cases: 10.5 gives 21, 7 gives
  // 16 and 20 gives 32. The size cases keep the gap at 1.2 × body, for example 12.6 / 10.5, so
  // that line spacing stays out of the result. Gaps of 1.2 and 1.25 set no spacing, while 1.05 and
  // 1.5 do.
  const Case cases[] = {
      {"Liberation Serif 11 at 1.2", "Liberation Serif", 11, 13.2, std::nullopt},
      {"10.5 pt", "Liberation Serif", 10.5, 12.6, def([](auto& d) { d.size_hpt = 21; })},
      {"7 pt", "Liberation Serif", 7, 8.4, def([](auto& d) { d.size_hpt = 16; })},
      {"20 pt", "Liberation Serif", 20, 24, def([](auto& d) { d.size_hpt = 32; })},
      {"1.5 × body", "Liberation Serif", 11, 16.5, def([](auto& d) { d.line = ov_model::LineSpacing::auto_(313); })},
      {"1.25 × body", "Liberation Serif", 11, 13.75, std::nullopt},
      {"1.05 × body", "Liberation Serif", 11, 11.55, def([](auto& d) { d.line = ov_model::LineSpacing::auto_(240); })},
      {"Carlito", "Carlito", 11, 13.2, def([](auto& d) { d.font = "Carlito"; })},
  };
  for (const Case& c : cases) {
    BuildContext ctx = context();
    ctx.font = c.font;
    ctx.body_size = c.body;
    ctx.line_gap = c.gap;
    auto r = build({item("Words")}, ctx);
    // Measurements that match the built-in style leave no "body" entry at all, so the lookup uses
    // find, and a missing entry is read as nullopt.
    auto it = r.document.styles.defs.find("body");
    std::optional<ov_model::StyleDef> got;
    if (it != r.document.styles.defs.end()) got = it->second;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// Two paragraphs per gap sample, `gap` points apart beyond the wrapped-line gap.
std::vector<DraftItem> gapped(std::vector<double> gaps) {
  std::vector<DraftItem> out;
  double y = 100;
  ParagraphItem first = item("Words");
  first.first_y = first.last_y = y;
  out.push_back(first);
  for (double g : gaps) {
    // 13.2 must equal the line gap in context(), because the space after a paragraph is what is
    // left beyond it. With gaps of 6 the baselines are 100, 119.2, 138.4 and 157.6.
    y += 13.2 + g;
    ParagraphItem p = item("Words");
    p.first_y = p.last_y = y;
    out.push_back(p);
  }
  return out;
}

TEST(MeasuredStyles, SpaceAfterAndAlignment) {
  // 6 pt becomes 6 × 20 = 120. 2 pt would be 40 but is raised to 80, and 10 pt leaves the field
  // unset.
  for (auto [gap, want] : {std::pair{6.0, std::optional<std::int32_t>(120)}, std::pair{10.0, std::optional<std::int32_t>()},
                           std::pair{2.0, std::optional<std::int32_t>(80)}}) {
    auto r = build(gapped({gap, gap, gap}));
    auto it = r.document.styles.defs.find("body");
    EXPECT_EQ(it == r.document.styles.defs.end() ? std::nullopt : it->second.space_after_tw, want) << gap;
  }
  auto ends = [](std::vector<double> e) {
    ParagraphItem p = item("Words");
    p.line_ends = e;
    // line_ends holds the right ends of the wrapped lines without the paragraph's last line, which
    // may end anywhere, so the line count is one higher.
    p.lines = static_cast<std::uint32_t>(e.size() + 1);
    return p;
  };
  struct Case {
    std::vector<double> ends;
    bool left;
  };
  // With the right edge at 520, three short ends are too few to decide. Three short ends out of
  // four give left alignment, and two out of four do not.
  for (const Case& c : {Case{{400, 400, 400}, false}, Case{{400, 400, 400, 518}, true}, Case{{400, 400, 517, 519}, false}}) {
    auto r = build({item("Title"), ends(c.ends)});
    auto it = r.document.styles.defs.find("body");
    bool left = it != r.document.styles.defs.end() && it->second.align == ov_model::Align::left;
    EXPECT_EQ(left, c.left) << c.ends.size();
  }
}

TEST(MeasuredStyles, TitleAndHeadings) {
  ParagraphItem title = item("AGREEMENT", 0, 16);
  // From 250 to 345 the middle is 297.5, close to the text area's (72 + 520) / 2 = 296, so title
  // and headings are measured as centred.
  title.first_left = title.min_left = 250;
  title.max_right = title.last_right = 345;
  title.colour = "#1f3864";
  std::vector<DraftItem> items{title};
  for (int i = 1; i <= 3; ++i) {
    ParagraphItem h = item(std::to_string(i) + ". Heading", 0.9, 14);
    h.first_left = h.min_left = 250;
    h.max_right = h.last_right = 345;
    items.push_back(h);
  }
  auto r = build(items);
  const auto& defs = r.document.styles.defs;
  ov_model::StyleDef t;
  t.align = ov_model::Align::center;
  t.color = "#1f3864";
  EXPECT_EQ(defs.at("title"), t) << "16 pt is the built-in size";
  ov_model::StyleDef h1;
  h1.size_hpt = 28;
  h1.align = ov_model::Align::center;
  EXPECT_EQ(defs.at("heading1"), h1);
  // There is no second-level clause to measure, so no entry may appear for that level.
  EXPECT_EQ(defs.count("heading2"), 0u);

  for (DraftItem& it : items)
    if (auto* p = std::get_if<ParagraphItem>(&it); p && p->text != "AGREEMENT") {
      // Only the shares change; the spans keep the bold set by item(). The heading style must
      // follow the shares. Bold is expected as an explicit false, since leaving it unset would
      // mean the built-in value.
      p->bold_share = 0;
      p->italic_share = 0.7;
    }
  auto plain = build(items);
  EXPECT_EQ(plain.document.styles.defs.at("heading1").bold, false);
  EXPECT_EQ(plain.document.styles.defs.at("heading1").italic, true);
}

TEST(MeasuredStyles, NumberingPresetAndHouseStyle) {
  auto preset_levels = [](std::vector<DraftItem> items) {
    auto r = build(std::move(items));
    // 99 stands for a missing house style, so it cannot be mistaken for 0, which means a house
    // style without clause levels of its own.
    return r.document.house ? r.document.house->clauses.size() : 99u;
  };
  // Two "Article" headings are enough for the US preset even though five plain numbers outnumber
  // them. A single § or "Section" marker is not, as the two checks further down show.
  std::vector<DraftItem> us{item("Article 1 Sale", 0.9), item("Article 2 Price", 0.9)};
  for (int i = 1; i <= 5; ++i) us.push_back(item(std::to_string(i) + ". Part", 0.9));
  auto r = build(us);
  ASSERT_TRUE(r.document.house.has_value());
  EXPECT_EQ(r.document.house->clauses, ov_model::house::NumberingPreset(ov_model::house::NumberingPreset::UsArticle).levels());
  EXPECT_EQ(preset_levels({item("\xC2\xA7 1 Kauf", 0.9), item("Words")}), 0u) << "one occurrence: decimal";
  EXPECT_EQ(preset_levels({item("1. A", 0.9), item("1.1 B", 0.9), item("Section 5 C", 0.9)}), 0u);

  // The pointer is used in the next lines, so a missing note has to stop the test here.
  const Note* n = r.report.find("pdf-layout");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->effect, Effect::kept);
  EXPECT_EQ(n->title, "page size, margins and typography");
  EXPECT_EQ(r.document.house->source, "pdf-layout");
  EXPECT_EQ(r.document.house->setup, context().setup);

  // The note text is put together from the measured values, so a font and size other than the
  // defaults show that both reach it.
  BuildContext a4 = context();
  a4.font = "Carlito";
  a4.body_size = 10.5;
  auto carlito = build({item("Words")}, a4);
  EXPECT_EQ(carlito.report.find("pdf-layout")->text,
            "Preserved A4 page geometry, margins, Carlito (10.5 pt), alignment and clause numbering style. "
            "Switch to Original PDF in the right pane to compare pixel-for-pixel.");

  // A page this narrow gets neither a house style nor the layout note. The measured styles do not
  // depend on that: 10 pt still arrives as 20 half-points.
  BuildContext narrow = context();
  narrow.setup = {1728, 16838, 1418, 720, 1531, 720, 709, 709, 0};  // 1.2 inches wide
  narrow.body_size = 10;
  auto n2 = build({item("Words")}, narrow);
  EXPECT_FALSE(n2.document.house.has_value());
  EXPECT_EQ(n2.report.find("pdf-layout"), nullptr);
  EXPECT_EQ(n2.document.styles.defs.at("body").size_hpt, 20u) << "the styles stay";

  // The same items gave a full preset above, so the empty results here come from the measured flag
  // alone.
  auto unmeasured = build(us, context(false));
  EXPECT_FALSE(unmeasured.document.house.has_value());
  EXPECT_TRUE(unmeasured.document.styles.defs.empty());
  EXPECT_TRUE(unmeasured.report.notes.empty());
}

// ---- Report ---------------------------------------------------------------------------------

TEST(Report, NotesCountAndKeepThreeShortExamples) {
  // Notes are merged by their id: the second call raises the count, but the title and effect of
  // the first call stay. Its example is not added again, because the first one has the same text
  // once runs of white space are reduced to one space.
  ImportReport r;
  r.note("pdf-images", Effect::left, "first title", "first text", "  one   two\tthree ");
  r.note("pdf-images", Effect::kept, "second title", "second text", "one two three");
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].count, 2u);
  EXPECT_EQ(r.notes[0].title, "first title");
  EXPECT_EQ(r.notes[0].effect, Effect::left);
  EXPECT_EQ(r.notes[0].examples, std::vector<std::string>{"one two three"});
  // An example of 100 characters is cut to 79 plus an ellipsis, which makes 80 in all.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
  r.note("pdf-images", Effect::left, "", "", hundred);
  EXPECT_EQ(r.notes[0].examples[1], hundred.substr(0, 79) + "\xE2\x80\xA6");
  // A blank example adds to the count but takes none of the three places, so "third" still fits
  // and "fourth" does not. The count ends at 2 + 4 = 6.
  r.note("pdf-images", Effect::left, "", "", "   ");
  r.note("pdf-images", Effect::left, "", "", "third");
  r.note("pdf-images", Effect::left, "", "", "fourth");
  EXPECT_EQ(r.notes[0].examples.size(), 3u);
  EXPECT_EQ(r.notes[0].examples[2], "third");
  EXPECT_EQ(r.notes[0].count, 6u);
  // Each ä takes two bytes, so cutting by bytes could split one. 79 characters of 2 bytes and an
  // ellipsis of 3 give 161 bytes.
  std::string umlauts;
  for (int i = 0; i < 81; ++i) umlauts += "\xC3\xA4";
  r.note("pdf-chrome", Effect::kept, "", "", umlauts);
  EXPECT_EQ(r.notes[1].examples[0].size(), 79u * 2 + 3) << "characters, not bytes";
  EXPECT_EQ(effect_name(Effect::changed), "changed");
}

// The detail string shows up in the Unreadable text, after the colon. The other two kinds are
// fixed sentences and are built here with an empty detail.
TEST(Report, ErrorTexts) {
  EXPECT_EQ((PdfError{PdfError::Kind::Encrypted, {}}).text(),
            "This PDF is password-protected and cannot be opened directly.");
  EXPECT_EQ((PdfError{PdfError::Kind::NoPages, {}}).text(), "This PDF has no pages.");
  EXPECT_EQ((PdfError{PdfError::Kind::Unreadable, "no objects found"}).text(),
            "This PDF could not be read: no objects found");
}

}  // namespace
}  // namespace ov_pdf::test

/*
 * Checks the numbering pass over a whole document: clause numbers, footnote numbers, list labels
 * and the texts of cross-references. Each test builds a tree with the short builders, calls
 * numbers() once and queries the result by id. That one walk advances the counters in reading
 * order and records a target for the ids it meets, and cross-reference texts and page anchors are
 * then read from those targets. House levels change how clauses count and print, and the document
 * language changes the labels of legal lists.
 */
#include "ov_model/numbering.hpp"

#include <gtest/gtest.h>

#include "doc_builders.hpp"

using namespace build;

namespace {

// A missing clause yields a visible marker, so a failure can be told apart from an empty number.
std::string clause_of(const Numbers& n, int id) {
  auto c = n.clause(mkid(id));
  return c ? std::string(*c) : "<none>";
}

// Keeps two failures apart: an id without a target, and a target of another kind than a legal list
// item.
std::string reference_of(const Numbers& n, int id) {
  const Target* t = n.target(mkid(id));
  if (!t) return "<none>";
  if (const auto* i = t->get_if<Target::Item>()) return i->reference;
  return "<not an item>";
}

std::string label_of(const Numbers& n, int id) {
  auto l = n.label(mkid(id));
  return l ? std::string(*l) : "<none>";
}

// Zero can stand for "no footnote" because the numbers start at 1.
std::uint64_t footnote_of(const Numbers& n, int id) { return n.footnote(mkid(id)).value_or(0); }

// A null restart_after leaves the usual restart under each new parent, while zero means the
// counter runs on without restarting.
house::Level level(const char* text, std::uint32_t start = 1, std::optional<std::uint8_t> restart_after = std::nullopt) {
  house::Level l;
  l.format = "decimal";
  l.text = text;
  l.start = start;
  l.restart_after = restart_after;
  return l;
}

// Sets a house even when the list is empty, so that a house without levels can be tested apart
// from no house.
Document with_levels(Document d, std::vector<house::Level> levels) {
  house::House h;
  h.clauses = std::move(levels);
  d.house = h;
  return d;
}

}  // namespace

TEST(Numbering, FootnotesWithoutClausesInReadingOrder) {
  // 1: first paragraph; 2 holds 3 (a footnote in a footnote follows its holder); 4 in a list
  // item; 5 in a table cell; 6 in the signature block's introduction, after everything.
  Document d = D({Block(P(1, {T("a"), Fn(10, {PT(11, "one")})})),
                  Block(P(2, {Fn(20, {P(21, {T("two"), Fn(22, {PT(23, "three")})})})})),
                  L(3, ListKind::bullet, {I(30, {Block(P(31, {Fn(32, {PT(33, "four")})}))})}),
                  Tab(4, {R(40, {Ce(41, {Block(P(42, {Fn(43, {PT(44, "five")})}))})})})});
  d.signature = SignatureBlock{mkid(50), P(51, {Fn(52, {PT(53, "six")})}), {Signatory{mkid(54), "A", "", "", std::nullopt}}};
  const Numbers n = d.numbers();
  EXPECT_EQ(footnote_of(n, 10), 1u);
  EXPECT_EQ(footnote_of(n, 20), 2u);
  EXPECT_EQ(footnote_of(n, 22), 3u);
  EXPECT_EQ(footnote_of(n, 32), 4u);
  EXPECT_EQ(footnote_of(n, 43), 5u);
  EXPECT_EQ(footnote_of(n, 52), 6u);
  for (const auto& [id, t] : n.targets) EXPECT_FALSE(t.is<Target::Clause>()) << id;
  // Paragraphs are registered as targets although they have no number. This lets a reference to
  // one be told apart from a reference to an unknown id.
  EXPECT_TRUE(n.target(mkid(11))->is<Target::Unnumbered>());
  EXPECT_TRUE(n.target(mkid(51))->is<Target::Unnumbered>());
  EXPECT_TRUE(n.target(mkid(50))->is<Target::Unnumbered>());
  // The number belongs to the footnote's own id, 10, and not to the paragraph inside it.
  EXPECT_FALSE(n.footnote(mkid(11)));
  EXPECT_EQ(n.lang, "en");
  EXPECT_FALSE(n.levels);
  // Nine counters exist from the start, even if the document has no clause.
  EXPECT_EQ(n.counters, std::vector<std::uint64_t>(9, 0));
}

TEST(Numbering, PlainClauseNumbers) {
  // Paragraphs, lists, tables and figures between clauses neither count nor restart.
  Document d = D({Block(PT(1, "intro")),
                  CT(10, "One"),
                  L(2, ListKind::ordered, {IT(3, "x")}),
                  C(20, {T("Two"), Fn(21, {PT(22, "heading note")})},
                    {Block(P(23, {Fn(24, {PT(25, "body note")})})), CT(26, "Two one"), Block(PT(27, "p")),
                     CT(28, "Two two", {CT(29, "deep")})}),
                  Tab(4, {R(5, {CeT(6, "c")})}),
                  Fig(7, "f"),
                  CT(30, "Three")});
  const Numbers n = d.numbers();
  EXPECT_EQ(clause_of(n, 10), "1");
  EXPECT_EQ(clause_of(n, 20), "2");
  EXPECT_EQ(clause_of(n, 26), "2.1");
  EXPECT_EQ(clause_of(n, 28), "2.2");
  // The depth-1 counter stands at 2 when this clause is reached and its own counter starts afresh,
  // which gives 2.2.1.
  EXPECT_EQ(clause_of(n, 29), "2.2.1");
  EXPECT_EQ(clause_of(n, 30), "3");
  EXPECT_EQ(clause_of(n, 1), "<none>");
  // The heading's footnotes come before the body's.
  EXPECT_EQ(footnote_of(n, 21), 1u);
  EXPECT_EQ(footnote_of(n, 24), 2u);
  const auto* c = n.target(mkid(29))->get_if<Target::Clause>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->depth, 2u);
  EXPECT_EQ(c->title, "deep");
  // Without house levels no separate labels are stored, and clause_label() gives the plain number
  // instead.
  EXPECT_TRUE(n.clause_labels.empty());
  EXPECT_EQ(n.clause_label(mkid(28)), "2.2");
  EXPECT_TRUE(n.target(mkid(7))->is<Target::Unnumbered>());
}

TEST(Numbering, TitleIsTrimmedPlainTextOfHeading) {
  Document d = D({C(1, {T("  Pay"), Xref{mkid(9), XrefForm::number, std::nullopt, std::nullopt}, HardBreak{},
                        T("ment \u00a0")}),
                  C(2, {T(" \u2003 ")}), C(3, {})});
  const Numbers n = d.numbers();
  // The cross-reference has no stored text and adds nothing, so "Pay" meets the line break
  // directly. Trimming takes the no-break space at the end but leaves the newline inside.
  EXPECT_EQ(n.target(mkid(1))->get_if<Target::Clause>()->title, "Pay\nment");
  // An em space counts as white space too, so this heading is as empty as one without inlines.
  EXPECT_EQ(n.target(mkid(2))->get_if<Target::Clause>()->title, "");
  EXPECT_EQ(n.target(mkid(3))->get_if<Target::Clause>()->title, "");
}

TEST(Numbering, HouseLevelsRestartAndStart) {
  // A {A1, A2}, B {B1}: B1 is 2.1, or 2.3 when level 1 never restarts (restart_after 0).
  auto doc = [] {
    return D({CT(1, "A", {CT(2, "A1"), CT(3, "A2")}), CT(4, "B", {CT(5, "B1")})});
  };
  {
    const Numbers n = with_levels(doc(), {level("%1."), level("%1.%2")}).numbers();
    // The level prints "1.", but the clause number drops the closing full stop; clause_label()
    // below keeps it.
    EXPECT_EQ(clause_of(n, 1), "1");
    EXPECT_EQ(clause_of(n, 3), "1.2");
    EXPECT_EQ(clause_of(n, 5), "2.1");
    EXPECT_EQ(n.clause_label(mkid(1)), "1.");
    EXPECT_EQ(n.clause_label(mkid(5)), "2.1");
    ASSERT_TRUE(n.levels);
    EXPECT_EQ(n.levels->size(), 2u);
  }
  {
    const Numbers n = with_levels(doc(), {level("%1."), level("%1.%2", 1, 0)}).numbers();
    // The second counter reaches 2 under A and goes on to 3 under B, while the first has moved to
    // 2.
    EXPECT_EQ(clause_of(n, 5), "2.3");
  }
  {
    const Numbers n = with_levels(doc(), {level("%1.", 5), level("%1.%2")}).numbers();
    EXPECT_EQ(clause_of(n, 1), "5");
    EXPECT_EQ(clause_of(n, 4), "6");
    // The start value 5 belongs to the outer level alone: the second clause is 6, and its child
    // starts again from its own level's 1.
    EXPECT_EQ(clause_of(n, 5), "6.1");
  }
  {
    // An empty list of levels is plain numbering.
    const Numbers n = with_levels(doc(), {}).numbers();
    EXPECT_FALSE(n.levels);
    EXPECT_EQ(clause_of(n, 5), "2.1");
  }
}

TEST(Numbering, HouseLevelRestartAfterDepth) {
  // Level 2 restarts only after clauses of depth below 1: it runs on under 1.2 and starts
  // again under 2.1.
  Document d = with_levels(
      D({CT(1, "1", {CT(2, "1.1", {CT(3, "a"), CT(4, "b")}), CT(5, "1.2", {CT(6, "c")})}),
         CT(7, "2", {CT(8, "2.1", {CT(9, "d")})})}),
      {level("%1"), level("%1.%2"), level("%1.%2.%3", 1, 1)});
  const Numbers n = d.numbers();
  EXPECT_EQ(clause_of(n, 4), "1.1.2");
  // Items a and b took 1 and 2 under 1.1. Clause 1.2 has depth 1, which is not below the limit of
  // 1, so c goes on to 3.
  EXPECT_EQ(clause_of(n, 6), "1.2.3");
  // Clause 2 has depth 0, below the limit, so the third counter starts again at 1.
  EXPECT_EQ(clause_of(n, 9), "2.1.1");
}

TEST(Numbering, HouseCountersGrowForDeepClauses) {
  std::vector<Block> inner;
  // Builds from the inside out: 12 is the deepest clause and 1 the outermost. The vector is
  // cleared after the move because a moved-from vector has no promised content.
  for (int k = 12; k >= 1; --k) {
    std::vector<Block> children = std::move(inner);
    inner.clear();
    inner.push_back(CT(k, "c", std::move(children)));
  }
  const Numbers n = with_levels(D(std::move(inner)), {level("%1")}).numbers();
  // The nine initial counters grow to twelve, one for each nested clause.
  EXPECT_EQ(n.counters.size(), 12u);
  // Past the last level the label joins the counters with full stops.
  EXPECT_EQ(n.clause_label(mkid(3)), "1.1.1");
}

TEST(Numbering, BulletAndOrderedLabels) {
  Document d = D({L(1, ListKind::bullet, {IT(2, "a"), IT(3, "b")}, "dash"),
                  L(4, ListKind::bullet, {IT(5, "a")}),
                  L(6, ListKind::ordered, {IT(7, "a"), IT(8, "b")})});
  const Numbers n = d.numbers();
  // The list's "dash" style prints an en dash; a bullet list with no style named prints the round
  // bullet.
  EXPECT_EQ(label_of(n, 2), "\u2013");
  EXPECT_EQ(label_of(n, 3), "\u2013");
  EXPECT_EQ(label_of(n, 5), "\u2022");
  EXPECT_EQ(label_of(n, 7), "1.");
  EXPECT_EQ(label_of(n, 8), "2.");
  // An ordered item shows "2." in the margin but is no numbered target, so a reference by number
  // reports a problem instead of using the label.
  EXPECT_TRUE(n.target(mkid(8))->is<Target::Unnumbered>());
  EXPECT_EQ(n.xref_text(Xref{mkid(8), XrefForm::number, {}, {}}).problem(), RefProblem::NoNumber);
  EXPECT_EQ(label_of(n, 1), "<none>");
}

namespace {

// Clause 3.2 holding a legal list four levels deep, and one legal list outside clauses.
Document legal_doc(const std::string& lang) {
  // Here base is the list's id, base + 1 its single item and base + 500 that item's paragraph. New
  // bases must keep these three ranges apart, since a later entry with the same id replaces the
  // earlier one.
  auto nested = [](int base, std::vector<Block> deeper) {
    std::vector<Block> blocks{Block(PT(base + 500, "x"))};
    for (auto& b : deeper) blocks.push_back(std::move(b));
    return L(base, ListKind::legal, {I(base + 1, std::move(blocks))});
  };
  // The deepest list is made first, because each list is copied into its holder when the holder is
  // built.
  Block l4 = nested(140, {});
  Block l3 = nested(130, {l4});
  Block l2 = nested(120, {l3});
  Block list = L(100, ListKind::legal,
                 {I(101, {Block(PT(601, "a")), l2}), IT(102, "b")});
  return D({CT(1, "One"), CT(2, "Two"),
            CT(3, "Three", {CT(31, "Three one"), CT(32, "Three two", {list})}),
            L(200, ListKind::legal, {IT(201, "outside")})},
           lang);
}

}  // namespace

TEST(Numbering, LegalListsByLanguage) {
  struct Case {
    std::string lang;
    std::vector<std::string> labels;      // items 101, 102, 121, 131, 141
    std::vector<std::string> references;  // the same items, then the one outside clauses
  };
  const std::vector<Case> cases = {
      {"en", {"(a)", "(b)", "(i)", "(A)", "(a)"},
       {"3.2(a)", "3.2(b)", "3.2(a)(i)", "3.2(a)(i)(A)", "3.2(a)(i)(A)(a)", "(a)"}},
      {"de", {"a.", "b.", "1.", "i.", "a."},
       {"3.2 lit. a", "3.2 lit. b", "3.2 lit. a Ziff. 1", "3.2 lit. a Ziff. 1 i", "3.2 lit. a Ziff. 1 i lit. a",
        "lit. a"}},
      {"fr", {"a.", "b.", "1.", "i.", "a."},
       {"3.2 let. a", "3.2 let. b", "3.2 let. a ch. 1", "3.2 let. a ch. 1 i", "3.2 let. a ch. 1 i let. a", "let. a"}},
      {"it", {"a.", "b.", "1.", "i.", "a."},
       {"3.2 lett. a", "3.2 lett. b", "3.2 lett. a n. 1", "3.2 lett. a n. 1 i", "3.2 lett. a n. 1 i lett. a",
        "lett. a"}},
      // Only exactly "en" is English; anything else takes the German words.
      {"en-GB", {"a.", "b.", "1.", "i.", "a."},
       {"3.2 lit. a", "3.2 lit. b", "3.2 lit. a Ziff. 1", "3.2 lit. a Ziff. 1 i", "3.2 lit. a Ziff. 1 i lit. a",
        "lit. a"}},
      {"EN", {"a.", "b.", "1.", "i.", "a."},
       {"3.2 lit. a", "3.2 lit. b", "3.2 lit. a Ziff. 1", "3.2 lit. a Ziff. 1 i", "3.2 lit. a Ziff. 1 i lit. a",
        "lit. a"}},
      {"", {"a.", "b.", "1.", "i.", "a."},
       {"3.2 lit. a", "3.2 lit. b", "3.2 lit. a Ziff. 1", "3.2 lit. a Ziff. 1 i", "3.2 lit. a Ziff. 1 i lit. a",
        "lit. a"}},
  };
  // The order must match the label and reference columns, which are read by the same index.
  const int items[] = {101, 102, 121, 131, 141};
  for (const auto& c : cases) {
    SCOPED_TRACE("lang " + c.lang);
    const Numbers n = legal_doc(c.lang).numbers();
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(label_of(n, items[k]), c.labels[k]);
      EXPECT_EQ(reference_of(n, items[k]), c.references[k]);
      EXPECT_EQ(n.target(mkid(items[k]))->get_if<Target::Item>()->label, c.labels[k]);
    }
    // The sixth reference belongs to the list outside clauses, so no clause number precedes it.
    EXPECT_EQ(reference_of(n, 201), c.references[5]);
    EXPECT_TRUE(n.target(mkid(100))->is<Target::Unnumbered>());
  }
}

TEST(Numbering, LegalListInsideBulletItemStartsAtLevelOne) {
  // The bullet list counts as one level of nesting, so the legal list inside it takes the second
  // form, "(i)" or "1.". The bullet item itself adds nothing to the reference, which goes straight
  // from clause 1 to "(i)".
  for (const auto& [lang, label, reference] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"en", "(i)", "1(i)"},
                                                                      {"de", "1.", "1 Ziff. 1"}}) {
    Document d = D({CT(1, "c", {L(2, ListKind::bullet,
                                  {I(3, {Block(PT(4, "b")), L(5, ListKind::legal, {IT(6, "x")})})})})},
                   lang);
    const Numbers n = d.numbers();
    EXPECT_EQ(label_of(n, 6), label);
    EXPECT_EQ(reference_of(n, 6), reference);
  }
}

TEST(Numbering, LegalLabelsPastTheAlphabet) {
  std::vector<ListItem> items, inner_items;
  for (int i = 1; i <= 27; ++i) items.push_back(IT(100 + i, "x"));
  for (int i = 1; i <= 4; ++i) inner_items.push_back(IT(200 + i, "y"));
  // The inner list must go into the first item before the outer items are moved into the document.
  items[0].blocks.push_back(L(300, ListKind::legal, std::move(inner_items)));
  const Numbers n = D({L(1, ListKind::legal, std::move(items))}).numbers();
  // Item 27 comes after z and doubles the letter. The inner items have their own count, so the
  // fourth is "(iv)" under "(a)".
  EXPECT_EQ(label_of(n, 127), "(aa)");
  EXPECT_EQ(label_of(n, 204), "(iv)");
  EXPECT_EQ(reference_of(n, 204), "(a)(iv)");
}

TEST(Numbering, LettersAndRoman) {
  const std::vector<std::tuple<std::uint64_t, std::string, std::string>> cases = {
      {0, "", ""},         {1, "a", "i"},         {4, "d", "iv"},       {9, "i", "ix"},
      {26, "z", "xxvi"},   {27, "aa", "xxvii"},   {28, "bb", "xxviii"}, {53, "aaa", "liii"},
      {1994, "", "mcmxciv"}, {4000, "", "mmmm"}};
  for (const auto& [n, l, r] : cases) {
    // The table leaves the letters of these two values blank. By the repeating rule 1994 would be
    // the letter r written 77 times, so just the roman form is compared.
    if (n != 1994 && n != 4000) {
      EXPECT_EQ(numbering::letters(n), l) << n;
    }
    EXPECT_EQ(numbering::roman(n), r) << n;
  }
}

namespace {

Document xref_doc() {
  // One clause holds a target of several kinds: a footnote, a paragraph, a legal item, a table, a
  // row and a cell. The second clause has a heading of white space, so it has a number but no
  // title.
  Document d = D({CT(10, "Payment",
                     {Block(P(11, {T("p"), Fn(12, {PT(13, "n")})})), L(14, ListKind::legal, {IT(15, "x")}),
                      Tab(16, {R(17, {CeT(18, "c")})})}),
                  C(20, {T(" \t")})});
  d.signature = SignatureBlock{mkid(30), PT(31, "Signed"), {Signatory{mkid(32), "A", "B", "C", std::nullopt}}};
  return d;
}

}  // namespace

TEST(Numbering, CrossReferenceTexts) {
  using F = XrefForm;
  using P = RefProblem;
  // Inside this test P names the problem type and hides the paragraph builder of the same name. A
  // page reference yields a marker without a number, and the same marker serves for each target
  // that exists.
  const XrefText page{XrefText::Page{}};
  auto txt = [](std::string s) { return XrefText{std::move(s)}; };
  auto bad = [](RefProblem p) { return XrefText{p}; };
  struct Case {
    int target;
    XrefText number, title, number_title, page;
  };
  const std::vector<Case> cases = {
      {10, txt("1"), txt("Payment"), txt("1 (Payment)"), page},
      {20, txt("2"), bad(P::NoTitle), txt("2"), page},                       // blank heading
      {12, txt("1"), bad(P::NoTitle), txt("1"), page},                       // footnote
      {15, txt("1(a)"), bad(P::NoTitle), txt("1(a)"), page},                 // legal item
      {11, bad(P::NoNumber), bad(P::NoTitle), bad(P::NoNumber), page},       // paragraph
      {16, bad(P::NoNumber), bad(P::NoTitle), bad(P::NoNumber), page},       // table
      {17, bad(P::NoNumber), bad(P::NoTitle), bad(P::NoNumber), page},       // row, to its table
      {18, bad(P::NoNumber), bad(P::NoTitle), bad(P::NoNumber), page},       // cell, to its table
      {32, bad(P::NoNumber), bad(P::NoTitle), bad(P::NoNumber), page},       // signatory
      {99, bad(P::Missing), bad(P::Missing), bad(P::Missing), bad(P::Missing)},
  };
  const Numbers n = xref_doc().numbers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(n.xref_text(Xref{mkid(c.target), F::number, {}, {}}), c.number);
    EXPECT_EQ(n.xref_text(Xref{mkid(c.target), F::title, {}, {}}), c.title);
    EXPECT_EQ(n.xref_text(Xref{mkid(c.target), F::number_title, {}, {}}), c.number_title);
    EXPECT_EQ(n.xref_text(Xref{mkid(c.target), F::page, {}, {}}), c.page);
  }
}

TEST(Numbering, ReferenceIntoAnotherDocument) {
  const Numbers n = xref_doc().numbers();
  for (auto form : {XrefForm::number, XrefForm::title, XrefForm::page}) {
    // With another document named, the id is not judged against this one: 99 is unknown here, yet
    // the stored text "7.1" is used.
    EXPECT_EQ(n.xref_text(Xref{mkid(99), form, "deal-doc", "7.1"}), XrefText{std::string("7.1")});
    // Clause 10 exists here, but its number must not leak into a reference to another document.
    // With no stored text the result is an ellipsis.
    EXPECT_EQ(n.xref_text(Xref{mkid(10), form, "deal-doc", std::nullopt}), XrefText{std::string("\u2026")});
  }
}

TEST(Numbering, AliasesAndPageAnchors) {
  const Numbers n = xref_doc().numbers();
  // Rows and cells lead to their table and a signatory to the signature block, so a page reference
  // to them lands on the enclosing block. A paragraph is its own anchor.
  EXPECT_EQ(n.page_anchor(mkid(17)), mkid(16));
  EXPECT_EQ(n.page_anchor(mkid(18)), mkid(16));
  EXPECT_EQ(n.page_anchor(mkid(32)), mkid(30));
  EXPECT_EQ(n.page_anchor(mkid(11)), mkid(11));
  EXPECT_EQ(n.page_anchor(mkid(99)), std::nullopt);
  EXPECT_EQ(n.target(mkid(32)), n.target(mkid(30)));
  // Lookups by exact id: an alias has no clause or footnote number of its own.
  EXPECT_FALSE(n.clause(mkid(17)));
  EXPECT_FALSE(n.footnote(mkid(17)));
  // The footnote lies inside clause 10 and is referred to by number, but that does not give it a
  // clause number.
  EXPECT_FALSE(n.clause(mkid(12)));
  // The three aliases are the row, the cell and the signatory.
  EXPECT_EQ(n.aliases.size(), 3u);
}

TEST(Numbering, LastRegistrationWins) {
  // The same id on a clause and, later, on a paragraph: the paragraph's entry stands.
  Document d = D({CT(1, "A"), Block(PT(1, "p"))});
  const Numbers n = d.numbers();
  EXPECT_TRUE(n.target(mkid(1))->is<Target::Unnumbered>());
  // The later entry replaces the whole target, so the clause number 1 is gone too and cannot be
  // read by mistake.
  EXPECT_FALSE(n.clause(mkid(1)));
}

TEST(Numbering, ProblemNames) {
  EXPECT_EQ(numbering::to_json(RefProblem::Missing).dump(), "\"missing\"");
  EXPECT_EQ(numbering::to_json(RefProblem::NoNumber).dump(), "\"no_number\"");
  EXPECT_EQ(numbering::to_json(RefProblem::NoTitle).dump(), "\"no_title\"");
  // An empty optional means there is no problem and is written as null, not as a string or a
  // left-out value.
  EXPECT_EQ(numbering::to_json(std::optional<RefProblem>()).dump(), "null");
  // The debug name keeps the spelling of the enumerator, unlike the lower-case JSON name.
  EXPECT_EQ(numbering::ref_problem_debug(RefProblem::NoNumber), "NoNumber");
}

TEST(Numbering, NestingPastTheBoundIsNotVisited) {
  // Clauses 300 deep: the walk stops at the model's nesting bound instead of overflowing.
  std::vector<Block> inner;
  // Built from the inside out, so each id is also the clause's place in the nesting, counted from
  // 1 at the outside.
  for (int k = 300; k >= 1; --k) {
    std::vector<Block> children = std::move(inner);
    inner.clear();
    inner.push_back(CT(k, "c", std::move(children)));
  }
  Document d = D(std::move(inner));
  const Numbers n = d.numbers();
  // Ids count from 1 and depth from 0, so the clause at exactly the bound has id kMaxDepth + 1 and
  // is still numbered. The next one down is the first left out.
  EXPECT_TRUE(n.clause(mkid(static_cast<int>(model::kMaxDepth) + 1)));
  EXPECT_FALSE(n.clause(mkid(static_cast<int>(model::kMaxDepth) + 2)));
  // Footnotes nested in footnotes, 1000 deep.
  Paragraph p = PT(5000, "end");
  for (int k = 1; k <= 1000; ++k) {
    // Footnotes take odd ids from 5003 and their holding paragraphs even ones from 5002, so the
    // two series cannot collide.
    Footnote f{mkid(5001 + 2 * k), {}};
    f.paragraphs.push_back(std::move(p));
    Paragraph outer = P(5000 + 2 * k);
    outer.inlines.push_back(Inline(std::move(f)));
    p = std::move(outer);
  }
  const Numbers m = D({Block(std::move(p))}).numbers();
  // The last footnote made, 7001, is the outermost. It is met first and so has number 1, although
  // the walk stops long before the innermost one.
  EXPECT_EQ(m.footnote(mkid(5001 + 2000)), 1u);
  // Each step of nesting adds a paragraph and a footnote, hence twice the bound, with a few
  // entries to spare. A full walk would register about 2000 targets.
  EXPECT_LE(m.targets.size(), 2 * model::kMaxDepth + 4);
}

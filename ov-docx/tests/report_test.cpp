// The import report: notes, examples, the count summary, and the JSON of notes and template items.

#include <gtest/gtest.h>

#include "ov_docx/import/report.hpp"
#include "ov_docx/import/template/items.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using import::Effect;
using import::Note;
using import::Report;
namespace json = ov_model::json;

// Counts copies, not characters: ten letters six times give 60 bytes, but a two-byte letter 61
// times gives 122.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ReportNote, CountsEveryOccurrenceAndKeepsThreeDistinctExamples) {
  Report r;
  r.note("symbol", Effect::changed, "symbols", "they become their characters", "Wingdings F0FC");
  // The key alone decides which note a call belongs to. The differing effect, what and why are
  // dropped, and the example is already there, so just the count rises.
  r.note("symbol", Effect::left, "other what", "other why", "Wingdings F0FC");
  r.note("symbol", Effect::changed, "symbols", "they become their characters", "Symbol F0B7");
  // Fatal, since the lines below index the first note.
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0], (Note{"symbol", Effect::changed, 3, "symbols", "they become their characters",
                              {"Wingdings F0FC", "Symbol F0B7"}}))
      << "a repeated key keeps its first effect, what and why";
  r.note("symbol", Effect::changed, "symbols", "x", "third");
  // The list is full with three examples, so the fourth distinct one is counted and not kept.
  r.note("symbol", Effect::changed, "symbols", "x", "fourth");
  // A call without an example still counts, which makes six.
  r.note("symbol", Effect::changed, "symbols", "x");
  EXPECT_EQ(r.notes[0].count, 6u);
  EXPECT_EQ(r.notes[0].examples, (std::vector<std::string>{"Wingdings F0FC", "Symbol F0B7", "third"}));
  // Sorted by key, macros would come before symbol, so the expected list tells first occurrence
  // from alphabetical order.
  r.note("macros", Effect::left, "macros", "they are not kept and never run");
  r.note("unused-note", Effect::left, "footnotes no text refers to", "they are not taken over");
  std::vector<std::string> keys;
  for (const Note& n : r.notes) keys.push_back(n.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "macros", "unused-note"})) << "in order of first occurrence";
}

TEST(ReportNote, ExamplesAreTidiedAndCut) {
  const std::string sixty = repeat("abcdefghij", 6);
  // One character over the limit of 60. The cut keeps 59 and adds the ellipsis, so the result is
  // 60 characters again.
  const std::string sixty_one = sixty + "k";
  // Shows that the limit counts characters: a cut by bytes would keep about half as many letters
  // and could split one.
  const std::string accented = repeat("\xC3\xA9", 61);  // 61 characters, 122 bytes
  // The second value is the example as kept, or none if nothing is left after tidying. Runs of
  // white space, the no-break and wide spaces included, become one space and the ends are trimmed.
  // A byte that is not UTF-8 becomes U+FFFD. That literal is in two pieces because the b of "byte"
  // would otherwise be read as part of the hex escape.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {sixty, sixty},
      {sixty_one, sixty.substr(0, 59) + "\u2026"},
      {accented, repeat("\xC3\xA9", 59) + "\u2026"},
      {"  a\nb  ", "a b"},
      {"one\t\ttwo\u00A0three\u2003four", "one two three four"},
      {" \n\t\u3000 ", std::nullopt},
      {"", std::nullopt},
      {repeat("word ", 20), repeat("word ", 12).substr(0, 59) + "\u2026"},
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
  };
  for (const auto& [example, kept] : cases) {
    Report r;
    r.note("k", Effect::left, "w", "y", example);
    // The occurrence counts even where its example tidies away to nothing.
    EXPECT_EQ(r.notes[0].count, 1u);
    if (kept)
      EXPECT_EQ(r.notes[0].examples, std::vector<std::string>{*kept}) << example;
    else
      EXPECT_TRUE(r.notes[0].examples.empty()) << example;
  }
  // Two examples that tidy to the same text are one.
  Report r;
  // Duplicates are looked for after tidying, so different spacing does not take up a second of the
  // three places.
  r.note("k", Effect::left, "w", "y", "a  b");
  r.note("k", Effect::left, "w", "y", " a b ");
  EXPECT_EQ(r.notes[0].examples, std::vector<std::string>{"a b"});
}

TEST(ReportSummary, CountsInWords) {
  struct Case {
    // In the order clauses, paragraphs, lists, tables, footnotes, signatories, which is also the
    // order of the words in the summary.
    std::array<std::uint64_t, 6> counts;
    std::string summary;
  };
  // Zero counts are left out, one takes the singular, and "and" stands before the last item
  // without a comma. With all six at zero the sentence is "no text".
  const Case cases[] = {
      {{3, 12, 0, 1, 0, 0}, "3 clauses, 12 paragraphs and 1 table"},
      {{0, 1, 0, 0, 0, 0}, "1 paragraph"},
      {{0, 0, 0, 0, 0, 0}, "no text"},
      {{1, 1, 1, 1, 1, 1}, "1 clause, 1 paragraph, 1 list, 1 table, 1 footnote and 1 signatory"},
      {{0, 0, 2, 0, 2, 2}, "2 lists, 2 footnotes and 2 signatories"},
      {{0, 0, 0, 0, 0, 3}, "3 signatories"},
      {{5, 0, 0, 0, 1, 0}, "5 clauses and 1 footnote"},
  };
  for (const Case& c : cases) {
    Report r;
    r.clauses = c.counts[0], r.paragraphs = c.counts[1], r.lists = c.counts[2];
    r.tables = c.counts[3], r.footnotes = c.counts[4], r.signatories = c.counts[5];
    EXPECT_EQ(r.summary(), c.summary);
  }
}

TEST(ReportJson, ANoteWrittenDirectlyOrAsAValue) {
  const Note macros{"macros", Effect::left, 1, "macros", "they are not kept and never run", {}};
  // Pins the order of the keys and that an empty list of examples is still written as [].
  EXPECT_EQ(json::write(macros.to_json()),
            R"({"key":"macros","effect":"left","count":1,"what":"macros","why":"they are not kept and never run","examples":[]})");
  // The quotes, the line break and the letters beyond ASCII make both writers escape, where they
  // could most easily differ.
  const std::vector<Note> notes = {
      macros,
      {"tracked-change", Effect::kept, 18, "tracked changes", "they are kept for review", {"\"quoted\"", "line\nbreak"}},
      {"comment", Effect::changed, 2, "comments", "each Word comment thread becomes a thread", {"\u2026 caf\xC3\xA9"}},
  };
  for (const Note& n : notes) {
    std::string direct;
    n.write_json(direct);
    // There are two ways to the same JSON, one straight into a string and one through a value.
    // They must agree byte for byte, so a field added to one has to be added to the other in the
    // same place.
    EXPECT_EQ(direct, json::write(n.to_json()));
    auto back = json::parse(direct);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("effect"), std::string(import::effect_name(n.effect)));
    EXPECT_EQ(back->at("count"), n.count);
  }
  EXPECT_EQ(import::effect_name(Effect::changed), "changed");
  EXPECT_EQ(import::effect_name(Effect::kept), "kept");
}

TEST(ReportJson, TemplateItems) {
  using import::template_::Outcome;
  using import::template_::TemplateItem;
  const TemplateItem item{"page size and margins", Outcome::approximated, "page size", "the nearest size the editor has"};
  EXPECT_EQ(json::write(item.to_json()),
            R"({"key":"page size and margins","outcome":"approximated","what":"page size","detail":"the nearest size the editor has"})");
  // The quotes in what and the tab in detail test the escaping under each of the three outcomes.
  for (Outcome o : {Outcome::taken, Outcome::approximated, Outcome::left}) {
    TemplateItem i{"styles", o, "what \"x\"", "detail\t"};
    std::string direct;
    i.write_json(direct);
    EXPECT_EQ(direct, json::write(i.to_json()));
  }
  EXPECT_EQ(import::template_::outcome_name(Outcome::taken), "taken");
  EXPECT_EQ(import::template_::outcome_name(Outcome::left), "left");
}

}  // namespace
}  // namespace ov_docx::test

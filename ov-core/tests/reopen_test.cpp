// Reopened settled points: the rules against settled changes, the rounds they name, the agreed
// version, and the text helpers `shortened` and `whole`.

#include <gtest/gtest.h>

#include "ov_core/reopen.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/review.hpp"
#include "ov_redline/compare.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace reopen_tests {

namespace {

// One decided change as a test writes it down. `version` and `change` together form the key of the
// stored record, `object` is the number given to fixed_id, and `at` is on the same time scale as
// the rounds in kRounds.
struct Settle {
  std::string version, change, kind;
  int object;
  std::string old_text, new_text;
  std::int64_t at;
  const char* status;  // "accepted", "rejected"
};

// A live document holding the old text and the settled records.
struct Live {
  ov_crdt::Doc doc{7};
  explicit Live(const ov_model::Document& d, const std::vector<Settle>& records) {
    ov_model::crdt_io::configure(doc);
    // Aborts because the fatal assertions of GoogleTest return from the function and cannot be
    // used in a constructor.
    if (!ov_model::crdt_io::write_document(doc, d)) std::abort();
    auto review = doc.root_map("review");
    for (const auto& r : records) {
      ov_model::json::Json j = ov_model::json::Json::object();
      j["kind"] = r.kind;
      j["object"] = std::string(fixed_id(r.object).str());
      j["context"] = "paragraph";
      j["old"] = r.old_text;
      j["new"] = r.new_text;
      j["at"] = r.at;
      // Each record takes two entries under one key: "settled:v0/ch-a" holds the JSON and
      // "status:v0/ch-a" the bare word. Both prefixes must be followed by the same key, or the
      // words and their decision cannot be brought together.
      const std::string key = r.version + "/" + r.change;
      if (!review.set("settled:" + key, ov_crdt::Value(ov_model::json::write(j)))) std::abort();
      if (!review.set("status:" + key, ov_crdt::Value(r.status))) std::abort();
    }
    // One commit after the loop covers the text and the records.
    if (!doc.commit()) std::abort();
  }
};

// The number is the time a round was made, and a decision is named after the first round made
// after it: 2000 falls to "Round 2" (3000), 4000 to "Round 3" (5000), and 9000 to none. Changing
// these times changes the sentences expected below.
const std::vector<reopen::Round> kRounds = {{"v0", "Round 1", 1000}, {"v1", "Round 2", 3000}, {"v2", "Round 3", 5000}};

// Compares the two texts and checks the changes against the records. The live document is written
// from the older text, while the newer one exists only as a model. By default the compared version
// is "v2", the newest round, so records of "v0" and "v1" count as earlier decisions.
std::vector<reopen::Reopened> run(const ov_model::Document& old_doc, const ov_model::Document& new_doc,
                                  const std::vector<Settle>& records, std::string_view label = "the draft",
                                  std::string_view version = "v2") {
  Live live(old_doc, records);
  // A new cache for each run, so that no case sees forks made from the live document of another.
  forks::Forks cache;
  const auto changes = ov_redline::compare(old_doc, new_doc).changes;
  return reopen::reopened(live.doc, old_doc, version, label, changes, kRounds, cache);
}

// The block id is 1 each time, so two texts made here compare as one edited paragraph and not as a
// deletion with an insertion.
ov_model::Document one(const std::string& text) { return doc_of({ov_model::Block(para_of(1, text))}); }

}  // namespace

TEST(Reopen, Shortened) {
  // Sixty characters is the longest text that stays whole; the 61st is cut and an ellipsis takes
  // its place.
  const std::string sixty(60, 'a');
  EXPECT_EQ(reopen::shortened(sixty), sixty);
  EXPECT_EQ(reopen::shortened(sixty + "b"), sixty + "\u2026");
  // 59 letters, a space and a "b" make 61 characters. Cutting to 60 leaves the space at the end,
  // and it must go before the ellipsis is added.
  EXPECT_EQ(reopen::shortened(std::string(59, 'a') + " b"), std::string(59, 'a') + "\u2026");
  // Spaces and punctuation are taken off both ends, and no ellipsis follows because nothing was
  // cut for length.
  EXPECT_EQ(reopen::shortened(" ,;: text :, "), "text");
  // Characters, not bytes.
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 61; ++i) s += "\u00FC";
    return s;
  }();
  // Each character takes two bytes in UTF-8, so the 60 that stay are 120 bytes. Counting bytes
  // would have cut after 30 characters.
  EXPECT_EQ(reopen::shortened(umlauts), umlauts.substr(0, 120) + "\u2026");
}

TEST(Reopen, WholeWords) {
  struct Case {
    const char* text;
    const char* needle;
    std::vector<std::pair<std::size_t, std::size_t>> found;
  };
  // Pairs are byte offsets, the end exclusive: in the first text "term" stands at 2 to 6 and 18 to
  // 22, while "terms" at 8 is no whole word. A letter or digit next to a match rules it out, also
  // a letter of several bytes such as the one before "term" in the fifth case. In "aaaa" each
  // possible match touches another "a". An empty needle finds nothing instead of matching at every
  // position.
  const std::vector<Case> cases = {
      {"a term, terms and term.", "term", {{2, 6}, {18, 22}}},
      {"terms", "term", {}},
      {"x2term", "term", {}},
      {"(term)", "term", {{1, 5}}},
      {"\u00E9term", "term", {}},
      {"-term-", "-term", {{0, 5}}},
      {"aaaa", "aa", {}},
      {"a-a a", "a", {{0, 1}, {2, 3}, {4, 5}}},
      {"anything", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reopen::whole(c.text, c.needle), c.found);
  }
}

TEST(Reopen, FindingsAgainstSettledChanges) {
  struct Case {
    const char* name;
    std::string old_text, new_text;
    std::vector<Settle> records;
    std::vector<std::string> texts;  // the sentences, in order
  };
  // Accepted records are used in two directions: a change that touches the new words takes them
  // out, and one that brings the old words back undoes their deletion. A rejected record matters
  // when its new words return. In the first case only "45" changes, yet it lies within the
  // accepted "45 days", so part of the words is enough. In the edge case " now" is inserted
  // exactly where "by email" ends, which overlaps nothing. The one-character case would match but
  // for its length.
  const std::vector<Case> cases = {
      {"rewriting words of an accepted replacement takes it out",
       "Payment within 45 days of invoice.", "Payment within 60 days of invoice.",
       {{"v0", "ch-a", "text", 1, "30 days", "45 days", 2000, "accepted"}},
       {"\u201C45 days\u201D was accepted in \u201CRound 2\u201D (compared with \u201CRound 1\u201D); the draft takes "
        "it out again."}},
      {"bringing back removed words puts them back",
       "Notices go by email. Copies too.", "Notices go by email. Copies by courier too.",
       {{"v0", "ch-a", "text", 1, "by courier", "by email", 2000, "accepted"}},
       {"Deleting \u201Cby courier\u201D was accepted in \u201CRound 2\u201D (compared with \u201CRound 1\u201D); the "
        "draft puts it back."}},
      {"bringing back rejected words proposes them again",
       "Notices go by email. Copies too.", "Notices go by email. Copies by courier too.",
       {{"v0", "ch-a", "text", 1, "by email", "by courier", 2000, "rejected"}},
       {"\u201Cby courier\u201D was rejected in \u201CRound 2\u201D (compared with \u201CRound 1\u201D); the draft "
        "proposes it again."}},
      {"an insertion point at the edge of the kept words does not touch them",
       "Notices go by email.", "Notices go by email now.",
       {{"v0", "ch-a", "text", 1, "by courier", "by email", 2000, "accepted"}},
       {}},
      {"a record of the compared version itself is never used",
       "Payment within 45 days of invoice.", "Payment within 60 days of invoice.",
       {{"v2", "ch-a", "text", 1, "30 days", "45 days", 2000, "accepted"}},
       {}},
      {"one character is not enough",
       "Pay a fee.", "Pay b fee.",
       {{"v0", "ch-a", "text", 1, "b", "a", 2000, "accepted"}},
       {}},
      {"of several matching records only the newest counts",
       "Payment within 45 days of invoice.", "Payment within 60 days of invoice.",
       {{"v0", "ch-a", "text", 1, "30 days", "45 days", 2000, "accepted"},
        {"v1", "ch-b", "text", 1, "90 days", "45 days", 4000, "accepted"}},
       {"\u201C45 days\u201D was accepted in \u201CRound 3\u201D (compared with \u201CRound 2\u201D); the draft takes "
        "it out again."}},
      {"a version no longer stored is an earlier version, its round looked for from the first",
       "Payment within 45 days of invoice.", "Payment within 60 days of invoice.",
       {{"gone", "ch-a", "text", 1, "30 days", "45 days", 500, "accepted"}},
       {"\u201C45 days\u201D was accepted in \u201CRound 1\u201D (compared with \u201Can earlier version\u201D); the "
        "draft takes it out again."}},
      {"a decision after the newest version has no round",
       "Payment within 45 days of invoice.", "Payment within 60 days of invoice.",
       {{"v1", "ch-a", "text", 1, "30 days", "45 days", 9000, "accepted"}},
       {"\u201C45 days\u201D was accepted in the comparison with \u201CRound 2\u201D; the draft takes it out again."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = run(one(c.old_text), one(c.new_text), c.records);
    std::vector<std::string> texts;
    for (const auto& f : found) texts.push_back(f.text);
    // Comparing the complete lists also catches a surplus finding, and an empty list demands that
    // there is none.
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(Reopen, WholeParagraphsAndTheNewerSidesName) {
  const auto old_doc = doc_of({ov_model::Block(para_of(1, "Intro")), ov_model::Block(para_of(2, "Assignment is free."))});
  // Deleting a paragraph whose insertion was accepted takes it out; the newer side by its name.
  auto without = doc_of({ov_model::Block(para_of(1, "Intro"))});
  // An accepted insertion has no old text, and its new text is the whole paragraph. The label
  // passed here replaces "the draft" in the sentence.
  auto found = run(old_doc, without, {{"v0", "ch-a", "insert", 2, "", "Assignment is free.", 2000, "accepted"}},
                   "\u201CRound 4\u201D");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text,
            "\u201CAssignment is free.\u201D was accepted in \u201CRound 2\u201D (compared with \u201CRound 1\u201D); "
            "\u201CRound 4\u201D takes it out again.");
  EXPECT_EQ(found[0].status, reopen::SettledBy::accepted);
  // The change id alone, without the version that is part of the stored key.
  EXPECT_EQ(found[0].settled, "ch-a");
  EXPECT_EQ(found[0].words, "Assignment is free.");
  // The time of the decision, not that of the round it is named after.
  EXPECT_EQ(found[0].at, 2000);

  // Inserting again what a rejected insertion proposed.
  auto with = doc_of({ov_model::Block(para_of(1, "Intro")), ov_model::Block(para_of(2, "Assignment is free.")),
                      ov_model::Block(para_of(3, "We may assign."))});
  // Neither document has a block 9, and the new paragraph has id 3. The finding can therefore come
  // only from the words, which matters because text typed again gets a new id.
  found = run(old_doc, with, {{"v0", "ch-b", "insert", 9, "", "We may assign.", 2000, "rejected"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text,
            "\u201CWe may assign.\u201D was rejected in \u201CRound 2\u201D (compared with \u201CRound 1\u201D); the "
            "draft proposes it again.");
}

TEST(Reopen, AgreedVersion) {
  Scripted s(doc_of({ov_model::Block(para_of(1, "Agreed words stay.")), ov_model::Block(para_of(2, "Other."))}));
  // version() moves the clock on a second before storing, so "Agreed" is older than "Sent" below.
  // The order counts, since only a mark on an earlier version is considered.
  const auto agreed = s.version("Agreed");
  auto frontiers = s.store().version_frontiers(agreed.id);
  ASSERT_TRUE(frontiers);
  // The last argument sets the mark; the same call with false removes it further down. The spaces
  // around the name are there to be trimmed, and 42 returns below as the time of the finding.
  ASSERT_TRUE(reopen::agree_version(s.store().doc(), agreed.id, agreed.name, agreed.created_ms, *frontiers, " Ann ",
                                    42, true));
  const auto marks = ov_model::review::read_agreed(s.store().doc());
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].by, "Ann");
  // Nothing was edited since "Agreed", so the compared version still holds the agreed text and
  // each change to it departs from what was agreed.
  const auto compared = s.version("Sent");
  const std::vector<reopen::Round> rounds = {{agreed.id, agreed.name, agreed.created_ms},
                                             {compared.id, compared.name, compared.created_ms}};
  auto old_doc = s.store().version_document(compared.id);
  ASSERT_TRUE(old_doc);
  auto newer = *old_doc;
  newer.blocks[0].get_if<ov_model::Paragraph>()->inlines = {ov_model::Text{"Agreed words go.", {}}};
  // With the new words in the first paragraph this makes one altered and one deleted paragraph,
  // hence two findings in document order.
  newer.blocks.pop_back();
  const auto changes = ov_redline::compare(*old_doc, newer).changes;
  forks::Forks cache;
  auto found = reopen::reopened(s.store().doc(), *old_doc, compared.id, "the draft", changes, rounds, cache);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].status, reopen::SettledBy::agreed);
  EXPECT_EQ(found[0].against, "Agreed");
  EXPECT_EQ(found[0].round, std::optional<std::string>("Agreed"));
  EXPECT_EQ(found[0].at, 42);
  // Empty because the finding rests on the mark of a version and not on a single settled change.
  EXPECT_EQ(found[0].settled, "");
  // Only the start and the end are fixed; the description of the place between them is left open.
  EXPECT_TRUE(found[0].text.starts_with("This text in "));
  EXPECT_TRUE(found[0].text.ends_with(" is as agreed in \u201CAgreed\u201D; the draft changes it."));
  EXPECT_TRUE(found[1].text.ends_with(" is as agreed in \u201CAgreed\u201D; the draft deletes it."));

  // The compared version's own mark is never the agreed version, nor one made after it.
  forks::Forks other;
  EXPECT_TRUE(reopen::reopened(s.store().doc(), *old_doc, agreed.id, "the draft", changes, rounds, other).empty());
  // Without the mark, nothing.
  ASSERT_TRUE(reopen::agree_version(s.store().doc(), agreed.id, "", 0, *frontiers, "", 0, false));
  EXPECT_TRUE(ov_model::review::read_agreed(s.store().doc()).empty());
  // The cache that served the two findings is passed again, so a result kept from before the mark
  // was removed would show up here.
  EXPECT_TRUE(reopen::reopened(s.store().doc(), *old_doc, compared.id, "the draft", changes, rounds, cache).empty());
}

TEST(Reopen, MalformedRecordsAreSkipped) {
  Live live(one("Payment within 45 days."), {});
  auto review = live.doc.root_map("review");
  // Three kinds of damage follow: text that is not JSON, a record whose object is a number and
  // whose words are missing, and an agreed mark with "zz" where its frontiers should hold a peer.
  // They belong to "v0" while "v2" is compared, so it is not their version that excludes them.
  ASSERT_TRUE(review.set("settled:v0/ch-a", ov_crdt::Value("{not json")));
  ASSERT_TRUE(review.set("status:v0/ch-a", ov_crdt::Value("accepted")));
  ASSERT_TRUE(review.set("settled:v0/ch-b", ov_crdt::Value(R"({"kind":"text","object":1})")));
  ASSERT_TRUE(review.set("status:v0/ch-b", ov_crdt::Value("accepted")));
  ASSERT_TRUE(review.set("agreed:v0", ov_crdt::Value(R"({"name":"x","created_ms":1,"frontiers":[["zz",1]],"by":"","at":1})")));
  ASSERT_TRUE(live.doc.commit());
  forks::Forks cache;
  const auto changes = ov_redline::compare(one("Payment within 45 days."), one("Payment within 60 days.")).changes;
  // The change from 45 to 60 is real, so the empty result shows that the bad entries were passed
  // over without ending the analysis.
  EXPECT_TRUE(reopen::reopened(live.doc, one("Payment within 45 days."), "v2", "the draft", changes, kRounds, cache).empty());
}

TEST(Reopen, Json) {
  const reopen::Reopened r{"ch-1", reopen::SettledBy::rejected, "ch-0", "Round 1", std::nullopt, 5, "w", "t"};
  // Compares the exact text, which fixes the order of the keys, the status as a word, and null for
  // a missing round.
  EXPECT_EQ(ov_model::json::write(r.to_json()),
            R"({"change":"ch-1","status":"rejected","settled":"ch-0","against":"Round 1","round":null,"at":5,)"
            R"("words":"w","text":"t"})");
}

}  // namespace reopen_tests

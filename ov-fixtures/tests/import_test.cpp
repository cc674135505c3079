/*
 * Tests the conversion of fixtures into model documents. Hand-built fixtures pin the exact shape
 * import::to_document gives and the problem it reports on a defect, while the samples and
 * generated contracts go through expect_sound, which checks a document, turns it into an editor
 * tree and back, and compares the two. Ids come from two sides: those in the fixture must reappear
 * in the document, and those the converter draws itself are compared with seeded(). OV_LONG_TESTS
 * widens the range of seeds in the slower tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "ov_fixtures/fixtures.hpp"

namespace ov_fixtures {
namespace {

namespace m = ov_model::model;

std::vector<std::string> seeded(std::uint64_t seed, int n) {
  auto gen = ov_model::IdGen::seeded(seed);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(gen.next_id().str());
  return out;
}

// at() throws on an index past the end, and the failure message names the index. The reference
// points into blocks, so the document must outlive it.
const m::Paragraph& para_at(const std::vector<m::Block>& blocks, std::size_t i) {
  const auto* p = blocks.at(i).get_if<m::Paragraph>();
  EXPECT_NE(p, nullptr) << i;
  return *p;
}

// A document passes its check and reads back from its editor tree unchanged.
void expect_sound(const m::Document& d, const std::string& what) {
  const auto checked = d.check();
  EXPECT_TRUE(checked) << what << ": " << (checked ? "" : checked.error().text());
  const auto tree = d.to_pm();
  // An ASSERT in a helper leaves only the helper, so a caller that loops over seeds goes on with
  // the next one after a failure.
  ASSERT_TRUE(tree) << what;
  // The language is handed over beside the tree, so the comparison below does not show that the
  // tree itself carries it.
  const auto back = m::Document::from_pm(*tree, d.lang);
  ASSERT_TRUE(back) << what << ": " << back.error().text();
  EXPECT_TRUE(*back == d) << what;
}

bool long_mode() {
  const char* v = std::getenv("OV_LONG_TESTS");
  // Only the exact value 1 turns the long mode on. The null test comes first, because building a
  // std::string from the null that getenv returns for an unset variable is undefined.
  return v && std::string(v) == "1";
}

TEST(ToDocument, EnglishSampleIdsAndFrame) {
  const auto d = english_sample();
  ASSERT_GE(d.blocks.size(), 5u);
  const auto& title = para_at(d.blocks, 0);
  const auto& a = para_at(d.blocks, 1);
  const auto& b = para_at(d.blocks, 2);
  EXPECT_EQ(title.id.str(), "01M7NZ8100095PP2T2BGXN8JAB");
  EXPECT_EQ(a.id.str(), "01M7NZ8100C2H9XSN5M1811W9W");
  EXPECT_EQ(b.id.str(), "01M7NZ81004JGGJWBSZ3K7EYEY");
  EXPECT_EQ(title.style, "title");
  EXPECT_EQ(title.plain_text(), "Stock Purchase Agreement");
  EXPECT_EQ(a.style, "party");
  EXPECT_EQ(a.plain_text(), "Ashgrove Industries, Inc.");
  EXPECT_EQ(b.plain_text(), "Kestrel Bay Acquisition Corp.");
  // The opening paragraphs stand at the top level, then the ten articles.
  EXPECT_EQ(para_at(d.blocks, 3).id.str(), "01M7NZ8100CF5Y3S2S686XESGW");
  EXPECT_EQ(para_at(d.blocks, 4).id.str(), "01M7NZ8100WTC4105TP4N04AEB");
  // Title, two parties and two opening paragraphs make five blocks and the ten articles bring them
  // to 15, so index 5 is the first article.
  ASSERT_EQ(d.blocks.size(), 15u);
  EXPECT_EQ(d.blocks[5].id().str(), "01M7NZ8100EF9KPSKA3RGXNAGH");
  EXPECT_EQ(d.lang, "en");
  ASSERT_TRUE(d.signature);
  EXPECT_EQ(d.signature->intro.style, "signature");
  EXPECT_EQ(d.signature->intro.plain_text(), "New York, November 18, 2026");
  ASSERT_EQ(d.signature->signatories.size(), 2u);
  for (const auto& s : d.signature->signatories) {
    EXPECT_TRUE(s.name.empty());
    EXPECT_TRUE(s.capacity.empty());
    EXPECT_FALSE(s.execution);
  }
  EXPECT_EQ(d.signature->signatories[0].party, "Ashgrove Industries, Inc.");
  EXPECT_EQ(d.signature->signatories[1].party, "Kestrel Bay Acquisition Corp.");
  EXPECT_TRUE(d.styles == ov_model::styles::Styles{});
  EXPECT_FALSE(d.house);
  expect_sound(d, "English sample");
}

TEST(ToDocument, ClausesNestByLevelAndListsAreLegal) {
  Fixture fx;
  fx.title = "T";
  fx.party_a = "A";
  fx.party_b = "B";
  fx.seed = 21;
  // The fixture's own ids come from seed 500, apart from fx.seed, which feeds the converter's
  // draws. The two series can thus be told apart in the checks.
  Rng rng(500);
  const auto id = [&] { return rng.ulid(); };
  const std::string before = id(), art1 = id(), sec = id(), p = id(), art2 = id(), lst = id(),
                    item = id(), item_p = id(), sub = id(), sub_item = id(), sub_p = id(),
                    term = id(), note = id();
  fx.terms = {Term{term, "Price", p}};
  fx.blocks.push_back(Paragraph{before, {Text{"Before any heading."}}});
  // Blocks form a flat list and the level alone decides the nesting: the section at level 2 goes
  // under art1, the paragraph after it under the section, and art2 at level 1 closes both.
  fx.blocks.push_back(Clause{art1, "One", 1});
  fx.blocks.push_back(Clause{sec, "One One", 2});
  // The reference names an item that comes only later in the fixture, so the conversion has to
  // accept targets that lie ahead.
  fx.blocks.push_back(Paragraph{p, {Define{"Price"}, Text{" means it, see "}, Ref{item},
                                    Footnote{note, "A note."}}});
  fx.blocks.push_back(Clause{art2, "Two", 1});
  List inner{sub, {Item{sub_item, sub_p, {Use{"Price"}, Text{"s"}}, std::nullopt}}};
  fx.blocks.push_back(List{lst, {Item{item, item_p, {Text{"An item."}}, inner}}});
  fx.signature = Signature{id(), "Here, today", {"A", "B"}};

  const auto d = import::to_document(fx);
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_EQ(d->blocks.size(), 6u);
  EXPECT_EQ(d->blocks[3].id().str(), before);
  const auto* c1 = d->blocks[4].get_if<m::Clause>();
  ASSERT_TRUE(c1);
  EXPECT_EQ(m::plain_text(c1->heading), "One");
  ASSERT_EQ(c1->children.size(), 1u);
  const auto* s1 = c1->children[0].get_if<m::Clause>();
  ASSERT_TRUE(s1);
  ASSERT_EQ(s1->children.size(), 1u);
  const auto& body = para_at(s1->children, 0);
  EXPECT_EQ(body.style, "body");
  ASSERT_EQ(body.inlines.size(), 4u);
  const auto* def = body.inlines[0].get_if<m::Text>();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->text, "Price");
  EXPECT_EQ(def->marks, std::vector<m::Mark>{m::Mark{m::Mark::Definition{*ov_model::Id::parse(term)}}});
  const auto* x = body.inlines[2].get_if<m::Xref>();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->target.str(), item);
  EXPECT_EQ(x->form, m::XrefForm::number);
  EXPECT_FALSE(x->doc);
  EXPECT_FALSE(x->shown);
  const auto* fn = body.inlines[3].get_if<m::Footnote>();
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->id.str(), note);
  ASSERT_EQ(fn->paragraphs.size(), 1u);
  EXPECT_EQ(fn->paragraphs[0].style, "footnote");
  EXPECT_EQ(fn->paragraphs[0].plain_text(), "A note.");

  const auto* c2 = d->blocks[5].get_if<m::Clause>();
  ASSERT_TRUE(c2);
  ASSERT_EQ(c2->children.size(), 1u);
  const auto* l = c2->children[0].get_if<m::List>();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->kind, m::ListKind::legal);
  ASSERT_EQ(l->items.size(), 1u);
  ASSERT_EQ(l->items[0].blocks.size(), 2u);
  EXPECT_EQ(l->items[0].blocks[0].id().str(), item_p);
  const auto* nested = l->items[0].blocks[1].get_if<m::List>();
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->kind, m::ListKind::legal);
  const auto& use = para_at(nested->items.at(0).blocks, 0);
  // The use and the plain "s" stay two inlines, since only the first carries the TermRef mark.
  ASSERT_EQ(use.inlines.size(), 2u);
  EXPECT_EQ(use.inlines[0].get_if<m::Text>()->marks,
            std::vector<m::Mark>{m::Mark{m::Mark::TermRef{*ov_model::Id::parse(term)}}});

  // Drawn ids: title, parties, the footnote's paragraph, the intro, the signatories.
  const auto drawn = seeded(21 ^ import::kIdSalt, 7);
  EXPECT_EQ(d->blocks[0].id().str(), drawn[0]);
  EXPECT_EQ(fn->paragraphs[0].id.str(), drawn[3]);
  EXPECT_EQ(d->signature->intro.id.str(), drawn[4]);
  EXPECT_EQ(d->signature->signatories[1].id.str(), drawn[6]);
  expect_sound(*d, "small fixture");

  // Converting the same fixture twice gives equal documents.
  EXPECT_TRUE(*import::to_document(fx) == *d);
}

TEST(ToDocument, DefectsOfAFixtureStopTheConversion) {
  const auto base = [] {
    Fixture fx;
    fx.title = "T";
    fx.party_a = "A";
    fx.party_b = "B";
    Rng rng(1);
    fx.blocks.push_back(Paragraph{rng.ulid(), {Text{"x"}}});
    fx.signature = Signature{rng.ulid(), "Here", {"A", "B"}};
    return fx;
  };
  // The unchanged base must convert, otherwise the cases below could fail for a reason other than
  // their one defect.
  ASSERT_TRUE(import::to_document(base()));
  auto bad_id = base();
  std::get<Paragraph>(bad_id.blocks[0]).id = "not-a-ulid";
  auto bad_ref = base();
  // The same id in capitals stands in the English sample, so the lower case alone makes it
  // unacceptable here.
  std::get<Paragraph>(bad_ref.blocks[0]).inlines.push_back(Ref{"01m7nz8100cf5y3s2s686xesgw"});
  auto bad_term = base();
  std::get<Paragraph>(bad_term.blocks[0]).inlines.push_back(Use{"Missing"});
  auto bad_sig = base();
  bad_sig.signature.id = "";
  struct Case {
    const Fixture& fx;
    const char* problem;
  };
  const Case cases[] = {{bad_id, "fixture IDs are ULIDs"},
                        {bad_ref, "fixture IDs are ULIDs"},
                        {bad_term, "fixture term is defined"},
                        {bad_sig, "fixture IDs are ULIDs"}};
  for (const auto& c : cases) {
    const auto d = import::to_document(c.fx);
    ASSERT_FALSE(d) << c.problem;
    EXPECT_EQ(d.error().problem, c.problem);
  }
}

TEST(ToDocument, RepeatedIdsFailTheCheck) {
  Fixture fx;
  Rng rng(2);
  // The id is well formed, so it is the repetition that stops this fixture, and the message must
  // name the id.
  const auto same = rng.ulid();
  fx.title = "T";
  fx.blocks.push_back(Paragraph{same, {Text{"x"}}});
  fx.blocks.push_back(Paragraph{same, {Text{"y"}}});
  fx.signature = Signature{rng.ulid(), "Here", {"A", "B"}};
  const auto d = import::to_document(fx);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().problem.find(same), std::string::npos);
}

TEST(SampleDocuments, LanguageChoosesTheSample) {
  // Of the tags tried here only "de" gives the German contract; a regional form such as "de-CH" or
  // another language falls back to the default.
  EXPECT_EQ(sample_spec("en"), Spec{});
  EXPECT_EQ(sample_spec("de-CH"), Spec{});
  EXPECT_EQ(sample_spec("fr"), Spec{});
  EXPECT_TRUE(sample_spec("de").german);
  const auto de = generated(sample_spec("de"));
  EXPECT_EQ(de.lang, "de");
  EXPECT_EQ(para_at(de.blocks, 0).plain_text(), "Aktienkaufvertrag");
  EXPECT_TRUE(generated(sample_spec("de")) == de);
  EXPECT_TRUE(generated(sample_spec("fr")) == english_sample());
  expect_sound(de, "German sample");
}

TEST(SampleDocuments, GoldenTextOfAGeneratedDocument) {
  const auto d = generated(Spec{2026, 6, 3, 2, true});
  std::string text;
  // A std::function gives the lambda a name it can call for nested clauses. Its parameter is auto,
  // so b has a dependent type and get_if needs the word template.
  const std::function<void(const std::vector<m::Block>&)> walk = [&](const auto& blocks) {
    // A block gives its id, its own text and a newline, with a clause's children before that last
    // newline; a list gives its id only.
    for (const auto& b : blocks) {
      text += b.id().str();
      text += " ";
      if (const auto* p = b.template get_if<m::Paragraph>()) text += p->plain_text();
      if (const auto* c = b.template get_if<m::Clause>()) {
        text += m::plain_text(c->heading) + "\n";
        walk(c->children);
      }
      text += "\n";
    }
  };
  walk(d.blocks);
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  EXPECT_EQ(h, 0xbe0e2db6d01ce619ULL) << text;
  EXPECT_EQ(text.size(), 18760u);
}

// Every shape of request, from the empty contract to one of about 300 pages, in both
// languages. Quick mode checks seeds 0 to 3; the long mode checks seeds 0 to 200 in ranges
// of ten, one test each, so that no single test runs for minutes.
class EveryGeneratedContract : public testing::TestWithParam<std::uint64_t> {};

TEST_P(EveryGeneratedContract, IsSound) {
  const std::uint64_t first = GetParam();
  // Seeds run from first up to, but not including, last. In long mode the range that starts at 200
  // is cut to 201 and holds one seed; in quick mode the range at 0 covers 0 to 3.
  const std::uint64_t last = long_mode() ? std::min<std::uint64_t>(first + 10, 201) : first + 4;
  if (!long_mode() && first > 0) GTEST_SKIP() << "seeds past 3 run with OV_LONG_TESTS=1";
  const std::vector<Spec> shapes = {
      {0, 0, 0, 0, false}, {0, 1, 0, 0, false}, {0, 1, 1, 1, false}, {0, 2, 1, 1, false},
      {0, 4, 3, 2, false}, {0, 3, 0, 4, false}, {0, 12, 4, 3, false}, {0, 25, 4, 2, false},
      Spec::pages(0, 300)};
  for (std::uint64_t seed = first; seed < last; ++seed) {
    for (auto shape : shapes) {
      shape.seed = seed;
      // Among the fixed shapes the largest product is 25 * 4 * 2 = 200, so only the 300-page
      // request can count as big.
      const bool big = shape.articles * shape.sections * shape.paragraphs > 1000;
      for (bool german : {false, true}) {
        // The largest shapes are the slow ones under the sanitizers: in German they run for
        // every tenth seed, and in quick mode for seed 0 in English only.
        if (big && german && (seed % 10 != 0 || !long_mode())) continue;
        if (big && !long_mode() && seed > 0) continue;
        shape.german = german;
        const auto d = generated(shape);
        expect_sound(d, "seed " + std::to_string(seed) + " articles " +
                            std::to_string(shape.articles) + (german ? " de" : " en"));
      }
    }
  }
}

// Range leaves out its end: the parameters are 0, 10 and so on up to 200, 21 tests in all.
INSTANTIATE_TEST_SUITE_P(SeedRanges, EveryGeneratedContract,
                         testing::Range<std::uint64_t>(0, 201, 10));

TEST(SampleDocuments, ThreeHundredPagesGiveTheExpectedSize) {
  const auto fx = generate(Spec::pages(1, 300));
  ASSERT_TRUE(fx);
  std::size_t chars = 0, paragraphs = 0;
  for (const auto& b : fx->blocks) {
    if (const auto* p = std::get_if<Paragraph>(&b)) {
      ++paragraphs;
      for (const auto& i : p->inlines) {
        // Sizes are in bytes, and footnotes and headings are left out, so the bounds of 750,000
        // and 1,050,000 below apply to running text alone.
        if (const auto* t = std::get_if<Text>(&i)) chars += t->text.size();
        if (const auto* u = std::get_if<Use>(&i)) chars += u->text.size();
        if (const auto* d = std::get_if<Define>(&i)) chars += d->text.size();
      }
    }
  }
  // About 3,000 characters of running text a page.
  EXPECT_GT(chars, 250u * 3000u);
  EXPECT_LT(chars, 350u * 3000u);
  EXPECT_GT(paragraphs, 1500u);
}

TEST(SampleDocuments, EnglishSampleIsSoundForEverySeed) {
  // Long mode covers seeds 0 to 200, quick mode 0 to 2.
  const std::uint64_t seeds = long_mode() ? 201 : 3;
  for (std::uint64_t seed = 0; seed < seeds; ++seed) {
    expect_sound(english_sample(seed), "English sample seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace ov_fixtures

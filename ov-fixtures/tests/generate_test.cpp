/*
 * Tests the contract generator by its output alone. gen() turns a seed, three sizes and a language
 * into a Spec, calls generate() and hands the fixture to checks on its blocks, terms, signature
 * and inlines. dump() flattens a fixture to text and fnv1a() reduces that text to one number, so
 * that two hashes pin two whole contracts. Other tests step an Rng of the same seed beside the
 * fixture, which makes the order of the id draws part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ov_fixtures/generate.hpp"
#include "ov_fixtures/sample.hpp"

namespace ov_fixtures {
namespace {

// A refused request is recorded by EXPECT_TRUE, which lets the test run on, so an empty Fixture
// stands in and only a result that holds a value is dereferenced.
Fixture gen(std::uint64_t seed, std::size_t a, std::size_t s, std::size_t p, bool german = false) {
  auto fx = generate(Spec{seed, a, s, p, german});
  EXPECT_TRUE(fx);
  return fx ? *fx : Fixture{};
}

// A canonical text of a fixture: every field, ids included, one item a line.
std::string dump(const Fixture& fx) {
  std::string s = fx.title + "\n" + fx.party_a + "\n" + fx.party_b + "\n" + fx.format + "\n" +
                  std::to_string(fx.seed) + (fx.german ? " de\n" : " en\n");
  for (const auto& t : fx.terms) s += "term " + t.id + " " + t.block + " " + t.text + "\n";
  const auto inl = [&](const std::vector<Inline>& in) {
    for (const auto& i : in) {
      // Each test on T is settled at compile time, so v.id is compiled only for Ref and Footnote.
      // The letter keeps a Define and a Use of the same words apart in the dump.
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Text>) s += "[t:" + v.text + "]";
            if constexpr (std::is_same_v<T, Define>) s += "[d:" + v.text + "]";
            if constexpr (std::is_same_v<T, Use>) s += "[u:" + v.text + "]";
            if constexpr (std::is_same_v<T, Ref>) s += "[r:" + v.id + "]";
            if constexpr (std::is_same_v<T, Footnote>) s += "[f:" + v.id + ":" + v.text + "]";
          },
          i);
    }
    s += "\n";
  };
  for (const auto& b : fx.blocks) {
    if (const auto* c = std::get_if<Clause>(&b)) {
      s += "clause " + c->id + " " + std::to_string(c->level) + " " + c->heading + "\n";
    } else if (const auto* p = std::get_if<Paragraph>(&b)) {
      s += "para " + p->id + " ";
      inl(p->inlines);
    } else {
      const auto& l = std::get<List>(b);
      s += "list " + l.id + "\n";
      for (const auto& i : l.items) {
        s += "item " + i.id + " " + i.paragraph + " ";
        inl(i.inlines);
      }
    }
  }
  s += "sig " + fx.signature.id + " " + fx.signature.intro + " " + fx.signature.parties[0] + " " +
       fx.signature.parties[1] + "\n";
  return s;
}

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The bytes are read as unsigned char: where plain char is signed, a byte above 0x7F, as in a
  // German umlaut, would be sign-extended before the xor and give another hash. The product wraps
  // modulo 2^64 by the rules of unsigned arithmetic.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

TEST(Generate, DefaultRequestIsTheEnglishSample) {
  // The title shows which path ran: the English calls below give "Share Purchase Agreement", while
  // the sample is titled "Stock Purchase Agreement".
  const auto fx = generate(Spec{});
  ASSERT_TRUE(fx);
  EXPECT_EQ(*fx, *sample::fixture(7));
  // Seed 7 with any other size reaches the generator.
  EXPECT_EQ(gen(7, 4, 3, 3).title, "Share Purchase Agreement");
  EXPECT_EQ(gen(7, 4, 3, 2, true).title, "Aktienkaufvertrag");
}

TEST(Generate, GoldenTextOfAGeneratedContract) {
  // Pins the exact output: the same request gives these bytes on every machine and run.
  const auto en = dump(gen(2026, 6, 3, 2));
  const auto de = dump(gen(2026, 6, 3, 2, true));
  // On a mismatch the whole text is printed, since a hash alone does not show what moved. A
  // changed separator in dump() alters these values as much as a changed generator does.
  EXPECT_EQ(fnv1a(en), 0xfbbef3ed27813cbfULL) << en;
  EXPECT_EQ(fnv1a(de), 0x49cee991a3b15df1ULL) << de;
  EXPECT_EQ(en.size(), 21665u);
  // The first definition, as an independent reading of the rules writes it.
  EXPECT_NE(en.find("para 01M7NZ8100SAK9R7G7K3ZMJPG3 [d:Purchase Price][t: means Neither Party "
                    "undertakes to provide any consent required by law without undue delay."),
            std::string::npos);
}

TEST(Generate, ZeroArticlesGiveOnlyTheSignature) {
  const auto fx = gen(99, 0, 5, 5);
  EXPECT_TRUE(fx.blocks.empty());
  EXPECT_TRUE(fx.terms.empty());
  // A fresh Rng(99) gives its first id here, so the signature matches only if nothing was drawn
  // before it: the sizes 5 and 5 have no effect without articles.
  EXPECT_EQ(fx.signature.id, Rng(99).ulid());
  EXPECT_EQ(fx.signature.intro, "Zurich, 18 November 2026");
  EXPECT_EQ(fx.signature.parties[0], "Alpine Holdings Ltd");
  EXPECT_EQ(fx.signature.parties[1], "Lakeside Investments Ltd");
}

TEST(Generate, OneParagraphDefinesOneTermAndRefersToNoArticle) {
  const auto fx = gen(5, 1, 1, 1);
  ASSERT_EQ(fx.blocks.size(), 3u);
  ASSERT_EQ(fx.terms.size(), 1u);
  EXPECT_EQ(fx.terms[0].text, "Purchase Price");
  const auto& p = std::get<Paragraph>(fx.blocks[2]);
  EXPECT_EQ(fx.terms[0].block, p.id);
  ASSERT_GE(p.inlines.size(), 2u);
  EXPECT_EQ(p.inlines[0], Inline{Define{"Purchase Price"}});
  EXPECT_TRUE(std::get<Text>(p.inlines[1]).text.starts_with(" means "));
  for (const auto& i : p.inlines) {
    EXPECT_FALSE(std::holds_alternative<Ref>(i));
    if (const auto* u = std::get_if<Use>(&i)) {
      EXPECT_EQ(u->text, "Purchase Price");
    }
  }
}

TEST(Generate, HeadingsCycleAndIdsFollowTheDraws) {
  // Zero paragraphs leave only headings, so std::get<Clause> below meets no other alternative; 12
  // articles of 2 sections give 36 blocks.
  const auto fx = gen(3, 12, 2, 0);
  std::vector<std::string> articles, sections;
  for (const auto& b : fx.blocks) {
    const auto& c = std::get<Clause>(b);
    (c.level == 1 ? articles : sections).push_back(c.heading);
  }
  ASSERT_EQ(articles.size(), 12u);
  ASSERT_EQ(sections.size(), 24u);
  EXPECT_EQ(articles[10], "Definitions");  // article 11 starts the headings again
  EXPECT_EQ(articles[11], "Sale and Purchase");
  EXPECT_EQ(sections[2 * 9 + 1], "General");  // article 9, section 1: (9 + 1) mod 10
  EXPECT_EQ(sections[2 * 3 + 0], "Notices");
  // With no paragraphs every draw is an id: article, its sections, then the next article.
  Rng rng(3);
  EXPECT_EQ(std::get<Clause>(fx.blocks[0]).id, rng.ulid());
  EXPECT_EQ(std::get<Clause>(fx.blocks[1]).id, rng.ulid());
  EXPECT_EQ(std::get<Clause>(fx.blocks[2]).id, rng.ulid());
  EXPECT_EQ(std::get<Clause>(fx.blocks[3]).id, rng.ulid());
}

TEST(Generate, GermanChangesOnlyTheWording) {
  for (std::uint64_t seed : {0ULL, 1ULL, 77ULL}) {
    const auto en = gen(seed, 5, 3, 3);
    const auto de = gen(seed, 5, 3, 3, true);
    EXPECT_TRUE(de.german);
    ASSERT_EQ(en.blocks.size(), de.blocks.size());
    ASSERT_EQ(en.terms.size(), de.terms.size());
    EXPECT_EQ(en.signature.id, de.signature.id);
    for (std::size_t i = 0; i < en.terms.size(); ++i) EXPECT_EQ(en.terms[i].id, de.terms[i].id);
    for (std::size_t i = 0; i < en.blocks.size(); ++i) {
      // The kinds must agree before std::get reads the German block as the same alternative,
      // because std::get throws on a different one.
      ASSERT_EQ(en.blocks[i].index(), de.blocks[i].index());
      if (const auto* p = std::get_if<Paragraph>(&en.blocks[i])) {
        const auto& q = std::get<Paragraph>(de.blocks[i]);
        EXPECT_EQ(p->id, q.id);
        ASSERT_EQ(p->inlines.size(), q.inlines.size());
        for (std::size_t k = 0; k < p->inlines.size(); ++k) {
          EXPECT_EQ(p->inlines[k].index(), q.inlines[k].index());
          if (const auto* r = std::get_if<Ref>(&p->inlines[k])) {
            // A reference must be equal in full, as it carries an id and no wording; a footnote is
            // compared by id alone, because its text depends on the language.
            EXPECT_EQ(*r, std::get<Ref>(q.inlines[k]));
          }
          if (const auto* f = std::get_if<Footnote>(&p->inlines[k])) {
            EXPECT_EQ(f->id, std::get<Footnote>(q.inlines[k]).id);
          }
        }
      }
    }
  }
}

TEST(Generate, SentencesEndWithFullStopsAndTextsAreMerged) {
  const auto fx = gen(11, 8, 4, 3);
  std::size_t refs = 0, notes = 0, uses = 0;
  for (const auto& b : fx.blocks) {
    const auto* p = std::get_if<Paragraph>(&b);
    if (!p) continue;
    ASSERT_FALSE(p->inlines.empty());
    for (std::size_t k = 0; k < p->inlines.size(); ++k) {
      const auto& i = p->inlines[k];
      if (const auto* t = std::get_if<Text>(&i)) {
        EXPECT_FALSE(t->text.empty());
        // Two neighbouring Texts would mean that merging missed a seam. The bound on k + 1 keeps
        // the last inline from looking past the end.
        if (k + 1 < p->inlines.size()) {
          EXPECT_FALSE(std::holds_alternative<Text>(p->inlines[k + 1]));
        }
      }
      if (std::holds_alternative<Footnote>(i)) {
        ++notes;
        // A footnote follows the full stop of its sentence.
        EXPECT_TRUE(std::get<Text>(p->inlines[k - 1]).text.ends_with("."));
      }
      refs += std::holds_alternative<Ref>(i);
      uses += std::holds_alternative<Use>(i);
    }
    // The last sentence ends the paragraph with a full stop, or its footnote does.
    const auto& last = p->inlines.back();
    if (const auto* t = std::get_if<Text>(&last)) EXPECT_TRUE(t->text.ends_with(".")) << t->text;
    else EXPECT_TRUE(std::holds_alternative<Footnote>(last));
  }
  // These counts keep the loop above from passing idly: without a footnote, for example, its
  // full-stop check would not have run.
  EXPECT_GT(refs, 0u);
  EXPECT_GT(notes, 0u);
  EXPECT_GT(uses, 0u);
  EXPECT_EQ(fx.terms.size(), 6u);
}

TEST(Generate, SameRequestSameFixture) {
  EXPECT_EQ(gen(123, 7, 3, 2), gen(123, 7, 3, 2));
  EXPECT_NE(gen(123, 7, 3, 2), gen(124, 7, 3, 2));
}

TEST(Generate, PagesRequestGrowsWithLength) {
  EXPECT_EQ(Spec::pages(1, 0).articles, 0u);
  EXPECT_GE(Spec::pages(1, 1).articles, 1u);
  const auto big = Spec::pages(1, 300);
  // The product is the number of paragraphs, so 300 pages must hold more than five paragraphs a
  // page on average.
  EXPECT_GT(big.articles * big.sections * big.paragraphs, 1500u);
}

}  // namespace
}  // namespace ov_fixtures

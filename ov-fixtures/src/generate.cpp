/*
 * Writes a contract by walking articles, sections and paragraphs and assembling sentences from a
 * fixed vocabulary. One Rng, started at the request's seed, supplies the ids, word choices and
 * chances, so adding, removing or reordering a draw changes everything generated after it. Terms
 * and article ids collected on the way are what later uses and references point to, which keeps
 * them from naming something not yet defined.
 */
#include "ov_fixtures/generate.hpp"

#include <string_view>
#include <type_traits>

#include "ov_fixtures/sample.hpp"

namespace ov_fixtures {
namespace {

// The word lists for one language. Both languages share these array lengths, so a seed takes the
// same draws and picks the same positions in either, giving generated contracts equal ids and
// structure. A list with too few entries would still compile and leave empty strings to be picked.
struct Vocabulary {
  std::string_view articles[10];
  std::string_view sections[10];
  std::string_view subjects[5];
  std::string_view verbs[8];
  std::string_view objects[6];
  std::string_view times[6];
  std::string_view terms[6];
  std::string_view notes[3];
  std::string_view means;
  std::string_view reference;
  std::string_view title;
  std::string_view party_a;
  std::string_view party_b;
  std::string_view place_date;
};

constexpr Vocabulary kEnglish{
    {"Definitions", "Sale and Purchase", "Purchase Price", "Closing", "Warranties",
     "Indemnification", "Covenants", "Termination", "Confidentiality", "Miscellaneous"},
    {"General", "Payment", "Conditions", "Notices", "Limitations", "Time Limits", "Procedure",
     "Exclusions", "Costs", "Assignment"},
    {"The Seller", "The Purchaser", "Each Party", "The Company", "Neither Party"},
    {"shall deliver", "shall procure", "may request", "shall notify", "shall pay",
     "undertakes to provide", "shall not disclose", "is entitled to receive"},
    {"all documents reasonably required", "the relevant amount", "written notice",
     "the information set out in the schedule", "any consent required by law",
     "a certified copy of the resolution"},
    {"within 10 Business Days", "without undue delay", "on the Closing Date",
     "in accordance with applicable law", "to the extent permitted by law",
     "no later than 30 days after the request"},
    {"Purchase Price", "Closing Date", "Business Day", "Shares", "Losses", "Disclosure Letter"},
    {"This provision follows the agreed term sheet.", "Subject to confirmation by tax advisers.",
     "Amount to be confirmed before signing."},
    "means",
    "as set out in",
    "Share Purchase Agreement",
    "Alpine Holdings Ltd",
    "Lakeside Investments Ltd",
    "Zurich, 18 November 2026",
};

constexpr Vocabulary kGerman{
    {"Begriffe", "Kauf und Verkauf", "Kaufpreis", "Vollzug", "Gew\u00e4hrleistungen",
     "Schadloshaltung", "Zusicherungen", "Beendigung", "Geheimhaltung", "Schlussbestimmungen"},
    {"Allgemeines", "Zahlung", "Bedingungen", "Mitteilungen", "Beschr\u00e4nkungen", "Fristen",
     "Verfahren", "Ausschl\u00fcsse", "Kosten", "Abtretung"},
    {"Die Verk\u00e4uferin", "Die K\u00e4uferin", "Jede Partei", "Die Gesellschaft",
     "Keine Partei"},
    {"liefert", "veranlasst", "kann verlangen", "benachrichtigt", "bezahlt",
     "verpflichtet sich zu liefern", "gibt nicht bekannt", "hat Anspruch auf"},
    {"alle vern\u00fcnftigerweise erforderlichen Unterlagen", "den massgeblichen Betrag",
     "eine schriftliche Mitteilung", "die im Anhang genannten Informationen",
     "jede gesetzlich erforderliche Zustimmung", "eine beglaubigte Kopie des Beschlusses"},
    {"innert 10 Gesch\u00e4ftstagen", "ohne Verzug", "am Vollzugsdatum",
     "gem\u00e4ss anwendbarem Recht", "soweit gesetzlich zul\u00e4ssig",
     "sp\u00e4testens 30 Tage nach der Anfrage"},
    {"Kaufpreis", "Vollzugsdatum", "Gesch\u00e4ftstag", "Aktien", "Schaden",
     "Offenlegungsschreiben"},
    {"Diese Bestimmung folgt dem vereinbarten Term Sheet.",
     "Vorbeh\u00e4ltlich Best\u00e4tigung durch die Steuerberater.",
     "Betrag vor Unterzeichnung zu best\u00e4tigen."},
    "bedeutet",
    "gem\u00e4ss",
    "Aktienkaufvertrag",
    "Alpina Holding AG",
    "Seeblick Beteiligungen AG",
    "Z\u00fcrich, 18. November 2026",
};

// Must not exceed the length of Vocabulary::terms, which is indexed by the number of terms defined
// so far.
constexpr std::size_t kMaxTerms = 6;

std::string str(std::string_view s) { return std::string(s); }

}  // namespace

Spec Spec::pages(std::uint64_t seed, std::size_t pages, bool german) {
  // Laid out on A4 by the layout engine, an article of five sections of three paragraphs fills
  // about 1.94 pages (measured: 120 articles make 232 pages, 40 make 78).
  Spec s;
  s.seed = seed;
  s.german = german;
  s.sections = 5;
  s.paragraphs = 3;
  // 60/31 is about 1.94 pages per article, and adding 59 rounds up: 232 pages give 7251 / 60 = 120
  // articles, and 1 page gives 90 / 60 = 1. The ratio holds only for the section and paragraph
  // counts set above.
  s.articles = pages == 0 ? 0 : (pages * 31 + 59) / 60;
  return s;
}

std::expected<Fixture, FixtureError> generate(const Spec& spec) {
  // The whole request is compared, so changing a single field, even just the seed, leads to the
  // generator below instead.
  if (spec == Spec{}) return sample::fixture(sample::kDefaultSeed);

  const Vocabulary& v = spec.german ? kGerman : kEnglish;
  Rng rng(spec.seed);
  const auto pick = [&rng](const auto& list) -> std::string_view {
    // The length comes from the array's type, so a resized list needs no change here. Each pick
    // costs one draw.
    constexpr auto n = std::extent_v<std::remove_reference_t<decltype(list)>>;
    return list[rng.next() % n];
  };

  Fixture fx;
  std::vector<std::string> articles;
  for (std::size_t a = 0; a < spec.articles; ++a) {
    articles.push_back(rng.ulid());
    fx.blocks.push_back(Clause{articles.back(), str(v.articles[a % 10]), 1});
    for (std::size_t s = 0; s < spec.sections; ++s) {
      // Starting at the article's index shifts the headings: the first article opens with
      // "General", the second with "Payment".
      fx.blocks.push_back(Clause{rng.ulid(), str(v.sections[(a + s) % 10]), 2});
      for (std::size_t p = 0; p < spec.paragraphs; ++p) {
        Paragraph para{rng.ulid(), {}};
        auto& in = para.inlines;
        // The first paragraphs of the first article each open with a definition until the terms
        // run out. With five sections of three paragraphs, that is all of the first two sections;
        // a smaller first article defines fewer terms.
        if (a == 0 && fx.terms.size() < kMaxTerms) {
          Term term{rng.ulid(), str(v.terms[fx.terms.size()]), para.id};
          in.push_back(Define{term.text});
          in.push_back(Text{" " + str(v.means) + " "});
          fx.terms.push_back(std::move(term));
        }
        // Three to six sentences.
        const std::uint64_t sentences = rng.next() % 4 + 3;
        for (std::uint64_t k = 0; k < sentences; ++k) {
          std::string head = k == 0 ? "" : " ";
          head += pick(v.subjects);
          head += ' ';
          head += pick(v.verbs);
          head += ' ';
          head += pick(v.objects);
          in.push_back(Text{std::move(head)});
          // About 35 in 100 sentences use a term. The current paragraph's own term is already in
          // the list and can be chosen.
          if (!fx.terms.empty() && rng.next() % 100 < 35) {
            in.push_back(Text{" ("});
            in.push_back(Use{fx.terms[rng.next() % fx.terms.size()].text});
            in.push_back(Text{")"});
          }
          in.push_back(Text{" " + str(pick(v.times))});
          // References start with the second article and point to an earlier article or the
          // current one, never a later one.
          if (articles.size() >= 2 && rng.next() % 100 < 20) {
            in.push_back(Text{" " + str(v.reference) + " "});
            in.push_back(Ref{articles[rng.next() % articles.size()]});
          }
          in.push_back(Text{"."});
          if (rng.next() % 100 < 8) {
            // The id is drawn before the note's text; swapping them would change both.
            std::string id = rng.ulid();
            in.push_back(Footnote{std::move(id), str(pick(v.notes))});
          }
        }
        // Sentences were pushed in pieces; joining them leaves one text run between definitions,
        // uses, references and footnotes.
        para.inlines = merge_text(std::move(para.inlines));
        fx.blocks.push_back(std::move(para));
      }
    }
  }
  fx.signature = Signature{rng.ulid(), str(v.place_date), {str(v.party_a), str(v.party_b)}};
  fx.title = str(v.title);
  fx.party_a = str(v.party_a);
  fx.party_b = str(v.party_b);
  fx.format = kFormat;
  fx.seed = spec.seed;
  fx.german = spec.german;
  return fx;
}

}  // namespace ov_fixtures

// The sample contract before it becomes a document: a small, flat form of a contract
// (title, parties, defined terms, clauses, paragraphs, lists, footnotes, cross-references,
// signature) and the seeded random source every id of a sample is drawn from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ov_fixtures {

// The format name every fixture carries.
inline constexpr const char* kFormat = "ov-fixture/1";

// A defined term: its id, the term as written, and the id of the paragraph defining it.
struct Term {
  std::string id;
  std::string text;
  std::string block;
  bool operator==(const Term&) const = default;
};

// Inline content of a paragraph or list item.
struct Text {  // plain text
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Define {  // the definition of a term, by its text
  std::string text;
  bool operator==(const Define&) const = default;
};
struct Use {  // a use of a defined term, by its text without any plural ending
  std::string text;
  bool operator==(const Use&) const = default;
};
struct Ref {  // a cross-reference to the block with this id
  std::string id;
  bool operator==(const Ref&) const = default;
};
struct Footnote {
  std::string id;
  std::string text;
  bool operator==(const Footnote&) const = default;
};
using Inline = std::variant<Text, Define, Use, Ref, Footnote>;

// A clause heading; level 1 for an article, 2 for a section.
struct Clause {
  std::string id;
  std::string heading;
  std::uint8_t level = 1;
  bool operator==(const Clause&) const = default;
};

struct Paragraph {
  std::string id;
  std::vector<Inline> inlines;
  bool operator==(const Paragraph&) const = default;
};

struct Item;
struct List {
  std::string id;
  std::vector<Item> items;
  bool operator==(const List&) const;
};
struct Item {
  std::string id;
  std::string paragraph;  // the id of the item's paragraph
  std::vector<Inline> inlines;
  std::optional<List> sublist;
  bool operator==(const Item&) const = default;
};
inline bool List::operator==(const List&) const = default;

using Block = std::variant<Clause, Paragraph, List>;

struct Signature {
  std::string id;
  std::string intro;                   // the place-and-date line
  std::array<std::string, 2> parties;  // the two parties' names
  bool operator==(const Signature&) const = default;
};

struct Fixture {
  std::string title;
  std::string party_a;
  std::string party_b;
  std::vector<Term> terms;    // in order of definition
  std::vector<Block> blocks;  // reading order, flat: clauses carry their level
  Signature signature;
  std::string format = kFormat;
  std::uint64_t seed = 0;
  bool german = false;
  bool operator==(const Fixture&) const = default;
};

// SplitMix64 over one 64-bit state started at the seed: the same seed gives the same
// sequence on every machine and every run.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A ULID text at the fixed time 2026-11-18 00:00:00 UTC with 80 bits from two draws.
  std::string ulid();

 private:
  std::uint64_t state_;
};

// The inlines with every empty plain text dropped and adjacent plain texts joined.
std::vector<Inline> merge_text(std::vector<Inline> inlines);

// A defect of one of the program's own samples. `problem` is the short description;
// `line` (1-based, 0 when it has none) and `item` place it in a sample text.
struct FixtureError {
  std::string problem;
  std::size_t line = 0;
  std::string item;
  // A whole sentence for the person reading it.
  std::string text() const;
  bool operator==(const FixtureError&) const = default;
};

}  // namespace ov_fixtures

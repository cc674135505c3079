#pragma once
// The lint of a contract: what a careful reader would flag (broken and typed cross-references,
// defined-term problems, open placeholders and brackets, missing fonts, empty footnotes) and
// the list of defined terms with their uses. A pure function of the document.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ov_model/id.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"

namespace ov_lint {

using ov_model::Id;
using ov_model::json::Json;

enum class Kind {
  BrokenReference,
  UseBeforeDefinition,
  DefinedTwice,
  UnusedDefinition,
  MissingDefinition,
  UnmarkedDefinition,
  LiteralReference,
  MissingFont,
  EmptyFootnote,
  BrokenLock,
  Placeholder,
  UnmatchedBracket,
};

// Errors sort first.
enum class Severity { Error, Warning, Info };

// "broken_reference", …
std::string_view kind_name(Kind k);
// "error", "warning", "info"
std::string_view severity_name(Severity s);

// A range of UTF-16 units in one block's own text (inline objects count one unit each).
struct Place {
  Id block;
  bool heading = false;  // the range lies in the heading of clause `block`
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Place&) const = default;
};

struct Fix {
  // Put a definition mark over the issue's range, whose text must still read `text`.
  struct MarkDefinition {
    std::string text;
    bool operator==(const MarkDefinition&) const = default;
  };
  // Replace the issue's range (a typed clause number) by a cross-reference.
  struct MakeReference {
    Id target;
    ov_model::XrefForm form = ov_model::XrefForm::number;
    bool operator==(const MakeReference&) const = default;
  };
  // Remove the lock of clause `block` (offered by the session's lock check).
  struct RemoveLock {
    Id block;
    bool operator==(const RemoveLock&) const = default;
  };
  using Value = std::variant<MarkDefinition, MakeReference, RemoveLock>;
  Value value;

  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  bool operator==(const Fix&) const = default;
};

struct Issue {
  Kind kind = Kind::BrokenReference;
  Severity severity = Severity::Error;
  std::string message;
  Place at;
  std::string location;
  std::optional<std::string> term;
  std::optional<Place> related;
  std::optional<Fix> fix;
  bool operator==(const Issue&) const = default;
};

struct Found {
  Place at;
  std::string location;
  bool operator==(const Found&) const = default;
};

struct Term {
  std::string text;
  Place at;
  std::string location;
  bool marked = false;
  std::size_t uses = 0;
  bool in_definitions = false;
  std::vector<Found> found;
  std::vector<Found> other_case;
  bool operator==(const Term&) const = default;
};

struct Lint {
  std::vector<Term> terms;
  std::vector<Issue> issues;

  // Issues of severity error.
  std::size_t errors() const;
  // Issues of kind placeholder or unmatched_bracket.
  std::size_t placeholders() const;
  bool operator==(const Lint&) const = default;
};

// `missing`: font families (any capitals) used by the document that this machine lacks, as the
// layout's font module finds them (ov_layout::fonts::missing).
Lint lint_with_fonts(const ov_model::Document& document, const std::vector<std::string>& missing);
// The same with the document's numbers, already at hand.
Lint lint_with_fonts(const ov_model::Document& document, const ov_model::Numbers& numbers,
                     const std::vector<std::string>& missing);
// Without font issues.
Lint lint(const ov_model::Document& document);

struct Draft;

// Lints documents as lint_with_fonts does, keeping what the last one's text gave: while the next
// document reads the same (its page setup and house style, which holds the clause numbering, set
// aside) and the same fonts are missing, only the parts that follow the numbering are made
// again: where each finding stands, which cross-references are broken, which typed clause
// numbers name a clause. Any other change lints the document afresh. Safe to share between
// threads.
class Reuse {
 public:
  // `numbers`: the document's numbers.
  Lint lint_with_fonts(std::shared_ptr<const ov_model::Document> document, const ov_model::Numbers& numbers,
                       const std::vector<std::string>& missing);

 private:
  std::mutex mutex_;
  std::shared_ptr<const ov_model::Document> document_;
  std::vector<std::string> missing_;
  std::shared_ptr<const Draft> draft_;
};


// ---- JSON: snake_case keys in declared order; unset optional members left out ----------

Json to_json(const Place& p);
Json to_json(const Fix& f);
Json to_json(const Issue& i);
Json to_json(const Found& f);
Json to_json(const Term& t);
Json to_json(const Lint& l);
// The compact canonical text of to_json(l).
std::string to_json_text(const Lint& l);

}  // namespace ov_lint

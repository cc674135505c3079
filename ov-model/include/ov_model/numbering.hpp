#pragma once
// The numbers a document shows or a cross-reference can cite: clause numbers (plain or by
// the house style's clause levels), list-item labels and the citations of legal list items,
// footnote numbers in reading order, and the text of each cross-reference. Built in one
// walk by `Document::numbers`, then only read; nothing of it is stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ov_model/house.hpp"
#include "ov_model/id.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"

namespace ov_model::numbering {

// What an id resolves to.
struct Target {
  struct Clause {
    std::string number;  // the clause number, or under house levels the clause's reference
    std::string title;   // the heading's plain text, trimmed
    std::size_t depth = 0;
    bool operator==(const Clause&) const = default;
  };
  struct Footnote {
    std::uint64_t number = 0;  // from 1
    bool operator==(const Footnote&) const = default;
  };
  struct Item {
    std::string label;      // (a)
    std::string reference;  // 3.2(a)(i)
    bool operator==(const Item&) const = default;
  };
  struct Unnumbered {
    bool operator==(const Unnumbered&) const = default;
  };
  using Value = std::variant<Clause, Footnote, Item, Unnumbered>;
  Value value;

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  bool operator==(const Target&) const = default;
};

// Why a cross-reference has no text.
enum class RefProblem { Missing, NoNumber, NoTitle };
// "missing", "no_number", "no_title".
std::string_view ref_problem_name(RefProblem p);
// The variant name: "Missing", "NoNumber", "NoTitle".
std::string_view ref_problem_debug(RefProblem p);
json::Json to_json(RefProblem p);
// An absent problem is JSON null.
json::Json to_json(const std::optional<RefProblem>& p);
inline std::ostream& operator<<(std::ostream& os, RefProblem p) { return os << ref_problem_debug(p); }

// The outcome of `Numbers::xref_text`: a text, no text because the form is page (the page
// number belongs to page layout), or a problem.
struct XrefText {
  struct Page {
    bool operator==(const Page&) const = default;
  };
  using Value = std::variant<std::string, Page, RefProblem>;
  Value value;

  const std::string* text() const { return std::get_if<std::string>(&value); }
  bool is_page() const { return std::holds_alternative<Page>(value); }
  std::optional<RefProblem> problem() const;
  bool operator==(const XrefText&) const = default;
};

// The computed numbering of one document. All owned; no references into the document.
struct Numbers {
  std::string lang;
  // Per-depth clause counters, nine at first; used only under house levels.
  std::vector<std::uint64_t> counters;
  // The house style's clause levels, when the document has a house style with some.
  std::optional<std::vector<house::Level>> levels;
  std::unordered_map<Id, Target> targets;
  // Table rows and cells stand for their table, signatories for the signature block.
  std::unordered_map<Id, Id> aliases;
  // The label of every list item.
  std::unordered_map<Id, std::string> labels;
  // Clause labels by the house style's levels (empty without levels).
  std::unordered_map<Id, std::string> clause_labels;

  // The number of a clause registered under exactly this id.
  std::optional<std::string_view> clause(const Id& id) const;
  // The house label of a clause, else its number.
  std::optional<std::string_view> clause_label(const Id& id) const;
  // The label of a list item.
  std::optional<std::string_view> label(const Id& id) const;
  // The number of a footnote registered under exactly this id.
  std::optional<std::uint64_t> footnote(const Id& id) const;
  // The target under the id, or under the id it stands for (one step); none otherwise.
  const Target* target(const Id& id) const;
  // Where a page reference to the id is placed: the id itself when registered, else the id
  // it stands for; none otherwise.
  std::optional<Id> page_anchor(const Id& id) const;
  // The text of one cross-reference.
  XrefText xref_text(const model::Xref& x) const;

  bool operator==(const Numbers&) const = default;

 private:
  friend struct model::Document;
  // The steps of the computation. `footnotes` is the document-wide footnote counter;
  // `nest` is the nesting of blocks and footnotes, nothing past model::kMaxDepth is visited.
  void blocks(std::span<const model::Block> run, const std::string& prefix, std::size_t depth,
              std::uint64_t& footnotes, std::size_t nest);
  void list(const model::List& l, const std::string& prefix,
            const std::vector<std::string>& parent_path, std::size_t list_depth,
            std::uint64_t& footnotes, std::size_t nest);
  void paragraph(const model::Paragraph& p, std::uint64_t& footnotes, std::size_t nest);
  void footnote(const model::Footnote& f, std::uint64_t& footnotes, std::size_t nest);
  // A block inside a list item or a table cell, outside every clause level.
  void inner(const model::Block& b, const std::string& prefix, std::size_t depth,
             std::uint64_t& footnotes, std::size_t nest);
  void put(const Id& id, Target::Value v);
};

// Lower-case letters: 1 gives a, 26 z, 27 aa, 53 aaa; 0 gives the empty text.
std::string letters(std::uint64_t n);
// Lower-case Roman numeral without upper limit; 0 gives the empty text.
std::string roman(std::uint64_t n);

}  // namespace ov_model::numbering

namespace ov_model {
using numbering::Numbers;
using numbering::RefProblem;
using numbering::Target;
using numbering::XrefText;
}  // namespace ov_model

#pragma once
// The running header and footer of a contract's pages.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov_model::page {

struct Line {
  std::string left;
  std::string center;
  std::string right;

  // True when all three texts are blank (empty or Unicode white space only).
  bool is_empty() const;
  bool operator==(const Line&) const = default;
};

struct Pair {
  Line header;
  Line footer;
  bool operator==(const Pair&) const = default;
};

// A default-constructed page is the default page: no header, "{page}" centred in the footer.
struct Page {
  Pair default_{{}, {"", "{page}", ""}};
  std::optional<Pair> first;
  std::optional<Pair> even;

  static Page default_page() { return Page{}; }

  // The flat entries under which the page is stored, ordered by key bytes.
  std::map<std::string, std::string> entries() const;
  // The page's texts that are not blank: first-page pair, default pair, even-page pair.
  std::vector<std::string> parts() const;
  bool operator==(const Page&) const = default;
};

struct Piece {
  enum class Kind { Text, PageNumber, PageCount, Break };
  Kind kind = Kind::Text;
  std::string text;  // Text only; never empty

  bool operator==(const Piece&) const = default;
};

// Splits one part's text at "{page}", "{pages}" and line feeds; carriage returns are dropped.
std::vector<Piece> pieces(std::string_view text);

// Whether `key` is one of the twenty keys of the flat entries.
bool is_page_key(std::string_view key);
// Rebuilds a page from flat entries (string values only); unknown keys are ignored.
Page page_from_entries(const std::map<std::string, std::string>& entries);

}  // namespace ov_model::page

namespace ov_model {
using page::Line;
using page::Page;
using page::Pair;
using page::Piece;
}  // namespace ov_model

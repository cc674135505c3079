#pragma once
// The decoded texts of a package's XML parts, parsed on request, and the relationships of a part.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ov_docx/import/error.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"

namespace ov_docx::import {

// Hashing that lets a map keyed by std::string be searched with a std::string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

class Texts {
 public:
  // Every part whose name ends with ".xml" or ".rels", decoded as UTF-8 (an ill-formed sequence
  // becomes U+FFFD) without its leading byte order marks; never fails.
  explicit Texts(const package::Package& package);

  // Every part name, in the package's order.
  std::vector<std::string> names;
  // Part name to decoded text, for the XML and relationship parts only.
  TextMap<std::string> texts;

  // The part's tree; none when there is no such XML or relationship part; the error names the
  // part and what the parser found.
  std::expected<std::optional<xml::Tree>, ImportError> xml(std::string_view part) const;
};

struct Rel {
  std::string type;    // the Type attribute as written
  std::string target;  // the part name, or the Target as written when external
  bool external = false;
  friend bool operator==(const Rel&, const Rel&) = default;
};

struct Rels {
  // The ids in the order the relationships stand (a repeated id stands twice).
  std::vector<std::string> order;
  // Id to relationship; a repeated id keeps its later entry.
  TextMap<Rel> by_id;

  // The relationships of `part`, read from its companion part in the "_rels" folder beside it;
  // empty when there is none; the part's parse error when it is not well-formed.
  static std::expected<Rels, ImportError> of(const Texts& texts, std::string_view part);

  // The targets of the internal relationships whose type ends with `suffix`, in order.
  std::vector<std::string> of_type(std::string_view suffix) const;
  std::optional<std::string> target_of_type(std::string_view suffix) const;
  // The target of an internal relationship; none for an external or unknown id.
  std::optional<std::string> part(std::string_view id) const;
};

}  // namespace ov_docx::import

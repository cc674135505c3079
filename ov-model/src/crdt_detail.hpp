#pragma once
// Inside ov_model::crdt_io: the direct paths between the CRDT document and the typed
// document, and the helpers they share with the paths through the editor tree.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ov_crdt/crdt.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/model.hpp"

namespace ov_model::crdt_io::detail {

// How deep the direct readings and writings of the tree go; deeper trees go the long way
// through the editor tree, which knows the exact limits and their messages.
inline constexpr std::size_t kDirectDepth = 64;

// Characters (Unicode scalar values) of UTF-8 text.
std::size_t scalar_count(std::string_view s);

// Whether a stored value reads as JSON null (null, a number that is not finite, bytes, a
// container reference).
bool null_like(ov_crdt::Value::Type type, double number);  // number: a double's value
bool null_like(const ov_crdt::Value& v);

// json_equal(from_crdt_value(v), j), without building the JSON value.
bool value_equals_json(const ov_crdt::Value& v, const Json& j);

// The document read straight from the CRDT document into the typed model. None when the
// CRDT document holds anything that the reading through the editor tree would refuse, repair
// or judge in a way this reader does not follow; the caller then takes that road, which
// gives the same document wherever this one gives one.
std::optional<Document> read_document_direct(ov_crdt::Doc& doc);

// Brings the root map "doc" in line with the document straight from the typed model, making
// exactly the operations that the editor-tree road makes. False, with nothing changed, for a
// document nested too deeply for this road; the caller then takes the editor-tree road.
bool update_fits_direct(const Document& document);
Result<void> update_document_direct(ov_crdt::Doc& doc, const Document& document);

// The alignment of `align` over any items that compare with ==, into `pairs` (cleared first).
template <class T>
void align_items(const std::vector<T>& a, const std::vector<T>& b, std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  const std::size_t n = a.size(), k = b.size();
  std::size_t p = 0;
  while (p < n && p < k && a[p] == b[p]) ++p;
  std::size_t s = 0;
  while (p + s < n && p + s < k && a[n - 1 - s] == b[k - 1 - s]) ++s;
  pairs.clear();
  pairs.reserve(p + s);
  for (std::size_t i = 0; i < p; ++i) pairs.emplace_back(i, i);
  const std::size_t m = n - s - p, q = k - s - p;
  if (m > 0 && q > 0 && m <= kMaxTableCells / q) {
    const std::size_t w = q + 1;
    std::vector<std::uint32_t> cell((m + 1) * w, 0);
    for (std::size_t i = m; i-- > 0;)
      for (std::size_t j = q; j-- > 0;)
        cell[i * w + j] = a[p + i] == b[p + j] ? cell[(i + 1) * w + j + 1] + 1
                                               : std::max(cell[(i + 1) * w + j], cell[i * w + j + 1]);
    std::size_t i = 0, j = 0;
    while (i < m && j < q) {
      if (a[p + i] == b[p + j]) {
        pairs.emplace_back(p + i, p + j);
        ++i;
        ++j;
      } else if (cell[(i + 1) * w + j] < cell[i * w + j + 1]) {
        ++j;
      } else {
        ++i;
      }
    }
  }
  for (std::size_t t = 0; t < s; ++t) pairs.emplace_back(n - s + t, k - s + t);
}

template <class T>
std::vector<std::pair<std::size_t, std::size_t>> align_items(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  align_items(a, b, pairs);
  return pairs;
}

// One stretch of characters of a rich text and the marks over it, by name: the wanted and the
// current mark tables as runs.
using MarkRuns = std::vector<std::pair<std::size_t, std::vector<std::pair<std::string, Json>>>>;

// The current mark table of a rich text from its delta.
MarkRuns current_marks(const std::vector<ov_crdt::Segment>& delta);
// Sets and removes styles so that the rich text's marks equal the wanted table.
Result<void> apply_marks(ov_crdt::Text& text, const MarkRuns& want, const MarkRuns& have);

// The hunks step of bringing a rich text's string from `old_text` to `new_text`.
Result<void> apply_text_edit(ov_crdt::Text& text, const std::string& old_text, const std::string& new_text);

}  // namespace ov_model::crdt_io::detail

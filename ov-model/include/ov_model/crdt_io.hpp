#pragma once
// A document in its CRDT document: the layout of the root maps "doc", "meta", "styles",
// "page" and "house", writing a document into a fresh CRDT document, reading it back from
// any replica, and bringing an existing CRDT document in line with a changed document
// with the fewest operations its matching finds.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_crdt/crdt.hpp"
#include "ov_model/house.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_model/page.hpp"
#include "ov_model/pm.hpp"
#include "ov_model/styles.hpp"

namespace ov_model::crdt_io {

using json::Json;

// The error of reading, writing and updating a document in its CRDT document.
struct CrdtIoError {
  enum class Kind { Crdt, Layout, Model };
  Kind kind = Kind::Layout;
  std::string detail;               // Crdt: the library's text; Layout: what was unexpected
  std::optional<ModelError> model;  // Model only

  static CrdtIoError crdt(const ov_crdt::Error& e) { return {Kind::Crdt, e.message, std::nullopt}; }
  static CrdtIoError layout(std::string d) { return {Kind::Layout, std::move(d), std::nullopt}; }
  static CrdtIoError from_model(ModelError e) { return {Kind::Model, {}, std::move(e)}; }

  std::string text() const;
  bool operator==(const CrdtIoError&) const = default;
};

template <class T>
using Result = std::expected<T, CrdtIoError>;

// The deepest nesting of node maps that reading or updating follows; deeper trees fail.
inline constexpr std::size_t kMaxNodeDepth = 256;

// Replaces the handle's text style configuration with the schema's mark expansion: marks
// that are not inclusive expand to neither side, every other mark expands after.
void configure(ov_crdt::Doc& doc);

// Writes the whole document into a CRDT document whose "doc" root map is empty, and
// commits. On failure the open transaction is rolled back.
Result<void> write_document(ov_crdt::Doc& doc, const Document& document);
// Reads the document; changes nothing.
Result<Document> read_document(ov_crdt::Doc& doc);
// The same, step by step through the editor tree (read_pm, then the conversion into the
// document). read_document takes a direct road from the CRDT document into the document
// wherever it can and gives the same result, error or document, as this one.
Result<Document> read_document_via_tree(ov_crdt::Doc& doc);
// The editor tree of the root map "doc", canonical.
Result<PmNode> read_pm(ov_crdt::Doc& doc);

// Fills an empty node map with a non-text node, recursively.
Result<void> write_node(ov_crdt::Map& map, const PmNode& node);
// Fills an empty rich text with a run of text nodes.
Result<void> write_text(ov_crdt::Text& text, const std::vector<const PmNode*>& run);
// Reads a node map, recursively (at most kMaxNodeDepth levels).
Result<PmNode> read_node(const ov_crdt::Map& map);

// The document's own style definitions from the root map "styles".
Result<Styles> read_styles(ov_crdt::Doc& doc);
// Brings one entry of the root map "styles" in line with a definition (no commit).
Result<void> write_style(ov_crdt::Doc& doc, std::string_view name, const StyleDef& def);

// The running header and footer from the root map "page"; never fails.
Page read_page(ov_crdt::Doc& doc);
// Brings the root map "page" in line with a page, touching only entries that must change
// (no commit).
ov_crdt::Result<void> write_page(ov_crdt::Doc& doc, const Page& page);

// The house style under "house"/"def": none, the house, or the reader's message.
std::expected<std::optional<House>, std::string> read_house(ov_crdt::Doc& doc);
// Stores or removes the house style, changing nothing when it is already stored (no commit).
ov_crdt::Result<void> write_house(ov_crdt::Doc& doc, const std::optional<House>& house);

// Brings the root map "doc" in line with a changed document; unchanged content makes no
// operation. Leaves its changes pending; on failure the open transaction is rolled back.
Result<void> update_document(ov_crdt::Doc& doc, const Document& document);
// The same through the editor tree: the document converted to its tree, then sync_node on the
// root map. update_document works from the document itself where it can and makes exactly the
// same operations, in the same order, as this one.
Result<void> update_document_via_tree(ov_crdt::Doc& doc, const Document& document);
// Makes a node map equal to a non-text node, recursively.
Result<void> sync_node(ov_crdt::Map& map, const PmNode& node);
// Makes a rich text equal to a run of text nodes (text and marks).
Result<void> sync_text(ov_crdt::Text& text, const std::vector<const PmNode*>& run);

// JSON to CRDT value: every number becomes a double.
ov_crdt::Value to_crdt_value(const Json& value);
// CRDT value to JSON: whole doubles below 9e15 read as integers, others as floating
// numbers, non-finite doubles, byte strings and container references as null.
Json from_crdt_value(const ov_crdt::Value& value);
// Structural JSON equality: objects in any key order; an integer never equals a floating number.
bool json_equal(const Json& a, const Json& b);

// Pairs of equal items of two sequences (common prefix, suffix, and a longest common
// subsequence of the middles when their product is at most kMaxTableCells).
inline constexpr std::size_t kMaxTableCells = 4'000'000;
std::vector<std::pair<std::size_t, std::size_t>> align(const std::vector<std::string_view>& a,
                                                       const std::vector<std::string_view>& b);

}  // namespace ov_model::crdt_io

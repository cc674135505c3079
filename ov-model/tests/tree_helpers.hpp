/*
 * Builds editor trees as JSON from the leaves up: text() and mark() make the innermost objects,
 * node() wraps children into a typed object, and the short functions after it fix a type and an
 * id. to_node() turns the finished JSON into a PmNode and to_document() goes on to a Document.
 * Both throw on failure, so a test that builds a wrong tree stops there.
 */
#pragma once
// Small builders of editor trees for the conversion tests.

#include <string>

#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_model/pm.hpp"

namespace tree {

using ov_model::json::Json;

// A valid ULID text for a small number: "00000000000000000000000042".
inline std::string I(int n) {
  // n must not be negative, as a minus sign is no ULID character. An int has at most ten digits,
  // so the padding length stays positive.
  std::string digits = std::to_string(n);
  return std::string(26 - digits.size(), '0') + digits;
}

// Takes the parsed value without a test, relying on I() to give a valid id.
inline ov_model::Id mkid(int n) { return *ov_model::Id::parse(I(n)); }

inline Json node(const char* type, Json attrs, Json content = Json::array()) {
  Json j = Json::object();
  j["type"] = type;
  // Null attributes and empty content leave their key out altogether, whereas an empty object
  // would be written as "attrs".
  if (!attrs.is_null()) j["attrs"] = std::move(attrs);
  if (!content.empty()) j["content"] = std::move(content);
  return j;
}

inline Json text(const std::string& t, Json marks = Json::array()) {
  Json j = Json::object();
  j["type"] = "text";
  if (!marks.empty()) j["marks"] = std::move(marks);
  j["text"] = t;
  return j;
}

inline Json mark(const char* type, Json attrs = nullptr) {
  Json j = Json::object();
  j["type"] = type;
  if (!attrs.is_null()) j["attrs"] = std::move(attrs);
  return j;
}

inline Json para(int n, Json content = Json::array()) { return node("paragraph", {{"id", I(n)}}, std::move(content)); }
// para_text(1, "x") gives a paragraph whose id ends in 1 and whose content is one text node "x".
inline Json para_text(int n, const std::string& t) { return para(n, Json::array({text(t)})); }
inline Json doc(Json content) { return node("doc", nullptr, std::move(content)); }
inline Json cell(int n, Json blocks) { return node("table_cell", {{"id", I(n)}}, std::move(blocks)); }
inline Json row(int n, Json cells) { return node("table_row", {{"id", I(n)}}, std::move(cells)); }
inline Json table(int n, Json rows) { return node("table", {{"id", I(n)}}, std::move(rows)); }
inline Json item(int n, Json blocks) { return node("list_item", {{"id", I(n)}}, std::move(blocks)); }
inline Json list(int n, Json items) { return node("list", {{"id", I(n)}}, std::move(items)); }
// The one builder below doc() without a number: a heading carries no attributes, so no id.
inline Json heading(Json inlines = Json::array()) { return node("clause_heading", nullptr, std::move(inlines)); }
inline Json clause(int n, Json content) { return node("clause", {{"id", I(n)}}, std::move(content)); }
inline Json footnote(int n, Json paragraphs) { return node("footnote", {{"id", I(n)}}, std::move(paragraphs)); }
inline Json signatory(int n) { return node("signatory", {{"id", I(n)}}); }
inline Json signature(int n, Json content) { return node("signature_block", {{"id", I(n)}}, std::move(content)); }

inline ov_model::PmNode to_node(const Json& j) {
  auto n = ov_model::PmNode::from_json(j);
  // The exception carries the reader's message and ends the test before an absent value is used.
  if (!n) throw std::runtime_error(n.error().message);
  return *n;
}

// The typed document of a PM JSON document; throws with the conversion's error.
inline ov_model::Document to_document(const Json& j, const std::string& lang = "en") {
  auto d = ov_model::Document::from_pm(to_node(j), lang);
  if (!d) throw std::runtime_error(d.error().text());
  return *d;
}

}  // namespace tree

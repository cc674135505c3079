#pragma once
// What the store takes from the document model: its error types, the clock and randomness
// interface, the id generator, the typed document and its CRDT layout. Everything of ov_model
// the store names goes through here, so wiring the model in touches this header and
// src/model_seam.cpp only.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov_model/comments.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/env.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_model/styles.hpp"

namespace ov_crdt {
class Doc;
}

namespace ov_store {

class StoreError;

using Json = ov_model::json::Json;

using ModelError = ov_model::ModelError;
using StyleError = ov_model::StyleError;

using Env = ov_model::Env;
using EnvHandle = ov_model::EnvHandle;
// The system's shared Env (SystemEnv::shared).
EnvHandle system_env();

// A new ULID text from the handle's clock and randomness (IdGen::new(env).next_id()).
std::string new_id_text(const EnvHandle& env);

using Document = ov_model::Document;
using Thread = ov_model::comments::Thread;

// Document::check: no id is used by two nodes.
std::expected<void, ModelError> check_document(const Document& doc);

// ov_model::crdt_io: configure (the text-style rules of the shared schema), write_document
// (into a CRDT document whose "doc" root map is empty; commits), update_document (brings the
// editor tree under "doc" in line with a changed document; commits) and read_document, with
// their errors converted into StoreError: a model error whole, every other as history text.
void configure_doc(ov_crdt::Doc& doc);
std::expected<void, StoreError> write_document(ov_crdt::Doc& doc, const Document& document);
std::expected<void, StoreError> update_document(ov_crdt::Doc& doc, const Document& document);
std::expected<Document, StoreError> read_document(ov_crdt::Doc& doc);
StoreError from_crdt_io(const ov_model::crdt_io::CrdtIoError& error);

// ov_model::comments: the comment and note threads of the "comments" root map, by thread id;
// a comment error converts into StoreError::Text with its own text.
std::vector<Thread> read_comments(ov_crdt::Doc& doc);
StoreError from_comment_error(const ov_model::comments::CommentError& error);

// The document's plain text: its text blocks in order, one line each.
std::string plain_text(const Document& doc);
// Document::font_families: the families that font marks use, sorted, without duplicates.
std::vector<std::string> font_families(const Document& doc);

// One attribute of an editor-schema entry with its default value, when the schema gives one.
struct SchemaAttr {
  std::string name;
  std::optional<Json> default_value;
};
// The shared editor schema's entry for a node type or a mark type; none for a type it does
// not list.
std::optional<std::vector<SchemaAttr>> schema_node(const std::string& type);
std::optional<std::vector<SchemaAttr>> schema_mark(const std::string& type);
// The same entries, read from the schema once per process; null for a type it does not list.
const std::vector<SchemaAttr>* schema_node_attrs(std::string_view type);
const std::vector<SchemaAttr>* schema_mark_attrs(std::string_view type);

}  // namespace ov_store

namespace ov_store {

// ov_model::json::write, the compact canonical writer, and ov_model::json::equal, strict JSON
// value equality (an integer never equals a floating-point number).
inline std::string json_write(const Json& value) { return ov_model::json::write(value); }
inline bool json_equal(const Json& a, const Json& b) { return ov_model::json::equal(a, b); }

}  // namespace ov_store

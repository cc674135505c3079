/*
 * Joins the store to the document model and its CRDT form, turning the model's errors into
 * StoreError on the way. Documents pass through write_document, update_document and read_document
 * to and from an ov_crdt::Doc, which the caller sets up first with configure_doc. The schema
 * queries come in two forms: one returns a fresh copy of a type's attributes, the other a pointer
 * into a table built once and kept for the life of the program.
 */
#include "ov_store/model_seam.hpp"

#include <ov_crdt/crdt.hpp>

#include <algorithm>
#include <map>

#include "ov_model/comments.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/id.hpp"
#include "ov_model/schema.hpp"
#include "ov_store/error.hpp"

namespace ov_store {

EnvHandle system_env() { return ov_model::SystemEnv::shared(); }

std::string new_id_text(const EnvHandle& env) { return std::string(ov_model::IdGen(env).next_id().str()); }

// ---- The document's CRDT layout and the model's helpers ----------------------------------

namespace {

// Appends the block's text depth first, one newline-ended line per paragraph or clause heading. A
// clause headed "Term" holding the paragraph "Ten days" gives "Term\nTen days\n". Lists and tables
// add no line of their own, cells are taken row by row, and other block kinds add nothing.
void block_lines(const ov_model::Block& block, std::string& out) {
  using namespace ov_model::model;
  if (const auto* p = block.get_if<Paragraph>()) {
    out += p->plain_text() + "\n";
  } else if (const auto* c = block.get_if<Clause>()) {
    out += plain_text(c->heading) + "\n";
    for (const auto& b : c->children) block_lines(b, out);
  } else if (const auto* l = block.get_if<List>()) {
    for (const auto& item : l->items)
      for (const auto& b : item.blocks) block_lines(b, out);
  } else if (const auto* t = block.get_if<Table>()) {
    for (const auto& row : t->rows)
      for (const auto& cell : row.cells)
        for (const auto& b : cell.blocks) block_lines(b, out);
  }
}

}  // namespace

// Only a Model error that carries its ModelError becomes Invalid; a Model error without one falls
// through to History with the text alone.
StoreError from_crdt_io(const ov_model::crdt_io::CrdtIoError& e) {
  if (e.kind == ov_model::crdt_io::CrdtIoError::Kind::Model && e.model) return StoreError::Invalid{*e.model};
  return StoreError::History{e.text()};
}

StoreError from_comment_error(const ov_model::comments::CommentError& e) { return StoreError::Text{e.text()}; }

std::expected<void, ModelError> check_document(const Document& doc) { return doc.check(); }

void configure_doc(ov_crdt::Doc& doc) { ov_model::crdt_io::configure(doc); }

std::expected<void, StoreError> write_document(ov_crdt::Doc& doc, const Document& d) {
  if (auto r = ov_model::crdt_io::write_document(doc, d); !r) return std::unexpected(from_crdt_io(r.error()));
  return {};
}

std::expected<void, StoreError> update_document(ov_crdt::Doc& doc, const Document& d) {
  if (auto r = ov_model::crdt_io::update_document(doc, d); !r) return std::unexpected(from_crdt_io(r.error()));
  // The commit belongs to the update here, and its failure is reported as History after the
  // document has already been changed.
  if (auto c = doc.commit(); !c) return std::unexpected(StoreError::History{c.error().message});
  return {};
}

std::expected<Document, StoreError> read_document(ov_crdt::Doc& doc) {
  auto d = ov_model::crdt_io::read_document(doc);
  if (!d) return std::unexpected(from_crdt_io(d.error()));
  return std::move(*d);
}

std::vector<Thread> read_comments(ov_crdt::Doc& doc) { return ov_model::comments::read_comments(doc); }

std::string plain_text(const Document& doc) {
  std::string out;
  for (const auto& b : doc.blocks) block_lines(b, out);
  // Of the signature only the intro counts as text, and it comes last.
  if (doc.signature) out += doc.signature->intro.plain_text() + "\n";
  return out;
}

std::vector<std::string> font_families(const Document& doc) { return doc.font_families(); }

namespace {

// A null spec means the type is unknown and gives nullopt, whereas a known type without attributes
// gives an empty vector.
std::optional<std::vector<SchemaAttr>> entry_of(const ov_model::schema::Spec* spec) {
  if (spec == nullptr) return std::nullopt;
  std::vector<SchemaAttr> out;
  for (const auto& [name, def] : spec->attrs) out.push_back(SchemaAttr{name, def});
  return out;
}

using SchemaTable = std::map<std::string, std::vector<SchemaAttr>, std::less<>>;

SchemaTable table_of(const std::vector<std::pair<std::string, ov_model::schema::Spec>>& types) {
  SchemaTable out;
  // The dereference relies on entry_of returning a value for every non-null pointer. If a name
  // occurs twice, emplace keeps the first.
  for (const auto& [name, spec] : types) out.emplace(name, *entry_of(&spec));
  return out;
}

const std::vector<SchemaAttr>* lookup(const SchemaTable& table, std::string_view type) {
  // The std::less<> comparator lets the map be searched by string_view without building a
  // std::string.
  auto it = table.find(type);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<SchemaAttr>* schema_node_attrs(std::string_view type) {
  // Built on the first call, with initialization that is thread-safe by the language, and never
  // changed afterwards, so returned pointers stay valid.
  static const SchemaTable table = table_of(ov_model::schema::schema().nodes);
  return lookup(table, type);
}

const std::vector<SchemaAttr>* schema_mark_attrs(std::string_view type) {
  static const SchemaTable table = table_of(ov_model::schema::schema().marks);
  return lookup(table, type);
}

std::optional<std::vector<SchemaAttr>> schema_node(const std::string& type) {
  return entry_of(ov_model::schema::schema().node(type));
}

std::optional<std::vector<SchemaAttr>> schema_mark(const std::string& type) {
  return entry_of(ov_model::schema::schema().mark(type));
}

}  // namespace ov_store

#include "ov_store/model_seam.hpp"

#include <ov_crdt/crdt.hpp>

#include <algorithm>

#include "ov_model/id.hpp"
#include "ov_model/page.hpp"
#include "ov_model/pm.hpp"
#include "ov_model/schema.hpp"
#include "ov_store/error.hpp"

namespace ov_store {

EnvHandle system_env() { return ov_model::SystemEnv::shared(); }

std::string new_id_text(const EnvHandle& env) { return ov_model::IdGen(env).next_id().str(); }

// ---- The document's CRDT layout and the model's helpers ----------------------------------

namespace {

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

StoreError layout_error(std::string what) { return StoreError::History{"unexpected layout at doc: " + what}; }

}  // namespace

std::expected<void, ModelError> check_document(const Document& doc) { return doc.check(); }

void configure_doc(ov_crdt::Doc& doc) {
  // Text marks expand at their end when the schema calls them inclusive.
  std::vector<std::pair<std::string, ov_crdt::Expand>> rules;
  for (const auto& [name, spec] : ov_model::schema::schema().marks) {
    rules.emplace_back(name, spec.inclusive ? ov_crdt::Expand::After : ov_crdt::Expand::None);
  }
  doc.configure_text_style(std::move(rules));
}

std::expected<void, StoreError> write_document(ov_crdt::Doc& doc, const Document& d) {
  auto tree = d.to_pm();
  if (!tree) return std::unexpected(StoreError::Invalid{tree.error()});
  Json j = Json::object();
  j["lang"] = d.lang;
  j["pm"] = tree->to_json();
  Json styles = Json::object();
  for (const auto& [name, def] : d.styles.defs) styles[name] = def.to_json();
  j["styles"] = std::move(styles);
  Json page = Json::object();
  for (const auto& [k, v] : d.page.entries()) page[k] = v;
  j["page"] = std::move(page);
  if (d.house) j["house"] = d.house->to_json();
  if (auto r = doc.root_map("doc").set("interim", ov_crdt::Value(ov_model::json::write(j))); !r) {
    return std::unexpected(StoreError::History{r.error().message});
  }
  return {};
}

std::expected<Document, StoreError> read_document(ov_crdt::Doc& doc) {
  auto e = doc.root_map("doc").get("interim");
  const auto* v = std::get_if<ov_crdt::Value>(&e);
  if (v == nullptr || v->type() != ov_crdt::Value::Type::String) return std::unexpected(layout_error("no content"));
  auto j = ov_model::json::parse(v->as_string());
  if (!j || !j->is_object()) return std::unexpected(layout_error("not an object"));
  auto tree = ov_model::pm::PmNode::from_json(j->value("pm", Json::object()));
  if (!tree) return std::unexpected(layout_error(tree.error().message));
  auto d = Document::from_pm(*tree, j->value("lang", std::string("en")));
  if (!d) return std::unexpected(StoreError::Invalid{d.error()});
  if (auto st = j->find("styles"); st != j->end() && st->is_object()) {
    for (auto it = st->begin(); it != st->end(); ++it) {
      auto def = ov_model::StyleDef::from_json(it.value());
      if (!def) return std::unexpected(layout_error(def.error()));
      d->styles.defs[it.key()] = *def;
    }
  }
  if (auto pg = j->find("page"); pg != j->end() && pg->is_object()) {
    std::map<std::string, std::string> entries;
    for (auto it = pg->begin(); it != pg->end(); ++it)
      if (it.value().is_string()) entries[it.key()] = it.value().get<std::string>();
    d->page = ov_model::page::page_from_entries(entries);
  }
  if (auto h = j->find("house"); h != j->end() && h->is_string()) {
    auto house = ov_model::house::House::from_json(h->get<std::string>());
    if (!house) return std::unexpected(layout_error(house.error()));
    d->house = std::move(*house);
  }
  return std::move(*d);
}

std::string plain_text(const Document& doc) {
  std::string out;
  for (const auto& b : doc.blocks) block_lines(b, out);
  if (doc.signature) out += doc.signature->intro.plain_text() + "\n";
  return out;
}

std::vector<std::string> font_families(const Document& doc) { return doc.font_families(); }

namespace {

std::optional<std::vector<SchemaAttr>> entry_of(const ov_model::schema::Spec* spec) {
  if (spec == nullptr) return std::nullopt;
  std::vector<SchemaAttr> out;
  for (const auto& [name, def] : spec->attrs) out.push_back(SchemaAttr{name, def});
  return out;
}

}  // namespace

std::optional<std::vector<SchemaAttr>> schema_node(const std::string& type) {
  return entry_of(ov_model::schema::schema().node(type));
}

std::optional<std::vector<SchemaAttr>> schema_mark(const std::string& type) {
  return entry_of(ov_model::schema::schema().mark(type));
}

}  // namespace ov_store

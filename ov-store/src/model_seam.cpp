#include "ov_store/model_seam.hpp"

#include "ov_model/id.hpp"
#include "ov_model/schema.hpp"

namespace ov_store {

EnvHandle system_env() { return ov_model::SystemEnv::shared(); }

std::string new_id_text(const EnvHandle& env) { return ov_model::IdGen(env).next_id().str(); }

}  // namespace ov_store

// ---- INTERIM document layout and helpers (wired to ov_model later) ------------------------

#include <ov_crdt/crdt.hpp>

#include <algorithm>
#include <set>

#include "ov_store/error.hpp"

namespace ov_store {

namespace {

void collect_ids(const Json& node, std::set<std::string>& seen, std::optional<std::string>& dup) {
  if (dup) return;
  if (auto a = node.find("attrs"); a != node.end() && a->is_object()) {
    if (auto id = a->find("id"); id != a->end() && id->is_string()) {
      if (!seen.insert(id->get<std::string>()).second) dup = id->get<std::string>();
    }
  }
  if (auto c = node.find("content"); c != node.end() && c->is_array()) {
    for (const auto& child : *c) collect_ids(child, seen, dup);
  }
}

void text_of(const Json& node, std::string& line, std::vector<std::string>& lines) {
  std::string type = node.value("type", std::string());
  if (type == "text") {
    line += node.value("text", std::string());
    return;
  }
  if (type == "hard_break") {
    line += "\n";
    return;
  }
  if (type == "footnote" || type == "xref") return;
  bool block = type == "paragraph" || type == "clause_heading";
  auto c = node.find("content");
  if (block) {
    std::string own;
    if (c != node.end()) for (const auto& child : *c) text_of(child, own, lines);
    lines.push_back(std::move(own));
    return;
  }
  if (c != node.end()) for (const auto& child : *c) text_of(child, line, lines);
}

void fonts_of(const Json& node, std::set<std::string>& out) {
  if (auto m = node.find("marks"); m != node.end() && m->is_array()) {
    for (const auto& mk : *m) {
      if (mk.value("type", std::string()) != "font") continue;
      if (auto a = mk.find("attrs"); a != mk.end() && a->is_object()) {
        if (auto f = a->find("family"); f != a->end() && f->is_string()) out.insert(f->get<std::string>());
      }
    }
  }
  if (auto c = node.find("content"); c != node.end() && c->is_array()) {
    for (const auto& child : *c) fonts_of(child, out);
  }
}

}  // namespace

std::expected<void, ModelError> check_document(const Document& doc) {
  std::set<std::string> seen;
  std::optional<std::string> dup;
  collect_ids(doc.pm, seen, dup);
  if (dup) return std::unexpected(ModelError{"id " + *dup + " used more than once"});
  return {};
}

void configure_doc(ov_crdt::Doc& doc) {
  std::vector<std::pair<std::string, ov_crdt::Expand>> rules;
  for (const char* m : {"definition", "term_ref", "strong", "em", "underline", "strike", "small_caps",
                        "caps", "sup", "sub", "font", "highlight"}) {
    rules.emplace_back(m, ov_crdt::Expand::After);
  }
  rules.emplace_back("link", ov_crdt::Expand::None);
  doc.configure_text_style(std::move(rules));
}

std::expected<void, StoreError> write_document(ov_crdt::Doc& doc, const Document& d) {
  Json j = Json::object();
  j["lang"] = d.lang;
  j["pm"] = d.pm;
  j["styles"] = d.styles;
  j["page"] = d.page;
  if (d.house) j["house"] = *d.house;
  if (auto r = doc.root_map("doc").set("interim", ov_crdt::Value(j.dump())); !r) {
    return std::unexpected(StoreError::History{r.error().message});
  }
  return {};
}

std::expected<Document, StoreError> read_document(ov_crdt::Doc& doc) {
  auto e = doc.root_map("doc").get("interim");
  const auto* v = std::get_if<ov_crdt::Value>(&e);
  if (v == nullptr || v->type() != ov_crdt::Value::Type::String) return Document{};
  Json j = Json::parse(v->as_string(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return std::unexpected(StoreError::History{"unexpected layout at doc"});
  }
  Document d;
  d.lang = j.value("lang", std::string("en"));
  d.pm = j.value("pm", Json{{"type", "doc"}});
  d.styles = j.value("styles", Json::object());
  d.page = j.value("page", Json::object());
  if (j.contains("house")) d.house = j["house"];
  return d;
}

std::string plain_text(const Document& doc) {
  std::vector<std::string> lines;
  std::string loose;
  text_of(doc.pm, loose, lines);
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\n";
  }
  return out;
}

std::vector<std::string> font_families(const Document& doc) {
  std::set<std::string> out;
  fonts_of(doc.pm, out);
  return {out.begin(), out.end()};
}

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

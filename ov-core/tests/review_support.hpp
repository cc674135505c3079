#pragma once
// Scripted histories for the review analysis: a document file, its versions, and replicas of
// fixed peers that edit it (through the model, or character by character as the page does) and
// send their commits with fixed timestamps.

#include <functional>
#include <memory>
#include <string>

#include "core_support.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/id.hpp"
#include "ov_model/test_env.hpp"

namespace ov_core::test {

// Fixed ids: "01JC" and the number, zero-padded to 26 characters.
inline ov_model::Id fixed_id(int n) {
  std::string s = std::to_string(n);
  return *ov_model::Id::parse("01JC" + std::string(22 - s.size(), '0') + s);
}

inline ov_model::Paragraph para_of(int id, const std::string& text, std::string style = "body") {
  ov_model::Paragraph p{fixed_id(id), std::move(style), std::nullopt, {}};
  if (!text.empty()) p.inlines.emplace_back(ov_model::Text{text, {}});
  return p;
}

inline ov_model::Clause clause_of(int id, const std::string& heading, std::vector<ov_model::Block> children) {
  ov_model::Clause c{fixed_id(id), std::nullopt, {}, std::move(children)};
  if (!heading.empty()) c.heading.emplace_back(ov_model::Text{heading, {}});
  return c;
}

inline ov_model::Document doc_of(std::vector<ov_model::Block> blocks) {
  ov_model::Document d;
  d.lang = "en";
  d.blocks = std::move(blocks);
  return d;
}

// The node map of a block in a CRDT document, found by walking "doc".
inline std::optional<ov_crdt::Map> node_of(ov_crdt::Doc& doc, const ov_model::Id& id) {
  std::vector<ov_crdt::Map> stack{doc.root_map("doc")};
  while (!stack.empty()) {
    ov_crdt::Map m = stack.back();
    stack.pop_back();
    auto attrs = m.get("attributes");
    if (const auto* a = std::get_if<ov_crdt::Map>(&attrs)) {
      auto v = a->get("id");
      if (const auto* s = std::get_if<ov_crdt::Value>(&v); s && s->type() == ov_crdt::Value::Type::String &&
                                                        s->as_string() == id.str())
        return m;
    }
    auto kids = m.get("children");
    if (const auto* l = std::get_if<ov_crdt::List>(&kids)) {
      for (std::size_t i = l->size(); i-- > 0;) {
        auto e = l->get(i);
        if (const auto* c = std::get_if<ov_crdt::Map>(&e)) stack.push_back(*c);
      }
    }
  }
  return std::nullopt;
}

// The first rich text of a block (of its heading with `heading`).
inline ov_crdt::Text text_of(ov_crdt::Doc& doc, const ov_model::Id& id, bool heading = false) {
  auto node = node_of(doc, id);
  if (!node) std::abort();
  ov_crdt::Map holder = *node;
  auto kids = holder.get("children");
  auto list = std::get<ov_crdt::List>(kids);
  if (heading) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto e = list.get(i);
      if (const auto* m = std::get_if<ov_crdt::Map>(&e)) {
        auto name = m->get("nodeName");
        if (std::get<ov_crdt::Value>(name).as_string() == "clause_heading") {
          holder = *m;
          break;
        }
      }
    }
    list = std::get<ov_crdt::List>(holder.get("children"));
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto e = list.get(i);
    if (const auto* t = std::get_if<ov_crdt::Text>(&e)) return *t;
  }
  std::abort();
}

// A document file with scripted history.
class Scripted {
 public:
  explicit Scripted(const ov_model::Document& doc)
      : env_(ov_model::env::TestEnv::make(1'800'000'000'000)), store_(new_file(dir_.path() / "Deal.ovdoc", doc, env_)) {}

  ov_store::Store& store() { return store_; }
  ov_model::env::TestEnv& env() { return *env_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A stored version; the clock moves on a second first.
  ov_store::Version version(const std::string& name) {
    env_->advance(1000);
    auto v = store_.create_version(name);
    if (!v) std::abort();
    return *v;
  }

  // A replica of a fixed peer, taken from the file as it is now; registered under the name
  // unless the name is empty.
  struct Peer {
    std::unique_ptr<ov_crdt::Doc> doc;
    ov_crdt::VersionVector sent;
  };
  Peer peer(ov_crdt::PeerId id, const std::string& name) {
    Peer p{std::make_unique<ov_crdt::Doc>(id), {}};
    ov_model::crdt_io::configure(*p.doc);
    auto snap = store_.snapshot();
    if (!snap || !p.doc->import(*snap)) std::abort();
    p.sent = p.doc->oplog_vv();
    if (!name.empty() && !store_.register_peer(id, name)) std::abort();
    return p;
  }
  // Brings a replica up to the file's state.
  void pull(Peer& p) {
    auto update = store_.updates_since(p.doc->oplog_vv().encode());
    if (!update || !p.doc->import(*update)) std::abort();
    p.sent = p.doc->oplog_vv();
  }
  // Commits the replica's open changes at a time (seconds) and sends them to the file.
  void send(Peer& p, std::int64_t seconds) {
    if (!p.doc->commit(ov_crdt::CommitOptions{seconds, ""})) std::abort();
    auto update = p.doc->export_updates(p.sent);
    if (!update) std::abort();
    p.sent = p.doc->oplog_vv();
    if (auto applied = store_.apply(*update); !applied) {
      ADD_FAILURE() << applied.error();
      std::abort();
    }
  }
  // Edits the replica's document through the model and sends the change.
  void edit(Peer& p, const std::function<void(ov_model::Document&)>& change, std::int64_t seconds) {
    auto d = ov_model::crdt_io::read_document(*p.doc);
    if (!d) std::abort();
    change(*d);
    if (!ov_model::crdt_io::update_document(*p.doc, *d)) std::abort();
    send(p, seconds);
  }

 private:
  TempDir dir_;
  std::shared_ptr<ov_model::env::TestEnv> env_;
  ov_store::Store store_;
};

}  // namespace ov_core::test

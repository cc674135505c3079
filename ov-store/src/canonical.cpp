#include "ov_store/canonical.hpp"

#include <algorithm>

#include "ov_store/sha256.hpp"

namespace ov_store::canonical {

Json sorted(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<std::string, const Json*>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, v] : members) out[k] = sorted(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted(v));
    return out;
  }
  return value;
}

std::optional<Json> attrs(const Json* attributes, const std::optional<std::vector<SchemaAttr>>& entry) {
  if (attributes == nullptr || !attributes->is_object()) return std::nullopt;
  Json kept = Json::object();
  for (auto it = attributes->begin(); it != attributes->end(); ++it) {
    bool at_default = false;
    if (entry) {
      for (const auto& a : *entry) {
        if (a.name == it.key() && a.default_value && json_equal(*a.default_value, it.value())) {
          at_default = true;
          break;
        }
      }
    }
    if (!at_default) kept[it.key()] = it.value();
  }
  if (kept.empty()) return std::nullopt;
  return sorted(kept);
}

Json mark(const Json& pm_mark) {
  Json out = Json::object();
  std::string type = pm_mark.value("type", std::string());
  auto entry = schema_mark(type);
  auto it = pm_mark.find("attrs");
  if (auto a = attrs(it == pm_mark.end() ? nullptr : &*it, entry)) out["attrs"] = std::move(*a);
  out["type"] = type;
  return sorted(out);
}

Json node(const Json& pm_node) {
  Json out = Json::object();
  std::string type = pm_node.value("type", std::string());
  auto entry = schema_node(type);
  auto a = pm_node.find("attrs");
  if (auto kept = attrs(a == pm_node.end() ? nullptr : &*a, entry)) out["attrs"] = std::move(*kept);
  if (auto c = pm_node.find("content"); c != pm_node.end() && c->is_array() && !c->empty()) {
    Json children = Json::array();
    for (const auto& child : *c) children.push_back(node(child));
    out["content"] = std::move(children);
  }
  if (auto m = pm_node.find("marks"); m != pm_node.end() && m->is_array() && !m->empty()) {
    std::vector<std::pair<std::string, Json>> marks;
    for (const auto& mk : *m) {
      Json cm = mark(mk);
      std::string text = json_write(cm);
      marks.emplace_back(std::move(text), std::move(cm));
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    Json list = Json::array();
    for (auto& [t, cm] : marks) list.push_back(std::move(cm));
    out["marks"] = std::move(list);
  }
  if (auto t = pm_node.find("text"); t != pm_node.end() && t->is_string()) out["text"] = *t;
  out["type"] = type;
  return sorted(out);
}

namespace {

// The canonical node written straight from the editor tree, without its JSON form: the same
// text that writing node(pm.to_json()) gives.
class NodeWriter {
 public:
  explicit NodeWriter(std::string& out) : out_(out) {}

  void node(const ov_model::PmNode& n) {
    out_ += '{';
    first_ = true;
    if (n.attrs) attrs(*n.attrs, schema_node_attrs(n.type));
    if (!n.content.empty()) {
      member("content");
      out_ += '[';
      for (std::size_t i = 0; i < n.content.size(); ++i) {
        if (i) out_ += ',';
        node(n.content[i]);
      }
      out_ += ']';
      first_ = false;
    }
    if (!n.marks.empty()) {
      member("marks");
      std::vector<std::string> texts;
      texts.reserve(n.marks.size());
      for (const auto& m : n.marks) texts.push_back(mark(m));
      std::stable_sort(texts.begin(), texts.end());
      out_ += '[';
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out_ += ',';
        out_ += texts[i];
      }
      out_ += ']';
    }
    if (n.text) {
      member("text");
      ov_model::json::write_string_to(out_, *n.text);
    }
    member("type");
    ov_model::json::write_string_to(out_, n.type);
    out_ += '}';
  }

 private:
  void member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  // The attributes less those at their schema default, sorted; nothing when none remains.
  void attrs(const Json& a, const std::vector<SchemaAttr>* entry) {
    if (!a.is_object()) return;
    std::vector<std::pair<std::string_view, const Json*>> kept;
    kept.reserve(a.size());
    for (auto it = a.begin(); it != a.end(); ++it) {
      bool at_default = false;
      if (entry) {
        for (const auto& s : *entry) {
          if (s.name == it.key() && s.default_value && json_equal(*s.default_value, it.value())) {
            at_default = true;
            break;
          }
        }
      }
      if (!at_default) kept.emplace_back(it.key(), &it.value());
    }
    if (kept.empty()) return;
    std::sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    member("attrs");
    out_ += '{';
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out_ += ',';
      ov_model::json::write_string_to(out_, kept[i].first);
      out_ += ':';
      if (kept[i].second->is_structured()) ov_model::json::write_to(out_, sorted(*kept[i].second));
      else ov_model::json::write_to(out_, *kept[i].second);
    }
    out_ += '}';
  }

  std::string mark(const ov_model::PmMark& m) {
    std::string text;
    NodeWriter w(text);
    text += '{';
    if (m.attrs) w.attrs(*m.attrs, schema_mark_attrs(m.type));
    w.member("type");
    ov_model::json::write_string_to(text, m.type);
    text += '}';
    return text;
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::expected<std::string, ModelError> canonical_bytes(const Document& doc) {
  auto tree = doc.to_pm();
  if (!tree) return std::unexpected(tree.error());
  std::string text = "{\"doc\":";
  NodeWriter(text).node(*tree);
  text += ",\"form\":2,\"lang\":";
  ov_model::json::write_string_to(text, doc.lang);
  Json out = Json::object();
  Json styles = Json::object();
  for (const auto& [name, def] : doc.styles.normalized()) styles[name] = def.to_json();
  if (!styles.empty()) out["styles"] = sorted(styles);
  Json page = Json::object();
  for (const auto& [key, text] : doc.page.entries()) page[key] = text;
  if (!page.empty()) out["page"] = sorted(page);
  if (doc.house) {
    // The house style's JSON form is the model's own compact text; read back as a value.
    auto house = ov_model::json::parse(doc.house->to_json());
    if (house) out["house"] = sorted(*house);
  }
  // The members after "lang", in their order.
  for (auto it = out.begin(); it != out.end(); ++it) {
    text += ',';
    ov_model::json::write_string_to(text, it.key());
    text += ':';
    ov_model::json::write_to(text, it.value());
  }
  text += '}';
  return text;
}

std::expected<std::string, ModelError> content_sha256(const Document& doc) {
  auto bytes = canonical_bytes(doc);
  if (!bytes) return std::unexpected(bytes.error());
  return "c2:" + sha256_hex(*bytes);
}

std::expected<std::string, ModelError> form1_bytes(const Document& doc) {
  auto tree = doc.to_pm();
  if (!tree) return std::unexpected(tree.error());
  Json out = Json::object();
  out["lang"] = doc.lang;
  out["doc"] = tree->to_json();
  return json_write(out);
}

bool content_matches(const Document& doc, std::string_view hash) {
  if (hash.size() >= 3 && hash.substr(0, 3) == "c2:") {
    auto bytes = canonical_bytes(doc);
    return bytes && sha256_hex(*bytes) == hash.substr(3);
  }
  auto bytes = form1_bytes(doc);
  return bytes && sha256_hex(*bytes) == hash;
}

}  // namespace ov_store::canonical

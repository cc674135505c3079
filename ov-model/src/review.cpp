/*
 * Keeps review state in one root map, "review", whose keys are told apart by "baseline" and the
 * prefixes "status:", "agreed:" and "settled:". Readers skip entries they cannot use, so one bad
 * record does not hide the others. The setters change one key each and finish through committed,
 * which commits or rolls back. Settled records carry no status of their own; it is joined in from
 * the status entries when they are read.
 */
#include "ov_model/review.hpp"

#include <algorithm>

namespace ov_model::review {

using json::Json;
using ov_crdt::Value;

namespace {

const std::string* string_value(const ov_crdt::Entry& e) {
  if (const auto* v = std::get_if<Value>(&e); v && v->type() == Value::Type::String) return &v->as_string();
  return nullptr;
}

std::optional<std::int64_t> integer(const Json& j) {
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(j.get<std::uint64_t>());
  return std::nullopt;
}

// An optional text field: absent gives the default; present but not a string fails.
bool text_field(const Json& j, const char* key, std::string& out) {
  auto f = j.find(key);
  if (f == j.end()) return true;
  if (!f->is_string()) return false;
  out = f->get<std::string>();
  return true;
}

// Same contract as text_field: an absent key leaves out alone, so the caller must have set its
// default before the call.
bool int_field(const Json& j, const char* key, std::int64_t& out) {
  auto f = j.find(key);
  if (f == j.end()) return true;
  auto v = integer(*f);
  if (!v) return false;
  out = *v;
  return true;
}

// Accepts decimal digits after at most one leading '+'; an empty string or a lone "+" gives no
// value.
std::optional<std::uint64_t> parse_peer(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161, d = 5 passes and
    // gives UINT64_MAX, while d = 6 lowers the limit to 1844674407370955160 and fails.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The change in r has already been tried when this runs. If it or the commit fails, the document
// is rolled back and that first error is returned; the result of the rollback is ignored.
ov_crdt::Result<void> committed(ov_crdt::Doc& doc, ov_crdt::Result<void> r) {
  if (r) r = doc.commit();
  if (!r) (void)doc.rollback();
  return r;
}

}  // namespace

const char* status_name(Status s) {
  switch (s) {
    case Status::proposed:
      return "proposed";
    case Status::accepted:
      return "accepted";
    case Status::rejected:
      return "rejected";
    case Status::held:
      return "held";
  }
  return "proposed";
}

// The key has the form that read_review stores, "version/change". A change with no entry counts as
// proposed.
Status Review::status(std::string_view version, std::string_view change) const {
  std::string key = std::string(version) + "/" + std::string(change);
  auto f = statuses.find(key);
  return f == statuses.end() ? Status::proposed : f->second;
}

Review read_review(ov_crdt::Doc& doc) {
  Review r;
  ov_crdt::Map m = doc.root_map("review");
  for (const auto& key : m.keys()) {
    const std::string* s = string_value(m.get(key));
    if (!s) continue;
    if (key == "baseline") {
      // An empty string is treated as no baseline.
      if (!s->empty()) r.baseline = *s;
    } else if (key.starts_with("status:")) {
      // Skips the 7 characters of "status:". Any other status text, "proposed" included, adds no
      // entry, and status() then answers proposed.
      std::string rest = key.substr(7);
      if (*s == "accepted") r.statuses[rest] = Status::accepted;
      else if (*s == "rejected") r.statuses[rest] = Status::rejected;
      else if (*s == "held") r.statuses[rest] = Status::held;
    }
  }
  return r;
}

// No version removes the key instead of storing an empty one.
ov_crdt::Result<void> set_baseline(ov_crdt::Doc& doc, const std::optional<std::string>& version) {
  ov_crdt::Map m = doc.root_map("review");
  return committed(doc, version ? m.set("baseline", Value(*version)) : m.remove("baseline"));
}

// Peers become decimal text, which frontiers_value parses back. As text, a large 64-bit number is
// not rounded by JSON readers that use doubles.
std::vector<std::pair<std::string, std::int32_t>> Agreed::keep(const ov_crdt::Frontiers& f) {
  std::vector<std::pair<std::string, std::int32_t>> out;
  for (const auto& id : f.ids()) out.emplace_back(std::to_string(id.peer), id.counter);
  return out;
}

// One unreadable peer voids the whole result, since a partial frontier would name a different
// point in the history. from_json checks only that peers are strings, so a bad number first shows
// up here.
std::optional<ov_crdt::Frontiers> Agreed::frontiers_value() const {
  std::vector<ov_crdt::Id> ids;
  for (const auto& [peer, counter] : frontiers) {
    auto p = parse_peer(peer);
    if (!p) return std::nullopt;
    ids.push_back(ov_crdt::Id{*p, counter});
  }
  return ov_crdt::Frontiers::of(std::move(ids));
}

// The version is left out because it is part of the map key; read_agreed restores it from there.
std::string Agreed::to_json_text() const {
  Json j = Json::object();
  j["name"] = name;
  j["created_ms"] = created_ms;
  Json f = Json::array();
  for (const auto& [peer, counter] : frontiers) f.push_back(Json::array({peer, counter}));
  j["frontiers"] = std::move(f);
  j["by"] = by;
  j["at"] = at;
  return json::write(j);
}

// name, created_ms and frontiers are required; by and at may be absent but must have the right
// type when present.
std::optional<Agreed> Agreed::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto name = j.find("name");
  auto created = j.find("created_ms");
  auto fr = j.find("frontiers");
  if (name == j.end() || !name->is_string() || created == j.end() || fr == j.end() || !fr->is_array())
    return std::nullopt;
  auto c = integer(*created);
  if (!c) return std::nullopt;
  Agreed a;
  a.name = name->get<std::string>();
  a.created_ms = *c;
  for (const auto& pair : *fr) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return std::nullopt;
    auto counter = integer(pair[1]);
    // The range is checked before the narrowing cast: a counter of 2147483648 rejects the record
    // instead of turning negative.
    if (!counter || *counter < INT32_MIN || *counter > INT32_MAX) return std::nullopt;
    a.frontiers.emplace_back(pair[0].get<std::string>(), static_cast<std::int32_t>(*counter));
  }
  if (!text_field(j, "by", a.by) || !int_field(j, "at", a.at)) return std::nullopt;
  return a;
}

std::vector<Agreed> read_agreed(ov_crdt::Doc& doc) {
  std::vector<Agreed> out;
  ov_crdt::Map m = doc.root_map("review");
  for (const auto& key : m.keys()) {
    if (!key.starts_with("agreed:")) continue;
    const std::string* s = string_value(m.get(key));
    if (!s) continue;
    auto j = json::parse(*s);
    if (!j) continue;
    auto a = Agreed::from_json(*j);
    if (!a) continue;
    a->version = key.substr(7);
    out.push_back(std::move(*a));
  }
  // Records with equal times keep the order in which the map listed their keys.
  std::stable_sort(out.begin(), out.end(), [](const Agreed& a, const Agreed& b) { return a.created_ms < b.created_ms; });
  return out;
}

ov_crdt::Result<void> set_agreed(ov_crdt::Doc& doc, std::string_view version, const std::optional<Agreed>& agreed) {
  ov_crdt::Map m = doc.root_map("review");
  std::string key = "agreed:" + std::string(version);
  return committed(doc, agreed ? m.set(key, Value(agreed->to_json_text())) : m.remove(key));
}

// Fills only what the JSON holds; version, change and status are set by read_settled.
std::optional<Settled> Settled::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto kind = j.find("kind");
  auto object = j.find("object");
  if (kind == j.end() || !kind->is_string() || object == j.end() || !object->is_string()) return std::nullopt;
  Settled s;
  s.kind = kind->get<std::string>();
  s.object = object->get<std::string>();
  if (!text_field(j, "context", s.context) || !text_field(j, "old", s.old_text) || !text_field(j, "new", s.new_text) ||
      !int_field(j, "at", s.at))
    return std::nullopt;
  return s;
}

std::vector<Settled> read_settled(ov_crdt::Doc& doc) {
  Review review = read_review(doc);
  std::vector<Settled> out;
  ov_crdt::Map m = doc.root_map("review");
  for (const auto& key : m.keys()) {
    if (!key.starts_with("settled:")) continue;
    const std::string* s = string_value(m.get(key));
    if (!s) continue;
    std::string rest = key.substr(8);
    // Splits at the first slash: "v1/a/b" gives version "v1" and change "a/b", which status()
    // joins back into the same key.
    auto slash = rest.find('/');
    if (slash == std::string::npos) continue;
    std::string version = rest.substr(0, slash), change = rest.substr(slash + 1);
    Status st = review.status(version, change);
    // Records whose change is proposed or held are left out, even though their data is still
    // stored, and are skipped before their JSON is parsed.
    if (st != Status::accepted && st != Status::rejected) continue;
    auto j = json::parse(*s);
    if (!j) continue;
    auto rec = Settled::from_json(*j);
    if (!rec) continue;
    rec->version = std::move(version);
    rec->change = std::move(change);
    rec->status = st;
    out.push_back(std::move(*rec));
  }
  std::stable_sort(out.begin(), out.end(), [](const Settled& a, const Settled& b) { return a.at < b.at; });
  return out;
}

}  // namespace ov_model::review

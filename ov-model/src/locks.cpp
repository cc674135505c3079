#include "ov_model/locks.hpp"

#include <algorithm>

#include "ov_model/json.hpp"

namespace ov_model::locks {

std::string fnv1a_128_hex(std::string_view bytes) {
  using u128 = unsigned __int128;
  u128 h = (static_cast<u128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const u128 prime = (static_cast<u128>(1) << 88) | 0x13b;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= prime;
  }
  static const char* digits = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 31; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[static_cast<unsigned>(h & 0xF)];
    h >>= 4;
  }
  return out;
}

std::string seal(const Block& block) {
  auto node = block.to_pm();
  // Only a block nested past the model's bound fails to convert; it seals as JSON null.
  std::string text = node ? node->to_json_text() : std::string("null");
  return "fnv128:" + fnv1a_128_hex(text);
}

std::string record_json(const Lock& lock) {
  json::Json j = json::Json::object();
  j["seal"] = lock.seal;
  j["by"] = lock.by;
  j["at"] = lock.at;
  return json::write(j);
}

std::vector<Lock> read_locks(ov_crdt::Doc& doc) {
  std::vector<Lock> out;
  ov_crdt::Map m = doc.root_map("locks");
  for (const auto& key : m.keys()) {
    ov_crdt::Entry e = m.get(key);
    const auto* v = std::get_if<ov_crdt::Value>(&e);
    if (!v || v->type() != ov_crdt::Value::Type::String) continue;
    auto j = json::parse(v->as_string(), json::ParseOptions{.refuse_duplicate_keys = true});
    if (!j || !j->is_object()) continue;
    auto seal_it = j->find("seal");
    auto by_it = j->find("by");
    auto at_it = j->find("at");
    if (seal_it == j->end() || !seal_it->is_string() || by_it == j->end() || !by_it->is_string() ||
        at_it == j->end())
      continue;
    std::int64_t at = 0;
    if (at_it->is_number_integer()) {
      at = at_it->get<std::int64_t>();
    } else if (at_it->is_number_unsigned() &&
               at_it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      at = static_cast<std::int64_t>(at_it->get<std::uint64_t>());
    } else {
      continue;
    }
    // A key that is not a block id cannot name a block; such an entry is skipped too.
    auto id = Id::parse(key);
    if (!id) continue;
    out.push_back(Lock{*id, seal_it->get<std::string>(), by_it->get<std::string>(), at});
  }
  std::stable_sort(out.begin(), out.end(), [](const Lock& a, const Lock& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.block.str() < b.block.str();
  });
  return out;
}

ov_crdt::Result<void> set_lock(ov_crdt::Doc& doc, const Lock& lock) {
  auto r = doc.root_map("locks").set(lock.block.str(), ov_crdt::Value(record_json(lock)));
  if (r) r = doc.commit();
  if (!r) (void)doc.rollback();
  return r;
}

ov_crdt::Result<void> remove_lock(ov_crdt::Doc& doc, std::string_view block) {
  auto r = doc.root_map("locks").remove(block);
  if (r) r = doc.commit();
  if (!r) (void)doc.rollback();
  return r;
}

}  // namespace ov_model::locks

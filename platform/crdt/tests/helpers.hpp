// Small helpers shared by the crdt tests.
#pragma once
#include <gtest/gtest.h>

#include <ov_crdt/crdt.hpp>
#include <string>
#include <variant>

namespace ov_crdt::testing {

inline std::string delta_str(const std::vector<Segment>& d) {
  std::string s;
  for (auto& seg : d) {
    s += "[" + seg.text;
    for (auto& [k, v] : seg.attrs) s += " " + k + "=" + v.to_json();
    s += "]";
  }
  return s;
}

inline Text text_at(Doc& d, const char* root = "doc", const char* key = "body") {
  auto e = d.root_map(root).get(key);
  if (auto* l = std::get_if<List>(&e)) {
    auto t = l->get(0);
    if (auto* tx = std::get_if<Text>(&t)) return *tx;
  }
  auto l = d.root_map(root).insert_list(key);
  return *l->insert_text(0);
}

// Brings b up to date with a (updates since b's version).
inline void sync(Doc& from, Doc& to) {
  auto u = from.export_updates(to.oplog_vv());
  ASSERT_TRUE(u.has_value()) << u.error().message;
  auto s = to.import(*u);
  ASSERT_TRUE(s.has_value()) << s.error().message;
}

inline std::vector<std::pair<std::string, Expand>> styles() {
  return {{"strong", Expand::After}, {"em", Expand::After}, {"link", Expand::None}, {"term_ref", Expand::None}};
}

}  // namespace ov_crdt::testing

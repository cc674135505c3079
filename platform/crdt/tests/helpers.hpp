// Small helpers shared by the crdt tests.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include <ov_crdt/crdt.hpp>
#include <string>
#include <variant>

#include "text_helpers.hpp"

namespace ov_crdt::testing {

// Runs fn on a thread with a 64 KiB stack: reads must not take stack per nesting level.
inline void on_small_stack(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t th;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, run, &fn), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

// A document nested to the depth limit: the root is level 1, then 509 maps under "c", a list "l" and,
// at level 512, its text "deep text" with "deep" strong. Answers the list.
inline List deep_document(Doc& a) {
  Map m = a.root_map("doc");
  for (int i = 0; i < 509; ++i) m = *m.insert_map("c");
  List l = *m.insert_list("l");
  Text t = *l.insert_text(0);
  EXPECT_TRUE(t.insert(0, "deep text"));
  EXPECT_TRUE(t.mark(0, 4, "strong", Value(true)));
  return l;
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

}  // namespace ov_crdt::testing

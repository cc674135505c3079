// The seeded random edit scripts of the property tests: the ops, and reads that dump a whole
// document and its history as text for comparison.
#pragma once
#include <random>

#include "../text_helpers.hpp"

namespace ov_crdt::script {

// Each script draws from one seeded generator, so within a build a seed repeats its edits as long
// as the order of draws stays the same. An op walks the containers under the roots, picks one and
// makes an edit suited to its kind and size. The same walk feeds the dump, so its order affects
// both which container gets edited and how documents compare.
struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t s) : g(s) {}
  // Zero gives 0 without drawing, which leaves the generator's state unchanged.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(g() % n); }
  bool chance(int pct) { return static_cast<int>(g() % 100) < pct; }
};

// Uses its own stack instead of recursion, so nesting depth costs no call stack. Children are
// popped last first: a list holding A then B yields the list, B with its descendants, then A.
// Plain values are dropped.
inline void collect(const Entry& e, std::vector<Entry>& out) {
  std::vector<Entry> stack{e};
  while (!stack.empty()) {
    Entry x = stack.back();
    stack.pop_back();
    if (auto* m = std::get_if<Map>(&x)) {
      out.push_back(x);
      for (auto& k : m->keys()) stack.push_back(m->get(k));
    } else if (auto* l = std::get_if<List>(&x)) {
      out.push_back(x);
      for (std::size_t i = 0; i < l->size(); ++i) stack.push_back(l->get(i));
    } else if (std::holds_alternative<Text>(x)) {
      out.push_back(x);
    }
  }
}

// Container ids are part of the text, so equal content in containers with different ids still
// compares as different.
inline std::string dump(Doc& d) {
  std::string s;
  for (const char* root : {"doc", "meta", "styles"}) {
    std::vector<Entry> all;
    collect(d.root_map(root), all);
    for (auto& e : all) {
      if (auto* t = std::get_if<Text>(&e)) s += t->id().to_string() + testing::delta_str(t->delta()) + "\n";
      else if (auto* m = std::get_if<Map>(&e)) s += m->id().to_string() + m->deep_value().to_json() + "\n";
      else if (auto* l = std::get_if<List>(&e)) s += l->id().to_string() + l->deep_value().to_json() + "\n";
    }
  }
  return s;
}

// Writes each change as peer:start+atoms@lamport with its op count and dependencies. Two replicas
// therefore match only if their history is also cut into the same changes.
inline std::string history(Doc& d) {
  std::string s;
  auto all = d.changes_between({}, d.oplog_vv());
  for (auto& c : *all) {
    s += std::to_string(c.meta.peer) + ":" + std::to_string(c.meta.start) + "+" + std::to_string(c.meta.atoms) + "@" +
         std::to_string(c.meta.lamport) + " ops=" + std::to_string(c.ops.size()) + " deps=";
    for (auto& dep : c.deps) s += dep.to_string() + ",";
    s += ";";
  }
  return s;
}

// The fourth snippet is one code point but four UTF-8 bytes and two UTF-16 units, so mixing up
// position units shows.
inline const char* kSnippets[] = {"a", "bc", "def", "\xF0\x9F\x98\x80", "x\xC3\xA9y", " ", "hello"};
inline const char* kKeys[] = {"a", "b", "c", "nodeName", "children"};

// peers must not be empty. The target list never is, since both roots are collected even when they
// hold nothing.
inline void random_op(Doc& d, Rng& r, std::vector<PeerId>& peers) {
  std::vector<Entry> all;
  collect(d.root_map("doc"), all);
  collect(d.root_map("styles"), all);
  Entry target = all[r.below(all.size())];
  // Committing first closes the open transaction before the peer id changes.
  if (r.chance(5)) {
    (void)d.commit();
    (void)d.set_peer_id(peers[r.below(peers.size())]);
    return;
  }
  if (auto* m = std::get_if<Map>(&target)) {
    const char* key = kKeys[r.below(5)];
    switch (r.below(7)) {
      case 0: (void)m->set(key, Value(static_cast<std::int64_t>(r.below(100)))); break;
      case 1: (void)m->set(key, Value::list({Value("v"), Value(r.chance(50))})); break;
      case 2: (void)m->remove(key); break;
      case 3: (void)m->insert_map(key); break;
      case 4: (void)m->insert_list(key); break;
      case 5: (void)m->mergeable_map(key); break;
      default: {
        auto l = m->insert_list(key);
        if (l) (void)l->insert_text(0);
      }
    }
  } else if (auto* l = std::get_if<List>(&target)) {
    std::size_t n = l->size();
    switch (r.below(5)) {
      case 0: (void)l->insert_map(r.below(n + 1)); break;
      case 1:
      case 2: (void)l->insert_text(r.below(n + 1)); break;
      case 3: (void)l->insert_value(r.below(n + 1), Value(static_cast<double>(r.below(9)))); break;
      default:
        if (n) (void)l->remove(r.below(n), 1 + r.below(std::min<std::size_t>(2, n) ));
    }
  } else if (auto* t = std::get_if<Text>(&target)) {
    std::size_t n = t->size();
    static const char* styles[] = {"strong", "em", "link", "term_ref"};
    switch (r.below(8)) {
      case 0:
      case 1:
      case 2: (void)t->insert(r.below(n + 1), kSnippets[r.below(7)]); break;
      case 3:
        if (n) {
          auto p = r.below(n);
          (void)t->remove(p, 1 + r.below(std::min<std::size_t>(4, n - p)));
        }
        break;
      case 4:
        if (n) {
          // The removed length runs from 0, a pure insert, to n - p, the whole tail.
          auto p = r.below(n);
          (void)t->splice(p, r.below(n - p + 1), kSnippets[r.below(7)]);
        }
        break;
      case 5:
      case 6:
        if (n) {
          // The range is never empty and ends within the text: with n = 5 and a = 3, b is 4 or 5.
          auto a = r.below(n), b = a + 1 + r.below(n - a);
          (void)t->mark(a, b, styles[r.below(4)], r.chance(50) ? Value(true) : Value(static_cast<std::int64_t>(r.below(3))));
        }
        break;
      default:
        if (n) {
          auto a = r.below(n), b = a + 1 + r.below(n - a);
          (void)t->unmark(a, b, styles[r.below(4)]);
        }
    }
  }
  // Most edits stay uncommitted, so callers also meet documents with an open transaction.
  if (r.chance(40)) (void)d.commit();
}

}  // namespace ov_crdt::script

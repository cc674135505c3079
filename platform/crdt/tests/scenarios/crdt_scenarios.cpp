// Fixed seeded scripts that print the FNV-1a-64 of every blob they export. Built natively and by
// emscripten; the two outputs must be identical.
#include <cstdio>
#include <string>
#include <vector>

#include <ov_crdt/crdt.hpp>

#include "../splitmix.hpp"

using namespace ov_crdt;

namespace {
using ov_crdt::test_support::SplitMix;

// Drives two replicas through 200 random steps per seed, with exchanges along the way, and prints
// the size and hash of exported blobs for comparison between builds. Peer ids, draws and commit
// arguments derive from the seed and step, so neither clock nor environment enters the output. The
// replicas share one generator, so adding or moving a draw changes everything after it.
std::uint64_t fnv(const Bytes& b) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (auto c : b) {
    // XOR comes before the multiply, as FNV-1a requires; the unsigned product wraps modulo 2^64 on
    // every platform.
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void print(const char* what, int seed, const Bytes& b) {
  // The cast matches %llx, because std::uint64_t is a different type on some platforms.
  std::printf("%d %s %zu %016llx\n", seed, what, b.size(), static_cast<unsigned long long>(fnv(b)));
}

const char* kText[] = {"a", "bc", "\xF0\x9F\x98\x80", "x\xC3\xA9y", " lorem ipsum dolor sit amet, ", "\n"};

void run(int seed) {
  SplitMix r{static_cast<std::uint64_t>(seed)};
  std::vector<std::pair<std::string, Expand>> rules = {{"strong", Expand::After}, {"link", Expand::None}};
  // The two peer ids differ by 100 for any seed, for example 101 and 201 for seed 1.
  Doc a(100 + static_cast<PeerId>(seed)), b(200 + static_cast<PeerId>(seed));
  a.configure_text_style(rules);
  b.configure_text_style(rules);
  a.set_change_merge_interval(60);
  auto body = *a.root_map("doc").insert_list("children");
  auto p0 = *body.insert_map(0);
  (void)p0.set("nodeName", Value("paragraph"));
  (void)p0.set("n", Value(1.25));
  (void)p0.set("i", Value(std::int64_t{-7}));
  auto t0 = *(*p0.insert_list("children")).insert_text(0);
  (void)a.commit(CommitOptions{1000, ""});
  (void)b.import(*a.export_snapshot());
  // b's handle to the text is reached by path, so the snapshot import has to come first; std::get
  // throws if an entry is of another kind.
  Text tb = std::get<Text>(std::get<List>(std::get<Map>(std::get<List>(b.root_map("doc").get("children")).get(0)).get("children")).get(0));
  for (int step = 0; step < 200; ++step) {
    Text& t = r.below(2) ? t0 : tb;
    // The document follows from which handle was picked, so a map write or commit in this step
    // goes to the replica that owns t.
    Doc& d = (&t == &t0) ? a : b;
    std::size_t n = t.size();
    switch (r.below(6)) {
      case 0:
      case 1:
      case 2: {
        // random draws in their own statements: argument order differs between compilers
        auto pos = r.below(n + 1);
        (void)t.insert(pos, kText[r.below(6)]);
        break;
      }
      case 3:
        if (n) {
          auto p = r.below(n);
          auto len = 1 + r.below(std::min<std::size_t>(3, n - p));
          (void)t.remove(p, len);
        }
        break;
      case 4:
        if (n > 1) {
          // n > 1 leaves both draws a non-empty range: with n = 5 and s = 3, e is 4.
          auto s = r.below(n - 1);
          auto e = s + 1 + r.below(n - s - 1);
          const char* key = r.below(2) ? "strong" : "link";
          const char* v = r.below(2) ? "u" : "v";
          (void)t.mark(s, e, key, Value(v));
        }
        break;
      default: {
        // Both replicas write the same four keys, so concurrent writes to one key occur.
        auto k = "k" + std::to_string(r.below(4));
        (void)d.root_map("meta").set(k, Value(static_cast<double>(step)));
        break;
      }
    }
    if (r.below(3) == 0) (void)d.commit(CommitOptions{1000 + step * 7, ""});
    // Both sides commit before versions are read. Only a's update is printed here, though changes
    // travel both ways.
    if (r.below(10) == 0) {
      (void)a.commit(CommitOptions{1000 + step * 7, ""});
      (void)b.commit(CommitOptions{1000 + step * 7, ""});
      auto u = *a.export_updates(b.oplog_vv());
      print("update", seed, u);
      (void)b.import(u);
      (void)a.import(*b.export_updates(a.oplog_vv()));
    }
  }
  (void)a.commit(CommitOptions{5000, ""});
  (void)b.commit(CommitOptions{5000, ""});
  (void)a.import(*b.export_updates(a.oplog_vv()));
  (void)b.import(*a.export_updates(b.oplog_vv()));
  // After the final two-way exchange both replicas hold the same changes, so these two snapshots
  // cover the same history.
  print("snapshot", seed, *a.export_snapshot());
  print("snapshot_b", seed, *b.export_snapshot());
  print("state_only", seed, *a.export_state_only());
  print("updates", seed, *a.export_updates({}));
  print("vv", seed, a.oplog_vv().encode());
  print("frontiers", seed, a.oplog_frontiers().encode());
  Doc c(7);
  (void)c.import(*a.export_snapshot());
  print("reloaded", seed, *c.export_snapshot());
}
// One change of `n` map writes to keys whose table order is their write order: the o_key column then
// holds n pairs (1, key# + 1), 2 bytes each below 128 and 3 bytes after, so n = 2773 makes it exactly
// 8192 bytes. The WebAssembly build (32-bit size_t) once refused such columns when reading.
void wide_column(int n) {
  Doc d(9);
  auto meta = d.root_map("meta");
  char key[16];
  for (int i = 0; i < n; ++i) {
    // Zero padding makes string order equal write order: k000009 sorts before k000010.
    std::snprintf(key, sizeof key, "k%06d", i);
    (void)meta.set(key, Value(std::int64_t{i}));
  }
  (void)d.commit(CommitOptions{1000, ""});
  for (auto blob : {*d.export_snapshot(), *d.export_updates({})}) {
    print("wide_column", n, blob);
    // A new document for each blob, so the second import cannot lean on what the first loaded.
    Doc e(10);
    auto st = e.import(blob);
    // A failed import is only printed and the exit status stays 0, so it shows up when outputs are
    // compared.
    if (!st) std::printf("%d wide_column import failed: %s\n", n, st.error().message.c_str());
    else std::printf("%d wide_column read %zu keys\n", n, e.root_map("meta").size());
  }
}
}  // namespace

int main() {
  for (int seed = 1; seed <= 20; ++seed) run(seed);
  // For 2773 keys the sum is 127 * 2 + 2646 * 3 = 8192 bytes; its neighbours give 8189 and 8195,
  // one on each side of the boundary.
  for (int n : {2772, 2773, 2774}) wide_column(n);
  return 0;
}

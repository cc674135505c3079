/*
 * Counts heap use by replacing the global allocation operators, and loads gzipped JSON editing
 * traces to replay on a document. Each block is measured by its usable size both when obtained and
 * when released, so the live total balances. Loading a trace allocates through the same operators,
 * and the cached copy stays in the live count.
 */
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <malloc.h>

#include "bench_support.hpp"

namespace {
std::atomic<std::size_t> g_now{0}, g_peak{0}, g_allocs{0};
void note_alloc(void* p) {
  if (!p) return;
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  const std::size_t size = malloc_usable_size(p);
  const std::size_t n = g_now.fetch_add(size) + size;
  std::size_t pk = g_peak.load();
  // A failed exchange reloads pk, so the loop ends once n is stored or another thread has recorded
  // a peak at least as high.
  while (n > pk && !g_peak.compare_exchange_weak(pk, n)) {}
}
void note_free(void* p) {
  if (p) g_now.fetch_sub(malloc_usable_size(p));
}
}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which the next line would take for exhaustion.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
// The size must be read before the block is freed.
void operator delete(void* p) noexcept { note_free(p); std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace ov_crdt::bench {

std::size_t heap_now() { return g_now.load(); }
std::size_t heap_peak() { return g_peak.load(); }
void heap_reset_peak() { g_peak = g_now.load(); }
std::size_t heap_allocations() { return g_allocs.load(std::memory_order_relaxed); }

const Trace& trace(const std::string& file) {
  // Map nodes do not move, so returned references survive later insertions.
  static std::map<std::string, Trace> cache;
  auto it = cache.find(file);
  if (it != cache.end()) return it->second;
  std::string path = std::string(OV_SHARED_DATA) + "/editing-traces/" + file;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "missing trace %s\n", path.c_str());
    std::exit(1);
  }
  std::string raw;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  auto j = nlohmann::json::parse(raw);
  Trace t;
  t.name = file;
  t.start = j["startContent"].get<std::string>();
  t.end = j["endContent"].get<std::string>();
  // Transactions are flattened into one patch list, keeping their order.
  for (auto& tx : j["txns"])
    for (auto& p : tx["patches"]) t.patches.push_back({p[0].get<std::size_t>(), p[1].get<std::size_t>(), p[2].get<std::string>()});
  return cache.emplace(file, std::move(t)).first->second;
}

bool replay(Doc& doc, const Trace& t) {
  auto list = *doc.root_map("doc").insert_list("children");
  auto text = *list.insert_text(0);
  if (!t.start.empty()) (void)text.insert(0, t.start);
  (void)doc.commit();
  for (auto& p : t.patches) {
    // Deletion comes first, then insertion at the same position: pos 5, del 2 replaces characters
    // 5 and 6. A refused edit leaves the document partly replayed.
    if (p.del && !text.remove(p.pos, p.del)) return false;
    if (!p.ins.empty() && !text.insert(p.pos, p.ins)) return false;
    (void)doc.commit();
  }
  return text.to_string() == t.end;
}

}  // namespace ov_crdt::bench

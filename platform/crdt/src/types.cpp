/*
 * Container ids take three forms, told apart by tag_: 0 is a root with a name, 1 is named by an op
 * id, 2 is a map named by its parent and a key. Form 1 fits in the id itself, with the peer in
 * word_ and the counter in ctr_. Forms 0 and 2 keep in word_ a pointer to a reference-counted Rep,
 * and ctr_ holds a hash instead. The factories fill these fields; comparison and printing read
 * them back by tag.
 */
#include <atomic>
#include <functional>
#include <optional>

#include "ov_crdt/types.hpp"

namespace ov_crdt {

std::string Id::to_string() const { return std::to_string(counter) + "@" + std::to_string(peer); }

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Map: return "map";
    case Kind::List: return "list";
    case Kind::Text: return "text";
  }
  return "map";
}

struct ContainerId::Rep {
  mutable std::atomic<std::uint32_t> rc{1};
  std::string name;  // root name or mergeable key
  std::optional<ContainerId> parent;
};

void ContainerId::retain() const { rep()->rc.fetch_add(1, std::memory_order_relaxed); }
void ContainerId::release() {
  const Rep* r = rep();
  // fetch_sub returns the count before the decrement, so 1 means this was the last owner. The
  // acquire-release order puts the other owners' use of the rep before the delete.
  if (r && r->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
  word_ = 0;
}

namespace {
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }
std::strong_ordering bytes_cmp(const std::string& a, const std::string& b) {
  auto c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}
Counter fold(std::size_t h) {
  auto x = static_cast<std::uint64_t>(h);
  return static_cast<Counter>(static_cast<std::uint32_t>(x ^ (x >> 32)));
}
}  // namespace

ContainerId::ContainerId() {
  // root() starts from Blank, not from this constructor, so building the static does not re-enter
  // it.
  static const ContainerId kPlaceholder = root("", Kind::Map);
  *this = kPlaceholder;
}

ContainerId ContainerId::root(std::string name, Kind kind) {
  ContainerId c{Blank{}};
  c.tag_ = 0;
  c.kind_ = kind;
  // Hashed before the name is moved into the rep below; afterwards the string's content would be
  // unspecified.
  c.ctr_ = fold(mix(std::hash<std::string>{}(name), static_cast<std::size_t>(kind)));
  auto* r = new Rep;
  r->name = std::move(name);
  c.word_ = reinterpret_cast<std::uintptr_t>(r);
  return c;
}

ContainerId ContainerId::normal(Id op, Kind kind) {
  ContainerId c{Blank{}};
  c.tag_ = 1;
  c.kind_ = kind;
  c.word_ = op.peer;
  c.ctr_ = op.counter;
  return c;
}

ContainerId ContainerId::mergeable(const ContainerId& parent, std::string key) {
  ContainerId c{Blank{}};
  c.tag_ = 2;
  c.kind_ = Kind::Map;
  c.ctr_ = fold(mix(mix(parent.hash(), std::hash<std::string>{}(key)), 99));
  auto* r = new Rep;
  r->name = std::move(key);
  r->parent = parent;
  c.word_ = reinterpret_cast<std::uintptr_t>(r);
  return c;
}

std::string_view ContainerId::root_name() const { return tag_ == 0 ? std::string_view(rep()->name) : std::string_view(); }
std::string_view ContainerId::key() const { return tag_ == 2 ? std::string_view(rep()->name) : std::string_view(); }
const ContainerId& ContainerId::parent() const { return tag_ == 2 ? *rep()->parent : *this; }

std::string ContainerId::to_string() const {
  switch (tag_) {
    case 0: return std::string("root:") + kind_name(kind_) + ":" + rep()->name;
    case 1: return op().to_string() + ":" + kind_name(kind_);
    // Recurses up to the first non-mergeable ancestor: key "H1" under the root map "styles" gives
    // "root:map:styles/H1:map".
    default: return rep()->parent->to_string() + "/" + rep()->name + ":map";
  }
}

bool ContainerId::same_rep(const ContainerId& o) const { return (*this <=> o) == std::strong_ordering::equal; }

std::strong_ordering ContainerId::operator<=>(const ContainerId& o) const {
  const ContainerId* a = this;
  const ContainerId* b = &o;
  if (a->tag_ != b->tag_) return a->tag_ <=> b->tag_;
  if (a->tag_ == 1) {
    if (auto c = a->op() <=> b->op(); c != 0) return c;
    return static_cast<int>(a->kind_) <=> static_cast<int>(b->kind_);
  }
  // Equal words mean the same rep, so no strings need comparing. Ids built separately from the
  // same name have different reps and are compared by content below.
  if (a->word_ == b->word_) return static_cast<int>(a->kind_) <=> static_cast<int>(b->kind_);
  if (a->tag_ == 0) {
    if (auto c = bytes_cmp(a->rep()->name, b->rep()->name); c != 0) return c;
    return static_cast<int>(a->kind_) <=> static_cast<int>(b->kind_);
  }
  // mergeable: (parent, key)
  if (auto pc = *a->rep()->parent <=> *b->rep()->parent; pc != 0) return pc;
  return bytes_cmp(a->rep()->name, b->rep()->name);
}

}  // namespace ov_crdt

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
  std::uint8_t tag;  // 0 root, 1 normal, 2 mergeable
  Kind kind;
  std::string name;  // root name or mergeable key
  Id op{0, 0};
  std::shared_ptr<const Rep> parent;
  std::optional<ContainerId> parent_id;
  std::size_t hash;
};

namespace {
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }
}  // namespace

ContainerId::ContainerId() {
  static const ContainerId kPlaceholder = root("", Kind::Map);
  rep_ = kPlaceholder.rep_;
}
ContainerId::ContainerId(std::shared_ptr<const Rep> r) : rep_(std::move(r)) {}

ContainerId ContainerId::root(std::string name, Kind kind) {
  auto r = std::make_shared<Rep>();
  r->tag = 0;
  r->kind = kind;
  r->hash = mix(std::hash<std::string>{}(name), static_cast<std::size_t>(kind));
  r->name = std::move(name);
  return ContainerId(std::move(r));
}

ContainerId ContainerId::normal(Id op, Kind kind) {
  auto r = std::make_shared<Rep>();
  r->tag = 1;
  r->kind = kind;
  r->op = op;
  r->hash = mix(mix(std::hash<std::uint64_t>{}(op.peer), static_cast<std::size_t>(op.counter)), 7 + static_cast<std::size_t>(kind));
  return ContainerId(std::move(r));
}

ContainerId ContainerId::mergeable(const ContainerId& parent, std::string key) {
  auto r = std::make_shared<Rep>();
  r->tag = 2;
  r->kind = Kind::Map;
  r->parent = parent.rep_;
  r->parent_id = parent;
  r->hash = mix(mix(parent.hash(), std::hash<std::string>{}(key)), 99);
  r->name = std::move(key);
  return ContainerId(std::move(r));
}

Kind ContainerId::kind() const { return rep_->kind; }
bool ContainerId::is_root() const { return rep_->tag == 0; }
bool ContainerId::is_normal() const { return rep_->tag == 1; }
bool ContainerId::is_mergeable() const { return rep_->tag == 2; }
Id ContainerId::op() const { return rep_->op; }
std::string_view ContainerId::root_name() const { return rep_->tag == 0 ? std::string_view(rep_->name) : std::string_view(); }
std::string_view ContainerId::key() const { return rep_->tag == 2 ? std::string_view(rep_->name) : std::string_view(); }
const ContainerId& ContainerId::parent() const { return rep_->tag == 2 ? *rep_->parent_id : *this; }
std::size_t ContainerId::hash() const { return rep_->hash; }

std::string ContainerId::to_string() const {
  switch (rep_->tag) {
    case 0: return std::string("root:") + kind_name(rep_->kind) + ":" + rep_->name;
    case 1: return rep_->op.to_string() + ":" + kind_name(rep_->kind);
    default: return ContainerId(rep_->parent).to_string() + "/" + rep_->name + ":map";
  }
}

static std::strong_ordering cmp_rep(const ContainerId::Rep* a, const ContainerId::Rep* b);

std::strong_ordering ContainerId::operator<=>(const ContainerId& o) const { return cmp_rep(rep_.get(), o.rep_.get()); }
bool ContainerId::operator==(const ContainerId& o) const {
  if (rep_ == o.rep_) return true;
  if (rep_->hash != o.rep_->hash) return false;
  return cmp_rep(rep_.get(), o.rep_.get()) == std::strong_ordering::equal;
}

static std::strong_ordering cmp_rep(const ContainerId::Rep* a, const ContainerId::Rep* b) {
  while (true) {
    if (a == b) return std::strong_ordering::equal;
    if (a->tag != b->tag) return a->tag <=> b->tag;
    if (a->tag == 0) {
      if (auto c = a->name.compare(b->name); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
      return static_cast<int>(a->kind) <=> static_cast<int>(b->kind);
    }
    if (a->tag == 1) {
      if (auto c = a->op <=> b->op; c != 0) return c;
      return static_cast<int>(a->kind) <=> static_cast<int>(b->kind);
    }
    // mergeable: (parent, key)
    auto pc = cmp_rep(a->parent.get(), b->parent.get());
    if (pc != 0) return pc;
    if (auto c = a->name.compare(b->name); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
}

}  // namespace ov_crdt

// Ids, kinds, errors and container ids shared by every part of the library.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov_crdt {

using PeerId = std::uint64_t;
using Counter = std::int32_t;
using Bytes = std::vector<std::uint8_t>;
inline constexpr PeerId kReservedPeer = ~PeerId{0};

struct Id {
  PeerId peer;
  Counter counter;
  auto operator<=>(const Id&) const = default;
  std::string to_string() const;  // "17@4242" (counter@peer)
};

enum class Kind : std::uint8_t { Map, List, Text };
enum class Expand : std::uint8_t { After, None };
enum class Unit : std::uint8_t { Scalar, Utf16 };  // position unit; C++ callers use Scalar
enum class ErrorKind : std::uint8_t { Malformed, NewerFormat, InvalidArgument, NotInHistory, ReadOnly, Conflict };

struct Error {
  ErrorKind kind;
  std::string message;  // short, lower-case, no final full stop
};

class ContainerId {
 public:
  ContainerId();  // root:map with an empty name; only a placeholder
  ContainerId(const ContainerId& o) : word_(o.word_), ctr_(o.ctr_), tag_(o.tag_), kind_(o.kind_) {
    if (tag_ != 1) retain();
  }
  ContainerId(ContainerId&& o) noexcept : word_(o.word_), ctr_(o.ctr_), tag_(o.tag_), kind_(o.kind_) {
    o.tag_ = 1;  // the source becomes the normal id 0@0
    o.word_ = 0;
    o.ctr_ = 0;
  }
  ContainerId& operator=(const ContainerId& o) {
    if (this != &o) {
      ContainerId t(o);
      swap(t);
    }
    return *this;
  }
  ContainerId& operator=(ContainerId&& o) noexcept {
    if (this != &o) {
      ContainerId t(std::move(o));
      swap(t);
    }
    return *this;
  }
  ~ContainerId() {
    if (tag_ != 1) release();
  }
  static ContainerId root(std::string name, Kind kind);
  static ContainerId normal(Id op, Kind kind);
  static ContainerId mergeable(const ContainerId& parent, std::string key);

  Kind kind() const { return kind_; }
  bool is_root() const { return tag_ == 0; }
  bool is_normal() const { return tag_ == 1; }
  bool is_mergeable() const { return tag_ == 2; }
  Id op() const { return tag_ == 1 ? Id{word_, ctr_} : Id{0, 0}; }  // creating atom (normal ids only)
  std::string_view root_name() const;
  const ContainerId& parent() const;  // mergeable ids only
  std::string_view key() const;       // mergeable ids only
  std::string to_string() const;      // "root:map:doc", "17@4242:list", "<parent>/<key>:map"
  std::strong_ordering operator<=>(const ContainerId&) const;
  bool operator==(const ContainerId& o) const {
    if (tag_ != o.tag_ || kind_ != o.kind_) return false;
    if (tag_ == 1) return word_ == o.word_ && ctr_ == o.ctr_;
    if (word_ == o.word_) return true;  // one shared name
    return ctr_ == o.ctr_ && same_rep(o);
  }
  std::size_t hash() const {
    if (tag_ != 1) return static_cast<std::size_t>(static_cast<std::uint32_t>(ctr_));
    std::uint64_t h = word_ * 0x9e3779b97f4a7c15ull ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ctr_)) << 2 | static_cast<std::uint64_t>(kind_));
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  struct Rep;

 private:
  struct Blank {};
  explicit ContainerId(Blank) {}
  bool same_rep(const ContainerId& o) const;
  const Rep* rep() const { return reinterpret_cast<const Rep*>(static_cast<std::uintptr_t>(word_)); }
  void retain() const;
  void release();
  void swap(ContainerId& o) noexcept {
    std::swap(word_, o.word_);
    std::swap(ctr_, o.ctr_);
    std::swap(tag_, o.tag_);
    std::swap(kind_, o.kind_);
  }
  // 16 bytes. Normal ids are held inline (word_ = peer, ctr_ = counter). Root and mergeable ids
  // point (word_) at a shared, counted rep holding the name, and keep a 32-bit hash in ctr_.
  std::uint64_t word_ = 0;
  Counter ctr_ = 0;
  std::uint8_t tag_ = 1;  // 0 root, 1 normal, 2 mergeable
  Kind kind_ = Kind::Map;
};

struct ContainerIdHash {
  std::size_t operator()(const ContainerId& c) const { return c.hash(); }
};

const char* kind_name(Kind k);

}  // namespace ov_crdt

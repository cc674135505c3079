// Ids, kinds, errors and container ids shared by every part of the library.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
  static ContainerId root(std::string name, Kind kind);
  static ContainerId normal(Id op, Kind kind);
  static ContainerId mergeable(const ContainerId& parent, std::string key);

  Kind kind() const;
  bool is_root() const;
  bool is_normal() const;
  bool is_mergeable() const;
  Id op() const;  // creating atom (normal ids only)
  std::string_view root_name() const;
  const ContainerId& parent() const;  // mergeable ids only
  std::string_view key() const;       // mergeable ids only
  std::string to_string() const;      // "root:map:doc", "17@4242:list", "<parent>/<key>:map"
  std::strong_ordering operator<=>(const ContainerId&) const;
  bool operator==(const ContainerId&) const;
  std::size_t hash() const;

  struct Rep;

 private:
  explicit ContainerId(std::shared_ptr<const Rep> r);
  std::shared_ptr<const Rep> rep_;
};

struct ContainerIdHash {
  std::size_t operator()(const ContainerId& c) const { return c.hash(); }
};

const char* kind_name(Kind k);

}  // namespace ov_crdt

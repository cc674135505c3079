/*
 * Declares the document interface and defines its small value types inline, while the work on the
 * shared state is left to the implementation. A Doc hands out Map handles for named root maps, and
 * both point to the same DocState. Version vectors and frontiers describe how far a document has
 * come and can be turned into bytes and back. Failures are returned as an Error inside Result.
 */
#pragma once
// A small stand-in for the CRDT library, with the subset of its interface the store uses, so
// the store's tests run while the library itself is not in this tree. Content is one register
// per (root map, key), last writer wins; one atom per change. Built only when the real
// `ov_crdt` target is absent.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ov_crdt {

using PeerId = std::uint64_t;
using Counter = std::int32_t;
using Bytes = std::vector<std::uint8_t>;
// Ordered by peer first and counter second, which sorting and the sets of ids rely on.
struct Id {
  PeerId peer;
  Counter counter;
  auto operator<=>(const Id&) const = default;
};
enum class Expand : std::uint8_t { After, None };
enum class ErrorKind : std::uint8_t { Malformed, NewerFormat, InvalidArgument, NotInHistory, ReadOnly, Conflict };
struct Error {
  ErrorKind kind;
  std::string message;
};
template <typename T> using Result = std::expected<T, Error>;
// The result converts to Result<T> for any T, so functions with different return types can share
// it.
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// The constructors produce only Null, I64 and String; the other enumerators have no constructor
// here.
class Value {
 public:
  enum class Type : std::uint8_t { Null, Bool, Double, I64, String, Binary, List, Map, Container };
  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::int64_t v) : type_(Type::I64), i_(v) {}
  Value(std::string v) : type_(Type::String), s_(std::move(v)) {}
  Value(std::string_view v) : type_(Type::String), s_(v) {}
  // Needed for string literals, which would otherwise fit std::string and std::string_view equally
  // well and be ambiguous.
  Value(const char* v) : type_(Type::String), s_(v) {}
  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  // Neither accessor checks the type: as_i64 gives 0 for a value that is not I64, and as_string
  // gives an empty string for one that is not a String.
  std::int64_t as_i64() const { return i_; }
  const std::string& as_string() const { return s_; }
  bool operator==(const Value&) const = default;

 private:
  Type type_ = Type::Null;
  std::int64_t i_ = 0;
  std::string s_;
};

// Stores for each peer the counter that comes next, not the last one seen: 3 means that 0, 1 and 2
// are included.
class VersionVector {
 public:
  Counter get(PeerId p) const {
    auto it = m_.find(p);
    // An unknown peer counts as 0, so includes is false for all of its changes with counters from
    // 0 up.
    return it == m_.end() ? 0 : it->second;
  }
  bool includes(Id id) const { return id.counter < get(id.peer); }
  bool operator==(const VersionVector&) const = default;
  Bytes encode() const;
  static Result<VersionVector> decode(std::span<const std::uint8_t>);
  // Overwrites without taking the maximum, so the caller must not pass a counter that goes
  // backwards.
  void set(PeerId p, Counter c) { m_[p] = c; }

 private:
  std::map<PeerId, Counter> m_;
};

// Outside code can fill it only through of or decode, which keeps ids_ sorted and free of
// duplicates.
class Frontiers {
 public:
  static Frontiers of(std::vector<Id> ids);
  const std::vector<Id>& ids() const { return ids_; }
  bool operator==(const Frontiers&) const = default;
  Bytes encode() const;
  static Result<Frontiers> decode(std::span<const std::uint8_t>);

 private:
  std::vector<Id> ids_;
};

struct DocState;
class Map;
using Entry = std::variant<std::monostate, Value>;

// Holds a share of the state, so a handle keeps working after the Doc it came from has been moved
// or destroyed.
class Map {
 public:
  Entry get(std::string_view key) const;
  std::vector<std::string> keys() const;
  Result<void> set(std::string_view key, Value);

 private:
  friend class Doc;
  Map(std::shared_ptr<DocState> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}
  std::shared_ptr<DocState> s_;
  std::string name_;
};

struct CommitOptions {
  std::optional<std::int64_t> timestamp;
  std::string origin;
};
// pending concerns only the changes of the latest import, while waiting is the total still held
// back.
struct ImportStatus {
  bool pending;
  std::size_t waiting, applied, dropped;
};

class Doc {
 public:
  Doc();
  explicit Doc(PeerId);
  // Declaring the moves removes the copies, so two Docs cannot end up sharing one state. A
  // moved-from Doc has no state and must be assigned again before use.
  Doc(Doc&&) noexcept = default;
  Doc& operator=(Doc&&) noexcept = default;
  PeerId peer_id() const;
  Result<void> set_peer_id(PeerId);
  void configure_text_style(std::vector<std::pair<std::string, Expand>> rules);
  const std::vector<std::pair<std::string, Expand>>& text_style() const;
  Map root_map(std::string_view name);
  Result<void> commit(const CommitOptions& = {});
  VersionVector oplog_vv();
  Frontiers oplog_frontiers();
  Result<Bytes> export_updates(const VersionVector& since);
  Result<Bytes> export_snapshot();
  Result<Bytes> export_state_only(const std::optional<Frontiers>& at = std::nullopt);
  Result<ImportStatus> import(std::span<const std::uint8_t>);
  Result<ImportStatus> import_batch(std::span<const std::span<const std::uint8_t>>);
  std::size_t waiting_changes() const;
  bool is_state_only() const;

 private:
  std::shared_ptr<DocState> s_;
};

}  // namespace ov_crdt

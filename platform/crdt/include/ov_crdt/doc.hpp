// Documents, container handles, events and blob helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ov_crdt/history.hpp"
#include "ov_crdt/result.hpp"
#include "ov_crdt/types.hpp"
#include "ov_crdt/value.hpp"
#include "ov_crdt/version.hpp"

namespace ov_crdt {

struct DocShared;  // internal
class Map;
class List;
class Text;
struct Tree;  // tree.hpp
class TreeVisitor;  // tree.hpp

using Entry = std::variant<std::monostate /*absent*/, Value, Map, List, Text>;

class Handle {  // common part of the container handles
 public:
  ContainerId id() const { return id_; }
  void visit_tree(TreeVisitor& v) const;  // this container and everything under it, as calls (tree.hpp)

 protected:
  Handle() = default;
  Handle(std::shared_ptr<DocShared> d, ContainerId id) : doc_(std::move(d)), id_(std::move(id)) {}
  std::shared_ptr<DocShared> doc_;
  ContainerId id_;
  friend struct DocAccess;
};

class Map : public Handle {  // handles: cheap to copy, keep the document alive, usable from any thread
 public:
  Map() = default;
  Entry get(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::size_t size() const;
  Value deep_value() const;  // child containers as values; a rich text as its plain string
  Tree tree() const;         // this map and everything under it, read at once (tree.hpp)
  Result<void> set(std::string_view key, Value);  // refuses Container values
  Result<Map> insert_map(std::string_view key);   // always new, replacing
  Result<List> insert_list(std::string_view key);
  Result<Map> mergeable_map(std::string_view key);  // get or create
  Result<void> remove(std::string_view key);        // absent key: nothing written

 private:
  using Handle::Handle;
  friend struct DocAccess;
};

class List : public Handle {
 public:
  List() = default;
  std::size_t size() const;
  Entry get(std::size_t index) const;
  Value deep_value() const;  // as Map::deep_value
  Tree tree() const;         // as Map::tree
  Result<Map> insert_map(std::size_t index);
  Result<Text> insert_text(std::size_t index);
  Result<void> insert_value(std::size_t index, Value);  // tolerated shape, for tests and other writers
  Result<void> remove(std::size_t index, std::size_t count);

 private:
  using Handle::Handle;
  friend struct DocAccess;
};

struct Segment {
  std::string text;
  std::vector<std::pair<std::string, Value>> attrs;  // sorted by key
  bool operator==(const Segment&) const = default;
};

class Text : public Handle {  // positions are Unit::Scalar unless told; Utf16 refuses an offset inside a pair
 public:
  Text() = default;
  std::string to_string() const;
  std::size_t size(Unit = Unit::Scalar) const;
  Result<void> insert(std::size_t pos, std::string_view utf8, Unit = Unit::Scalar);
  Result<void> remove(std::size_t pos, std::size_t count, Unit = Unit::Scalar);
  Result<void> splice(std::size_t pos, std::size_t count, std::string_view utf8, Unit = Unit::Scalar);
  Result<void> mark(std::size_t start, std::size_t end, std::string_view key, Value, Unit = Unit::Scalar);
  Result<void> unmark(std::size_t start, std::size_t end, std::string_view key, Unit = Unit::Scalar);
  std::vector<Segment> delta() const;  // maximal runs; removed styles are absent
  Tree tree() const;                   // one node holding delta()
  std::optional<Id> id_at(std::size_t pos, Unit = Unit::Scalar) const;  // visible element at pos
  std::optional<std::size_t> convert(std::size_t pos, Unit from, Unit to) const;
  // none: pos falls inside a surrogate pair or beyond the end

 private:
  using Handle::Handle;
  friend struct DocAccess;
};

struct CommitOptions {
  std::optional<std::int64_t> timestamp;
  std::string origin;
};
struct ImportStatus {
  bool pending;
  std::size_t waiting, applied, dropped;
};
struct ChangeEvent {
  enum class By { Local, Import } by;
  std::string origin;
  std::vector<std::string> roots;
  std::vector<ContainerId> containers;
};

class Subscription {  // RAII; cancel() or destruction unsubscribes
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();
  void cancel();

 private:
  Subscription(std::weak_ptr<DocShared> d, std::uint64_t id) : doc_(std::move(d)), id_(id) {}
  std::weak_ptr<DocShared> doc_;
  std::uint64_t id_ = 0;
  friend class Doc;
};

class Doc {  // movable, not copyable (use fork)
 public:
  Doc();
  explicit Doc(PeerId);  // empty; random peer by default
  Doc(Doc&&) noexcept;
  Doc& operator=(Doc&&) noexcept;
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  ~Doc();

  PeerId peer_id() const;
  Result<void> set_peer_id(PeerId);
  void set_record_timestamps(bool);
  void set_change_merge_interval(std::int64_t seconds);
  void set_clock(std::function<std::int64_t()> seconds_since_1970);  // tests
  void configure_text_style(std::vector<std::pair<std::string, Expand>> rules);  // replaces
  Map root_map(std::string_view name);
  Result<void> commit(const CommitOptions& = {});
  Result<void> rollback();  // discards the open transaction; none open: no-op
  VersionVector oplog_vv();
  Frontiers oplog_frontiers();
  std::optional<VersionVector> frontiers_to_vv(const Frontiers&);  // none: not in the log
  Result<Bytes> export_updates(const VersionVector& since);
  Result<Bytes> export_snapshot();
  Result<Bytes> export_state_only(const std::optional<Frontiers>& at = std::nullopt);
  Result<ImportStatus> import(std::span<const std::uint8_t>);
  Result<ImportStatus> import_batch(std::span<const std::span<const std::uint8_t>>);  // one atomic whole
  Result<Doc> fork();
  Result<Doc> fork_at(const Frontiers&);
  Result<std::vector<ChangeInfo>> changes_between(const VersionVector& from, const VersionVector& to);
  std::optional<ChangeMeta> change_at(Id) const;  // the change holding an id
  std::size_t waiting_changes() const;
  bool is_state_only() const;
  Subscription on_local_update(std::function<void(std::span<const std::uint8_t>)>);
  Subscription on_change(std::function<void(const ChangeEvent&)>);

  // Looks up a container by id (for bindings that address containers by id string).
  std::optional<Entry> container(const ContainerId&);

 private:
  explicit Doc(std::shared_ptr<DocShared>);
  std::shared_ptr<DocShared> d_;
  friend struct DocAccess;
};

bool is_empty_update(std::span<const std::uint8_t>);
struct BlobInfo {
  std::uint8_t kind, version;
  std::size_t changes, atoms, bytes;
};
Result<BlobInfo> inspect(std::span<const std::uint8_t>);  // for a file-check tool and for tests

}  // namespace ov_crdt

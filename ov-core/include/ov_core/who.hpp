#pragma once
// Who made each change of a comparison, read from the CRDT history since the compared version:
// the operation reader follows a change's place back to the characters, inline nodes and node
// maps that carry it and asks the history who made or deleted them, and when.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ov_crdt/crdt.hpp>
#include <ov_crdt/tree.hpp>

#include "ov_core/attributed.hpp"
#include "ov_core/error.hpp"
#include "ov_core/forks.hpp"
#include "ov_core/locks.hpp"
#include "ov_core/reach.hpp"
#include "ov_core/reopen.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_redline/change.hpp"
#include "ov_redline/compare.hpp"
#include "ov_store/store.hpp"

namespace ov_core::who {

// One operation of the history.
struct Op {
  std::uint64_t peer = 0;
  std::int64_t time = 0;  // the change's timestamp, seconds since 1970
  bool mark = false;      // a rich-text formatting operation
};

// The peers found, each once in the order first met, and the latest time among them.
struct Found {
  std::vector<std::uint64_t> peers;
  std::int64_t latest = 0;  // seconds
  void add(std::uint64_t peer, std::int64_t time);
};

// The editor tree of one CRDT document, read at once: every identified node by block id.
class Shape {
 public:
  explicit Shape(ov_crdt::Doc& doc);
  ov_crdt::Doc& doc() const { return *doc_; }
  const ov_crdt::Tree& tree() const { return tree_; }
  // The node map of a block id (the later one when two carry it), as an index of tree().nodes.
  std::optional<std::uint32_t> block(const ov_model::Id& id) const;
  std::size_t size() const { return blocks_.size(); }

  // A run of a text-bearing node: a rich text, or an inline node map (one position unit).
  struct Run {
    std::uint32_t node = 0;  // index of the text or the node map
    std::uint32_t slot = 0;  // its place in the node's "children" list
    bool text = false;
  };
  // The node's runs; with `heading`, those of its first "clause_heading" child instead.
  // Also answers the node whose runs they are.
  std::vector<Run> runs(std::uint32_t node, bool heading, std::uint32_t* holder = nullptr) const;
  // The node map's own id, its attributes map's, its children list's, then each child's
  // whole subtree or rich text, in order.
  std::vector<ov_crdt::ContainerId> subtree(std::uint32_t node) const;
  // The child node maps of a node map, in order.
  std::vector<std::uint32_t> children(std::uint32_t node) const;
  std::optional<std::string_view> node_name(std::uint32_t node) const;
  std::optional<std::uint32_t> attributes(std::uint32_t node) const;
  // A handle on a text run of a node map, found again from the root; none when the document
  // has changed there since it was read.
  std::optional<ov_crdt::Text> text_handle(std::uint32_t holder, const Run& run) const;

 private:
  std::optional<std::uint32_t> child_list(std::uint32_t node) const;
  ov_crdt::Doc* doc_;
  ov_crdt::Tree tree_;
  std::unordered_map<ov_model::Id, std::uint32_t> blocks_;
  std::vector<std::uint32_t> parent_;  // node map → the node map whose children list holds it
  std::vector<std::uint32_t> slot_;    // its place in that list
};

class Reader {
 public:
  // Reads the history from the version to the current state of `doc`; fails when the frontiers
  // are not in its log or the history cannot be read. `then` is the document at the frontiers.
  static Result<Reader> make(ov_crdt::Doc& doc, const ov_crdt::Frontiers& frontiers, ov_crdt::Doc& then);

  // The element ids under a change side's place in one tree.
  std::vector<ov_crdt::Id> ids(const Shape& shape, const ov_redline::Span& span) const;
  void created(const ov_crdt::Id& id, Found& found) const;
  void deleted(const ov_crdt::Id& id, Found& found) const;
  Found made(const ov_redline::Change& change) const;

  const Shape& now() const { return *now_; }
  const Shape& then() const { return *then_; }

 private:
  Reader() = default;
  void ops_of(const ov_crdt::ContainerId& container, Found& found, int marks) const;  // marks: -1 any, 0 not, 1 only
  void node_created(const Shape& shape, std::uint32_t node, Found& found) const;

  ov_crdt::Doc* doc_ = nullptr;
  ov_crdt::VersionVector before_;
  std::unique_ptr<Shape> now_;
  std::unique_ptr<Shape> then_;
  struct Deletion {
    std::int32_t start = 0, end = 0;
    Op op;
  };
  std::unordered_map<std::uint64_t, std::vector<Deletion>> deletions_;
  std::unordered_map<ov_crdt::ContainerId, std::vector<Op>, ov_crdt::ContainerIdHash> ops_;
};

struct AttributedComparison {
  std::vector<Attributed> changes;
  std::vector<reach::Reach> reach;
  std::vector<reopen::Reopened> reopened;
  std::vector<locks::BrokenLock> locks;
  // {"changes","reach","reopened","locks"}, each an array.
  ov_model::json::Json to_json() const;
  std::string to_json_text() const;
};

// Every change unattributed: empty `by`, no time.
AttributedComparison unattributed(std::vector<ov_redline::Change> changes);

// Names the makers of every change by the people list (a later entry for a peer wins).
AttributedComparison attribute(ov_crdt::Doc& doc, const ov_crdt::Frontiers& frontiers,
                               const std::vector<ov_store::Peer>& people, std::vector<ov_redline::Change> changes,
                               forks::Forks& forks);
// The same with the names by peer; never fails (unattributed when the history cannot be read).
AttributedComparison attribute_named(ov_crdt::Doc& doc, const ov_crdt::Frontiers& frontiers,
                                     const std::unordered_map<std::uint64_t, std::string>& names,
                                     std::vector<ov_redline::Change> changes, forks::Forks& forks);

// What a comparison needs once it has been gathered from the open file, so that it can run
// after the session's lock is released.
struct Gathered {
  std::string from_id;
  ov_crdt::Frontiers from_frontiers;
  forks::ForkHandle old_fork;     // the document at the compared version
  forks::ForkHandle newer_fork;   // the newer version's, or none for the current text
  std::shared_ptr<const ov_model::Document> current;  // the current text when there is no newer fork
  ov_crdt::Doc* live = nullptr;   // the file's live document
  std::vector<ov_store::Peer> people;
  std::vector<reopen::Round> rounds;
  std::string label;  // "the draft", or the newer version's name in curly quotes

  const ov_model::Document& newer_document() const { return newer_fork ? newer_fork->document() : *current; }
  ov_crdt::Doc& newer_crdt() const { return newer_fork ? newer_fork->doc() : *live; }
};

// The comparison, the reach of changed definitions, the reopened points, the attribution, the
// marking of returned changes and the broken locks, in this order.
AttributedComparison compare_gathered(const Gathered& g, const ov_redline::CompareOptions& options,
                                      forks::Forks& forks);

}  // namespace ov_core::who

namespace ov_core::returns {
// Marks the changes that came back untracked in returned Word files (and may name their Word
// authors), given the compared version's id. No returned files are read yet: it changes nothing.
void mark_returns(ov_crdt::Doc& live, std::string_view from_version_id, std::vector<who::Attributed>& changes);
}  // namespace ov_core::returns

namespace ov_core::session {

// The attributed comparison of a stored version (id or exact name) with a newer one, or with
// the current text when `to` is none (`current` saves reading it from the file).
Result<who::AttributedComparison> who_in(ov_store::Store& store, std::string_view from,
                                         std::optional<std::string_view> to,
                                         const ov_redline::CompareOptions& options,
                                         const ov_model::Document* current, forks::Forks& forks);
// The same with the file's current document and a fork cache of its own.
Result<who::AttributedComparison> compare_who_in(ov_store::Store& store, std::string_view from,
                                                 std::optional<std::string_view> to,
                                                 const ov_redline::CompareOptions& options);

}  // namespace ov_core::session

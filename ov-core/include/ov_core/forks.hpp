#pragma once
// Documents at earlier states of the open file's history, kept for the comparisons that ask for
// the same version again and again. A fork is made from the live CRDT document at the version's
// frontiers (sharing its log) and read into the document model; the cache keeps the last few.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ov_crdt/crdt.hpp>

#include "ov_core/error.hpp"
#include "ov_model/model.hpp"

namespace ov_core::forks {

// One read-only document at an earlier state: its model and the forked CRDT document.
class Fork {
 public:
  Fork(ov_model::Document document, ov_crdt::Doc doc)
      : document_(std::move(document)), doc_(std::move(doc)) {}
  const ov_model::Document& document() const { return document_; }
  // The forked CRDT document, for reading (its calls lock it, so any thread may read it).
  ov_crdt::Doc& doc() const { return doc_; }

 private:
  ov_model::Document document_;
  mutable ov_crdt::Doc doc_;
};

// Shared: a handle stays valid after its entry has left the cache.
using ForkHandle = std::shared_ptr<const Fork>;

// The cache key: the frontier ids sorted ascending (peer, then counter), encoded compactly.
std::string fork_key(const ov_crdt::Frontiers& frontiers);

// The slow steps, without the cache: fork the live document at the frontiers and read the model
// out of the fork. Fails with "this version is not in the document's history: {}" or the
// reader's text.
Result<ForkHandle> make_fork(ov_crdt::Doc& live, const ov_crdt::Frontiers& frontiers);

class Forks {
 public:
  static constexpr std::size_t kCapacity = 4;
  using Maker = std::function<Result<ForkHandle>(ov_crdt::Doc&, const ov_crdt::Frontiers&)>;

  Forks() : Forks(make_fork) {}
  // With another way of making a fork (the cache's behaviour is the same).
  explicit Forks(Maker make) : make_(std::move(make)) {}
  Forks(const Forks&) = delete;
  Forks& operator=(const Forks&) = delete;

  // The fork at the frontiers: from the cache (it becomes the most recently used), or made
  // now without holding the cache's lock. Failures are not kept.
  Result<ForkHandle> at(ov_crdt::Doc& live, const ov_crdt::Frontiers& frontiers);

  // How many forks the cache holds.
  std::size_t size() const;

 private:
  Maker make_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, ForkHandle>> entries_;  // least recently used first
};

}  // namespace ov_core::forks

/*
 * Builds constant copies of a live document at given versions and keeps a limited number of them
 * for reuse. A lookup turns the frontiers into a byte key and searches the entries under the
 * mutex; on a miss it builds the fork with the mutex released, then locks again to store it. A hit
 * moves its entry to the back and eviction takes the front, so forks not asked for lately go
 * first.
 */
#include "ov_core/forks.hpp"

#include <algorithm>

#include "ov_model/crdt_io.hpp"

namespace ov_core::forks {

std::string fork_key(const ov_crdt::Frontiers& frontiers) {
  std::vector<ov_crdt::Id> ids = frontiers.ids();
  // Sorting makes the key independent of the order in which ids() lists them.
  std::sort(ids.begin(), ids.end());
  // Fixed-width fields: equal sets give equal bytes, different sets different bytes.
  std::string key;
  key.reserve(ids.size() * 12);
  for (const auto& id : ids) {
    for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>(id.peer >> shift));
    // Written highest byte first: a counter of 258 becomes 0, 0, 1, 2.
    const auto counter = static_cast<std::uint32_t>(id.counter);
    for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<char>(counter >> shift));
  }
  return key;
}

Result<ForkHandle> make_fork(ov_crdt::Doc& live, const ov_crdt::Frontiers& frontiers) {
  auto fork = live.fork_at(frontiers);
  if (!fork) {
    return std::unexpected(Error::message("this version is not in the document's history: " + fork.error().message));
  }
  auto document = ov_model::crdt_io::read_document(*fork);
  if (!document) return std::unexpected(Error::message(document.error().text()));
  return std::make_shared<const Fork>(std::move(*document), std::move(*fork));
}

Result<ForkHandle> Forks::at(ov_crdt::Doc& live, const ov_crdt::Frontiers& frontiers) {
  const std::string key = fork_key(frontiers);
  auto find = [&] {
    return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
  };
  {
    std::lock_guard lock(mutex_);
    if (auto it = find(); it != entries_.end()) {
      auto entry = std::move(*it);
      entries_.erase(it);
      entries_.push_back(std::move(entry));
      return entries_.back().second;
    }
  }

  // Runs without the mutex, so a slow build does not hold up other lookups; two callers may
  // therefore build the same fork.
  auto made = make_(live, frontiers);
  if (!made) return made;

  std::lock_guard lock(mutex_);
  // Another caller made the same fork meanwhile: its entry stays where it is.
  if (find() != entries_.end()) return made;
  entries_.emplace_back(key, *made);
  while (entries_.size() > kCapacity) entries_.erase(entries_.begin());
  return made;
}

std::size_t Forks::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ov_core::forks

// A plain array implementation of the list integration (FugueMax with left and right origins),
// written from the algorithm's description, for a differential check of the tree implementation.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include <ov_crdt/types.hpp>

namespace ov_crdt::testing {

struct RefElem {
  Id id, ol, orr;
  bool deleted = false;
};

class ReferenceSeq {
 public:
  static constexpr Id kStart{kReservedPeer, 0};
  static constexpr Id kEnd{kReservedPeer, 1};

  long pos(Id id) const {
    if (id == kStart) return -1;
    if (id == kEnd) return static_cast<long>(e_.size());
    for (std::size_t i = 0; i < e_.size(); ++i)
      if (e_[i].id == id) return static_cast<long>(i);
    return -2;
  }
  void integrate(Id x, Id ol, Id orr) {
    long left = pos(ol), right = pos(orr), n = static_cast<long>(e_.size());
    long dest = left + 1;
    bool scanning = false;
    for (long i = left + 1;; ++i) {
      if (!scanning) dest = i;
      if (i == n || i == right) break;
      const RefElem& y = e_[static_cast<std::size_t>(i)];
      long yl = pos(y.ol), yr = pos(y.orr);
      if (yl < left) break;
      if (yl == left) {
        if (yr == right && x < y.id) break;
        scanning = yr < right;
      }
    }
    e_.insert(e_.begin() + dest, RefElem{x, ol, orr, false});
  }
  // a run of n elements: element k+1 has the previous element as its left origin
  void insert_run(Id first, std::int32_t n, Id ol, Id orr) {
    integrate(first, ol, orr);
    for (std::int32_t k = 1; k < n; ++k) {
      Id prev{first.peer, first.counter + k - 1};
      Id cur{first.peer, first.counter + k};
      long p = pos(prev);
      e_.insert(e_.begin() + p + 1, RefElem{cur, prev, orr, false});
    }
  }
  void remove(Id id) {
    long p = pos(id);
    if (p >= 0) e_[static_cast<std::size_t>(p)].deleted = true;
  }
  std::vector<Id> visible() const {
    std::vector<Id> v;
    for (auto& x : e_)
      if (!x.deleted) v.push_back(x.id);
    return v;
  }

 private:
  std::vector<RefElem> e_;
};

}  // namespace ov_crdt::testing

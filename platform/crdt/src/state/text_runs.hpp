// The visible characters of a text with the styles in force over them, walked in order. The
// delta (DocImpl::text_delta), the whole-tree read and the state-only export build their runs
// from this one walk; the last two read lists' elements through walk_list_items.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "doc_impl.hpp"

namespace ov_crdt::detail {

// Calls `styles(winners)` whenever the styles in force may have changed before more text is
// given, with the marks that decide them: per style key the latest mark (by lamport, then peer)
// that is not an unmark, sorted by key. Calls `text(t)` for every non-empty stretch of visible
// text, in order; neighbouring stretches may carry the same styles, and a stretch is as long as
// the text's bytes lie together in the container's arena. Not for frozen texts.
// The walk's working state; one reused over many texts saves their allocations.
struct TextRunScratch {
  std::vector<std::uint8_t> state;  // per mark: 0 not met, 1 open, 2 closed
  std::vector<std::uint32_t> open;
  std::vector<std::uint32_t> best;
  std::vector<std::uint32_t> shown;  // the winners last given to `styles`
  // The anchors' counters in anchor order, and per peer holding anchors its range of them with
  // where the search for its previous span stopped: a typed run split by later edits goes on
  // from there.
  std::vector<Counter> at;
  struct PeerAnchors {
    PeerId peer;
    std::uint32_t begin, end, next;
  };
  std::vector<PeerAnchors> peers;
};

template <class TextFn, class StylesFn>
void walk_text_runs(const ContainerState& cs, TextRunScratch& scratch, TextFn&& text, StylesFn&& styles) {
  std::vector<std::uint8_t>& state = scratch.state;
  std::vector<std::uint32_t>& open = scratch.open;
  std::vector<std::uint32_t>& best = scratch.best;
  std::vector<std::uint32_t>& shown = scratch.shown;
  state.assign(cs.marks.size(), 0);
  // the marks are read where their anchors are met: all of them asked for at once
  {
    const char* p = reinterpret_cast<const char*>(cs.marks.data());
    const std::size_t bytes = std::min<std::size_t>(cs.marks.size() * sizeof(MarkRec), 64 * 64);
    for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
  }
  open.clear();
  shown.clear();
  bool dirty = true, first = true;
  const MarkRec* const marks = cs.marks.data();
  auto recompute = [&] {
    best.clear();  // one per key
    for (auto m : open) {
      bool placed = false;
      for (auto& b : best) {
        if (marks[b].key == marks[m].key) {
          placed = true;
          if (std::pair(marks[m].lamport, marks[m].peer) > std::pair(marks[b].lamport, marks[b].peer)) b = m;
        }
      }
      if (!placed) best.push_back(m);
    }
    std::erase_if(best, [&](std::uint32_t b) { return marks[b].unmark; });
    std::sort(best.begin(), best.end(), [&](std::uint32_t a, std::uint32_t b) { return marks[a].key < marks[b].key; });
    dirty = false;
    if (!first && best == shown) return;  // the same marks decide: nothing changed
    first = false;
    shown.swap(best);
    styles(static_cast<const std::vector<std::uint32_t>&>(shown));
  };
  // Text is held back while the next stretch continues it in the arena, so neighbouring spans
  // of one typed run are given at once.
  const char* pend = nullptr;
  std::size_t pend_n = 0;
  auto flush = [&] {
    if (pend_n != 0) text(std::string_view(pend, pend_n));
    pend_n = 0;
  };
  auto emit = [&](const char* p, std::size_t n) {
    if (n == 0) return;
    if (dirty) {
      flush();
      recompute();
    }
    if (pend_n != 0 && pend + pend_n == p) {
      pend_n += n;
      return;
    }
    flush();
    pend = p;
    pend_n = n;
  };
  auto open_mark = [&](std::uint32_t m) {
    if (state[m] == 0) {
      state[m] = 1;
      open.push_back(m);
      dirty = true;
    }
  };
  auto close_mark = [&](std::uint32_t m) {
    if (state[m] == 1) {
      open.erase(std::find(open.begin(), open.end(), m));
      dirty = true;
    }
    state[m] = 2;
  };
  // the anchors' counters, and each peer's range of them
  std::vector<Counter>& at = scratch.at;
  std::vector<TextRunScratch::PeerAnchors>& peers = scratch.peers;
  const Anchor* const anchors = cs.anchors.data();
  const auto n_anchors = static_cast<std::uint32_t>(cs.anchors.size());
  at.resize(n_anchors);
  peers.clear();
  for (std::uint32_t i = 0; i < n_anchors; ++i) {
    if (peers.empty() || peers.back().peer != anchors[i].at.peer) {
      if (!peers.empty()) peers.back().end = i;
      peers.push_back(TextRunScratch::PeerAnchors{anchors[i].at.peer, i, n_anchors, i});
    }
    at[i] = anchors[i].at.counter;
  }
  const Counter* const ctr = at.data();
  // the peer of the span before and its entry (n_peers: none)
  const std::size_t n_peers = peers.size();
  PeerId last_peer = n_peers != 0 ? peers[0].peer : 0;
  std::size_t last = 0;
  const char* const chars = cs.text.data();
  // the first leaves in the store, asked for at once (a short text's are all of them; in order
  // or not, they are read soon)
  {
    const std::size_t nl = std::min<std::size_t>(cs.leaves.size(), 8);
    for (std::size_t i = 0; i < nl; ++i) {
      const char* p = reinterpret_cast<const char*>(&cs.leaves[i]);
      for (std::size_t b = 0; b < sizeof(Leaf); b += 64) __builtin_prefetch(p + b);
    }
  }
  for (std::uint32_t li = cs.first_leaf; li != kNone;) {
    const Leaf& L = cs.leaves[li];
    li = L.next;
    // a text's leaves and characters lie where its edits put them: the leaf's characters and the
    // next leaf are asked for at once, not one cache miss after another
    for (std::uint32_t k = 0; k < L.n; ++k)
      if (!L.s[k].deleted) __builtin_prefetch(chars + L.s[k].content);
    if (li != kNone) {
      const char* p = reinterpret_cast<const char*>(&cs.leaves[li]);
      for (std::size_t b = 0; b < sizeof(Leaf); b += 64) __builtin_prefetch(p + b);
    }
    for (std::uint32_t si = 0; si < L.n; ++si) {
      const Span& S = L.s[si];
      const char* const content = chars + S.content;
      // the span's anchors: [lo, hi) of its peer's
      if (S.peer != last_peer) {
        last_peer = S.peer;
        last = 0;
        while (last < n_peers && peers[last].peer != S.peer) ++last;
      }
      if (last == n_peers) {  // no anchor of this peer
        if (!S.deleted) emit(content, S.bytes);
        continue;
      }
      TextRunScratch::PeerAnchors& P = peers[last];
      const Counter from = S.ctr;
      const std::int64_t to = static_cast<std::int64_t>(S.ctr) + S.len;
      std::uint32_t lo = P.next;
      if (!((lo == P.end || ctr[lo] >= from) && (lo == P.begin || ctr[lo - 1] < from)))
        lo = static_cast<std::uint32_t>(std::lower_bound(ctr + P.begin, ctr + P.end, from) - ctr);
      std::uint32_t hi = lo;
      while (hi != P.end && ctr[hi] < to) ++hi;
      P.next = hi;
      if (lo == hi) {  // no anchor on this span
        if (!S.deleted) emit(content, S.bytes);
        continue;
      }
      std::size_t done_b = 0;
      Counter done_k = 0;
      auto byte_at = [&](Counter k) -> std::size_t {  // byte offset of scalar k, scanning on from done
        if (S.bytes == static_cast<std::uint32_t>(S.len)) return static_cast<std::size_t>(k);
        return done_b + base::byte_of_scalar(std::string_view(content + done_b, S.bytes - done_b), static_cast<std::size_t>(k - done_k));
      };
      // the anchors on this span's elements (a span holds few of them)
      for (std::uint32_t g = lo; g < hi;) {
        std::uint32_t h = g + 1;  // anchors g .. h-1 sit on one element
        while (h < hi && ctr[h] == ctr[g]) ++h;
        const Counter k = ctr[g] - S.ctr;
        const std::size_t b = byte_at(k);
        if (!S.deleted) emit(content + done_b, b - done_b);
        done_b = b;
        done_k = k;
        for (std::uint32_t a = g; a < h; ++a)
          if (anchors[a].ref.type == 0) open_mark(anchors[a].ref.mark);
        for (std::uint32_t a = g; a < h; ++a)
          if (anchors[a].ref.type == 1) close_mark(anchors[a].ref.mark);
        const std::size_t b2 = byte_at(k + 1);
        if (!S.deleted) emit(content + b, b2 - b);
        done_b = b2;
        done_k = k + 1;
        for (std::uint32_t a = g; a < h; ++a)
          if (anchors[a].ref.type == 2) close_mark(anchors[a].ref.mark);
        g = h;
      }
      if (!S.deleted) emit(content + done_b, S.bytes - done_b);
    }
  }
  flush();
}

// Calls `item(it)` for every visible element of a list, in order, leaf by leaf.
template <class ItemFn>
void walk_list_items(const ContainerState& cs, ItemFn&& item) {
  const ListItem* const items = cs.items.data();
  for (std::uint32_t li = cs.first_leaf; li != kNone;) {
    const Leaf& L = cs.leaves[li];
    li = L.next;
    for (std::uint32_t si = 0; si < L.n; ++si) {
      const Span& s = L.s[si];
      if (s.deleted) continue;
      for (const ListItem *it = items + s.content, *end = it + s.len; it != end; ++it) item(*it);
    }
  }
}

// The same walk with working state of its own.
template <class TextFn, class StylesFn>
void walk_text_runs(const ContainerState& cs, TextFn&& text, StylesFn&& styles) {
  TextRunScratch scratch;
  walk_text_runs(cs, scratch, std::forward<TextFn>(text), std::forward<StylesFn>(styles));
}

}  // namespace ov_crdt::detail

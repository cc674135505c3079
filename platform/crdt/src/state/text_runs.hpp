// The visible characters of a text with the styles in force over them, walked in order. The
// delta (DocImpl::text_delta) and the whole-tree read build their runs from this one walk.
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
// text, in order; neighbouring stretches may carry the same styles. Not for frozen texts.
// The walk's working state; one reused over many texts saves their allocations.
struct TextRunScratch {
  std::vector<std::uint8_t> state;  // per mark: 0 not met, 1 open, 2 closed
  std::vector<std::uint32_t> open;
  std::vector<std::uint32_t> best;
};

// a < b for ids, as two plain comparisons (the defaulted three-way form costs more in this loop)
inline bool id_before(const Id& a, const Id& b) { return a.peer < b.peer || (a.peer == b.peer && a.counter < b.counter); }

template <class TextFn, class StylesFn>
void walk_text_runs(const ContainerState& cs, TextRunScratch& scratch, TextFn&& text, StylesFn&& styles) {
  std::vector<std::uint8_t>& state = scratch.state;
  std::vector<std::uint32_t>& open = scratch.open;
  std::vector<std::uint32_t>& best = scratch.best;
  state.assign(cs.marks.size(), 0);
  open.clear();
  bool dirty = true;
  auto recompute = [&] {
    best.clear();  // one per key
    for (auto m : open) {
      bool placed = false;
      for (auto& b : best) {
        if (cs.marks[b].key == cs.marks[m].key) {
          placed = true;
          if (std::pair(cs.marks[m].lamport, cs.marks[m].peer) > std::pair(cs.marks[b].lamport, cs.marks[b].peer)) b = m;
        }
      }
      if (!placed) best.push_back(m);
    }
    std::erase_if(best, [&](std::uint32_t b) { return cs.marks[b].unmark; });
    std::sort(best.begin(), best.end(), [&](std::uint32_t a, std::uint32_t b) { return cs.marks[a].key < cs.marks[b].key; });
    dirty = false;
    styles(static_cast<const std::vector<std::uint32_t>&>(best));
  };
  auto emit = [&](std::string_view t) {
    if (t.empty()) return;
    if (dirty) recompute();
    text(t);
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
  const Anchor* const anchors_begin = cs.anchors.data();
  const Anchor* const anchors_end = anchors_begin + cs.anchors.size();
  // Per peer (a text holds few), the first anchor past that peer's previous span: a typed run
  // split by later edits goes on from there.
  struct PeerNext {
    PeerId peer;
    const Anchor* next;
  };
  PeerNext seen[4] = {{kReservedPeer, anchors_begin}, {kReservedPeer, anchors_begin}, {kReservedPeer, anchors_begin},
                      {kReservedPeer, anchors_begin}};
  std::size_t evict = 0;
  for (Loc l = cs.first_loc(); !cs.at_end(l); cs.next_span(l)) {
    if (l.i == 0) {
      // entering a leaf: its spans' characters and the next leaf are asked for at once, not one
      // cache miss after another (a text's leaves and characters lie where its edits put them)
      const Leaf& L = cs.leaves[l.leaf];
      for (std::uint32_t k = 0; k < L.n; ++k) __builtin_prefetch(cs.text.data() + L.s[k].content);
      if (L.next != kNone) {
        const char* p = reinterpret_cast<const char*>(&cs.leaves[L.next]);
        for (std::size_t b = 0; b < sizeof(Leaf); b += 64) __builtin_prefetch(p + b);
      }
    }
    const Span& S = cs.span(l);
    std::string_view content = std::string_view(cs.text).substr(S.content, S.bytes);
    if (cs.anchors.empty()) {
      if (!S.deleted) emit(content);
      continue;
    }
    const Id from{S.peer, S.ctr}, to{S.peer, S.ctr + S.len};
    // The span's first anchor: where the search for this peer's previous span stopped, when no
    // anchor lies between, else one search.
    PeerNext* slot = nullptr;
    for (auto& e : seen)
      if (e.peer == S.peer) slot = &e;
    if (!slot) {
      slot = &seen[evict];
      evict = (evict + 1) % 4;
      *slot = PeerNext{S.peer, anchors_begin};
    }
    const Anchor* lo = slot->next;
    if (!((lo == anchors_end || !id_before(lo->at, from)) && (lo == anchors_begin || id_before((lo - 1)->at, from))))
      lo = std::lower_bound(anchors_begin, anchors_end, from, [](const Anchor& a, const Id& v) { return id_before(a.at, v); });
    const Anchor* hi = lo;
    while (hi != anchors_end && id_before(hi->at, to)) ++hi;
    slot->next = hi;
    if (lo == hi) {  // no anchor on this span
      if (!S.deleted) emit(content);
      continue;
    }
    std::size_t done_b = 0;
    Counter done_k = 0;
    auto byte_at = [&](Counter k) -> std::size_t {  // byte offset of scalar k, scanning on from done
      if (S.bytes == static_cast<std::uint32_t>(S.len)) return static_cast<std::size_t>(k);
      return done_b + base::byte_of_scalar(content.substr(done_b), static_cast<std::size_t>(k - done_k));
    };
    // the anchors on this span's elements (a span holds few of them)
    const std::span<const Anchor> in_span(lo, static_cast<std::size_t>(hi - lo));
    for (std::size_t g = 0; g < in_span.size();) {
      std::size_t h = g + 1;  // anchors g .. h-1 sit on one element
      while (h < in_span.size() && in_span[h].at == in_span[g].at) ++h;
      const auto group = in_span.subspan(g, h - g);
      g = h;
      Counter k = group[0].at.counter - S.ctr;
      std::size_t b = byte_at(k);
      if (!S.deleted) emit(content.substr(done_b, b - done_b));
      done_b = b;
      done_k = k;
      for (auto& a : group)
        if (a.ref.type == 0) open_mark(a.ref.mark);
      for (auto& a : group)
        if (a.ref.type == 1) close_mark(a.ref.mark);
      std::size_t b2 = byte_at(k + 1);
      if (!S.deleted) emit(content.substr(b, b2 - b));
      done_b = b2;
      done_k = k + 1;
      for (auto& a : group)
        if (a.ref.type == 2) close_mark(a.ref.mark);
    }
    if (!S.deleted) emit(content.substr(done_b));
  }
}

// The same walk with working state of its own.
template <class TextFn, class StylesFn>
void walk_text_runs(const ContainerState& cs, TextFn&& text, StylesFn&& styles) {
  TextRunScratch scratch;
  walk_text_runs(cs, scratch, std::forward<TextFn>(text), std::forward<StylesFn>(styles));
}

}  // namespace ov_crdt::detail

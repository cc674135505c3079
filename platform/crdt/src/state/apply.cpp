// Applying ops to the state (FugueMax integration, map winners, marks) and reading it back.
#include <algorithm>

#include "doc_impl.hpp"

namespace ov_crdt::detail {

// Applies one op at a time to container states and turns those states back into values. apply_op
// finds or creates the container, then branches: map writes compete by lamport and peer, inserts
// go through integrate, deletes mark ranges of ids, and marks are recorded with their anchors.
// Sequence content is appended to an arena in order of arrival, while the spans give its order in
// the document, so reads walk the spans. Containers created by an op are registered while it is
// applied, which lets deep_value find them later.
std::string describe(const ContainerId& c) { return std::string(kind_name(c.kind())) + " " + c.to_string(); }

// The span of an insert op, with its content appended to the arena.
Span append_content(ContainerState& cs, const Op& op, PeerId peer) {
  Span sp{};
  sp.peer = peer;
  sp.ctr = op.ctr;
  sp.len = op.len;
  sp.ol = op.r1;
  sp.orr = op.r2;
  sp.deleted = false;
  if (cs.kind == Kind::Text) {
    sp.content = static_cast<std::uint32_t>(cs.text.size());
    if (op.text().size() == 1) cs.text.push_back(op.text()[0]);  // a keystroke
    else cs.text += op.text();
    sp.bytes = static_cast<std::uint32_t>(op.text().size());
    // as many bytes as scalars: ASCII, one unit each
    sp.u16 = sp.bytes == static_cast<std::uint32_t>(op.len) ? sp.bytes : static_cast<std::uint32_t>(base::count_utf16(op.text()));
  } else {
    sp.content = static_cast<std::uint32_t>(cs.items.size());
    sp.bytes = sp.u16 = static_cast<std::uint32_t>(op.len);
    const Kind child = op.code == kListInsertMaps ? Kind::Map : op.code == kListInsertLists ? Kind::List : Kind::Text;
    for (std::int32_t k = 0; k < op.len; ++k) {
      ListItem it;
      if (op.code == kListInsertValues) it.value = op.vals()[static_cast<std::size_t>(k)];
      else it.child = ContainerId::normal(Id{peer, op.ctr + k}, child);
      cs.items.push_back(std::move(it));
    }
  }
  return sp;
}

// Finds the place for an insert among concurrent ones by walking right from its left origin, so
// that replicas agree whatever the order of arrival. Positions count deleted elements too. Both
// origins must already be in this sequence, because the result of locate is used unchecked.
void DocImpl::integrate(std::uint32_t ci, const Op& op, PeerId peer) {
  const Id OL = op.r1, OR = op.r2;
  ContainerState& cs = wst(ci);
  // content first (the arena only grows)
  Span sp = append_content(cs, op, peer);
  const std::int64_t n = static_cast<std::int64_t>(cs.total.total);
  auto pos_of = [&](Id id) -> std::int64_t {
    if (id == kStart) return -1;
    if (id == kEnd) return n;
    return static_cast<std::int64_t>(cs.full_pos(*locate(cs, id)));
  };
  std::int64_t left;
  Loc start;
  if (OL == kStart) {
    left = -1;
    start = cs.first_loc();
  } else {
    Loc l = *locate(cs, OL);
    left = static_cast<std::int64_t>(cs.full_pos(l));
    start = l;
    cs.advance(start, 1);
  }
  // The right origin may lie at or before the left one; then neither test against right fires, and
  // the walk ends by another break or at n.
  const std::int64_t right = pos_of(OR);
  std::int64_t i0 = left + 1;
  Loc cur = start, dest_loc = start;
  bool scanning = false;
  const Id xid{peer, op.ctr};
  while (true) {
    if (!scanning) dest_loc = cur;
    if (i0 >= n || i0 == right || cs.at_end(cur)) break;
    const Span& S = cs.span(cur);
    const auto plen = static_cast<std::int64_t>(S.len) - cur.off;
    const Id yid{S.peer, S.ctr + static_cast<Counter>(cur.off)};
    // Inside a span each element's left origin is the element before it, so only the element at
    // cur needs comparing; the rest of the span descends from it and is skipped whole.
    const Id yol = cur.off == 0 ? Id(S.ol) : Id{S.peer, yid.counter - 1};
    const std::int64_t yl = yol == OL ? left : pos_of(yol);
    // An origin further left means this element lies outside the left origin's subtree, so the new
    // op goes before it.
    if (yl < left) break;
    if (yl == left) {
      const std::int64_t yr = S.orr == OR ? right : pos_of(S.orr);
      // Siblings with equal right origins are ordered by id, the smaller first.
      if (yr == right && xid < yid) break;
      // A sibling whose right origin is further left may or may not come first, depending on what
      // follows; dest_loc stays put until a later sibling settles it.
      scanning = yr < right;
    }
    // The right origin lies inside this span, which must not be skipped whole: with i0 4, plen 6
    // and right 7, the place is 3 elements further on.
    if (right > i0 && right < i0 + plen) {
      if (!scanning) {
        dest_loc = cur;
        dest_loc.off += static_cast<std::uint32_t>(right - i0);
      }
      break;
    }
    i0 += plen;
    cs.next_span(cur);
  }
  seq_insert(cs, dest_loc, sp);
  if (op.code >= kListInsertMaps && op.code <= kListInsertTexts) {
    // Depth and root are copied before create_cont adds containers, so the loop does not read
    // through cs.
    std::uint32_t depth = cs.depth + 1;
    std::string root = cs.root;
    Kind k = op.code == kListInsertMaps ? Kind::Map : op.code == kListInsertLists ? Kind::List : Kind::Text;
    for (std::int32_t j = 0; j < op.len; ++j) create_cont(ContainerId::normal(Id{peer, op.ctr + j}, k), depth, root);
  }
}

void DocImpl::apply_op(const Op& op, PeerId peer, std::uint32_t lamport, std::set<ContainerId>* touched, Undo* undo) {
  std::uint32_t ci = ensure_cont(op.cont);
  if (ci == kNone) return;  // validated before; never happens on checked input
  if (touched) touched->insert(op.cont);
  if (undo) undo->cont = ci;
  if (is_map_code(op.code)) {
    std::optional<ContainerId> child;
    if (op.code >= kMapSetMap && op.code <= kMapSetText) {
      child = ContainerId::normal(Id{peer, op.ctr}, op.code == kMapSetMap ? Kind::Map : op.code == kMapSetList ? Kind::List : Kind::Text);
      std::uint32_t depth = cst(ci).depth + 1;
      std::string root = cst(ci).root;
      create_cont(*child, depth, root);
    } else if (op.code == kMapSetMergeable) {
      // The id comes from the parent and key alone, so concurrent writers name the same child,
      // which may already exist.
      child = ContainerId::mergeable(cst(ci).id, std::string(op.key()));
      ensure_cont(*child);
    }
    ContainerState& cs = wst(ci);
    if (undo) {
      undo->what = Undo::What::MapWrite;
      // The index is taken before the record is appended, so it points at that record.
      undo->more = static_cast<std::uint32_t>(txn.undo_maps.size());
      MapUndo& mu = txn.undo_maps.emplace_back();
      mu.key = std::string(op.key());
      mu.map_visible = cs.map_visible;
      auto old = cs.map.find(op.key());
      if (old != cs.map.end()) mu.slot = old->second;
    }
    auto [it, fresh] = cs.map.try_emplace(std::string(op.key()));
    MapSlot& slot = it->second;
    // A write of (7, peer 5) beats a slot at (7, peer 3), but (6, peer 9) loses and leaves the
    // slot as it was, so arrival order does not matter.
    if (fresh || std::pair(lamport, peer) > std::pair(slot.lamport, slot.peer)) {
      bool was = !fresh && slot.what != 2;
      slot.lamport = lamport;
      slot.peer = peer;
      slot.ctr = op.ctr;
      // A deletion keeps its slot as 2 with its lamport, so an older write arriving later still
      // loses.
      slot.what = op.code == kMapDelete ? 2 : child ? 1 : 0;
      slot.value = op.code == kMapSetValue ? op.vals()[0] : Value();
      slot.child = child;
      bool now = slot.what != 2;
      cs.map_visible = cs.map_visible + (now ? 1 : 0) - (was ? 1 : 0);
    }
    return;
  }
  if (is_insert_code(op.code)) {
    integrate(ci, op, peer);
    return;
  }
  ContainerState& cs = wst(ci);
  if (op.code == kDelete) {
    // A descending delete names its highest counter: r1 at 10 with len 4 covers 7 to 10, an
    // ascending one 10 to 13.
    Counter lo = op.desc ? op.r1.counter - op.len + 1 : op.r1.counter;
    seq_delete_ids(cs, op.r1.peer, lo, lo + op.len - 1);
    return;
  }
  // mark / unmark
  MarkRec m;
  m.key = std::string(op.key());
  m.unmark = op.code == kUnmark;
  if (!m.unmark) m.value = op.vals()[0];
  m.lamport = lamport;
  m.peer = peer;
  auto idx = static_cast<std::uint32_t>(cs.marks.size());
  cs.marks.push_back(std::move(m));
  // Anchors refer to the mark by index: 0 is its start, 1 or 2 its end. The sequence end has no
  // element to carry an anchor, so such marks go to end_marks.
  cs.add_anchor(op.r1, AnchorRef{idx, 0});
  if (op.r2 == kEnd) cs.end_marks.push_back(idx);
  else cs.add_anchor(op.r2, AnchorRef{idx, static_cast<std::uint8_t>(op.end_after ? 2 : 1)});
  if (undo) {
    undo->what = Undo::What::Mark;
    undo->r1 = op.r1;
    undo->r2 = op.r2;
  }
}

std::string DocImpl::text_string(const ContainerState& cs) const {
  std::string out;
  if (cs.frozen) return cs.text;  // a frozen text holds its visible characters only
  for (Loc l = cs.first_loc(); !cs.at_end(l); cs.next_span(l)) {
    const Span& s = cs.span(l);
    if (!s.deleted) out.append(cs.text, s.content, s.bytes);
  }
  return out;
}

// Iterative, with an explicit stack: a document nests up to 512 containers, and a read must not
// depend on the calling thread's stack size.
Value DocImpl::deep_value(std::uint32_t ci) const {
  if (ci == kNone) return Value::map({});
  if (cst(ci).kind == Kind::Text) return Value(text_string(cst(ci)));
  struct Frame {
    std::uint32_t ci;
    std::vector<std::string> keys;                              // maps
    std::vector<Value> vals;                                    // entries, children as placeholders
    std::vector<std::pair<std::size_t, ContainerId>> kids;      // (slot, child) in order
    std::size_t next = 0;
  };
  auto open = [&](std::uint32_t c) {
    Frame f{c, {}, {}, {}, 0};
    const ContainerState& cs = cst(c);
    if (cs.kind == Kind::Map) {
      for (auto& [k, slot] : cs.map) {
        if (slot.what == 2) continue;
        if (slot.what == 1) f.kids.emplace_back(f.vals.size(), *slot.child);
        f.keys.push_back(k);
        f.vals.push_back(slot.what == 1 ? Value() : slot.value);
      }
      return f;
    }
    for (Loc it = cs.first_loc(); !cs.at_end(it); cs.next_span(it)) {
      const Span& s = cs.span(it);
      if (s.deleted) continue;
      for (std::int32_t k = 0; k < s.len; ++k) {
        const ListItem& item = cs.items[s.content + static_cast<std::uint32_t>(k)];
        if (item.child) f.kids.emplace_back(f.vals.size(), *item.child);
        f.vals.push_back(item.child ? Value() : item.value);
      }
    }
    return f;
  };
  auto finish = [&](Frame& f) {
    if (cst(f.ci).kind == Kind::List) return Value::list(std::move(f.vals));
    std::vector<std::pair<std::string, Value>> e;
    e.reserve(f.vals.size());
    for (std::size_t k = 0; k < f.vals.size(); ++k) e.emplace_back(std::move(f.keys[k]), std::move(f.vals[k]));
    return Value::map(std::move(e));
  };
  std::vector<Frame> stack;
  stack.push_back(open(ci));
  while (true) {
    Frame& f = stack.back();
    if (f.next < f.kids.size()) {
      auto& [slot, id] = f.kids[f.next];
      std::uint32_t c = find_cont(id);
      // Texts and missing containers are filled in without a frame; a missing one reads as the
      // empty value of its kind.
      if (c == kNone || cst(c).kind == Kind::Text) {
        f.vals[slot] = c != kNone ? Value(text_string(cst(c)))
                       : id.kind() == Kind::Map ? Value::map({}) : id.kind() == Kind::List ? Value::list({}) : Value(std::string());
        ++f.next;
        continue;
      }
      stack.push_back(open(c));  // invalidates f
      continue;
    }
    Value v = finish(f);
    stack.pop_back();
    if (stack.empty()) return v;
    Frame& p = stack.back();
    // The parent's next was not advanced when the child was pushed, so it still names the
    // placeholder to fill. For a map {a: 1, b: list}, vals starts as [1, empty] and the finished
    // list goes to slot 1.
    p.vals[p.kids[p.next].first] = std::move(v);
    ++p.next;
  }
}

}  // namespace ov_crdt::detail

// Footnotes, cross-references and the structure of clauses.
import { Fragment, type Node as PMNode } from "prosemirror-model";
import { NodeSelection, Selection, TextSelection, type Command, type EditorState } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import type { XrefForm } from "./services/docview";

/** The first node in document order whose "id" equals the id, with its position. */
export function findById(doc: PMNode, id: string): { node: PMNode; pos: number } | null {
  let found: { node: PMNode; pos: number } | null = null;
  doc.descendants((node, pos) => {
    if (found) return false;
    if (node.attrs.id === id) {
      found = { node, pos };
      return false;
    }
    return true;
  });
  return found;
}

/** Puts the cursor at the start of the node with the id, shows it and flashes it. */
export function jumpTo(view: EditorView, id: string): boolean {
  const hit = findById(view.state.doc, id);
  if (!hit) return false;
  const doc = view.state.doc;
  const sel = hit.node.isLeaf
    ? Selection.near(doc.resolve(hit.pos))
    : Selection.near(doc.resolve(Math.min(hit.pos + 1, doc.content.size)));
  view.dispatch(view.state.tr.setSelection(sel).scrollIntoView());
  view.focus();
  const dom = view.nodeDOM(hit.pos);
  if (dom instanceof HTMLElement) {
    dom.scrollIntoView({ block: "center" });
    // The editor would read a class change on its own element as an edit and draw the node again.
    const observer = (view as unknown as { domObserver?: { stop(): void; start(): void } }).domObserver;
    const quietly = (f: () => void) => {
      observer?.stop();
      try {
        f();
      } finally {
        observer?.start();
      }
    };
    quietly(() => dom.classList.add("flash"));
    setTimeout(() => {
      if (!view.isDestroyed) quietly(() => dom.classList.remove("flash"));
    }, 1200);
  }
  return true;
}

function insideFootnote(state: EditorState): boolean {
  for (const $p of [state.selection.$from, state.selection.$to]) {
    for (let d = $p.depth; d > 0; d--) if ($p.node(d).type.name === "footnote") return true;
  }
  return false;
}

/** Inserts a footnote holding one empty paragraph after the selection and puts the cursor in it. */
export const insertFootnote: Command = (state, dispatch) => {
  const $to = state.selection.$to;
  if (!$to.parent.inlineContent || insideFootnote(state)) return false;
  const { footnote, paragraph } = state.schema.nodes;
  const node = footnote.create({ id: null }, paragraph.create());
  if (!$to.parent.canReplaceWith($to.index(), $to.index(), footnote)) return false;
  if (dispatch) {
    const tr = state.tr.insert($to.pos, node);
    dispatch(tr.setSelection(TextSelection.create(tr.doc, $to.pos + 2)).scrollIntoView());
  }
  return true;
};

/** Inserts a cross-reference to the target; with `other`, to a clause of another document of the deal. */
export function insertXref(target: string, form: XrefForm, other?: { doc: string; shown: string | null }): Command {
  return (state, dispatch) => {
    const $to = state.selection.$to;
    if (!$to.parent.inlineContent) return false;
    const xref = state.schema.nodes.xref;
    if (!$to.parent.canReplaceWith($to.index(), $to.index(), xref)) return false;
    if (dispatch) {
      const node = xref.create({ target, form, doc: other?.doc ?? null, shown: other?.shown ?? null });
      const tr = state.tr.insert($to.pos, node);
      dispatch(tr.setSelection(TextSelection.create(tr.doc, $to.pos + 1)).scrollIntoView());
    }
    return true;
  };
}

export interface ClauseAt {
  node: PMNode;
  pos: number;
  depth: number;
}

/** The innermost clause around the cursor (inside a footnote, the clause around the footnote). */
export function currentClause(state: EditorState): ClauseAt | null {
  const $from = state.selection.$from;
  for (let d = $from.depth; d > 0; d--) {
    if ($from.node(d).type.name === "clause") return { node: $from.node(d), pos: $from.before(d), depth: d };
  }
  return null;
}

/** Moves a node, unchanged (ids and all), to a target position outside it. */
function moveNode(state: EditorState, pos: number, node: PMNode, target: number, dispatch?: (tr: import("prosemirror-state").Transaction) => void): boolean {
  const end = pos + node.nodeSize;
  if (target >= pos && target <= end) return false;
  const tr = state.tr.delete(pos, end);
  const at = tr.mapping.map(target);
  const $at = tr.doc.resolve(at);
  if (!$at.parent.canReplaceWith($at.index(), $at.index(), node.type)) return false;
  tr.insert(at, node);
  if (!dispatch) return true;
  const sel = state.selection;
  if (sel.from >= pos && sel.to <= end) {
    const shift = at - pos;
    if (sel instanceof NodeSelection) tr.setSelection(NodeSelection.create(tr.doc, sel.from + shift));
    else if (sel instanceof TextSelection) tr.setSelection(TextSelection.create(tr.doc, sel.anchor + shift, sel.head + shift));
    else tr.setSelection(Selection.near(tr.doc.resolve(sel.from + shift)));
  } else {
    tr.setSelection(Selection.near(tr.doc.resolve(at + 1)));
  }
  dispatch(tr.scrollIntoView());
  return true;
}

/** Moves the clause with the id just before or after the clause with the target id. */
export function moveClauseTo(id: string, side: "before" | "after", targetId: string): Command {
  return (state, dispatch) => {
    const a = findById(state.doc, id), b = findById(state.doc, targetId);
    if (!a || !b || a.node.type.name !== "clause" || b.node.type.name !== "clause" || a.pos === b.pos) return false;
    if (b.pos > a.pos && b.pos < a.pos + a.node.nodeSize) return false;
    const target = side === "before" ? b.pos : b.pos + b.node.nodeSize;
    return moveNode(state, a.pos, a.node, target, dispatch);
  };
}

/** Swaps the clause at the cursor (or with the id) with the clause before ("up") or after ("down") it. */
export function moveClause(dir: "up" | "down", id?: string): Command {
  return (state, dispatch) => {
    let clause: { node: PMNode; pos: number } | null = id ? findById(state.doc, id) : currentClause(state);
    if (!clause || clause.node.type.name !== "clause") return false;
    const $pos = state.doc.resolve(clause.pos);
    const index = $pos.index(), parent = $pos.parent;
    const ni = dir === "up" ? index - 1 : index + 1;
    if (ni < 0 || ni >= parent.childCount) return false;
    const neighbour = parent.child(ni);
    if (neighbour.type.name !== "clause") return false;
    const target = dir === "up" ? clause.pos - neighbour.nodeSize : clause.pos + clause.node.nodeSize + neighbour.nodeSize;
    return moveNode(state, clause.pos, clause.node, target, dispatch);
  };
}

/** Inserts a clause with an empty title after the current clause (or top-level block) and puts the cursor in it. */
export const newClause: Command = (state, dispatch) => {
  if (insideFootnote(state)) return false;
  const { clause, clause_heading } = state.schema.nodes;
  const cur = currentClause(state);
  let pos: number;
  if (cur) pos = cur.pos + cur.node.nodeSize;
  else {
    const $from = state.selection.$from;
    if ($from.depth === 0) return false;
    const index = $from.index(0);
    const next = index + 1 < state.doc.childCount ? state.doc.child(index + 1) : null;
    if (next && next.type.name === "signature_block") return false;
    if ($from.node(1).type.name === "signature_block") return false;
    pos = $from.after(1);
  }
  if (pos > state.doc.content.size) return false;
  const $pos = state.doc.resolve(pos);
  if (!$pos.parent.canReplaceWith($pos.index(), $pos.index(), clause)) return false;
  if (dispatch) {
    const tr = state.tr.insert(pos, clause.create(null, clause_heading.create()));
    dispatch(tr.setSelection(TextSelection.create(tr.doc, pos + 2)).scrollIntoView());
  }
  return true;
};

/** Makes the current clause the last sub-clause of the clause before it (4 becomes 3.4). */
export const indentClause: Command = (state, dispatch) => {
  const cur = currentClause(state);
  if (!cur) return false;
  const $pos = state.doc.resolve(cur.pos);
  const index = $pos.index();
  if (index === 0) return false;
  const prev = $pos.parent.child(index - 1);
  if (prev.type.name !== "clause") return false;
  const prevPos = cur.pos - prev.nodeSize;
  return moveNode(state, cur.pos, cur.node, prevPos + prev.nodeSize - 1, dispatch);
};

/** Lifts the current clause out of its parent clause, taking what follows it along (3.2 becomes 4). */
export const outdentClause: Command = (state, dispatch) => {
  const cur = currentClause(state);
  if (!cur || cur.depth < 2) return false;
  const $pos = state.doc.resolve(cur.pos);
  const parent = $pos.parent;
  if (parent.type.name !== "clause") return false;
  const index = $pos.index();
  const followers: PMNode[] = [];
  for (let i = index + 1; i < parent.childCount; i++) followers.push(parent.child(i));
  const moved = cur.node.copy(cur.node.content.append(
    Fragment.fromArray(followers)));
  if (!moved.type.validContent(moved.content)) return false;
  const parentPos = $pos.before();
  const parentEnd = parentPos + parent.nodeSize;
  const $after = state.doc.resolve(parentEnd);
  if (!$after.parent.canReplaceWith($after.index(), $after.index(), moved.type)) return false;
  if (dispatch) {
    const tr = state.tr.delete(cur.pos, parentEnd - 1);
    const at = tr.mapping.map(parentEnd);
    tr.insert(at, moved);
    const sel = state.selection;
    const shift = at - cur.pos;
    if (sel.from >= cur.pos && sel.to <= cur.pos + cur.node.nodeSize && sel instanceof TextSelection) {
      tr.setSelection(TextSelection.create(tr.doc, sel.anchor + shift, sel.head + shift));
    } else {
      tr.setSelection(Selection.near(tr.doc.resolve(at + 1)));
    }
    dispatch(tr.scrollIntoView());
  }
  return true;
};

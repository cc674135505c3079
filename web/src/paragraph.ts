// A paragraph's own alignment, indents, spacing and page breaks.
import type { Command, EditorState } from "prosemirror-state";
import type { Node as PMNode } from "prosemirror-model";
import { LOCAL_KEYS, mergeLocal, type Align, type Local, type LocalChange, type LocalKey } from "./model/local";
import { paragraphs } from "./format";

export { indentUnit, parseLength, showLength } from "./lengths";

export const ALIGNS: readonly Align[] = ["left", "center", "right", "justify"];

/** The marker of a field whose value differs between the paragraphs touched. */
export const DIFFERS: unique symbol = Symbol("differs");
export type LocalState = { [K in LocalKey]: Local[K] | null | typeof DIFFERS };

function field(local: unknown, key: LocalKey): unknown {
  if (typeof local !== "object" || local === null) return null;
  const v = (local as { [k: string]: unknown })[key];
  return v === undefined ? null : v;
}

function sameLocal(a: unknown, b: unknown): boolean {
  return LOCAL_KEYS.every((k) => field(a, k) === field(b, k));
}

/** Merges a change into the own formatting of every paragraph touched. */
export function setLocal(change: LocalChange): Command {
  return (state, dispatch) => {
    const ps = paragraphs(state);
    if (!ps.length) return false;
    const updates = ps.map((p) => ({ p, next: mergeLocal(p.node.attrs.local, change) }))
      .filter(({ p, next }) => !sameLocal(p.node.attrs.local, next));
    if (updates.length && dispatch) {
      const tr = state.tr;
      for (const { p, next } of updates) tr.setNodeAttribute(p.pos, "local", next);
      dispatch(tr);
    }
    return true;
  };
}

/** Sets an alignment of their own on the paragraphs; when all have it already, back to the style's. */
export function setAlign(align: Align): Command {
  return (state, dispatch) => {
    const ps = paragraphs(state);
    if (!ps.length) return false;
    const all = ps.every((p) => field(p.node.attrs.local, "align") === align);
    return setLocal({ align: all ? null : align })(state, dispatch);
  };
}

/** The clauses whose titles the selection starts or ends in. */
export function headings(state: EditorState): { node: PMNode; pos: number }[] {
  const out: { node: PMNode; pos: number }[] = [];
  for (const $p of [state.selection.$from, state.selection.$to]) {
    if ($p.parent.type.name !== "clause_heading" || $p.depth < 2) continue;
    const pos = $p.before($p.depth - 1);
    if (!out.some((h) => h.pos === pos)) out.push({ node: $p.node($p.depth - 1), pos });
  }
  return out;
}

/** Switches a page break before the clauses whose titles hold the selection. */
export function setHeadingBreak(on: boolean): Command {
  return (state, dispatch) => {
    const hs = headings(state);
    if (!hs.length) return false;
    const tr = state.tr;
    for (const h of hs) {
      const next = mergeLocal(h.node.attrs.local, { page_break_before: on ? true : null });
      if (!sameLocal(h.node.attrs.local, next)) tr.setNodeAttribute(h.pos, "local", next);
    }
    if (tr.docChanged && dispatch) dispatch(tr);
    return true;
  };
}

/** Per field the value the paragraphs touched share, DIFFERS where they differ; null with no paragraph. */
export function localState(state: EditorState): LocalState | null {
  const ps = paragraphs(state);
  if (!ps.length) return null;
  const out: { [k: string]: unknown } = {};
  for (const key of LOCAL_KEYS) {
    const vals = ps.map((p) => field(p.node.attrs.local, key));
    out[key] = vals.every((v) => v === vals[0]) ? vals[0] : DIFFERS;
  }
  return out as LocalState;
}

/** Whether every clause whose title holds the selection starts a new page; null outside titles. */
export function headingBreak(state: EditorState): boolean | null {
  const hs = headings(state);
  if (!hs.length) return null;
  return hs.every((h) => field(h.node.attrs.local, "page_break_before") === true);
}

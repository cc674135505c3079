// Small editor trees and states for the unit tests.
import { EditorState, TextSelection, type Plugin } from "prosemirror-state";
import type { Node as PMNode } from "prosemirror-model";
import { schema } from "../../src/model/schema";
import { seededIds, setIdSource } from "../../src/model/ids";

export { schema };

type J = { [k: string]: unknown };
const fixed = seededIds(99);
/** A fresh valid id for fixtures (independent of the editor's id source). */
export const fid = (): string => fixed();

export const t = (text: string, marks?: J[]): J => (marks ? { type: "text", text, marks } : { type: "text", text });
export const p = (text: string | J[], attrs: J = {}): J => ({
  type: "paragraph",
  attrs: { id: fid(), style: "body", local: null, ...attrs },
  content: typeof text === "string" ? (text ? [t(text)] : []) : text,
});
export const clause = (title: string, ...blocks: J[]): J => ({
  type: "clause",
  attrs: { id: fid(), local: null },
  content: [{ type: "clause_heading", content: title ? [t(title)] : [] }, ...blocks],
});
export const footnote = (...paras: J[]): J => ({ type: "footnote", attrs: { id: fid() }, content: paras });
export const cell = (text: string): J => ({ type: "table_cell", attrs: { id: fid(), colspan: 1, rowspan: 1 }, content: [p(text)] });
export const row = (cells: string[], header = false): J => ({ type: "table_row", attrs: { id: fid(), header }, content: cells.map(cell) });
export const table = (rows: string[][], header = false): J => ({ type: "table", attrs: { id: fid(), style: null }, content: rows.map((r, i) => row(r, header && i === 0)) });
export const list = (...items: J[][]): J => ({ type: "list", attrs: { id: fid(), kind: "bullet", style: null }, content: items.map((c) => ({ type: "list_item", attrs: { id: fid() }, content: c })) });
export const sigBlock = (): J => ({
  type: "signature_block",
  attrs: { id: fid() },
  content: [p("Signatures"), { type: "signatory", attrs: { id: fid(), party: "Acme", name: "Ann", capacity: "Director", execution: null } }],
});
export const doc = (...content: J[]): PMNode => schema.nodeFromJSON({ type: "doc", content });

/** A state on the document with the default selection. */
export function stateAt(d: PMNode, plugins: Plugin[] = []): EditorState {
  return EditorState.create({ doc: d, plugins });
}

/** The document position just after the first occurrence of `text` plus `offset` (or at its start with 0). */
export function posOf(d: PMNode, text: string, offset = 0): number {
  let found = -1;
  d.descendants((node, pos) => {
    if (found >= 0) return false;
    if (node.isText) {
      const i = node.text!.indexOf(text);
      if (i >= 0) found = pos + i + offset;
    }
    return true;
  });
  if (found < 0) throw new Error(`no text ${text}`);
  return found;
}

export function withCursor(state: EditorState, pos: number, to = pos): EditorState {
  return state.apply(state.tr.setSelection(TextSelection.create(state.doc, pos, to)));
}

/** Runs a command; returns [applied, state after]. */
export function run(state: EditorState, cmd: (s: EditorState, d?: (tr: import("prosemirror-state").Transaction) => void) => boolean): [boolean, EditorState] {
  let next = state;
  const ok = cmd(state, (tr) => {
    next = next.apply(tr);
  });
  return [ok, next];
}

/** Makes fresh ids reproducible for a test; returns the restore function. */
export function seedIds(seed = 1): () => void {
  return setIdSource(seededIds(seed));
}

// Clauses locked as agreed, in the editor: which clauses the latest computed view locks, the lock holding a
// position, whether a transaction edits inside a locked clause, and the plugin that keeps local edits out.
// What comes from elsewhere (the replica binding), the editor's bookkeeping, review decisions (a
// rejection restores agreed text) and the id repair of a pasted copy always pass.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { AttrStep } from "prosemirror-transform";
import { syncTypeOf } from "../model/replica";
import { docViewOf } from "./shown";
import type { LockView } from "./docview";
import { reviewKey, ReviewStep } from "./review";

export const lockKey = new PluginKey("ov-locks");

/** A locked clause in the editor: its id, its node's range, the node as it stands, who locked it and whether the lock is broken. */
export interface Locked {
  id: string;
  from: number;
  to: number;
  node: PMNode;
  by: string;
  broken: boolean;
}

type Refused = (clause: Locked) => void;
let refused: Refused = () => {};

/** Sets who hears of each refused edit (for the notice). */
export function onLockRefused(hear: Refused): void {
  refused = hear;
}

const found = new WeakMap<PMNode, { view: unknown; list: Locked[] }>();

/** The clauses of the text whose id the latest computed view locks, in reading order (clauses inside clauses too). */
export function lockedClauses(state: EditorState): Locked[] {
  const view = docViewOf(state);
  const locks = Array.isArray(view?.locks) ? (view!.locks as LockView[]) : [];
  if (!locks.length) return [];
  const kept = found.get(state.doc);
  if (kept && kept.view === view) return kept.list;
  const by = new Map<string, LockView>();
  for (const l of locks) if (l && typeof l.block === "string" && !by.has(l.block)) by.set(l.block, l);
  const list: Locked[] = [];
  state.doc.descendants((node, pos) => {
    if (node.isTextblock) return false;
    const lock = node.type.name === "clause" && typeof node.attrs.id === "string" ? by.get(node.attrs.id) : undefined;
    if (lock) {
      list.push({ id: lock.block, from: pos, to: pos + node.nodeSize, node, by: typeof lock.by === "string" ? lock.by : "", broken: lock.broken === true });
    }
    return true;
  });
  found.set(state.doc, { view, list });
  return list;
}

/** The innermost locked clause strictly containing the position, or null. */
export function lockAt(state: EditorState, pos: number): Locked | null {
  let best: Locked | null = null;
  for (const c of lockedClauses(state)) {
    if (c.from < pos && pos < c.to && (!best || c.to - c.from < best.to - best.from)) best = c;
  }
  return best;
}

/**
 * Whether the transaction edits inside the clause. The clause's range is followed through the steps: a
 * replaced range reaching inside it (past its opening and before its closing) or covering it whole is an
 * edit. A step that replaces nothing (formatting, attributes) shows only by comparing the clause after.
 */
export function touches(tr: Transaction, clause: Pick<Locked, "from" | "to" | "node">): boolean {
  let from = clause.from, to = clause.to, deleted = false;
  for (const step of tr.steps) {
    const map = step.getMap();
    let hit = false;
    map.forEach((start, end) => {
      if ((start < to - 1 && end > from + 1) || (start <= from && end >= to)) hit = true;
    });
    if (hit) return true;
    const a = map.mapResult(from, 1);
    if (a.deleted) deleted = true;
    from = a.pos;
    to = map.map(to, -1);
  }
  if (deleted) return true;
  const now = from < tr.doc.content.size ? tr.doc.nodeAt(from) : null;
  return !now || !now.eq(clause.node);
}

/** Whether the transaction passes without a look at the locks. */
function exempt(tr: Transaction): boolean {
  if (!tr.docChanged) return true;
  // Another writer or the core, through the replica binding: a change from elsewhere shows as a broken lock.
  if (syncTypeOf(tr) !== null) return true;
  // The editor's own bookkeeping.
  if (tr.getMeta("addToHistory") === false) return true;
  // Review decisions: rejecting restores agreed text.
  if (tr.getMeta(reviewKey) !== undefined || tr.steps.some((s) => s instanceof ReviewStep)) return true;
  // The id repair of a pasted copy.
  return tr.steps.every((s) => s instanceof AttrStep && s.attr === "id");
}

/** The plugin that refuses local edits inside locked clauses, telling `onLockRefused`'s listener which clause. */
export function lockPlugin(): Plugin {
  return new Plugin({
    key: lockKey,
    filterTransaction(tr, state) {
      if (exempt(tr)) return true;
      for (const clause of lockedClauses(state)) {
        if (touches(tr, clause)) {
          refused(clause);
          return false;
        }
      }
      return true;
    },
  });
}

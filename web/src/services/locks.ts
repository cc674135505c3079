// The lock plugin: local edits inside a clause that the computed view lists as locked are refused.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type Transaction } from "prosemirror-state";
import { AddMarkStep, AttrStep, RemoveMarkStep, type Step } from "prosemirror-transform";
import { ID_FIX_META } from "../model/ids";
import { syncTypeOf } from "../model/replica";
import { docViewOf } from "./shown";
import { locksOf } from "./docview";
import { ReviewStep } from "./review";

export const lockKey = new PluginKey("ov-locks");

let refusalHook: (clause: { id: string; pos: number }) => void = () => {};

/** Sets the function told about each refused edit (for a notice). */
export function setLockRefusalHook(hook: (clause: { id: string; pos: number }) => void): void {
  refusalHook = hook;
}

function stepRanges(step: Step): [number, number][] {
  if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) return [[step.from, step.to]];
  if (step instanceof AttrStep) return [[step.pos, step.pos + 1]];
  const out: [number, number][] = [];
  step.getMap().forEach((from, to) => out.push([from, to]));
  return out;
}

function lockedClauses(doc: PMNode, locked: ReadonlySet<string>): { id: string; pos: number; end: number }[] {
  const out: { id: string; pos: number; end: number }[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === "clause" && locked.has(node.attrs.id)) {
      out.push({ id: node.attrs.id, pos, end: pos + node.nodeSize });
      return false;
    }
    return true;
  });
  return out;
}

function exempt(tr: Transaction): boolean {
  return syncTypeOf(tr) !== null || tr.getMeta("addToHistory") === false || tr.getMeta(ID_FIX_META) === true ||
    tr.steps.every((s) => s instanceof ReviewStep);
}

/** The lock plugin. */
export function lockPlugin(): Plugin {
  return new Plugin({
    key: lockKey,
    filterTransaction(tr, state) {
      if (!tr.docChanged || exempt(tr)) return true;
      const { locked } = locksOf(docViewOf(state));
      if (!locked.size) return true;
      for (let i = 0; i < tr.steps.length; i++) {
        const clauses = lockedClauses(tr.docs[i], locked);
        if (!clauses.length) continue;
        for (const [from, to] of stepRanges(tr.steps[i])) {
          // Touching the clause's edges counts: inserting right inside or deleting it whole.
          const hit = clauses.find((c) => from < c.end && to > c.pos || (from === to && from > c.pos && from < c.end));
          if (hit) {
            refusalHook({ id: hit.id, pos: hit.pos });
            return false;
          }
        }
      }
      return true;
    },
  });
}

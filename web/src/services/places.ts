// The core's places as editor positions, and its fixes as editor transactions.
import type { EditorState, Transaction } from "prosemirror-state";
import { newId } from "../model/ids";
import { idIndex, placeRange, type Issue } from "./docview";

export { idIndex, placeRange };

export const CHANGED_SINCE_CHECK = "The text has changed since the check. Try again in a moment.";
export const NO_AUTOMATIC_FIX = "This issue has no automatic fix in the text.";

/** A clause number typed as text: digits, optionally followed by groups of a full stop and digits. */
const NUMBER = /^[0-9]+(?:\.[0-9]+)*$/;

/** The transaction that applies an issue's fix, or a text saying why it cannot be applied. */
export function fixTransaction(state: EditorState, issue: Issue): Transaction | string {
  const fix = issue?.fix;
  if (!fix || fix.action === "remove_lock") return NO_AUTOMATIC_FIX;
  const range = placeRange(state.doc, issue.at);
  if (!range) return CHANGED_SINCE_CHECK;
  const text = state.doc.textBetween(range.from, range.to, "", "\ufffc");
  if (fix.action === "mark_definition") {
    if (range.from === range.to || text !== fix.text) return CHANGED_SINCE_CHECK;
    return state.tr.addMark(range.from, range.to, state.schema.marks.definition.create({ term: newId() }));
  }
  if (fix.action === "make_reference") {
    if (!NUMBER.test(text) || typeof fix.target !== "string") return CHANGED_SINCE_CHECK;
    const node = state.schema.nodes.xref.create({ target: fix.target, form: fix.form ?? "number", doc: null, shown: null });
    return state.tr.replaceWith(range.from, range.to, node);
  }
  return NO_AUTOMATIC_FIX;
}

/**
 * Every typed clause number among the issues replaced by a live reference, in one transaction (one undo
 * step). Overlapping places: the later one is applied and the other skipped. None applied: null.
 */
export function fixAllReferencesTransaction(state: EditorState, issues: readonly Issue[]): { tr: Transaction; count: number } | null {
  const index = idIndex(state.doc);
  const found: { from: number; to: number; target: string; form: string }[] = [];
  for (const issue of issues) {
    const fix = issue?.fix;
    if (!fix || fix.action !== "make_reference" || typeof fix.target !== "string") continue;
    const r = placeRange(state.doc, issue.at, index);
    if (!r || !NUMBER.test(state.doc.textBetween(r.from, r.to, "", "\ufffc"))) continue;
    found.push({ ...r, target: fix.target, form: fix.form ?? "number" });
  }
  found.sort((a, b) => b.from - a.from || b.to - a.to);
  const tr = state.tr;
  let count = 0, limit = Infinity;
  for (const f of found) {
    if (f.to > limit) continue;
    tr.replaceWith(f.from, f.to, state.schema.nodes.xref.create({ target: f.target, form: f.form, doc: null, shown: null }));
    limit = f.from;
    count++;
  }
  return count ? { tr, count } : null;
}

// Renaming a defined term: its definition and every use in one transaction, undone by one Undo. The
// places come from the computed view's terms: uses that start with the old words keep their ending, uses
// in another form and the same words in other capitals are listed to be ticked, and places in clauses
// locked as agreed are left as they are.
import type { Node as PMNode } from "prosemirror-model";
import type { EditorState, Transaction } from "prosemirror-state";
import { closeHistory } from "prosemirror-history";
import { idIndex, placeRange, type Place, type Term } from "./services/docview";
import { lockedClauses } from "./services/locks";
import { docViewOf } from "./services/shown";
import { termAt } from "./services/term";
import { notice } from "./dialogs";
import { askRename, type RenameRow } from "./asks";
import type { Runner } from "./runner";

/** A place to rename: its range, the words there now, what they become, and where it is for people. */
export interface Spot {
  from: number;
  to: number;
  text: string;
  becomes: string;
  location: string;
}

export interface RenamePlan {
  /** Renamed for sure: the definition and the uses that start with the old words. */
  sure: Spot[];
  /** Uses in another form, renamed only when ticked. */
  forms: Spot[];
  /** The same words written in other capitals, renamed only when ticked. */
  cased: Spot[];
  /** Places in clauses locked as agreed, left as they are. */
  locked: Spot[];
  definitionLocked: boolean;
}

/** The words of an editor range, inline objects as U+FFFC. */
function wordsOf(doc: PMNode, from: number, to: number): string {
  return doc.textBetween(from, to, "", "\ufffc");
}

/** The plan of renaming `term` to `name` in the editor's text. */
export function planRename(state: EditorState, term: Term, name: string): RenamePlan {
  const doc = state.doc;
  const index = idIndex(doc);
  const locks = lockedClauses(state);
  const lang = docViewOf(state)?.lang || undefined;
  const old = term.text;
  const plan: RenamePlan = { sure: [], forms: [], cased: [], locked: [], definitionLocked: false };
  const taken = new Set<string>();
  const spotOf = (at: Place | null | undefined, location: unknown): { spot: Spot; locked: boolean } | null => {
    const r = placeRange(doc, at, index);
    if (!r || r.to <= r.from) return null;
    const key = `${r.from}:${r.to}`;
    if (taken.has(key)) return null;
    taken.add(key);
    const text = wordsOf(doc, r.from, r.to);
    const locked = locks.some((c) => c.from < r.from && r.to < c.to);
    return { spot: { from: r.from, to: r.to, text, becomes: name, location: typeof location === "string" ? location : "" }, locked };
  };
  const def = spotOf(term.at, term.location);
  if (def) {
    const { spot } = def;
    if (def.locked) {
      plan.locked.push(spot);
      plan.definitionLocked = true;
    } else {
      spot.becomes = spot.text === old ? name : spot.text.startsWith(old) ? name + spot.text.slice(old.length) : name;
      plan.sure.push(spot);
    }
  }
  for (const f of Array.isArray(term.found) ? term.found : []) {
    const s = spotOf(f?.at, f?.location);
    if (!s) continue;
    if (s.locked) plan.locked.push(s.spot);
    else if (s.spot.text.startsWith(old)) {
      s.spot.becomes = name + s.spot.text.slice(old.length);
      plan.sure.push(s.spot);
    } else plan.forms.push(s.spot);
  }
  for (const f of Array.isArray(term.other_case) ? term.other_case : []) {
    const s = spotOf(f?.at, f?.location);
    if (!s) continue;
    if (s.locked) {
      plan.locked.push(s.spot);
      continue;
    }
    const text = s.spot.text;
    s.spot.becomes = text === old.toLocaleLowerCase(lang) ? name.toLocaleLowerCase(lang)
      : text === old.toLocaleUpperCase(lang) ? name.toLocaleUpperCase(lang)
      : name;
    plan.cased.push(s.spot);
  }
  const byPos = (a: Spot, b: Spot) => a.from - b.from || a.to - b.to;
  plan.sure.sort(byPos);
  plan.forms.sort(byPos);
  plan.cased.sort(byPos);
  plan.locked.sort(byPos);
  return plan;
}

/**
 * Renames the spots in the transaction, last to first so that the places before stay put. The new words
 * carry the marks of the spot's first character: a definition or term mark names the term by id, so the
 * renamed words are still the term.
 */
export function renameTr(tr: Transaction, spots: readonly Spot[]): Transaction {
  const order = [...spots].sort((a, b) => b.from - a.from || b.to - a.to);
  const schema = tr.doc.type.schema;
  for (const s of order) {
    if (s.becomes === s.text || !s.becomes) continue;
    const first = tr.doc.nodeAt(s.from);
    const marks = first && first.isText ? first.marks : tr.doc.resolve(s.from + 1).marks();
    tr.replaceWith(s.from, s.to, schema.text(s.becomes, marks));
  }
  return tr;
}

/** Up to `width` characters of the spot's block either side of it (inline objects as a space), "…" where the block goes on. */
export function around(doc: PMNode, spot: { from: number; to: number }, width = 32): { before: string; text: string; after: string } {
  const $from = doc.resolve(spot.from);
  const start = $from.start(), end = $from.end();
  const to = Math.min(spot.to, end);
  const read = (a: number, b: number) => (b > a ? doc.textBetween(a, b, " ", " ") : "");
  let before = read(start, spot.from), after = read(to, end);
  if (before.length > width) before = "…" + before.slice(before.length - width);
  if (after.length > width) after = after.slice(0, width) + "…";
  return { before, text: read(spot.from, to), after };
}

// ---- the command ----------------------------------------------------------------------------------------------

export const RENAME_WHERE = "Put the cursor in a defined term or its definition to rename it.";
export const RENAME_CHANGED = "The document changed while the dialog was open; rename again.";

export const definitionLockedText = (term: string) =>
  `The definition of “${term}” is in a clause locked as agreed, so the term is not renamed. To rename it, unlock the clause first (Review › Unlock Clause).`;

/** The notice after renaming. */
export function renamedText(old: string, name: string, count: number, unticked: number, locked: number): string {
  let text = `Renamed “${old}” to “${name}” in ${count} ${count === 1 ? "place" : "places"}.`;
  if (unticked > 0) text += ` ${unticked} ${unticked === 1 ? "listed place was left as it was." : "listed places were left as they were."}`;
  if (locked > 0) text += ` ${locked} ${locked === 1 ? "in locked clauses was not changed." : "in locked clauses were not changed."}`;
  return text + " One Undo puts it all back.";
}

const keyOf = (s: { from: number; to: number }) => `${s.from}:${s.to}`;

/** What the rename command needs of the page. */
export interface RenamePage {
  editor: import("prosemirror-view").EditorView | null;
  viewRefresh: { now(): Promise<unknown> };
  /** Chooses the term under Terms by its name. */
  chooseTerm(text: string): void;
}

/** Runs Rename Defined Term… on the page. */
export async function renameTerm(page: RenamePage): Promise<void> {
  await page.viewRefresh.now().catch(() => null);
  const view = page.editor;
  if (!view) return;
  const terms = docViewOf(view.state)?.terms ?? [];
  const term = termAt(view.state, terms);
  if (!term) {
    notice(RENAME_WHERE);
    return;
  }
  const old = term.text;
  const plan = planRename(view.state, term, old);
  if (plan.definitionLocked) {
    notice(definitionLockedText(old));
    return;
  }
  const doc = view.state.doc;
  const row = (s: Spot): RenameRow => ({ key: keyOf(s), ...around(doc, s), location: s.location });
  const names = new Set(terms.filter((x) => x !== term).map((x) => x.text));
  const answer = await askRename(old, { sure: plan.sure.length, forms: plan.forms.map(row), cased: plan.cased.map(row), locked: plan.locked.length }, (n) => names.has(n));
  if (!answer) {
    view.focus();
    return;
  }
  if (view.state.doc !== doc) {
    notice(RENAME_CHANGED);
    view.focus();
    return;
  }
  const again = planRename(view.state, term, answer.name);
  const ticked = new Set(answer.keys);
  const listed = [...again.forms, ...again.cased];
  const chosen = listed.filter((s) => ticked.has(keyOf(s)));
  const spots = [...again.sure, ...chosen];
  const tr = closeHistory(renameTr(view.state.tr, spots)).scrollIntoView();
  view.dispatch(tr);
  view.focus();
  notice(renamedText(old, answer.name, spots.length, listed.length - chosen.length, again.locked.length));
  // The new name is a defined term once the computed view has it.
  await page.viewRefresh.now().catch(() => null);
  page.chooseTerm(answer.name);
}

/** Installs `rename_term` on the runner. */
export function installRename(runner: Runner, page: RenamePage): void {
  runner.handle("rename_term", () => renameTerm(page));
}

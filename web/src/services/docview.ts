// What the page knows of the core's computed view of a document: the outline, reference texts, labels,
// issues, terms and locks, in the shape the core's `doc_view` answers (lists of records; labels by id).
import type { Node as PMNode } from "prosemirror-model";

export type XrefForm = "number" | "title" | "number_title" | "page";
export type Severity = "error" | "warning" | "info";

/** A numbered or titled thing a reference can point to. */
export interface Entry {
  id: string;
  /** "clause", "list_item" or "footnote". */
  kind: string;
  number: string;
  title: string;
  depth: number;
}

/** The computed text of one cross-reference, or what is wrong with it. */
export interface XrefText {
  target: string;
  form: XrefForm;
  text: string | null;
  problem: string | null;
  why: string | null;
}

/** Where in the text something lies: a block and a range of UTF-16 units of its inline content. */
export interface Place {
  block: string;
  heading: boolean;
  start: number;
  end: number;
}

/** A mechanical repair of an issue, tagged by its action. */
export type Fix =
  | { action: "mark_definition"; text: string }
  | { action: "make_reference"; target: string; form: XrefForm }
  | { action: "remove_lock"; block: string };

export interface Issue {
  kind: string;
  severity: Severity;
  message: string;
  at: Place;
  location: string;
  term?: string;
  related?: Place;
  fix?: Fix;
}

export interface Found {
  at: Place;
  location: string;
}

export interface Term {
  text: string;
  at: Place;
  location: string;
  marked: boolean;
  uses: number;
  in_definitions: boolean;
  found: Found[];
  other_case: Found[];
}

export interface LockView {
  block: string;
  by: string;
  at: number;
  broken: boolean;
}

/**
 * The computed view. The core always sends every key; the reader stays careful all the same, since a
 * view from an older core, or made in a test, may leave some out.
 */
export interface DocView {
  lang: string;
  /** The clauses in document order. */
  clauses: Entry[];
  /** Everything a reference can point to: clauses, list items and footnotes. */
  targets: Entry[];
  /** The computed text of every cross-reference, in document order. */
  xrefs: XrefText[];
  /** List-item labels by list-item id. */
  labels: { [id: string]: string };
  /** The lint's issues, in its order. */
  issues: Issue[];
  terms: Term[];
  /** The clause locks. */
  locks?: LockView[];
}

/** Where a block starts on the pages: a 0-based page index and points from the page's top left corner. */
export interface Position {
  page: number;
  x: number;
  y: number;
}

/** A layout of the document, as the core's `layout` answers it. */
export interface PageSummary {
  generation: number;
  /** [width, height] of each page, in points. */
  pages: [number, number][];
  /** Where each labelled block starts. */
  positions: { [id: string]: Position };
  /** One text per broken cross-reference, saying where it stands. */
  broken: string[];
  warnings: string[];
}

/** What a cross-reference shows. */
export interface RefShown {
  text: string;
  broken: boolean;
  /** For a broken one, what is wrong. */
  why: string | null;
}

interface Index {
  entries: Map<string, Entry>;
  xrefs: Map<string, XrefText>;
  locked: Set<string>;
  broken: Set<string>;
}

const indexes = new WeakMap<DocView, Index>();
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** The view's records by id, made once per view. */
function indexOf(view: DocView): Index {
  let ix = indexes.get(view);
  if (ix) return ix;
  const entries = new Map<string, Entry>();
  // The targets hold every numbered thing; the clauses are read too, for a view made without targets.
  for (const e of [...list<Entry>(view.clauses), ...list<Entry>(view.targets)]) {
    if (e && typeof e.id === "string" && !entries.has(e.id)) entries.set(e.id, e);
  }
  const xrefs = new Map<string, XrefText>();
  for (const x of list<XrefText>(view.xrefs)) {
    const key = `${x?.target}\n${x?.form}`;
    if (x && !xrefs.has(key)) xrefs.set(key, x);
  }
  const locked = new Set<string>(), broken = new Set<string>();
  for (const l of list<LockView>(view.locks)) {
    if (typeof l?.block !== "string") continue;
    locked.add(l.block);
    if (l.broken) broken.add(l.block);
  }
  ix = { entries, xrefs, locked, broken };
  indexes.set(view, ix);
  return ix;
}

/** The entry (clause, list item or footnote) of an id, if the view numbers it. */
export function entryOf(view: DocView | null | undefined, id: unknown): Entry | undefined {
  return view && typeof id === "string" ? indexOf(view).entries.get(id) : undefined;
}

/** The number the view gives a clause, list item or footnote, or "" when none. */
export function numberOf(view: DocView | null | undefined, id: unknown): string {
  return entryOf(view, id)?.number ?? "";
}

/** The ids of the locked clauses, and of those whose text changed since locking. */
export function locksOf(view: DocView | null | undefined): { locked: ReadonlySet<string>; broken: ReadonlySet<string> } {
  if (!view) return { locked: new Set(), broken: new Set() };
  const { locked, broken } = indexOf(view);
  return { locked, broken };
}

const asForm = (form: unknown): XrefForm =>
  form === "title" || form === "number_title" || form === "page" ? form : "number";

/**
 * What a cross-reference to `target` in `form` shows: the core's computed text, or, for a reference added
 * since the view was computed, its target's entry; "…" while nothing is known. A page reference reads its
 * target's page from the layout, when one is known.
 */
export function refShown(view: DocView | null | undefined, target: unknown, form: unknown, pages?: PageSummary | null): RefShown {
  const waiting: RefShown = { text: "…", broken: false, why: null };
  if (!view || typeof target !== "string") return waiting;
  const f = asForm(form);
  const ix = indexOf(view);
  const computed = ix.xrefs.get(`${target}\n${f}`);
  if (computed?.problem) return { text: "missing reference", broken: true, why: `This reference ${computed.why ?? "points to text that was deleted"}.` };
  const entry = ix.entries.get(target);
  if (f === "page") {
    const at = pages && pages.positions && typeof pages.positions === "object" ? pages.positions[target] : undefined;
    if (pages && !at && !computed && !entry) return { text: "missing reference", broken: true, why: "This reference points to text that was deleted." };
    return at && Number.isInteger(at.page) ? { text: String(at.page + 1), broken: false, why: null } : waiting;
  }
  if (computed?.text) return { text: computed.text, broken: false, why: null };
  if (!entry) return waiting;
  const text = f === "title" ? entry.title
    : f === "number_title" ? (entry.title ? `${entry.number} (${entry.title})` : entry.number)
    : entry.number;
  return { text: text || "…", broken: false, why: null };
}

/** The text a cross-reference shows. */
export function refText(view: DocView | null | undefined, target: unknown, form: unknown, pages?: PageSummary | null): string {
  return refShown(view, target, form, pages).text;
}

/**
 * The editor range of a place: none when no node has the block id, when the place is in a heading and
 * the node's first child is not one, when the node has no inline content, or when an offset does not
 * fall on it. Offsets count UTF-16 units of text and one for any other inline node.
 */
export function placeRange(doc: PMNode, place: Place | null | undefined, index?: Map<string, { node: PMNode; pos: number }>): { from: number; to: number } | null {
  if (!place || typeof place.block !== "string") return null;
  const hit = (index ?? idIndex(doc)).get(place.block);
  if (!hit) return null;
  let node = hit.node, pos = hit.pos;
  if (place.heading) {
    const first = node.firstChild;
    if (!first || first.type.name !== "clause_heading") return null;
    node = first;
    pos += 1;
  }
  if (!node.inlineContent) return null;
  const { start, end } = place;
  if (!Number.isInteger(start) || !Number.isInteger(end) || end < start) return null;
  const from = offsetPos(node, pos + 1, start), to = offsetPos(node, pos + 1, end);
  return from === null || to === null ? null : { from, to };
}

function offsetPos(node: PMNode, contentStart: number, o: number): number | null {
  let at = 0, pos = contentStart, found: number | null = null;
  node.forEach((child) => {
    if (found !== null) return;
    if (child.isText) {
      const len = child.text!.length;
      if (o >= at && o <= at + len) found = pos + (o - at);
      at += len;
    } else {
      if (o === at) found = pos;
      at += 1;
    }
    pos += child.nodeSize;
  });
  if (found === null && o === at) found = pos;
  return found;
}

/** Every node with an id, footnote paragraphs included, by id. */
export function idIndex(doc: PMNode): Map<string, { node: PMNode; pos: number }> {
  const out = new Map<string, { node: PMNode; pos: number }>();
  doc.descendants((node, pos) => {
    const id = node.attrs.id;
    if (typeof id === "string" && id && !out.has(id)) out.set(id, { node, pos });
    return true;
  });
  return out;
}

// Peek cards: what a defined term, a cross-reference or a footnote stands for, shown in place beside it.
// A card opens when the pointer rests on one (at once while Alt is held), or on Alt pressed and released
// alone with the cursor in one. Cards are drawn from the document as it reads now, with the open changes
// of the current comparison marked; terms inside a card open cards of their own, stacked by depth.
import type { Mark, Node as PMNode } from "prosemirror-model";
import { Selection, TextSelection, type EditorState } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { entryOf, idIndex, placeRange, refText, type DocView, type Term } from "./services/docview";
import { docViewOf } from "./services/shown";
import { reviewKey, openChanges, rangeOf, type Change, type ReviewState } from "./services/review";
import { bylineOf } from "./who";
import { schema } from "./model/schema";

// ---- targets and term places ----------------------------------------------------------------------------------

/** A term place: a definition or a use of the term with that index in the view's terms. */
export interface TermPlace {
  from: number;
  to: number;
  term: number;
  definition: boolean;
}

export type Target =
  | { kind: "term"; term: Term; index: number; from: number; to: number; definition: boolean }
  | { kind: "xref"; pos: number; target: string; doc: string | null; shown: string | null }
  | { kind: "footnote"; pos: number };

/** Another document of the deal, as `deal_peek` reads it. */
export interface Elsewhere {
  short: string;
  doc: PMNode;
  view: DocView | null;
}

export const DWELL_MS = 350;
/** How long an answer about another document of the deal is kept. */
export const DEAL_KEEP_MS = 60_000;
export const LINGER_MS = 260;

const placesKept = new WeakMap<PMNode, { view: DocView | null; list: TermPlace[] }>();

/** Every definition and use of every defined term as editor ranges (empty ones left out), by start, longer first. */
export function termPlaces(doc: PMNode, view: DocView | null): TermPlace[] {
  const kept = placesKept.get(doc);
  if (kept && kept.view === view) return kept.list;
  const list: TermPlace[] = [];
  const terms = Array.isArray(view?.terms) ? view!.terms : [];
  if (terms.length) {
    const index = idIndex(doc);
    terms.forEach((t, i) => {
      const add = (at: Term["at"] | undefined, definition: boolean) => {
        const r = placeRange(doc, at, index);
        if (r && r.to > r.from) list.push({ from: r.from, to: r.to, term: i, definition });
      };
      add(t?.at, true);
      for (const f of Array.isArray(t?.found) ? t.found : []) add(f?.at, false);
    });
    list.sort((a, b) => a.from - b.from || b.to - a.to);
  }
  placesKept.set(doc, { view, list });
  return list;
}

/**
 * The term place containing [from, to]: one that starts before the range's start, or any around an empty
 * range. Of several, the innermost.
 */
export function termAt(places: readonly TermPlace[], from: number, to: number = from): TermPlace | null {
  // The last place starting at or before `from`.
  let lo = 0, hi = places.length - 1, last = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (places[mid].from <= from) {
      last = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  let best: TermPlace | null = null;
  // Places are words: a handful back is far enough to find every one around the range.
  for (let i = last; i >= 0 && i > last - 64; i--) {
    const p = places[i];
    if (p.to < to || !(p.from < from || from === to)) continue;
    if (!best || p.from > best.from || (p.from === best.from && p.to < best.to)) best = p;
  }
  return best;
}

function termTarget(view: DocView | null, p: TermPlace | null): Target | null {
  const term = p ? view?.terms?.[p.term] : null;
  return p && term ? { kind: "term", term, index: p.term, from: p.from, to: p.to, definition: p.definition } : null;
}

function nodeTarget(node: PMNode | null | undefined, pos: number): Target | null {
  if (!node) return null;
  if (node.type.name === "xref") {
    const doc = typeof node.attrs.doc === "string" && node.attrs.doc ? node.attrs.doc : null;
    return { kind: "xref", pos, target: String(node.attrs.target ?? ""), doc, shown: typeof node.attrs.shown === "string" ? node.attrs.shown : null };
  }
  if (node.type.name === "footnote") return { kind: "footnote", pos };
  return null;
}

/** What the cursor is on: a selected reference or footnote, one just after or before the cursor, else the term around the selection. */
export function targetAtCursor(state: EditorState): Target | null {
  const sel = state.selection;
  const selected = (sel as { node?: PMNode }).node;
  if (selected) {
    const t = nodeTarget(selected, sel.from);
    if (t) return t;
  }
  const $from = sel.$from;
  if (sel.empty) {
    const after = nodeTarget($from.nodeAfter, $from.pos);
    if (after) return after;
    const before = $from.nodeBefore ? nodeTarget($from.nodeBefore, $from.pos - $from.nodeBefore.nodeSize) : null;
    if (before) return before;
  }
  const view = docViewOf(state);
  return termTarget(view, termAt(termPlaces(state.doc, view), sel.from, sel.to));
}

/** What the pointer at (x, y) is on in the editor, or null. */
export function targetAtPoint(view: EditorView, x: number, y: number): Target | null {
  const under = document.elementFromPoint(x, y);
  if (!under || !view.dom.contains(under)) return null;
  const ref = under.closest(".xref, .footnote");
  if (ref && view.dom.contains(ref) && !(ref.classList.contains("footnote") && ref.classList.contains("open"))) {
    try {
      const pos = view.posAtDOM(ref, 0);
      const doc = view.state.doc;
      const t = nodeTarget(doc.nodeAt(pos), pos) ?? (pos > 0 ? nodeTarget(doc.nodeAt(pos - 1), pos - 1) : null);
      if (t) return t;
    } catch {
      // Not a node of the text.
    }
  }
  if (under.closest(".footnote.open, .rl-del, .rl-del-block, .page-marker")) return null;
  const at = view.posAtCoords({ left: x, top: y });
  if (!at) return null;
  const state = view.state;
  const dv = docViewOf(state);
  const p = termAt(termPlaces(state.doc, dv), at.pos);
  if (!p) return null;
  // On the term's words, not beside them.
  try {
    const a = view.coordsAtPos(p.from, 1), b = view.coordsAtPos(p.to, -1);
    if (y < Math.min(a.top, b.top) - 1 || y > Math.max(a.bottom, b.bottom) + 1) return null;
    if (Math.abs(a.top - b.top) < 1 && (x < a.left - 1 || x > b.right + 1)) return null;
  } catch {
    return null;
  }
  return termTarget(dv, p);
}

/** The footnotes' numbers, 1, 2, … in document order, by position. */
export function footnoteNumbers(doc: PMNode): Map<number, number> {
  const out = new Map<number, number>();
  let n = 0;
  doc.descendants((node, pos) => {
    if (node.type.name === "footnote") out.set(pos, ++n);
    return true;
  });
  return out;
}

// ---- changes inside a node ------------------------------------------------------------------------------------

/** The ids of a node and everything inside it. */
function idsIn(node: PMNode): Set<string> {
  const ids = new Set<string>();
  const add = (n: PMNode) => {
    if (typeof n.attrs.id === "string" && n.attrs.id) ids.add(n.attrs.id);
  };
  add(node);
  node.descendants((n) => {
    add(n);
    return true;
  });
  return ids;
}

/**
 * The open changes inside a node: those whose object, one of whose others or whose new place's block is the
 * node or inside it, and deletions whose old place was inside it.
 */
export function changesInside(node: PMNode, review: Pick<ReviewState, "baseline" | "status" | "changes"> | null | undefined): Change[] {
  if (!review || !review.baseline || !review.changes.length) return [];
  const ids = idsIn(node);
  const self = typeof node.attrs.id === "string" ? node.attrs.id : null;
  return openChanges(review).filter((c) => {
    if (c.kind === "delete") {
      const from = c.from;
      if (!from) return false;
      if (from.parent && ids.has(from.parent)) return true;
      return !!from.after && from.after !== self && ids.has(from.after);
    }
    if (ids.has(c.object) || (Array.isArray(c.others) && c.others.some((o) => ids.has(o)))) return true;
    const block = c.new?.at?.block;
    return typeof block === "string" && ids.has(block);
  });
}

// ---- drawing ----------------------------------------------------------------------------------------------------

/** Where a card's words come from: the open document (with its changes and terms) or another of the deal. */
export interface Source {
  doc: PMNode;
  view: DocView | null;
  review: Pick<ReviewState, "baseline" | "status" | "changes"> | null;
  places: readonly TermPlace[];
  footnotes: Map<number, number>;
  /** Another document's id and short name; null for the open one. */
  other: { id: string; short: string } | null;
}

/** A drawn card: its parts, with text only ever as text nodes. */
export interface Drawn {
  head: string;
  sub: string;
  meta: string;
  body: HTMLElement;
  links: { label: string; run: () => void }[];
}

export interface Actions {
  goTo(from: number, to: number): void;
  showUses(term: string): void;
  openElsewhere?(doc: string, block: string): void;
}

const make = <K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const KIND_WORD: { [k: string]: string } = { text: "Changed", format: "Formatting changed" };
const MARK_TAG: { [m: string]: [keyof HTMLElementTagNameMap, string?] } = {
  strong: ["b"], em: ["i"], underline: ["u"], strike: ["s"], sup: ["sup"], sub: ["sub"], small_caps: ["span", "sc"], caps: ["span", "caps"],
};

/** The title of a change's mark in a card: the kind's word, " by " and the byline, " (held)". */
function changeTitle(c: Change, held: boolean): string {
  const by = bylineOf(c);
  return (KIND_WORD[c.kind] ?? "Changed") + (by ? ` by ${by}` : "") + (held ? " (held)" : "");
}

interface Overlay {
  from: number;
  to: number;
  cls: string;
  title?: string;
  data?: { [k: string]: string };
}

/** The overlays of a text block: open changes whose new place is in it, and its term places. */
function overlaysOf(src: Source, block: PMNode, pos: number, here: TermPlace | null): { marks: Overlay[]; struck: { at: number; words: string; title: string }[] } {
  const marks: Overlay[] = [], struck: { at: number; words: string; title: string }[] = [];
  const start = pos + 1, end = pos + block.nodeSize - 1;
  if (!src.other && src.review?.baseline) {
    const r = src.review;
    for (const c of openChanges(r)) {
      if (c.kind !== "text" && c.kind !== "format") continue;
      const at = rangeOf(src.doc, c.new?.at);
      if (!at || at.from < start || at.to > end) continue;
      const held = r.status[`${r.baseline}/${c.id}`] === "held";
      const title = changeTitle(c, held);
      const cls = (c.kind === "format" ? "rl-fmt" : "rl-ins") + (held ? " rl-held" : "");
      if (at.to > at.from) marks.push({ from: at.from, to: at.to, cls, title });
      if (c.kind === "text" && c.old?.text) struck.push({ at: at.from, words: c.old.text, title });
    }
  }
  for (const p of src.places) {
    if (p.from < start || p.to > end) continue;
    const isHere = !!here && here.from === p.from && here.to === p.to;
    marks.push({ from: p.from, to: p.to, cls: isHere ? "peek-here" : "peek-term", data: { term: String(p.term) } });
  }
  return { marks, struck };
}

/** The inline content of a text block at `pos`, with its marks, objects and overlays. */
function drawInline(src: Source, block: PMNode, pos: number, into: HTMLElement, here: TermPlace | null): void {
  const { marks, struck } = overlaysOf(src, block, pos, here);
  const cuts = new Set<number>();
  for (const m of marks) {
    cuts.add(m.from);
    cuts.add(m.to);
  }
  const wrap = (node: Node, from: number, to: number, marksOf: readonly Mark[]): Node => {
    let out = node;
    for (const m of [...marksOf].reverse()) {
      const tag = MARK_TAG[m.type.name];
      if (!tag) continue;
      const e = make(tag[0], tag[1]);
      e.append(out);
      out = e;
    }
    for (const o of marks) {
      if (o.from <= from && to <= o.to) {
        const e = make("span", o.cls);
        if (o.title) e.title = o.title;
        if (o.data) for (const [k, v] of Object.entries(o.data)) e.dataset[k] = v;
        e.append(out);
        out = e;
      }
    }
    return out;
  };
  const strikeAt = (at: number) => {
    for (const s of struck) {
      if (s.at !== at) continue;
      const del = make("del", "rl-del", s.words);
      del.title = s.title;
      into.append(del);
    }
  };
  block.forEach((child, offset) => {
    const at = pos + 1 + offset;
    if (child.isText) {
      const text = child.text!;
      const points = [0, ...[...cuts].filter((c) => c > at && c < at + text.length).map((c) => c - at).sort((a, b) => a - b), text.length];
      for (let i = 0; i + 1 < points.length; i++) {
        if (points[i] === points[i + 1]) continue;
        strikeAt(at + points[i]);
        into.append(wrap(document.createTextNode(text.slice(points[i], points[i + 1])), at + points[i], at + points[i + 1], child.marks));
      }
      return;
    }
    strikeAt(at);
    const name = child.type.name;
    if (name === "xref") {
      const other = typeof child.attrs.doc === "string" && child.attrs.doc;
      const text = other || src.other ? (typeof child.attrs.shown === "string" && child.attrs.shown ? child.attrs.shown : "…") : refText(src.view, child.attrs.target, child.attrs.form);
      into.append(wrap(make("span", "xref", text), at, at + child.nodeSize, child.marks));
    } else if (name === "footnote") {
      const n = src.footnotes.get(at);
      const sup = make("sup", "fn-ref", n ? String(n) : "*");
      sup.title = child.textContent;
      into.append(sup);
    } else if (name === "hard_break") {
      into.append(make("br"));
    } else if (child.textContent) {
      into.append(document.createTextNode(child.textContent));
    }
  });
  strikeAt(pos + block.nodeSize - 1);
}

/** The deleted blocks that stood in a container: first in it (after null) or after a child. */
function deletedAt(src: Source, parent: string | null, after: string | null): Change[] {
  if (src.other || !src.review?.baseline) return [];
  return openChanges(src.review).filter((c) => c.kind === "delete" && c.from && (c.from.after ?? null) === after && (after !== null || c.from.parent === parent));
}

function drawDeleted(c: Change, into: HTMLElement): void {
  const p = make("p", "rl-del-block");
  const by = bylineOf(c);
  p.title = `Deleted ${c.object_kind}` + (by ? ` by ${by}` : "");
  p.append(make("del", undefined, c.old?.text ?? ""));
  into.append(p);
}

function isInserted(src: Source, id: unknown): boolean {
  if (src.other || !src.review?.baseline || typeof id !== "string") return false;
  return openChanges(src.review).some((c) => c.kind === "insert" && c.object === id);
}

/** The blocks of a container node at `pos`, in order, with the deleted blocks where they stood. */
export function drawBlocks(src: Source, container: PMNode, pos: number, into: HTMLElement, depth = 0, here: TermPlace | null = null, skipHeading = true): void {
  const cid = typeof container.attrs.id === "string" ? container.attrs.id : null;
  for (const c of deletedAt(src, cid, null)) drawDeleted(c, into);
  container.forEach((child, offset) => {
    const at = pos + 1 + offset;
    if (skipHeading && child.type.name === "clause_heading") return;
    drawBlock(src, child, at, into, depth, here);
    if (typeof child.attrs.id === "string" && child.attrs.id) for (const c of deletedAt(src, cid, child.attrs.id)) drawDeleted(c, into);
  });
}

function drawBlock(src: Source, node: PMNode, pos: number, into: HTMLElement, depth: number, here: TermPlace | null): void {
  const name = node.type.name;
  if (node.isTextblock) {
    const style = typeof node.attrs.style === "string" && node.attrs.style ? node.attrs.style : "body";
    const p = make("p", `s-${style}` + (isInserted(src, node.attrs.id) ? " rl-ins-block" : ""));
    drawInline(src, node, pos, p, here);
    into.append(p);
  } else if (name === "clause") {
    const box = make("div", "peek-clause" + (isInserted(src, node.attrs.id) ? " rl-ins-block" : ""));
    const line = make("div", "peek-clause-head");
    const number = entryOf(src.view, node.attrs.id)?.number ?? "";
    if (number) line.append(make("span", "peek-num", number), " ");
    const heading = node.firstChild?.type.name === "clause_heading" ? node.firstChild : null;
    if (heading) {
      const h = make("span", "peek-heading");
      drawInline(src, heading, pos + 1, h, here);
      line.append(h);
    }
    box.append(line);
    if (depth < 3) drawBlocks(src, node, pos, box, depth + 1, here);
    into.append(box);
  } else if (name === "list") {
    const ordered = node.attrs.kind && node.attrs.kind !== "bullet";
    const list = make(ordered ? "ol" : "ul", "peek-list");
    const labels = src.view?.labels && typeof src.view.labels === "object" ? src.view.labels : {};
    node.forEach((item, offset) => {
      const li = make("li");
      const label = typeof item.attrs.id === "string" ? labels[item.attrs.id] : undefined;
      if (label) li.dataset.label = label;
      if (label) li.append(make("span", "peek-label", label), " ");
      drawBlocks(src, item, pos + 1 + offset, li, depth, here, false);
      list.append(li);
    });
    into.append(list);
  } else if (name === "table") {
    const table = make("table", "peek-table");
    node.forEach((row, ro) => {
      const tr = make("tr");
      row.forEach((cell, co) => {
        const td = make(row.attrs.header ? "th" : "td");
        drawBlocks(src, cell, pos + 1 + ro + 1 + co, td, depth, here, false);
        tr.append(td);
      });
      table.append(tr);
    });
    into.append(table);
  } else if (node.textContent) {
    into.append(make("p", "s-body", node.textContent));
  }
}

function findNode(doc: PMNode, id: string): { node: PMNode; pos: number } | null {
  return idIndex(doc).get(id) ?? null;
}

/** A term card's meta line: how often the term is used, and the open changes in its definition's block. */
export function termMeta(term: Pick<Term, "uses">, open: number): string {
  const uses = Number.isInteger(term.uses) && term.uses > 0 ? `Used ${plural(term.uses, "time", "times")}` : "Not used";
  return open > 0 ? `${uses} · ${plural(open, "open change", "open changes")}` : uses;
}

/** The term card: the block holding the definition, the definition marked, the uses and open changes counted. */
export function drawTerm(src: Source, term: Term, actions: Actions): Drawn | null {
  const doc = src.doc;
  const def = placeRange(doc, term.at);
  const body = make("div", "peek-body");
  const block = term.at ? findNode(doc, term.at.block) : null;
  const meta = termMeta(term, block ? changesInside(block.node, src.review).length : 0);
  if (block) {
    const here = def ? src.places.find((p) => p.from === def.from && p.to === def.to) ?? { from: def.from, to: def.to, term: -1, definition: true } : null;
    if (term.at.heading && block.node.type.name === "clause") {
      const heading = block.node.firstChild;
      if (heading?.type.name === "clause_heading") {
        const h = make("p", "peek-heading");
        drawInline(src, heading, block.pos + 1, h, here);
        body.append(h);
      }
      drawBlocks(src, block.node, block.pos, body, 1, here);
    } else {
      drawBlock(src, block.node, block.pos, body, 0, here);
    }
  }
  const links: Drawn["links"] = [];
  if (def) links.push({ label: "Go to Definition", run: () => actions.goTo(def.from, def.to) });
  if (term.uses > 0) links.push({ label: "Show Uses", run: () => actions.showUses(term.text) });
  return { head: `“${term.text}”`, sub: `defined in ${term.location}`, meta, body, links };
}

/** The card of the block with the target id: a clause, a footnote, a list item or a paragraph; none for others. */
export function drawTarget(src: Source, id: string, actions: Actions): Drawn | null {
  const hit = findNode(src.doc, id);
  if (!hit) return null;
  const { node, pos } = hit;
  const name = node.type.name;
  const entry = entryOf(src.view, id);
  const inOther = src.other ? `in ${src.other.short}` : "";
  let head: string, sub: string, goLabel = "Go There", inside = pos + 1;
  const body = make("div", "peek-body");
  if (name === "clause") {
    const word = src.view?.lang === "de" ? "Ziffer" : "Clause";
    head = entry?.number ? `${word} ${entry.number}` : word;
    const heading = node.firstChild?.type.name === "clause_heading" ? node.firstChild.textContent : "";
    sub = [heading, inOther].filter(Boolean).join(" · ");
    goLabel = "Go to Clause";
    inside = pos + 2;
    drawBlocks(src, node, pos, body, 1);
  } else if (name === "footnote") {
    const n = entry?.number || (src.footnotes.get(pos) ? String(src.footnotes.get(pos)) : "");
    head = n ? `Footnote ${n}` : "Footnote";
    sub = inOther;
    inside = pos + 2;
    drawBlocks(src, node, pos, body, 1, null, false);
  } else if (name === "list_item") {
    const label = (src.view?.labels && src.view.labels[id]) || entry?.number || "";
    head = label ? `Item ${label}` : "List item";
    sub = inOther;
    inside = pos + 2;
    drawBlocks(src, node, pos, body, 1, null, false);
  } else if (name === "paragraph") {
    head = entry?.number || "Paragraph";
    sub = inOther;
    drawBlock(src, node, pos, body, 1, null);
  } else {
    return null;
  }
  const open = changesInside(node, src.review).length;
  const meta = open > 0 ? plural(open, "open change", "open changes") : "";
  const links: Drawn["links"] = [];
  if (src.other) {
    const other = src.other;
    if (actions.openElsewhere) links.push({ label: `Open ${other.short || "Document"}`, run: () => actions.openElsewhere!(other.id, id) });
  } else {
    links.push({ label: goLabel, run: () => actions.goTo(inside, inside) });
  }
  return { head, sub, meta, body, links };
}

/** The footnote card: the footnote's target card with the one link Edit Note. */
export function drawFootnote(src: Source, pos: number, actions: Actions): Drawn | null {
  const node = src.doc.nodeAt(pos);
  if (!node || node.type.name !== "footnote") return null;
  const n = src.footnotes.get(pos);
  const body = make("div", "peek-body");
  drawBlocks(src, node, pos, body, 1, null, false);
  const open = changesInside(node, src.review).length;
  return {
    head: n ? `Footnote ${n}` : "Footnote",
    sub: "",
    meta: open > 0 ? plural(open, "open change", "open changes") : "",
    body,
    links: [{ label: "Edit Note", run: () => actions.goTo(pos + 2, pos + 2) }],
  };
}

// ---- placing ----------------------------------------------------------------------------------------------------

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Where a card of the given size stands beside a target: under it when the room below is at least the
 * smaller of 260 and the room above, else above; its height at most the larger of 120 and the smaller of
 * 420 and that room; inside the editor's area when it fits there with 16 to spare, else inside the window;
 * 14 left of the target, 6 from it. All in the window's pixels; the caller divides by the zoom.
 */
export function placeCard(target: Box, size: { width: number; height: number }, area: Box, win: { width: number; height: number }): { left: number; top: number; maxHeight: number } {
  const below = win.height - target.bottom - 6 - 8, above = target.top - 6 - 8;
  const under = below >= Math.min(260, above);
  const room = Math.max(0, under ? below : above);
  const maxHeight = Math.max(120, Math.min(420, room));
  const height = Math.min(size.height, maxHeight);
  const top = under ? target.bottom + 6 : target.top - 6 - height;
  const inArea = size.width + 16 <= area.right - area.left;
  const lo = inArea ? area.left + 8 : 8, hi = (inArea ? area.right - 8 : win.width - 8) - size.width;
  const left = Math.max(lo, Math.min(hi, target.left - 14));
  return { left, top, maxHeight };
}

// ---- the cards ------------------------------------------------------------------------------------------------

export interface PeekHooks {
  /** Selects the range and brings it to the middle of the view (an empty one: the cursor at the nearest valid place). */
  goTo(from: number, to: number): void;
  /** Chooses the term in the Terms tab and goes to its first use. */
  showUses(term: string): void;
  /** Reads another document of the deal (desktop only); null when it cannot be read. */
  elsewhere?: (doc: string) => Promise<Elsewhere | null>;
  /** Opens another document of the deal at the block. */
  openElsewhere?: (doc: string, block: string) => void;
}

interface Card {
  el: HTMLElement;
  key: string;
  sticky: boolean;
  target: Target;
  /** Where the target stood in the window when the card was placed. */
  rect: Box;
}

const keyOf = (t: Target): string =>
  t.kind === "term" ? `term:${t.term.text}:${t.from}` : t.kind === "xref" ? `xref:${t.doc ?? ""}:${t.target}:${t.pos}` : `fn:${t.pos}`;

const DEAL_HEAD = "Another document of the deal";
export const DEAL_UNREADABLE = "The clause it points to cannot be read now. The Deal tab says why.";
export const NO_DEAL = "It points to a clause of another document of the deal. The deal check keeps its number up to date; deals are in the app.";

const MODIFIERS: ReadonlySet<string> = new Set(["Shift", "Meta", "Control", "CapsLock", "Alt", "AltGraph", "OS"]);

/** The peek cards of an editor. */
export class Peek {
  enabled = true;
  private cards: Card[] = [];
  private dwell: ReturnType<typeof setTimeout> | null = null;
  private linger: ReturnType<typeof setTimeout> | null = null;
  private frame = 0;
  private pointer: { x: number; y: number } | null = null;
  private altDown = false;
  private clean = false;
  private request = 0;
  private opened = false;
  private readonly listeners: [EventTarget, string, EventListener, boolean | AddEventListenerOptions][] = [];

  constructor(private readonly view: EditorView, private readonly hooks: PeekHooks) {}

  /** Starts listening to the pointer, the keys, the focus and scrolling. */
  open(): void {
    if (this.opened) return;
    this.opened = true;
    const dom = this.view.dom;
    this.on(dom, "pointermove", (e) => this.moved(e as PointerEvent));
    this.on(dom, "pointerleave", (e) => this.left(e as PointerEvent));
    this.on(dom, "pointerdown", () => this.close());
    // A press of the mouse while Alt is down makes its release no longer Alt alone (Alt-click follows a reference).
    this.on(window, "pointerdown", () => {
      if (this.altDown) this.clean = false;
    }, true);
    this.on(window, "keydown", (e) => this.keyDown(e as KeyboardEvent), true);
    this.on(window, "keyup", (e) => this.keyUp(e as KeyboardEvent), true);
    this.on(window, "blur", () => {
      this.altDown = false;
      this.close();
    });
    this.on(document, "scroll", (e) => this.scrolled(e), true);
  }

  /** Closes every card. */
  close(): void {
    this.stopDwell();
    this.stopLinger();
    for (const c of this.cards) c.el.remove();
    this.cards = [];
  }

  /** Stops listening and closes the cards. */
  destroy(): void {
    this.close();
    for (const [t, type, f, o] of this.listeners) t.removeEventListener(type, f, o);
    this.listeners.length = 0;
    if (this.frame) cancelAnimationFrame(this.frame);
    this.opened = false;
  }

  /** The number of cards shown. */
  get depth(): number {
    return this.cards.length;
  }

  private on(t: EventTarget, type: string, f: EventListener, o: boolean | AddEventListenerOptions = false): void {
    t.addEventListener(type, f, o);
    this.listeners.push([t, type, f, o]);
  }

  private source(): Source {
    const state = this.view.state;
    const dv = docViewOf(state);
    return { doc: state.doc, view: dv, review: reviewKey.getState(state) ?? null, places: termPlaces(state.doc, dv), footnotes: footnoteNumbers(state.doc), other: null };
  }

  private actions(): Actions {
    return {
      goTo: (from, to) => {
        this.close();
        this.hooks.goTo(from, to);
      },
      showUses: (term) => {
        this.close();
        this.hooks.showUses(term);
      },
      openElsewhere: this.hooks.openElsewhere ? (doc, block) => {
        this.close();
        this.hooks.openElsewhere!(doc, block);
      } : undefined,
    };
  }

  // ---- the pointer -------------------------------------------------------------------------------------------

  private moved(e: PointerEvent): void {
    this.pointer = { x: e.clientX, y: e.clientY };
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.pointed();
    });
  }

  private pointed(): void {
    if (!this.enabled || !this.pointer) return;
    const target = targetAtPoint(this.view, this.pointer.x, this.pointer.y);
    if (!target) {
      this.stopDwell();
      this.lingerOff();
      return;
    }
    this.stopLinger();
    const top = this.cards[0];
    if (top && this.cards.length === 1 && top.key === keyOf(target)) return;
    if (this.cards[0]?.key === keyOf(target)) return;
    if (target.kind === "term" && target.definition) {
      this.stopDwell();
      return;
    }
    const rect = this.rectOf(target);
    if (this.altDown) {
      this.stopDwell();
      void this.show(target, rect, 0, false);
      return;
    }
    this.startDwell(() => void this.show(target, rect, 0, false));
  }

  private left(e: PointerEvent): void {
    this.stopDwell();
    const to = e.relatedTarget as Element | null;
    if (to && to.closest?.(".peek")) return;
    // Off the text, the pointer is on nothing a card could be opened for until it comes back.
    this.pointer = null;
    this.lingerOff();
  }

  private startDwell(f: () => void): void {
    this.stopDwell();
    this.dwell = setTimeout(() => {
      this.dwell = null;
      f();
    }, DWELL_MS);
  }

  private stopDwell(): void {
    if (this.dwell !== null) clearTimeout(this.dwell);
    this.dwell = null;
  }

  private stopLinger(): void {
    if (this.linger !== null) clearTimeout(this.linger);
    this.linger = null;
  }

  /** Pointer-opened cards linger, then close unless the pointer is on a card. */
  private lingerOff(): void {
    if (this.linger !== null || !this.cards.some((c) => !c.sticky)) return;
    this.linger = setTimeout(() => {
      this.linger = null;
      if (this.cards.some((c) => c.el.matches(":hover"))) return;
      const first = this.cards.findIndex((c) => !c.sticky);
      if (first < 0) return;
      for (const c of this.cards.splice(first)) c.el.remove();
    }, LINGER_MS);
  }

  // ---- keys, focus and scrolling -----------------------------------------------------------------------------

  private keyDown(e: KeyboardEvent): void {
    if (e.key === "Alt") {
      if (e.repeat) return;
      this.altDown = true;
      this.clean = !e.ctrlKey && !e.metaKey && !e.shiftKey;
      if (this.clean && this.enabled && this.pointer && !this.cards.length) {
        const t = targetAtPoint(this.view, this.pointer.x, this.pointer.y);
        if (t && !(t.kind === "term" && t.definition)) void this.show(t, this.rectOf(t), 0, false);
      }
      return;
    }
    if (this.altDown) this.clean = false;
    if (!this.cards.length) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      this.cards.pop()!.el.remove();
      return;
    }
    if (!MODIFIERS.has(e.key)) this.close();
  }

  private keyUp(e: KeyboardEvent): void {
    if (e.key !== "Alt") return;
    const clean = this.altDown && this.clean;
    this.altDown = false;
    this.clean = false;
    if (!clean) return;
    // Alt alone: the menu bar must not take it.
    e.preventDefault();
    if (this.cards.length) {
      this.close();
      return;
    }
    if (!this.enabled || !this.view.hasFocus()) return;
    const t = targetAtCursor(this.view.state);
    if (t) void this.show(t, this.rectOf(t), 0, true);
  }

  private scrolled(e: Event): void {
    if (!this.cards.length) return;
    const t = e.target;
    if (t instanceof Element && t.closest(".peek")) return;
    const scroller = document.getElementById("editor");
    if (!(t === document || t === document.documentElement || t === document.body || (t instanceof Element && (t === scroller || t.contains(this.view.dom))))) return;
    // The browser's own scroll (anchoring the text while a block above it is laid out, say) keeps the text
    // where it stood: the card still points at it.
    const base = this.cards[0];
    const now = this.rectOf(base.target);
    if (Math.abs(now.top - base.rect.top) < 2 && Math.abs(now.left - base.rect.left) < 2) return;
    this.close();
  }

  // ---- showing ----------------------------------------------------------------------------------------------

  private rectOf(t: Target): Box {
    const view = this.view;
    try {
      if (t.kind === "term") {
        const a = view.coordsAtPos(t.from, 1), b = view.coordsAtPos(t.to, -1);
        return { left: Math.min(a.left, b.left), right: Math.max(a.right, b.right), top: Math.min(a.top, b.top), bottom: Math.max(a.bottom, b.bottom) };
      }
      const dom = view.nodeDOM(t.pos);
      if (dom instanceof Element) {
        const r = dom.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      }
      const c = view.coordsAtPos(t.pos, 1);
      return { left: c.left, right: c.right, top: c.top, bottom: c.bottom };
    } catch {
      const r = view.dom.getBoundingClientRect();
      return { left: r.left, right: r.left, top: r.top, bottom: r.top };
    }
  }

  /** Shows the target's card at the depth, beside the rectangle; cards at that depth and deeper are replaced. */
  async show(target: Target, rect: Box, depth = 0, sticky = false): Promise<void> {
    const key = keyOf(target);
    if (this.cards[depth]?.key === key) return;
    const actions = this.actions();
    let drawn: Drawn | null;
    if (target.kind === "term") drawn = drawTerm(this.source(), target.term, actions);
    else if (target.kind === "footnote") drawn = drawFootnote(this.source(), target.pos, actions);
    else if (!target.doc) drawn = drawTarget(this.source(), target.target, actions);
    else if (!this.hooks.elsewhere) {
      drawn = { head: DEAL_HEAD, sub: target.shown ?? "", meta: "", body: bodyText(NO_DEAL), links: [] };
    } else {
      const asked = ++this.request;
      let other: Elsewhere | null = null;
      try {
        other = await this.hooks.elsewhere(target.doc);
      } catch {
        other = null;
      }
      // Only the latest request is drawn.
      if (asked !== this.request) return;
      const src: Source | null = other ? { doc: other.doc, view: other.view, review: null, places: [], footnotes: footnoteNumbers(other.doc), other: { id: target.doc, short: other.short } } : null;
      drawn = src ? drawTarget(src, target.target, actions) : null;
      if (!drawn) drawn = { head: DEAL_HEAD, sub: target.shown ?? "", meta: "", body: bodyText(DEAL_UNREADABLE), links: [] };
    }
    if (!drawn) return;
    for (const c of this.cards.splice(depth)) c.el.remove();
    const el = this.build(drawn, key, depth);
    this.cards.push({ el, key, sticky, target, rect: depth === 0 ? this.rectOf(target) : rect });
    this.place(el, rect);
  }

  private build(d: Drawn, key: string, depth: number): HTMLElement {
    const el = make("div", "peek");
    el.setAttribute("role", "dialog");
    el.setAttribute("aria-label", d.head);
    el.dataset.key = key;
    el.dataset.depth = String(depth);
    const head = make("div", "peek-top");
    head.append(make("div", "peek-head", d.head));
    if (d.sub) head.append(make("div", "peek-sub", d.sub));
    el.append(head);
    if (d.meta) el.append(make("div", "peek-meta", d.meta));
    d.body.classList.add("peek-body");
    el.append(d.body);
    if (d.links.length) {
      const links = make("div", "peek-links");
      for (const l of d.links) {
        const b = make("button", "peek-link", l.label);
        b.type = "button";
        b.addEventListener("click", () => l.run());
        links.append(b);
      }
      el.append(links);
    }
    // Pointing at a term in the card opens its card one deeper.
    let frame = 0;
    el.addEventListener("pointerenter", () => this.stopLinger());
    el.addEventListener("pointerleave", (e) => {
      const to = e.relatedTarget as Element | null;
      if (to && (to.closest?.(".peek") || this.view.dom.contains(to))) return;
      this.pointer = null;
      this.lingerOff();
    });
    el.addEventListener("pointermove", (e) => {
      if (frame) return;
      const x = e.clientX, y = e.clientY;
      frame = requestAnimationFrame(() => {
        frame = 0;
        this.pointedInCard(el, depth, x, y);
      });
    });
    el.addEventListener("wheel", (e) => e.stopPropagation());
    document.body.append(el);
    return el;
  }

  private pointedInCard(card: HTMLElement, depth: number, x: number, y: number): void {
    const under = document.elementFromPoint(x, y);
    const span = under?.closest(".peek-term");
    if (!span || !card.contains(span)) {
      this.stopDwell();
      return;
    }
    const i = Number((span as HTMLElement).dataset.term);
    const term = docViewOf(this.view.state)?.terms?.[i];
    if (!term) return;
    const target: Target = { kind: "term", term, index: i, from: -1, to: -1, definition: false };
    if (this.cards[depth + 1]?.key === keyOf(target)) return;
    const r = span.getBoundingClientRect();
    const rect = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    const open = () => void this.show(target, rect, depth + 1, this.cards[depth]?.sticky ?? false);
    if (this.altDown) open();
    else this.startDwell(open);
  }

  private place(el: HTMLElement, rect: Box): void {
    const zoom = Number(getComputedStyle(document.documentElement).zoom) || 1;
    el.style.position = "fixed";
    el.style.left = "0px";
    el.style.top = "0px";
    const size = el.getBoundingClientRect();
    const areaEl = document.getElementById("editor") ?? this.view.dom;
    const a = areaEl.getBoundingClientRect();
    const at = placeCard(rect, { width: size.width, height: size.height }, { left: a.left, top: a.top, right: a.right, bottom: a.bottom }, { width: window.innerWidth, height: window.innerHeight });
    el.style.left = `${at.left / zoom}px`;
    el.style.top = `${at.top / zoom}px`;
    el.style.maxHeight = `${at.maxHeight / zoom}px`;
  }
}

function bodyText(text: string): HTMLElement {
  const body = make("div", "peek-body");
  body.append(make("p", "s-body", text));
  return body;
}

/** The position nearest a place where the cursor can stand. */
export function nearSelection(state: EditorState, from: number, to: number): Selection {
  const size = state.doc.content.size;
  const a = Math.max(0, Math.min(size, from)), b = Math.max(0, Math.min(size, to));
  if (a === b) return Selection.near(state.doc.resolve(a));
  return TextSelection.create(state.doc, a, b);
}

/**
 * Reads other documents of the deal through `read` (the core's `deal_peek`), each at most once in
 * DEAL_KEEP_MS; `drop` empties what is kept (the window came to the front). A failed read answers null
 * and is not kept, so the next card asks again.
 */
export function dealReader(read: (id: string) => Promise<{ short: string; doc: unknown; view: DocView | null }>, now: () => number = () => Date.now()) {
  const kept = new Map<string, { at: number; answer: Promise<Elsewhere | null> }>();
  return {
    read(id: string): Promise<Elsewhere | null> {
      const k = kept.get(id);
      if (k && now() - k.at < DEAL_KEEP_MS) return k.answer;
      const answer = read(id).then((r) => ({ short: typeof r?.short === "string" ? r.short : "", doc: schema.nodeFromJSON(r.doc), view: r.view ?? null }), () => null);
      kept.set(id, { at: now(), answer });
      void answer.then((a) => {
        if (!a && kept.get(id)?.answer === answer) kept.delete(id);
      });
      return answer;
    },
    drop(): void {
      kept.clear();
    },
  };
}

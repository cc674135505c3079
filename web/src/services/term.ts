// The chosen defined term: its definition, uses and other-capitals places, marked in the draft and as
// ticks on a strip at the draft's right edge, kept through edits until the next view.
import type { Node as PMNode } from "prosemirror-model";
import { NodeSelection, Plugin, PluginKey, TextSelection, type EditorState } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import { idIndex, placeRange, type Found, type Term } from "./docview";

export type HitKind = "definition" | "use" | "other";

/** One place of the chosen term. */
export interface Hit {
  from: number;
  to: number;
  kind: HitKind;
  location: string;
}

export interface TermState {
  term: string | null;
  hits: Hit[];
  current: number;
  deco: DecorationSet;
}

export const termKey = new PluginKey<TermState>("ov-term");

const EMPTY: TermState = { term: null, hits: [], current: -1, deco: DecorationSet.empty };

function decorate(doc: PMNode, hits: readonly Hit[], current: number): DecorationSet {
  if (!hits.length) return DecorationSet.empty;
  return DecorationSet.create(doc, hits.map((h, i) =>
    Decoration.inline(h.from, h.to, { class: `term-hit term-${h.kind}${i === current ? " term-current" : ""}` })));
}

/** The chosen-term plugin; `setTerm` changes the term, its places and the current one. */
export function termPlugin(): Plugin<TermState> {
  return new Plugin<TermState>({
    key: termKey,
    state: {
      init: () => EMPTY,
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(termKey) as { term: string | null; hits: Hit[]; current: number } | undefined;
        if (meta) {
          if (meta.term === null || meta.term === undefined) return EMPTY;
          const size = state.doc.content.size;
          const hits = (meta.hits ?? []).filter((h) => h.from >= 0 && h.to <= size && h.from < h.to);
          const current = Number.isInteger(meta.current) && meta.current >= 0 && meta.current < hits.length ? meta.current : -1;
          return { term: meta.term, hits, current, deco: decorate(state.doc, hits, current) };
        }
        if (!tr.docChanged || !value.hits.length) return value;
        const hits: Hit[] = [];
        let current = -1;
        value.hits.forEach((h, i) => {
          const from = tr.mapping.map(h.from, 1), to = tr.mapping.map(h.to, -1);
          if (from >= to) return;
          if (i === value.current) current = hits.length;
          hits.push({ ...h, from, to });
        });
        // The marks move with the text; only a hit that went away changes what is drawn.
        const deco = hits.length === value.hits.length && current === value.current ? value.deco.map(tr.mapping, tr.doc) : decorate(state.doc, hits, current);
        return { term: value.term, hits, current, deco };
      },
    },
    props: {
      decorations: (state) => termKey.getState(state)?.deco,
    },
  });
}

/** The chosen term, its places and the current one. */
export function termOf(state: EditorState): { term: string | null; hits: readonly Hit[]; current: number } {
  const s = termKey.getState(state) ?? EMPTY;
  return { term: s.term, hits: s.hits, current: s.current };
}

/** Chooses a term (null: none) with its places and the current one, outside the undo history. */
export function setTerm(view: EditorView, term: string | null, hits: readonly Hit[] = [], current = -1): void {
  view.dispatch(view.state.tr.setMeta(termKey, { term, hits: [...hits], current }).setMeta("addToHistory", false));
}

/** A term's places in the document: its definition, its uses and its other-capitals places, in order. */
export function hitsOf(doc: PMNode, term: Term): Hit[] {
  const index = idIndex(doc);
  const out: Hit[] = [];
  const add = (at: Term["at"], kind: HitKind, location: string) => {
    const r = placeRange(doc, at, index);
    if (r && r.to > r.from) out.push({ from: r.from, to: r.to, kind, location: String(location ?? "") });
  };
  if (term?.at) add(term.at, "definition", term.location);
  for (const f of Array.isArray(term?.found) ? term.found : []) add(f.at, "use", f.location);
  for (const f of Array.isArray(term?.other_case) ? term.other_case : []) add(f.at, "other", f.location);
  return out.sort((a, b) => a.from - b.from || a.to - b.to);
}

/** Selects hit i, makes it current, tells the editor's element, and brings it to the middle of the view. */
export function goToHit(view: EditorView, i: number, focus = true): void {
  const s = termKey.getState(view.state);
  if (!s || i < 0 || i >= s.hits.length) return;
  const h = s.hits[i];
  const doc = view.state.doc;
  const node = doc.nodeAt(h.from);
  const sel = node && node.isAtom && h.from + node.nodeSize === h.to ? NodeSelection.create(doc, h.from) : TextSelection.create(doc, h.from, h.to);
  view.dispatch(view.state.tr.setSelection(sel).setMeta(termKey, { term: s.term, hits: s.hits, current: i }).setMeta("addToHistory", false));
  view.dom.dispatchEvent(new CustomEvent("ov-term-hit", { detail: i }));
  if (focus) view.focus();
  scrollToMiddle(view, h.from);
}

/** Brings the element at a position to the vertical centre of its scroller. */
export function scrollToMiddle(view: EditorView, pos: number): void {
  try {
    const at = view.domAtPos(pos);
    const el = at.node.nodeType === 1 ? (at.node as Element) : at.node.parentElement;
    el?.scrollIntoView({ block: "center" });
  } catch {
    // A position the view has not drawn cannot be scrolled to.
  }
}

/** The hit to go to from the selection: forward the first at or after its end, backward the last before its start, going round. */
export function stepHit(state: EditorState, step: 1 | -1): number {
  const { hits } = termOf(state);
  if (!hits.length) return -1;
  const { from, to } = state.selection;
  if (step > 0) {
    const i = hits.findIndex((h) => h.from >= to);
    return i >= 0 ? i : 0;
  }
  for (let i = hits.length - 1; i >= 0; i--) if (hits[i].to <= from) return i;
  return hits.length - 1;
}

/** The text of a block from..to, white space runs as one space, inline objects as U+FFFC. */
function flat(doc: PMNode, from: number, to: number): string {
  const $from = doc.resolve(from);
  const parent = $from.parent, start = $from.start();
  let out = "";
  parent.forEach((child, offset) => {
    const a = start + offset, b = a + child.nodeSize;
    if (b <= from || a >= to) return;
    if (child.isText) out += child.text!.slice(Math.max(0, from - a), Math.min(child.text!.length, to - a));
    else out += "\ufffc";
  });
  return out.replace(/\s+/g, " ");
}

/** The hit's text with up to `around` characters of its block either side, cut sides trimmed to whole words. */
export function snippet(doc: PMNode, hit: { from: number; to: number }, around = 28): { before: string; text: string; after: string } {
  const $from = doc.resolve(hit.from);
  const start = $from.start(), end = $from.end();
  const text = flat(doc, hit.from, Math.min(hit.to, end));
  let before = flat(doc, start, hit.from);
  let after = flat(doc, Math.min(hit.to, end), end);
  if (before.length > around) {
    let cut = before.slice(before.length - around);
    // The cut went through a word: the part of it is left out.
    if (!/\s/.test(before[before.length - around - 1]) && !/^\s/.test(cut)) cut = cut.replace(/^\S*/, "");
    before = "…" + cut.replace(/^\s+/, "");
  }
  if (after.length > around) {
    let cut = after.slice(0, around);
    if (!/\s/.test(after[around]) && !/\s$/.test(cut)) cut = cut.replace(/\S*$/, "");
    after = cut.replace(/\s+$/, "") + "…";
  }
  return { before, text, after };
}

const TICK_TITLE: { [k in HitKind]: string } = { definition: "Definition", use: "Use", other: "Capitalised otherwise" };

/** What the strip shows. */
export interface Overview {
  show: boolean;
  ticks: { from: number; kind: HitKind; title: string }[];
  current: number;
}

/** The strip at the draft's right edge: one tick per place of the chosen term. */
export class OverviewMap {
  private el: HTMLElement | null = null;
  private frame = 0;
  private observer: ResizeObserver | null = null;
  private readonly onResize = () => this.schedule();

  constructor(private readonly view: EditorView, private readonly className: string,
    private readonly read: () => Overview, private readonly go: (i: number) => void) {}

  /** Redraws on the next animation frame. */
  schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  private make(): HTMLElement {
    const el = document.createElement("div");
    el.className = this.className;
    el.setAttribute("aria-hidden", "true");
    document.body.append(el);
    this.el = el;
    if (typeof ResizeObserver === "function") {
      this.observer = new ResizeObserver(this.onResize);
      const editor = document.getElementById("editor");
      if (editor) this.observer.observe(editor);
      this.observer.observe(this.view.dom);
    }
    window.addEventListener("resize", this.onResize);
    return el;
  }

  private draw(): void {
    const o = this.read();
    const area = document.getElementById("editor");
    const visible = !!area && area.getClientRects().length > 0 && this.view.dom.getClientRects().length > 0;
    if (!o.show || !o.ticks.length || !visible) {
      if (this.el) this.el.hidden = true;
      return;
    }
    const el = this.el ?? this.make();
    el.hidden = false;
    // The text size setting zooms the whole page: positions are in zoomed pixels.
    const zoom = Number(getComputedStyle(document.documentElement).zoom) || 1;
    const box = area!.getBoundingClientRect();
    el.style.position = "fixed";
    el.style.left = `${(box.right) / zoom - 12}px`;
    el.style.top = `${box.top / zoom}px`;
    el.style.width = "12px";
    el.style.height = `${box.height / zoom}px`;
    const total = Math.max(1, area!.scrollHeight);
    const top = area!.getBoundingClientRect().top - area!.scrollTop;
    const ticks = o.ticks.map((t, i) => {
      let y = 0;
      try {
        y = this.view.coordsAtPos(t.from).top - top;
      } catch {
        y = 0;
      }
      const at = Math.min(box.height - 3, Math.max(0, (y / total) * box.height)) / zoom;
      const b = document.createElement("button");
      b.type = "button";
      b.tabIndex = -1;
      b.className = `tick ${t.kind}${i === o.current ? " current" : ""}`;
      b.title = t.title;
      b.style.top = `${at}px`;
      b.addEventListener("click", () => this.go(i));
      return b;
    });
    el.replaceChildren(...ticks);
  }

  destroy(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.observer?.disconnect();
    window.removeEventListener("resize", this.onResize);
    this.el?.remove();
    this.el = null;
  }
}

/** The strip's contents from the term state: shown while a term with places is chosen. */
export function overviewOf(state: EditorState, shown: boolean): Overview {
  const { term, hits, current } = termOf(state);
  return {
    show: shown && term !== null && hits.length > 0,
    ticks: hits.map((h) => ({ from: h.from, kind: h.kind, title: `${TICK_TITLE[h.kind]}, ${h.location}` })),
    current,
  };
}

/** The block id, heading flag and UTF-16 offset of a position, as the core's places count them. */
export function placeOfPos(state: EditorState, pos: number): { block: string; heading: boolean; offset: number } | null {
  const $p = state.doc.resolve(pos);
  const parent = $p.parent;
  if (!parent.inlineContent) return null;
  let block: unknown = parent.attrs.id, heading = false;
  if (parent.type.name === "clause_heading") {
    block = $p.node($p.depth - 1).attrs.id;
    heading = true;
  }
  if (typeof block !== "string") return null;
  let offset = 0;
  const index = $p.index();
  for (let i = 0; i < index; i++) {
    const c = parent.child(i);
    offset += c.isText ? c.text!.length : 1;
  }
  if ($p.textOffset) offset += $p.textOffset;
  return { block, heading, offset };
}

/** The term whose definition or one of whose uses holds the selection. */
export function termAt(state: EditorState, terms: readonly Term[] | null | undefined): Term | null {
  if (!Array.isArray(terms) || !terms.length) return null;
  const a = placeOfPos(state, state.selection.from), b = placeOfPos(state, state.selection.to);
  if (!a || !b || a.block !== b.block || a.heading !== b.heading) return null;
  const holds = (p: Term["at"] | undefined) => !!p && p.block === a.block && !!p.heading === a.heading && p.start <= a.offset && b.offset <= p.end;
  for (const t of terms) {
    if (holds(t?.at) || (Array.isArray(t?.found) && t.found.some((f: Found) => holds(f.at)))) return t;
  }
  return null;
}

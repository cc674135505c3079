// Content out of sight. The style sheet lets the browser skip the style, layout, painting and text of
// top-level clauses that are off screen (content-visibility), so that typing in a long contract costs
// about what it costs in a short one: the browser's editing code then walks only what is rendered. The
// skipped clauses need two things from the view, both drawn here as attributes of top-level blocks (in
// the editor, a clause's own are written by the view's painter, the near class by a decoration; see
// `Painter`):
//
// - Footnote numbers. The containment scopes counters to the clause, so the document's footnote counter
//   can neither carry into a clause nor count what is inside it. Each top-level clause therefore carries the
//   number of footnotes before it ("--fn-in"), from which its body starts the counter again, and each other
//   top-level block that holds footnotes carries the same count ("--fn-set"), to which it sets the counter.
//   Every footnote is still counted and drawn by the style sheet's counter, in document order. Clause
//   numbers need nothing: a clause's own increment is not scoped by its own containment, and its body
//   opens the sub-clause scope.
// - The selection. The top-level blocks holding the selection's anchor and head, and the block before and
//   after each, carry the class "ov-near", which keeps them rendered. The class is set in the same view
//   update that sets the selection, so no engine is ever asked to put the caret into a skipped clause. The
//   first and the last block are always rendered, for the keys that go to the document's ends.
//
// A clause that was never rendered takes the height the page estimates from its text ("--cv-h", in em);
// once rendered, the browser keeps its real height.
//
// Opening a long contract, the view first builds only the clauses of the first screens: every other
// top-level clause starts as an empty box of its estimated height (the class "ov-unbuilt"), so the scroll
// bar is about right at once, and is built in slices while the page is idle, a clause coming into view at
// once. The editor's document is the whole contract from the start (find, Ctrl+A, copying and the replica
// see every block); only its drawing waits. The blocks at the selection are never left unbuilt.
import { DOMSerializer, type Node as PMNode } from "prosemirror-model";
import { Mapping, StepMap } from "prosemirror-transform";
import { Plugin, type EditorState } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor, type ViewMutationRecord } from "prosemirror-view";

/** The class of the top-level blocks that stay rendered because the selection is in or beside them. */
export const NEAR_CLASS = "ov-near";
/** The class of a top-level clause whose content is not built yet. */
export const UNBUILT_CLASS = "ov-unbuilt";
/** The class of a footnote that holds footnotes. */
export const HOLDER_CLASS = "fn-holder";

// A clause's text column on a sheet at its full width is 33.35em wide (47.5em less the margins and the
// number column); at 16px Liberation Serif a line holds about 78 characters and is 1.55em high;
// paragraphs are .6em apart, a title .3em above its text. A narrower window wraps sooner: the browser
// corrects the height when the clause is first drawn.
const CHARS_PER_LINE = 78;
const LINE_EM = 1.55;
const BLOCK_GAP_EM = 0.6;
const TITLE_EM = 1.85;

const footnoteCounts = new WeakMap<PMNode, number>();
// Per top-level block: the footnotes in it that hold footnotes, by their place inside the block.
const holdersOf = new WeakMap<PMNode, { from: number; to: number; nested: number }[]>();
const heights = new WeakMap<PMNode, number>();

/** The footnotes inside a node, footnotes inside footnotes included. */
export function footnotesIn(node: PMNode): number {
  let n = footnoteCounts.get(node);
  if (n === undefined) {
    n = 0;
    node.descendants((child) => {
      if (child.type.name === "footnote") n!++;
      return !child.isText;
    });
    footnoteCounts.set(node, n);
  }
  return n;
}

/** The footnotes inside a block that hold footnotes themselves: where they are and how many they hold. */
function holders(block: PMNode): { from: number; to: number; nested: number }[] {
  let out = holdersOf.get(block);
  if (out === undefined) {
    out = [];
    if (footnotesIn(block) > 1) {
      block.descendants((child, pos) => {
        if (child.type.name === "footnote" && footnotesIn(child) > 0) out!.push({ from: pos + 1, to: pos + 1 + child.nodeSize, nested: footnotesIn(child) });
        return !child.isText;
      });
    }
    holdersOf.set(block, out);
  }
  return out;
}

/** About how high (in em) a clause draws: its text blocks' lines and the gaps between blocks. */
export function estimatedHeight(clause: PMNode): number {
  let h = heights.get(clause);
  if (h === undefined) {
    let em = 0;
    clause.descendants((child) => {
      if (child.type.name === "footnote") return false;
      if (child.type.name === "clause_heading") {
        em += TITLE_EM;
        return false;
      }
      if (child.isTextblock) {
        // A guess (table cells wrap sooner but sit side by side): the browser corrects it when the box
        // is first drawn.
        let chars = 0;
        child.forEach((inline) => {
          // A collapsed footnote shows only its number.
          chars += inline.isText ? inline.text!.length : 1;
        });
        em += Math.max(1, Math.ceil(chars / CHARS_PER_LINE)) * LINE_EM + BLOCK_GAP_EM;
        return false;
      }
      return true;
    });
    h = Math.max(1, Math.round(em));
    heights.set(clause, h);
  }
  return h;
}

/**
 * The indices of the top-level blocks that must stay rendered for the selection: those at and beside its
 * anchor and head, and the first and the last block, where Ctrl+Home and Ctrl+End go (chromium puts the
 * caret at the start of a skipped last block instead of its end).
 */
export function nearBlocks(state: EditorState): Set<number> {
  const count = state.doc.childCount;
  const out = new Set<number>([0, Math.max(0, count - 1)]);
  for (const $p of [state.selection.$anchor, state.selection.$head]) {
    // At the top level itself (a gap cursor, a whole block selected) the index is that of the block
    // after the position, and the one before counts as well.
    const at = $p.index(0);
    for (const i of [at - 1, at, at + 1]) if (i >= 0 && i < count) out.add(i);
  }
  return out;
}

/** What gives top-level blocks their colours across a theme change (services/heldcolours.ts). */
export interface Holding {
  readonly version: number;
  /** The class that gives the block of the id its colours, or null. */
  classOf(id: unknown): string | null;
}

/** What a built top-level clause carries for content out of sight: its classes and its style. */
export interface ClauseLook {
  /** The clause's index among the top-level blocks. */
  index: number;
  cls: string | null;
  style: string;
}

/**
 * The classes and style of a top-level clause drawn as the schema says (not waiting to be built). With
 * `painted` (what the painter writes) the near class is left to the view's decorations and the estimated
 * height is always given: it counts only while the clause is not rendered.
 */
function lookOf(node: PMNode, index: number, footnotes: number, isNear: boolean, held: Holding | null, painted = false): ClauseLook {
  let style = `--fn-in: ${footnotes}`;
  if (!isNear || painted) style += `; --cv-h: ${estimatedHeight(node)}em`;
  const heldClass = held?.classOf(node.attrs.id) ?? null;
  const own = isNear && !painted ? NEAR_CLASS : null;
  return { index, cls: own && heldClass ? `${own} ${heldClass}` : own ?? heldClass, style };
}

/**
 * The attributes of the top-level blocks and of the footnotes that hold footnotes, as node decorations.
 * With `painted`, a top-level clause drawn as the schema says gets only the near class here, the rest
 * being written by its view's painter (see `Painter`); those waiting to be built keep theirs.
 */
export function offscreenSet(state: EditorState, near: Set<number> = nearBlocks(state), building: Building | null = null, held: Holding | null = null, painted = false): DecorationSet {
  const decos: Decoration[] = [];
  let footnotes = 0;
  state.doc.forEach((node, offset, index) => {
    const inside = footnotesIn(node);
    // A collapsed footnote hides its text, footnotes in it included, and what is hidden counts for no
    // counter: after such a footnote the style sheet counts those it holds ("--fn-held").
    for (const h of holders(node)) {
      decos.push(Decoration.node(offset + h.from, offset + h.to, { class: HOLDER_CLASS, style: `--fn-held: footnote ${h.nested}` }));
    }
    if (node.type.name === "clause") {
      const isNear = near.has(index);
      const unbuilt = !isNear && !!building?.pending(node);
      if (unbuilt) {
        const look = lookOf(node, index, footnotes, false, held);
        decos.push(Decoration.node(offset, offset + node.nodeSize, { style: look.style, class: look.cls ? `${UNBUILT_CLASS} ${look.cls}` : UNBUILT_CLASS }, UNBUILT));
      } else if (painted) {
        if (isNear) decos.push(Decoration.node(offset, offset + node.nodeSize, { class: NEAR_CLASS }));
      } else {
        const look = lookOf(node, index, footnotes, isNear, held);
        decos.push(Decoration.node(offset, offset + node.nodeSize, look.cls ? { style: look.style, class: look.cls } : { style: look.style }));
      }
    } else {
      // Any other block: the count its footnotes start after, and its colours while a theme change holds the draft.
      const attrs: { style?: string; class?: string } = {};
      if (inside > 0) attrs.style = `--fn-set: ${footnotes}`;
      const heldClass = held?.classOf(node.attrs.id);
      if (heldClass) attrs.class = heldClass;
      if (attrs.style || attrs.class) decos.push(Decoration.node(offset, offset + node.nodeSize, attrs));
    }
    footnotes += inside;
  });
  return DecorationSet.create(state.doc, decos);
}

/**
 * What the painter writes on the top-level clauses drawn as the schema says (`near`: the blocks kept
 * rendered, built whatever the building says), in document order: the footnotes before each, its
 * estimated height and its colours while a theme change holds the draft.
 */
export function clauseLooks(state: EditorState, near: Set<number> = nearBlocks(state), building: Building | null = null, held: Holding | null = null): ClauseLook[] {
  const out: ClauseLook[] = [];
  let footnotes = 0;
  state.doc.forEach((node, _offset, index) => {
    // A clause at the selection is built, even while the building has it still to do.
    if (node.type.name === "clause" && (near.has(index) || !building?.pending(node))) out.push(lookOf(node, index, footnotes, false, held, true));
    footnotes += footnotesIn(node);
  });
  return out;
}

/**
 * The view's decorations for content out of sight: a function of the state that answers the same set
 * while neither the document nor the blocks near the selection change.
 */
export function offscreenDecorations(building: Building | null = null, held: Holding | null = null, painted = false): (state: EditorState) => DecorationSet {
  let doc: PMNode | null = null;
  let near = "";
  let set = DecorationSet.empty;
  return (state) => {
    const nowNear = nearBlocks(state);
    const key = `${[...nowNear].join(",")}/${building?.version ?? 0}/${held?.version ?? 0}`;
    if (state.doc !== doc || key !== near) {
      const moved = key === near && doc ? shifted(set, doc, state.doc, nowNear) : null;
      set = moved ?? offscreenSet(state, nowNear, building, held, painted);
      doc = state.doc;
      near = key;
    }
    return set;
  };
}

/**
 * The set of the document before, moved to the document now, when what changed lies inside blocks at the
 * selection (kept rendered, so without an estimated height) and changed no footnote count: the usual
 * keystroke. Making the set anew costs the browser's library time in the square of the top-level blocks.
 * Null when the set must be made anew.
 */
function shifted(set: DecorationSet, before: PMNode, now: PMNode, near: Set<number>): DecorationSet | null {
  if (before.childCount !== now.childCount) return null;
  const ranges: number[] = [];
  let offset = 0;
  for (let i = 0; i < now.childCount; i++) {
    const a = before.child(i), b = now.child(i);
    if (a !== b) {
      if (!sameOutside(a, b, near.has(i)) || holders(a).length > 0 || holders(b).length > 0 || ranges.length >= 12) return null;
      // The block's inside replaced: its node decoration keeps its ends.
      ranges.push(offset + 1, a.nodeSize - 2, b.nodeSize - 2);
    }
    offset += a.nodeSize;
  }
  if (!ranges.length) return set;
  return set.map(new Mapping([new StepMap(ranges)]), now);
}

/**
 * Whether a top-level block changed from `a` to `b` without changing what the blocks carry: inside a block
 * kept rendered (so without an estimated height), its footnote count the same.
 */
function sameOutside(a: PMNode, b: PMNode, isNear: boolean): boolean {
  return isNear && a.type === b.type && a.attrs === b.attrs && footnotesIn(a) === footnotesIn(b);
}

// ---- the painter ---------------------------------------------------------------------------------------

/**
 * Writes the looks of the top-level clauses drawn as the schema says straight onto their elements, in
 * place of node decorations: the editor library finds the decorations of each top-level block by going
 * through every decoration at the top level, so one decoration per clause costs every view update time
 * in the square of the clauses. Each element's own node view (`PaintedClause`) lets these attribute
 * changes pass. A keystroke inside the blocks at the selection writes nothing.
 */
export class Painter {
  private doc: PMNode | null = null;
  private key = "";
  private readonly written = new WeakMap<Element, { look: string; classes: string[]; props: string[]; heights?: string }>();
  private readonly replaced: MutationObserver | null;

  constructor(private readonly view: EditorView, private readonly building: Building | null = null, private readonly held: Holding | null = null) {
    // The editor's top-level elements added or replaced since the last paint (a block drawn anew).
    this.replaced = typeof MutationObserver === "function" ? new MutationObserver(() => {}) : null;
    this.replaced?.observe(view.dom, { childList: true });
  }

  /** Brings every top-level clause's element to its look, after a view update. */
  paint(): void {
    const view = this.view;
    if ((view as unknown as { isDestroyed?: boolean }).isDestroyed) return this.replaced?.disconnect();
    const state = view.state;
    const near = nearBlocks(state);
    const key = `${this.building?.version ?? 0}/${this.held?.version ?? 0}`;
    const replaced = this.replaced ? this.replaced.takeRecords().length > 0 : true;
    const before = this.doc;
    this.doc = state.doc;
    if (!replaced && key === this.key && before && unchangedLooks(before, state.doc, near)) return;
    this.key = key;
    const byId = new Map<string, Element>();
    for (const el of view.dom.children) {
      const id = el.getAttribute("data-id");
      if (id) byId.set(id, el);
    }
    for (const look of clauseLooks(state, near, this.building, this.held)) {
      const id = state.doc.child(look.index).attrs.id;
      const el = typeof id === "string" ? byId.get(id) : undefined;
      if (el) this.write(el as HTMLElement, look, near.has(look.index));
    }
  }

  /**
   * Writes what differs from what the element carries. A clause at the selection keeps the height it was
   * given: it is rendered, so the estimate does not count, and changing it as the text grows would have
   * the browser style the clause again.
   */
  private write(el: HTMLElement, look: ClauseLook, isNear: boolean): void {
    const had = this.written.get(el);
    const props: [string, string][] = [];
    for (const part of look.style.split(";")) {
      const colon = part.indexOf(":");
      if (colon <= 0) continue;
      const name = part.slice(0, colon).trim();
      const kept = isNear && name === "--cv-h" ? had?.heights : undefined;
      props.push([name, kept ?? part.slice(colon + 1).trim()]);
    }
    const text = `${look.cls ?? ""}|${props.map(([n, v]) => `${n}:${v}`).join(";")}`;
    if (had?.look === text) return;
    const classes = look.cls ? look.cls.split(" ").filter(Boolean) : [];
    for (const c of had?.classes ?? []) if (!classes.includes(c)) el.classList.remove(c);
    for (const c of classes) el.classList.add(c);
    const names = props.map(([n]) => n);
    for (const n of had?.props ?? []) if (!names.includes(n)) el.style.removeProperty(n);
    for (const [n, v] of props) if (el.style.getPropertyValue(n) !== v) el.style.setProperty(n, v);
    this.written.set(el, { look: text, classes, props: names, heights: props.find(([n]) => n === "--cv-h")?.[1] });
  }
}

const painters = new WeakMap<EditorView, Painter>();

/** Makes the painter its view's: it paints now and after every update of the view (see `painterPlugin`). */
export function usePainter(view: EditorView, painter: Painter): void {
  painters.set(view, painter);
  painter.paint();
}

/** Paints the view's clauses now, when it has a painter (after a redraw that changed no state). */
export function paintNow(view: EditorView): void {
  painters.get(view)?.paint();
}

/** The plugin that has the view's painter paint after every update of the view. */
export function painterPlugin(): Plugin {
  return new Plugin({ view: () => ({ update: (view) => paintNow(view) }) });
}

/**
 * Whether the document's top-level blocks changed only in ways that leave every clause's look as it was:
 * inside clauses at the selection (whose height is kept), with the same footnotes.
 */
function unchangedLooks(before: PMNode, now: PMNode, near: Set<number>): boolean {
  if (before === now) return true;
  if (before.childCount !== now.childCount) return false;
  for (let i = 0; i < now.childCount; i++) {
    const a = before.child(i), b = now.child(i);
    if (a !== b && !sameOutside(a, b, near.has(i))) return false;
  }
  return true;
}

/**
 * A top-level clause drawn as the schema says, whose classes and style for content out of sight the
 * painter writes: the editor is not to read those changes as edits.
 */
class PaintedClause implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement | null;

  constructor(private node: PMNode) {
    const spec = DOMSerializer.renderSpec(document, node.type.spec.toDOM!(node));
    this.dom = spec.dom as HTMLElement;
    this.contentDOM = (spec.contentDOM as HTMLElement | undefined) ?? null;
  }

  update(node: PMNode, decorations: readonly Decoration[]): boolean {
    if (node.type !== this.node.type || !sameMarkup(node, this.node) || isUnbuilt(decorations)) return false;
    this.node = node;
    return true;
  }

  ignoreMutation(m: ViewMutationRecord): boolean {
    return m.type === "attributes" && m.target === this.dom;
  }
}

function sameMarkup(a: PMNode, b: PMNode): boolean {
  return a.attrs === b.attrs || a.hasMarkup(b.type, b.attrs, b.marks);
}

// ---- building a long contract in slices --------------------------------------------------------------

/** The spec of the decoration that marks a top-level clause not built yet. */
const UNBUILT = { unbuilt: true };

/** A contract whose clauses all stand within this many screens is built at once. */
const SCREENS_AT_ONCE = 4;
/** The first screens built at once when the contract is longer. */
const SCREENS_FIRST = 2;
/** How long one slice of building may take, in milliseconds (a frame leaves time for a keystroke). */
const SLICE_MS = 8;

/** Without idle callbacks, the most slices the clauses left are built in. */
const SLICES_AT_MOST = 12;

function hasIdleCallbacks(): boolean {
  return typeof (window as unknown as { requestIdleCallback?: unknown }).requestIdleCallback === "function";
}

/** The scrolling element around the editor, if any (else the window scrolls). */
export function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let e = el.parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if (o === "auto" || o === "scroll") return e;
  }
  return null;
}

/** A clause not built yet: its own element, empty, at its estimated height (see the style sheet). */
class UnbuiltClause implements NodeView {
  readonly dom: HTMLElement;

  constructor(private node: PMNode, private readonly building: Building) {
    this.dom = DOMSerializer.renderSpec(document, node.type.spec.toDOM!(node)).dom as HTMLElement;
    this.dom.setAttribute("aria-busy", "true");
    building.observe(this.dom);
  }

  update(node: PMNode, decorations: readonly Decoration[]): boolean {
    if (node.type !== this.node.type || !isUnbuilt(decorations)) return false;
    this.node = node;
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.building.unobserve(this.dom);
  }
}

function isUnbuilt(decorations: readonly Decoration[]): boolean {
  return decorations.some((d) => d.spec === UNBUILT);
}

/**
 * Which top-level clauses of a view are still to be built, and the building of them: slices while the page
 * is idle, from the top down, and at once a clause that comes near the screen. Clauses are known by their
 * id; a clause made or given a new id after opening is built as usual.
 */
export class Building {
  /** Changes whenever clauses are built, so the view's decorations are made again. */
  version = 0;
  /** Milliseconds from start() until every clause was built (null until then). */
  builtIn: number | null = null;
  private readonly ids = new Set<string>();
  private view: EditorView | null = null;
  private observer: IntersectionObserver | null = null;
  private readonly seen = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private idle: number | null = null;
  private startedAt = 0;
  private charsPerSlice = 20000;
  /** The fewest characters a slice builds (where each slice costs the browser a whole frame's work). */
  private leastPerSlice = 2000;
  private finish: () => void = () => {};
  /** Settles when every clause has been built (or the view is gone). */
  readonly done: Promise<void> = new Promise((ok) => (this.finish = ok));

  /**
   * Leaves unbuilt the top-level clauses of a long document below its first screens: those that start
   * more than two screens (of `screenPx`, at `emPx` pixels to the em) down. A document all of whose
   * clauses stand within four screens is built at once.
   */
  plan(doc: PMNode, screenPx: number, emPx: number): void {
    const screenEm = Math.max(1, screenPx / Math.max(1, emPx));
    let top = 0;
    const later: string[] = [];
    doc.forEach((node, _offset, index) => {
      const isClause = node.type.name === "clause";
      if (isClause && top > SCREENS_FIRST * screenEm && index < doc.childCount - 1 && typeof node.attrs.id === "string") later.push(node.attrs.id);
      top += isClause ? estimatedHeight(node) : 2;
    });
    if (top <= SCREENS_AT_ONCE * screenEm) return;
    for (const id of later) this.ids.add(id);
  }

  /** Whether the clause is still to be built. */
  pending(node: PMNode): boolean {
    return this.ids.size > 0 && this.ids.has(node.attrs.id);
  }

  /** How many clauses are still to be built. */
  get left(): number {
    return this.ids.size;
  }

  /**
   * The view's node views for unbuilt clauses (the others are drawn as the schema says); with `painted`,
   * the top-level clauses that are built are the painter's (`PaintedClause`).
   */
  nodeViews(painted = false): { [name: string]: NodeViewConstructor } {
    return {
      clause: (node, view, getPos, decorations) => {
        if (isUnbuilt(decorations)) return new UnbuiltClause(node, this);
        if (painted) {
          const pos = getPos();
          if (pos !== undefined && view.state.doc.resolve(pos).depth === 0) return new PaintedClause(node);
        }
        return null as unknown as NodeView;
      },
    };
  }

  /** Starts building the clauses left unbuilt, in slices. */
  start(view: EditorView): void {
    this.view = view;
    this.startedAt = performance.now();
    if (!this.ids.size) {
      this.settle();
      return;
    }
    if (typeof IntersectionObserver === "function") {
      // A screen ahead of the view and behind it, so that a clause scrolled to is mostly built already.
      this.observer = new IntersectionObserver((entries) => {
        for (const e of entries) {
          const id = e.isIntersecting ? (e.target as HTMLElement).getAttribute("data-id") : null;
          if (id && this.ids.has(id)) this.seen.add(id);
        }
        if (this.seen.size) this.build([...this.seen]);
      }, { root: scrollParent(view.dom), rootMargin: "100% 0px" });
      for (const el of view.dom.querySelectorAll(`:scope > .${UNBUILT_CLASS}`)) this.observer.observe(el);
    }
    if (!hasIdleCallbacks()) {
      // WebKitGTK lays out and counts again after every slice, at a cost that grows with the document: the
      // rest is built in at most SLICES_AT_MOST slices.
      let chars = 0;
      view.state.doc.forEach((node) => {
        if (this.pending(node)) chars += node.content.size;
      });
      this.leastPerSlice = Math.max(this.leastPerSlice, Math.ceil(chars / SLICES_AT_MOST));
      this.charsPerSlice = Math.max(this.charsPerSlice, this.leastPerSlice);
    }
    this.schedule();
  }

  /** Builds every clause left (before something reads the drawing of the whole document). */
  buildAll(): void {
    this.build([...this.ids]);
  }

  observe(el: Element): void {
    this.observer?.observe(el);
  }

  unobserve(el: Element): void {
    this.observer?.unobserve(el);
  }

  private schedule(): void {
    if (this.timer !== null || this.idle !== null || !this.ids.size) return;
    const w = window as unknown as { requestIdleCallback: (f: () => void, o: { timeout: number }) => number };
    if (hasIdleCallbacks()) this.idle = w.requestIdleCallback(() => {
      this.idle = null;
      this.slice();
    }, { timeout: 200 });
    else {
      // Without idle callbacks (WebKitGTK): a slice every 16 ms, so frames and keys come between. (Slices
      // at once drew nothing until all were built; a slice after each frame took twice as long in all.)
      this.timer = setTimeout(() => {
        this.timer = null;
        this.slice();
      }, 16);
    }
  }

  /** One slice: the next clauses from the top, about as many characters as fit in SLICE_MS. */
  private slice(): void {
    const view = this.view;
    if (!view || (view as unknown as { isDestroyed?: boolean }).isDestroyed) return this.settle();
    const ids: string[] = [];
    let chars = 0;
    view.state.doc.forEach((node) => {
      if (chars >= this.charsPerSlice || !this.pending(node)) return;
      ids.push(node.attrs.id);
      chars += node.content.size;
    });
    const t0 = performance.now();
    this.build(ids);
    const took = performance.now() - t0;
    // Whole milliseconds in some engines: a slice under 1 ms says little.
    const most = Math.max(200000, this.leastPerSlice);
    if (took >= 1 && chars > 0) this.charsPerSlice = Math.max(this.leastPerSlice, Math.min(most, Math.round((chars * SLICE_MS) / took)));
    else if (chars > 0) this.charsPerSlice = Math.min(most, this.charsPerSlice * 2);
  }

  private build(ids: readonly string[]): void {
    let changed = false;
    for (const id of ids) {
      if (this.ids.delete(id)) changed = true;
      this.seen.delete(id);
    }
    const view = this.view;
    if (changed && view && !(view as unknown as { isDestroyed?: boolean }).isDestroyed) {
      this.version++;
      // The view draws again with the decorations the version changes; the state is the same.
      view.setProps({});
      paintNow(view);
    }
    if (!this.ids.size) this.settle();
    else this.schedule();
  }

  private settle(): void {
    this.ids.clear();
    this.observer?.disconnect();
    this.observer = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const w = window as unknown as { cancelIdleCallback?: (id: number) => void };
    if (this.idle !== null) w.cancelIdleCallback?.(this.idle);
    this.idle = null;
    if (this.builtIn === null) this.builtIn = performance.now() - this.startedAt;
    this.finish();
  }
}

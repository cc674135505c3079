// The version the redline compares with, as it read, in a read-only pane beside the draft: its own
// numbers and reference texts from its computed view, and what changed since marked on it from the old
// side. The two panes scroll together block by block, by the blocks' ids, so the same clause stays level
// on both sides even where one side has text the other lacks.
import type { Node as PMNode } from "prosemirror-model";
import { EditorState, Plugin, PluginKey } from "prosemirror-state";
import { Decoration, DecorationSet, EditorView } from "prosemirror-view";
import { el } from "./services/dom";
import type { DocView } from "./services/docview";
import { indexOf, rangeOf, statusOf, type Change, type ReviewState } from "./services/review";
import { shownKey, shownPlugin } from "./services/shown";
import { Building, offscreenDecorations } from "./services/offscreen";
import { bylineOf } from "./who";

// ---- the marks on the old side ----------------------------------------------------------------------------

const PHRASE: { [k in Change["kind"]]: string } = {
  insert: "Inserted later", delete: "Deleted since", move: "Moved since", text: "Changed since", format: "Formatting changed since", style: "Style changed since",
};

/** The review state as the old side's marks read it. */
export type MarksOf = Pick<ReviewState, "baseline" | "status" | "changes" | "current">;

/** The marks drawn on the version's text: where each open change was, from the old side. */
export function oldSide(doc: PMNode, r: MarksOf | null): DecorationSet {
  if (!r || !r.baseline || !r.changes.length) return DecorationSet.empty;
  const index = indexOf(doc);
  const out: Decoration[] = [];
  for (const c of r.changes) {
    if (!c || typeof c.id !== "string") continue;
    const s = statusOf(r, c.id);
    if (s === "accepted") continue;
    const held = s === "held";
    const extra = (held ? " rl-held" : "") + (c.id === r.current ? " rl-current" : "");
    let title = PHRASE[c.kind] ?? "Changed since";
    const by = bylineOf(c);
    if (by) title += ` by ${by}`;
    if (held) title += " (held)";
    if (c.detail) title += `: ${c.detail}`;
    const attrs = (cls: string) => ({ class: cls + extra, "data-change": c.id, title });
    const node = (id: string, cls: string) => {
      const hit = index.get(id);
      if (hit) out.push(Decoration.node(hit.pos, hit.pos + hit.node.nodeSize, attrs(cls), { change: c.id }));
    };
    try {
      switch (c.kind) {
        case "text":
        case "format": {
          const at = rangeOf(doc, c.old?.at, index);
          if (!at) break;
          if (at.to > at.from) out.push(Decoration.inline(at.from, at.to, attrs(c.kind === "text" ? "rl-gone" : "rl-fmt"), { change: c.id }));
          else if (c.kind === "text") {
            const a = attrs("rl-gap");
            out.push(Decoration.widget(at.from, () => {
              const gap = document.createElement("span");
              gap.className = a.class;
              gap.setAttribute("data-change", c.id);
              gap.title = a.title;
              return gap;
            }, { side: 0, key: `gap:${c.id}${extra}`, change: c.id, ignoreSelection: true }));
          }
          break;
        }
        case "delete":
          node(c.object, "rl-gone-block");
          break;
        case "move":
          node(c.object, "rl-moved-away");
          break;
        case "style":
          for (const id of [c.object, ...(c.others ?? [])]) node(id, "rl-style");
          break;
        default:
          // An insertion has no old side: the draft shows it.
          break;
      }
    } catch {
      // A change whose record does not fit this version is left unmarked; the list still shows it.
    }
  }
  return DecorationSet.create(doc, out);
}

export const besideKey = new PluginKey<DecorationSet>("ov-beside");

/** The pane's marks plugin: the old side of the review state it is given (meta on `besideKey`). */
export function besidePlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: besideKey,
    state: {
      init: () => DecorationSet.empty,
      apply: (tr, set) => {
        const r = tr.getMeta(besideKey) as MarksOf | null | undefined;
        if (r !== undefined) return oldSide(tr.doc, r);
        return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
      },
    },
    props: { decorations: (state) => besideKey.getState(state) },
  });
}

// ---- scrolling together -------------------------------------------------------------------------------

/** A block of a pane: its id, its top from the top of the pane's content and its height, in pixels. */
export interface Block {
  id: string;
  top: number;
  height: number;
}

/**
 * Where the other pane's reading line belongs for this pane's reading line at content offset `y`; null
 * when the panes have no block in common.
 *
 * The line is placed from the last block at or above it that both panes have: inside that block, at the
 * same fraction of the other's height; below it, at the same fraction of the gap before the next block both
 * have (so a block only this pane has leaves the other pane still, and one only the other pane has is
 * passed over), or level with that next block where the gaps do not compare, or the same distance below
 * the block's end with no shared block after it. Above every shared block, the line keeps level with the
 * first one below.
 */
export function counterpart(here: readonly Block[], there: readonly Block[], y: number): number | null {
  const other = new Map<string, Block>();
  for (const b of there) if (!other.has(b.id)) other.set(b.id, b);
  // The block at y: the last whose top is at or above it.
  let lo = 0, hi = here.length - 1, at = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (here[mid].top <= y) {
      at = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  const nextShared = (from: number): number => {
    for (let i = from; i < here.length; i++) if (other.has(here[i].id)) return i;
    return -1;
  };
  let shared = at;
  while (shared >= 0 && !other.has(here[shared].id)) shared--;
  if (shared >= 0) {
    const a = here[shared], b = other.get(a.id)!;
    const end = a.top + a.height;
    if (y <= end) return b.top + (a.height > 0 ? (y - a.top) / a.height : 0) * b.height;
    const endThere = b.top + b.height;
    const n = nextShared(shared + 1);
    if (n < 0) return endThere + (y - end);
    const next = here[n], nextThere = other.get(next.id)!;
    const gap = next.top - end, gapThere = nextThere.top - endThere;
    if (gap > 0 && gapThere >= 0) return endThere + ((y - end) / gap) * gapThere;
    return nextThere.top - (next.top - y);
  }
  // Above every shared block: level with the first one below, at the same distance above it.
  const n = nextShared(0);
  if (n < 0) return null;
  const next = here[n];
  return other.get(next.id)!.top - (next.top - y);
}

/** The offset of a pane's reading line below its scroll position: a third of the visible height, less near the top. */
export const readingLine = (scrollTop: number, visible: number) => Math.min(scrollTop, visible / 3);

/**
 * The other pane's scroll position for this pane's, given the target offset of the reading line there:
 * near the top the panes start together and come level over the first third of a screen; kept within
 * the other pane's range.
 */
export function alignedTop(scrollTop: number, visible: number, target: number, otherMost: number): number {
  const third = visible / 3;
  const t = third > 0 ? Math.min(1, scrollTop / third) : 1;
  const to = (1 - t) * scrollTop + t * (target - readingLine(scrollTop, visible));
  return Math.max(0, Math.min(otherMost, to));
}

// The blocks panes are aligned by, each carrying its block id.
const BLOCKS = "section.clause[data-id], p[data-id], li[data-id], tr[data-id], figure[data-id], .signatory[data-id]";

/**
 * The top-level blocks to open up into their nested ones for the reading line in top-level block `k` of
 * `level`, so that `counterpart` on the listing gives what it gives with every block opened up: block `k`;
 * when `k` is not shared, those before it back to the first that is (the last shared block at or above the
 * line may be nested in one of them); and the blocks after it up to the first shared one (whose own entry
 * comes before its nested blocks, so it ends the search for the next shared block). Blocks further away
 * cannot be the block at the line, the last shared one above it or the next shared one after it. `shared`
 * says whether the other pane has a block. A nested block whose top-level block is not shared is found in
 * the other pane only where that pane has it in an opened block too.
 */
export function toOpen(level: readonly Block[], k: number, shared: (id: string) => boolean): number[] {
  if (k >= level.length) return [];
  const out: number[] = [];
  if (k >= 0) out.push(k);
  if (k >= 0 && !shared(level[k].id)) {
    for (let i = k - 1; i >= 0; i--) {
      out.push(i);
      if (shared(level[i].id)) break;
    }
  }
  for (let i = k + 1; i < level.length && !shared(level[i].id); i++) out.push(i);
  return out.sort((a, b) => a - b);
}

/** The blocks inside an element (not the element itself), in reading order, their tops from `origin`. */
function nestedBlocks(el: Element, origin: number): Block[] {
  const out: Block[] = [];
  for (const e of el.querySelectorAll<HTMLElement>(BLOCKS)) {
    const id = e.getAttribute("data-id");
    if (!id || e.closest(".footnote")) continue;
    const r = e.getBoundingClientRect();
    out.push({ id, top: r.top - origin, height: r.height });
  }
  return out;
}

/** A top-level block of a pane, with its element. */
interface TopBlock {
  block: Block;
  el: HTMLElement;
}

/**
 * A pane's blocks, measured as they are needed and kept: the top-level blocks (clauses out of sight are
 * not laid out inside, and reading their own boxes does not make them so), and the blocks nested in a
 * top-level block once the reading line needs them, kept as offsets from their block's top for as long as
 * that block keeps its element and its height. Both are read just after the browser laid the page out:
 * the top-level blocks when the pane's content changes size, the nested ones of a block asked for in the
 * first report of a resize observer on it, so that aligning reads no block's position and makes the browser lay
 * out nothing before its time (a clause coming into sight would be laid out at once to be measured).
 */
class PaneBlocks {
  private top: TopBlock[] | null = null;
  private plain: Block[] | null = null;
  private byId = new Map<string, number>();
  private nested = new WeakMap<HTMLElement, { height: number; inner: Block[] }>();
  private origin = 0;
  /** The blocks whose nested blocks are to be measured after the next layout. */
  private readonly asked = new Set<HTMLElement>();
  private readonly later: ResizeObserver | null;

  /** `measured` runs when nested blocks asked for have been measured. */
  constructor(private readonly root: () => HTMLElement | null, private readonly scroller: HTMLElement, measured: () => void = () => {}) {
    this.later = typeof ResizeObserver === "function" ? new ResizeObserver((entries) => {
      this.check();
      for (const e of entries) {
        const el = e.target as HTMLElement;
        this.later?.unobserve(el);
        if (!this.asked.delete(el) || !el.isConnected) continue;
        const i = this.indexOf(el.getAttribute("data-id") ?? "");
        if (i >= 0 && this.level()[i].el === el) this.inside(i);
      }
      measured();
    }) : null;
  }

  /**
   * Whether the blocks nested in top-level block i are measured. When they are not, they are asked for
   * after the next layout; when they were asked for already and no report came (a box of no size), they
   * are measured now.
   */
  ready(i: number): boolean {
    // A block drawn anew since at the same size (a clause built): the new elements measured.
    if (this.level()[i] && !this.level()[i].el.isConnected) this.measure();
    const t = this.level()[i];
    if (!t || this.kept(t) || t.el.getAttribute("data-id") !== t.block.id) return true;
    if (!this.later || this.asked.has(t.el)) {
      this.asked.delete(t.el);
      this.later?.unobserve(t.el);
      this.inside(i);
      return true;
    }
    this.asked.add(t.el);
    this.later.observe(t.el);
    return false;
  }

  /** Stops every measurement asked for. */
  stop(): void {
    this.later?.disconnect();
    this.asked.clear();
  }

  /** Forgets the top-level measurements (and, with `inside`, the nested ones: the content changed). */
  reset(inside = false): void {
    this.top = null;
    if (inside) this.nested = new WeakMap();
  }

  /** Forgets the top-level measurements when a block was drawn anew since (a clause built at the same size). */
  check(): void {
    if (this.top?.some((t) => !t.el.isConnected)) this.top = null;
  }

  /** Measures the top-level blocks again now. */
  measure(): void {
    this.top = null;
    this.level();
  }

  /** The top-level blocks' measurements. */
  blocks(): Block[] {
    if (!this.top || !this.plain) this.plain = this.level().map((t) => t.block);
    return this.plain;
  }

  /** The top-level blocks. */
  level(): TopBlock[] {
    if (this.top) return this.top;
    this.plain = null;
    const root = this.root();
    this.origin = this.scroller.getBoundingClientRect().top - this.scroller.scrollTop;
    this.top = [];
    this.byId.clear();
    if (!root) return this.top;
    for (const el of root.children) {
      if (!(el instanceof HTMLElement)) continue;
      const id = el.getAttribute("data-id");
      if (id && el.matches(BLOCKS)) {
        const r = el.getBoundingClientRect();
        this.byId.set(id, this.top.length);
        this.top.push({ block: { id, top: r.top - this.origin, height: r.height }, el });
      } else if (el.querySelector(BLOCKS)) {
        // A block without an id of its own (a list, a table): its inner blocks stand at the top level.
        for (const b of nestedBlocks(el, this.origin)) {
          this.byId.set(b.id, this.top.length);
          this.top.push({ block: b, el });
        }
      }
    }
    return this.top;
  }

  /** The index of the top-level block at content offset y (the last whose top is at or above it), or -1. */
  at(y: number): number {
    const list = this.level();
    let lo = 0, hi = list.length - 1, at = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].block.top <= y) {
        at = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    return at;
  }

  /** The index of a top-level block by id, or -1. */
  indexOf(id: string): number {
    this.level();
    return this.byId.get(id) ?? -1;
  }

  /** The kept measurement of a top-level block's nested blocks, while it holds. */
  private kept(t: TopBlock): Block[] | null {
    const kept = this.nested.get(t.el);
    return kept && kept.height === t.block.height ? kept.inner : null;
  }

  /** The blocks nested in top-level block i, from its kept measurement when it still holds. */
  private inside(i: number): Block[] {
    const t = this.level()[i];
    if (t.el.getAttribute("data-id") !== t.block.id) return [];
    const kept = this.kept(t);
    if (kept) return kept.map((b) => ({ id: b.id, top: t.block.top + b.top, height: b.height }));
    // Measured from the block's own box now: the pane may have scrolled since its top was read.
    const inner = nestedBlocks(t.el, t.el.getBoundingClientRect().top - t.block.top);
    this.nested.set(t.el, { height: t.block.height, inner: inner.map((b) => ({ id: b.id, top: b.top - t.block.top, height: b.height })) });
    return inner;
  }

  /** The blocks with those top-level blocks opened up into their nested ones. */
  listed(open: ReadonlySet<number>): Block[] {
    const list = this.level();
    const out: Block[] = [];
    list.forEach((t, i) => {
      out.push(t.block);
      if (open.has(i)) for (const b of this.inside(i)) out.push(b);
    });
    return out;
  }
}

// ---- the pane ------------------------------------------------------------------------------------------

export interface BesideHooks {
  /** A change chosen in the pane: select it in the editor. */
  go(change: Change): void;
  /** The pane's Close button. */
  close(): void;
}

type Side = "draft" | "version";

/** What a pane's scrolling remembers: where the code last put it and where it stood at its last event. */
interface Scrolled {
  set: number | null;
  seen: number;
}

/**
 * The version beside the draft. `pane` is its element (shown while open), `draft` the editor's scrolling
 * element, `draftDocOf` the draft's document (its blocks are measured again when it changes). The panes
 * follow each other's scrolling at most once per frame.
 */
export class Beside {
  private view: EditorView | null = null;
  private shownId: string | null = null;
  private changes: readonly Change[] = [];
  private readonly scroller: HTMLElement;
  private readonly scrolled: { [s in Side]: Scrolled } = { draft: { set: null, seen: 0 }, version: { set: null, seen: 0 } };
  private readonly blocks: { [s in Side]: PaneBlocks };
  private draftDoc: unknown = null;
  private frame: number | null = null;
  private from: Side = "draft";
  private readonly resized: ResizeObserver | null;
  private readonly onDraftScroll = () => this.scrolledBy("draft");
  private readonly onVersionScroll = () => this.scrolledBy("version");
  /** Milliseconds each alignment took, for the benchmark (the last 20,000). */
  readonly timings: number[] = [];

  constructor(private readonly pane: HTMLElement, private readonly draft: HTMLElement, private readonly hooks: BesideHooks, private readonly draftDocOf: () => unknown = () => null) {
    this.scroller = pane;
    const measured = () => this.soon();
    this.blocks = {
      draft: new PaneBlocks(() => this.draft.querySelector<HTMLElement>(".ProseMirror"), draft, measured),
      version: new PaneBlocks(() => this.view?.dom ?? null, pane, measured),
    };
    this.resized = typeof ResizeObserver === "function" ? new ResizeObserver((entries) => this.remeasure(entries.map((e) => e.target))) : null;
    pane.addEventListener("click", (e) => {
      const target = (e.target as Element | null)?.closest?.("[data-change]");
      const id = target?.getAttribute("data-change");
      const c = id ? this.changes.find((x) => x.id === id) : undefined;
      if (c) {
        e.preventDefault();
        this.hooks.go(c);
      }
    });
  }

  /** Whether the pane shows a version. */
  get open(): boolean {
    return this.view !== null;
  }

  /** The version id shown, or null. */
  get version(): string | null {
    return this.shownId;
  }

  /** The pane's read-only editor, while open. */
  get editor(): EditorView | null {
    return this.view;
  }

  /** Shows a version: its document and computed view (null: without numbers) under its heading. */
  show(id: string, heading: string, doc: PMNode, docView: DocView | null): void {
    this.hide(false);
    this.shownId = id;
    const close = el("button", { type: "button", class: "beside-close", title: "Back to the draft alone" }, "Close");
    close.addEventListener("click", () => this.hooks.close());
    const head = el("div", { class: "beside-head", title: `${heading}: as it read then. Read only.` }, el("span", { class: "beside-name" }, heading), close);
    const mount = el("div", { class: "beside-sheet" });
    this.pane.replaceChildren(head, mount);
    this.pane.hidden = false;
    const state = EditorState.create({ doc, plugins: [shownPlugin(), besidePlugin()] });
    const building = new Building();
    building.plan(doc, window.innerHeight || 800, parseFloat(getComputedStyle(this.pane).fontSize) || 16);
    const view: EditorView = new EditorView(mount, {
      state,
      editable: () => false,
      attributes: { spellcheck: "false", "aria-label": `${heading}, read only`, "aria-readonly": "true" },
      decorations: offscreenDecorations(building),
      nodeViews: building.nodeViews(),
      dispatchTransaction(tr) {
        view.updateState(view.state.apply(tr));
      },
    });
    building.start(view);
    this.view = view;
    if (docView) view.dispatch(view.state.tr.setMeta(shownKey, { view: docView }));
    this.forget();
    this.scrolled.version = { set: null, seen: 0 };
    this.scrolled.draft.seen = this.draft.scrollTop;
    this.pane.addEventListener("scroll", this.onVersionScroll, { passive: true });
    this.draft.addEventListener("scroll", this.onDraftScroll, { passive: true });
    const content = this.draft.querySelector(".ProseMirror");
    if (this.resized) {
      this.resized.observe(view.dom);
      if (content) this.resized.observe(content);
      this.resized.observe(this.pane);
      this.resized.observe(this.draft);
    }
  }

  /** Draws the marks of the review state on the version. */
  marks(r: MarksOf | null): void {
    this.changes = r?.changes ?? [];
    if (!this.view) return;
    this.view.dispatch(this.view.state.tr.setMeta(besideKey, r));
  }

  /** Closes the pane. */
  hide(empty = true): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.pane.removeEventListener("scroll", this.onVersionScroll);
    this.draft.removeEventListener("scroll", this.onDraftScroll);
    this.resized?.disconnect();
    this.view?.destroy();
    this.view = null;
    this.shownId = null;
    this.forget();
    this.scrolled.draft.set = null;
    if (empty) {
      this.pane.replaceChildren();
      this.pane.hidden = true;
    }
  }

  private forget(): void {
    this.blocks.draft.stop();
    this.blocks.version.stop();
    this.blocks.draft.reset(true);
    this.blocks.version.reset(true);
  }

  /**
   * A pane's content changed size (clauses built or drawn, the window resized): that pane measured again
   * at once, the browser having just laid it out, and kept level at the next frame.
   */
  private remeasure(changed: readonly Element[]): void {
    const draft = changed.some((t) => this.draft.contains(t)), version = changed.some((t) => this.pane.contains(t));
    if (draft) this.blocks.draft.measure();
    if (version && this.view) this.blocks.version.measure();
    this.soon();
  }

  /** Aligns at the next frame, from the pane the reader moved last. */
  private soon(): void {
    if (!this.view || this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.align(this.from);
    });
  }

  /** Puts the other pane level with this one. */
  align(from: Side): void {
    if (!this.view) return;
    const t0 = performance.now();
    const doc = this.draftDocOf();
    if (doc !== this.draftDoc) {
      this.draftDoc = doc;
      this.blocks.draft.reset(true);
    }
    const to: Side = from === "draft" ? "version" : "draft";
    const a = from === "draft" ? this.draft : this.scroller;
    const b = to === "draft" ? this.draft : this.scroller;
    const s = a.scrollTop, h = a.clientHeight;
    const y = s + readingLine(s, h);
    // The top-level blocks the reading line needs are opened up here, and the same blocks in the other
    // pane, so that their nested blocks align too.
    const here = this.blocks[from], there = this.blocks[to];
    const level = here.blocks();
    // A block whose nested blocks are not measured yet in either pane is aligned as a whole this time,
    // and again once they are (after the browser's next layout).
    const openHere = new Set<number>(), openThere = new Set<number>();
    for (const k of toOpen(level, here.at(y), (id) => there.indexOf(id) >= 0)) {
      const j = there.indexOf(level[k].id);
      const ready = [here.ready(k), j < 0 || there.ready(j)];
      if (!ready[0] || !ready[1]) continue;
      openHere.add(k);
      if (j >= 0) openThere.add(j);
    }
    const target = counterpart(here.listed(openHere), there.listed(openThere), y);
    if (target !== null) {
      const most = Math.max(0, b.scrollHeight - b.clientHeight);
      const want = alignedTop(s, h, target, most);
      if (Math.abs(want - b.scrollTop) >= 1) {
        this.scrolled[to].set = want;
        b.scrollTop = want;
      }
    }
    this.timings.push(performance.now() - t0);
    if (this.timings.length > 20000) this.timings.shift();
  }

  /** A scroll event of a pane: the reader's own moves the other pane at the next frame. */
  private scrolledBy(side: Side): void {
    const el = side === "draft" ? this.draft : this.scroller;
    const now = el.scrollTop;
    const s = this.scrolled[side];
    const moved = Math.abs(now - s.seen);
    s.seen = now;
    // Less than a pixel: a web view's echo of the other pane's scrolling, not the reader.
    if (moved < 1) return;
    // Where the code just put it: its own move.
    if (s.set !== null && Math.abs(now - s.set) <= 2) return;
    s.set = null;
    this.from = side;
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.align(this.from);
    });
  }
}

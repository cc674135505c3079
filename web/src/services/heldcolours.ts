// A theme change over a long draft. WebKit styles again every element below one whose inherited custom
// properties change, the content of clauses skipped out of sight included, so putting a theme's colours on
// the root costs time in the size of the whole document. The top-level clauses of the draft far out of
// sight (more than two screens away from the view) are therefore held on the colours they have: in the
// same task as the change, the view gives each of them the theme's properties as they were before, in its
// own style, so that their computed style, and that of everything inside them, stays the same and the
// browser has nothing to do for them. They are let go a few at a time, the nearest first, in the frames
// after the change, and all at once as soon as the view scrolls, the window changes size or the reader
// types or clicks in the draft, so that no clause is ever drawn on the colours of a theme before. A change
// while clauses are still held keeps them on the colours they have.
import type { EditorView } from "prosemirror-view";
import { paintNow } from "./offscreen";

/** A top-level block of the draft: its id and where it stands against the view, in pixels. */
export interface Placed {
  id: string;
  top: number;
  bottom: number;
}

/** How far out of sight, in heights of the view, a clause must stand to be held. */
export const HOLD_SCREENS = 2;
/** How many clauses are let go in one slice. */
export const RELEASED_PER_SLICE = 16;
/** The milliseconds between two slices. */
const SLICE_GAP_MS = 16;

/**
 * The ids of the blocks to hold, the nearest to the view first: those wholly more than `screens` heights of
 * the view above its top or below its bottom (`viewTop` and `viewBottom`).
 */
export function farBlocks(blocks: readonly Placed[], viewTop: number, viewBottom: number, screens = HOLD_SCREENS): string[] {
  const height = Math.max(1, viewBottom - viewTop);
  const above = viewTop - screens * height, below = viewBottom + screens * height;
  const far: { id: string; away: number }[] = [];
  for (const b of blocks) {
    if (!b.id) continue;
    if (b.bottom < above) far.push({ id: b.id, away: viewTop - b.bottom });
    else if (b.top > below) far.push({ id: b.id, away: b.top - viewBottom });
  }
  return far.sort((a, b) => a.away - b.away).map((b) => b.id);
}

/**
 * The style that holds a block on the properties `tokens` (the theme's before the change) and on the
 * inherited properties the style sheet takes from them above the block, with the sheet's colour scheme
 * `scheme`.
 */
export function heldStyle(tokens: readonly (readonly [string, string])[], scheme: string): string {
  const props = tokens.filter(([name]) => /^--[a-z0-9-]+$/.test(name)).map(([name, value]) => `${name}: ${value.replace(/[;{}]/g, "")}`);
  props.push("color: var(--sheet-ink)", "caret-color: var(--sheet-ink)", "accent-color: var(--accent)", `color-scheme: ${scheme === "dark" ? "dark" : "light"}`);
  return props.join("; ");
}

// The held colours of every theme and accent, made once into class rules of a style sheet put on the
// page before anything is drawn, so that holding a clause changes its class only: the browser then styles
// every held clause alike from one rule, and the editor does not write, and later take out property by
// property, a long style of its own on each. A style sheet added or changed later would make WebKit style
// the whole page again; colours without a rule are held by the clause's own style.
const HELD_CLASS = "ov-held-";
const heldClasses = new Map<string, string>();

const heldKey = (tokens: readonly (readonly [string, string])[], scheme: string) => `${scheme === "dark" ? "dark" : "light"}|${tokens.map(([n, v]) => `${n}:${v}`).join(";")}`;

/** The style sheet's text for these colours (the custom properties and the sheet's scheme of each), in order. */
export function heldRules(variants: readonly { tokens: readonly (readonly [string, string])[]; scheme: string }[]): { css: string; classes: Map<string, string> } {
  const classes = new Map<string, string>();
  const rules: string[] = [];
  for (const v of variants) {
    const key = heldKey(v.tokens, v.scheme);
    if (classes.has(key)) continue;
    const cls = `${HELD_CLASS}${classes.size}`;
    classes.set(key, cls);
    const decls = heldStyle(v.tokens, v.scheme).split("; ").map((d) => `${d} !important`).join("; ");
    rules.push(`.ProseMirror > .${cls} { ${decls}; }`);
  }
  return { css: rules.join("\n"), classes };
}

/** Puts the held colours' rules on the page (once; before the draft is drawn). */
export function prepareHeldColours(variants: readonly { tokens: readonly (readonly [string, string])[]; scheme: string }[]): void {
  if (heldClasses.size || typeof document === "undefined" || !document.head) return;
  const { css, classes } = heldRules(variants);
  const sheet = document.createElement("style");
  sheet.id = "ov-held-colours";
  sheet.textContent = css;
  document.head.append(sheet);
  for (const [k, v] of classes) heldClasses.set(k, v);
}

/** The class that holds a clause on these colours, or null when the page has no rule for them. */
export function heldClassOf(tokens: readonly (readonly [string, string])[], scheme: string): string | null {
  return heldClasses.get(heldKey(tokens, scheme)) ?? null;
}

/** The scrolling element around the draft, or null when the window scrolls. */
function scrollerOf(draft: HTMLElement): HTMLElement | null {
  for (let e = draft.parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if (o === "auto" || o === "scroll") return e;
  }
  return null;
}

/** The draft's top-level clauses, placed against the view around them. */
function placedClauses(draft: HTMLElement, scroller: HTMLElement | null): { blocks: Placed[]; top: number; bottom: number } {
  const box = scroller?.getBoundingClientRect();
  const blocks: Placed[] = [];
  for (const child of draft.children) {
    const id = child.getAttribute("data-id");
    if (!id || child.tagName !== "SECTION") continue;
    const r = child.getBoundingClientRect();
    blocks.push({ id, top: r.top, bottom: r.bottom });
  }
  return { blocks, top: box?.top ?? 0, bottom: box?.bottom ?? window.innerHeight };
}

const LET_GO_INSIDE = ["keydown", "beforeinput", "pointerdown", "wheel"] as const;

const attached = new Set<HeldColours>();

/** The clauses of one editor view held across theme changes, read by the view's decorations. */
export class HeldColours {
  /** Changes whenever the clauses held change, so the view's decorations are made again. */
  version = 0;
  /** The held clauses' classes or styles by id, in the order they are let go (the nearest first). */
  private held = new Map<string, { cls: string | null; style: string | null }>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private view: EditorView | null = null;
  private scroller: EventTarget | null = null;
  private readonly letGo = () => this.releaseAll();
  private readonly letGoInside = (e: Event) => {
    if (this.view && e.target instanceof Node && this.view.dom.contains(e.target)) this.releaseAll();
  };

  /** Where the clauses are held: the view whose decorations read this. */
  attach(view: EditorView): void {
    this.view = view;
    attached.add(this);
  }

  /** Whether its view is gone. */
  get gone(): boolean {
    return !this.view || !!(this.view as unknown as { isDestroyed?: boolean }).isDestroyed;
  }

  /** How many clauses are held now. */
  get count(): number {
    return this.held.size;
  }

  /** The style that holds the clause, or null when it is not held or held by a class. */
  styleOf(id: unknown): string | null {
    return typeof id === "string" ? this.held.get(id)?.style ?? null : null;
  }

  /** The class that holds the clause, or null when it is not held or held by its own style. */
  classOf(id: unknown): string | null {
    return typeof id === "string" ? this.held.get(id)?.cls ?? null : null;
  }

  /**
   * Holds the view's clauses far out of sight on `before`, the theme's properties until now, and `scheme`;
   * a clause still held from an earlier change keeps the colours it has, one that came near is let go.
   */
  hold(before: readonly (readonly [string, string])[], scheme: string): void {
    const view = this.live();
    if (!view) return this.releaseAll();
    const scroller = scrollerOf(view.dom);
    const { blocks, top, bottom } = placedClauses(view.dom, scroller);
    const cls = heldClassOf(before, scheme);
    const hold = { cls, style: cls ? null : heldStyle(before, scheme) };
    const next = new Map<string, { cls: string | null; style: string | null }>();
    for (const id of farBlocks(blocks, top, bottom)) next.set(id, this.held.get(id) ?? hold);
    this.held = next;
    if (!next.size) return this.releaseAll();
    this.redraw();
    if (!this.scroller) this.listen(scroller);
    if (this.timer === null && this.frame === null) this.schedule();
  }

  /** Lets every held clause go at once. */
  releaseAll(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.timer = this.frame = null;
    this.unlisten();
    if (!this.held.size) return;
    this.held = new Map();
    this.redraw();
  }

  private live(): EditorView | null {
    const view = this.view;
    if (!view || this.gone || !view.dom.isConnected) return null;
    return view;
  }

  private redraw(): void {
    this.version++;
    // The view draws again with the decorations the version changes; the state is the same.
    const view = this.live();
    if (!view) return;
    view.setProps({});
    paintNow(view);
  }

  /** The next slice, after the next frame has been drawn and a moment more. */
  private schedule(): void {
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.timer = setTimeout(() => {
        this.timer = null;
        const left = [...this.held].slice(RELEASED_PER_SLICE);
        if (!left.length) return this.releaseAll();
        this.held = new Map(left);
        this.redraw();
        this.schedule();
      }, SLICE_GAP_MS);
    });
  }

  private listen(scroller: HTMLElement | null): void {
    this.scroller = scroller ?? window;
    this.scroller.addEventListener("scroll", this.letGo, { passive: true });
    window.addEventListener("resize", this.letGo, { passive: true });
    // Typing, pasting or clicking in the draft may move a clause a long way.
    for (const type of LET_GO_INSIDE) window.addEventListener(type, this.letGoInside, { capture: true, passive: true });
  }

  private unlisten(): void {
    this.scroller?.removeEventListener("scroll", this.letGo);
    this.scroller = null;
    window.removeEventListener("resize", this.letGo);
    for (const type of LET_GO_INSIDE) window.removeEventListener(type, this.letGoInside, { capture: true });
  }
}

/**
 * Applies a theme change (`apply`), the far clauses of every editor view held on `before` and
 * `beforeScheme`, the theme's properties and sheet scheme until now.
 */
export function changeHolding(apply: () => void, before: readonly (readonly [string, string])[], beforeScheme: string): void {
  for (const held of [...attached]) {
    if (held.gone) attached.delete(held);
    else held.hold(before, beforeScheme);
  }
  apply();
}

// A theme change over a long draft. WebKit styles again every element below one whose inherited custom
// properties change, the content of clauses skipped out of sight included, and every child of an element
// whose inherited properties changed, however far out of sight: each top-level clause, with its own style
// (its footnote count and estimated height), costs tens of microseconds on its own. So the draft as a whole
// is held on the colours it has: in the same task as the change, the editor's element gets the theme's
// properties as they were before (a class of the held colours' style sheet), so that its children see no
// change and the browser styles none of them, and its own paper is drawn in the new colours (a second
// class, setting only the paper's own background and shadow, which do not inherit). The top-level blocks
// near the view (within two screens of it) are moved on to the new colours at once, by the new colours'
// class; the others a few at a time, the nearest first, in the frames after the change, once changes have
// stopped for a moment; when every block has the new colours the draft is let go, its classes and the
// blocks' taken away at once, which changes no colour. Everything is let go at once as soon as the view
// scrolls, the window changes size or the reader types or clicks in the draft, so that no block is ever
// drawn on the colours of a theme before. A change while the draft is held keeps it held as it is: the
// blocks near the view move on to the newest colours at once, the others later.
import type { EditorView } from "prosemirror-view";
import { paintNow } from "./offscreen";

/** A top-level block of the draft: its id and where it stands against the view, in pixels. */
export interface Placed {
  id: string;
  top: number;
  bottom: number;
}

/** How far out of sight, in heights of the view, a block must stand to keep its colours after a change a moment. */
export const HOLD_SCREENS = 2;
/** How many blocks are moved on to the new colours in one slice. */
export const RELEASED_PER_SLICE = 16;
/** The milliseconds between two slices. */
const SLICE_GAP_MS = 16;
/**
 * The milliseconds without a change before the blocks far out of sight begin to move on: changes in quick
 * succession (the settings' theme list worked by arrows) move each of them once, to the last colours.
 */
export const QUIET_MS = 250;

/**
 * The ids of the blocks far out of sight, the nearest to the view first: those wholly more than `screens`
 * heights of the view above its top or below its bottom (`viewTop` and `viewBottom`).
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
 * The style that gives an element the properties `tokens` (a theme's) and the inherited properties the
 * style sheet takes from them on the root, with the sheet's colour scheme `scheme`, whatever it inherits.
 */
export function heldStyle(tokens: readonly (readonly [string, string])[], scheme: string): string {
  const props = tokens.filter(([name]) => /^--[a-z0-9-]+$/.test(name)).map(([name, value]) => `${name}: ${value.replace(/[;{}]/g, "")}`);
  props.push("color: var(--sheet-ink)", "caret-color: var(--sheet-ink)", "accent-color: var(--accent)", `color-scheme: ${scheme === "dark" ? "dark" : "light"}`);
  return props.join("; ");
}

// The held colours of every theme and accent, made once into class rules of a style sheet put on the
// page before anything is drawn, so that holding the draft or moving a block on changes a class only: the
// browser then styles them alike from one rule. A style sheet added or changed later would make WebKit
// style the whole page again; a change to colours without a rule is put on the page at once.
const HELD_CLASS = "ov-held-";
/** The class of the held draft's own paper drawn in the colours of the held-colours class of the same number. */
const PAPER_CLASS = "ov-paper-";
const heldClasses = new Map<string, string>();

const heldKey = (tokens: readonly (readonly [string, string])[], scheme: string) => `${scheme === "dark" ? "dark" : "light"}|${tokens.map(([n, v]) => `${n}:${v}`).join(";")}`;

/**
 * The style sheet's text for these colours, in order: for each, the rule of its class (the custom properties
 * and the sheet's scheme) and that of its paper class (the held draft's own paper in them).
 */
export function heldRules(variants: readonly { tokens: readonly (readonly [string, string])[]; scheme: string }[]): { css: string; classes: Map<string, string> } {
  const classes = new Map<string, string>();
  const rules: string[] = [];
  for (const v of variants) {
    const key = heldKey(v.tokens, v.scheme);
    if (classes.has(key)) continue;
    const cls = `${HELD_CLASS}${classes.size}`;
    classes.set(key, cls);
    const decls = heldStyle(v.tokens, v.scheme).split("; ").map((d) => `${d} !important`).join("; ");
    rules.push(`.ProseMirror.${cls}, .ProseMirror > .${cls} { ${decls}; }`);
    rules.push(`.ProseMirror.${paperClassOf(cls)} { ${paperStyle(v.tokens)}; }`);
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

/** The class that gives the draft or a block these colours, or null when the page has no rule for them. */
export function heldClassOf(tokens: readonly (readonly [string, string])[], scheme: string): string | null {
  return heldClasses.get(heldKey(tokens, scheme)) ?? null;
}

/** The class of the held draft's paper in the colours of the held-colours class `cls`. */
export function paperClassOf(cls: string): string {
  return PAPER_CLASS + cls.slice(HELD_CLASS.length);
}

/** The scrolling element around the draft, or null when the window scrolls. */
function scrollerOf(draft: HTMLElement): HTMLElement | null {
  for (let e = draft.parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if (o === "auto" || o === "scroll") return e;
  }
  return null;
}

/** The draft's top-level elements placed against the view around them: those of blocks (with an id) and the others. */
function placedBlocks(draft: HTMLElement, scroller: HTMLElement | null): { blocks: Placed[]; loose: { el: HTMLElement; at: Placed }[]; top: number; bottom: number } {
  const box = scroller?.getBoundingClientRect();
  const blocks: Placed[] = [];
  const loose: { el: HTMLElement; at: Placed }[] = [];
  for (const child of draft.children) {
    const id = child.getAttribute("data-id");
    const r = child.getBoundingClientRect();
    const at = { id: id ?? "", top: r.top, bottom: r.bottom };
    if (id) blocks.push(at);
    else loose.push({ el: child as HTMLElement, at });
  }
  return { blocks, loose, top: box?.top ?? 0, bottom: box?.bottom ?? window.innerHeight };
}

/** A widget of the editor's (drawn for no block, not editable): its element is its own, not the editor's to read. */
const isWidget = (el: HTMLElement) => el.contentEditable === "false" && !el.hasAttribute("data-id");

/** The draft's top-level widgets. */
function widgetsOf(draft: HTMLElement): HTMLElement[] {
  return [...draft.children].filter((el): el is HTMLElement => el instanceof HTMLElement && isWidget(el));
}

const LET_GO_INSIDE = ["keydown", "beforeinput", "pointerdown", "wheel"] as const;

const attached = new Set<HeldColours>();

/** A theme's colours as handed over at a change: its custom properties and its sheet's scheme. */
export interface Colours {
  tokens: readonly (readonly [string, string])[];
  scheme: string;
}

/** The draft of one editor view held across theme changes, read by the view's decorations. */
export class HeldColours {
  /** Changes whenever what is held changes, so the view's decorations are made again. */
  version = 0;
  /** The class holding the draft on the colours it had, or null when nothing is held. */
  private draft: string | null = null;
  /** The class of the draft's own paper in the colours in use. */
  private paper = "";
  /** The class of the colours in use. */
  private now = "";
  /** The blocks moved on to a theme's colours, by id: the class of those colours. */
  private moved = new Map<string, string>();
  /** The blocks still to move on to the colours in use, by id, the nearest to the view first. */
  private pending: string[] = [];
  /** The draft's widgets (no block of their own, the editor leaves their element alone) given the colours in use. */
  private widgets = new Map<HTMLElement, string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private view: EditorView | null = null;
  private scroller: EventTarget | null = null;
  private readonly letGo = () => this.releaseAll();
  private readonly letGoInside = (e: Event) => {
    if (this.view && e.target instanceof Node && this.view.dom.contains(e.target)) this.releaseAll();
  };

  /** Where the draft is held: the view whose decorations read this. */
  attach(view: EditorView): void {
    this.view = view;
    attached.add(this);
  }

  /** Whether its view is gone. */
  get gone(): boolean {
    return !this.view || !!(this.view as unknown as { isDestroyed?: boolean }).isDestroyed;
  }

  /** How many top-level blocks are still on the colours of a theme before. */
  get count(): number {
    return this.draft ? this.pending.length : 0;
  }

  /** The class that gives the block its colours while the draft is held, or null. */
  classOf(id: unknown): string | null {
    return typeof id === "string" ? this.moved.get(id) ?? null : null;
  }

  /**
   * Holds the view's draft on `before`, the theme's colours until now (as it is when already held), and
   * moves the blocks near the view on to `after` at once, the others in the frames after.
   */
  hold(before: Colours, after: Colours): void {
    const view = this.live();
    if (!view) return this.releaseAll();
    const draft = this.draft ?? heldClassOf(before.tokens, before.scheme);
    const now = heldClassOf(after.tokens, after.scheme);
    if (!draft || !now) return this.releaseAll();
    const scroller = scrollerOf(view.dom);
    const { blocks, loose, top, bottom } = placedBlocks(view.dom, scroller);
    // An element near the view that the editor draws as a block without an id cannot be given the new
    // colours ahead of the draft: nothing is held then.
    const near = (at: Placed) => farBlocks([{ ...at, id: "near" }], top, bottom).length === 0;
    if (loose.some(({ el, at }) => !isWidget(el) && near(at))) return this.releaseAll();
    const far = farBlocks(blocks, top, bottom);
    if (!far.length) return this.releaseAll();
    const isFar = new Set(far);
    const moved = new Map<string, string>();
    for (const b of blocks) {
      if (!isFar.has(b.id)) moved.set(b.id, now);
      else if (this.moved.has(b.id)) moved.set(b.id, this.moved.get(b.id)!);
    }
    this.draft = draft;
    this.now = now;
    this.paper = paperClassOf(now);
    this.moved = moved;
    this.pending = far;
    this.paintWidgets(widgetsOf(view.dom));
    this.paintDraft();
    this.redraw();
    if (!this.scroller) this.listen(scroller);
    this.stopSlices();
    this.schedule(QUIET_MS);
  }

  /** Lets the draft and every block go at once: all on the colours in use. */
  releaseAll(): void {
    this.stopSlices();
    this.unlisten();
    this.paintWidgets([]);
    if (!this.draft) return;
    this.draft = null;
    this.moved = new Map();
    this.pending = [];
    this.paintDraft();
    this.redraw();
  }

  private live(): EditorView | null {
    const view = this.view;
    if (!view || this.gone || !view.dom.isConnected) return null;
    return view;
  }

  /**
   * Writes the draft's classes (its held colours, its paper's) on the editor's element itself: given
   * through the editor's attributes, each change would have the editor go through every top-level block.
   * Should the editor write its element's class anew meanwhile, the draft simply takes the colours in use
   * at once, as a change without holding does.
   */
  private paintDraft(): void {
    const dom = this.view?.dom;
    if (!dom) return;
    const want = this.draft ? [this.draft, this.paper] : [];
    for (const c of [...dom.classList]) if ((c.startsWith(HELD_CLASS) || c.startsWith(PAPER_CLASS)) && !want.includes(c)) dom.classList.remove(c);
    for (const c of want) dom.classList.add(c);
  }

  /** Gives these widgets the colours in use (and takes them from any other). */
  private paintWidgets(els: HTMLElement[]): void {
    for (const [el, cls] of this.widgets) if (!els.includes(el) || cls !== this.now) el.classList.remove(cls);
    this.widgets = new Map();
    for (const el of els) {
      el.classList.add(this.now);
      this.widgets.set(el, this.now);
    }
  }

  private redraw(): void {
    this.version++;
    // The view draws again with the decorations the version changes; the state is the same.
    const view = this.live();
    if (!view) return;
    view.setProps({});
    paintNow(view);
  }

  private stopSlices(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.timer = this.frame = null;
  }

  /** The next blocks moved on, after the next frame has been drawn and `wait` milliseconds more. */
  private schedule(wait = SLICE_GAP_MS): void {
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.timer = setTimeout(() => {
        this.timer = null;
        for (const id of this.pending.splice(0, RELEASED_PER_SLICE)) this.moved.set(id, this.now);
        if (!this.pending.length) return this.releaseAll();
        // Widgets drawn anew since (a page's marker moved, say) take the colours in use too.
        const view = this.live();
        if (view) this.paintWidgets(widgetsOf(view.dom));
        this.redraw();
        this.schedule();
      }, wait);
    });
  }

  private listen(scroller: HTMLElement | null): void {
    this.scroller = scroller ?? window;
    this.scroller.addEventListener("scroll", this.letGo, { passive: true });
    window.addEventListener("resize", this.letGo, { passive: true });
    // Typing, pasting or clicking in the draft may move a block a long way.
    for (const type of LET_GO_INSIDE) window.addEventListener(type, this.letGoInside, { capture: true, passive: true });
  }

  private unlisten(): void {
    this.scroller?.removeEventListener("scroll", this.letGo);
    this.scroller = null;
    window.removeEventListener("resize", this.letGo);
    for (const type of LET_GO_INSIDE) window.removeEventListener(type, this.letGoInside, { capture: true });
  }
}

/** The shadow the style sheet draws around the draft's paper, `line` the colour of its 1px line. */
export const paperShadow = (line: string) => `0 0 0 1px ${line}, 0 2px 10px rgb(0 0 0 / 0.08)`;

/**
 * The held draft's own paper in the colours `tokens`: the sheet and the line around it. Written as the
 * paper's own properties, which do not inherit: WebKit styles every child of an element whose custom
 * properties or own style change, even properties its children never see.
 */
export function paperStyle(tokens: readonly (readonly [string, string])[]): string {
  const value = (name: string) => tokens.find(([n]) => n === name)?.[1].replace(/[;{}]/g, "");
  const out: string[] = [];
  const sheet = value("--sheet"), rule = value("--rule");
  if (sheet) out.push(`background-color: ${sheet}`);
  if (rule) out.push(`box-shadow: ${paperShadow(rule)}`);
  return out.join("; ");
}

/**
 * Applies a theme change (`apply`), the draft of every editor view held on `before`, the theme's colours
 * until now, and the blocks near the view moved on to `after`.
 */
export function changeHolding(apply: () => void, before: Colours, after: Colours): void {
  for (const held of [...attached]) {
    if (held.gone) attached.delete(held);
    else held.hold(before, after);
  }
  apply();
}

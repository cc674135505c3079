// A theme change over a long draft. WebKit styles again every element below one whose inherited custom
// properties change, the content of clauses skipped out of sight included, so putting a theme's colours on
// the root costs time in the size of the whole document. The top-level blocks of the draft far out of
// sight (two screens and more away from the view) are therefore held on the colours they have, by a rule
// of their own that gives them the theme's properties as they were before the change; the browser then
// has nothing to do for them at the change. They are let go a few at a time, the nearest first, in the
// frames after it, and all at once as soon as the view scrolls, the window changes size or the reader
// types or clicks, so that no block is ever drawn on the colours of the theme before.


/** A top-level block of the draft: its id and where it stands against the view, in pixels. */
export interface Placed {
  id: string;
  top: number;
  bottom: number;
}

/** How far out of sight, in heights of the view, a block must stand to be held. */
export const HOLD_SCREENS = 2;
/** How many blocks are let go in one frame's slice. */
export const RELEASED_PER_SLICE = 24;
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

/** A CSS string literal of a text. */
function quoted(text: string): string {
  return `"${text.replace(/[\\"]/g, (c) => `\\${c}`).replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

/**
 * The rule that holds the blocks of `ids` on the properties `tokens` (the theme's before the change) and
 * on the inherited properties the style sheet takes from them above the blocks, with the sheet's colour
 * scheme `scheme`. Empty without ids.
 */
export function heldRule(ids: readonly string[], tokens: readonly (readonly [string, string])[], scheme: string): string {
  if (!ids.length) return "";
  const selector = `.ProseMirror > :is(${ids.map((id) => `[data-id=${quoted(id)}]`).join(", ")})`;
  const props = tokens.filter(([name]) => /^--[a-z0-9-]+$/.test(name)).map(([name, value]) => `${name}: ${value.replace(/[;{}]/g, "")}`);
  props.push("color: var(--sheet-ink)", "caret-color: var(--sheet-ink)", "accent-color: var(--accent)", `color-scheme: ${scheme === "dark" ? "dark" : "light"}`);
  return `${selector} { ${props.join("; ")}; }`;
}

/** The draft's top-level blocks with an id, placed against the view around them. */
function placedBlocks(draft: HTMLElement): { blocks: Placed[]; top: number; bottom: number } {
  let top = 0, bottom = window.innerHeight;
  for (let e = draft.parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if (o === "auto" || o === "scroll") {
      const r = e.getBoundingClientRect();
      top = r.top;
      bottom = r.bottom;
      break;
    }
  }
  const blocks: Placed[] = [];
  for (const child of draft.children) {
    const id = child.getAttribute("data-id");
    if (!id) continue;
    const r = child.getBoundingClientRect();
    blocks.push({ id, top: r.top, bottom: r.bottom });
  }
  return { blocks, top, bottom };
}

const LET_GO_ON = ["keydown", "pointerdown", "wheel", "resize"] as const;

/** The holding of far blocks across theme changes, for the draft `draft()` answers (null: none yet). */
export class HeldColours {
  private style: HTMLStyleElement | null = null;
  private held: string[] = [];
  private tokens: readonly (readonly [string, string])[] = [];
  private scheme = "light";
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly letGo = () => this.releaseAll();
  private scroller: EventTarget | null = null;

  constructor(private readonly draft: () => HTMLElement | null) {}

  /** How many blocks are held now. */
  get count(): number {
    return this.held.length;
  }

  /**
   * Applies a theme (`apply`) with the far blocks held on `before`, the properties of the theme in use
   * until now, and `beforeScheme`, its sheet's scheme; without a draft or a theme before, just applies it.
   */
  change(apply: () => void, before: readonly (readonly [string, string])[] | null, beforeScheme: string): void {
    const draft = this.draft();
    // A change while blocks are still held: they go first (they hold colours older than the ones before).
    this.releaseAll();
    if (!draft || !draft.isConnected || !before) {
      apply();
      return;
    }
    const { blocks, top, bottom } = placedBlocks(draft);
    this.held = farBlocks(blocks, top, bottom);
    this.tokens = before;
    this.scheme = beforeScheme;
    if (this.held.length) {
      this.write(draft.ownerDocument);
      this.listen(draft);
      this.schedule();
    }
    apply();
  }

  /** Lets every held block go at once. */
  releaseAll(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.held = [];
    this.style?.remove();
    this.style = null;
    this.unlisten();
  }

  private write(doc: Document): void {
    if (!this.style) {
      this.style = doc.createElement("style");
      this.style.setAttribute("data-held-colours", "");
      doc.head.append(this.style);
    }
    this.style.textContent = heldRule(this.held, this.tokens, this.scheme);
  }

  private schedule(): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      this.held = this.held.slice(RELEASED_PER_SLICE);
      if (!this.held.length || !this.style) return this.releaseAll();
      this.style.textContent = heldRule(this.held, this.tokens, this.scheme);
      this.schedule();
    }, SLICE_GAP_MS);
  }

  private listen(draft: HTMLElement): void {
    let scroller: EventTarget = window;
    for (let e = draft.parentElement; e; e = e.parentElement) {
      const o = getComputedStyle(e).overflowY;
      if (o === "auto" || o === "scroll") {
        scroller = e;
        break;
      }
    }
    this.scroller = scroller;
    scroller.addEventListener("scroll", this.letGo, { passive: true });
    for (const type of LET_GO_ON) window.addEventListener(type, this.letGo, { capture: true, passive: true });
  }

  private unlisten(): void {
    this.scroller?.removeEventListener("scroll", this.letGo);
    this.scroller = null;
    for (const type of LET_GO_ON) window.removeEventListener(type, this.letGo, { capture: true });
  }
}

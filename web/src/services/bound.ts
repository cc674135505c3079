// The clause being edited as a boundary of the browser's layout. A keystroke changes the paragraph at the
// caret, and the browser lays out again from there up through every box whose size might follow: without a
// boundary that is the editor's whole top level, where in a long contract each of hundreds of clauses, even
// one skipped as out of sight, costs the engine a little on every key. A box whose size cannot follow its
// content (size and layout containment, with a set height) stops that walk, so the top-level clause holding
// the selection carries the class "ov-bound" and, as "--ov-bound-h", the height its content takes: the
// browser then lays out only that clause on a key, and the rest of the document again only when the
// clause's height really changes (a line more or less, a paragraph added), which the view writes at once.
//
// The height is the clause's content measured as it lies: the style sheet makes the content of the
// clauses at the selection a formatting context of its own (which draws exactly as before: the clause
// itself is one already, by its containment), so the content's box holds every margin inside it. It is
// measured again whenever the content's box changes size (a line more, the window's width, a font
// arriving, the zoom of the draft): the browser reports it after laying out the next frame and before
// painting it, so the clause is never drawn at a stale height.
import { Plugin, type EditorState } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { NEAR_CLASS, UNBUILT_CLASS } from "./offscreen";

/** The class of the top-level clause at the selection, laid out on its own. */
export const BOUND_CLASS = "ov-bound";
/** The custom property that gives it its height. */
export const BOUND_HEIGHT = "--ov-bound-h";

/** The elements of the top-level clauses holding the selection's anchor and head, where drawn in full. */
function boundTargets(view: EditorView): Set<HTMLElement> {
  const out = new Set<HTMLElement>();
  const { doc, selection } = view.state;
  for (const $p of [selection.$anchor, selection.$head]) {
    // At the top level itself (a gap cursor, a whole block selected) nothing is typed into a clause.
    if ($p.depth < 1 || doc.child($p.index(0)).type.name !== "clause") continue;
    const dom = view.nodeDOM($p.before(1));
    if (dom instanceof HTMLElement && dom.parentNode === view.dom && dom.classList.contains(NEAR_CLASS) && !dom.classList.contains(UNBUILT_CLASS)) {
      out.add(dom);
    }
  }
  return out;
}

function contentOf(el: HTMLElement): HTMLElement | null {
  for (const c of el.children) if (c.classList.contains("clause-content")) return c as HTMLElement;
  return null;
}

/**
 * The block size the clause's content takes, in the clause's own CSS pixels (the interface zoom of a page
 * without a native shell scales what the browser reports), or null when it cannot be read.
 */
function naturalHeight(el: HTMLElement, content: HTMLElement): number | null {
  const own = getComputedStyle(el);
  const cs = getComputedStyle(content);
  const zoom = parseFloat(getComputedStyle(document.documentElement).zoom) || 1;
  let h = content.getBoundingClientRect().height / zoom + (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0);
  if (own.boxSizing === "border-box") {
    for (const side of [own.paddingTop, own.paddingBottom, own.borderTopWidth, own.borderBottomWidth]) h += parseFloat(side) || 0;
  }
  return Number.isFinite(h) && h >= 0 ? h : null;
}

class Bound {
  /** The bound elements, each with its content and the height written. */
  private readonly bound = new Map<HTMLElement, { content: HTMLElement; height: string }>();
  private readonly sizes: ResizeObserver | null;

  constructor(private readonly view: EditorView) {
    this.sizes = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.measureAll()) : null;
    this.update(null);
  }

  update(prev: EditorState | null): void {
    const want = boundTargets(this.view);
    for (const el of [...this.bound.keys()]) if (!want.has(el) || !el.isConnected) this.release(el);
    const changed = prev !== null && prev.doc !== this.view.state.doc;
    for (const el of want) {
      const had = this.bound.get(el);
      if (!had) this.bind(el);
      // Its content's box drawn anew: observed again, and measured. Otherwise the observer tells when the
      // content's size changed, after the browser's layout of the next frame and before it is painted, so
      // a key's own handling never lays out the document below the clause.
      else if (changed && contentOf(el) !== had.content) this.measure(el);
    }
  }

  destroy(): void {
    for (const el of [...this.bound.keys()]) this.release(el);
    this.sizes?.disconnect();
  }

  private bind(el: HTMLElement): void {
    const content = contentOf(el);
    const h = content && naturalHeight(el, content);
    if (!content || h === null) return;
    const height = `${h}px`;
    // The height first, then the containment that makes it count: the clause never draws at another size.
    el.style.setProperty(BOUND_HEIGHT, height);
    el.classList.add(BOUND_CLASS);
    this.bound.set(el, { content, height });
    this.sizes?.observe(content);
  }

  private release(el: HTMLElement): void {
    const had = this.bound.get(el);
    this.bound.delete(el);
    if (had) this.sizes?.unobserve(had.content);
    el.classList.remove(BOUND_CLASS);
    el.style.removeProperty(BOUND_HEIGHT);
  }

  private measure(el: HTMLElement): void {
    const had = this.bound.get(el);
    if (!had) return;
    const content = contentOf(el);
    if (!content) return this.release(el);
    if (content !== had.content) {
      this.sizes?.unobserve(had.content);
      this.sizes?.observe(content);
      had.content = content;
    }
    const h = naturalHeight(el, content);
    if (h === null) return this.release(el);
    const height = `${h}px`;
    if (height === had.height) return;
    had.height = height;
    el.style.setProperty(BOUND_HEIGHT, height);
  }

  private measureAll(): void {
    if ((this.view as unknown as { isDestroyed?: boolean }).isDestroyed) return;
    for (const el of [...this.bound.keys()]) this.measure(el);
  }
}

/** The plugin that keeps the top-level clause at the selection laid out on its own (see above). */
export function boundPlugin(): Plugin {
  return new Plugin({
    view: (view) => {
      const bound = new Bound(view);
      return { update: (_view, prev) => bound.update(prev), destroy: () => bound.destroy() };
    },
  });
}

// The page view: the document's pages as the PDF prints them, drawn by the core's layout engine, or the
// untouched pages of the PDF a document was imported from. Only pages near the visible area are fetched,
// one at a time; each picture is an <img> on an object URL of the page's SVG (never put into the DOM), and
// a picture of an older layout or mode never replaces a newer one.
//
// Drawing a page's SVG takes the main thread a long while (parsing, styling and painting thousands of glyph
// outlines: a tenth of a second or more per page), so fetching keeps out of the way of scrolling: a page
// that leaves the watched area while it waits is not fetched, the next fetch starts only once the scroller
// has come to rest and the picture before it has reached the screen, pages in view go before pages merely
// near it, and a page whose SVG is the same as the one its picture was made of keeps that picture. A live
// page is drawn from a cheaper form of its SVG (pagesvg.ts: its glyphs merged into a few paths), which the
// browser draws in about half the time; an original PDF's page is drawn from its SVG as it came.
//
// Scrolling costs the main thread as little as can be: the boxes take their size from the page's aspect
// ratio alone (the style sheet contains their size and layout), and the visibility observer watches only
// the boxes within a few view heights of the view, not all of them (it computes every watched box's
// intersection in every frame of a scroll). Which boxes are watched is settled when the scroller comes to
// rest, read off the boxes' places then, never in the scroll handler; pictures of pages far from the view
// are let go of at that point too.
import { el } from "./services/dom";
import type { OriginalPdfInfo } from "./bridge";
import type { PageSummary, Position } from "./services/docview";
import { compactGlyphs } from "./pagesvg";

export type PageMode = "live" | "original";

/** How long the scroller must have been still before the next page is fetched, in ms. */
export const SCROLL_REST_MS = 100;
/**
 * Where the browser tells when a scroll has ended: how long a scroll may go on without it before the
 * pages are fetched anyway, in ms (a browser scrolling on its compositor tells the page of a scroll under
 * way only now and then).
 */
const SCROLL_END_MS = 3000;
/** The longest wait for a frame after a picture has loaded (a hidden page draws no frames), in ms. */
const FRAME_WAIT_MS = 100;
/** How far from the view, in view heights, the boxes watched for visibility reach (at least one more than the observer's margin). */
const WATCH_VIEWS = 3;
/** How many pages beyond those near the view keep their pictures once the scroller has come to rest. */
const KEEP_PAGES = 24;

interface Slot {
  box: HTMLElement;
  img: HTMLImageElement;
  epoch: number;
  url: string | null;
  index: number;
  /** The SVG text the picture was made of, kept while the box is near the view (none once it goes out of reach). */
  text: string | null;
  /** The aspect ratio given to the box. */
  ratio: string;
}

/** The page's blocks, each with its position, in `y` order. */
type Placed = { id: string; at: Position }[];

/** The block a click at page point (x, y) lands on, from the page's blocks and the earlier pages'. */
export function blockAt(pages: Placed[], page: number, x: number, y: number): string | null {
  const here = pages[page] ?? [];
  let cand: { id: string; at: Position } | null = null;
  for (const b of here) {
    if (b.at.y > y + 2) break;
    if (!cand || b.at.y > cand.at.y + 1 || (Math.abs(b.at.y - cand.at.y) <= 1 && b.at.x <= x)) cand = b;
  }
  if (cand) return cand.id;
  for (let p = page - 1; p >= 0; p--) {
    const before = pages[p];
    if (before && before.length) return before[before.length - 1].id;
  }
  return here[0]?.id ?? null;
}

export class PageView {
  private readonly head: HTMLElement;
  private readonly title: HTMLElement;
  private readonly switcher: HTMLElement;
  private readonly liveTab: HTMLButtonElement;
  private readonly originalTab: HTMLButtonElement;
  private readonly count: HTMLElement;
  private readonly origin: HTMLElement;
  readonly scroller: HTMLElement;
  private readonly stack: HTMLElement;
  private readonly caret: HTMLElement;
  private readonly observer: IntersectionObserver | null;
  private readonly resized: ResizeObserver | null;
  private slots: Slot[] = [];
  private summary: PageSummary | null = null;
  private original: OriginalPdfInfo | null = null;
  private fetchOriginal: ((page: number) => Promise<string>) | null = null;
  private mode: PageMode = "live";
  private epoch = 0;
  private perPage: Placed[] = [];
  private readonly waiting = new Set<number>();
  private fetching = false;
  private drawn = false;
  private readonly slotOf = new WeakMap<Element, Slot>();
  private lastScroll = -Infinity;
  private scrolling = false;
  private justDrawn = false;
  /** The slots whose boxes the observer watches: those within WATCH_VIEWS view heights of the view when it last came to rest. */
  private readonly watched = new Set<Slot>();
  /** What the caret mark was last put at: block, page, place and layout. */
  private followed = "";
  /** The caret mark's page and its place down the page (a share of the page's height). */
  private caretAt: { slot: Slot; share: number } | null = null;
  private restTimer: ReturnType<typeof setTimeout> | null = null;
  /** The slot whose new picture is loading (its picture is not let go of meanwhile). */
  private loading: Slot | null = null;

  constructor(root: HTMLElement, private readonly svg: (page: number) => Promise<string>, private readonly jump: (id: string) => void) {
    this.title = el("h2", { class: "pages-title" }, "Pages");
    this.liveTab = el("button", { type: "button", role: "tab", class: "pages-mode", "aria-selected": "true" }, "Live");
    this.originalTab = el("button", { type: "button", role: "tab", class: "pages-mode", "aria-selected": "false" }, "Original PDF");
    this.liveTab.addEventListener("click", () => this.setMode("live"));
    this.originalTab.addEventListener("click", () => this.setMode("original"));
    this.switcher = el("div", { class: "pages-switch", role: "tablist", "aria-label": "Page preview mode", hidden: true }, this.liveTab, this.originalTab);
    this.count = el("span", { class: "pages-count" });
    this.head = el("div", { class: "pages-head" }, this.title, this.switcher, this.count);
    this.origin = el("div", { class: "pages-origin", hidden: true });
    this.stack = el("div", { class: "stack" });
    this.scroller = el("div", { class: "scroller pages-scroll", "aria-label": "Pages", tabIndex: 0 }, this.stack);
    this.caret = el("div", { class: "page-caret caret", "aria-hidden": "true" });
    root.append(this.head, this.origin, this.scroller);
    const ends = "onscrollend" in this.scroller;
    // The scroll handler reads nothing of the layout: it notes the time, and the boxes near the view are
    // looked at once the scroller has come to rest.
    this.scroller.addEventListener("scroll", () => {
      this.lastScroll = performance.now();
      this.scrolling = ends;
      this.restTimer ??= setTimeout(() => this.rested(), SCROLL_REST_MS);
    }, { passive: true });
    if (ends) this.scroller.addEventListener("scrollend", () => { this.scrolling = false; });
    this.observer = typeof IntersectionObserver === "function"
      ? new IntersectionObserver((entries) => {
        for (const e of entries) {
          const slot = this.slotOf.get(e.target);
          if (!slot || this.slots[slot.index] !== slot) continue;
          // A page that went out of reach before its turn is not fetched; it is asked for again when it comes back.
          if (e.isIntersecting) this.ask(slot.index);
          else {
            this.waiting.delete(slot.index);
            slot.text = null;
          }
        }
      }, { root: this.scroller, rootMargin: "100% 0px 100% 0px" })
      : null;
    // A scroller shown, hidden or given another width moves the boxes without a scroll.
    this.resized = typeof ResizeObserver === "function" ? new ResizeObserver(() => {
      if (!this.drawn) return;
      this.settle();
      // The boxes' heights follow the width: the mark goes to its place again.
      if (this.caret.isConnected) this.placeCaret();
    }) : null;
    this.resized?.observe(this.scroller);
    this.message("Laying out…");
  }

  currentMode(): PageMode {
    return this.mode;
  }

  hasOriginalPdf(): boolean {
    return this.original !== null;
  }

  /** Attaches the original PDF (or none); with `now`, its pages are shown at once. */
  setOriginalPdf(info: OriginalPdfInfo | null, fetch: ((page: number) => Promise<string>) | null, now = false): void {
    this.original = info && Array.isArray(info.pages) && info.pages.length > 0 ? info : null;
    this.fetchOriginal = this.original ? fetch : null;
    this.switcher.hidden = !this.original;
    this.title.hidden = !!this.original;
    this.origin.textContent = this.original ? `Original: ${this.original.name}` : "";
    if (!this.original) {
      if (this.mode === "original") this.setMode("live");
      else this.showHead();
      return;
    }
    if (now) this.setMode("original");
    else this.showHead();
  }

  setMode(mode: PageMode): void {
    if (mode === "original" && !this.original) return;
    if (mode === this.mode && this.drawn) {
      this.showHead();
      return;
    }
    this.mode = mode;
    this.caret.remove();
    this.waiting.clear();
    if (mode === "original") this.layBoxes(this.original!.pages, false);
    else if (this.summary) this.layBoxes(this.summary.pages, true);
    else {
      this.showHead();
      this.message("Laying out…");
    }
  }

  /** A new layout. */
  update(summary: PageSummary): void {
    this.summary = summary;
    const pages = Array.isArray(summary.pages) ? summary.pages : [];
    this.perPage = pages.map(() => []);
    const positions = summary.positions && typeof summary.positions === "object" ? summary.positions : {};
    for (const [id, at] of Object.entries(positions)) {
      if (!at || !Number.isInteger(at.page) || at.page < 0 || at.page >= pages.length) continue;
      this.perPage[at.page].push({ id, at });
    }
    for (const list of this.perPage) list.sort((a, b) => a.at.y - b.at.y);
    if (this.mode === "live") this.layBoxes(pages, true);
  }

  /** A layout that failed: in live mode the pages give way to the message. */
  failed(message: string): void {
    this.summary = null;
    if (this.mode !== "live") return;
    this.count.textContent = "";
    this.message(message);
  }

  /** Marks the block with the cursor on its page, and brings it into view when it stands near an edge. */
  follow(id: string | null): void {
    const at = id && this.mode === "live" && this.summary?.positions ? this.summary.positions[id] : undefined;
    if (!at || !this.summary) {
      this.followed = "";
      this.caret.remove();
      return;
    }
    const slot = this.slots[at.page];
    const size = this.summary.pages[at.page];
    if (!slot || !size) return;
    // The same block at the same place of the same layout (typing inside a block): the mark stands where it
    // is, and the layout is not read.
    const key = `${id}/${at.page}/${at.y}/${this.epoch}`;
    if (key === this.followed && this.caret.parentElement === this.stack) return;
    this.followed = key;
    this.caretAt = { slot, share: at.y / size[1] };
    this.placeCaret();
    const view = this.scroller.getBoundingClientRect(), c = this.caret.getBoundingClientRect();
    if (c.top < view.top + 24 || c.bottom > view.bottom - 24) {
      this.scroller.scrollTop += c.top - view.top - view.height / 3;
    }
  }

  /**
   * Puts the caret mark beside its page's box, at its share of the page's height. The mark stands in the
   * stack, after the boxes, not inside a page's box: there WebKit drew the page's column again at the
   * frames after each key (30 to 40 ms on a long contract) although nothing in it had changed.
   */
  private placeCaret(): void {
    const at = this.caretAt;
    if (!at || this.slots[at.slot.index] !== at.slot) return;
    const box = at.slot.box;
    this.caret.style.position = "absolute";
    this.caret.style.top = `${box.offsetTop + at.share * box.offsetHeight}px`;
    this.caret.style.left = `${box.offsetLeft - 8}px`;
    if (this.stack.lastElementChild !== this.caret) this.stack.append(this.caret);
  }

  // ---- drawing -------------------------------------------------------------------------------------------

  private showHead(): void {
    const n = this.mode === "original" ? this.original?.pages.length ?? 0 : this.summary?.pages.length ?? 0;
    this.count.textContent = n ? `${n} ${n === 1 ? "page" : "pages"}` : "";
    for (const [b, m] of [[this.liveTab, "live"], [this.originalTab, "original"]] as const) {
      b.setAttribute("aria-selected", String(this.mode === m));
      b.classList.toggle("active", this.mode === m);
    }
    this.origin.hidden = !(this.mode === "original" && this.original);
  }

  private release(slot: Slot): void {
    this.unwatch(slot);
    if (slot.url) URL.revokeObjectURL(slot.url);
    slot.url = null;
    slot.epoch = 0;
    slot.text = null;
  }

  private message(text: string): void {
    for (const s of this.slots) this.release(s);
    this.slots = [];
    this.drawn = false;
    this.waiting.clear();
    this.stack.replaceChildren(el("p", { class: "pages-message" }, text));
  }

  private layBoxes(sizes: readonly [number, number][], clickable: boolean): void {
    this.epoch++;
    this.waiting.clear();
    this.drawn = true;
    this.showHead();
    if (!this.slots.length) this.stack.replaceChildren();
    while (this.slots.length > sizes.length) {
      const s = this.slots.pop()!;
      this.release(s);
      s.box.remove();
    }
    // New boxes go in together, so the stack changes once however many pages there are.
    const added = document.createDocumentFragment();
    sizes.forEach(([w, h], i) => {
      let slot = this.slots[i];
      if (!slot) {
        const img = el("img", { alt: `Page ${i + 1}`, draggable: false, decoding: "async" });
        const box = el("div", { class: "page", "data-page": i }, img, el("span", { class: "page-no" }, String(i + 1)));
        slot = { box, img, epoch: 0, url: null, index: i, text: null, ratio: "" };
        this.slotOf.set(box, slot);
        box.addEventListener("click", (e) => this.clicked(slot!, e));
        this.slots.push(slot);
        added.append(box);
      }
      slot.box.classList.toggle("original-page", !clickable);
      const ratio = w > 0 && h > 0 ? `${w} / ${h}` : "";
      if (ratio !== slot.ratio) {
        slot.box.style.aspectRatio = ratio;
        slot.ratio = ratio;
      }
    });
    this.stack.append(added);
    this.settle();
  }

  // ---- watching the boxes near the view ------------------------------------------------------------------

  private unwatch(slot: Slot): void {
    if (!this.watched.delete(slot)) return;
    this.observer?.unobserve(slot.box);
  }

  /** Called a while after a scroll event: once the scroller is at rest, the boxes near the view are looked at. */
  private rested(): void {
    this.restTimer = null;
    const still = performance.now() - this.lastScroll;
    if (still < SCROLL_REST_MS || (this.scrolling && still < SCROLL_END_MS)) {
      this.restTimer = setTimeout(() => this.rested(), Math.max(SCROLL_REST_MS - still, SCROLL_REST_MS / 2));
      return;
    }
    if (this.drawn) this.settle();
  }

  /**
   * With the scroller at rest (or the boxes laid out anew): watches the boxes within WATCH_VIEWS view
   * heights of the view and no others, asks for the pages near it (those in view first), drops the
   * waiting pages that are no longer near, and lets go of the pictures of pages far from it.
   */
  private settle(): void {
    const near = this.nearView();
    const reach = this.within(WATCH_VIEWS);
    const keep = new Set<Slot>();
    for (let i = reach.from; i < reach.to; i++) keep.add(this.slots[i]);
    for (const slot of [...this.watched]) if (!keep.has(slot)) {
      this.unwatch(slot);
      this.waiting.delete(slot.index);
      slot.text = null;
    }
    for (const slot of keep) if (!this.watched.has(slot)) {
      this.watched.add(slot);
      this.observer?.observe(slot.box);
    }
    const nearSet = new Set(near);
    for (const page of [...this.waiting]) if (!nearSet.has(page)) this.waiting.delete(page);
    for (const page of near) this.ask(page);
    if (!near.length) return;
    const first = Math.min(...near) - KEEP_PAGES, last = Math.max(...near) + KEEP_PAGES;
    for (const slot of this.slots) {
      if (!slot.url || slot === this.loading || (slot.index >= first && slot.index <= last)) continue;
      // A far page's picture (and the browser's drawing of it) goes; the page is fetched again when it comes near.
      URL.revokeObjectURL(slot.url);
      slot.img.removeAttribute("src");
      slot.url = null;
      slot.epoch = 0;
      slot.text = null;
    }
  }

  /**
   * The pages whose boxes are within one view height of the scroller's view: those in view first (top
   * down), then those below it, then those above.
   */
  private nearView(): number[] {
    const view = this.scroller.getBoundingClientRect();
    const from = view.top - view.height, to = view.bottom + view.height;
    const seen: number[] = [], below: number[] = [], above: number[] = [];
    for (let i = this.firstBelow(from); i < this.slots.length; i++) {
      const r = this.slots[i].box.getBoundingClientRect();
      if (r.top >= to) break;
      if (r.bottom <= from) continue;
      (r.bottom <= view.top ? above : r.top >= view.bottom ? below : seen).push(i);
    }
    return [...seen, ...below, ...above];
  }

  /**
   * The first page whose box's bottom stands below `y` (a client coordinate). The boxes stand in page
   * order, one below the other, so it is found by halving.
   */
  private firstBelow(y: number): number {
    let lo = 0, hi = this.slots.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.slots[mid].box.getBoundingClientRect().bottom > y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /** The range of pages (`from` inclusive, `to` exclusive) whose boxes stand within `views` view heights of the view. */
  private within(views: number): { from: number; to: number } {
    const view = this.scroller.getBoundingClientRect();
    const from = this.firstBelow(view.top - views * view.height);
    let to = from;
    while (to < this.slots.length && this.slots[to].box.getBoundingClientRect().top < view.bottom + views * view.height) to++;
    return { from, to };
  }

  /** Whether the page's box stands at least partly inside the scroller's view. */
  private inView(page: number, view: DOMRect): boolean {
    const r = this.slots[page]?.box.getBoundingClientRect();
    return !!r && r.bottom > view.top && r.top < view.bottom && r.height > 0;
  }

  /** The waiting page to fetch next: the first asked for among those in view, else the first asked for. */
  private nextWaiting(): number | null {
    let first: number | null = null;
    const view = this.scroller.getBoundingClientRect();
    for (const page of this.waiting) {
      if (this.inView(page, view)) return page;
      first ??= page;
    }
    return first;
  }

  /**
   * Resolves once the scroller has come to rest (its scroll ended, and still for a while) and the last
   * picture has had a frame to show in.
   */
  private async quiet(): Promise<void> {
    if (this.justDrawn) {
      this.justDrawn = false;
      await new Promise<void>((done) => {
        const late = setTimeout(done, FRAME_WAIT_MS);
        requestAnimationFrame(() => {
          clearTimeout(late);
          setTimeout(done, 0);
        });
      });
    }
    for (;;) {
      const still = performance.now() - this.lastScroll;
      if (still < SCROLL_REST_MS) await new Promise((done) => setTimeout(done, SCROLL_REST_MS - still));
      else if (this.scrolling && still < SCROLL_END_MS) await new Promise((done) => setTimeout(done, SCROLL_REST_MS / 2));
      else return;
    }
  }

  private ask(page: number): void {
    const slot = this.slots[page];
    if (!slot || slot.epoch === this.epoch) return;
    if (this.mode === "live" ? !this.summary : !this.fetchOriginal) return;
    this.waiting.add(page);
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.fetching) return;
    this.fetching = true;
    try {
      while (this.waiting.size) {
        await this.quiet();
        const page = this.nextWaiting();
        if (page === null) break;
        this.waiting.delete(page);
        const epoch = this.epoch;
        const slot = this.slots[page];
        if (!slot || slot.epoch === epoch) continue;
        let text: string;
        try {
          text = this.mode === "original" ? await this.fetchOriginal!(page) : await this.svg(page);
        } catch {
          // Asked again when the page is next seen.
          continue;
        }
        if (epoch !== this.epoch || this.slots[page] !== slot) continue;
        if (slot.url && text === slot.text) {
          // The page drew the same as before: the picture shown is already this layout's.
          slot.epoch = epoch;
          continue;
        }
        // A live page is drawn from the cheaper form of its SVG (the same picture); an original PDF's page as it came.
        const url = URL.createObjectURL(new Blob([this.mode === "original" ? text : compactGlyphs(text)], { type: "image/svg+xml" }));
        // The browser keeps showing the old picture until the new one has loaded.
        this.loading = slot;
        await new Promise<void>((done) => {
          slot.img.onload = slot.img.onerror = () => done();
          slot.img.src = url;
        });
        this.loading = null;
        if (this.slots[page] !== slot) {
          // The box went (fewer pages, or a message) while its picture loaded: nothing keeps this URL.
          URL.revokeObjectURL(url);
          continue;
        }
        if (slot.url) URL.revokeObjectURL(slot.url);
        slot.url = url;
        slot.epoch = epoch;
        slot.text = text;
        this.justDrawn = true;
      }
    } finally {
      this.fetching = false;
    }
  }

  private clicked(slot: Slot, e: MouseEvent): void {
    if (this.mode !== "live" || !this.summary) return;
    const size = this.summary.pages[slot.index];
    if (!size) return;
    const box = slot.box.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return;
    const x = ((e.clientX - box.left) / box.width) * size[0];
    const y = ((e.clientY - box.top) / box.height) * size[1];
    const id = blockAt(this.perPage, slot.index, x, y);
    if (id) this.jump(id);
  }
}

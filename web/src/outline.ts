// The outline: every clause with its number and title, to jump to and to move (by dragging, or by keys).
//
// A long contract has thousands of clauses; drawing a row for each would make every frame of the page
// go through them (WebKit walks the whole drawn tree at each frame after a key). The outline therefore
// draws only the rows in the panel's sight and some on either side, between two spacers that keep the
// tree its full height, and draws the others as the panel scrolls to them. Each row carries its level,
// its place among its siblings and their number, so a screen reader tells the tree as a whole.
import { el, setText } from "./services/dom";
import { platformShown } from "./registry";
import type { Entry } from "./services/docview";

export interface OutlineActions {
  jump(id: string): void;
  move(id: string, side: "before" | "after", target: string): void;
  step(id: string, dir: "up" | "down"): void;
}

export const CLAUSE_TYPE = "application/x-ov-clause";

/** An outline of this many rows or fewer is drawn whole. */
const WHOLE_ROWS = 200;
/** The rows drawn beyond the panel's sight, above and below. */
const BEYOND = 40;

export class Outline {
  private last: string | null = null;
  /** The clauses' ids, titles and depths the rows were made for. */
  private shape: string | null = null;
  private list: Entry[] = [];
  private index = new Map<string, number>();
  /** Each clause's place among its siblings and their number. */
  private places: { at: number; of: number }[] = [];
  /** The rows drawn, by clause id, and the range of the list they show. */
  private drawn = new Map<string, HTMLElement>();
  private from = 0;
  private to = 0;
  private rowHeight = 0;
  private current: string | null = null;
  /** The clause whose row takes the focus when the tree is tabbed into. */
  private focusId: string | null = null;
  private frame = false;
  private readonly tree: HTMLElement;
  private readonly above = el("div", { class: "outline-spacer", "aria-hidden": "true" });
  private readonly below = el("div", { class: "outline-spacer", "aria-hidden": "true" });

  constructor(private readonly root: HTMLElement, private readonly actions: OutlineActions) {
    this.tree = el("div", { class: "outline-tree", role: "tree", "aria-label": "Outline" });
    root.append(this.tree);
    this.scroller().addEventListener("scroll", () => this.redrawSoon(), { passive: true });
    // Shown after being hidden, or given another height: the rows in sight are drawn again.
    if (typeof ResizeObserver === "function") new ResizeObserver(() => this.redrawSoon()).observe(this.scroller());
  }

  /** The element that scrolls the outline. */
  private scroller(): HTMLElement {
    return (this.root.closest("#outline") as HTMLElement | null) ?? this.root;
  }

  /** Where the tree starts in the scroller's content. */
  private treeTop(s: HTMLElement): number {
    return this.tree.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop;
  }

  update(clauses: readonly Entry[]): void {
    const key = JSON.stringify(clauses.map((c) => [c.id, c.number, c.title, c.depth]));
    if (key === this.last) return;
    this.last = key;
    const shape = JSON.stringify(clauses.map((c) => [c.id, c.title, c.depth]));
    const same = shape === this.shape && clauses.length > 0 && this.list.length === clauses.length;
    this.list = [...clauses];
    // New numbers for the same clauses (another numbering style, a clause moved back): only the numbers are written.
    if (same) {
      for (const [id, row] of this.drawn) setText(row.querySelector<HTMLElement>(".outline-number")!, this.list[this.index.get(id)!].number);
      return;
    }
    this.shape = shape;
    const focused = this.focusedId();
    this.index = new Map(this.list.map((c, i) => [c.id, i]));
    this.places = placesOf(this.list);
    this.drawn.clear();
    this.from = this.to = 0;
    if (!this.list.length) {
      this.tree.replaceChildren(el("p", { class: "side-empty" }, `No clauses yet. Press ${platformShown("CmdOrCtrl+Enter")} in the text to start one.`));
      return;
    }
    this.focusId = [focused, this.focusId, this.current].find((id) => id !== null && this.index.has(id)) ?? this.list[0].id;
    this.tree.replaceChildren(this.above, this.below);
    this.draw();
    if (focused) this.drawn.get(focused)?.focus({ preventScroll: true });
  }

  /** The clause whose row has the focus, if one has. */
  private focusedId(): string | null {
    const a = document.activeElement as HTMLElement | null;
    return a && this.tree.contains(a) ? a.closest("[role=treeitem]")?.getAttribute("data-id") ?? null : null;
  }

  private redrawSoon(): void {
    if (this.frame || this.list.length <= WHOLE_ROWS) return;
    this.frame = true;
    requestAnimationFrame(() => {
      this.frame = false;
      this.draw();
    });
  }

  /** The range of rows in the panel's sight and beyond it (the focused row's kept in). */
  private range(): [number, number] {
    const n = this.list.length;
    if (n <= WHOLE_ROWS) return [0, n];
    if (!this.rowHeight) return [0, Math.min(n, 2 * BEYOND)];
    const s = this.scroller();
    const top = s.scrollTop - this.treeTop(s);
    let from = Math.max(0, Math.floor(top / this.rowHeight) - BEYOND);
    let to = Math.min(n, Math.ceil((top + s.clientHeight) / this.rowHeight) + BEYOND);
    const focused = this.focusedId();
    const at = focused ? this.index.get(focused) : undefined;
    if (at !== undefined) {
      from = Math.min(from, at);
      to = Math.max(to, at + 1);
    }
    return [from, Math.max(from, to)];
  }

  /** Draws the rows of the range: those leaving are removed, those coming are made; the others stay. */
  private draw(): void {
    let [from, to] = this.range();
    this.place(from, to);
    if (!this.rowHeight && this.list.length > WHOLE_ROWS) {
      const first = this.drawn.values().next().value as HTMLElement | undefined;
      this.rowHeight = first?.getBoundingClientRect().height ?? 0;
      if (this.rowHeight) {
        [from, to] = this.range();
        this.place(from, to);
      }
    }
  }

  private place(from: number, to: number): void {
    if (from === this.from && to === this.to && this.drawn.size === to - from) return this.spacers();
    for (const [id, row] of this.drawn) {
      const i = this.index.get(id)!;
      if (i < from || i >= to) {
        row.remove();
        this.drawn.delete(id);
      }
    }
    const kept = this.drawn.size > 0 ? [Math.max(from, this.from), Math.min(to, this.to)] : [to, to];
    const firstKept = kept[0] < kept[1] ? this.drawn.get(this.list[kept[0]].id)! : this.below;
    for (let i = from; i < kept[0]; i++) firstKept.before(this.make(i));
    for (let i = Math.max(kept[1], from); i < to; i++) this.below.before(this.make(i));
    this.from = from;
    this.to = to;
    // The tree keeps one row in the tab order: the focused one, else the first drawn.
    const tabbed = this.drawn.get(this.focusId ?? "") ?? this.drawn.get(this.list[from]?.id ?? "");
    for (const row of this.drawn.values()) row.tabIndex = row === tabbed ? 0 : -1;
    this.spacers();
  }

  private spacers(): void {
    const h = this.rowHeight;
    this.above.style.height = `${h * this.from}px`;
    this.below.style.height = `${h * (this.list.length - this.to)}px`;
  }

  /** The row of the list's i-th clause, with its listeners. */
  private make(i: number): HTMLElement {
    const c = this.list[i];
    const title = `Click to go there. Drag, or press ${platformShown("Alt+Shift+Up")} / ${platformShown("Alt+Shift+Down")}, to move the clause.`;
    const { at, of } = this.places[i];
    const row = el("div", {
      class: "outline-row" + (c.id === this.current ? " current" : ""), role: "treeitem", tabIndex: -1, draggable: true,
      "data-id": c.id, "aria-level": (c.depth ?? 0) + 1, "aria-posinset": at, "aria-setsize": of, title,
    }, el("span", { class: "outline-number" }, c.number),
    c.title ? el("span", { class: "outline-title" }, c.title) : el("span", { class: "outline-title untitled" }, "Untitled"));
    if (c.id === this.current) row.setAttribute("aria-current", "true");
    row.style.paddingLeft = `${8 + 14 * Math.max(0, c.depth ?? 0)}px`;
    row.addEventListener("click", () => this.actions.jump(c.id));
    row.addEventListener("keydown", (e) => this.key(e, c.id));
    row.addEventListener("focus", () => {
      this.focusId = c.id;
    });
    row.addEventListener("dragstart", (e) => {
      e.dataTransfer?.setData(CLAUSE_TYPE, c.id);
      const now = this.list[this.index.get(c.id) ?? -1] ?? c;
      e.dataTransfer?.setData("text/plain", `${now.number} ${now.title}`);
      if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
    });
    row.addEventListener("dragover", (e) => {
      if (!e.dataTransfer?.types.includes(CLAUSE_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
    });
    row.addEventListener("drop", (e) => {
      const id = e.dataTransfer?.getData(CLAUSE_TYPE);
      if (!id) return;
      e.preventDefault();
      if (id === c.id) return;
      const box = row.getBoundingClientRect();
      this.actions.move(id, e.clientY < box.top + box.height / 2 ? "before" : "after", c.id);
    });
    this.drawn.set(c.id, row);
    return row;
  }

  private key(e: KeyboardEvent, id: string): void {
    const at = this.index.get(id) ?? -1;
    const n = this.list.length;
    if ((e.key === "ArrowUp" || e.key === "ArrowDown") && e.altKey && e.shiftKey) {
      e.preventDefault();
      this.actions.step(id, e.key === "ArrowUp" ? "up" : "down");
      return;
    }
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      this.actions.jump(id);
      return;
    }
    const to = e.key === "ArrowDown" ? Math.min(n - 1, at + 1) : e.key === "ArrowUp" ? Math.max(0, at - 1)
      : e.key === "Home" ? 0 : e.key === "End" ? n - 1 : -1;
    if (to < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    this.focusAt(to);
  }

  /**
   * The list's i-th row, drawn: the panel scrolls to it first when it is not in the range drawn, or
   * (`inSight`) when it is outside the panel's sight.
   */
  private reveal(i: number, inSight: boolean): HTMLElement | undefined {
    const s = this.scroller();
    if (this.rowHeight && (i < this.from || i >= this.to)) {
      s.scrollTop = Math.max(0, this.treeTop(s) + i * this.rowHeight - s.clientHeight / 3);
      this.draw();
    }
    const row = this.drawn.get(this.list[i]?.id ?? "");
    if (row && inSight) {
      const box = s.getBoundingClientRect(), r = row.getBoundingClientRect();
      if (r.top < box.top + 32 || r.bottom > box.bottom) row.scrollIntoView({ block: "nearest" });
    }
    return row;
  }

  private focusAt(i: number): void {
    const row = this.reveal(i, false);
    if (!row) return;
    this.focusId = this.list[i].id;
    for (const r of this.drawn.values()) r.tabIndex = r === row ? 0 : -1;
    row.focus();
  }

  /** Gives the focus to a clause's row (after a step moved it). */
  focus(id: string): void {
    const i = this.index.get(id);
    if (i !== undefined) this.focusAt(i);
  }

  /** Highlights the clause holding the cursor and brings it into view when it is outside the panel. */
  setCurrent(id: string | null): void {
    if (id === this.current) return;
    const was = this.current ? this.drawn.get(this.current) : undefined;
    was?.classList.remove("current");
    was?.removeAttribute("aria-current");
    this.current = id;
    const i = id === null ? undefined : this.index.get(id);
    if (i === undefined) return;
    const hit = this.reveal(i, true);
    hit?.classList.add("current");
    hit?.setAttribute("aria-current", "true");
  }
}

/** Each entry's place among its siblings (1 on) and how many they are, from the entries' depths in order. */
export function placesOf(list: readonly Entry[]): { at: number; of: number }[] {
  const out: { at: number; of: number }[] = [];
  const groups: number[][] = [];
  const open: { depth: number; group: number }[] = [];
  list.forEach((c, i) => {
    const d = Math.max(0, c.depth ?? 0);
    while (open.length && open[open.length - 1].depth > d) open.pop();
    let group: number;
    if (open.length && open[open.length - 1].depth === d) group = open[open.length - 1].group;
    else {
      group = groups.length;
      groups.push([]);
      open.push({ depth: d, group });
    }
    out.push({ at: groups[group].length + 1, of: 0 });
    groups[group].push(i);
  });
  for (const g of groups) for (const i of g) out[i].of = g.length;
  return out;
}

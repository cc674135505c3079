// The outline: every clause with its number and title, to jump to and to move (by dragging, or by keys).
import { el, setText } from "./services/dom";
import { platformShown } from "./registry";
import type { Entry } from "./services/docview";

export interface OutlineActions {
  jump(id: string): void;
  move(id: string, side: "before" | "after", target: string): void;
  step(id: string, dir: "up" | "down"): void;
}

export const CLAUSE_TYPE = "application/x-ov-clause";

export class Outline {
  private last: string | null = null;
  /** The clauses' ids, titles and depths the rows were built for, and each row's number. */
  private shape: string | null = null;
  private numbers: HTMLElement[] = [];
  private entries = new Map<string, Entry>();
  private current: string | null = null;
  private readonly tree: HTMLElement;

  constructor(private readonly root: HTMLElement, private readonly actions: OutlineActions) {
    this.tree = el("div", { class: "outline-tree", role: "tree", "aria-label": "Outline" });
    root.append(this.tree);
  }

  /** The rows of the tree, in order. */
  private rows(): HTMLElement[] {
    return [...this.tree.querySelectorAll<HTMLElement>("[role=treeitem]")];
  }

  update(clauses: readonly Entry[]): void {
    const key = JSON.stringify(clauses.map((c) => [c.id, c.number, c.title, c.depth]));
    if (key === this.last) return;
    this.last = key;
    this.entries = new Map(clauses.map((c) => [c.id, c]));
    // New numbers for the same clauses (another numbering style, a clause moved back): only the numbers are written.
    const shape = JSON.stringify(clauses.map((c) => [c.id, c.title, c.depth]));
    if (shape === this.shape && clauses.length && this.numbers.length === clauses.length) {
      clauses.forEach((c, i) => {
        setText(this.numbers[i], c.number);
      });
      return;
    }
    this.shape = shape;
    this.numbers = [];
    const focused = (document.activeElement as HTMLElement | null)?.closest?.("[role=treeitem]")?.getAttribute("data-id") ?? null;
    if (!clauses.length) {
      this.tree.replaceChildren(el("p", { class: "side-empty" }, `No clauses yet. Press ${platformShown("CmdOrCtrl+Enter")} in the text to start one.`));
      return;
    }
    const title = `Click to go there. Drag, or press ${platformShown("Alt+Shift+Up")} / ${platformShown("Alt+Shift+Down")}, to move the clause.`;
    const rows = clauses.map((c) => {
      const number = el("span", { class: "outline-number" }, c.number);
      this.numbers.push(number);
      const row = el("div", {
        class: "outline-row" + (c.id === this.current ? " current" : ""), role: "treeitem", tabIndex: -1, draggable: true,
        "data-id": c.id, "aria-level": (c.depth ?? 0) + 1, title,
      }, number,
      c.title ? el("span", { class: "outline-title" }, c.title) : el("span", { class: "outline-title untitled" }, "Untitled"));
      row.style.paddingLeft = `${8 + 14 * Math.max(0, c.depth ?? 0)}px`;
      row.addEventListener("click", () => this.actions.jump(c.id));
      row.addEventListener("keydown", (e) => this.key(e, c.id));
      row.addEventListener("dragstart", (e) => {
        e.dataTransfer?.setData(CLAUSE_TYPE, c.id);
        const now = this.entries.get(c.id) ?? c;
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
      return row;
    });
    const focusRow = rows.find((r) => r.dataset.id === (focused ?? this.current)) ?? rows[0];
    focusRow.tabIndex = 0;
    this.tree.replaceChildren(...rows);
    if (focused) rows.find((r) => r.dataset.id === focused)?.focus();
  }

  private key(e: KeyboardEvent, id: string): void {
    const rows = this.rows();
    const at = rows.findIndex((r) => r.dataset.id === id);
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
    const to = e.key === "ArrowDown" ? Math.min(rows.length - 1, at + 1) : e.key === "ArrowUp" ? Math.max(0, at - 1)
      : e.key === "Home" ? 0 : e.key === "End" ? rows.length - 1 : -1;
    if (to < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    this.focusRow(rows[to]);
  }

  private focusRow(row: HTMLElement | undefined): void {
    if (!row) return;
    for (const r of this.rows()) r.tabIndex = r === row ? 0 : -1;
    row.focus();
  }

  /** Gives the focus to a clause's row (after a step moved it). */
  focus(id: string): void {
    this.focusRow(this.rows().find((r) => r.dataset.id === id));
  }

  /** Highlights the clause holding the cursor and brings it into view when it is outside the panel. */
  setCurrent(id: string | null): void {
    if (id === this.current) return;
    this.current = id;
    let hit: HTMLElement | null = null;
    for (const r of this.rows()) {
      const on = r.dataset.id === id;
      r.classList.toggle("current", on);
      if (on) {
        r.setAttribute("aria-current", "true");
        hit = r;
      } else r.removeAttribute("aria-current");
    }
    if (!hit) return;
    const scroller = this.root.closest("#outline") as HTMLElement | null ?? this.root;
    const box = scroller.getBoundingClientRect(), r = hit.getBoundingClientRect();
    if (r.top < box.top + 32 || r.bottom > box.bottom) hit.scrollIntoView({ block: "nearest" });
  }
}

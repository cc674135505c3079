// The review pill: a small bar on the paper beside the change being reviewed. Reached with Next or
// Previous Change it takes the keys (J K A R H C N E, Escape, Left and Right); moving the cursor into a
// change shows it for the mouse, without the keys.
import type { EditorView } from "prosemirror-view";
import { el } from "./services/dom";
import { changeAt, openInOrder, reviewKey, statusOf, type Change } from "./services/review";
import { bylineOf } from "./who";

export interface PillActions {
  step(dir: 1 | -1): void;
  accept(c: Change): void;
  hold(c: Change): void;
  reject(c: Change): void;
  thread(kind: "comment" | "note"): void;
  undo(): void;
}

const KIND_WORD: { [k: string]: string } = { insert: "Inserted", delete: "Deleted", move: "Moved", text: "Changed", format: "Formatting", style: "Style" };

export class ReviewPill {
  readonly root: HTMLElement;
  private change: Change | null = null;
  private quiet = false;
  private armed = false;
  private frame = false;

  constructor(private readonly view: EditorView, private readonly actions: PillActions, private readonly scroller: HTMLElement) {
    this.root = el("div", { class: "review-pill", role: "toolbar", "aria-label": "Review", tabIndex: -1, hidden: true });
    this.root.addEventListener("keydown", (e) => this.key(e));
    // Pressing a button leaves the text's selection where it is.
    this.root.addEventListener("mousedown", (e) => {
      if ((e.target as HTMLElement).closest("button")) e.preventDefault();
    });
    this.root.addEventListener("focusout", (e) => {
      if (!this.root.contains(e.relatedTarget as Node | null)) this.armed = false;
    });
    document.body.append(this.root);
    scroller.addEventListener("scroll", () => this.placeSoon(), { passive: true });
    window.addEventListener("resize", () => this.placeSoon());
  }

  get shown(): Change | null {
    return this.change;
  }
  get isArmed(): boolean {
    return this.armed;
  }

  /** A text change while the pill is hidden: it stays hidden until the cursor moves. */
  typing(): void {
    if (!this.armed) this.quiet = true;
  }

  /** Shows the pill for the current change and gives it the focus. */
  arm(): void {
    this.armed = true;
    this.update({ force: true });
    if (this.change) this.firstButton()?.focus({ preventScroll: true });
    else this.armed = false;
  }

  update(o: { force?: boolean; typed?: boolean; moved?: boolean } = {}): void {
    const state = this.view.state;
    const r = reviewKey.getState(state);
    let current: Change | null = null;
    if (r?.baseline && r.current && statusOf(r, r.current) !== "accepted") current = r.changes.find((c) => c.id === r.current) ?? null;
    if (o.typed && !this.armed) this.quiet = true;
    if (o.force || o.moved) this.quiet = false;
    const show = o.force || this.armed ? current ?? changeAt(state) : this.quiet ? null : changeAt(state);
    if (!show) {
      if (this.armed) {
        this.armed = false;
        this.view.focus();
      }
      this.change = null;
      this.root.hidden = true;
      return;
    }
    const same = this.change?.id === show.id;
    this.change = show;
    const focusedAt = same ? [...this.root.querySelectorAll("button")].indexOf(document.activeElement as HTMLButtonElement) : -1;
    this.draw(show);
    if (focusedAt >= 0) this.root.querySelectorAll("button")[focusedAt]?.focus({ preventScroll: true });
    else if (this.armed && !this.root.contains(document.activeElement)) this.firstButton()?.focus({ preventScroll: true });
    this.placeSoon();
  }

  private firstButton(): HTMLButtonElement | null {
    return this.root.querySelector<HTMLButtonElement>("button.pill-accept") ?? this.root.querySelector("button");
  }

  private draw(c: Change): void {
    const state = this.view.state;
    const r = reviewKey.getState(state)!;
    const open = openInOrder(state);
    const at = open.findIndex((x) => x.id === c.id);
    const held = statusOf(r, c.id) === "held";
    const by = bylineOf(c);
    const kind = `${KIND_WORD[c.kind] ?? "Changed"}${by ? ` · ${by}` : ""}`;
    const button = (label: string, key: string, cls: string, run: () => void, title = `${label} (${key})`) => {
      const b = el("button", { type: "button", class: cls, title }, label, key.length === 1 ? el("kbd", {}, key) : null);
      b.addEventListener("click", run);
      return b;
    };
    this.root.classList.toggle("held", held);
    this.root.replaceChildren(
      button("‹", "K", "pill-prev", () => this.actions.step(-1), "Previous Change (K)"),
      el("span", { class: "pill-count" }, at >= 0 ? `${at + 1} of ${open.length}` : String(open.length)),
      button("›", "J", "pill-next", () => this.actions.step(1), "Next Change (J)"),
      el("span", { class: "pill-kind", title: kind }, kind),
      button("Accept", "A", "pill-accept", () => this.actions.accept(c)),
      button("Reject", "R", "pill-reject", () => this.actions.reject(c)),
      button(held ? "Release" : "Hold", "H", "pill-hold", () => this.actions.hold(c)),
      button("Counter", "E", "pill-counter", () => this.counter()),
      button("Comment", "C", "pill-comment", () => this.actions.thread("comment")),
      button("Note", "N", "pill-note", () => this.actions.thread("note")),
    );
    this.root.hidden = false;
  }

  /** Back to the text with the change still selected, to be typed over. */
  private counter(): void {
    this.armed = false;
    this.view.focus();
  }

  private key(e: KeyboardEvent): void {
    const mod = e.ctrlKey || e.metaKey;
    if (mod) {
      if (e.key.toLowerCase() === "z" && !e.shiftKey) {
        e.preventDefault();
        e.stopPropagation();
        this.armed = false;
        this.actions.undo();
      }
      return;
    }
    if (e.altKey) return;
    const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const press = (cls: string) => this.root.querySelector<HTMLButtonElement>(`button.${cls}`)?.click();
    switch (k) {
      case "Escape":
        this.armed = false;
        this.view.focus();
        break;
      case "j":
        this.actions.step(1);
        break;
      case "k":
        this.actions.step(-1);
        break;
      case "a":
        press("pill-accept");
        break;
      case "r":
        press("pill-reject");
        break;
      case "h":
        press("pill-hold");
        break;
      case "c":
        press("pill-comment");
        break;
      case "n":
        press("pill-note");
        break;
      case "e":
        press("pill-counter");
        break;
      case "ArrowRight":
      case "ArrowLeft": {
        const buttons = [...this.root.querySelectorAll<HTMLButtonElement>("button")];
        const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const n = buttons.length;
        buttons[(i + (k === "ArrowRight" ? 1 : -1) + n) % n]?.focus({ preventScroll: true });
        break;
      }
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  private placeSoon(): void {
    if (this.frame) return;
    this.frame = true;
    requestAnimationFrame(() => {
      this.frame = false;
      this.place();
    });
  }

  /** Stands the pill just above the change's first line (or under its last), inside the draft's column. */
  place(): void {
    if (!this.change || this.root.hidden) return;
    const col = this.scroller.getBoundingClientRect();
    const boxes: DOMRect[] = [];
    for (const m of this.view.dom.querySelectorAll<HTMLElement>(`[data-change="${CSS.escape(this.change.id)}"]`)) {
      for (const b of m.getClientRects()) if (b.width > 0 || b.height > 0) boxes.push(b);
    }
    const visible = boxes.filter((b) => b.bottom > col.top && b.top < col.bottom);
    if (!visible.length) {
      this.root.style.visibility = "hidden";
      return;
    }
    const zoom = parseFloat(getComputedStyle(document.documentElement).zoom || "1") || 1;
    const first = visible.reduce((a, b) => (b.top < a.top - 1 || (Math.abs(b.top - a.top) <= 1 && b.left < a.left) ? b : a));
    const last = visible.reduce((a, b) => (b.bottom > a.bottom ? b : a));
    this.root.style.maxWidth = `${Math.max(0, col.width - 16) / zoom}px`;
    this.root.style.visibility = "visible";
    const h = this.root.offsetHeight * zoom, w = this.root.offsetWidth * zoom;
    let top = first.top - 6 - h;
    if (top < col.top + 4) top = last.bottom + 6;
    let left = first.left - 6;
    left = Math.min(left, col.right - 8 - w);
    left = Math.max(left, col.left + 8);
    this.root.style.top = `${top / zoom}px`;
    this.root.style.left = `${left / zoom}px`;
  }
}

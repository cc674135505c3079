// The find bar: a small field at the top right of the draft that drives the search, steps through the
// matches and replaces them, one at a time or all at once.
import type { EditorView } from "prosemirror-view";
import { el } from "./services/dom";
import { keysShown } from "./keys";
import {
  MAX_MATCHES, findOf, firstAtOrAfter, goToMatch, onScreen, replaceAll, replaceMatch, scrollBox, setFind, stepMatch,
  widen, type FindOptions,
} from "./services/find";

/** The longest selection that becomes the query when the bar opens. */
const MAX_SELECTED = 200;

export const LOCKED_MATCH = "That match is in a clause locked as agreed, so it is left as it is.";

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** What Replace All says. */
export function replacedText(replaced: number, locked: number): string {
  const left = locked
    ? ` ${locked.toLocaleString()} ${plural(locked, "match", "matches")} in clauses locked as agreed ${plural(locked, "is", "are")} left as ${plural(locked, "it is", "they are")}.`
    : "";
  if (!replaced) return `Nothing replaced.${left}`;
  return `Replaced ${replaced.toLocaleString()} ${plural(replaced, "match", "matches")}.${left} One Undo puts them all back.`;
}

/** What the count reads. */
export function countText(query: string, count: number, current: number): string {
  if (!query) return "";
  if (!count) return "No matches";
  const total = count.toLocaleString() + (count >= MAX_MATCHES ? "+" : "");
  return current >= 0 ? `${(current + 1).toLocaleString()} of ${total}` : total;
}

const icon = (d: string) => {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("class", "glyph");
  svg.setAttribute("width", "16");
  svg.setAttribute("height", "16");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", d);
  svg.append(path);
  return svg;
};

export class FindBar {
  readonly root: HTMLElement;
  private readonly query: HTMLInputElement;
  private readonly replaceWith: HTMLInputElement;
  private readonly count: HTMLElement;
  private readonly toggle: HTMLButtonElement;
  private readonly caseButton: HTMLButtonElement;
  private readonly wordButton: HTMLButtonElement;
  private readonly replaceRow: HTMLElement;
  private options: FindOptions = { matchCase: false, wholeWord: false };
  private origin = 0;
  private listening: EditorView | null = null;
  private readonly onFind = () => this.showCount();

  constructor(private readonly viewOf: () => EditorView | null, place: HTMLElement, private readonly tell: (message: string) => void) {
    const button = (cls: string, title: string, content: Node | string, name?: string) => {
      const b = el("button", { type: "button", class: cls, title, "aria-label": name ?? title }, content);
      // The field keeps the focus.
      b.addEventListener("mousedown", (e) => e.preventDefault());
      return b;
    };
    this.toggle = button("find-toggle", `Replace (${keysShown("CmdOrCtrl+Shift+H")})`, icon("M3 5h8l-2-2M13 11H5l2 2"), "Replace");
    this.toggle.setAttribute("aria-pressed", "false");
    this.query = el("input", { type: "text", class: "find-query", spellcheck: false, autocomplete: "off", title: "Find", "aria-label": "Find", placeholder: "Find" });
    this.query.setAttribute("autocorrect", "off");
    this.count = el("span", { class: "find-count", "aria-live": "polite" });
    this.caseButton = button("find-option", "Match case", "Aa");
    this.wordButton = button("find-option", "Whole words only", "ab");
    for (const b of [this.caseButton, this.wordButton]) b.setAttribute("aria-pressed", "false");
    const prev = button("find-prev", `Previous match (${keysShown("CmdOrCtrl+Shift+G")})`, icon("M4 10l4-4 4 4"));
    const next = button("find-next", `Next match (${keysShown("CmdOrCtrl+G")})`, icon("M4 6l4 4 4-4"));
    const close = button("find-close", "Close (Esc)", icon("M4 4l8 8M12 4l-8 8"));
    this.replaceWith = el("input", { type: "text", class: "find-replace", spellcheck: false, autocomplete: "off", title: "Replace with", "aria-label": "Replace with", placeholder: "Replace with" });
    const one = button("find-replace-one", "Replace this match and go to the next (Return)", "Replace", "Replace");
    const all = button("find-replace-all", `Replace every match (${keysShown("Alt+Enter")})`, "Replace All", "Replace All");
    this.replaceRow = el("div", { class: "find-row replace-row", hidden: true }, this.replaceWith, one, all);
    this.root = el("div", { class: "find-bar", role: "search", "aria-label": "Find in document", hidden: true },
      el("div", { class: "find-row" }, this.toggle, this.query, this.count, this.caseButton, this.wordButton, prev, next, close),
      this.replaceRow);
    place.prepend(this.root);

    this.query.addEventListener("input", () => this.search());
    this.caseButton.addEventListener("click", () => this.option("matchCase", this.caseButton));
    this.wordButton.addEventListener("click", () => this.option("wholeWord", this.wordButton));
    prev.addEventListener("click", () => this.step(-1));
    next.addEventListener("click", () => this.step(1));
    close.addEventListener("click", () => this.close());
    this.toggle.addEventListener("click", () => this.showReplace(!this.root.classList.contains("replacing")));
    one.addEventListener("click", () => this.replaceOne());
    all.addEventListener("click", () => this.replaceEvery());
    this.query.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !e.isComposing) {
        e.preventDefault();
        this.step(e.shiftKey ? -1 : 1);
      } else if (e.key === "Escape") {
        e.preventDefault();
        this.close();
      }
    });
    this.replaceWith.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !e.isComposing) {
        e.preventDefault();
        if (e.altKey) this.replaceEvery();
        else if (e.shiftKey) this.step(-1);
        else this.replaceOne();
      } else if (e.key === "Escape") {
        e.preventDefault();
        this.close();
      }
    });
  }

  get isOpen(): boolean {
    return !this.root.hidden;
  }

  /** Opens the bar; a short one-line selection becomes the query. */
  open(): void {
    const view = this.viewOf();
    if (!view) return;
    const { from, to } = view.state.selection;
    if (from < to) {
      const text = view.state.doc.textBetween(from, to, "\n", "\n");
      if (text.length <= MAX_SELECTED && !text.includes("\n")) this.query.value = text;
    }
    this.origin = from;
    this.root.hidden = false;
    this.listen(view);
    this.query.focus();
    this.query.select();
    this.search();
  }

  /** Opens the bar with its replace row. */
  openReplace(): void {
    const wasOpen = this.root.classList.contains("replacing") && this.isOpen;
    this.open();
    this.showReplace(true);
    if (this.query.value) {
      this.replaceWith.focus();
      if (wasOpen) this.replaceWith.select();
    }
  }

  /** Hides the bar and stops searching; the current match stays selected. */
  close(): void {
    const view = this.viewOf();
    this.showReplace(false, false);
    this.root.hidden = true;
    this.stopListening();
    if (view) {
      setFind(view, "");
      view.focus();
    }
    this.count.textContent = "";
    this.root.classList.remove("none");
  }

  /** The next (1) or previous (-1) match; false when there was no query to go by. */
  step(dir: 1 | -1): boolean {
    const view = this.viewOf();
    if (!view || !this.isOpen || !findOf(view.state).query) return false;
    const i = stepMatch(view.state, dir);
    if (i >= 0) goToMatch(view, i);
    this.showCount();
    return true;
  }

  private listen(view: EditorView): void {
    if (this.listening === view) return;
    this.stopListening();
    this.listening = view;
    view.dom.addEventListener("ov-find", this.onFind);
  }

  private stopListening(): void {
    this.listening?.dom.removeEventListener("ov-find", this.onFind);
    this.listening = null;
  }

  private option(name: keyof FindOptions, b: HTMLButtonElement): void {
    this.options = { ...this.options, [name]: !this.options[name] };
    b.setAttribute("aria-pressed", String(this.options[name]));
    this.search();
  }

  /** Searches at once and makes the first match at or after the origin current, selected. */
  private search(): void {
    const view = this.viewOf();
    if (!view) return;
    const box = scrollBox(view);
    const screen = box ? onScreen(view, box) : null;
    setFind(view, this.query.value, this.options, -1, screen ? widen(screen, view.state.doc.content.size) : null);
    const { matches } = findOf(view.state);
    if (matches.length) {
      const i = firstAtOrAfter(matches, this.origin);
      goToMatch(view, i < matches.length ? i : 0);
    }
    this.showCount();
  }

  private showReplace(on: boolean, focus = true): void {
    this.replaceRow.hidden = !on;
    this.toggle.setAttribute("aria-pressed", String(on));
    this.root.classList.toggle("replacing", on);
    if (!focus || !this.isOpen) return;
    if (on && this.query.value) this.replaceWith.focus();
    else if (!on) this.query.focus();
  }

  private replaceOne(): void {
    const view = this.viewOf();
    if (!view) return;
    const s = findOf(view.state);
    if (!s.query) {
      this.query.focus();
      return;
    }
    if (s.current < 0) {
      this.step(1);
      return;
    }
    if (replaceMatch(view, s.current, this.replaceWith.value) === "locked") this.tell(LOCKED_MATCH);
    this.step(1);
    this.showCount();
  }

  private replaceEvery(): void {
    const view = this.viewOf();
    if (!view) return;
    if (!findOf(view.state).query) {
      this.query.focus();
      return;
    }
    const { replaced, locked } = replaceAll(view, this.replaceWith.value);
    this.tell(replacedText(replaced, locked));
    this.showCount();
  }

  private showCount(): void {
    const view = this.viewOf();
    if (!view) return;
    const s = findOf(view.state);
    this.count.textContent = countText(s.query, s.matches.length, s.current);
    this.root.classList.toggle("none", !!s.query && !s.matches.length);
  }
}

// The sidebar: one panel at a time behind six tabs. The Issues and Terms panels are drawn here from the
// core's view; the Outline by its own module; the Changes, Comments and Deal panels by the modules that own
// them, through `bodies` and `badges`.
import { el } from "./services/dom";
import { platformShown } from "./registry";
import type { Issue, Term } from "./services/docview";
import type { HitKind } from "./services/term";

export const TABS = ["outline", "terms", "issues", "changes", "comments", "deal"] as const;
export type Tab = (typeof TABS)[number];
export const TAB_LABELS: { [t in Tab]: string } = { outline: "Outline", terms: "Terms", issues: "Issues", changes: "Changes", comments: "Comments", deal: "Deal" };

/** What the sidebar asks of the main module. */
export interface SideActions {
  go(place: Issue | { at: Issue["at"] }): void;
  fix(issue: Issue): void;
  fixAllRefs?(issues: Issue[]): void;
  tabChanged(tab: Tab): void;
  term(text: string | null): void;
  hit(i: number): void;
}

/** One listed place of the chosen term. */
export interface HitRow {
  kind: HitKind;
  location: string;
  before: string;
  text: string;
  after: string;
}

const ICONS: { [t in Tab]: string } = { outline: "≡", terms: "“”", issues: "!", changes: "±", comments: "✎", deal: "⧉" };
const FIX_LABELS: { [action: string]: string } = { mark_definition: "Mark as definition", make_reference: "Make cross-reference", remove_lock: "Remove the lock" };
const NO_CORE = "the app's core; the browser preview has none";
const NO_CORE_NOTES: { [t in Tab]?: string } = {
  terms: `Defined terms and issues are checked by ${NO_CORE}.`,
  issues: `Defined terms and issues are checked by ${NO_CORE}.`,
  changes: `Changes since a version are found by ${NO_CORE}.`,
  comments: `Comments are kept with the document by ${NO_CORE}.`,
};
const GROUPS: [Issue["severity"], string][] = [["error", "Errors"], ["warning", "Warnings"], ["info", "Notes"]];

const keyOf = (i: Issue) => `${i.kind}|${i.at?.block}|${i.at?.heading ? 1 : 0}|${i.at?.start}`;

/** Moves the focus among the elements by the arrow keys (up and down), Home and End. */
function arrowFocus(e: KeyboardEvent, items: HTMLElement[]): boolean {
  const at = items.indexOf(document.activeElement as HTMLElement);
  if (at < 0) return false;
  const to = e.key === "ArrowDown" ? Math.min(items.length - 1, at + 1) : e.key === "ArrowUp" ? Math.max(0, at - 1)
    : e.key === "Home" ? 0 : e.key === "End" ? items.length - 1 : -1;
  if (to < 0) return false;
  e.preventDefault();
  items[to].focus();
  return true;
}

export class Side {
  /** The panel of each tab, for the modules that draw it. */
  readonly bodies: { [t in Tab]?: HTMLElement } = {};
  /** The badge of each tab's button. */
  readonly badges: { [t in Tab]?: HTMLElement } = {};
  private readonly buttons = new Map<Tab, HTMLButtonElement>();
  private readonly offered: Tab[];
  private lastIssues: string | null = null;
  private lastTerms: string | null = null;
  private termList: Term[] = [];
  private lang = "en";
  private chosen: string | null = null;
  private hitRows: HitRow[] = [];
  private hitCurrent = -1;
  /** Whether each group of issues is open, once the person opened or closed it. */
  private readonly groupOpen = new Map<string, boolean>();
  private readonly drawnOpen = new Map<string, boolean>();

  constructor(private readonly root: HTMLElement, initial: Tab, private readonly actions: SideActions,
    private readonly withCore: boolean, files: boolean) {
    this.offered = TABS.filter((t) => t !== "deal" || files);
    const list = el("div", { class: "side-tabs", role: "tablist", "aria-label": "Sidebar" });
    this.offered.forEach((t, i) => {
      const badge = el("span", { class: "badge" });
      const b = el("button", {
        type: "button", role: "tab", id: `side-tab-${t}`, "aria-controls": `side-${t}`, "aria-selected": "false",
        title: `${TAB_LABELS[t]} (${platformShown(`CmdOrCtrl+Alt+${i + 1}`)})`,
      }, el("span", { class: "tab-icon", "aria-hidden": "true" }, ICONS[t]), el("span", { class: "tab-label" }, TAB_LABELS[t]), badge);
      b.addEventListener("click", () => this.show(t));
      this.buttons.set(t, b);
      this.badges[t] = badge;
      list.append(b);
    });
    list.addEventListener("keydown", (e) => {
      const tabs = this.offered;
      const at = tabs.findIndex((t) => this.buttons.get(t) === document.activeElement);
      if (at < 0) return;
      const to = e.key === "ArrowRight" ? (at + 1) % tabs.length : e.key === "ArrowLeft" ? (at - 1 + tabs.length) % tabs.length
        : e.key === "Home" ? 0 : e.key === "End" ? tabs.length - 1 : -1;
      if (to < 0) return;
      e.preventDefault();
      this.buttons.get(tabs[to])!.focus();
      this.show(tabs[to]);
    });
    root.prepend(list);
    for (const t of this.offered) {
      const panel = el("section", { class: `side-panel side-${t}`, id: `side-${t}`, role: "tabpanel", "aria-labelledby": `side-tab-${t}`, hidden: true });
      root.append(panel);
      this.bodies[t] = panel;
      const note = NO_CORE_NOTES[t];
      if (!withCore && note) panel.append(el("p", { class: "side-note" }, note));
    }
    this.show(this.has(initial) ? initial : "outline", false);
  }

  has(tab: string): tab is Tab {
    return (this.offered as string[]).includes(tab);
  }

  /** The tab shown. */
  get current(): Tab {
    return this.offered.find((t) => this.buttons.get(t)?.getAttribute("aria-selected") === "true") ?? "outline";
  }

  /** Shows a tab: the other panels hidden, its button selected; `tabChanged` told unless asked not to. */
  show(tab: Tab, notify = true): void {
    if (!this.has(tab)) return;
    for (const t of this.offered) {
      const b = this.buttons.get(t)!;
      b.setAttribute("aria-selected", String(t === tab));
      b.tabIndex = t === tab ? 0 : -1;
      this.bodies[t]!.hidden = t !== tab;
    }
    if (notify) this.actions.tabChanged(tab);
  }

  // ---- issues -------------------------------------------------------------------------------------------

  issues(list: readonly Issue[]): void {
    if (!this.withCore) return;
    const json = JSON.stringify(list);
    if (json === this.lastIssues) return;
    this.lastIssues = json;
    const panel = this.bodies.issues!;
    // A group the person opened or closed since the last drawing keeps its state.
    for (const d of panel.querySelectorAll<HTMLDetailsElement>("details[data-severity]")) {
      const sev = d.getAttribute("data-severity")!;
      if (d.open !== this.drawnOpen.get(sev)) this.groupOpen.set(sev, d.open);
    }
    const focused = (document.activeElement as HTMLElement | null)?.closest?.(".issue-row")?.getAttribute("data-key") ?? null;
    const badge = this.badges.issues!;
    const counted = list.filter((i) => i.severity !== "info").length;
    badge.textContent = counted ? String(counted) : "";
    badge.className = "badge" + (list.length ? ` ${list[0].severity}` : "");
    if (!list.length) {
      panel.replaceChildren(el("p", { class: "side-empty" }, "No issues. References resolve, every defined term is defined before use, and no open placeholders remain."));
      return;
    }
    const out: HTMLElement[] = [];
    const refs = list.filter((i) => i.fix?.action === "make_reference");
    if (refs.length >= 2 && this.actions.fixAllRefs) {
      const all = el("button", { type: "button", class: "fix-all", title: "Replace all plain-text clause references with live auto-renumbering cross-references in one Undo" },
        `Convert All ${refs.length} References to Live Links`);
      all.addEventListener("click", () => this.actions.fixAllRefs?.(refs));
      out.push(all);
    }
    const rows: HTMLElement[] = [];
    for (const [severity, head] of GROUPS) {
      const of = list.filter((i) => i.severity === severity);
      if (!of.length) continue;
      const open = this.groupOpen.get(severity) ?? !(severity === "info" && of.length > 5);
      this.drawnOpen.set(severity, open);
      const group = el("details", { class: `issue-group ${severity}`, open, "data-severity": severity },
        el("summary", {}, `${head} `, el("span", { class: "count" }, String(of.length))));
      group.addEventListener("toggle", () => this.groupOpen.set(severity, group.open));
      for (const issue of of) {
        const row = el("div", { class: `issue issue-row ${severity}`, role: "button", tabIndex: 0, "data-key": keyOf(issue) },
          el("div", { class: "issue-message" }, String(issue.message ?? "")),
          el("div", { class: "issue-location" }, String(issue.location ?? "")));
        const fix = issue.fix ? FIX_LABELS[issue.fix.action] : undefined;
        if (fix) {
          const b = el("button", { type: "button", class: "issue-fix" }, fix);
          b.addEventListener("click", (e) => {
            e.stopPropagation();
            this.actions.fix(issue);
          });
          b.addEventListener("keydown", (e) => e.stopPropagation());
          row.append(b);
        }
        row.addEventListener("click", () => this.actions.go(issue));
        row.addEventListener("keydown", (e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            this.actions.go(issue);
            return;
          }
          arrowFocus(e, rows.filter((r) => (r.closest("details") as HTMLDetailsElement | null)?.open));
        });
        rows.push(row);
        group.append(row);
      }
      out.push(group);
    }
    panel.replaceChildren(...out);
    if (focused) rows.find((r) => r.getAttribute("data-key") === focused)?.focus();
  }

  // ---- terms --------------------------------------------------------------------------------------------

  terms(list: readonly Term[], lang: string): void {
    if (!this.withCore) return;
    const key = JSON.stringify([lang, list.map((t) => [t.text, t.uses, (t.other_case ?? []).length, t.marked, t.location])]);
    if (key === this.lastTerms) return;
    this.lastTerms = key;
    this.lang = lang;
    let collator: Intl.Collator;
    try {
      collator = new Intl.Collator(lang || undefined, { sensitivity: "base" });
    } catch {
      collator = new Intl.Collator(undefined, { sensitivity: "base" });
    }
    this.termList = [...list].sort((a, b) => collator.compare(a.text, b.text));
    if (this.chosen !== null && !this.termList.some((t) => t.text === this.chosen)) this.chosen = null;
    this.drawTerms();
  }

  /** The chosen term's places under its row. */
  termHits(term: string | null, rows: HitRow[], current: number): void {
    this.chosen = term;
    this.hitRows = term === null ? [] : rows;
    this.hitCurrent = current;
    this.drawTerms();
  }

  /** Marks the place gone to and brings it into view. */
  termCurrent(i: number): void {
    this.hitCurrent = i;
    const panel = this.bodies.terms!;
    for (const r of panel.querySelectorAll<HTMLElement>(".hit")) {
      const on = Number(r.dataset.hit) === i;
      r.classList.toggle("current", on);
      if (on) r.setAttribute("aria-current", "true");
      else r.removeAttribute("aria-current");
      if (on) r.scrollIntoView({ block: "nearest" });
    }
    const count = panel.querySelector(".hit-count");
    if (count) count.textContent = this.countText();
  }

  private countText(): string {
    const n = this.hitRows.length;
    return this.hitCurrent >= 0 ? `${this.hitCurrent + 1} of ${n}` : `${n} ${n === 1 ? "place" : "places"}`;
  }

  private drawTerms(): void {
    if (!this.withCore) return;
    const panel = this.bodies.terms!;
    const focusedTerm = (document.activeElement as HTMLElement | null)?.closest?.(".term-row")?.getAttribute("data-term") ?? null;
    if (!this.termList.length) {
      panel.replaceChildren(el("p", { class: "side-empty" }, "No defined terms yet. Write (the “Company”) or “Company” means …, or mark a term as a definition."));
      return;
    }
    const out: HTMLElement[] = [];
    const focusable: HTMLElement[] = [];
    const keys = (e: KeyboardEvent) => {
      if (e.key === "Escape" && this.chosen !== null) {
        e.preventDefault();
        e.stopPropagation();
        this.actions.term(null);
        return;
      }
      arrowFocus(e, focusable);
    };
    for (const t of this.termList) {
      const others = (t.other_case ?? []).length;
      const uses = t.uses === 0 ? "unused" : t.uses === 1 ? "1 use" : `${t.uses} uses`;
      let below = `defined in ${t.location}`;
      if (others) below += ` · ${others} capitalised otherwise`;
      if (!t.marked) below += " · not marked";
      const chosen = t.text === this.chosen;
      const row = el("div", { class: "term-row" + (t.uses === 0 ? " unused" : "") + (chosen ? " chosen" : ""), role: "button", tabIndex: 0, "data-term": t.text, "aria-expanded": String(chosen) },
        el("div", { class: "term-head" }, el("span", { class: "term-text" }, t.text), " ", el("span", { class: "term-uses" }, uses)),
        el("div", { class: "term-where" }, below));
      const choose = () => this.actions.term(chosen ? null : t.text);
      row.addEventListener("click", choose);
      row.addEventListener("keydown", (e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          choose();
          return;
        }
        keys(e);
      });
      focusable.push(row);
      out.push(row);
      if (chosen) out.push(this.placesOf(focusable, keys));
    }
    panel.replaceChildren(...out);
    if (focusedTerm !== null) focusable.find((r) => r.getAttribute("data-term") === focusedTerm)?.focus();
  }

  private placesOf(focusable: HTMLElement[], keys: (e: KeyboardEvent) => void): HTMLElement {
    const box = el("div", { class: "term-places" });
    const n = this.hitRows.length;
    const step = (dir: 1 | -1) => {
      if (!n) return;
      const next = this.hitCurrent < 0 ? (dir > 0 ? 0 : n - 1) : (this.hitCurrent + dir + n) % n;
      this.actions.hit(next);
    };
    const prev = el("button", { type: "button", class: "hit-prev", title: `Previous place (${platformShown("CmdOrCtrl+Shift+G")})`, "aria-label": "Previous place" }, "‹");
    const next = el("button", { type: "button", class: "hit-next", title: `Next place (${platformShown("CmdOrCtrl+G")})`, "aria-label": "Next place" }, "›");
    prev.addEventListener("click", () => step(-1));
    next.addEventListener("click", () => step(1));
    box.append(el("div", { class: "hit-bar" }, el("span", { class: "hit-count" }, this.countText()), prev, next));
    const row = (h: HitRow, i: number) => {
      const r = el("div", { class: `hit ${h.kind}` + (i === this.hitCurrent ? " current" : ""), role: "button", tabIndex: 0, "data-hit": i },
        el("div", { class: "hit-where" }, h.kind === "definition" ? `Definition, ${h.location}` : h.location),
        el("div", { class: "hit-snippet" }, h.before, el("mark", {}, h.text), h.after));
      r.addEventListener("click", () => this.actions.hit(i));
      r.addEventListener("keydown", (e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          this.actions.hit(i);
          return;
        }
        keys(e);
      });
      focusable.push(r);
      return r;
    };
    const indexed = this.hitRows.map((h, i) => ({ h, i }));
    for (const { h, i } of indexed.filter((x) => x.h.kind !== "other")) box.append(row(h, i));
    const others = indexed.filter((x) => x.h.kind === "other");
    if (others.length) {
      box.append(el("div", { class: "hit-others", title: "The same words, capitalised differently: not counted as uses. Often ordinary words; sometimes the defined term written carelessly." },
        `Capitalised otherwise (${others.length})`));
      for (const { h, i } of others) box.append(row(h, i));
    }
    return box;
  }
}

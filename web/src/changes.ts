// The Changes tab: every change since the chosen version, held ones pinned at the top, the rest by clause
// in reading order or triaged by kind, accepted ones folded away at the bottom; Accept, Reject and Hold
// on each row, and the ledger of figures and the lens on qualifiers under the triage.
import { el } from "./services/dom";
import { keysShown } from "./keys";
import { openChanges, statusOf, STYLE_ITSELF, type Change, type ReviewState, type Status } from "./services/review";
import { bylineOf } from "./who";
import { BUCKETS, FIGURE_LABELS, LINE_NAMES, lens, ledger, triage, type Around, type Sorted } from "./triage";
import type { Version } from "./bridge";

export type Mode = "clause" | "kind";

export interface Reach {
  change: string;
  term: string;
  defined?: string;
  deleted: boolean;
  uses?: number;
  places: { location: string; uses: number; at: unknown }[];
}
export interface Reopened {
  change: string;
  text: string;
}
export interface BrokenLock {
  block: string;
  location: string;
  by: string;
  changes: string[];
}

export interface ChangesActions {
  baseline(id: string | null): void;
  go(change: Change): void;
  decide(change: Change, status: Status): void;
  reject(change: Change): void;
  acceptAll(): void;
  acceptMany(changes: Change[]): void;
  around(change: Change): Around | null;
  viewed(mode: Mode): void;
  blackline(): void;
  place(at: unknown): void;
}

/** Rows a drawing builds at once (more than a tall sidebar shows); the rest follow in idle slices. */
const ROWS_AT_ONCE = 60;
const SLICE_MS = 8;
const ROW_TITLE = "Show it in the text (Enter). A accepts, R rejects, H holds.";
const div = (cls: string, text?: string) => {
  const d = document.createElement("div");
  d.className = cls;
  if (text !== undefined) d.textContent = text;
  return d;
};
const textIn = (tag: string, text: string) => {
  const e = document.createElement(tag);
  e.textContent = text;
  return e;
};
const mediumDateShortTime = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const cap = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

/** A text for a row: line breaks with the white space around them as " / ", a longer text cut with "…". */
export function shorten(text: string, limit = 160): string {
  const s = text.replace(/\s*\n\s*/g, " / ");
  return s.length > limit ? `${s.slice(0, limit - 1)}…` : s;
}

/** The first line of a change's row. */
export function describe(c: Change): string {
  const oldText = c.old?.text ?? "", newText = c.new?.text ?? "";
  switch (c.kind) {
    case "text":
      return oldText && newText ? "Replaced words" : oldText ? "Deleted words" : "Inserted words";
    case "format":
    case "style": {
      let s = c.kind === "format" ? "Formatting" : "Style";
      if (c.detail) s += ` · ${c.detail}`;
      const n = (c.others?.length ?? 0) + 1;
      if (n > 1) s += ` (${n} ${c.object_kind}s)`;
      return s;
    }
    default:
      return `${c.kind === "insert" ? "Inserted" : c.kind === "delete" ? "Deleted" : "Moved"} ${c.object_kind}`;
  }
}

/** What the tab body says instead of a list, or null when it lists changes. */
export function emptyText(r: Pick<ReviewState, "baseline" | "counted" | "changes">, versions: number): string | null {
  if (!r.baseline) {
    return versions
      ? "Choose a version to see what changed since, word by word."
      : `No versions yet. Save one with File\u00A0>\u00A0Save\u00A0Version (${keysShown("CmdOrCtrl+Shift+S")}); later changes then show here, word by word.`;
  }
  if (!r.counted) return "Counting the changes since this version…";
  if (!r.changes.length) return "No changes since this version.";
  return null;
}

/** The summary's counts. */
export function summary(r: Pick<ReviewState, "baseline" | "status" | "changes">): string {
  let open = 0, untracked = 0, held = 0, accepted = 0;
  for (const c of r.changes) {
    const s = statusOf(r, c.id);
    if (s === "accepted") accepted++;
    else {
      open++;
      if (s === "held") held++;
      else if (c.untracked) untracked++;
    }
  }
  const parts = [`${open} open`];
  if (untracked) parts.push(`${untracked} untracked`);
  if (held) parts.push(`${held} held`);
  if (accepted) parts.push(`${accepted} accepted`);
  return parts.join(" · ");
}

export class ChangesPanel {
  readonly body: HTMLElement;
  readonly badge: HTMLElement;
  private mode: Mode = "clause";
  private list: Version[] = [];
  private reachBy = new Map<string, Reach[]>();
  private reopenedBy = new Map<string, Reopened>();
  private locksBy = new Map<string, BrokenLock>();
  private reachList: Reach[] = [];
  private reopenedList: Reopened[] = [];
  private locksList: BrokenLock[] = [];
  private groups = new Map<string, boolean>();
  private signature = "";
  private last: ReviewState | null = null;
  private chooser: HTMLSelectElement | null = null;
  /** The listed changes by id, with the status they were listed with. */
  private rows = new Map<string, { change: Change; status: Status }>();
  /** Rows still to be built, group by group, and how many the drawing under way builds at once. */
  private queue: { into: HTMLElement; r: ReviewState; items: readonly Change[]; sorted?: Map<string, Sorted>; next: number }[] = [];
  private budget = 0;
  private slice = false;
  /** The open changes counted for the badge. */
  count = 0;

  constructor(private readonly actions: ChangesActions, body?: HTMLElement, badge?: HTMLElement) {
    this.body = body ?? el("div");
    this.badge = badge ?? el("span");
    this.body.classList.add("changes");
    this.badge.classList.add("tab-badge");
    this.listen();
  }

  /** Puts the tab's body into a container. */
  mount(container: HTMLElement): void {
    if (this.body.parentElement !== container) container.append(this.body);
  }

  versions(list: readonly Version[]): void {
    this.list = [...list];
    this.signature = "";
  }
  reach(list: readonly Reach[]): void {
    this.reachList = [...list];
    this.reachBy = new Map();
    for (const r of list) if (r && typeof r.change === "string") this.reachBy.set(r.change, [...(this.reachBy.get(r.change) ?? []), r]);
    this.signature = "";
  }
  reopened(list: readonly Reopened[]): void {
    this.reopenedList = [...list];
    this.reopenedBy = new Map(list.filter((r) => r && typeof r.change === "string").map((r) => [r.change, r]));
    this.signature = "";
  }
  brokenLocks(list: readonly BrokenLock[]): void {
    this.locksList = [...list];
    this.locksBy = new Map();
    for (const l of list) for (const id of Array.isArray(l?.changes) ? l.changes : []) this.locksBy.set(id, l);
    this.signature = "";
  }
  /** How many rows of the drawing are still to be built. */
  get rowsLeft(): number {
    return this.queue.reduce((n, job) => n + job.items.length - job.next, 0);
  }
  get viewBy(): Mode {
    return this.mode;
  }
  /** Switches the listing mode (without one, to the other). */
  view(mode?: Mode): void {
    this.mode = mode ?? (this.mode === "clause" ? "kind" : "clause");
    this.signature = "";
    this.actions.viewed(this.mode);
    if (this.last) this.update(this.last);
  }
  chooseBaseline(): void {
    this.chooser?.focus();
  }

  /** The effective status of a change in the review state, read once per state for every change. */
  private statusIn(r: ReviewState, c: Change): Status {
    if (this.statusFor !== r) {
      this.statusFor = r;
      this.statuses = new Map(r.changes.map((x) => [x.id, statusOf(r, x.id)]));
    }
    return this.statuses.get(c.id) ?? statusOf(r, c.id);
  }
  private statusFor: ReviewState | null = null;
  private statuses = new Map<string, Status>();

  private sign(r: ReviewState): string {
    // Fields joined by a character that none of them holds (ids, statuses and bylines are plain text).
    const parts: (string | null)[] = [this.mode, r.baseline, String(r.counted), r.current, this.list.map((v) => v.id).join("\u0001")];
    for (const c of r.changes) parts.push(c.id, this.statusIn(r, c), bylineOf(c));
    return parts.map((x) => x ?? "\u0002").join("\u0000");
  }

  update(r: ReviewState): void {
    this.last = r;
    this.count = r.baseline ? openChanges(r).length : 0;
    this.badge.textContent = this.count ? String(this.count) : "";
    this.badge.hidden = this.count === 0;
    const sig = this.sign(r);
    if (sig === this.signature) return;
    this.signature = sig;
    const focused = this.body.contains(document.activeElement)
      ? [...this.body.querySelectorAll<HTMLElement>(".ch-row")].findIndex((x) => x.contains(document.activeElement)) : -1;
    this.rows = new Map();
    this.queue = [];
    this.budget = ROWS_AT_ONCE;
    this.body.replaceChildren(this.head(r), ...this.main(r));
    this.budget = 0;
    if (focused >= 0) {
      this.buildUntil(() => this.body.querySelectorAll(".ch-row").length > focused);
      const now = [...this.body.querySelectorAll<HTMLElement>(".ch-row")];
      now[Math.min(focused, now.length - 1)]?.focus();
    }
    this.later();
  }

  /**
   * Puts a group's rows into it: as many as the drawing's budget allows at once, the rest in slices while
   * the page is idle (a long list shows its first screens at once and the rest follows).
   */
  private fill(into: HTMLElement, r: ReviewState, items: readonly Change[], sorted?: Map<string, Sorted>): void {
    const job = { into, r, items, sorted, next: 0 };
    while (job.next < items.length && this.budget > 0) {
      into.append(this.row(r, items[job.next++], sorted));
      this.budget--;
    }
    if (job.next < items.length) {
      this.queue.push(job);
      this.later();
    }
  }

  /** Builds queued rows until the condition holds or none are left. */
  private buildUntil(enough: () => boolean): void {
    while (this.queue.length && !enough()) {
      const job = this.queue[0];
      job.into.append(this.row(job.r, job.items[job.next++], job.sorted));
      if (job.next >= job.items.length) this.queue.shift();
    }
  }

  /** Every row of the drawing, now (before the keys move between rows). */
  private buildAll(): void {
    this.buildUntil(() => false);
  }

  private later(): void {
    if (!this.queue.length || this.slice) return;
    const idle = (window as unknown as { requestIdleCallback?: (f: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
    const run = () => {
      this.slice = false;
      const until = performance.now() + SLICE_MS;
      this.buildUntil(() => performance.now() >= until);
      this.later();
    };
    this.slice = true;
    if (idle) idle(run, { timeout: 200 });
    else setTimeout(run, 16);
  }

  private head(r: ReviewState): HTMLElement {
    const select = el("select", { class: "ch-baseline", title: "The version the changes are counted from" });
    select.append(el("option", { value: "" }, "None"));
    for (const v of [...this.list].sort((a, b) => b.created_ms - a.created_ms)) {
      const o = el("option", { value: v.id }, `${v.name}${v.agreed ? " · agreed" : ""} · ${mediumDateShortTime(v.created_ms)}`);
      if (v.id === r.baseline) o.selected = true;
      select.append(o);
    }
    if (!r.baseline) select.value = "";
    select.addEventListener("change", () => this.actions.baseline(select.value || null));
    this.chooser = select;
    return el("div", { class: "ch-head" }, el("label", {}, "Compared with ", select));
  }

  private main(r: ReviewState): HTMLElement[] {
    const empty = emptyText(r, this.list.length);
    if (empty) return [el("p", { class: "ch-empty" }, empty)];
    const proposed: Change[] = [], held: Change[] = [], accepted: Change[] = [];
    for (const c of r.changes) {
      const s = this.statusIn(r, c);
      (s === "held" ? held : s === "accepted" ? accepted : proposed).push(c);
    }
    const blackline = el("button", { type: "button", class: "ch-blackline", title: "Export a PDF with these changes drawn into the text and a cover page that counts them" }, "Blackline…");
    blackline.addEventListener("click", () => this.actions.blackline());
    const all = el("button", { type: "button", class: "ch-accept-all", title: held.length ? "Accept every change except the held ones" : "Accept every change", disabled: proposed.length === 0 }, "Accept All…");
    all.addEventListener("click", () => this.actions.acceptAll());
    const modeButton = (m: Mode, label: string, title: string) => {
      const b = el("button", { type: "button", class: "ch-mode", title, "aria-pressed": String(this.mode === m) }, label);
      b.addEventListener("click", () => this.view(m));
      return b;
    };
    const out: HTMLElement[] = [
      el("div", { class: "ch-summary" }, el("span", { class: "ch-counts" }, summary(r)), blackline, all),
      el("div", { class: "ch-modes", role: "group" },
        modeButton("clause", "By clause", "In reading order, clause by clause"),
        modeButton("kind", "By kind", "Triaged: red alerts, money and dates, qualifiers, other wording, cosmetic")),
    ];
    const group = (name: string, items: Change[], opts: { closed?: boolean; cls?: string; hint?: string; extra?: HTMLElement; sorted?: Map<string, Sorted> } = {}) => {
      if (!items.length) return;
      const d = el("details", { class: `ch-group${opts.cls ? ` ${opts.cls}` : ""}` });
      this.remember(d, name, this.groups.get(name) ?? !opts.closed);
      const s = el("summary", opts.hint ? { title: opts.hint } : {}, el("span", { class: "ch-group-name" }, name), " ", el("span", { class: "ch-count" }, String(items.length)));
      d.append(s);
      if (opts.extra) d.append(opts.extra);
      if (d.open) this.fill(d, r, items, opts.sorted);
      else d.addEventListener("toggle", () => {
        this.budget = ROWS_AT_ONCE;
        this.fill(d, r, items, opts.sorted);
        this.budget = 0;
      }, { once: true });
      out.push(d);
    };
    if (this.mode === "clause") {
      const untracked = proposed.filter((c) => c.untracked);
      group("Made with tracking off", untracked);
      group("Held", held);
      const byContext = new Map<string, Change[]>();
      for (const c of proposed) {
        if (c.untracked) continue;
        const k = c.context ?? "";
        const list = byContext.get(k);
        if (list) list.push(c);
        else byContext.set(k, [c]);
      }
      for (const [k, items] of byContext) group(cap(k), items);
      group("Accepted", accepted, { closed: true });
    } else {
      const open = [...held, ...proposed];
      const around = (c: { id: string }) => this.actions.around(c as Change);
      const sorted = triage(open, { reach: this.reachList, reopened: this.reopenedList, locks: this.locksList, around });
      group("Held", held, { sorted });
      for (const b of BUCKETS) {
        const items = proposed.filter((c) => sorted.get(c.id)?.bucket === b.id);
        let extra: HTMLElement | undefined;
        if (b.id === "cosmetic" && items.length) {
          extra = el("button", { type: "button", class: "ch-accept-cosmetic", title: "Accept every cosmetic change at once; one Undo takes it back" }, items.length === 1 ? "Accept It" : `Accept All ${items.length}`);
          extra.addEventListener("click", () => this.actions.acceptMany(items));
        }
        group(b.name, items, { cls: `ch-${b.id}`, hint: b.hint, extra, sorted });
      }
      group("Accepted", accepted, { closed: true, sorted });
      out.push(...this.readouts(open, around));
    }
    return out;
  }

  /**
   * Opens or closes a group as remembered, and remembers the person's toggles of it. Opening it here queues
   * a toggle event of its own, which is not the person's: a redraw between a click and the click's own
   * toggle event must not undo the click.
   */
  private remember(d: HTMLDetailsElement, name: string, open: boolean): void {
    d.open = open;
    let first = true;
    d.addEventListener("toggle", () => {
      const own = first && open && d.open;
      first = false;
      if (!own) this.groups.set(name, d.open);
    });
  }

  private readouts(open: Change[], around: (c: { id: string }) => Around | null): HTMLElement[] {
    const byId = new Map(open.map((c) => [c.id, c]));
    const out: HTMLElement[] = [];
    const section = (name: string, hint: string, rows: HTMLElement[]) => {
      const d = el("details", { class: "ch-readout" });
      this.remember(d, name, this.groups.get(name) ?? true);
      d.append(el("summary", { title: hint }, el("span", { class: "ch-group-name" }, name), " ", el("span", { class: "ch-count" }, String(rows.length))), ...rows);
      out.push(d);
    };
    const line = (id: string, label: string, before: string, after: string, context: string) => {
      const b = el("button", { type: "button", class: "ch-line", title: `Show it in the text: ${context}` },
        el("span", { class: "ch-kind" }, label), " ",
        before ? el("del", {}, before) : el("span", { class: "ch-none" }, "added"), " → ",
        after ? el("ins", {}, after) : el("span", { class: "ch-none" }, "taken out"), " ",
        el("span", { class: "ch-place" }, context));
      b.addEventListener("click", () => {
        const c = byId.get(id);
        if (c) this.actions.go(c);
      });
      return b;
    };
    section("Numbers and deadlines", "Every amount, percentage, date and period that differs",
      ledger(open, around).map((x) => line(x.change, FIGURE_LABELS[x.kind], x.before, x.after, x.context)));
    section("Qualifier lens", "Every obligation, standard and qualifier that shifts",
      lens(open, around).map((x) => line(x.change, LINE_NAMES[x.line], x.gone.join(", "), x.come.join(", "), x.context)));
    return out;
  }

  /**
   * One change's row. Its buttons and keys are handled by the tab's own listeners (`listen`), which find
   * the change by the row's id: a listing of a thousand rows then costs its elements only.
   */
  private row(r: ReviewState, c: Change, sorted?: Map<string, Sorted>): HTMLElement {
    const s = this.statusIn(r, c);
    this.rows.set(c.id, { change: c, status: s });
    const accepted = s === "accepted";
    const row = document.createElement("div");
    row.className = `ch-row${c.id === r.current ? " ch-current" : ""}${s === "held" ? " ch-held" : ""}`;
    row.setAttribute("role", "button");
    row.tabIndex = 0;
    row.title = ROW_TITLE;
    row.setAttribute("data-change", c.id);
    const first = div("ch-what", describe(c));
    const tag = (text: string, title?: string) => {
      const t = document.createElement("span");
      t.className = "ch-tag";
      if (title) t.title = title;
      t.textContent = text;
      first.append(" · ", t);
    };
    const reopened = this.reopenedBy.get(c.id);
    const lock = this.locksBy.get(c.id);
    if (!accepted && reopened) tag("reopened", "It undoes a point settled in an earlier round");
    if (!accepted && lock) tag("breaks a lock", `Inside ${lock.location}, locked as agreed${lock.by ? ` by ${lock.by}` : ""}`);
    if (c.untracked) tag("untracked", "Made with tracking off in their Word file: Word did not show it as a change");
    if (s === "held") tag("held");
    row.append(first);
    const what = sorted?.get(c.id)?.what;
    if (this.mode === "kind" && !accepted && what?.length) row.append(div("ch-shift", what.join(" · ")));
    const words = div("ch-words");
    const oldText = shorten(c.old?.text ?? ""), newText = shorten(c.new?.text ?? "");
    if (c.kind === "text") {
      if (oldText) words.append(textIn("del", oldText));
      if (oldText && newText) words.append(" ");
      if (newText) words.append(textIn("ins", newText));
    } else if (c.kind === "insert") words.append(newText);
    else if (c.kind === "delete") words.append(oldText);
    else words.append(shorten(shorten(c.new?.text ?? "", 100)));
    row.append(words);
    const by = bylineOf(c);
    if (by) row.append(div("ch-by", by));
    if (reopened?.text) row.append(div("ch-reopened", reopened.text));
    if (!accepted) for (const x of this.reachBy.get(c.id) ?? []) row.append(this.reachLine(x));
    const actions = div("ch-actions");
    const act = (label: string, title: string, what: string, disabled = false) => {
      const b = document.createElement("button");
      b.type = "button";
      b.title = title;
      b.disabled = disabled;
      b.setAttribute("data-act", what);
      b.textContent = label;
      actions.append(b);
    };
    if (accepted) act("Reopen", "Show it as a change again", "reopen");
    else {
      act("Accept", "Keep this change (A)", "accept");
      const styleDef = c.kind === "style" && c.object_kind === "style definition";
      act("Reject", styleDef ? STYLE_ITSELF : "Undo this change in the text (R)", "reject", styleDef);
      if (s === "held") act("Release", "Let Accept All take it again (H)", "release");
      else act("Hold", "Keep it open: Accept All skips it (H)", "hold");
    }
    row.append(actions);
    return row;
  }

  /** The tab's listeners for every row: its buttons, a click on the row, and the row's keys. */
  private listen(): void {
    this.body.addEventListener("click", (e) => {
      const target = e.target as HTMLElement;
      const row = target.closest<HTMLElement>(".ch-row");
      const hit = row && this.body.contains(row) ? this.rows.get(row.getAttribute("data-change") ?? "") : undefined;
      if (!hit) return;
      const button = target.closest<HTMLButtonElement>("button[data-act]");
      if (button && row!.contains(button)) {
        this.act(hit.change, hit.status, button.getAttribute("data-act")!);
        return;
      }
      if (target.closest("button, select, input")) return;
      this.actions.go(hit.change);
    });
    this.body.addEventListener("keydown", (e) => {
      const row = e.target as HTMLElement;
      if (!row.classList?.contains("ch-row") || e.metaKey || e.ctrlKey || e.altKey) return;
      const hit = this.rows.get(row.getAttribute("data-change") ?? "");
      if (!hit) return;
      const { change: c, status: s } = hit;
      const accepted = s === "accepted";
      const k = e.key;
      if (k === "Enter" || k === " ") this.actions.go(c);
      else if (k === "ArrowDown" || k === "ArrowUp") {
        this.buildAll();
        const rows = [...this.body.querySelectorAll<HTMLElement>("details[open] > .ch-row")];
        const i = rows.indexOf(row);
        rows[k === "ArrowDown" ? Math.min(rows.length - 1, i + 1) : Math.max(0, i - 1)]?.focus();
      } else if (!accepted && (k === "a" || k === "A")) this.actions.decide(c, "accepted");
      else if (!accepted && (k === "r" || k === "R")) this.actions.reject(c);
      else if (!accepted && (k === "h" || k === "H")) this.actions.decide(c, s === "held" ? "proposed" : "held");
      else return;
      e.preventDefault();
    });
  }

  private act(c: Change, s: Status, what: string): void {
    if (what === "reopen" || what === "release") this.actions.decide(c, "proposed");
    else if (what === "accept") this.actions.decide(c, "accepted");
    else if (what === "reject") this.actions.reject(c);
    else if (what === "hold") this.actions.decide(c, s === "held" ? "proposed" : "held");
  }

  private reachLine(x: Reach): HTMLElement {
    const n = x.places?.length ?? 0;
    const lead = x.deleted ? `Deletes the definition of “${x.term}”` : `Changes the definition of “${x.term}”`;
    const where = n ? `${x.deleted ? "; still used in" : ", used in"} ${plural(n, "place")}:` : ", used nowhere else.";
    const line = el("div", { class: "ch-reach" }, lead + where);
    for (const pl of x.places ?? []) {
      const b = el("button", { type: "button", class: "ch-reach-place", title: `Go to ${pl.uses > 1 ? "the first of the uses" : "the use"} of “${x.term}” in ${pl.location}` }, pl.location);
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        this.actions.place(pl.at);
      });
      line.append(" ", b);
      if (pl.uses > 1) line.append(" ", el("span", { class: "ch-uses" }, `${pl.uses} uses`));
    }
    return line;
  }
}

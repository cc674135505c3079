// The command palette (find any command by name and run it), the keyboard shortcuts sheet (every key on
// one sheet, by menu) and the note shown once on a first visit that the palette exists. All drawn from
// the registry, so they list what the editor has.
import { COMMANDS, bare, platformCaps, search, type CommandSpec, type Menu } from "./registry";
import { spokenKeys } from "./keys";
import { el, modal } from "./dialogs";
import { writeStored } from "./services/storage";
import { setAttr, setText } from "./services/dom";

export const RECENT_KEY = "ov.recentCommands";
export const HINT_KEY = "ov.hint.palette";
const RECENT_MAX = 5;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The recent commands, newest first; none when the stored value is missing, unreadable or damaged. */
export function readRecent(): string[] {
  try {
    const raw = storage()?.getItem(RECENT_KEY);
    if (!raw) return [];
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string").slice(0, RECENT_MAX) : [];
  } catch {
    return [];
  }
}

/** Puts the id first in the recent commands (a storage failure is ignored). */
export function rememberRecent(id: string): void {
  const next = [id, ...readRecent().filter((x) => x !== id)].slice(0, RECENT_MAX);
  writeStored(RECENT_KEY, JSON.stringify(next));
}

/** Key caps as keyboard elements, with the keys' spoken name. */
function capsOf(keys: string | undefined): HTMLElement {
  const cell = el("span", { class: "keys" });
  if (!keys) return cell;
  cell.setAttribute("aria-label", spokenKeys(keys));
  for (const c of platformCaps(keys)) cell.append(el("kbd", {}, c));
  return cell;
}

let palette: HTMLDialogElement | null = null;

/** Whether the palette is open. */
export const paletteOpen = () => palette !== null;

// The palette's rows are places in the list, made once for the page's life: the row at place i shows the
// command ranked i-th, and a new ranking writes into each row only what differs (label, "Recent" or menu,
// keys), so rows stay in the list and a typed letter is not a list of new elements to style and lay out
// again. What the ranking drops is taken off the end of the list.
type Row = { row: HTMLElement; label: HTMLElement; place: HTMLElement; keys: HTMLElement; shownKeys: string | undefined };
const rowsMade: Row[] = [];
function rowAtPlace(i: number): Row {
  let r = rowsMade[i];
  if (!r) {
    const label = el("span", { class: "cmd-label" });
    const place = el("span", { class: "cmd-place" });
    const keys = el("span", { class: "keys" });
    const row = el("li", { role: "option", "aria-selected": "false", id: `cmd-${i}` }, label, place, keys);
    r = { row, label, place, keys, shownKeys: undefined };
    rowsMade[i] = r;
  }
  return r;
}

// A command's label and key caps as its row shows them, worked out once.
const shownOf = new Map<string, { label: string; caps: string[]; spoken: string | null }>();
function shown(c: CommandSpec): { label: string; caps: string[]; spoken: string | null } {
  let s = shownOf.get(c.id);
  if (!s) {
    s = { label: bare(c.label), caps: c.keys ? platformCaps(c.keys) : [], spoken: c.keys ? spokenKeys(c.keys) : null };
    shownOf.set(c.id, s);
  }
  return s;
}

/**
 * Shows the command in the row (only what differs is written). The row is named in full (label, place,
 * spoken keys) rather than from its content: rows scrolled out of the list's sight are not laid out
 * (`content-visibility` in the style sheet), and a name must not wait for a layout.
 */
function showIn(r: Row, c: CommandSpec, where: string): void {
  const s = shown(c);
  setAttr(r.row, "data-cmd", c.id);
  setAttr(r.row, "aria-label", [s.label, where, s.spoken ?? ""].filter(Boolean).join(" "));
  setText(r.label, s.label);
  setText(r.place, where);
  if (r.shownKeys !== c.keys) {
    r.shownKeys = c.keys;
    if (s.spoken !== null) r.keys.setAttribute("aria-label", s.spoken);
    else r.keys.removeAttribute("aria-label");
    const caps = s.caps;
    while (r.keys.childElementCount > caps.length) r.keys.lastElementChild!.remove();
    caps.forEach((cap, k) => {
      const kbd = r.keys.children[k] ?? r.keys.appendChild(el("kbd"));
      setText(kbd, cap);
    });
  }
}

/** Makes the list's children `items`, keeping in place those of its first children that already are. */
function listOnly(list: HTMLElement, items: HTMLElement[]): void {
  let k = 0;
  let c = list.firstElementChild;
  while (c && k < items.length && c === items[k]) {
    c = c.nextElementSibling;
    k++;
  }
  while (c) {
    const next = c.nextElementSibling;
    c.remove();
    c = next;
  }
  if (k < items.length) list.append(...items.slice(k));
}

/** The palette's field, list and dialog, as every opening shows them. */
function paletteParts(): { field: HTMLInputElement; list: HTMLElement; dialog: HTMLDialogElement; shade: HTMLElement } {
  const field = el("input", {
    type: "search", placeholder: "Type a command", spellcheck: false, autocomplete: "off", role: "combobox",
    "aria-expanded": "true", "aria-controls": "palette-list", "aria-label": "Command", "aria-autocomplete": "list",
  });
  field.setAttribute("autocorrect", "off");
  const list = el("ul", { id: "palette-list", role: "listbox", "aria-label": "Commands" });
  const dialog = el("dialog", { class: "palette", "aria-label": "Command palette", "aria-modal": "true" },
    field, list, el("div", { class: "palette-foot" }, "\u2191\u2193 to choose \u00b7 Enter to run \u00b7 esc to close"));
  // Shown over a shade of its own rather than as the browser's modal dialog: making the rest of a long
  // contract inert restyles every element of it, at opening and closing (tens of milliseconds in WebKit
  // per 100 pages). The shade takes the pointer, the field keeps the focus, the keys stay in the field.
  const shade = el("div", { class: "palette-shade", "aria-hidden": "true" });
  return { field: field as HTMLInputElement, list, dialog: dialog as HTMLDialogElement, shade };
}

let warmed = false;

/** Whether the palette was warmed (`warmPalette`) since the page started. */
export const paletteWarmed = () => warmed;

/**
 * Styles and lays out the palette with every row once, out of sight, and takes it away again in the same
 * task (no frame shows it, nothing takes the focus, nothing watching the page for the palette sees it): the
 * first opening then finds the browser's style and font caches as later openings do, and the rows made.
 * Does nothing while the palette is open.
 */
export function warmPalette(): void {
  if (palette || typeof document === "undefined" || !document.body) return;
  warmed = true;
  const { list, dialog, shade } = paletteParts();
  list.replaceChildren(...COMMANDS.map((c, i) => {
    const r = rowAtPlace(i);
    showIn(r, c, c.menu === "App" ? "" : c.menu);
    return r.row;
  }));
  const out = el("div", { class: "palette-warm", "aria-hidden": "true" }, shade, dialog);
  out.inert = true;
  dialog.setAttribute("open", "");
  document.body.append(out);
  void getComputedStyle(dialog).color;
  void list.offsetHeight;
  out.remove();
  list.replaceChildren();
}

/** Warms the palette (`warmPalette`) once the page has been still for a while after start-up. */
export function warmPaletteLater(afterMs = 300): void {
  if (typeof window === "undefined") return;
  const idle = (window as unknown as { requestIdleCallback?: (f: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
  setTimeout(() => (idle ? idle.call(window, warmPalette, { timeout: 3000 }) : warmPalette()), afterMs);
}

/** Opens the palette; `available` says which registry entries may be listed. */
export function openPalette(run: (id: string) => unknown, available: (c: CommandSpec) => boolean = () => true): void {
  if (palette) return;
  const { field, list, dialog, shade } = paletteParts();
  palette = dialog;
  let rows: CommandSpec[] = [];
  let shownRows: HTMLElement[] = [];
  const none = el("li", { class: "palette-none", role: "presentation" }, "No command by that name.");
  let chosen = 0;

  const close = () => {
    if (palette !== dialog) return;
    palette = null;
    if (dialog.open) dialog.close();
    dialog.remove();
    shade.remove();
    document.removeEventListener("focusin", keepFocus, true);
  };
  // The focus stays in the palette while it is open, as in a modal dialog.
  const keepFocus = (e: FocusEvent) => {
    if (palette === dialog && !dialog.contains(e.target as Node)) field.focus();
  };
  // Whether the list is scrolled away from its top, as its scroll events tell (reading the list's scroll
  // position would lay the list out at once, in the middle of a typed letter).
  let scrolled = false;
  list.addEventListener("scroll", () => {
    scrolled = list.scrollTop > 0;
  }, { passive: true });
  const choose = (i: number, ranked = false) => {
    shownRows[chosen]?.setAttribute("aria-selected", "false");
    chosen = i;
    const row = shownRows[i];
    if (row) {
      row.setAttribute("aria-selected", "true");
      field.setAttribute("aria-activedescendant", row.id);
      // The first row of a new ranking is in sight unless the list was scrolled; the list is laid out
      // in the next frame, not here.
      if (!ranked || i !== 0) row.scrollIntoView({ block: "nearest" });
      else if (scrolled) {
        list.scrollTop = 0;
        scrolled = false;
      }
    } else field.removeAttribute("aria-activedescendant");
  };
  const runRow = (i: number) => {
    const c = rows[i];
    if (!c) return;
    rememberRecent(c.id);
    // Closed and gone before the command acts: it may open a dialog of its own.
    close();
    void run(c.id);
  };
  const draw = () => {
    const q = field.value;
    const recent = q === "" ? readRecent() : [];
    rows = search(q, recent).filter(available);
    let recentShown = 0;
    if (q === "") while (recentShown < rows.length && recent.includes(rows[recentShown].id)) recentShown++;
    shownRows[chosen]?.setAttribute("aria-selected", "false");
    shownRows = rows.map((c, i) => {
      const r = rowAtPlace(i);
      showIn(r, c, i < recentShown ? "Recent" : c.menu === "App" ? "" : c.menu);
      // A row chosen in an earlier opening or ranking is chosen no more until `choose` says so.
      setAttr(r.row, "aria-selected", "false");
      return r.row;
    });
    // The rows already in the list stay there; only what the ranking added or dropped goes in or out.
    listOnly(list, rows.length ? shownRows : [none]);
    chosen = 0;
    choose(0, true);
  };
  // The rows' pointer: moving over a row chooses it, a click runs it.
  const rowAt = (e: Event) => {
    const row = (e.target as Element).closest?.("[role=option]");
    return row ? shownRows.indexOf(row as HTMLElement) : -1;
  };
  list.addEventListener("mousemove", (e) => {
    const i = rowAt(e);
    if (i >= 0 && i !== chosen) choose(i);
  });
  list.addEventListener("click", (e) => {
    const i = rowAt(e);
    if (i >= 0) runRow(i);
  });
  field.addEventListener("input", draw);
  field.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (rows.length) choose((chosen + (e.key === "ArrowDown" ? 1 : -1) + rows.length) % rows.length);
    } else if (e.key === "Enter" && !e.isComposing) {
      e.preventDefault();
      runRow(chosen);
    } else if (e.key === "Escape") {
      // A search field would only empty itself first.
      e.preventDefault();
      close();
    }
  });
  shade.addEventListener("mousedown", (e) => e.preventDefault());
  shade.addEventListener("click", close);
  dialog.addEventListener("close", close);
  document.body.append(shade, dialog);
  draw();
  dialog.show();
  document.addEventListener("focusin", keepFocus, true);
  field.focus();
}

// ---- the shortcuts sheet ---------------------------------------------------------------------------------------

const SHEET_MENUS: Menu[] = ["File", "Edit", "Insert", "Format", "Clause", "Review", "View", "App", "Help"];
const SHEET_TITLE: { [m: string]: string } = { App: "Settings", Edit: "Editing" };

/** The sheet's sections: title and the entries with keys, in the menus' order. */
export function shortcutSections(shown: (id: string) => boolean = () => true): { title: string; entries: { label: string; keys: string }[] }[] {
  const entries = [
    ...COMMANDS.filter((c) => shown(c.id)).map((c) => ({ label: bare(c.label), keys: c.keys, menu: c.menu as string })),
    { label: "Select All", keys: "CmdOrCtrl+A", menu: "Edit" },
  ].filter((e): e is { label: string; keys: string; menu: string } => !!e.keys);
  return SHEET_MENUS.map((m) => ({ title: SHEET_TITLE[m] ?? m, entries: entries.filter((e) => e.menu === m).map(({ label, keys }) => ({ label, keys })) }))
    .filter((s) => s.entries.length > 0);
}

/** Shows the shortcuts sheet; resolves when it is closed. */
export async function showShortcuts(shown: (id: string) => boolean = () => true): Promise<void> {
  const body = el("div", { class: "shortcuts" });
  for (const s of shortcutSections(shown)) {
    const dl = el("dl");
    for (const e of s.entries) dl.append(el("dt", {}, e.label), el("dd", {}, capsOf(e.keys)));
    body.append(el("section", {}, el("h3", {}, s.title), dl));
  }
  const note = el("p", { class: "shortcuts-note" },
    `Every command, with or without keys, is in the command palette (${platformCaps("CmdOrCtrl+K").join("+")}). F6 moves between the toolbar, the sidebar, the draft and the pages.`);
  body.append(note);
  await modal({ title: "Keyboard Shortcuts", body, ok: "Done", cancel: false, wide: true });
}

// ---- the first-visit note ------------------------------------------------------------------------------------------

/** Whether the note was seen: "1" stored, or a storage that cannot be read. */
function hintSeen(): boolean {
  try {
    const s = storage();
    if (!s) return true;
    return s.getItem(HINT_KEY) === "1";
  } catch {
    return true;
  }
}

const HINT_MS = 16_000;

/** Shows the first-visit note pointing at the palette's toolbar button. */
export function hintPalette(field: HTMLElement): void {
  if (hintSeen() || (typeof navigator !== "undefined" && navigator.webdriver)) return;
  if (!window.matchMedia?.("(hover: hover)").matches) return;
  const r = field.getBoundingClientRect();
  if (!r.width || r.right > document.documentElement.clientWidth) return;
  writeStored(HINT_KEY, "1");
  const closeButton = el("button", { type: "button", class: "hint-close", "aria-label": "Close this note" }, "\u00d7");
  const caps = platformCaps("CmdOrCtrl+K");
  const note = el("div", { class: "palette-hint", role: "note" },
    closeButton,
    el("strong", {}, "Every command, by name"),
    el("p", {}, "Press ", ...caps.flatMap((c, i) => (i ? [" ", el("kbd", {}, c)] : [el("kbd", {}, c)])), " and type what you want to do: ",
      el("i", {}, "cross-reference"), ", ", el("i", {}, "blackline"), ", ", el("i", {}, "accept all"), "."));
  document.body.append(note);
  const place = () => {
    const f = field.getBoundingClientRect();
    const w = note.getBoundingClientRect().width;
    const vw = document.documentElement.clientWidth;
    const left = Math.max(12, Math.min(f.left + f.width / 2 - w / 2, vw - 12 - w));
    note.style.left = `${left}px`;
    note.style.top = `${f.bottom + 10}px`;
    note.style.setProperty("--tip", `${f.left + f.width / 2 - left}px`);
  };
  place();
  field.classList.add("hinted");
  requestAnimationFrame(() => note.classList.add("shown"));
  let gone = false;
  const observer = new MutationObserver(() => {
    if (document.querySelector("dialog.palette")) go();
  });
  const timer = setTimeout(() => go(), HINT_MS);
  const go = () => {
    if (gone) return;
    gone = true;
    clearTimeout(timer);
    observer.disconnect();
    window.removeEventListener("resize", place);
    field.removeEventListener("click", go);
    field.classList.remove("hinted");
    note.classList.remove("shown");
    setTimeout(() => note.remove(), 200);
  };
  window.addEventListener("resize", place);
  field.addEventListener("click", go);
  closeButton.addEventListener("click", go);
  observer.observe(document.body, { childList: true });
}

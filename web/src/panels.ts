// Which panels are on screen and how wide: the reader's view options (one stored key each), the side
// panels as columns or, in a narrow window, as drawers over the draft, their width handles, the sidebar's
// tabs, the page view commands, focus mode, moving between the window's areas with F6, spelling as you
// type and footnotes inline.
import { el } from "./services/dom";
import { keysShown } from "./keys";

// ---- the view options ---------------------------------------------------------------------------------------

// Options whose write the storage refused, or all of them when it cannot be read: they hold in the page
// until it reloads.
const held = new Map<string, string>();

function readOption(key: string): string | null {
  if (held.has(key)) return held.get(key)!;
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeOption(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
    held.delete(key);
  } catch {
    held.set(key, value);
  }
}

/** A boolean option: its default when missing or unreadable, on for "1", off for anything else. */
export function pref(name: string, fallback: boolean): boolean {
  const v = readOption(`ov.${name}`);
  return v === null ? fallback : v === "1";
}
export function setPref(name: string, on: boolean): void {
  writeOption(`ov.${name}`, on ? "1" : "0");
}
export function prefText(name: string): string | null {
  return readOption(`ov.${name}`);
}
export function setPrefText(name: string, text: string): void {
  writeOption(`ov.${name}`, text);
}

export type SidePanel = "outline" | "pages";
export type PanelName = SidePanel | "footnotes";

/** The options the settings dialog shows and changes. */
export interface PanelOptions {
  panel(name: PanelName): boolean;
  setPanel(name: PanelName, on: boolean): void;
}

/** The widths at which a side panel stops being a column; the style sheet's own. */
export const NARROW: { readonly [p in SidePanel]: number } = { outline: 899, pages: 1080 };

export const TABS = ["outline", "terms", "issues", "changes", "comments", "deal"] as const;
export type SideTab = (typeof TABS)[number];
const TAB_LABEL: { [t in SideTab]: string } = { outline: "Outline", terms: "Terms", issues: "Issues", changes: "Changes", comments: "Comments", deal: "Deal" };

/** The sizes the width handles change, as the settings keep them. */
export interface WidthSettings {
  sidebarWidth: number;
  pagesWidth: number;
}
export const WIDTHS = {
  outline: { key: "sidebarWidth", min: 288, max: 460, first: 344, name: "Sidebar width" },
  pages: { key: "pagesWidth", min: 200, max: 480, first: 300, name: "Page view width" },
} as const;

/** What the panels need of the rest of the page. */
export interface PanelsHost {
  settings(): WidthSettings;
  changeSettings(partial: Partial<WidthSettings>): void;
  /** Fetches the layout at once (the page view came on screen). */
  fetchLayout(): void;
  /** Redraws the chosen term's places (they show only while the sidebar is on screen). */
  termPlaces(): void;
  /** Reads the version list again (the Changes tab came up). */
  reloadVersions(): void;
  /** Reads the deal again (the Deal tab came up). */
  reloadDeal(): void;
  /** Ends the side-by-side view. */
  endBeside(): void;
  /** Shows the original PDF's pages in the page view, or switches back (true: original pages). */
  showOriginal(on: boolean): void;
  /** Whether the page view shows the original pages. */
  showingOriginal(): boolean;
  focusEditor(): void;
  editorDom(): HTMLElement | null;
  /** The language of the last computed view, if any. */
  lang(): string | null;
  notice(message: string): void;
  dialogOpen(): boolean;
  findOpen(): boolean;
}

const ID: { [p in SidePanel]: string } = { outline: "outline", pages: "pages" };
const OFF_CLASS: { [p in PanelName]: string } = { outline: "no-outline", pages: "no-pages", footnotes: "fn-collapsed" };

export class Panels implements PanelOptions {
  private readonly drawer: { [p in SidePanel]: boolean } = { outline: false, pages: false };
  private tab: SideTab = "outline";
  private readonly queries: { [p in SidePanel]: MediaQueryList | null };

  constructor(private readonly host: PanelsHost, private readonly body: HTMLElement = document.body) {
    const mq = (w: number) => (typeof matchMedia === "function" ? matchMedia(`(max-width: ${w}px)`) : null);
    this.queries = { outline: mq(NARROW.outline), pages: mq(NARROW.pages) };
    const stored = prefText("tab");
    this.tab = (TABS as readonly string[]).includes(stored ?? "") ? (stored as SideTab) : "outline";
  }

  /** Whether the window is narrow for the panel (it is a drawer then). */
  narrow(p: SidePanel): boolean {
    const q = this.queries[p];
    return q ? q.matches : window.innerWidth <= NARROW[p];
  }

  panel(name: PanelName): boolean {
    return pref(name, true);
  }

  /** Whether the side panel is on screen: its open drawer in a narrow window, else its option. */
  onScreen(p: SidePanel): boolean {
    return this.narrow(p) ? this.drawer[p] : this.panel(p);
  }

  drawerOpen(p: SidePanel): boolean {
    return this.drawer[p];
  }

  get currentTab(): SideTab {
    return this.tab;
  }

  /** Puts the options and the drawers' states on the body and the toolbar. */
  applyPanels(): void {
    for (const name of ["outline", "pages", "footnotes"] as const) this.body.classList.toggle(OFF_CLASS[name], !this.panel(name));
    for (const p of ["outline", "pages"] as const) {
      if (!this.narrow(p)) this.drawer[p] = false;
      this.body.classList.toggle(`drawer-${p}`, this.drawer[p]);
    }
    const beside = this.body.classList.contains("side-by-side");
    this.press("toggle_footnotes", this.panel("footnotes"));
    this.press("toggle_outline", this.onScreen("outline"));
    this.press("toggle_pages", beside && !(this.narrow("pages") && this.drawer.pages) ? false : this.onScreen("pages"));
    this.press("check_spelling", pref("spelling", true));
  }

  private press(cmd: string, on: boolean): void {
    for (const b of document.querySelectorAll<HTMLElement>(`[data-cmd="${cmd}"]`)) {
      if (b.classList.contains("toggle") || b.hasAttribute("aria-pressed")) b.setAttribute("aria-pressed", String(on));
    }
  }

  /** A panel on or off: a drawer opened or closed in a narrow window, else its option switched. */
  toggle(name: PanelName): void {
    if (name === "footnotes") {
      setPref("footnotes", !this.panel("footnotes"));
      this.applyPanels();
      return;
    }
    if (this.narrow(name)) this.setDrawer(name, !this.drawer[name]);
    else this.setPanel(name, !this.panel(name));
  }

  /** A panel on or off as a column, stored. */
  setPanel(name: PanelName, on: boolean): void {
    setPref(name, on);
    this.applyPanels();
    if (name === "pages" && on) this.host.fetchLayout();
    if (name === "outline") this.host.termPlaces();
  }

  /** A drawer open or closed. */
  setDrawer(p: SidePanel, open: boolean): void {
    if (this.drawer[p] === open) return;
    this.drawer[p] = open;
    this.applyPanels();
    if (p === "pages" && open) this.host.fetchLayout();
    if (p === "outline") this.host.termPlaces();
  }

  /** Brings a side panel on screen: its drawer in a narrow window, else its option. */
  bringOn(p: SidePanel): void {
    if (this.narrow(p)) this.setDrawer(p, true);
    else if (!this.panel(p)) this.setPanel(p, true);
  }

  /** Shows a sidebar tab, the sidebar first brought on screen unless told not to. */
  showTab(tab: SideTab, open = true): void {
    if (open) this.bringOn("outline");
    const changed = tab !== this.tab;
    this.tab = tab;
    drawTabs(tab);
    if (!changed) return;
    setPrefText("tab", tab);
    this.host.termPlaces();
    if (tab === "changes") this.host.reloadVersions();
    if (tab === "deal") this.host.reloadDeal();
  }

  /** `toggle_pages`: ends side by side while the page view is a column, else the page view on or off. */
  togglePages(): void {
    if (this.body.classList.contains("side-by-side") && !this.narrow("pages")) {
      this.host.endBeside();
      if (!this.panel("pages")) this.setPanel("pages", true);
      else this.applyPanels();
      return;
    }
    this.toggle("pages");
  }

  /** `original_pdf`: the original pages in the page view, or back to the live layout. */
  originalPdf(fromPdf: boolean): void {
    if (!fromPdf) {
      this.host.notice("This document was not opened from a PDF.");
      return;
    }
    if (this.body.classList.contains("side-by-side") && !this.narrow("pages")) this.host.endBeside();
    if (!this.onScreen("pages")) {
      this.bringOn("pages");
      this.host.showOriginal(true);
    } else {
      this.host.showOriginal(!this.host.showingOriginal());
    }
  }

  // ---- focus mode, areas, spelling ---------------------------------------------------------------------------

  setFocusMode(on: boolean): void {
    this.body.classList.toggle("focus-mode", on);
    let exit = document.querySelector<HTMLButtonElement>(".focus-exit");
    if (on && !exit) {
      exit = el("button", { type: "button", class: "focus-exit", title: `Exit Focus Mode (${keysShown("CmdOrCtrl+Shift+F")} or Escape)` }, "Exit Focus Mode");
      exit.addEventListener("click", () => this.setFocusMode(false));
      this.body.append(exit);
    }
    if (exit) exit.hidden = !on;
    requestAnimationFrame(() => this.host.focusEditor());
  }

  get focusMode(): boolean {
    return this.body.classList.contains("focus-mode");
  }

  /** The focus to the next (1) or previous (-1) area: toolbar, sidebar, draft, page view. */
  moveRegion(dir: 1 | -1): void {
    const areas = ["toolbar", "outline", "editor", "pages"].map((id) => document.getElementById(id))
      .filter((e): e is HTMLElement => !!e && laidOut(e));
    if (!areas.length) return;
    const at = areas.findIndex((a) => a.contains(document.activeElement));
    // From outside every area, F6 goes to the first and Shift-F6 to the last.
    const next = at < 0 ? areas[dir === 1 ? 0 : areas.length - 1] : areas[(at + dir + areas.length) % areas.length];
    const target = entryOf(next, this.host.editorDom());
    if (!target.hasAttribute("tabindex") && !/^(BUTTON|INPUT|SELECT|TEXTAREA|A)$/.test(target.tagName) && !target.isContentEditable) target.tabIndex = -1;
    target.focus();
  }

  /** Spelling as you type on or off (by default the stored option). */
  spelling(on = pref("spelling", true)): void {
    const dom = this.host.editorDom();
    if (dom) {
      dom.setAttribute("spellcheck", on ? "true" : "false");
      const lang = this.host.lang();
      if (lang) dom.setAttribute("lang", lang);
    }
    this.press("check_spelling", on);
  }

  switchSpelling(): void {
    const on = !pref("spelling", true);
    setPref("spelling", on);
    this.spelling(on);
    this.host.notice(on
      ? "Spelling is checked as you type, by the system's own checker: words it does not know are underlined, and a right-click offers its suggestions."
      : "Spelling is no longer checked as you type.");
  }

  // ---- wiring -----------------------------------------------------------------------------------------------

  /** Listens for the window's widths, presses in the draft, Escape in drawers and focus mode; adds the handles. */
  install(): void {
    for (const p of ["outline", "pages"] as const) {
      this.queries[p]?.addEventListener("change", () => {
        this.applyPanels();
        if (p === "outline") this.host.termPlaces();
      });
      const area = document.getElementById(ID[p]);
      if (!area) continue;
      area.addEventListener("keydown", (e) => {
        if (e.key !== "Escape" || e.defaultPrevented || !this.drawer[p]) return;
        e.preventDefault();
        this.setDrawer(p, false);
        this.host.focusEditor();
      });
      if (!area.querySelector(":scope > .resizer")) area.append(this.resizer(p));
    }
    const draft = document.getElementById("editor");
    draft?.addEventListener("pointerdown", () => {
      this.setDrawer("outline", false);
      this.setDrawer("pages", false);
    });
    draft?.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || !this.focusMode) return;
      if (this.host.dialogOpen() || document.querySelector(".peek") || this.host.findOpen()) return;
      this.setFocusMode(false);
    });
    buildTabs(this);
  }

  /** A width handle on the panel's inner edge. */
  resizer(p: SidePanel): HTMLElement {
    const w = WIDTHS[p];
    const handle = el("div", {
      class: "resizer", role: "separator", "aria-orientation": "vertical", "aria-label": w.name,
      "aria-valuemin": w.min, "aria-valuemax": w.max, title: "Drag to change the width; double-click to restore it", tabIndex: 0,
    });
    const now = () => this.host.settings()[w.key];
    const set = (px: number) => {
      const v = Math.round(Math.min(w.max, Math.max(w.min, px)));
      this.host.changeSettings({ [w.key]: v } as Partial<WidthSettings>);
      handle.setAttribute("aria-valuenow", String(v));
    };
    handle.setAttribute("aria-valuenow", String(now()));
    // Right widens the sidebar and narrows the page view.
    const sign = p === "outline" ? 1 : -1;
    handle.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      const start = now(), x = e.clientX;
      handle.setPointerCapture?.(e.pointerId);
      this.body.classList.add("resizing");
      const move = (m: PointerEvent) => set(start + sign * (m.clientX - x));
      const up = () => {
        handle.removeEventListener("pointermove", move);
        handle.removeEventListener("pointerup", up);
        handle.removeEventListener("pointercancel", up);
        this.body.classList.remove("resizing");
      };
      handle.addEventListener("pointermove", move);
      handle.addEventListener("pointerup", up);
      handle.addEventListener("pointercancel", up);
    });
    handle.addEventListener("keydown", (e) => {
      if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
      e.preventDefault();
      set(now() + sign * (e.key === "ArrowRight" ? 16 : -16));
    });
    handle.addEventListener("dblclick", () => set(w.first));
    return handle;
  }
}

function laidOut(e: HTMLElement): boolean {
  if (e.hidden || e.getClientRects().length === 0) return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(e).display !== "none" && getComputedStyle(e).visibility !== "hidden";
}

/** Where the focus goes in an area: the toolbar's first button, the sidebar's selected tab, the editor, the page view's pane. */
function entryOf(area: HTMLElement, editor: HTMLElement | null): HTMLElement {
  switch (area.id) {
    case "toolbar":
      return [...area.querySelectorAll<HTMLElement>("button, select, input")].find((b) => laidOut(b) && !(b as HTMLButtonElement).disabled && b.tabIndex >= 0) ?? area;
    case "outline":
      return area.querySelector<HTMLElement>(".side-tabs [role=tab][aria-selected=true]") ?? area;
    case "editor":
      return editor ?? area;
    default:
      return area.querySelector<HTMLElement>(".pages-scroll") ?? area.querySelector<HTMLElement>(".resizer") ?? area;
  }
}

// ---- the sidebar's tabs ---------------------------------------------------------------------------------------

/**
 * The sidebar's tab list and one panel per tab. The panels' contents (outline, terms, issues, changes,
 * comments, deal) are drawn by the views that own them; until then the panels are empty.
 */
function buildTabs(panels: Panels): void {
  const side = document.getElementById("outline");
  if (!side || side.querySelector(".side-tabs")) return drawTabs(panels.currentTab);
  const list = el("div", { class: "side-tabs", role: "tablist", "aria-label": "Sidebar" });
  for (const t of TABS) {
    const b = el("button", { type: "button", role: "tab", id: `side-tab-${t}`, "aria-controls": `side-${t}`, "aria-selected": "false" }, TAB_LABEL[t]);
    b.addEventListener("click", () => panels.showTab(t));
    list.append(b);
  }
  list.addEventListener("keydown", (e) => {
    const tabs = [...list.querySelectorAll<HTMLElement>("[role=tab]")];
    const at = tabs.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    const to = e.key === "ArrowDown" || e.key === "ArrowRight" ? (at + 1) % tabs.length
      : e.key === "ArrowUp" || e.key === "ArrowLeft" ? (at - 1 + tabs.length) % tabs.length
      : e.key === "Home" ? 0 : e.key === "End" ? tabs.length - 1 : -1;
    if (to < 0) return;
    e.preventDefault();
    tabs[to].focus();
    panels.showTab(TABS[to], false);
  });
  side.prepend(list);
  for (const t of TABS) side.append(el("section", { class: "side-panel", id: `side-${t}`, role: "tabpanel", "aria-labelledby": `side-tab-${t}`, hidden: true }));
  drawTabs(panels.currentTab);
}

function drawTabs(tab: SideTab): void {
  for (const t of TABS) {
    const b = document.getElementById(`side-tab-${t}`);
    if (b) {
      b.setAttribute("aria-selected", String(t === tab));
      b.tabIndex = t === tab ? 0 : -1;
    }
    const panel = document.getElementById(`side-${t}`);
    if (panel) panel.hidden = t !== tab;
  }
}

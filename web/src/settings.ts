// The reader's settings beyond the theme (accent, interface size, density, the draft's zoom, the side
// panels' widths, the reader's own agents), stored as one JSON object and read field by field, and the
// settings dialog that shows them with the theme and the panel options.
import { el } from "./services/dom";
import { readStored, writeStored } from "./services/storage";
import { modal } from "./dialogs";
import { ACCENTS, CHROMES, THEMES, type Themes } from "./themes";

export const ACCENT_IDS = ["theme", "ink", "blue", "petrol", "green", "violet", "plum", "slate"] as const;
export type AccentId = (typeof ACCENT_IDS)[number];
export const SIZES = { small: 0.92, medium: 1, large: 1.1 } as const;
export type Size = keyof typeof SIZES;
export const DENSITIES = ["compact", "regular", "comfortable"] as const;
export type Density = (typeof DENSITIES)[number];
export const ZOOMS = [0.6, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;
export const WIDTH = { sidebar: { min: 288, max: 460 }, pages: { min: 200, max: 480 } } as const;

export interface Settings {
  accent: AccentId;
  size: Size;
  density: Density;
  zoom: number;
  sidebarWidth: number;
  pagesWidth: number;
  agents: boolean;
}

export const DEFAULTS: Readonly<Settings> = Object.freeze({
  accent: "theme",
  size: "medium",
  density: "regular",
  zoom: 1,
  sidebarWidth: 344,
  pagesWidth: 300,
  agents: true,
});

const STORAGE_KEY = "ov.settings";
const ZOOM_MIN = ZOOMS[0], ZOOM_MAX = ZOOMS[ZOOMS.length - 1];

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));
const oneOf = <T extends string>(list: readonly T[], v: unknown, fallback: T): T =>
  typeof v === "string" && (list as readonly string[]).includes(v) ? (v as T) : fallback;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The stored text read field by field: anything damaged, missing or naming nothing takes its default. */
export function parseSettings(text?: string | null): Settings {
  let raw: unknown = null;
  try {
    raw = text ? JSON.parse(text) : null;
  } catch {
    raw = null;
  }
  const o = raw !== null && typeof raw === "object" && !Array.isArray(raw) ? (raw as { [k: string]: unknown }) : {};
  const width = (v: unknown, limits: { min: number; max: number }, fallback: number) =>
    finite(v) ? Math.round(clamp(v, limits.min, limits.max)) : fallback;
  return {
    accent: oneOf(ACCENT_IDS, o.accent, DEFAULTS.accent),
    size: oneOf(Object.keys(SIZES) as Size[], o.size, DEFAULTS.size),
    density: oneOf(DENSITIES, o.density, DEFAULTS.density),
    zoom: finite(o.zoom) ? clamp(o.zoom, ZOOM_MIN, ZOOM_MAX) : DEFAULTS.zoom,
    sidebarWidth: width(o.sidebarWidth, WIDTH.sidebar, DEFAULTS.sidebarWidth),
    pagesWidth: width(o.pagesWidth, WIDTH.pages, DEFAULTS.pagesWidth),
    agents: typeof o.agents === "boolean" ? o.agents : DEFAULTS.agents,
  };
}

/** The settings from storage; a storage that cannot be read gives the defaults. */
export function loadSettings(): Settings {
  return parseSettings(readStored(STORAGE_KEY));
}

/** Stores the settings; a storage that refuses them is ignored. */
export function saveSettings(s: Settings): void {
  writeStored(STORAGE_KEY, JSON.stringify(s));
}

/**
 * Every change of the settings goes through here: merged into the settings in force, put on the page,
 * stored, then handed to each listener with the settings before it (the web view's zoom, the status bar's
 * zoom button, the end of the agents' grants).
 */
export type SettingsListener = (now: Settings, before: Settings) => void;

let inForce: Settings | null = null;
const listeners: SettingsListener[] = [];

/** The settings in force: read from storage and put on the page the first time they are asked for. */
export function currentSettings(): Settings {
  if (!inForce) {
    inForce = loadSettings();
    if (typeof document !== "undefined") applyLayout(inForce);
  }
  return inForce;
}

/** Merges a partial record into the settings in force, applies and stores them, and tells the listeners. */
export function changeSettings(partial: Partial<Settings>): Settings {
  const before = currentSettings();
  const given = Object.fromEntries(Object.entries(partial).filter(([, v]) => v !== undefined));
  // Read back as stored text would be, so a caller's value out of range is held to its limits.
  const now: Settings = parseSettings(JSON.stringify({ ...before, ...given }));
  inForce = now;
  if (typeof document !== "undefined") applyLayout(now);
  saveSettings(now);
  for (const l of listeners) l(now, before);
  return now;
}

/** Runs the listener after every change of the settings. */
export function onSettingsChanged(listener: SettingsListener): void {
  listeners.push(listener);
}

/**
 * Ends every grant the listing gives, one after the other; a grant that cannot be ended does not keep the
 * others. Answers the first failure, or null.
 */
export async function endEveryGrant(list: () => Promise<readonly { code: string }[]>, end: (code: string) => Promise<void>): Promise<unknown> {
  let failure: unknown = null;
  let grants: readonly { code: string }[] = [];
  try {
    grants = await list();
  } catch (e) {
    return e;
  }
  for (const g of grants) {
    try {
      await end(g.code);
    } catch (e) {
      failure ??= e;
    }
  }
  return failure;
}

/** Puts the zoom, the widths and the density on the root element, for the style sheet. */
export function applyLayout(s: Settings, root: HTMLElement = document.documentElement): void {
  root.style.setProperty("--doc-zoom", String(s.zoom));
  root.style.setProperty("--side-w", `${s.sidebarWidth}px`);
  root.style.setProperty("--pages-w", `${s.pagesWidth}px`);
  root.setAttribute("data-density", s.density);
}

/** The next zoom step up or down; a zoom between steps goes to the neighbouring step that way. */
export function stepZoom(zoom: number, dir: "up" | "down"): number {
  if (dir === "up") return ZOOMS.find((z) => z > zoom + 0.001) ?? ZOOM_MAX;
  return [...ZOOMS].reverse().find((z) => z < zoom - 0.001) ?? ZOOM_MIN;
}

/** The zoom step nearest the zoom; of two equally near, the smaller. */
export function nearestZoom(zoom: number): number {
  let best: number = ZOOMS[0];
  for (const z of ZOOMS) if (Math.abs(z - zoom) < Math.abs(best - zoom) - 1e-9) best = z;
  return best;
}

/** A zoom as the page shows it: its whole percentage and " %". */
export const zoomText = (zoom: number) => `${Math.round(zoom * 100)} %`;

export type PanelName = "outline" | "pages" | "footnotes";

/** What the settings dialog is given by the page. */
export interface SettingsHost {
  /** Whether to show the Agents section: a desktop with a core and documents as files. */
  agents: boolean;
  themes: Themes;
  settings(): Settings;
  /** Applies, stores and acts on a partial settings record. */
  change(partial: Partial<Settings>): void;
  panel(name: PanelName): boolean;
  setPanel(name: PanelName, on: boolean): void;
}

const ACCENT_NAMES: { [k in AccentId]: string } = {
  theme: "The theme's own", ink: "Ink", blue: "Blue", petrol: "Petrol", green: "Green", violet: "Violet", plum: "Plum", slate: "Slate",
};

/** The id of a row's label: "set-" and the label in lower case, every run of other than letters, digits and "_" one "-". */
export function rowId(label: string): string {
  return "set-" + label.toLowerCase().replace(/[^\p{L}\p{N}_]+/gu, "-");
}

/** A row: the label, the control (announced by the label unless it has a name of its own) and a hint. */
function row(label: string, control: HTMLElement, hint?: string): HTMLElement {
  const id = rowId(label);
  if (!control.hasAttribute("aria-label")) control.setAttribute("aria-labelledby", id);
  return el("div", { class: "set-row" },
    el("span", { class: "label", id }, label),
    el("div", { class: "set-control" }, control, hint ? el("div", { class: "hint" }, hint) : null));
}

/** A check box row under the controls: the box, its label and a hint. */
function check(label: string, on: boolean, hint: string, set: (on: boolean) => void): HTMLElement {
  const box = el("input", { type: "checkbox", checked: on });
  box.addEventListener("change", () => set(box.checked));
  return el("div", { class: "set-check" },
    el("label", { id: rowId(label) }, box, el("span", {}, label), el("span", { class: "hint" }, hint)));
}

/**
 * A set of radio buttons that keeps exactly the chosen one reachable with Tab; the arrow keys move the
 * choice round the set (right and down forward, left and up back) and take the focus with it.
 */
function radios<T extends string>(group: HTMLElement, buttons: Map<T, HTMLButtonElement>, chosen: () => T, choose: (v: T) => void): void {
  const mark = () => {
    for (const [v, b] of buttons) {
      const on = v === chosen();
      b.setAttribute("aria-checked", String(on));
      b.tabIndex = on ? 0 : -1;
    }
  };
  const values = [...buttons.keys()];
  for (const [v, b] of buttons) {
    b.addEventListener("click", () => {
      choose(v);
      mark();
    });
  }
  group.addEventListener("keydown", (e) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const at = values.indexOf(chosen());
    const next = values[(at + step + values.length) % values.length];
    choose(next);
    mark();
    buttons.get(next)!.focus();
  });
  mark();
}

/** A segmented choice: a radio group named by its row's label. */
function segmented<T extends string>(options: [T, string][], chosen: () => T, choose: (v: T) => void): HTMLElement {
  const buttons = new Map(options.map(([v, text]) => [v, el("button", { type: "button", role: "radio" }, text)] as const));
  const group = el("div", { class: "segmented", role: "radiogroup" }, ...buttons.values());
  radios(group, buttons, chosen, choose);
  return group;
}

/** Shows the settings dialog; every choice applies at once through the host, and it resolves when closed. */
export async function openSettings(host: SettingsHost): Promise<void> {
  const { themes } = host;
  const themeList = el("select", { name: "theme" },
    el("option", { value: "system" }, "Match System"),
    ...THEMES.map((t) => el("option", { value: t.id }, t.name)));
  const choice = themes.prefs.theme;
  themeList.value = choice === "system" || THEMES.some((t) => t.id === choice) ? choice : themes.current.id;

  // The swatches show each accent for the chrome of the theme in use, so they are drawn again with it.
  const swatches = new Map(ACCENT_IDS.map((id) => [id, el("button", {
    type: "button", role: "radio", class: id === "theme" ? "swatch own" : "swatch", title: ACCENT_NAMES[id], "aria-label": ACCENT_NAMES[id],
  })] as const));
  const paint = () => {
    const chrome = themes.current.chrome;
    for (const [id, b] of swatches) {
      const accent = id === "theme" ? CHROMES[chrome].accent : id;
      b.style.setProperty("--swatch", ACCENTS[accent][chrome][0]);
    }
  };
  const accentGroup = el("div", { class: "swatches", role: "radiogroup", "aria-label": "Accent colour" }, ...swatches.values());
  radios(accentGroup, swatches, () => host.settings().accent, (id) => {
    themes.accent(id);
    host.change({ accent: id });
    paint();
  });
  paint();
  themeList.addEventListener("change", () => {
    themes.choose(themeList.value);
    paint();
  });

  const zoomList = el("select", { name: "zoom" }, ...ZOOMS.map((z) => el("option", { value: String(z) }, zoomText(z))));
  zoomList.value = String(nearestZoom(host.settings().zoom));
  zoomList.addEventListener("change", () => host.change({ zoom: Number(zoomList.value) }));

  const sections: HTMLElement[] = [
    el("h3", {}, "Appearance"),
    row("Theme", themeList, "Match System follows the desktop's light or dark style and its high contrast theme."),
    row("Accent", accentGroup, "Marks where you are: the focus, the current clause, the chosen command."),
    el("h3", {}, "Layout"),
    row("Interface size", segmented<Size>([["small", "Small"], ["medium", "Medium"], ["large", "Large"]],
      () => host.settings().size, (size) => host.change({ size }))),
    row("Density", segmented<Density>([["compact", "Compact"], ["regular", "Regular"], ["comfortable", "Roomy"]],
      () => host.settings().density, (density) => host.change({ density }))),
    row("Draft zoom", zoomList, "Also Ctrl+= and Ctrl+-; Ctrl+0 returns to 100 %. The PDF is not affected."),
    el("h3", {}, "Panels"),
    check("Sidebar", host.panel("outline"), "Outline, defined terms, issues and changes (Ctrl+Alt+O).", (on) => host.setPanel("outline", on)),
    check("Page view", host.panel("pages"), "The pages as the PDF prints them (Ctrl+Alt+P).", (on) => host.setPanel("pages", on)),
    check("Footnotes inline", host.panel("footnotes"), "Footnote text in the draft, or numbers only (Ctrl+Alt+N).", (on) => host.setPanel("footnotes", on)),
    el("p", { class: "set-note" }, "Drag the edge of the sidebar or the page view to change its width; a double click restores it."),
  ];
  if (host.agents) {
    sections.push(el("h3", {}, "Agents"),
      check("Let your own agents work on documents", host.settings().agents,
        "Claude Code, Codex or another MCP client, each allowed per document (Review › Agent Access…). Turning this off ends every agent's access at once.",
        (agents) => host.change({ agents })));
  }
  await modal({ title: "Settings", body: el("div", { class: "settings" }, ...sections), ok: "Done", cancel: false, wide: true, focus: themeList });
}

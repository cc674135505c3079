// The window's colours: the themes data, the theme in use (a fixed choice or the system's appearance), its
// colours put on the page as custom properties, and the colour arithmetic of the contrast pairs every
// palette must pass.
import data from "./themes.json";
import { readStored, writeStored } from "./services/storage";
import { changeHolding, prepareHeldColours } from "./services/heldcolours";

export type Scheme = "light" | "dark";
type Level = "aa" | "aaa";

export interface Chrome {
  scheme: Scheme;
  contrast: Level;
  accent: string;
  desk: string;
  chrome: string;
  field: string;
  ink: string;
  muted: string;
  rule: string;
  edge: string;
  hover: string;
  softAlpha: number;
  danger: string;
  warn: string;
  live: string;
  scrim: string;
}

export interface Sheet {
  scheme: Scheme;
  contrast: Level;
  sheet: string;
  ink: string;
  muted: string;
  rule: string;
  tint: string;
  ref: string;
  refTint: string;
  bad: string;
  badTint: string;
  warn: string;
  select: string;
  mark: string;
  ins: string;
  del: string;
  move: string;
  held: string;
  note: string;
  noteTint: string;
  comment: string;
  commentTint: string;
}

export interface Theme {
  id: string;
  name: string;
  chrome: string;
  sheet: string;
}

/** Per accent and chrome: the accent colour and the colour of text on it. */
export type Accents = { [accent: string]: { [chrome: string]: [string, string] } };

export const THEMES: readonly Theme[] = data.themes;
export const CHROMES: { readonly [id: string]: Chrome } = data.chromes as { [id: string]: Chrome };
export const SHEETS: { readonly [id: string]: Sheet } = data.sheets as { [id: string]: Sheet };
export const ACCENTS: Accents = data.accents as unknown as Accents;

const themeById = (id: string): Theme | undefined => THEMES.find((t) => t.id === id);
const isAccent = (id: string | undefined): id is string => id !== undefined && Object.hasOwn(ACCENTS, id);

// ---- colour arithmetic

/** Red, green and blue 0 to 255, and opacity 0 to 1. */
export type Rgba = [number, number, number, number];

/** "#rrggbb", or rgb(…) / rgba(…) with three whole numbers and an optional opacity after "/" or ",". */
export function parseColor(text: string): Rgba {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16), 1];
  const fn = /^rgba?\(\s*(\d{1,3})(?:\s*,\s*|\s+)(\d{1,3})(?:\s*,\s*|\s+)(\d{1,3})\s*(?:[,/]\s*(\d*\.?\d+)\s*)?\)$/i.exec(text);
  if (fn) {
    const rgb = [Number(fn[1]), Number(fn[2]), Number(fn[3])];
    const a = fn[4] === undefined ? 1 : Number(fn[4]);
    if (rgb.every((c) => c <= 255) && a <= 1) return [rgb[0], rgb[1], rgb[2], a];
  }
  throw new Error(`not a colour: ${text}`);
}

/** The top colour painted over the opaque under colour; the result is opaque. */
export function over(top: Rgba, under: Rgba): Rgba {
  const a = top[3];
  const mix = (i: number) => Math.floor(top[i] * a + under[i] * (1 - a) + 0.5);
  return [mix(0), mix(1), mix(2), 1];
}

function luminance(c: Rgba): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

/** The contrast ratio of a foreground on a background, a translucent foreground painted over it first. */
export function contrast(fg: Rgba, bg: Rgba): number {
  const f = luminance(fg[3] < 1 ? over(fg, bg) : fg), b = luminance(bg);
  return (Math.max(f, b) + 0.05) / (Math.min(f, b) + 0.05);
}

function rgbText(c: Rgba): string {
  return c[3] === 1 ? `rgb(${c[0]} ${c[1]} ${c[2]})` : `rgb(${c[0]} ${c[1]} ${c[2]} / ${c[3]})`;
}

// ---- tokens

function accentPair(chromeId: string, accent?: string): [string, string] {
  const id = isAccent(accent) ? accent : CHROMES[chromeId].accent;
  return ACCENTS[id][chromeId];
}

function softAccent(chromeId: string, accent?: string): Rgba {
  const [r, g, b] = parseColor(accentPair(chromeId, accent)[0]);
  return [r, g, b, CHROMES[chromeId].softAlpha];
}

const CHROME_TOKENS = ["desk", "chrome", "field", "ink", "muted", "rule", "edge", "hover", "danger", "warn", "live", "scrim"] as const;
const SHEET_TOKENS: [keyof Sheet, string][] = [
  ["sheet", "--sheet"], ["ink", "--sheet-ink"], ["muted", "--sheet-muted"], ["rule", "--sheet-rule"],
  ["tint", "--sheet-tint"], ["ref", "--sheet-ref"], ["refTint", "--sheet-ref-tint"], ["bad", "--sheet-bad"],
  ["badTint", "--sheet-bad-tint"], ["warn", "--sheet-warn"], ["select", "--sheet-select"], ["mark", "--sheet-mark"],
  ["ins", "--sheet-ins"], ["del", "--sheet-del"], ["move", "--sheet-move"], ["held", "--sheet-held"],
  ["note", "--sheet-note"], ["noteTint", "--sheet-note-tint"], ["comment", "--sheet-comment"],
  ["commentTint", "--sheet-comment-tint"],
];

/** The custom properties of a chrome, a sheet and an accent (the chrome's own when none is given), in order. */
export function tokens(chromeId: string, sheetId: string, accent?: string): [string, string][] {
  const c = CHROMES[chromeId], s = SHEETS[sheetId];
  const [acc, on] = accentPair(chromeId, accent);
  const out: [string, string][] = CHROME_TOKENS.map((k) => [`--${k}`, c[k]]);
  out.push(["--accent", acc], ["--on-accent", on], ["--accent-soft", rgbText(softAccent(chromeId, accent))]);
  for (const [k, name] of SHEET_TOKENS) out.push([name, s[k] as string]);
  return out;
}

/** Puts the theme's colours on the page: the custom properties, the sheet's scheme and the chrome's. */
export function applyTheme(theme: Theme, accent?: string, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of tokens(theme.chrome, theme.sheet, accent)) root.style.setProperty(name, value);
  root.setAttribute("data-sheet", SHEETS[theme.sheet].scheme);
  root.style.colorScheme = CHROMES[theme.chrome].scheme;
}

// ---- the contrast contract

export interface Pair {
  what: string;
  foreground: Rgba;
  background: Rgba;
  min: number;
}

const textRatio = (level: Level) => (level === "aaa" ? 7 : 4.5);

/** The pairs a chrome must pass with an accent (its own when none is given). */
export function chromeContract(chromeId: string, accent?: string): Pair[] {
  const c = CHROMES[chromeId];
  const [acc, on] = accentPair(chromeId, accent);
  const colours: { [name: string]: Rgba } = {};
  for (const k of CHROME_TOKENS) colours[k] = parseColor(c[k]);
  colours.accent = parseColor(acc);
  colours["on-accent"] = parseColor(on);
  colours["chrome+hover"] = over(colours.hover, colours.chrome);
  colours["chrome+accent-soft"] = over(softAccent(chromeId, accent), colours.chrome);
  colours["field+hover"] = over(colours.hover, colours.field);
  const T = textRatio(c.contrast);
  const rows: [string[], string[], number][] = [
    [["ink", "muted", "accent"], ["desk", "chrome", "field"], T],
    [["ink", "muted", "accent", "danger", "warn"], ["chrome+hover", "chrome+accent-soft"], T],
    [["muted", "accent"], ["field+hover"], T],
    [["danger", "warn"], ["chrome", "field"], T],
    [["on-accent"], ["accent"], T],
    [["edge"], ["desk", "chrome", "field"], 3],
    [["live"], ["chrome", "field", "chrome+hover", "chrome+accent-soft"], 3],
    [["rule"], ["chrome"], 1.15],
  ];
  return pairs(rows, colours);
}

/** The pairs a sheet must pass. */
export function sheetContract(sheetId: string): Pair[] {
  const s = SHEETS[sheetId];
  const colours: { [name: string]: Rgba } = {};
  for (const [k] of SHEET_TOKENS) colours[k] = parseColor(s[k] as string);
  const T = textRatio(s.contrast);
  const rows: [string[], string[], number][] = [
    [["ink"], ["sheet", "tint", "refTint", "badTint", "select", "mark", "held", "noteTint", "commentTint"], T],
    [["muted"], ["sheet", "tint"], T],
    [["ref"], ["sheet", "tint", "refTint", "select", "mark", "noteTint", "commentTint"], T],
    [["bad"], ["sheet", "tint", "badTint", "select"], T],
    [["ins", "del", "move"], ["sheet", "tint", "held", "select", "noteTint", "commentTint"], T],
    [["warn"], ["sheet", "tint", "refTint"], 3],
    [["note"], ["sheet", "noteTint"], 3],
    [["comment"], ["sheet", "commentTint"], 3],
    [["noteTint", "commentTint", "held"], ["sheet"], 1.08],
    [["select"], ["sheet"], 1.3],
    [["select"], ["tint"], 1.15],
    [["mark"], ["sheet"], 1.15],
    [["rule"], ["sheet"], 1.5],
    [["tint"], ["sheet"], 1.04],
  ];
  return pairs(rows, colours);
}

function pairs(rows: [string[], string[], number][], colours: { [name: string]: Rgba }): Pair[] {
  const out: Pair[] = [];
  for (const [fgs, bgs, min] of rows)
    for (const fg of fgs)
      for (const bg of bgs) out.push({ what: `${fg} on ${bg}`, foreground: colours[fg], background: colours[bg], min });
  return out;
}

// ---- preferences and the theme in use

export interface ThemePrefs {
  /** "system" or a theme id. */
  theme: string;
  themeLight: string;
  themeDark: string;
  followContrast: boolean;
}

/** The preferences from storage, each with its default. */
export function loadPrefs(): ThemePrefs {
  return {
    theme: readStored("ov.theme") ?? "system",
    themeLight: readStored("ov.themeLight") ?? "light",
    themeDark: readStored("ov.themeDark") ?? "night",
    followContrast: readStored("ov.followContrast") !== "0",
  };
}

/** The theme in use for the preferences and the system's appearance. */
export function resolveTheme(prefs: ThemePrefs, dark: boolean, moreContrast: boolean): Theme {
  if (prefs.theme !== "system") return themeById(prefs.theme) ?? themeById("light")!;
  if (prefs.followContrast && moreContrast) return themeById(dark ? "contrast-dark" : "contrast-light")!;
  if (dark) return themeById(prefs.themeDark) ?? themeById("night")!;
  return themeById(prefs.themeLight) ?? themeById("light")!;
}

/**
 * The custom properties the style sheet takes on the root from the sheet's scheme (its `data-sheet` rule):
 * held with the theme's own where the draft is held on the colours it has.
 */
function schemeProperties(scheme: Scheme): [string, string][] {
  return [["--sheet-scheme", scheme], ["--sheet-fc-share", scheme === "dark" ? "40%" : "100%"]];
}

/** The theme's custom properties with those the style sheet takes from its sheet's scheme. */
function heldProperties(theme: Theme, accent?: string): ThemeColours {
  const scheme = SHEETS[theme.sheet].scheme;
  return { tokens: [...tokens(theme.chrome, theme.sheet, accent), ...schemeProperties(scheme)], scheme };
}

/** A theme's colours as handed to the applier: its custom properties and its sheet's scheme. */
export interface ThemeColours {
  tokens: [string, string][];
  scheme: Scheme;
}

/**
 * How a change of the theme's colours after the first is put on the page: `apply` puts them there; `before`
 * the colours until then, `after` those `apply` puts.
 */
export type ThemeApplier = (apply: () => void, before: ThemeColours, after: ThemeColours) => void;

let applier: ThemeApplier = (apply) => apply();

/**
 * Sets how later changes of the theme's colours are put on the page, told the custom properties and the
 * sheet's scheme of the theme in use until then and of the new one (null: at once).
 */
export function setThemeApplier(f: ThemeApplier | null): void {
  applier = f ?? ((apply) => apply());
}

/**
 * Holds the editors' drafts on their colours at every later change of the theme, the blocks near the view
 * moved on to the new ones at once and the others a few at a time (see services/heldcolours.ts), so that
 * the change costs what is near the view, not the whole document.
 */
export function holdColoursOnThemeChange(): void {
  const variants: ThemeColours[] = [];
  for (const theme of THEMES) {
    for (const accent of [undefined, ...Object.keys(ACCENTS)]) variants.push(heldProperties(theme, accent));
  }
  prepareHeldColours(variants);
  setThemeApplier(changeHolding);
}

/** The running theme chooser. */
export interface Themes {
  readonly prefs: ThemePrefs;
  /** The theme in use. */
  readonly current: Theme;
  /** "system" or a theme id; anything else is ignored. */
  choose(id: string): void;
  /** An accent id, or "theme" for the chrome's own; anything else is ignored. */
  accent(id: string): void;
}

/**
 * Applies the remembered theme at once and keeps it in step with the system's appearance and contrast;
 * `changed` runs after every change (the first time at once) with the theme in use and whether the choice
 * follows the system.
 */
export function startThemes(changed: (theme: Theme, system: boolean) => void, initialAccent = "theme"): Themes {
  const prefs = loadPrefs();
  const dark = matchMedia("(prefers-color-scheme: dark)");
  const more = matchMedia("(prefers-contrast: more)");
  let accent = isAccent(initialAccent) ? initialAccent : "theme";
  let current = resolveTheme(prefs, dark.matches, more.matches);
  let applied: ThemeColours | null = null;
  const update = () => {
    current = resolveTheme(prefs, dark.matches, more.matches);
    const theme = current, chosen = accent === "theme" ? undefined : accent;
    const before = applied;
    applied = heldProperties(theme, chosen);
    if (before) applier(() => applyTheme(theme, chosen), before, applied);
    else applyTheme(theme, chosen);
    changed(current, prefs.theme === "system");
  };
  dark.addEventListener("change", update);
  more.addEventListener("change", update);
  update();
  return {
    prefs,
    get current() {
      return current;
    },
    choose(id: string) {
      if (id !== "system" && !themeById(id)) return;
      prefs.theme = id;
      writeStored("ov.theme", id);
      update();
    },
    accent(id: string) {
      if (id !== "theme" && !isAccent(id)) return;
      accent = id;
      update();
    },
  };
}

/** What the shell is told of the theme in use: the choice ("system" or the theme's id), its scheme and the desk colour. */
export function windowAppearanceOf(theme: Theme, system: boolean): { choice: string; scheme: Scheme; background: string } {
  const c = CHROMES[theme.chrome];
  return { choice: system ? "system" : theme.id, scheme: c.scheme, background: c.desk };
}

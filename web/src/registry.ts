// The editor's commands, once, in order: what the native menu bar, the toolbar, the keyboard map, the
// palette, the shortcuts sheet and the runner all name. The list itself is the data file registry.json
// (the native menu bar's table is generated from the same file when the program is built); its family
// entries stand for runs of commands and are expanded here.
import data from "./registry.json";

export type Menu = "App" | "File" | "Edit" | "Insert" | "Format" | "Paragraph Style" | "Clause" | "Review" | "View" | "Theme" | "Help";

export interface CommandSpec {
  id: string;
  label: string;
  menu: Menu;
  keys?: string;
  words?: string;
  offMenu?: true;
}

interface Plain {
  id: string;
  label: string;
  menu: string;
  keys?: string;
  words?: string;
  offMenu?: boolean;
}
interface Family {
  family: string;
  menu: string;
  words?: string;
  members: string[][];
}

function expand(entries: (Plain | Family)[]): CommandSpec[] {
  const out: CommandSpec[] = [];
  for (const e of entries) {
    if ("family" in e) {
      for (const [key, label] of e.members) out.push(spec({ id: e.family + key, label, menu: e.menu, words: e.words }));
    } else {
      out.push(spec(e));
    }
  }
  return out;
}

function spec(e: Plain): CommandSpec {
  const s: CommandSpec = { id: e.id, label: e.label, menu: e.menu as Menu };
  if (e.keys) s.keys = e.keys;
  if (e.words) s.words = e.words;
  if (e.offMenu) s.offMenu = true;
  return s;
}

export const COMMANDS: readonly CommandSpec[] = Object.freeze(expand((data as { commands: (Plain | Family)[] }).commands));

export const byId: ReadonlyMap<string, CommandSpec> = new Map(COMMANDS.map((c) => [c.id, c]));

/** A label without its final "…", as everything but the menu bar shows it. */
export const bare = (label: string): string => (label.endsWith("…") ? label.slice(0, -1) : label);

// ---- keys ---------------------------------------------------------------------------------------------------

const MAC_ORDER = ["Ctrl", "Alt", "Shift", "CmdOrCtrl", "Cmd"];
const OTHER_ORDER = ["CmdOrCtrl", "Cmd", "Ctrl", "Alt", "Shift"];

const MAC: { [token: string]: string } = {
  CmdOrCtrl: "⌘", Cmd: "⌘", Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Up: "↑", Down: "↓", Left: "←", Right: "→",
  Enter: "↩", Tab: "⇥", Backslash: "\\", Slash: "/", Comma: ",", BracketRight: "]", BracketLeft: "[", Equal: "=",
  Minus: "-", Escape: "⎋",
};
const OTHER: { [token: string]: string } = {
  CmdOrCtrl: "Ctrl", Cmd: "Ctrl", Ctrl: "Ctrl", Alt: "Alt", Shift: "Shift", Up: "Up", Down: "Down", Left: "Left",
  Right: "Right", Enter: "Enter", Tab: "Tab", Backslash: "\\", Slash: "/", Comma: ",", BracketRight: "]",
  BracketLeft: "[", Equal: "=", Minus: "-", Escape: "Esc",
};

/** The keys as separate key caps: "CmdOrCtrl+Alt+F" is ⌥ ⌘ F on the Mac, Ctrl Alt F elsewhere. */
export function caps(keys: string, nonMac = false): string[] {
  const tokens = keys.split("+");
  const key = tokens.pop() ?? "";
  const order = nonMac ? OTHER_ORDER : MAC_ORDER;
  const table = nonMac ? OTHER : MAC;
  const place = (t: string) => order.indexOf(t);
  const mods = tokens.map((t, i) => ({ t, i })).sort((a, b) => place(a.t) - place(b.t) || a.i - b.i).map((m) => m.t);
  return [...mods, key].map((t) => table[t] ?? t);
}

/** The keys as one text: "⌥⌘F" on the Mac, "Ctrl+Alt+F" elsewhere. */
export function shown(keys: string, nonMac = false): string {
  return caps(keys, nonMac).join(nonMac ? "+" : "");
}

/** Whether the browser runs on Windows, Linux or ChromeOS (false on the Mac and without a navigator). */
export function isNonMac(): boolean {
  const nav = (globalThis as { navigator?: { platform?: string; userAgent?: string } }).navigator;
  const text = `${nav?.platform ?? ""} ${nav?.userAgent ?? ""}`;
  if (/mac|iphone|ipad|ipod/i.test(text)) return false;
  return /win|linux|x11|cros/i.test(text);
}

export const platformCaps = (keys: string): string[] => caps(keys, isNonMac());
export const platformShown = (keys: string): string => shown(keys, isNonMac());

// ---- search ---------------------------------------------------------------------------------------------------

/** How well the query matches the command: 0 for no match, higher for better. */
export function score(entry: CommandSpec, query: string): number {
  const q = query.trim().toLowerCase();
  if (!q) return 1;
  const label = bare(entry.label).toLowerCase();
  const hay = `${label} ${entry.menu.toLowerCase()} ${entry.words ?? ""}`;
  const hayWords = hay.split(/[\s\-/:]+/).filter(Boolean);
  const labelWords = label.split(/\s+/).filter(Boolean);
  const ownWords = (entry.words ?? "").split(/\s+/).filter(Boolean);
  let sum = 0;
  for (const w of q.split(/\s+/)) {
    if (label.startsWith(w)) sum += 8;
    else if (labelWords.some((l) => l.startsWith(w))) sum += 5;
    else if (hayWords.some((h) => h.startsWith(w))) sum += 2;
    else if (label.includes(w)) sum += 1;
    else return 0;
    if (ownWords.includes(w)) sum += 3;
  }
  return sum;
}

/** The commands matching the query, best first; with no query the recent ones first, then list order. */
export function search(query: string, recent: readonly string[] = [], list: readonly CommandSpec[] = COMMANDS): CommandSpec[] {
  if (!query.trim()) {
    const first: CommandSpec[] = [];
    const taken = new Set<string>();
    for (const id of recent) {
      const c = list.find((x) => x.id === id);
      if (c && !taken.has(id)) {
        first.push(c);
        taken.add(id);
      }
    }
    return [...first, ...list.filter((c) => !taken.has(c.id))];
  }
  return list
    .map((c, i) => ({ c, i, s: score(c, query) }))
    .filter((x) => x.s > 0)
    .sort((a, b) => b.s - a.s || a.c.label.length - b.c.label.length || a.i - b.i)
    .map((x) => x.c);
}

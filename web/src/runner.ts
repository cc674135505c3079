// The command runner: every way of giving a command (a toolbar button, the keyboard map, a "menu" event of
// the native menu bar, the palette, the status bar's chips and buttons, the self-check) ends in one
// `run(command)`. A failure that the command does not handle itself becomes an error notice at the entry
// point, so the next key, menu event or button still works; `run` itself still rejects to its caller.
import type { Caps } from "./bridge";
import { errorText } from "./bridge";
import { ariaKeys, keysShown } from "./keys";
import registry from "./registry.json";

/** The commands that need the core. */
export const CORE_ONLY: ReadonlySet<string> = new Set([
  "show_deal", "new", "new_from_template", "open", "restore_backup", "save", "version", "agreed_versions", "export_pdf",
  "export_docx", "export_markdown", "export_blackline", "export_docx_tracked", "export_issues_pdf", "export_issues_docx",
  "lock_clause", "unlock_clause", "clause_history", "return_docx", "write_back", "write_back_tracked", "compare",
  "side_by_side", "header_footer", "your_name", "toggle_pages", "original_pdf", "agent_access",
]);

/** The commands that need documents to be files. */
export const FILE_ONLY: ReadonlySet<string> = new Set(["show_deal", "new", "new_from_template", "open", "restore_backup", "agent_access"]);

/** Whether the command cannot run with these capabilities. */
export function unavailable(id: string, caps: Caps): boolean {
  return caps.core ? !caps.files && FILE_ONLY.has(id) : CORE_ONLY.has(id);
}

export const NEEDS_CORE = "This needs the app: the browser preview has no core.";
export const DEAL_NEEDS_FILES = "A deal is a folder of document files: the Orvane app keeps deals, the browser keeps one draft.";

/**
 * The commands whose runs need the core and, without one, give the needs-the-app notice: the core-only
 * ones but the Deal tab (which says why a deal needs files), and the term uses and numbering style,
 * which ask the core too.
 */
const NEEDS_CORE_TO_RUN: ReadonlySet<string> = new Set([...CORE_ONLY, "next_term_use", "prev_term_use", "numbering_style"].filter((id) => id !== "show_deal"));

// ---- the registry's labels and keys ------------------------------------------------------------------

interface RegistryEntry {
  id?: string;
  family?: string;
  label?: string;
  keys?: string;
  members?: [string, string][];
}

/** The registry's label and keys of a command id, family members included. */
export function registryOf(id: string): { label: string; keys?: string } | null {
  for (const c of (registry as { commands: RegistryEntry[] }).commands) {
    if (c.id === id) return { label: c.label ?? id, keys: c.keys };
    if (c.family && id.startsWith(c.family)) {
      const m = c.members?.find(([k]) => c.family + k === id);
      if (m) return { label: m[1] };
    }
  }
  return null;
}

/** A label without its trailing "…". */
export const bareLabel = (label: string) => label.replace(/…$/, "");

// ---- the keyboard map ----------------------------------------------------------------------------------

type Held = "option" | "option+shift" | "option-shift" | "shift-option" | "neither" | "no-option";
export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// In order; the first line whose test passes wins. "option": Option, Shift either way; "option+shift":
// both; "option-shift": Option without Shift; "shift-option": Shift without Option; "neither"; "no-option":
// no Option, Shift either way.
const KEY_MAP: [Held, string[], string | string[]][] = [
  ["option", ["KeyR"], "xref"],
  ["option", ["KeyO"], "toggle_outline"],
  ["option", ["KeyP"], "toggle_pages"],
  ["option", ["KeyB"], "side_by_side"],
  ["option", ["KeyN"], "toggle_footnotes"],
  ["option", ["Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6"], ["show_outline", "show_terms", "show_issues", "show_changes", "show_comments", "show_deal"]],
  ["option+shift", ["KeyA"], "new_comment"],
  ["option-shift", ["KeyA"], "new_note"],
  ["option-shift", ["KeyU"], "term_uses"],
  ["option+shift", ["KeyG"], "prev_term_use"],
  ["option-shift", ["KeyG"], "next_term_use"],
  ["shift-option", ["KeyG"], "find_prev"],
  ["neither", ["KeyG"], "find_next"],
  ["neither", ["KeyF"], "find"],
  ["shift-option", ["KeyH"], "replace"],
  ["shift-option", ["KeyF"], "focus_mode"],
  ["option", ["BracketRight"], "next_change"],
  ["option", ["BracketLeft"], "prev_change"],
  ["shift-option", ["KeyS"], "version"],
  ["shift-option", ["KeyT"], "track_changes"],
  ["shift-option", ["KeyE"], "export_pdf"],
  ["neither", ["KeyS"], "save"],
  ["neither", ["KeyN"], "new"],
  ["neither", ["KeyO"], "open"],
  ["neither", ["KeyK"], "palette"],
  ["no-option", ["Slash"], "shortcuts"],
  ["neither", ["Comma"], "settings"],
  ["no-option", ["Equal"], "zoom_in"],
  ["no-option", ["Minus"], "zoom_out"],
  ["neither", ["Digit0"], "zoom_reset"],
];

function held(h: Held, alt: boolean, shift: boolean): boolean {
  switch (h) {
    case "option": return alt;
    case "option+shift": return alt && shift;
    case "option-shift": return alt && !shift;
    case "shift-option": return shift && !alt;
    case "neither": return !alt && !shift;
    case "no-option": return !alt;
  }
}

/** The command a key press gives, by its physical key; null when the keyboard map has none. */
export function keyCommand(e: KeyLike): string | null {
  if (e.key === "F6" && !e.ctrlKey && !e.metaKey && !e.altKey) return e.shiftKey ? "prev_region" : "next_region";
  // Control and Command (the Super key here) both count as Command.
  if (!e.ctrlKey && !e.metaKey) return null;
  for (const [h, codes, command] of KEY_MAP) {
    const at = codes.indexOf(e.code);
    if (at < 0 || !held(h, e.altKey, e.shiftKey)) continue;
    return Array.isArray(command) ? command[at] : command;
  }
  return null;
}

/** How long after the keyboard map ran a command the same command from the menu is taken as its echo. */
export const MENU_ECHO_MS = 400;

// ---- the runner --------------------------------------------------------------------------------------------

export type Handler = (id: string) => unknown;

export interface RunnerHost {
  caps(): Caps;
  /** Whether a dialog is open (keys and menu events are ignored meanwhile). */
  dialogOpen(): boolean;
  /** The monotonic clock, in milliseconds. */
  now(): number;
  notice(message: string, kind?: "info" | "warning" | "error"): void;
  /** Gives the focus back to the editor. */
  focusEditor(): void;
}

export interface Runner {
  /** Runs a command; resolves when its work is done, dialogs included, to what the command answered. */
  run(id: string): Promise<unknown>;
  /** Runs a command from an entry point: a failure left unhandled becomes an error notice. */
  fire(id: string): void;
  /** Installs the handler of a command id or of a family prefix ending in ":". */
  handle(idOrFamily: string, handler: Handler): void;
  has(id: string): boolean;
  /** The keyboard map's listener. */
  onKey(e: KeyboardEvent): void;
  /** The "menu" event's listener. */
  onMenu(id: string): void;
  /** Wires every element carrying a command id inside the root. */
  wireButtons(root: ParentNode): void;
  readonly lastKey: { command: string; at: number } | null;
}

export function makeRunner(host: RunnerHost): Runner {
  const handlers = new Map<string, Handler>();
  let lastKey: { command: string; at: number } | null = null;

  const handlerOf = (id: string): Handler | null => {
    const own = handlers.get(id);
    if (own) return own;
    const colon = id.indexOf(":");
    return colon > 0 ? handlers.get(id.slice(0, colon + 1)) ?? null : null;
  };

  const runner: Runner = {
    async run(id) {
      const caps = host.caps();
      if (!caps.core && NEEDS_CORE_TO_RUN.has(id)) {
        // Saving without a core is nothing to say: the preview keeps nothing anyway.
        if (id !== "save") host.notice(NEEDS_CORE, "error");
        return;
      }
      if (id === "show_deal" && !(caps.core && caps.files)) {
        host.notice(DEAL_NEEDS_FILES, "error");
        return;
      }
      if (caps.core && !caps.files && FILE_ONLY.has(id)) return;
      const h = handlerOf(id);
      if (!h) return undefined;
      return await h(id);
    },
    fire(id) {
      runner.run(id).catch((e) => host.notice(errorText(e), "error"));
    },
    handle(idOrFamily, handler) {
      handlers.set(idOrFamily, handler);
    },
    has: (id) => handlerOf(id) !== null,
    onKey(e) {
      if (e.defaultPrevented || host.dialogOpen()) return;
      const command = keyCommand(e);
      if (!command) return;
      e.preventDefault();
      if (command !== "next_region" && command !== "prev_region") lastKey = { command, at: host.now() };
      runner.fire(command);
    },
    onMenu(id) {
      if (host.dialogOpen()) return;
      if (lastKey && lastKey.command === id && host.now() - lastKey.at < MENU_ECHO_MS) return;
      runner.fire(id);
    },
    wireButtons(root) {
      for (const b of root.querySelectorAll<HTMLElement>("[data-cmd]")) {
        if (b.dataset.wired !== undefined) continue;
        b.dataset.wired = "";
        const id = b.dataset.cmd!;
        const entry = registryOf(id);
        const about = b.dataset.about;
        let tip: string | null = about ?? null;
        if (entry?.keys) {
          tip = `${about ?? bareLabel(entry.label)} (${keysShown(entry.keys)})`;
          b.setAttribute("aria-keyshortcuts", ariaKeys(entry.keys));
        }
        if (tip) {
          b.title = tip;
          b.dataset.baseTitle = tip;
        }
        // Pressing on a tool leaves the focus (and the selection) in the text.
        b.addEventListener("mousedown", (e) => e.preventDefault());
        b.addEventListener("click", () => runner.fire(id));
      }
    },
    get lastKey() {
      return lastKey;
    },
  };
  return runner;
}

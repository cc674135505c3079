// The status bar at the foot of the window and the refreshers of what the core computes. The page never
// blocks typing on the core: the computed view, the comparison and the layout are fetched again after a
// quiet time by refreshers whose runs never overlap, and the status bar says what is going on.
import type { AgentActivity, AgentGrant, DocStatus, Version } from "./bridge";
import { el, setText, setTitle } from "./services/dom";
import { keysShown } from "./keys";

// ---- refreshers ------------------------------------------------------------------------------------

export interface Refresher<T> {
  /** Runs the task at once, after any run under way; rejects when the task fails. */
  now(): Promise<T>;
  /** Runs the task after the quiet time (each call restarts it); a failure is ignored. */
  schedule(): void;
}

/** The longest quiet time a slow run stretches a refresher's to, in milliseconds. */
const QUIET_AT_MOST_MS = 2000;

/**
 * A refresher of `task`, run after `quietMs` without a call to `schedule`. A run that took long stretches
 * the quiet time to twice its length (up to QUIET_AT_MOST_MS): on a long document the core's answer and
 * its drawing then wait for a real pause in typing instead of landing between two keys. `clock` gives
 * milliseconds (tests give their own).
 */
export function refresher<T>(task: () => Promise<T>, quietMs: number, clock: () => number = () => performance.now()): Refresher<T> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let chain: Promise<unknown> = Promise.resolve();
  let lastRunMs = 0;
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const timed = async () => {
    const t0 = clock();
    try {
      return await task();
    } finally {
      lastRunMs = clock() - t0;
    }
  };
  const r: Refresher<T> = {
    now() {
      clear();
      const run = chain.then(() => timed());
      // A failed run does not break the chain.
      chain = run.then(() => undefined, () => undefined);
      return run;
    },
    schedule() {
      clear();
      timer = setTimeout(() => {
        timer = null;
        r.now().catch(() => {});
      }, Math.max(quietMs, Math.min(2 * lastRunMs, QUIET_AT_MOST_MS)));
    },
  };
  return r;
}

// ---- the words of the status bar ------------------------------------------------------------------

export type Mark = "error" | "warning" | null;

export interface Shown {
  text: string;
  mark: Mark;
  title: string | null;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Local hours and minutes, two digits each: "09:05". */
export function hoursMinutes(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

export const KEPT_TITLE =
  "The text stays in this browser on this computer: it is not sent anywhere and not saved to a file. Clearing the browser's site data removes it.";
export const UNLOCKED_TITLE =
  "This folder does not support file locks, so nothing stops this document from being opened for writing on another computer at the same time. Nothing is lost: each save merges changes made there, and they then appear here.";

/** The save state of a status: where documents are files, and where they are kept in the browser. */
export function saveState(s: DocStatus, files: boolean): Shown {
  if (!files) {
    return s.save_error
      ? { text: `Not kept: ${s.save_error}`, mark: "error", title: KEPT_TITLE }
      : { text: "Kept in this browser", mark: null, title: KEPT_TITLE };
  }
  const notLocked = s.unlocked && !s.save_error;
  let text: string;
  if (s.save_error) text = `Not saved: ${s.save_error}`;
  else if (s.unsaved) text = "Saving…";
  else text = s.last_saved_ms != null ? `Saved ${hoursMinutes(s.last_saved_ms)}` : "Saved";
  if (notLocked) text += " · not locked";
  return { text, mark: s.save_error ? "error" : notLocked ? "warning" : null, title: notLocked ? UNLOCKED_TITLE : null };
}

export interface IssueLike {
  severity?: string;
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The document info: pages, broken references and warnings, each left out when there are none. */
export function docInfo(issues: readonly IssueLike[], pageCount: number): Shown {
  const errors = issues.filter((i) => i.severity === "error").length;
  const warnings = issues.filter((i) => i.severity === "warning").length;
  const parts: string[] = [];
  if (pageCount) parts.push(counted(pageCount, "page", "pages"));
  if (errors) parts.push(counted(errors, "broken reference", "broken references"));
  if (warnings) parts.push(counted(warnings, "warning", "warnings"));
  const title = errors || warnings ? "Show the issues and go to the first one"
    : pageCount ? `Show or hide Page View (${keysShown("CmdOrCtrl+Alt+P")})` : null;
  return { text: parts.join(" · "), mark: errors ? "error" : warnings ? "warning" : null, title };
}

const mediumDateShortTime = (ms: number) =>
  new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms));

/** The tracking chip: hidden (null) when tracking is off. */
export function trackingChip(baseline: string | null, versions: readonly Version[], open: number): { text: string; wide: string; count: string; title: string } | null {
  if (!baseline) return null;
  const v = versions.find((x) => x.id === baseline);
  const title = v ? `Changes since “${v.name}”, ${mediumDateShortTime(v.created_ms)}. Click to see the list.` : "Changes since a version. Click to see the list.";
  const count = open > 0 ? ` · ${open} open` : "";
  return { text: `Tracking changes${count}`, wide: " changes", count, title };
}

/** The zoom button: hidden at 100 %. */
export function zoomButton(zoom: number): { hidden: boolean; text: string; title: string } {
  return { hidden: Math.abs(zoom - 1) < 0.001, text: `${Math.round(zoom * 100)} %`, title: `Draft zoom: click for 100 % (${keysShown("CmdOrCtrl+0")})` };
}

// ---- the agent chip's words, which the agent access sheet supplies ----------------------------------

export interface AgentWords {
  /** The chip's text for the grants and the last activity; empty hides the chip. */
  chipText(grants: readonly AgentGrant[], last: AgentActivity | null): string;
  /** The warning for an activity's flags, or null. */
  flagText(a: AgentActivity): string | null;
  /** The info notice for an activity's audit when it has one worth saying, or null. */
  auditNotice(a: AgentActivity): string | null;
}

let agentWords: AgentWords = { chipText: () => "", flagText: () => null, auditNotice: () => null };

/** Installs the agent access sheet's words. */
export function useAgentWords(w: AgentWords): void {
  agentWords = w;
}

export function words(): AgentWords {
  return agentWords;
}

export function agentsTitle(grants: readonly AgentGrant[]): string | null {
  if (!grants.length) return null;
  return `${grants.map((g) => g.agent).join(", ")}: access to this document until you end it or close the document. Click to see or end it.`;
}

// ---- the status bar ------------------------------------------------------------------------------------

function mark(e: HTMLElement, m: Mark): void {
  e.classList.toggle("error", m === "error");
  e.classList.toggle("warning", m === "warning");
}

// A title, or none when empty or missing.
function title(e: HTMLElement, t: string | null): void {
  setTitle(e, t || null);
}

/** The six elements of the status bar, in order. */
export class StatusBar {
  readonly docName = el("span", { class: "doc-name" });
  readonly docInfo = el("button", { type: "button", class: "doc-info" });
  readonly tracking = el("button", { type: "button", class: "tracking", hidden: true });
  readonly agentChip = el("button", { type: "button", class: "agent-chip", hidden: true });
  readonly zoomButton = el("button", { type: "button", class: "zoom", hidden: true });
  readonly saveState = el("span", { class: "save-state" });

  constructor(readonly root: HTMLElement) {
    root.setAttribute("role", "status");
    root.replaceChildren(this.docName, this.docInfo, this.tracking, this.agentChip, this.zoomButton, this.saveState);
  }

  showSave(s: Shown): void {
    // The poll shows its state every second: an unchanged text is not written again (each write has the
    // browser lay out and draw the window once more).
    setText(this.saveState, s.text);
    mark(this.saveState, s.mark);
    title(this.saveState, s.title);
  }

  /** A save state drawn in place of the poll's until the next poll (a failed send, a start-up failure). */
  showSaveText(text: string, m: Mark = "error"): void {
    this.showSave({ text, mark: m, title: null });
  }

  showName(name: string, location: string | null): void {
    setText(this.docName, name);
    title(this.docName, location);
  }

  showStatus(s: DocStatus, files: boolean): void {
    this.showName(s.name, s.location);
    this.showSave(saveState(s, files));
  }

  showInfo(issues: readonly IssueLike[], pageCount: number): void {
    const d = docInfo(issues, pageCount);
    this.docInfo.textContent = d.text;
    this.docInfo.hidden = d.text === "";
    mark(this.docInfo, d.mark);
    title(this.docInfo, d.title);
  }

  showTracking(chip: ReturnType<typeof trackingChip>): void {
    this.tracking.hidden = chip === null;
    if (!chip) return;
    this.tracking.replaceChildren("Tracking", el("span", { class: "long" }, chip.wide), chip.count);
    this.tracking.title = chip.title;
  }

  showZoom(zoom: number): void {
    const z = zoomButton(zoom);
    this.zoomButton.hidden = z.hidden;
    this.zoomButton.textContent = z.text;
    this.zoomButton.title = z.title;
  }

  showAgents(grants: readonly AgentGrant[], last: AgentActivity | null): void {
    const text = agentWords.chipText(grants, last);
    this.agentChip.hidden = text === "";
    this.agentChip.textContent = text;
    this.agentChip.classList.toggle("busy", last !== null);
    title(this.agentChip, agentsTitle(grants));
  }
}

// The flows of the commands that act on the document as the core holds it: named versions and their
// agreed marks, clause locks, the numbering preset, and replacing the open document by another. Each
// runs in one order: ask, pass the latest-text gate, call the core, pull what it wrote into the replica,
// refresh what depends on it, and say what happened.
import type { EditorState } from "prosemirror-state";
import * as bridge from "./bridge";
import type { NumberingPreset, Version } from "./bridge";
import { el, modal, notice } from "./dialogs";
import { askAgreedVersions, askVersionName } from "./asks";
import { currentClause } from "./commands";
import { entryOf, locksOf, type DocView } from "./services/docview";
import { docViewOf } from "./services/shown";
import { lockAt, onLockRefused } from "./services/locks";
import type { PageContext } from "./start";
import type { Runner } from "./runner";
import { reviewKey } from "./services/review";

// ---- who edits, and how clauses are named ------------------------------------------------------------

/** Who edits here: the local author, "Unnamed" when the author is not known. */
export function writer(page: Pick<PageContext, "me">): { peer: string | null; name: string } {
  return page.me ? { peer: page.me.peer, name: page.me.name } : { peer: null, name: "Unnamed" };
}

/** A clause as people name it, from the computed view: "clause 3 (Payment)", or "this clause". */
export function clauseName(view: DocView | null | undefined, id: string): string {
  const entry = entryOf(view, id);
  if (!entry || !entry.number) return "this clause";
  return `clause ${entry.number}` + (entry.title ? ` (${entry.title})` : "");
}

/** The text with its first letter in upper case, for the start of a sentence. */
export const upperFirst = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** The innermost clause locked as agreed holding the cursor strictly inside, with whether its lock is broken. */
export function lockAtCursor(state: EditorState): { id: string; broken: boolean } | null {
  const lock = lockAt(state, state.selection.from);
  return lock ? { id: lock.id, broken: lock.broken } : null;
}

// ---- texts ---------------------------------------------------------------------------------------------------

export const LOCK_WHERE = "Put the cursor in the clause to lock. A lock holds a whole clause, with its subclauses.";
export const UNLOCK_WHERE = "Put the cursor in the locked clause to unlock it.";
export const NOT_LOCKED = "This clause is not locked.";
export const NO_VERSION = "Save a version first (File › Save Version…).";
export const LOCK_REMOVED = "The lock on the deleted clause is removed.";
/** How long the same locked clause is not mentioned again after typing into it was refused. */
export const LOCKED_QUIET_MS = 4000;

export function versionSaved(name: string, agreed: boolean): string {
  return agreed
    ? `Saved version “${name}”, agreed with the other side. A later change to text that still reads as it does now is marked reopened.`
    : `Saved version “${name}”.`;
}

/** The notice of the agreed versions dialog: what was marked and what no longer is. */
export function agreedNotice(mark: readonly string[], unmark: readonly string[], versions: readonly Version[]): string {
  const named = (ids: readonly string[]) => ids.map((id) => `“${versions.find((v) => v.id === id)?.name ?? id}”`).join(", ");
  const parts: string[] = [];
  if (mark.length) parts.push(`Marked as agreed: ${named(mark)}.`);
  if (unmark.length) parts.push(`No longer marked as agreed: ${named(unmark)}.`);
  return parts.join(" ");
}

export function lockedTypingText(name: string, by: string | null): string {
  return `${upperFirst(name)} is locked as agreed${by ? ` by ${by}` : ""}, so it is not edited here. To change it, unlock it first (Review › Unlock Clause).`;
}

// ---- numbering -------------------------------------------------------------------------------------------------

export const PRESETS: { preset: NumberingPreset; title: string; sample: string }[] = [
  { preset: "decimal", title: "International Decimal", sample: "1, 1.1, 1.1.1" },
  { preset: "us_article", title: "US Corporate", sample: "ARTICLE I, Section 1.1, 1.1.1" },
  { preset: "swiss_art", title: "Swiss / Civil Law", sample: "Art. 1, 1.1, (a)" },
  { preset: "german_section", title: "German", sample: "§ 1, (1), a)" },
];

/** The numbering style dialog: the chosen preset, or null when cancelled. */
export async function askNumberingStyle(): Promise<NumberingPreset | null> {
  const radios = PRESETS.map((p, i) => el("input", { type: "radio", name: "numbering", value: p.preset, checked: i === 0 }));
  const body = el("div", { class: "fields numbering" },
    el("p", { class: "note" }, "Applies instantly across the editor, outline, live cross-references, PDF, and Word exports."),
    ...PRESETS.map((p, i) => el("label", { class: "check" }, radios[i],
      el("span", {}, el("span", { class: "label" }, p.title), el("span", { class: "hint" }, p.sample)))));
  if (!(await modal({ title: "Numbering style", body, ok: "Apply Style", focus: radios[0] }))) return null;
  return (radios.find((r) => r.checked)?.value as NumberingPreset | undefined) ?? "decimal";
}

// ---- the explanation before New from Template ---------------------------------------------------------------------

export const TEMPLATE_WHAT = "Choose your firm’s Word template: a .dotx, or any .docx in your house style. The new document takes over its paragraph styles, clause numbering, page size and margins, headers and footers, and letterhead. Its text is not taken over: the new document starts empty, and a report says what came over.";
export const TEMPLATE_HOW = "To make a template in Word: open a document in your house style, then File › Save As… and choose Word Template (.dotx). A .docx works too.";

export function explainTemplate(): Promise<boolean> {
  const body = el("div", { class: "fields" }, el("p", {}, TEMPLATE_WHAT), el("p", {}, TEMPLATE_HOW));
  return modal({ title: "New from a Word template", body, ok: "Choose Template…" });
}

// ---- the flows ------------------------------------------------------------------------------------------------

const PICK_PURPOSE: { [command: string]: string } = { new: "new", new_from_template: "template", restore_backup: "backup", open: "open" };

/** What the flows reach of the page; the start-up's page context, or a test's. */
export type FlowPage = Pick<PageContext, "me" | "editor" | "link" | "coreDocument" | "versions" | "ready" | "refused" | "reloadVersions" | "viewRefresh" | "pagesRefresh" | "changesRefresh">;

export interface FlowHost {
  page: FlowPage;
  /** Reloads the page, which opens the document the shell switched to. */
  reload(): void;
  /** The monotonic clock in milliseconds. */
  now(): number;
}

export interface Flows {
  version(): Promise<void>;
  agreedVersions(): Promise<void>;
  lock(on: boolean): Promise<void>;
  removeLock(id: string): Promise<void>;
  lockedTyping(clause: { id: string }): void;
  numbering(): Promise<void>;
  pick(command: string): Promise<void>;
}

export function makeFlows(host: FlowHost): Flows {
  const { page } = host;
  const focus = () => page.editor?.focus();
  const pull = async () => {
    if (page.link) await page.link.pull();
  };
  const baseline = () => (page.editor ? reviewKey.getState(page.editor.state)?.baseline ?? null : null);
  const view = () => (page.editor ? docViewOf(page.editor.state) : null);
  const told = new Map<string, number>();

  return {
    async version() {
      try {
        const count = (await bridge.listVersions()).length;
        const asked = await askVersionName(`Version ${count + 1}`);
        if (!asked || !(await page.ready())) return;
        const v = await bridge.createVersion(asked.name);
        if (asked.agreed) {
          await bridge.agreeVersion(v.id, writer(page).name, true);
          await pull();
        }
        notice(versionSaved(v.name || asked.name, asked.agreed));
        await page.reloadVersions();
      } catch (e) {
        await page.refused(e);
      } finally {
        focus();
      }
    },

    async agreedVersions() {
      const versions = await page.reloadVersions();
      if (!versions.length) {
        notice(NO_VERSION);
        return focus();
      }
      const asked = await askAgreedVersions(versions);
      try {
        if (!asked || (!asked.mark.length && !asked.unmark.length)) return;
        if (!(await page.ready())) return;
        const by = writer(page).name;
        for (const id of asked.mark) await bridge.agreeVersion(id, by, true);
        for (const id of asked.unmark) await bridge.agreeVersion(id, by, false);
        await pull();
        const now = await page.reloadVersions();
        notice(agreedNotice(asked.mark, asked.unmark, now.length ? now : versions));
        if (baseline()) page.changesRefresh.now().catch(() => {});
      } catch (e) {
        await page.refused(e);
      } finally {
        focus();
      }
    },

    async lock(on) {
      const editor = page.editor;
      if (!editor) return;
      try {
        const shown = view();
        const lock = lockAtCursor(editor.state);
        const clause = currentClause(editor.state);
        let id: string;
        if (on) {
          const cid = clause?.node.attrs.id;
          if (typeof cid !== "string" || !cid) return void notice(LOCK_WHERE);
          id = cid;
        } else {
          if (!lock) return void notice(clause ? NOT_LOCKED : UNLOCK_WHERE);
          id = lock.id;
        }
        const { locked, broken } = locksOf(shown);
        const wasBroken = broken.has(id);
        if (on && locked.has(id) && !wasBroken) return void notice(`${upperFirst(clauseName(shown, id))} is already locked as agreed.`);
        if (!(await page.ready())) return;
        await bridge.lockClause(id, writer(page).name, on);
        await pull();
        const after = await page.viewRefresh.now().catch(() => null);
        const name = upperFirst(clauseName(after ?? shown, id));
        if (!on) notice(`${name} is unlocked.`);
        else if (wasBroken) notice(`${name} is locked again as it now reads.`);
        else notice(`${name} is locked as agreed. It is not edited here; a change to it from elsewhere, tracked or not, shows as a broken lock.`);
      } catch (e) {
        await page.refused(e);
      } finally {
        focus();
      }
    },

    async removeLock(id) {
      try {
        if (!(await page.ready())) return;
        await bridge.lockClause(id, writer(page).name, false);
        await pull();
        await page.viewRefresh.now().catch(() => null);
        notice(LOCK_REMOVED);
      } catch (e) {
        await page.refused(e);
      } finally {
        focus();
      }
    },

    lockedTyping(clause) {
      const now = host.now();
      const last = told.get(clause.id);
      if (last !== undefined && now - last < LOCKED_QUIET_MS) return;
      told.set(clause.id, now);
      const shown = view();
      const lock = (Array.isArray(shown?.locks) ? shown.locks : []).find((l) => l?.block === clause.id);
      const by = typeof lock?.by === "string" && lock.by.trim() ? lock.by.trim() : null;
      notice(lockedTypingText(clauseName(shown, clause.id), by));
    },

    async numbering() {
      const preset = await askNumberingStyle();
      try {
        if (!preset || !(await page.ready())) return;
        await bridge.setNumberingPreset(preset);
        await pull();
        await page.viewRefresh.now();
        page.pagesRefresh.now().catch(() => {});
        notice(`Clause numbering updated to ${PRESETS.find((p) => p.preset === preset)!.title}.`);
      } catch (e) {
        await page.refused(e);
      } finally {
        focus();
      }
    },

    async pick(command) {
      const purpose = PICK_PURPOSE[command];
      if (!purpose) return;
      if (command === "new_from_template" && !(await explainTemplate())) return focus();
      try {
        if (!(await page.ready())) return focus();
        const opened = await bridge.pickDocument(purpose);
        if (opened === null || opened === undefined) return focus();
        host.reload();
      } catch (e) {
        notice(bridge.errorText(e), "error");
        focus();
      }
    },
  };
}

let installed: Flows | null = null;

/**
 * Removes the lock of a clause deleted whole (the Issues tab's fix); the editor takes the focus after.
 * Does nothing before the flows are installed.
 */
export function removeDeletedLock(id: string): Promise<void> {
  return installed ? installed.removeLock(id) : Promise.resolve();
}

/** Installs the flows' commands on the runner and the notice of typing refused in a locked clause. */
export function installFlows(runner: Runner, page: FlowPage, reload: () => void = () => location.reload()): Flows {
  const flows = makeFlows({ page, reload, now: () => performance.now() });
  installed = flows;
  runner.handle("version", () => flows.version());
  runner.handle("agreed_versions", () => flows.agreedVersions());
  runner.handle("lock_clause", () => flows.lock(true));
  runner.handle("unlock_clause", () => flows.lock(false));
  runner.handle("numbering_style", () => flows.numbering());
  for (const id of Object.keys(PICK_PURPOSE)) runner.handle(id, () => flows.pick(id));
  onLockRefused((clause) => flows.lockedTyping(clause));
  return flows;
}

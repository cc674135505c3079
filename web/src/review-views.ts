// The wiring of the two views of earlier versions: Side by Side (the version compared with, read only,
// beside the draft, following the redline) and Clause History (a clause's text through every version).
// Both read a version's text through the review's baseline cache, so each version is read once.
import type { Version } from "./bridge";
import * as bridge from "./bridge";
import { errorText } from "./bridge";
import { modal, notice } from "./dialogs";
import { currentClause } from "./commands";
import { clauseName } from "./flows";
import { page, parts, runner, useParts } from "./start";
import { panelHooks, panels, relevantSoon } from "./pageparts";
import { goTo, setBaseline, versionDocument } from "./reviewing";
import { reviewKey, type ReviewState } from "./services/review";
import { docViewOf } from "./services/shown";
import { Beside } from "./beside";
import { clauseText, historyView, timeline, type Stage } from "./clause-history";

export const CHOOSE_BESIDE = "Choose the version to show beside the draft.";
export const NO_CLAUSE = "Put the cursor in a clause to see its history.";
export const NO_CLAUSE_ID = "This clause has no history yet: it is kept from the next version saved.";
export const NO_VERSIONS = "A clause's history starts with the first version saved (File › Save Version…).";

const mediumDateShortTime = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
const reviewState = (): ReviewState | null => (page.editor ? reviewKey.getState(page.editor.state) ?? null : null);

// ---- side by side ----------------------------------------------------------------------------------------

let beside: Beside | null = null;
/** Whether side by side is wanted, and the version being read for it. */
let wanted = false;
let loading: string | null = null;
/** The review state the pane's marks were drawn from. */
let drawnFrom: ReviewState | null = null;

function paneOf(): Beside | null {
  if (beside) return beside;
  const pane = document.getElementById("beside");
  const draft = document.getElementById("editor");
  if (!pane || !draft) return null;
  beside = new Beside(pane, draft, {
    go: (c) => {
      if (goTo(c)) page.editor?.focus();
    },
    close: () => end(),
  }, () => page.editor?.state.doc);
  return beside;
}

/** The heading of a version: its name and creation time, or "The earlier version" when it is not listed. */
export function versionHeading(versions: readonly Version[], id: string): string {
  const v = versions.find((x) => x.id === id);
  return v ? `${v.name}, ${mediumDateShortTime(v.created_ms)}` : "The earlier version";
}

/** After every change of side by side: the body's class, the buttons, the panels and the relevance. */
function redraw(): void {
  const on = !!beside?.open;
  document.body.classList.toggle("side-by-side", on);
  for (const b of document.querySelectorAll<HTMLElement>('[data-cmd="side_by_side"]')) {
    if (b.classList.contains("toggle") || b.hasAttribute("aria-pressed")) b.setAttribute("aria-pressed", String(wanted));
  }
  panels?.applyPanels();
  relevantSoon();
}

/** Ends side by side: the pane hidden and the focus to the editor. */
function end(focus = true): void {
  wanted = false;
  loading = null;
  drawnFrom = null;
  beside?.hide();
  redraw();
  if (focus) page.editor?.focus();
}

/** Reads a version and shows it, when side by side is still wanted with that baseline. */
async function showVersion(id: string): Promise<void> {
  const pane = paneOf();
  if (!pane) return;
  loading = id;
  let doc, docView;
  try {
    [doc, docView] = await Promise.all([versionDocument(id), bridge.versionView(id).catch(() => null)]);
  } catch (e) {
    if (loading !== id) return;
    notice(`The version could not be read: ${errorText(e)}`, "error");
    end();
    return;
  }
  if (loading !== id) return;
  loading = null;
  const r = reviewState();
  if (!wanted || r?.baseline !== id) return;
  pane.show(id, versionHeading(page.versions, id), doc, docView);
  drawnFrom = r;
  pane.marks(r);
  redraw();
  // Once laid out, the version is put level with the draft.
  requestAnimationFrame(() => pane.align("draft"));
}

async function sideBySide(): Promise<void> {
  if (wanted) {
    end();
    return;
  }
  const r = reviewState();
  wanted = true;
  redraw();
  if (!r?.baseline) {
    notice(CHOOSE_BESIDE);
    await runner.run("compare");
    return;
  }
  await showVersion(r.baseline);
}

/** The pane follows the redline: a new baseline shown, none ends it, the same one redraws its marks. */
function followReview(): void {
  if (!wanted) return;
  const r = reviewState();
  if (!r || r === drawnFrom) return;
  if (!r.baseline) {
    // Tracking stopped, or side by side asked for before a version was chosen: only a cleared baseline ends it.
    if (beside?.open || loading) end(false);
    return;
  }
  if (beside?.open && beside.version === r.baseline) {
    if (drawnFrom && (drawnFrom.changes !== r.changes || drawnFrom.status !== r.status || drawnFrom.current !== r.current)) beside.marks(r);
    drawnFrom = r;
    return;
  }
  if (loading === r.baseline) return;
  drawnFrom = r;
  void showVersion(r.baseline);
}

/** After a Word file came back from the other side: side by side opens in a window at least 900 pixels wide. */
export function besideAfterReturn(): void {
  if (!wanted && window.innerWidth >= 900) void sideBySide();
}

// ---- clause history ----------------------------------------------------------------------------------------

async function clauseHistory(): Promise<void> {
  const v = page.editor;
  if (!v) return;
  const clause = currentClause(v.state);
  if (!clause) return void notice(NO_CLAUSE);
  const id = clause.node.attrs.id;
  if (typeof id !== "string" || !id) return void notice(NO_CLAUSE_ID);
  const name = clauseName(docViewOf(v.state), id);
  const versions = [...(await page.reloadVersions())].sort((a, b) => a.created_ms - b.created_ms);
  if (!versions.length) return void notice(NO_VERSIONS);
  let stages: Stage[];
  try {
    const docs = await Promise.all(versions.map((x) => versionDocument(x.id)));
    stages = versions.map((x, i) => ({ version: x, text: clauseText(docs[i], id) }));
  } catch (e) {
    notice(`The versions could not be read: ${errorText(e)}`, "error");
    return;
  }
  const now = page.editor ?? v;
  stages.push({ version: null, text: clauseText(now.state.doc, id) });
  let chosen: Version | null = null;
  let closeDialog = () => {};
  const body = historyView(timeline(stages), stages.length, (version) => {
    chosen = version;
    closeDialog();
  });
  const shown = modal({ title: `History of ${name}`, body, ok: "Done", cancel: false, wide: true });
  closeDialog = () => body.closest("dialog")?.querySelector<HTMLButtonElement>("button.primary")?.click();
  await shown;
  if (!chosen) {
    page.editor?.focus();
    return;
  }
  // The chosen version becomes the baseline (its comparison fetched at once) and the Changes tab opens.
  setBaseline((chosen as Version).id);
  await runner.run("show_changes");
}

// ---- installing ----------------------------------------------------------------------------------------------

/** Installs the side by side and clause history commands and the pane's following of the redline. */
export function installReviewViews(): void {
  const previous = { ...parts };
  useParts({
    relevance(p) {
      previous.relevance(p);
      followReview();
    },
  });
  // Asking for the page view or the PDF's pages in a wide window ends side by side first.
  const before = panelHooks.endBeside;
  panelHooks.endBeside = () => {
    before();
    if (wanted) end(false);
  };
  runner.handle("side_by_side", () => sideBySide());
  const w = window as unknown as { __ov?: object };
  w.__ov = Object.assign(w.__ov ?? {}, { beside: () => beside });
  runner.handle("clause_history", () => clauseHistory());
}

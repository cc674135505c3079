// The page's start-up: `start()` opens the document in a replica of the core's CRDT document, builds the
// editor on it, links the replica to the core, polls the save state, shows what an import or template
// brought over, wires the status bar, the refreshers, the keys, the menu and the toolbar, draws the first
// computed view and, in self-check mode, reports. Switching documents reloads the page, so this is also
// the only way a new document comes into the page.
import type { EditorView } from "prosemirror-view";
import type { EditorState, Transaction } from "prosemirror-state";
import * as bridge from "./bridge";
import { errorText, type OriginalPdfInfo, type AgentActivity, type AgentGrant, type CoreInfo, type DocStatus, type Imported, type PageSummary, type Templated, type Version } from "./bridge";
import { linkToCore, type CoreLink } from "./link";
import { applyDocStyles } from "./look";
import { dialogOpen, notice } from "./dialogs";
import { askAuthorName, showImportReport, type ImportReport } from "./asks";
import { makeRunner, type Runner } from "./runner";
import { refresher, StatusBar, trackingChip, words, type IssueLike, type Refresher } from "./status";
import { buildAll, createEditor, stripSyncHistory } from "./editor";
import { installEditing } from "./editing";
import { findById } from "./commands";
import { docFromReplica, newReplica, syncTypeOf } from "./model/replica";
import { schema } from "./model/schema";
import type { CrdtDoc } from "./model/crdt-api";
import { shownKey } from "./services/shown";
import { onlyDecisions, openChanges as openOf, reviewKey } from "./services/review";
import type { DocView } from "./services/docview";
import { readStored } from "./services/storage";
import registry from "./registry.json";

// ---- what the later parts of the page plug in ----------------------------------------------------------

/**
 * The places where the panels and views of the page plug into the start-up. Each has a plain default, so
 * the page starts and edits without them.
 */
export interface PageParts {
  /** Builds the toolbar into the header (before the guard). */
  buildToolbar(header: HTMLElement): void;
  /** Puts the panels' stored state on the page. */
  applyPanels(): void;
  /** Finishes the toolbar once the runner exists (key caps, tidying, lines, the palette hint). */
  finishToolbar(header: HTMLElement): void;
  /** The computed view made in the page, where there is no core. */
  localView(state: EditorState): DocView | null;
  /** Hands a computed view to the outline, the sidebar and the terms. */
  viewShown(view: DocView, page: PageContext): void;
  /** Hands a layout to the page view. */
  pagesShown(summary: PageSummary, page: PageContext): void;
  /** A layout that failed, in the page view. */
  pagesFailed(error: string, page: PageContext): void;
  /** The comparison's panels (reach, reopened points, broken locks). */
  changesShown(comparison: bridge.Comparison, page: PageContext): void;
  /** Makes the outline and the page view follow the cursor. */
  follow(page: PageContext): void;
  /** Redraws the relevance of commands and the formatting controls. */
  relevance(page: PageContext): void;
  /** Writes comment anchors that typing moved, now. */
  flushAnchors(page: PageContext): void;
  /** The words of an import or template report. */
  importReport(imported: Imported): ImportReport;
  templateReport(templated: Templated): ImportReport;
  /** Runs the self-check and answers its report. */
  selfCheck(app: App, mode: string, info: CoreInfo | null): Promise<unknown>;
  /**
   * Hands the page view the original PDF's information (null: the document came from no PDF) and the
   * renderer of its pages; with `show` the original pages are shown at once, and a page view column the
   * reader has hidden is turned on.
   */
  originalPdf(info: OriginalPdfInfo | null, render: (page: number) => Promise<string>, show: boolean, page: PageContext): void;
}

export const parts: PageParts = {
  buildToolbar: () => {},
  applyPanels: () => {},
  finishToolbar: () => {},
  localView: () => null,
  viewShown: () => {},
  pagesShown: () => {},
  pagesFailed: () => {},
  changesShown: () => {},
  follow: () => {},
  relevance: () => {},
  flushAnchors: () => {},
  importReport: (r) => ({
    title: r.word,
    lead: r.summary,
    sections: [{ heading: null, items: r.notes.map((n) => ({ what: n.what, why: n.why, examples: n.examples })) }],
    versionNote: r.version,
  }),
  templateReport: (t) => ({
    title: t.template,
    lead: t.document,
    sections: [{ heading: null, items: t.items.map((i) => ({ what: i.what, why: i.detail, examples: [] })) }],
    versionNote: null,
  }),
  // The start-up itself ran to its end: that is what this check reports until the self-check runs more.
  selfCheck: async (_app, mode, info) => ({ ok: true, mode, version: info?.version ?? null, checks: [{ name: "start-up", ok: true }] }),
  originalPdf: () => {},
};

/** Replaces some of the parts. */
export function useParts(p: Partial<PageParts>): void {
  Object.assign(parts, p);
}

// ---- the state of the page -------------------------------------------------------------------------------

/** What the page hands to its self-check runner. */
export interface App {
  editor: EditorView;
  withCore: boolean;
  /** Writes moved comment anchors and resolves once every edit has reached the core (before a save). */
  settled(): Promise<void>;
  refreshView(): Promise<DocView | null>;
  refreshPages(): Promise<PageSummary | null>;
  refreshChanges(): Promise<unknown[]>;
  run(command: string): Promise<unknown>;
}

export interface JustImported {
  version: string;
  tracked: boolean;
  pdf: boolean;
  read: Promise<void>;
}

/** The page as the start-up built it, for the parts that plug in. */
export interface PageContext {
  smoke: string | null;
  info: CoreInfo | null;
  withCore: boolean;
  /** The core opened the document the editor shows (false while its command layer opens none). */
  coreDocument: boolean;
  files: boolean;
  editor: EditorView | null;
  replica: CrdtDoc | null;
  me: bridge.Author | null;
  link: CoreLink | null;
  merges: number;
  justImported: JustImported | null;
  versions: Version[];
  /** The document came from a Word file it can be written back into (`doc_source_name` named one). */
  fromWord: boolean;
  /** The document came from a PDF whose pages are kept (`original_pdf_info` answered). */
  fromPdf: boolean;
  issues: IssueLike[];
  pageCount: number;
  agentGrants: AgentGrant[];
  agentLast: AgentActivity | null;
  status: StatusBar | null;
  runner: Runner;
  viewRefresh: Refresher<DocView | null>;
  pagesRefresh: Refresher<PageSummary | null>;
  changesRefresh: Refresher<unknown[]>;
  settled(): Promise<void>;
  ready(): Promise<boolean>;
  refused(error: unknown): Promise<void>;
  reloadVersions(): Promise<Version[]>;
  openRequested(): Promise<void>;
  openInDeal(id: string): Promise<void>;
}

const loadedAt = typeof performance !== "undefined" ? performance.timeOrigin : Date.now();

export const OUTSIDE_CHANGES = "Another program changed this file while it was open here. Its changes are now in the text; nothing was lost.";
export const OUTSIDE_CHECK = "Another program changed this file while it was open here. Its changes are now in the text; check them and try again.";

/** The runner of the page's commands; the parts of the page install their commands on it. */
export const runner = makeRunner({
  caps: () => bridge.caps(),
  dialogOpen,
  now: () => performance.now(),
  notice,
  focusEditor: () => page.editor?.focus(),
});

function baselineOf(view: EditorView | null): string | null {
  return view ? reviewKey.getState(view.state)?.baseline ?? null : null;
}

let switching = false;
let pollPending = false;
let trackingTold: boolean | null = null;
let agentTimer: ReturnType<typeof setTimeout> | null = null;

export const page: PageContext = {
  smoke: null,
  info: null,
  withCore: false,
  coreDocument: false,
  files: false,
  editor: null,
  replica: null,
  me: null,
  link: null,
  merges: 0,
  justImported: null,
  versions: [],
  fromWord: false,
  fromPdf: false,
  issues: [],
  pageCount: 0,
  agentGrants: [],
  agentLast: null,
  status: null,
  runner,
  viewRefresh: refresher(async () => {
    await page.settled();
    const view = page.coreDocument ? await bridge.docView() : page.editor ? parts.localView(page.editor.state) : null;
    if (view && page.editor) {
      page.editor.dispatch(page.editor.state.tr.setMeta(shownKey, { view }).setMeta("addToHistory", false));
      parts.viewShown(view, page);
      const issues = (view as { issues?: unknown }).issues;
      page.issues = Array.isArray(issues) ? (issues as IssueLike[]) : [];
      showInfo();
    }
    parts.follow(page);
    return view;
  }, 150),
  pagesRefresh: refresher(async () => {
    if (!page.coreDocument) return null;
    await page.settled();
    let summary: PageSummary;
    try {
      summary = await bridge.layout();
    } catch (e) {
      parts.pagesFailed(errorText(e), page);
      throw e;
    }
    page.editor?.dispatch(page.editor.state.tr.setMeta(shownKey, { page: summary }).setMeta("addToHistory", false));
    parts.pagesShown(summary, page);
    const pages = (summary as { pages?: unknown }).pages;
    page.pageCount = Array.isArray(pages) ? pages.length : 0;
    showInfo();
    parts.follow(page);
    return summary;
  }, 1200),
  changesRefresh: refresher(async () => {
    const baseline = baselineOf(page.editor);
    if (!page.coreDocument || !baseline) return [];
    try {
      await page.settled();
      const comparison = await bridge.compareWith(baseline);
      const changes = Array.isArray(comparison.changes) ? comparison.changes : [];
      // A comparison that answers after the baseline changed is only its caller's.
      if (baselineOf(page.editor) === baseline && page.editor) {
        parts.changesShown({ reach: [], reopened: [], broken_locks: [], ...comparison }, page);
        page.editor.dispatch(page.editor.state.tr.setMeta(reviewKey, { changes, counted: true }).setMeta("addToHistory", false));
      }
      return changes;
    } catch (e) {
      notice(`The changes since that version could not be found: ${errorText(e)}`, "error");
      throw e;
    }
  }, 300),
  async settled() {
    // Moved comment anchors are not written here: the refreshers that wait for this read nothing of the
    // comments, and the anchors wait for a pause of their own in typing (or for `ready`, before a save,
    // a version or an export).
    if (page.link) await page.link.settled();
  },
  async ready() {
    try {
      parts.flushAnchors(page);
      await page.settled();
      if (page.link && (await page.link.pull())) {
        notice(OUTSIDE_CHECK, "error");
        return false;
      }
      return true;
    } catch (e) {
      notice(errorText(e), "error");
      return false;
    }
  },
  async refused(error) {
    notice(errorText(error), "error");
    try {
      await page.link?.pull();
    } catch {
      // What the core took in shows with the next pull.
    }
  },
  async reloadVersions() {
    if (!page.coreDocument) return page.versions;
    try {
      const list = await bridge.listVersions();
      const review = page.replica?.getMap("review");
      page.versions = list.map((v) => {
        let agreed: Version["agreed"] = null;
        try {
          const text = review?.get(`agreed:${v.id}`);
          if (typeof text === "string") {
            const a = JSON.parse(text) as { by?: unknown; at?: unknown };
            agreed = { by: typeof a.by === "string" ? a.by : undefined, at: typeof a.at === "number" ? a.at : undefined };
          }
        } catch {
          // An unreadable mark counts as none.
        }
        return { ...v, agreed };
      });
      showTracking();
      parts.relevance(page);
    } catch {
      // The list stays as it was; the next showing tries again.
    }
    return page.versions;
  },
  async openRequested() {
    if (!page.coreDocument || switching) return;
    switching = true;
    try {
      if (!(await page.ready())) return;
      const name = await bridge.requestedDocument();
      if (name) location.reload();
    } catch (e) {
      notice(errorText(e), "error");
    } finally {
      switching = false;
    }
  },
  async openInDeal(id) {
    try {
      if (!(await page.ready())) return;
      await bridge.dealOpen(id);
      const name = await bridge.requestedDocument();
      if (name) location.reload();
    } catch (e) {
      try {
        sessionStorage.removeItem("ov-deal-go");
      } catch {
        // Nothing stored, or no storage.
      }
      notice(errorText(e), "error");
    }
  },
};

// ---- the status bar's drawing ------------------------------------------------------------------------------

function showInfo(): void {
  page.status?.showInfo(page.issues, page.pageCount);
}

function openChanges(): number {
  const review = page.editor ? reviewKey.getState(page.editor.state) : null;
  return review ? openOf(review).length : 0;
}

/** The chips start hidden and are drawn from the end of the start-up on. */
let chipsDrawn = false;

function showTracking(): void {
  if (!chipsDrawn) return;
  const baseline = baselineOf(page.editor);
  page.status?.showTracking(trackingChip(baseline, page.versions, openChanges()));
  for (const b of document.querySelectorAll<HTMLElement>('[data-cmd="track_changes"]')) b.setAttribute("aria-pressed", String(baseline !== null));
  const on = baseline !== null;
  if (trackingTold !== on) {
    trackingTold = on;
    bridge.trackingChanged(on).catch(() => {});
  }
}

function showAgents(): void {
  if (!chipsDrawn) return;
  page.status?.showAgents(page.agentGrants, page.agentLast);
}

/** Lists the agents' grants again and redraws the agent chip. */
export async function reloadAgents(): Promise<void> {
  try {
    page.agentGrants = await bridge.agentAccess();
  } catch {
    page.agentGrants = [];
  }
  showAgents();
}

async function agentActivity(a: AgentActivity): Promise<void> {
  page.agentLast = a;
  if (!page.agentGrants.some((g) => g.code === a.code)) await reloadAgents();
  showAgents();
  if (agentTimer !== null) clearTimeout(agentTimer);
  agentTimer = setTimeout(() => {
    agentTimer = null;
    page.agentLast = null;
    showAgents();
  }, 4000);
  const flags = a.flags?.length ? words().flagText(a) : null;
  if (flags) notice(flags, "warning");
  else {
    const audit = a.audit ? words().auditNotice(a) : null;
    if (audit) notice(audit, "info");
  }
  if (a.changed && page.link) {
    try {
      await page.link.pull();
    } catch (e) {
      notice(`${a.agent} changed the document, but the change could not be shown (${errorText(e)}); open the document again to see it.`, "error");
      return;
    }
    await page.reloadVersions();
    page.changesRefresh.now().catch(() => {});
  }
}

/** Fetches the save state and shows it; a status with more merges pulls the core's changes in. */
async function poll(): Promise<void> {
  // A poll waits for the one before: their answers never cross.
  if (pollPending) return;
  pollPending = true;
  try {
    const s: DocStatus = await bridge.docStatus();
    page.status?.showStatus(s, page.files);
    if (s.merges > page.merges) {
      page.merges = s.merges;
      if (page.link) {
        try {
          if (await page.link.pull()) notice(OUTSIDE_CHANGES, "info");
        } catch (e) {
          notice(`Another program changed this file while it was open here. Its changes are kept in the file but could not be shown (${errorText(e)}); open the document again to see them.`, "error");
        }
      }
    }
  } catch {
    // A failed poll leaves the status bar as it was.
  } finally {
    pollPending = false;
  }
}

// ---- the transaction hook ---------------------------------------------------------------------------------

let relevanceFrame = false;

function onTransaction(view: EditorView, tr: Transaction): void {
  const before = view.state;
  view.updateState(view.state.apply(stripSyncHistory(tr)));
  const after = view.state;
  const computed = tr.getMeta(shownKey) !== undefined;
  const decisionsOnly = onlyDecisions(tr);
  // Typing only maps the redline's drawing: the tracking chip is drawn again when what it counts changed.
  const ra = reviewKey.getState(before), rb = reviewKey.getState(after);
  const reviewChanged = ra !== rb && (!ra || !rb || ra.baseline !== rb.baseline || ra.status !== rb.status || ra.changes !== rb.changes);
  if (tr.docChanged && !computed && !decisionsOnly && syncTypeOf(tr) !== "update-state") {
    page.viewRefresh.schedule();
    page.changesRefresh.schedule();
    page.pagesRefresh.schedule();
  }
  if (reviewChanged) showTracking();
  if (tr.selectionSet || tr.docChanged) parts.follow(page);
  if (!relevanceFrame) {
    relevanceFrame = true;
    requestAnimationFrame(() => {
      relevanceFrame = false;
      parts.relevance(page);
    });
  }
}

// ---- the just-imported review -----------------------------------------------------------------------------

/** Opens the tracked changes of a Word file just opened for review, on the version its report names. */
export async function reviewImported(): Promise<void> {
  const changes = await openImportedChanges();
  if (changes) await selectFirstOnceRead(changes);
}

/** The version named by the report becomes the baseline and the comparison is fetched; null when nothing opens. */
async function openImportedChanges(): Promise<unknown[] | null> {
  const just = page.justImported;
  if (!just || !page.editor) return null;
  const versions = await page.reloadVersions();
  const v = versions.find((x) => x.name === just.version);
  if (!v || baselineOf(page.editor) !== null) return null;
  setBaseline(v.id);
  await runner.run("show_changes");
  return await page.changesRefresh.now();
}

/** Once the report has been read, the first change in reading order is selected. */
async function selectFirstOnceRead(changes: unknown[]): Promise<void> {
  await page.justImported?.read;
  const first = page.editor ? firstChange(changes, page.editor.state.doc) : null;
  if (first) await selectChange(first);
}

/** The seams of the redline: setting the baseline and selecting a change belong to the review panels. */
export const review = {
  setBaseline(id: string): void {
    const view = page.editor;
    if (!view || !page.replica) return;
    page.replica.getMap("review").set("baseline", id);
    page.replica.commit();
    view.dispatch(view.state.tr.setMeta(reviewKey, { baseline: id, changes: [] }).setMeta("addToHistory", false));
  },
  async select(_change: unknown): Promise<void> {},
};
const setBaseline = (id: string) => review.setBaseline(id);
const selectChange = (c: unknown) => review.select(c);

/** Where a change stands in the current text: its block's position and its start in the block; none without a place. */
export function placeOf(change: unknown, doc: import("prosemirror-model").Node): [number, number] | null {
  const at = (change as { new?: { at?: { block?: unknown; start?: unknown } | null } | null }).new?.at;
  if (!at || typeof at.block !== "string") return null;
  const found = findById(doc, at.block);
  if (!found) return null;
  return [found.pos, typeof at.start === "number" ? at.start : 0];
}

/** The first change in reading order: by its place in the text; changes that have no place are skipped. */
export function firstChange(changes: readonly unknown[], doc: import("prosemirror-model").Node): unknown | null {
  let best: { c: unknown; at: [number, number] } | null = null;
  for (const c of changes) {
    const at = placeOf(c, doc);
    if (!at) continue;
    if (!best || at[0] < best.at[0] || (at[0] === best.at[0] && at[1] < best.at[1])) best = { c, at };
  }
  return best?.c ?? null;
}

// ---- start-up -----------------------------------------------------------------------------------------------

function logged(text: string): void {
  // Marked on the page's own timeline too, where benchmarks read the start-up's milestones.
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(text);
  if (page.smoke) bridge.smokeLog(`${Math.round(Date.now() - loadedAt)} ms: ${text}`);
}

async function showReport(report: ImportReport): Promise<void> {
  await showImportReport(report);
  page.editor?.focus();
}

/** Where the start-up builds: the header, the draft's area and the status bar. */
export interface Frame {
  header: HTMLElement;
  mount: HTMLElement;
  status: StatusBar;
}

/** The load of the CRDT library's runtime, which the start-up awaits inside its guard. */
export type LoadModules = () => Promise<void>;

/**
 * Starts the page. Never throws: a failure after the toolbar is built ends the start-up with the save state
 * "Could not start: …", an error notice and, in self-check mode, a failed report.
 */
export async function start(frame: Frame, loadModules: LoadModules = async () => {}): Promise<void> {
  page.status = frame.status;
  let first: FirstCalls;
  try {
    page.smoke = await bridge.smokeMode();
    logged("page loaded");
    // The start-up's first calls go out now, in their order, and are awaited inside the guard: the
    // snapshot travels while the toolbar is built and the CRDT library compiles.
    first = askFirst();
    parts.buildToolbar(frame.header);
    parts.applyPanels();
  } catch (e) {
    // Before the guard there is no editor to speak of; the self-check still hears of it.
    reportFailure(e, false);
    return;
  }
  try {
    // The modules load meanwhile too; they are awaited before the replica is made.
    const modules = loadModules();
    modules.catch(() => {});
    await startGuarded(frame, modules, first);
  } catch (e) {
    reportFailure(e, true);
  }
}

/** The answers of the start-up's first calls: the core's information, the author and the document. */
interface FirstCalls {
  info: Promise<CoreInfo | null>;
  /** A failure counts as no author. */
  author: Promise<bridge.Author | null>;
  /** Null without a core. */
  opened: Promise<Uint8Array> | null;
}

function askFirst(): FirstCalls {
  const info = bridge.coreInfo();
  info.catch(() => {});
  if (!bridge.caps().core) return { info, author: Promise.resolve(null), opened: null };
  const author = bridge.author().catch(() => null);
  logged("asking for the document");
  const opened = bridge.openDocument();
  opened.catch(() => {});
  return { info, author, opened };
}

function reportFailure(e: unknown, shown: boolean): void {
  const text = errorText(e);
  if (shown) {
    page.status?.showSaveText(`Could not start: ${text}`);
    notice(`The document could not be opened: ${text}`, "error");
  }
  if (page.smoke) bridge.smokeReport({ ok: false, error: text, stack: e instanceof Error ? e.stack ?? null : null }).catch(() => {});
}

async function startGuarded(frame: Frame, modules: Promise<void>, first: FirstCalls): Promise<void> {
  page.info = await first.info;
  page.withCore = bridge.caps().core;
  page.files = bridge.caps().files;
  if (page.info) frame.status.root.title = `core ${page.info.version}`;
  else if (!page.withCore) frame.status.root.title = "browser preview: no core, nothing is saved";

  let editor: EditorView;
  if (page.withCore && first.opened) {
    page.me = await first.author;
    const opened = await first.opened;
    page.coreDocument = true;
    logged(`document received (${opened.length} bytes)`);
    await modules;
    const replica = prepareReplica(page.me);
    replica.import(opened);
    logged("document imported");
    editor = createEditor(frame.mount, replica).view;
    page.replica = replica;
    logged("editor drawn");
    page.link = linkToCore(replica, (e) => frame.status.showSaveText(`Not saved: ${errorText(e)}`));
    await poll();
    setInterval(poll, 1000);
    await takeReports();
  } else {
    await modules;
    const built = createEditor(frame.mount);
    editor = built.view;
    page.replica = built.replica;
    frame.status.showName("Sample contract", null);
    frame.status.showSaveText("browser preview (no core)", null);
  }
  page.editor = editor;
  applyDocStyles(page.replica, editor.dom);
  editor.dom.setAttribute("spellcheck", readStored("ov.spelling") === "0" ? "false" : "true");

  showInfo();
  frame.status.docInfo.addEventListener("click", () => {
    const first = page.issues.find((i) => i.severity && i.severity !== "info");
    if (first) runner.fire("show_issues");
    else if (page.pageCount) runner.fire("toggle_pages");
  });
  frame.status.tracking.addEventListener("click", () => runner.fire("show_changes"));
  frame.status.agentChip.addEventListener("click", () => runner.fire("agent_access"));
  frame.status.zoomButton.addEventListener("click", () => runner.fire("zoom_reset"));
  if (page.coreDocument) await page.reloadVersions();
  editor.setProps({ dispatchTransaction: (tr) => onTransaction(editor, tr) });
  installCoreCommands();

  parts.finishToolbar(frame.header);
  document.addEventListener("keydown", (e) => runner.onKey(e));
  await bridge.onOpenRequested(() => void page.openRequested());
  void page.openRequested();
  if (page.files && page.coreDocument) {
    await reloadAgents();
    await bridge.onAgentActivity((a) => void agentActivity(a));
  }
  await bridge.onMenu((id) => runner.onMenu(id));
  runner.wireButtons(frame.header);
  runner.wireButtons(frame.status.root);
  await bridge.onImportProgress((text) => {
    if (text) frame.status.showSaveText(text, null);
  });

  parts.relevance(page);
  chipsDrawn = true;
  showTracking();
  showAgents();

  editor.focus();
  await page.viewRefresh.now();
  logged("numbers shown");
  if (baselineOf(editor)) await page.changesRefresh.now().catch(() => {});
  if (page.justImported?.tracked) {
    // The changes open now; the first is selected when the person has read the report, which the rest of
    // the start-up does not wait for.
    const changes = await openImportedChanges().catch(() => null);
    if (changes) void selectFirstOnceRead(changes).catch(() => {});
  }
  page.pagesRefresh.now().then(() => logged("pages shown"), () => {});

  const app: App = {
    editor,
    withCore: page.withCore,
    settled: () => {
      parts.flushAnchors(page);
      return page.settled();
    },
    refreshView: () => page.viewRefresh.now(),
    refreshPages: () => page.pagesRefresh.now(),
    refreshChanges: () => page.changesRefresh.now(),
    run: (command) => runner.run(command),
  };
  exposeInspection(app);
  document.body.setAttribute("data-ready", "");

  parts.relevance(page);
  if (page.coreDocument) {
    // After the layout's call has gone out: the source's name and pages only colour the commands.
    await new Promise((ok) => setTimeout(ok, 0));
    bridge.sourceName().then((name) => {
      page.fromWord = !!name;
      parts.relevance(page);
    }, () => {});
    bridge.originalPdfInfo().then((info) => {
      page.fromPdf = !!info;
      parts.originalPdf(info, bridge.originalPdfPageSvg, !!info && !!page.justImported?.pdf, page);
      parts.relevance(page);
    }, () => {});
  }
  if (page.smoke) {
    // The check reads the drawing of the whole document.
    buildAll(editor);
    const report = await parts.selfCheck(app, page.smoke, page.info);
    await bridge.smokeReport(report);
  }
}

/**
 * A new replica for the core's document: this installation's peer when the author is known (so every edit
 * made here carries it), a timestamp with each change, and a peer's changes within 60 s merged into one.
 */
export function prepareReplica(me: bridge.Author | null): CrdtDoc {
  const replica = newReplica(schema);
  try {
    if (me?.peer) replica.setPeerId(BigInt(me.peer));
  } catch {
    // A peer that cannot be read is no author: edits carry the replica's own random peer.
  }
  replica.setRecordTimestamp(true);
  replica.setChangeMergeInterval(60);
  return replica;
}

async function takeReports(): Promise<void> {
  let imported: Imported | null = null;
  try {
    imported = await bridge.imported();
  } catch {
    imported = null;
  }
  if (imported) {
    logged(`imported ${imported.word}`);
    const report = page.smoke ? Promise.resolve() : showReport(parts.importReport(imported));
    page.justImported = {
      version: imported.version,
      tracked: imported.notes.some((n) => n.key === "tracked-change" && n.effect === "kept"),
      pdf: /\.pdf$/i.test(imported.word),
      read: report,
    };
  }
  let templatedReport: Templated | null = null;
  try {
    templatedReport = await bridge.templated();
  } catch {
    templatedReport = null;
  }
  if (templatedReport) {
    logged(`made from ${templatedReport.template}`);
    if (!page.smoke) void showReport(parts.templateReport(templatedReport));
  }
}

// ---- the commands the start-up itself runs --------------------------------------------------------------------

function installCoreCommands(): void {
  runner.handle("save", async () => {
    if (!(await page.ready())) return;
    try {
      page.status?.showStatus(await bridge.saveNow(), page.files);
    } catch (e) {
      await page.refused(e);
    }
  });
  runner.handle("your_name", async () => {
    if (!page.me) return;
    const name = await askAuthorName(page.me.name);
    if (name === null || name === page.me.name) return;
    try {
      page.me = await bridge.authorRename(name);
      notice(`Your changes now show “${page.me.name}”.`);
      if (baselineOf(page.editor)) page.changesRefresh.now().catch(() => {});
    } catch (e) {
      await page.refused(e);
    }
  });
  for (const id of ["tour", "their_markup", "start_over"]) runner.handle(id, () => page.editor?.focus());
  installEditing(runner, () => page.editor);
}

/** The inspection hook on the window. */
function exposeInspection(app: App): void {
  const view = app.editor;
  const hook = {
    doc: () => view.state.doc.toJSON(),
    crdtDoc: () => (page.replica ? docFromReplica(page.replica, schema).toJSON() : null),
    selection: () => {
      const { from, to } = view.state.selection;
      return view.state.doc.textBetween(from, to, " ");
    },
    cursor: () => {
      const $from = view.state.selection.$from;
      return { text: $from.parent.textContent, offset: $from.parentOffset, size: $from.parent.content.size };
    },
    review: () => reviewKey.getState(view.state) ?? null,
    changes: null as unknown,
    app,
    commands: registry,
    runner,
    pageSvg: (n: number) => bridge.pageSvg(n),
    shown: () => shownKey.getState(view.state) ?? null,
    peek: () => document.querySelector(".peek") !== null,
    page,
    redline: review,
  };
  const w = window as unknown as { __ov: object };
  w.__ov = Object.assign(w.__ov ?? {}, hook);
}

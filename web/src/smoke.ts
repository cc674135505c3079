// The self-check runner: in self-test mode the page hands it the `App` once it has started, and it works
// the editor as a person would (typing, commands, dialogs, panels), compares what the core computes and
// what the page shows with what they should be, and answers a report of named checks. It is a chunk of
// its own, loaded only in self-test mode.
import type { Node as PMNode } from "prosemirror-model";
import { TextSelection, type Command } from "prosemirror-state";
import { closeHistory, undo } from "prosemirror-history";
import type { EditorView } from "prosemirror-view";
import * as bridge from "./bridge";
import { findById, insertFootnote, moveClause, newClause } from "./commands";
import type { App } from "./start";
import type { CrdtDoc } from "./model/crdt-api";
import { docFromReplica } from "./model/replica";
import { readPage } from "./running";
import { anchorText, readThreads, type Kind, type Thread } from "./services/comments";
import { reviewKey, statusOf, type ReviewState } from "./services/review";

// ---- waiting in a hidden window --------------------------------------------------------------------------

/**
 * Waits the given time without timers: a hidden page's timers fire about once a second, so this yields to
 * the page's event loop through a message channel, over and over, until the clock has passed the end.
 */
export function wait(ms: number): Promise<void> {
  const end = performance.now() + ms;
  const channel = new MessageChannel();
  return new Promise((done) => {
    channel.port1.onmessage = () => {
      if (performance.now() >= end) {
        channel.port1.close();
        done();
      } else channel.port2.postMessage(null);
    };
    channel.port2.postMessage(null);
  });
}

/** Tries the test every 25 ms until it holds (true) or the time limit passes (false). */
export async function until(test: () => boolean | Promise<boolean>, limit = 5000): Promise<boolean> {
  const end = performance.now() + limit;
  for (;;) {
    try {
      if (await test()) return true;
    } catch {
      // A test that cannot look yet (a panel not drawn) has not come true.
    }
    if (performance.now() >= end) return false;
    await wait(25);
  }
}

/** The text the editor shows for the first reference to the target, or null when there is none. */
export function xrefText(view: EditorView, target: string): string | null {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at >= 0) return false;
    if (node.type.name === "xref" && node.attrs.target === target) at = pos;
    return at < 0;
  });
  if (at < 0) return null;
  const dom = view.nodeDOM(at);
  return dom ? dom.textContent : null;
}

// ---- the report's checks ---------------------------------------------------------------------------------

/** Named checks in the order they were made; the run is ok when every one holds. */
export class Checks {
  private readonly checks = new Map<string, boolean>();
  set(name: string, ok: boolean): boolean {
    this.checks.set(name, ok);
    return ok;
  }
  get ok(): boolean {
    return [...this.checks.values()].every(Boolean);
  }
  /** The checks made so far, by name. */
  get made(): { [name: string]: boolean } {
    return Object.fromEntries(this.checks);
  }
  get failed(): string[] {
    return [...this.checks].filter(([, ok]) => !ok).map(([name]) => name);
  }
}

/** A run stopped by an error the run names; the page reports it with "ok" false. */
export class SmokeStop extends Error {}

// ---- what the runner reads of the core's computed view ---------------------------------------------------

interface Entry {
  id: string;
  kind: string;
  number: string;
  title: string;
  depth: number;
}
interface XrefView {
  target: string;
  form: string;
  text: string | null;
  problem: string | null;
}
interface Place {
  block: string;
  heading: boolean;
  start: number;
  end: number;
}
interface IssueView {
  kind: string;
  severity: string;
  message: string;
  at: Place;
  location: string;
  term?: string;
  fix?: { action: string; target?: string; text?: string };
}
interface TermView {
  text: string;
  marked: boolean;
  uses: number;
}
/** The core's document view as the runner reads it; every list may be missing from a page's own view. */
interface View {
  clauses: Entry[];
  targets: Entry[];
  xrefs: XrefView[];
  issues: IssueView[];
  terms: TermView[];
}

function viewOf(v: unknown): View {
  const o = (v && typeof v === "object" ? v : {}) as { [k: string]: unknown };
  const list = <T>(k: string) => (Array.isArray(o[k]) ? (o[k] as T[]) : []);
  return { clauses: list("clauses"), targets: list("targets"), xrefs: list("xrefs"), issues: list("issues"), terms: list("terms") };
}

// ---- what the runner reads of the page -------------------------------------------------------------------

const $ = <T extends Element = HTMLElement>(selector: string, root: ParentNode = document): T | null => root.querySelector<T>(selector);
const $$ = <T extends Element = HTMLElement>(selector: string, root: ParentNode = document): T[] => [...root.querySelectorAll<T>(selector)];
const openDialog = () => $<HTMLDialogElement>("dialog[open]");
const pressed = (cmd: string) => $(`[data-cmd="${cmd}"]`)?.getAttribute("aria-pressed") === "true";

/** The input of the open dialog whose label reads the text, or null. */
function fieldLabelled(dialog: ParentNode, text: string): HTMLInputElement | HTMLTextAreaElement | null {
  for (const label of $$<HTMLLabelElement>("label", dialog)) {
    const own = $(".label", label)?.textContent ?? label.textContent ?? "";
    if (own.trim() !== text) continue;
    const input = label.control ?? $<HTMLInputElement>("input, textarea", label);
    if (input instanceof HTMLInputElement || input instanceof HTMLTextAreaElement) return input;
  }
  // A field of a grid is named for assistive technology alone.
  return $$<HTMLInputElement | HTMLTextAreaElement>("input, textarea", dialog).find((f) => f.getAttribute("aria-label") === text) ?? null;
}

function fill(input: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const draftFontSize = (view: EditorView) => parseFloat(getComputedStyle(view.dom).fontSize);

// ---- working the editor ----------------------------------------------------------------------------------

function apply(view: EditorView, command: Command): boolean {
  return command(view.state, view.dispatch, view);
}

/** Types the text at the position as one step of its own. */
function typeAt(view: EditorView, pos: number, text: string): void {
  const tr = view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)).insertText(text);
  view.dispatch(closeHistory(tr));
}

/** The position at the end of the last text block inside the node at `pos`. */
function endOfLastText(doc: PMNode, pos: number): number {
  const node = doc.nodeAt(pos)!;
  if (node.isTextblock) return pos + node.nodeSize - 1;
  let end = -1;
  node.descendants((child, at) => {
    if (child.isTextblock) end = pos + 1 + at + child.nodeSize - 1;
    return !child.isTextblock;
  });
  return end;
}

/** The position of the first text block inside the node at `pos` (its content's start). */
function startOfFirstText(doc: PMNode, pos: number): number {
  const node = doc.nodeAt(pos)!;
  if (node.isTextblock) return pos + 1;
  let start = -1;
  node.descendants((child, at) => {
    if (start >= 0) return false;
    if (child.isTextblock) start = pos + 1 + at + 1;
    return start < 0;
  });
  return start;
}

/** Inserts a block at the position and answers its position. */
function insertBlock(view: EditorView, pos: number, block: PMNode): number {
  view.dispatch(closeHistory(view.state.tr.insert(pos, block)));
  return pos;
}

function paragraph(view: EditorView, content: (string | PMNode)[]): PMNode {
  const { schema } = view.state;
  return schema.nodes.paragraph.create(null, content.map((c) => (typeof c === "string" ? schema.text(c) : c)));
}

/** The position right after the heading of the clause with the id (where its first child goes). */
function afterHeading(doc: PMNode, id: string): number | null {
  const hit = findById(doc, id);
  if (!hit || hit.node.type.name !== "clause") return null;
  return hit.pos + 1 + hit.node.firstChild!.nodeSize;
}

/** The top-level clauses in order, with their positions. */
function topClauses(doc: PMNode): { node: PMNode; pos: number }[] {
  const out: { node: PMNode; pos: number }[] = [];
  doc.forEach((node, offset) => {
    if (node.type.name === "clause") out.push({ node, pos: offset });
  });
  return out;
}

// ---- the report ------------------------------------------------------------------------------------------

/** What the basic run reports beyond its checks, in the report's order. */
interface Basic {
  clauses: number;
  pages: number;
  version: string | null;
  pdf: string | null;
  pdfPages: number;
  redline: { base: string | null; changes: number; open: number; blackline: string | null; tracked: string | null };
}

/** An export reply's location and file name joined with "/". */
const where = (r: unknown) => `${String(field(r, "location") ?? "")}/${String(field(r, "file_name") ?? "")}`;

/** The run for the mode: the basic run for every mode but the three named runs. */
export async function runSmoke(app: App, mode: string, info: bridge.CoreInfo | null): Promise<unknown> {
  const named = NAMED_RUNS[mode];
  if (named) return named(app, info);
  return basicRun(app, info);
}

/**
 * The self-check as the page's start-up runs it: the report, or for a run stopped by an error the report
 * of that error ("ok" false, the error's text after the word Error, its stack).
 */
export async function selfCheck(app: App, mode: string, info: bridge.CoreInfo | null): Promise<unknown> {
  try {
    return await runSmoke(app, mode, info);
  } catch (e) {
    return { ok: false, error: e instanceof Error ? `Error: ${e.message}` : `Error: ${String(e)}`, stack: e instanceof Error ? e.stack ?? null : null };
  }
}

/**
 * The runs for latency, deals and agents. They drive the agent access sheet and the deal panel, which this
 * build does not have yet; until they are added here, naming one stops the run with that said.
 */
const NAMED_RUNS: { [mode: string]: (app: App, info: bridge.CoreInfo | null) => Promise<unknown> } = {
  latency: notBuilt("latency"),
  deal: notBuilt("deal"),
  agent: notBuilt("agent"),
};

function notBuilt(mode: string) {
  return async (): Promise<unknown> => {
    throw new SmokeStop(`the self-check run "${mode}" is not part of this build; run the basic one (OV_SMOKE=1)`);
  };
}

// ---- the basic run ---------------------------------------------------------------------------------------

async function basicRun(app: App, info: bridge.CoreInfo | null): Promise<unknown> {
  const view = app.editor;
  const checks = new Checks();
  const out: Basic = {
    clauses: 0, pages: 0, version: null, pdf: null, pdfPages: 0,
    redline: { base: null, changes: 0, open: 0, blackline: null, tracked: null },
  };
  const refresh = async () => {
    const v = viewOf(await app.refreshView());
    out.clauses = v.clauses.length;
    return v;
  };

  // 1. Typing.
  typeAt(view, endOfLastText(view.state.doc, 0), " Smoke test edit");

  // 2. Formatting.
  {
    const first = view.state.doc.firstChild!;
    const at = insertBlock(view, first.nodeSize, paragraph(view, ["Smoke formatting check."]));
    const from = at + 1 + "Smoke ".length;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, from + "formatting".length)));
    await app.run("format:strong");
    await app.run("style:quote");
    const p = view.state.doc.nodeAt(at);
    const second = p && p.childCount > 1 ? p.child(1) : null;
    // The toolbar shows the formatting at its next frame.
    const shown = await until(() => pressed("format:strong") && $<HTMLSelectElement>("#style-picker")?.value === "quote", 2000);
    checks.set("formatted", !!p && p.attrs.style === "quote" && second?.text === "formatting" &&
      second.marks.some((m) => m.type.name === "strong") && shown);
  }

  // 3. References.
  const first = await app.refreshView();
  if (!first) bridge.smokeLog("references: the page has no computed view of the document");
  let v = viewOf(first);
  out.clauses = v.clauses.length;
  const target = v.clauses.find((c) => c.depth === 1 && /^([2-9]|\d\d)\.2$/.test(c.number));
  if (!target) throw new SmokeStop("the sample has no sub-clause X.2 with X > 1");
  const x = Number(target.number.split(".")[0]);
  const before = v.clauses.find((c) => c.depth === 0 && c.number === String(x - 1));
  const from = [...v.clauses].reverse().find((c) => c.depth === 0);
  const renumbered = `${x + 1}.2`;
  {
    const at = from ? afterHeading(view.state.doc, from.id) : null;
    if (at !== null) {
      const ref = view.state.schema.nodes.xref.create({ target: target.id, form: "number" });
      insertBlock(view, at, paragraph(view, ["As agreed in clause ", ref, "."]));
    }
    v = await refresh();
    const shown = xrefText(view, target.id);
    checks.set("referenceShowsNumber", shown === target.number && v.xrefs.some((r) => r.target === target.id && r.text === target.number));
    const beforeAt = before ? findById(view.state.doc, before.id) : null;
    if (beforeAt) {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, startOfFirstText(view.state.doc, beforeAt.pos))));
      apply(view, newClause);
      view.dispatch(closeHistory(view.state.tr.insertText("Inserted by the smoke run")));
    }
    v = await refresh();
    checks.set("referenceRenumbered", v.xrefs.some((r) => r.target === target.id && r.text === renumbered) && xrefText(view, target.id) === renumbered);
    // Delete the target clause as one undo step.
    const hit = findById(view.state.doc, target.id);
    if (hit) view.dispatch(closeHistory(view.state.tr.delete(hit.pos, hit.pos + hit.node.nodeSize)));
    v = await refresh();
    const broken = $$(".ProseMirror .xref.broken").length > 0;
    checks.set("deletedTargetReported", v.xrefs.some((r) => r.target === target.id && r.problem === "missing") && broken &&
      ($("#status")?.textContent ?? "").includes("broken reference"));
    const firstIssue = v.issues[0];
    checks.set("brokenReferenceIsAnIssue", firstIssue?.kind === "broken_reference" && firstIssue.severity === "error" &&
      $$("#outline .issue.error").length > 0);
    undo(view.state, view.dispatch);
    v = await refresh();
    checks.set("undoMendsReference", v.xrefs.every((r) => r.problem === null) && xrefText(view, target.id) === renumbered);
  }

  // 4. Lint.
  {
    const clauses = topClauses(view.state.doc);
    const firstClause = clauses[0];
    if (firstClause) {
      // Its first paragraph, which may stand in a sub-clause when the clause has no text of its own.
      let para = -1;
      firstClause.node.descendants((child, offset) => {
        if (para < 0 && child.type.name === "paragraph") para = firstClause.pos + 1 + offset;
        return para < 0 && !child.isTextblock;
      });
      if (para >= 0) typeAt(view, para + 1, "The Paying Agent holds the deposit. ");
    }
    const last = topClauses(view.state.doc).at(-1);
    const lastId = last?.node.attrs.id as string | undefined;
    const at = lastId ? afterHeading(view.state.doc, lastId) : null;
    if (at !== null) insertBlock(view, at, paragraph(view, ['Northbank Trust Co. (the "Paying Agent") holds the deposit subject to clause 1.1.']));
    v = await refresh();
    const ubd = v.issues.find((i) => i.kind === "use_before_definition" && i.term === "Paying Agent" && i.location.startsWith("clause 1"));
    checks.set("useBeforeDefinitionFound", !!ubd && $$(".ProseMirror .issue.warning").length > 0);
    // The sample may hold literal references of its own; the one typed here is the one to sub-clause 1.1.
    const sub11 = v.clauses.find((c) => c.number === "1.1");
    const literalTo11 = (i: IssueView) => i.kind === "literal_reference" && i.fix?.action === "make_reference" && !!sub11 && i.fix.target === sub11.id;
    checks.set("literalReferenceFound", v.issues.some(literalTo11));
    await pressFix(v.issues.filter(literalTo11));
    v = await refresh();
    checks.set("literalReferenceFixed", !v.issues.some(literalTo11) && !!sub11 && xrefText(view, sub11.id) === "1.1");
    await pressFix(v.issues.filter((i) => i.kind === "unmarked_definition" && i.term === "Paying Agent"));
    v = await refresh();
    const term = v.terms.find((t) => t.text === "Paying Agent");
    checks.set("definitionMarked", !!term && term.marked && term.uses === 1 && !v.issues.some((i) => i.kind === "unmarked_definition") &&
      v.issues.some((i) => i.kind === "use_before_definition"));
    await app.run("show_terms");
    checks.set("termsListed", await until(() => ($("#outline")?.textContent ?? "").includes("Paying Agent"), 2000));
    await app.run("show_outline");
  }

  // 5. Move.
  let moved: string | null = null;
  {
    const first = topClauses(view.state.doc)[0];
    if (first) {
      moved = first.node.attrs.id as string;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, first.pos + 2)));
      apply(view, moveClause("down"));
    }
    v = await refresh();
    const entry = v.clauses.find((c) => c.id === moved);
    checks.set("clauseMoved", entry?.number === "2");
    const rows = $$("#outline [data-id]");
    const row = rows.find((r) => r.dataset.id === moved);
    checks.set("outlineShowsClauses", rows.length === v.clauses.length && !!row && (row.textContent ?? "").includes("2"));
  }

  // 6. Footnote.
  {
    const footnotes = v.targets.filter((t) => t.kind === "footnote").length;
    const hit = moved ? findById(view.state.doc, moved) : null;
    if (hit) {
      const headingEnd = hit.pos + 1 + hit.node.firstChild!.nodeSize - 1;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, headingEnd)));
      apply(view, insertFootnote);
    }
    v = await refresh();
    checks.set("emptyFootnoteFlagged", v.issues.some((i) => i.kind === "empty_footnote"));
    view.dispatch(closeHistory(view.state.tr.insertText("Smoke footnote.")));
    v = await refresh();
    checks.set("footnoteAdded", v.targets.filter((t) => t.kind === "footnote").length === footnotes + 1 && !v.issues.some((i) => i.kind === "empty_footnote"));
  }

  // 7. Pages.
  {
    const summary = (await app.refreshPages()) as { pages?: unknown[]; broken?: unknown[] } | null;
    const pages = Array.isArray(summary?.pages) ? summary!.pages!.length : 0;
    checks.set("pagesLaidOut", pages > 1 && (summary?.broken ?? []).length === 0);
    checks.set("pageMarkers", $$(".ProseMirror .page-marker").length === pages - 1);
    checks.set("pageImages", await until(() => $$<HTMLImageElement>("#pages img").some((i) => i.src.startsWith("blob:"))));
  }

  // 8. Header and footer.
  {
    const running = app.run("header_footer");
    const shown = await until(() => {
      const d = openDialog();
      return !!d && !!fieldLabelled(d, "Header, right") && !!fieldLabelled(d, "Footer, right");
    });
    checks.set("headerDialog", shown);
    if (shown) {
      const d = openDialog()!;
      fill(fieldLabelled(d, "Header, right")!, "Smoke header");
      const centre = fieldLabelled(d, "Footer, centre");
      if (centre) fill(centre, "");
      fill(fieldLabelled(d, "Footer, right")!, "Page {page} of {pages}");
      $<HTMLButtonElement>("button.primary", d)?.click();
    } else openDialog()?.close();
    await running.catch(() => {});
    checks.set("headerFooter", shown && headerFooterRead());
  }

  // 9. Command palette.
  {
    const size = draftFontSize(view);
    const running = app.run("palette");
    const field = await until(() => !!$("dialog.palette input"), 2000) ? $<HTMLInputElement>("dialog.palette input") : null;
    let chosen: string | null = null;
    if (field) {
      fill(field, "zoom in");
      const option = $("dialog.palette [role=option][aria-selected=true]");
      chosen = option?.dataset.cmd ?? option?.dataset.id ?? null;
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true }));
    }
    await running.catch(() => {});
    const stillOpen = !!$("dialog.palette");
    const grew = await until(() => Math.abs(draftFontSize(view) - size * 1.1) <= 0.05);
    const after = draftFontSize(view);
    await app.run("zoom_reset");
    const back = Math.abs(draftFontSize(view) - size) <= 0.05;
    if (!checks.set("commandPalette", chosen === "zoom_in" && !stillOpen && grew && back)) {
      bridge.smokeLog(`palette: field ${field ? "found" : "missing"}, chose ${JSON.stringify(chosen)}, ${stillOpen ? "still open" : "closed"}, ` +
        `size ${grew ? "changed" : "unchanged"}, ${size} px before, ${after} px after`);
    }
  }

  // 10. Comments.
  await commentsStep(app, checks);

  // 11. Save, version, layout and exports.
  {
    await app.settled();
    const status = await bridge.saveNow();
    const version = await bridge.createVersion("Smoke version");
    out.version = version.name;
    const laid = (await bridge.layout(2)) as { pages?: unknown[]; broken?: unknown[] };
    const pages = Array.isArray(laid.pages) ? laid.pages.length : 0;
    out.pages = pages;
    const svg = await bridge.pageSvg(0);
    const pdf = await bridge.exportPdf({ name: "Smoke export.pdf", version: version.id, toc: 2, recipient: "Smoke test", overwrite: true });
    if (!pdf) throw new SmokeStop("the export returned nothing");
    out.pdf = where(pdf);
    out.pdfPages = Number((pdf as { pages?: unknown }).pages ?? 0);
    const word = await bridge.exportDocx({ version: version.id, recipient: "Smoke test", overwrite: true });
    const md = await bridge.exportMarkdown();
    checks.set("core", info !== null);
    const blocks = view.state.doc.childCount;
    checks.set("replicaInStep", blocks > 0 && replicaBlocks(view) === blocks);
    checks.set("saved", !status.unsaved && status.save_error === null);
    checks.set("pdf", pages > 0 && (laid.broken ?? []).length === 0 && typeof svg === "string" && svg.startsWith("<svg") &&
      out.pdfPages === pages && tiedTo(pdf, version.id));
    checks.set("word", !!word && fileOf(word) === "smoke.docx" && tiedTo(word, version.id) && profileOf(word) === "docx-clean");
    checks.set("markdown", !!md && fileOf(md) === "smoke.md" && Number((md as { lines?: unknown }).lines ?? 0) > 10);
  }

  // 12. Track Changes.
  await trackingStep(app, checks);

  // 13. The redline, its exports and the returned Word file.
  await redlineStep(app, checks, out, moved);

  // 14. The report.
  return { ok: checks.ok, failed: checks.failed, core: info ?? null, ...out };

  /** Presses the fix button of the first of the issues in the sidebar's Issues tab (its row shows its message). */
  async function pressFix(issues: IssueView[]): Promise<void> {
    const issue = issues[0];
    const label = FIX_LABELS[issue?.fix?.action ?? ""];
    if (!issue || !label) return;
    await app.run("show_issues");
    const row = $$("#outline .issue").find((r) => (r.textContent ?? "").includes(issue.message));
    const button = row ? $$<HTMLButtonElement>("button", row).find((b) => b.textContent?.trim() === label) : undefined;
    button?.click();
    await app.settled().catch(() => {});
  }
}

/** The issues list's fix buttons by the fix's action. */
const FIX_LABELS: { [action: string]: string } = { mark_definition: "Mark as definition", make_reference: "Make cross-reference" };

// ---- step 10: comments -----------------------------------------------------------------------------------

/** A word of a paragraph: its text and where it starts in the paragraph's text. */
interface Word {
  text: string;
  offset: number;
}

/**
 * The first paragraph whose text is three runs of non-blank characters separated by single spaces, with no
 * inline object in it, and its words (the runs of letters and digits); null when there is none.
 */
function threeWordParagraph(doc: PMNode): { pos: number; node: PMNode; words: Word[] } | null {
  let found: { pos: number; node: PMNode; words: Word[] } | null = null;
  doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name !== "paragraph") return true;
    const text = anchorText(node);
    if (!text.includes("\uFFFC") && /^\S+ \S+ \S+$/u.test(text)) {
      const words = [...text.matchAll(/[\p{L}\p{N}]+/gu)].map((m) => ({ text: m[0], offset: m.index ?? 0 }));
      if (words.length >= 3) found = { pos, node, words };
    }
    return false;
  });
  return found;
}

/** The number of messages of every thread. */
const messageCount = (threads: readonly Thread[]) => threads.reduce((n, t) => n + t.messages.length, 0);

/** The threads as the comments log line gives them. */
function threadsSaid(threads: readonly Thread[], words: readonly string[]): string {
  return JSON.stringify({
    threads: threads.map((t) => ({ kind: t.kind, status: t.status, anchor: t.anchor, messages: t.messages.length })),
    words,
  });
}

const replicaNow = (): CrdtDoc | null => (globalThis as { __ov?: { replica?: CrdtDoc | null } }).__ov?.replica ?? null;
const threadsNow = () => readThreads(replicaNow());
const threadById = (id: string | null) => (id ? threadsNow().find((t) => t.id === id) ?? null : null);
const commentsPanel = () => $("#side-comments");
const cardOf = (id: string) => $(`.cm-card[data-thread="${CSS.escape(id)}"]`, commentsPanel() ?? document);
const marked = (id: string) => $$(`.ProseMirror [data-thread="${CSS.escape(id)}"]`).length > 0;

/** Types the text into a comment box of the panel (the draft's is "") and presses its primary button. */
async function sendInBox(thread: string, text: string): Promise<boolean> {
  const selector = `textarea[data-thread="${CSS.escape(thread)}"]`;
  if (!(await until(() => !!$(selector, commentsPanel() ?? document), 2000))) return false;
  const box = $<HTMLTextAreaElement>(selector, commentsPanel() ?? document)!;
  fill(box, text);
  const send = box.closest(".cm-compose")?.querySelector<HTMLButtonElement>("button.primary");
  if (!send || send.disabled) return false;
  send.click();
  return true;
}

async function commentsStep(app: App, checks: Checks): Promise<void> {
  const view = app.editor;
  const para = threeWordParagraph(view.state.doc);
  const words = para ? para.words.map((w) => w.text) : [];
  const block = para ? (para.node.attrs.id as string | undefined) ?? null : null;
  /** Posts a thread of the kind on the paragraph's word; the new thread's id, or null. */
  const post = async (kind: Kind, word: Word | undefined, text: string): Promise<string | null> => {
    if (!para || !word) return null;
    const here = block ? findById(view.state.doc, block) : null;
    const at = (here ? here.pos : para.pos) + 1 + word.offset + 1;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    await app.run(kind === "note" ? "new_note" : "new_comment").catch(() => {});
    if (!(await sendInBox("", text))) return null;
    let id: string | null = null;
    await until(() => {
      id = threadsNow().find((t) => t.messages[0]?.text === text)?.id ?? null;
      return id !== null;
    });
    return id;
  };
  const noteId = await post("note", para?.words[1], "Smoke note: is this the right word?");
  const commentId = await post("comment", para?.words[2], "Smoke comment for the other side.");
  {
    const note = threadById(noteId), comment = threadById(commentId);
    const listed = $$(".cm-card:not(.cm-draft)", commentsPanel() ?? document).length;
    checks.set("commentsMade", !!note && !!comment && note.kind === "note" && comment.kind === "comment" &&
      note.anchor?.quote === words[1] && comment.anchor?.quote === words[2] && marked(note.id) && marked(comment.id) && listed === 2);
  }
  // The note's anchor follows typing before it.
  {
    const before = threadById(noteId)?.anchor?.from.offset ?? -1;
    const here = block ? findById(view.state.doc, block) : null;
    if (here) typeAt(view, here.pos + 1, "Smoke ");
    checks.set("commentAnchorsFollow", before >= 0 && !!here && await until(() => {
      const a = threadById(noteId)?.anchor;
      return !!a && a.from.offset === before + 6 && a.quote === words[1];
    }));
  }
  // A reply in the active thread, the comment posted last.
  checks.set("commentReply", !!commentId && await sendInBox(commentId, "Smoke reply.") &&
    await until(() => threadById(commentId)?.messages.length === 2));
  // The note chosen in the panel and resolved.
  {
    let resolved = false;
    if (noteId && cardOf(noteId)) {
      cardOf(noteId)!.click();
      if (await until(() => !!cardOf(noteId)?.classList.contains("cm-active"), 2000)) {
        const button = $$<HTMLButtonElement>(".cm-actions button", cardOf(noteId)!).find((b) => b.textContent?.trim() === "Resolve");
        button?.click();
        resolved = !!button && await until(() => threadById(noteId)?.status === "resolved" && !marked(noteId) &&
          !!$(".cm-resolved", commentsPanel() ?? document));
      }
    }
    checks.set("commentResolved", resolved);
  }
  if (["commentsMade", "commentAnchorsFollow", "commentReply", "commentResolved"].some((c) => checks.failed.includes(c))) {
    bridge.smokeLog(`comments: ${threadsSaid(threadsNow(), words.slice(0, 3))}`);
  }
  view.focus();
}

// ---- steps 12 and 13: Track Changes and the redline ----------------------------------------------------

const reviewOf = (view: EditorView): ReviewState | null => reviewKey.getState(view.state) ?? null;
const changesPanel = () => $("#side-changes");
const rows = () => $$(".ch-row", changesPanel() ?? document);
const chooser = () => $<HTMLSelectElement>("select.ch-baseline", changesPanel() ?? document);
const trackingShown = () => {
  const chip = $("#status .tracking");
  return !!chip && !chip.hidden;
};
const bylineShown = () => $(".ch-row .ch-by", changesPanel() ?? document)?.textContent ?? "";
const changeTitle = (id: string | undefined) => (id ? $$(`.ProseMirror [data-change="${CSS.escape(id)}"]`).map((e) => e.title).join("\n") : "");
const texts = (selector: string) => $$(selector).map((e) => (e.textContent ?? "").trim());

/** The first paragraph the test holds for, with its position. */
function paragraphWhere(doc: PMNode, test: (text: string) => boolean): { node: PMNode; pos: number } | null {
  let hit: { node: PMNode; pos: number } | null = null;
  doc.descendants((node, pos) => {
    if (hit) return false;
    if (node.type.name === "paragraph") {
      if (test(node.textContent)) hit = { node, pos };
      return false;
    }
    return true;
  });
  return hit;
}

/** Replaces the first occurrence of a text in the paragraph as one undo step. */
function replaceIn(view: EditorView, test: (text: string) => boolean, from: string, to: string): boolean {
  const p = paragraphWhere(view.state.doc, test);
  const at = p ? p.node.textContent.indexOf(from) : -1;
  if (!p || at < 0) return false;
  const start = p.pos + 1 + at;
  view.dispatch(closeHistory(view.state.tr.insertText(to, start, start + from.length)));
  return true;
}

/** Runs a command whose dialog the runner answers with its primary button; false when no dialog showed. */
async function confirmed(app: App, command: string, ready: (d: HTMLDialogElement) => boolean = () => true): Promise<{ asked: boolean; running: Promise<unknown> }> {
  const running = app.run(command).catch(() => {});
  const asked = await until(() => {
    const d = openDialog();
    return !!d && !!$("button.primary", d) && ready(d);
  });
  return { asked, running };
}

async function trackingStep(app: App, checks: Checks): Promise<void> {
  const view = app.editor;
  await app.run("track_changes");
  const baseline = reviewOf(view)?.baseline ?? null;
  const offered = await until(() => !!chooser() && [...chooser()!.options].some((o) => (o.textContent ?? "").includes("Before tracked changes")));
  checks.set("trackingStarts", baseline !== null && offered && await until(() => pressed("track_changes") && trackingShown(), 2000));

  const p = paragraphWhere(view.state.doc, (t) => t.length > 20);
  if (p) typeAt(view, p.pos + 1, "Tracked here. ");
  await app.settled();
  await app.refreshChanges();
  let r = reviewOf(view);
  checks.set("trackedChangeListed", r?.changes.length === 1 && r.baseline === baseline);
  const change = r?.changes[0];
  checks.set("trackedChangeAttributed", !!change && (change.by ?? []).join(", ") === "Smoke Test" &&
    typeof change.at_ms === "number" && Math.abs(Date.now() - change.at_ms) <= 10 * 60 * 1000 &&
    await until(() => bylineShown().startsWith("Smoke Test · today, ")) && changeTitle(change.id).includes("by Smoke Test"));

  const rename = async (name: string): Promise<boolean> => {
    const { asked, running } = await confirmed(app, "your_name", (d) => !!$("input", d));
    if (!asked) throw new SmokeStop("Your Name… did not ask for a name");
    const d = openDialog()!;
    fill($<HTMLInputElement>("input", d)!, name);
    $<HTMLButtonElement>("button.primary", d)!.click();
    await running;
    return until(() => {
      const id = reviewOf(view)?.changes[0]?.id;
      return bylineShown().startsWith(`${name} · `) && changeTitle(id).includes(`by ${name}`);
    });
  };
  const there = await rename("Smoke Renamed");
  const back = await rename("Smoke Test");
  checks.set("authorRenamed", there && back);

  const { asked, running } = await confirmed(app, "track_changes");
  if (!asked) throw new SmokeStop("stopping Track Changes with an open change did not ask");
  $<HTMLButtonElement>("button.primary", openDialog()!)!.click();
  await running;
  r = reviewOf(view);
  checks.set("trackingStops", r?.baseline === null && await until(() => !pressed("track_changes") && !trackingShown(), 2000));
}

const PAYMENT = "Payment is due within 10 Business Days, up to $1,000,000 in total.";
const GUARANTOR = "Harrow Point Capital LLC joins as a guarantor.";
const isPayment = (t: string) => t.startsWith("Payment is due within ");

async function redlineStep(app: App, checks: Checks, out: Basic, moved: string | null): Promise<void> {
  const view = app.editor;
  const at = moved ? afterHeading(view.state.doc, moved) : null;
  if (at !== null) {
    const both = [paragraph(view, [PAYMENT]), paragraph(view, [GUARANTOR])];
    view.dispatch(closeHistory(view.state.tr.insert(at, both)));
  }
  await app.settled();
  const base = await bridge.createVersion("Smoke redline base");
  out.redline.base = base.name;
  replaceIn(view, isPayment, "1,000,000", "100,000");
  replaceIn(view, isPayment, "10 Business", "15 Business");
  const guarantor = paragraphWhere(view.state.doc, (t) => t === GUARANTOR);
  if (guarantor) view.dispatch(closeHistory(view.state.tr.delete(guarantor.pos, guarantor.pos + guarantor.node.nodeSize)));

  await app.run("show_changes");
  if (!(await until(() => !!chooser() && [...chooser()!.options].some((o) => o.value === base.id)))) {
    throw new SmokeStop("the version made by the core is not offered in the Changes tab");
  }
  const select = chooser()!;
  select.value = base.id;
  select.dispatchEvent(new Event("change", { bubbles: true }));
  await app.refreshChanges();
  // The drawing and the list follow the comparison at their next update.
  await until(() => rows().length === 3, 2000);
  const struck = texts(".ProseMirror del.rl-del"), inserted = texts(".ProseMirror .rl-ins");
  checks.set("wholeWordsStruck", struck.includes("10") && struck.includes("1,000,000"));
  checks.set("wholeWordsInserted", inserted.includes("15") && inserted.includes("100,000"));
  checks.set("deletionShown", texts(".ProseMirror .rl-del-block").some((t) => t.includes("Harrow Point Capital")));
  let r = reviewOf(view);
  out.redline.changes = r?.changes.length ?? 0;
  checks.set("changesListed", r?.changes.length === 3 && rows().length === 3);

  const rowWhere = (test: (row: HTMLElement) => boolean) => rows().find(test);
  const button = (row: HTMLElement | undefined, label: string) => (row ? $$<HTMLButtonElement>(".ch-actions button", row).find((b) => b.textContent?.trim() === label) : undefined);
  button(rowWhere((row) => ($(".ch-what", row)?.textContent ?? "").startsWith("Deleted")), "Hold")?.click();

  const { asked, running } = await confirmed(app, "accept_all");
  if (!asked) throw new SmokeStop(`Accept All showed no summary (${JSON.stringify(checks.made)})`);
  $<HTMLButtonElement>("button.primary", openDialog()!)!.click();
  await running;
  r = reviewOf(view);
  const notAccepted = (s: ReviewState) => s.changes.filter((c) => statusOf(s, c.id) !== "accepted");
  const left = r ? notAccepted(r) : [];
  checks.set("acceptAllSkipsHeld", left.length === 1 && statusOf(r!, left[0].id) === "held" &&
    await until(() => $$(".ch-tag", rows()[0] ?? document.createElement("div")).some((t) => t.textContent === "held"), 2000));
  undo(view.state, view.dispatch);
  r = reviewOf(view);
  checks.set("acceptAllUndoneInOneStep", !!r && r.changes.length === 3 && notAccepted(r).length === 3);

  button(rowWhere((row) => $$("ins", $(".ch-words", row) ?? row).some((e) => e.textContent === "15")), "Reject")?.click();
  await until(() => !!paragraphWhere(view.state.doc, (t) => isPayment(t) && t.includes("within 10 Business Days")));
  await app.refreshChanges();
  r = reviewOf(view);
  const payment = paragraphWhere(view.state.doc, isPayment);
  checks.set("rejectRestoresWords", payment?.node.textContent === PAYMENT.replace("1,000,000", "100,000") && r?.changes.length === 2);
  out.redline.open = r ? notAccepted(r).length : 0;

  await app.settled();
  await bridge.saveNow();
  const blackline = await exported("blackline", () =>
    bridge.exportPdf({ name: "Smoke blackline.pdf", blackline: base.id, recipient: "Smoke test", overwrite: true }));
  out.redline.blackline = blackline ? where(blackline) : null;
  checks.set("blacklineExported", !!blackline && profileOf(blackline) === "pdf-blackline" && Number(field(blackline, "pages") ?? 0) >= 2);
  const tracked = await exported("tracked Word", () =>
    bridge.exportDocx({ against: base.id, author: "Smoke test", recipient: "Smoke test", overwrite: true }));
  const sentVersion = field(field(tracked, "version"), "id");
  out.redline.tracked = typeof field(field(tracked, "version"), "name") === "string" ? String(field(field(tracked, "version"), "name")) : null;
  checks.set("trackedWordExported", !!tracked && fileOf(tracked) === "smoke tracked.docx" && profileOf(tracked) === "docx-negotiation");
  const counts = { sent: field(tracked, "comments_sent") ?? null, notes: field(tracked, "notes_kept") ?? null, unplaced: field(tracked, "comments_unplaced") ?? null };
  if (!checks.set("trackedWordComments", counts.sent === 1 && counts.unplaced === 0)) bridge.smokeLog(`tracked Word comments: ${JSON.stringify(counts)}`);

  // The other side's file: in self-test mode the tracked file just written comes back unedited.
  const before = messageCount(threadsNow());
  await app.run("return_docx").catch((e) => bridge.smokeLog(`return: ${bridge.errorText(e)}`));
  const versions = await bridge.listVersions().catch(() => []);
  checks.set("returnRecorded", versions.some((v) => v.name === "Returned: smoke tracked.docx"));
  await app.refreshChanges().catch(() => []);
  r = reviewOf(view);
  const reviewed = checks.set("returnReviewsSentVersion", !!sentVersion && r?.baseline === sentVersion && r.changes.length === 0);
  const after = messageCount(threadsNow());
  const kept = checks.set("returnKeepsOwnComments", after === before);
  if (!reviewed || !kept) bridge.smokeLog(`return: baseline ${JSON.stringify(r?.baseline ?? null)}, ${before} messages before, ${after} after`);
}

/** An export's reply, or null with the failure logged. */
async function exported(what: string, run: () => Promise<unknown>): Promise<unknown> {
  try {
    return await run();
  } catch (e) {
    bridge.smokeLog(`${what}: ${bridge.errorText(e)}`);
    return null;
  }
}

// ---- reading the replica and export replies --------------------------------------------------------------

/** The number of top-level blocks of the replica read back into an editor document, or -1 without one. */
function replicaBlocks(view: EditorView): number {
  const replica = replicaNow();
  if (!replica) return -1;
  try {
    return docFromReplica(replica, view.state.schema).childCount;
  } catch {
    return -1;
  }
}

/** Whether the replica's page setup has the smoke run's running header and footer, for all pages alike. */
function headerFooterRead(): boolean {
  const replica = replicaNow();
  if (!replica) return false;
  const p = readPage(replica);
  return p.all.header.right === "Smoke header" && p.all.footer.right === "Page {page} of {pages}" && p.all.footer.center === "" && p.first === null;
}

function field(r: unknown, k: string): unknown {
  return r && typeof r === "object" ? (r as { [k: string]: unknown })[k] : undefined;
}
const fileOf = (r: unknown) => field(r, "file_name");
const profileOf = (r: unknown) => field(field(r, "record"), "profile");
/** Whether an export reply is tied to the version: its version and its record's. */
const tiedTo = (r: unknown, version: string) => field(field(r, "version"), "id") === version && field(field(r, "record"), "version_id") === version;

export const TESTING = { viewOf, endOfLastText, startOfFirstText, threeWordParagraph, messageCount, threadsSaid, commentsStep, trackingStep };

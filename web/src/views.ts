// The views of the core's results, wired into the page: the sidebar (outline, terms, issues), the page
// view, the chosen term's places, the reference picker, the running header and footer, and the import
// report's words. Installed on the start-up's parts and the runner.
import type { EditorView } from "prosemirror-view";
import { NodeSelection, TextSelection } from "prosemirror-state";
import * as bridge from "./bridge";
import { errorText } from "./bridge";
import { notice } from "./dialogs";
import { askHeaderFooter } from "./asks";
import { page, parts, runner, useParts, type PageContext } from "./start";
import { panelHooks, panels } from "./pageparts";
import { prefText } from "./panels";
import { Side, TABS, type HitRow, type Tab } from "./side";
import { Outline } from "./outline";
import { pickTarget } from "./picker";
import { previewView } from "./picker";
import { PageView } from "./pageview";
import { readPage, writePage } from "./running";
import { importReport, templateReport } from "./report";
import { findById, insertXref, jumpTo, moveClause, moveClauseTo } from "./commands";
import { docViewOf, shown } from "./services/shown";
import { fixAllReferencesTransaction, fixTransaction, placeRange } from "./services/places";
import { goToHit, hitsOf, OverviewMap, overviewOf, scrollToMiddle, setTerm, snippet, stepHit, termAt, termKey, termOf, type Hit } from "./services/term";
import type { DocView, Issue, PageSummary, Term, XrefForm } from "./services/docview";
import { NEEDS_CORE } from "./runner";

export const CHANGED_TEXT = "That text has changed since the check; the list updates in a moment.";

let side: Side | null = null;
let outline: Outline | null = null;
let pageView: PageView | null = null;
let strip: OverviewMap | null = null;
let chosen: string | null = null;
let lastForm: XrefForm = "number";
let originalAsked = false;

const editor = (): EditorView | null => page.editor;
const currentView = (): DocView | null => (page.editor ? docViewOf(page.editor.state) : null);

/** The sidebar, the outline and the page view, once they are built. */
export const views = {
  get side() {
    return side;
  },
  get outline() {
    return outline;
  },
  get pageView() {
    return pageView;
  },
};

// ---- going to places and fixing ---------------------------------------------------------------------------

/** Selects a place (an atom alone as a node), focuses the editor and brings the place to the middle. */
export function goTo(place: { at: Issue["at"] }): void {
  const view = editor();
  if (!view) return;
  const r = placeRange(view.state.doc, place?.at);
  if (!r) {
    notice(CHANGED_TEXT);
    return;
  }
  const node = view.state.doc.nodeAt(r.from);
  const sel = node && node.isAtom && r.from + node.nodeSize === r.to ? NodeSelection.create(view.state.doc, r.from) : TextSelection.create(view.state.doc, r.from, r.to);
  view.dispatch(view.state.tr.setSelection(sel));
  view.focus();
  scrollToMiddle(view, r.from);
}

async function fix(issue: Issue): Promise<void> {
  const view = editor();
  if (!view) return;
  if (issue.fix?.action === "remove_lock") {
    if (!page.coreDocument) return;
    if (!(await page.ready())) return;
    try {
      await bridge.lockClause(issue.fix.block, page.me?.name ?? "", false);
      await page.link?.pull();
      await page.viewRefresh.now();
      notice("The lock on the deleted clause is removed.");
    } catch (e) {
      await page.refused(e);
    }
    return;
  }
  const tr = fixTransaction(view.state, issue);
  if (typeof tr === "string") {
    notice(tr, "error");
    return;
  }
  view.dispatch(tr);
  view.focus();
  void page.viewRefresh.now().catch(() => {});
}

/** Converts the typed clause numbers of the issues; answers how many. */
function fixAll(issues: readonly Issue[], fromCommand: boolean): number {
  const view = editor();
  if (!view) return 0;
  const done = fixAllReferencesTransaction(view.state, issues);
  if (!done) {
    if (fromCommand) notice("All clause references in this document are already live links.");
    else notice("No plain-text clause references could be converted.", "error");
    return 0;
  }
  view.dispatch(done.tr);
  view.focus();
  notice(`Converted ${done.count} plain-text ${done.count === 1 ? "reference" : "references"} to live cross-references (one Undo).`);
  void page.viewRefresh.now().catch(() => {});
  return done.count;
}

// ---- the chosen term ---------------------------------------------------------------------------------------

/** Whether the term's places show in the draft: only with the Terms tab shown and the sidebar on screen. */
function placesShown(): boolean {
  return !!side && side.current === "terms" && (panels?.onScreen("outline") ?? true);
}

function rowsOf(view: EditorView, hits: readonly Hit[]): HitRow[] {
  return hits.map((h) => ({ kind: h.kind, location: h.location, ...snippet(view.state.doc, h) }));
}

/** Draws the chosen term's places in the draft (while they show) and in the Terms panel. */
function drawTermPlaces(): void {
  const view = editor();
  if (!view || !side) return;
  const terms = currentView()?.terms ?? [];
  const term = chosen !== null ? terms.find((t) => t.text === chosen) ?? null : null;
  if (!term) {
    chosen = null;
    if (termOf(view.state).term !== null) setTerm(view, null);
    side.termHits(null, [], -1);
    strip?.schedule();
    return;
  }
  const hits = hitsOf(view.state.doc, term);
  const before = termOf(view.state);
  const was = before.term === term.text && before.current >= 0 ? before.hits[before.current] : null;
  const current = was ? hits.findIndex((h) => h.from === was.from && h.to === was.to) : -1;
  if (placesShown()) setTerm(view, term.text, hits, current);
  else if (before.term !== null) setTerm(view, null);
  side.termHits(term.text, rowsOf(view, hits), current);
  strip?.schedule();
}

function chooseTerm(text: string | null): void {
  chosen = text;
  drawTermPlaces();
}

function goHit(i: number): void {
  const view = editor();
  if (!view) return;
  if (termOf(view.state).hits.length === 0) {
    // The places show only on the Terms tab.
    panels?.showTab("terms");
    drawTermPlaces();
  }
  goToHit(view, i);
  side?.termCurrent(i);
  strip?.schedule();
}

/** The term at the cursor, chosen; false when there is none. */
function chooseTermAtCursor(): boolean {
  const view = editor();
  const term: Term | null = view ? termAt(view.state, currentView()?.terms) : null;
  if (!term) return false;
  chosen = term.text;
  panels?.showTab("terms");
  drawTermPlaces();
  return true;
}

/**
 * Chooses the term and goes to its next (or previous) place from the cursor, going round. The Terms tab is
 * shown, but the sidebar is opened only when it is not a drawer: an open drawer would cover the places
 * gone to. Unmarked places (the sidebar off screen) are gone to all the same.
 */
function stepThrough(view: EditorView, term: Term, dir: 1 | -1): void {
  chosen = term.text;
  panels?.showTab("terms", !(panels?.narrow("outline") ?? false));
  drawTermPlaces();
  if (termOf(view.state).hits.length) {
    const i = stepHit(view.state, dir);
    if (i >= 0) goHit(i);
    return;
  }
  const hits = hitsOf(view.state.doc, term);
  if (!hits.length) return;
  const { from, to } = view.state.selection;
  let i = -1;
  if (dir > 0) i = hits.findIndex((h) => h.from >= to);
  else for (let k = hits.length - 1; k >= 0 && i < 0; k--) if (hits[k].to <= from) i = k;
  if (i < 0) i = dir > 0 ? 0 : hits.length - 1;
  const h = hits[i];
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, h.from, h.to)).setMeta("addToHistory", false));
  view.focus();
  scrollToMiddle(view, h.from);
}

async function stepTerm(dir: 1 | -1): Promise<void> {
  if (!page.withCore) {
    notice(NEEDS_CORE, "error");
    return;
  }
  const view = editor();
  if (!view) return;
  const terms = currentView()?.terms ?? [];
  // The term marked in the draft; without one the term at the cursor, else the one chosen.
  const marked = termOf(view.state).hits.length ? termOf(view.state).term : null;
  const term = (marked !== null ? terms.find((t) => t.text === marked) : null)
    ?? termAt(view.state, terms) ?? (chosen !== null ? terms.find((t) => t.text === chosen) : null) ?? null;
  if (!term) {
    notice("Put the cursor in a defined term, or choose one under Terms, to go through its uses.");
    return;
  }
  stepThrough(view, term, dir);
}

/** Chooses a defined term by name (drawn once the computed view defines it). */
export function chooseTermNamed(text: string): void {
  chooseTerm(text);
}

/** A term's uses: it becomes the chosen term, the Terms tab is shown as for stepping, and its first place after the cursor is selected. */
export function showTermUses(text: string): void {
  const view = editor();
  const term = currentView()?.terms.find((t) => t.text === text);
  if (view && term) stepThrough(view, term, 1);
}

// ---- following the cursor ------------------------------------------------------------------------------------

let followTimer: ReturnType<typeof setTimeout> | null = null;
let lastTermState = "";

function followNow(): void {
  const view = editor();
  if (!view) return;
  const $from = view.state.selection.$from;
  let clause: string | null = null;
  let block: string | null = null;
  const positions = shown(view.state)?.pages?.positions ?? null;
  for (let d = $from.depth; d > 0; d--) {
    const n = $from.node(d);
    const id = typeof n.attrs.id === "string" ? n.attrs.id : null;
    if (!clause && n.type.name === "clause" && id) clause = id;
    if (!block && id && positions && positions[id]) block = id;
  }
  outline?.setCurrent(clause);
  pageView?.follow(block);
}

function follow(): void {
  const view = editor();
  if (view) {
    // The strip follows the term, its places and the current one; typing that only moves places leaves it.
    const t = termKey.getState(view.state);
    const key = t ? `${t.term}\n${t.hits.length}\n${t.current}` : "";
    if (key !== lastTermState) {
      lastTermState = key;
      strip?.schedule();
    }
  }
  if (followTimer !== null) return;
  followTimer = setTimeout(() => {
    followTimer = null;
    followNow();
  }, 80);
}

// ---- building -------------------------------------------------------------------------------------------------

function build(): void {
  if (side) return;
  const root = document.getElementById("outline");
  if (root) {
    const stored = prefText("tab");
    const initial: Tab = (TABS as readonly string[]).includes(stored ?? "") ? (stored as Tab) : "outline";
    side = new Side(root, initial, {
      go: (place) => goTo(place),
      fix: (issue) => void fix(issue),
      fixAllRefs: (issues) => void fixAll(issues, false),
      tabChanged: (tab) => {
        panels?.showTab(tab, false);
        drawTermPlaces();
      },
      term: (text) => chooseTerm(text),
      hit: (i) => goHit(i),
    }, bridge.caps().core, bridge.caps().files);
    outline = new Outline(side.bodies.outline!, {
      jump: (id) => {
        const view = editor();
        const hit = view ? findById(view.state.doc, id) : null;
        if (!view || !hit) return;
        view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(hit.pos + 2))).scrollIntoView());
        view.focus();
        scrollToMiddle(view, hit.pos + 2);
      },
      move: (id, where, target) => {
        const view = editor();
        if (view && moveClauseTo(id, where, target)(view.state, view.dispatch)) void page.viewRefresh.now().catch(() => {});
      },
      step: (id, dir) => {
        const view = editor();
        if (!view || !moveClause(dir, id)(view.state, view.dispatch)) return;
        void page.viewRefresh.now().then(() => outline?.focus(id), () => {});
      },
    });
  }
  const pagesRoot = document.getElementById("pages");
  if (pagesRoot) {
    if (bridge.caps().core) {
      pageView = new PageView(pagesRoot, (n) => bridge.pageSvg(n), (id) => {
        const view = editor();
        if (view) jumpTo(view, id);
      });
      panelHooks.showOriginal = (on) => pageView?.setMode(on ? "original" : "live");
      panelHooks.showingOriginal = () => pageView?.currentMode() === "original";
    } else {
      pagesRoot.append(Object.assign(document.createElement("p"), { className: "pages-message", textContent: "The page view needs the app: pages are laid out by its core." }));
    }
  }
  panelHooks.termPlaces = () => drawTermPlaces();
}

/** The original PDF's pages, asked for once after the first layout; shown at once for a PDF just opened. */
function askOriginal(): void {
  if (originalAsked || !pageView || !page.coreDocument) return;
  originalAsked = true;
  bridge.originalPdfInfo().then((info) => {
    if (!info || !pageView) return;
    const now = !!page.justImported?.pdf;
    // Whether the page view comes on for it is the start-up's: a hidden column does, a closed drawer stays closed.
    pageView.setOriginalPdf(info, (n) => bridge.originalPdfPageSvg(n), now);
  }, () => {});
}

/** Installs the views on the start-up's parts and their commands on the runner. */
export function installViews(): void {
  const previous = { ...parts };
  useParts({
    applyPanels() {
      // The sidebar's tabs are built before the panels look for them.
      build();
      previous.applyPanels();
    },
    // Without a core there is nothing that locks clauses: locks given to the editor stay as they are.
    localView: (state) => ({ ...previewView(state.doc), locks: docViewOf(state)?.locks ?? [] }),
    viewShown(view: DocView, ctx: PageContext) {
      previous.viewShown(view, ctx);
      side?.issues(Array.isArray(view.issues) ? view.issues : []);
      side?.terms(Array.isArray(view.terms) ? view.terms : [], typeof view.lang === "string" ? view.lang : "en");
      outline?.update(Array.isArray(view.clauses) ? view.clauses : []);
      drawTermPlaces();
      if (ctx.editor && typeof view.lang === "string" && view.lang) ctx.editor.dom.setAttribute("lang", view.lang);
    },
    pagesShown(summary: PageSummary, ctx: PageContext) {
      previous.pagesShown(summary, ctx);
      pageView?.update(summary);
      askOriginal();
    },
    pagesFailed(error: string, ctx: PageContext) {
      previous.pagesFailed(error, ctx);
      pageView?.failed(error);
      askOriginal();
    },
    follow(ctx: PageContext) {
      previous.follow(ctx);
      if (ctx.editor && !strip) {
        strip = new OverviewMap(ctx.editor, "term-map", () => overviewOf(ctx.editor!.state, placesShown()), (i) => goHit(i));
      }
      follow();
    },
    importReport: (r) => importReport(r),
    templateReport: (t) => templateReport(t),
  });

  runner.handle("xref", async () => {
    await page.viewRefresh.now().catch(() => null);
    const view = editor();
    if (!view) return;
    const v = currentView();
    const picked = await pickTarget(v?.targets ?? [], lastForm, []);
    if (!picked) {
      view.focus();
      return;
    }
    lastForm = picked.form;
    insertXref(picked.target, picked.form)(view.state, view.dispatch);
    view.focus();
  });
  runner.handle("fix_all_refs", async () => {
    await page.viewRefresh.now().catch(() => null);
    fixAll(currentView()?.issues ?? [], true);
  });
  runner.handle("term_uses", async () => {
    if (!page.withCore) {
      notice(NEEDS_CORE, "error");
      return;
    }
    if (!chooseTermAtCursor()) notice("The cursor is not in a defined term or its definition.");
  });
  runner.handle("next_term_use", () => stepTerm(1));
  runner.handle("prev_term_use", () => stepTerm(-1));
  runner.handle("header_footer", async () => {
    const replica = page.replica;
    if (!replica) {
      notice(NEEDS_CORE, "error");
      return;
    }
    const now = readPage(replica);
    const answer = await askHeaderFooter(now);
    page.editor?.focus();
    if (!answer) return;
    try {
      if (writePage(replica, answer)) void page.pagesRefresh.now().catch(() => {});
    } catch (e) {
      notice(`The header and footer could not be kept: ${errorText(e)}`, "error");
    }
  });
}

// The tests and the shell's own checks reach the views through the page's inspection hook.
if (typeof window !== "undefined") {
  const w = window as unknown as { __ov?: object };
  w.__ov = Object.assign(w.__ov ?? {}, { views: { get side() { return side; }, get outline() { return outline; }, get pageView() { return pageView; }, Side, PageView, insertXref } });
}

// The page's review wiring: tracking changes on and off, the Changes tab and the review pill on the
// review plugin's state, going from change to change and deciding on them, the baseline's document read
// once per version, and the comment threads kept placed and shown in the Comments tab.
import type { Node as PMNode } from "prosemirror-model";
import { Selection, TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { undo } from "prosemirror-history";
import * as bridge from "./bridge";
import { errorText } from "./bridge";
import { el, modal, notice } from "./dialogs";
import { keysShown } from "./keys";
import { schema } from "./model/schema";
import { page, parts, review, runner, useParts } from "./start";
import { panels } from "./pageparts";
import {
  acceptAll as acceptAllTr, changeAt, changePos, decide, openInOrder, orderedPlaces, reject as rejectTr, reviewKey, setReview, setReviewHooks,
  statusOf, type Change, type ReviewState, type Status,
} from "./services/review";
import {
  addThread, anchorChanges, anchorOf, ANCHORS_ORIGIN, commentRange, deleteThread, flushAnchors, placedOf, placeThreads, readThreads, reply, setActive,
  setAnchors, setCommentsHooks, setKind, setStatus, type Anchor, type Kind, type Thread, type Writer,
} from "./services/comments";
import { ChangesPanel, type BrokenLock, type Reach, type Reopened } from "./changes";
import { CommentsPanel, type Draft, type Shown } from "./comments-panel";
import { ReviewPill } from "./review-pill";
import { placeRange, type Place } from "./services/docview";
import { ulid } from "./model/ids";

const CHANGES_KEY = keysShown("CmdOrCtrl+Alt+4");
export const NO_CHANGE_HERE = `Put the cursor in a change, or choose one in the Changes list (${CHANGES_KEY}).`;
export const CHOOSE_VERSION = `Choose a version to compare with in the Changes list (${CHANGES_KEY}).`;
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

// ---- the baseline's document ----------------------------------------------------------------------------------

const baselineDocs = new Map<string, Promise<PMNode>>();

/** The editor tree of a version, read once and kept; a failed read is forgotten so the next attempt reads again. */
export function versionDocument(id: string): Promise<PMNode> {
  let p = baselineDocs.get(id);
  if (!p) {
    p = bridge.versionDoc(id).then((json) => schema.nodeFromJSON(json));
    baselineDocs.set(id, p);
    p.catch(() => baselineDocs.delete(id));
  }
  return p;
}

// ---- state ------------------------------------------------------------------------------------------------------

let changes: ChangesPanel | null = null;
let comments: CommentsPanel | null = null;
let pill: ReviewPill | null = null;

const view = (): EditorView | null => page.editor;
const reviewState = (): ReviewState | null => (page.editor ? reviewKey.getState(page.editor.state) ?? null : null);

function showTab(tab: "changes" | "comments"): void {
  if (panels) panels.showTab(tab);
  else void runner.run(`show_${tab}`);
}

/** Sets the baseline with an empty list; for a version, reads its document ahead and (unless told not to) starts the comparison. */
export function setBaseline(id: string | null, compare = true): void {
  const v = view();
  if (!v) return;
  const r = reviewState();
  if (r?.baseline === id) return;
  v.dispatch(setReview(v.state, { baseline: id, changes: [], counted: false, current: null }));
  if (id) {
    versionDocument(id).catch(() => {});
    if (compare) page.changesRefresh.now().catch(() => {});
  }
}

/**
 * Goes to a change: selects its place, makes it current, scrolls it to the middle and gives the editor the
 * focus. A change of a style's definition has no place in the text: it only becomes current, and the focus
 * stays where it is (the list's row).
 */
export function goTo(c: Change): boolean {
  const v = view();
  if (!v) return false;
  if (c.kind === "style" && c.object_kind === "style definition") {
    v.dispatch(setReview(v.state, { current: c.id }));
    return true;
  }
  const doc = v.state.doc;
  let sel: Selection | null = null;
  if ((c.kind === "text" || c.kind === "format") && c.new?.at) {
    const r = placeRange(doc, c.new.at as Place);
    if (r) sel = TextSelection.create(doc, r.from, r.to);
  } else {
    const pos = changePos(doc, c);
    if (pos !== null) sel = TextSelection.near(doc.resolve(Math.min(doc.content.size, pos + (c.kind === "delete" ? 0 : 1))));
  }
  if (!sel) {
    notice("That change is no longer in the text; the list updates in a moment.");
    return false;
  }
  v.dispatch(setReview(v.state, { current: c.id }).setSelection(sel));
  v.focus();
  toMiddle(v, sel.from);
  return true;
}

function toMiddle(v: EditorView, pos: number): void {
  const scroller = document.getElementById("editor");
  try {
    const at = v.coordsAtPos(pos);
    if (scroller) {
      const box = scroller.getBoundingClientRect();
      scroller.scrollTop += at.top - (box.top + box.height / 2);
    }
  } catch {
    // A position out of the drawn view: the selection is enough.
  }
}

/** The open change after (1) or before (-1) the current change, or the cursor. */
function stepChange(dir: 1 | -1): Change | null | "none" | "edge" {
  const v = view();
  const r = reviewState();
  if (!v || !r) return null;
  if (!r.baseline) {
    notice(CHOOSE_VERSION);
    return null;
  }
  const places = orderedPlaces(v.state);
  if (!places.length) {
    notice("No open changes.");
    return null;
  }
  let next: Change | undefined;
  const at = r.current ? places.findIndex((x) => x.change.id === r.current) : -1;
  if (at >= 0) next = places[at + dir]?.change;
  else {
    // The current change was just decided: the steps go on from where it stands.
    const current = r.current ? r.changes.find((c) => c.id === r.current) : undefined;
    const cursor = (current ? changePos(v.state.doc, current) : null) ?? v.state.selection.from;
    next = dir === 1 ? places.find((x) => x.pos > cursor)?.change : [...places].reverse().find((x) => x.pos < cursor)?.change;
  }
  if (!next) {
    notice(dir === 1 ? "That was the last change." : "That was the first change.");
    return null;
  }
  return next;
}

function step(dir: 1 | -1): void {
  const c = stepChange(dir);
  if (!c || typeof c === "string") return;
  if (goTo(c)) pill?.arm();
}

function decideOn(c: Change, to: Status): boolean {
  const v = view();
  if (!v) return false;
  const tr = decide(v.state, [c], to);
  if (tr) v.dispatch(tr);
  return !!tr;
}

/** Rejects a change: its baseline words, object, place or style back and "rejected" recorded; whether the text changed. */
async function rejectOne(c: Change): Promise<boolean> {
  const v = view();
  const r = reviewState();
  if (!v || !r?.baseline) return false;
  let base: PMNode;
  try {
    base = await versionDocument(r.baseline);
  } catch (e) {
    notice(`The version could not be read: ${errorText(e)}`, "error");
    return false;
  }
  const got = rejectTr(v.state, c, base);
  if ("error" in got) {
    notice(got.error, "error");
    return false;
  }
  v.dispatch(got.tr);
  return true;
}

/** The change at the cursor, else the current change when it is open. */
function targetChange(): Change | null {
  const v = view();
  const r = reviewState();
  if (!v || !r) return null;
  const here = changeAt(v.state);
  if (here) return here;
  if (r.current && statusOf(r, r.current) !== "accepted") return r.changes.find((c) => c.id === r.current) ?? null;
  return null;
}

async function acceptAllAsked(): Promise<void> {
  const v = view();
  const r = reviewState();
  if (!v || !r) return;
  const proposed = r.changes.filter((c) => statusOf(r, c.id) === "proposed");
  const held = r.changes.filter((c) => statusOf(r, c.id) === "held");
  if (!proposed.length) {
    notice(held.length ? "Only held changes are open; release one to accept it." : "No open changes.");
    return;
  }
  const n = proposed.length;
  let text = `${n} ${n === 1 ? "change is" : "changes are"} accepted.`;
  if (held.length) text += ` ${held.length} ${held.length === 1 ? "held change stays" : "held changes stay"} open.`;
  text += ` Undo (${keysShown("CmdOrCtrl+Z")}) takes it back in one step.`;
  const ok = await modal({ title: `Accept ${plural(n, "change")}?`, body: el("p", {}, text), ok: "Accept" });
  if (!ok || !page.editor) return;
  const tr = acceptAllTr(page.editor.state);
  if (tr) page.editor.dispatch(tr);
  page.editor.focus();
}

async function trackChanges(): Promise<void> {
  const v = view();
  const r = reviewState();
  if (!v || !r) return;
  if (r.baseline) {
    const open = openInOrder(v.state).length || r.changes.filter((c) => statusOf(r, c.id) !== "accepted").length;
    if (open) {
      const named = page.versions.find((x) => x.id === r.baseline);
      const what = open === 1 ? "open change" : `${open} open changes`;
      const where = named ? `“${named.name}”` : "the version";
      const ok = await modal({
        title: "Stop tracking changes?",
        body: el("p", {}, `The draft stops showing the ${what}. The text stays as it is, and the decisions made so far are kept: choose ${where} in the Changes list to see the changes again.`),
        ok: "Stop Tracking",
      });
      if (!ok) return;
    }
    setBaseline(null);
    notice("Tracking stopped.");
    return;
  }
  if (!(await page.ready())) return;
  try {
    const made = await bridge.createVersion("Before tracked changes");
    await page.reloadVersions();
    setBaseline(made.id);
    notice("Tracking changes: what you change from now on shows in the text, to accept or reject.");
  } catch (e) {
    await page.refused(e);
  }
}

// ---- comments --------------------------------------------------------------------------------------------------

let threads: Thread[] = [];
let shown: Shown[] = [];
let active: string | null = null;
let draft: Draft | null = null;
let placing = false;

const writer = (): Writer => (page.me ? { peer: page.me.peer, name: page.me.name } : { name: "Unnamed" });

function draftThread(): Thread | null {
  return draft ? { id: "draft", kind: draft.kind, status: "open", anchor: draft.anchor, messages: [], log: [] } : null;
}

/** Reads the threads and places them (afresh from their anchors, or keeping their mapped places). */
function placeAll(afresh = false): void {
  const v = view();
  if (!v || !page.replica) return;
  threads = readThreads(page.replica);
  const list = draftThread() ? [...threads, draftThread()!] : threads;
  const keep = afresh ? new Map() : placedOf(v.state);
  const placed = placeThreads(v, list, active, keep);
  shown = placed.filter((s) => s.thread.id !== "draft");
  comments?.update(shown, active, draft);
}

function placeSoon(afresh = false): void {
  if (placing) return;
  placing = true;
  setTimeout(() => {
    placing = false;
    placeAll(afresh);
  }, 0);
}

function act(run: () => void): void {
  try {
    run();
  } catch (e) {
    notice(errorText(e), "error");
  }
  placeAll();
}

function newThread(kind: Kind): void {
  const v = view();
  if (!v) return;
  if (!bridge.caps().core) {
    notice("This needs the app: the browser preview has no core.", "error");
    return;
  }
  const range = commentRange(v.state);
  const anchor = anchorOf(v.state.doc, range.from, range.to);
  if (!anchor) {
    notice("Put the cursor in a paragraph or a clause heading, or select words there, to comment on them.");
    return;
  }
  draft = { kind, anchor };
  active = null;
  showTab("comments");
  placeAll();
  comments?.focus(null);
}

function chooseThread(id: string | null): void {
  const v = view();
  active = id;
  if (v) setActive(v, id);
  comments?.update(shown, active, draft);
  if (id === null) {
    v?.focus();
    return;
  }
  const p = v ? placedOf(v.state).get(id) : null;
  if (v && p) {
    const dom = v.domAtPos(p.from).node;
    (dom instanceof HTMLElement ? dom : dom.parentElement)?.scrollIntoView({ block: "center", behavior: "smooth" });
  }
  comments?.focus(id);
}

function goThread(id: string): void {
  const v = view();
  const p = v ? placedOf(v.state).get(id) : null;
  if (!v || !p) {
    notice("That passage is no longer in the text.");
    return;
  }
  v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, p.from, p.to)).setMeta("addToHistory", false));
  toMiddle(v, p.from);
  v.focus();
}

function carried(anchors: Map<string, Anchor>): void {
  const replica = page.replica;
  if (!replica) return;
  const d = anchors.get("draft");
  anchors.delete("draft");
  if (draft && d && d.from.block !== "" && (d.quote !== "" || draft.anchor.quote === "")) draft = { ...draft, anchor: d };
  const stored = new Map(threads.map((t) => [t.id, t.anchor]));
  const points = new Set(shown.filter((s) => s.state === "changed" && s.thread.anchor?.quote).map((s) => s.thread.id));
  const { write, findAgain } = anchorChanges(stored, anchors, points);
  if (write.size) {
    try {
      setAnchors(replica, write);
    } catch (e) {
      notice(errorText(e), "error");
    }
    let quotes = false;
    threads = threads.map((t) => {
      const a = write.get(t.id);
      if (!a) return t;
      if (a.quote !== t.anchor?.quote) quotes = true;
      return { ...t, anchor: a };
    });
    shown = shown.map((s) => ({ ...s, thread: threads.find((t) => t.id === s.thread.id) ?? s.thread }));
    if (quotes) comments?.update(shown, active, draft);
  }
  if (findAgain) placeSoon();
}

function installComments(): void {
  const body = document.getElementById("side-comments");
  comments = new CommentsPanel({
    go: goThread,
    start: (kind, text) => {
      const v = view();
      if (!v || !page.replica || !draft) return;
      const placed = placedOf(v.state).get("draft");
      const anchor = (placed ? anchorOf(v.state.doc, placed.from, placed.to) : null) ?? draft.anchor;
      const id = ulid();
      draft = null;
      active = id;
      const w = writer();
      act(() => addThread(page.replica!, id, kind, anchor, { id: ulid(), peer: w.peer, name: w.name, at: Date.now(), text }));
      comments?.focus(id);
    },
    draftKind: (kind) => {
      if (draft) draft = { ...draft, kind };
    },
    cancel: () => {
      draft = null;
      placeAll();
      view()?.focus();
    },
    reply: (id, text) => {
      const w = writer();
      act(() => reply(page.replica!, id, { id: ulid(), peer: w.peer, name: w.name, at: Date.now(), text }));
      comments?.focus(id);
    },
    resolve: (id, on) => {
      if (on) active = null;
      act(() => setStatus(page.replica!, id, on ? "resolved" : "open", writer(), Date.now()));
    },
    share: async (id, external) => {
      if (external) {
        const ok = await modal({
          title: "Share with the other side?",
          body: el("p", {}, "The other side will see this thread, with every reply, in the Word file with tracked changes you export. Make it internal again before exporting to keep it to your side."),
          ok: "Share",
        });
        if (!ok) return;
      }
      act(() => setKind(page.replica!, id, external ? "comment" : "note", writer(), Date.now()));
    },
    remove: async (id) => {
      const t = threads.find((x) => x.id === id);
      const n = t?.messages.length ?? 1;
      const ok = await modal({
        title: "Delete this thread?",
        body: el("p", {}, `The thread and its ${n === 1 ? "message" : `${n} messages`} are removed from the document for everyone who opens it.`),
        ok: "Delete",
      });
      if (!ok) return;
      if (active === id) active = null;
      act(() => deleteThread(page.replica!, id));
    },
    choose: chooseThread,
  });
  if (body) comments.mount(body);
  document.getElementById("side-tab-comments")?.append(comments.badge);
  setCommentsHooks({
    moved: carried,
    replaced: () => placeAll(true),
    entered: (id) => {
      if (id === null && document.getElementById("side-comments")?.contains(document.activeElement)) return;
      active = id;
      const v = view();
      if (v) setActive(v, id);
      comments?.update(shown, active, draft);
    },
  });
  page.replica?.subscribe((e) => {
    if (!e.roots.includes("comments")) return;
    if (e.by === "local" && e.origin === ANCHORS_ORIGIN) return;
    placeSoon();
  });
  const leave = () => flushAnchors(view());
  window.addEventListener("blur", leave);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) leave();
  });
  placeAll(true);
}

// ---- installing ------------------------------------------------------------------------------------------------

function installChanges(): void {
  const body = document.getElementById("side-changes");
  changes = new ChangesPanel({
    baseline: (id) => setBaseline(id),
    go: (c) => void goTo(c),
    decide: (c, to) => void decideOn(c, to),
    reject: (c) => void rejectOne(c),
    acceptAll: () => void acceptAllAsked(),
    acceptMany: (list) => {
      const v = view();
      const tr = v ? decide(v.state, list, "accepted") : null;
      if (v && tr) v.dispatch(tr);
    },
    around: (c) => {
      const v = view();
      if (!v || c.kind !== "text" || !c.new?.at) return null;
      const r = placeRange(v.state.doc, c.new.at as Place);
      if (!r) return null;
      const $a = v.state.doc.resolve(r.from);
      if ($a.parent !== v.state.doc.resolve(r.to).parent) return null;
      const start = $a.start(), end = $a.end();
      return { before: v.state.doc.textBetween(Math.max(start, r.from - 60), r.from, "", "\uFFFC").slice(-60), after: v.state.doc.textBetween(r.to, Math.min(end, r.to + 60), "", "\uFFFC").slice(0, 60) };
    },
    viewed: (mode) => {
      for (const b of document.querySelectorAll<HTMLElement>('[data-cmd="changes_by_kind"]')) b.setAttribute("aria-pressed", String(mode === "kind"));
    },
    blackline: () => runner.fire("export_blackline"),
    place: (at) => {
      const v = view();
      const r = v ? placeRange(v.state.doc, at as Place) : null;
      if (!v || !r) {
        notice("That place has changed since; the list updates in a moment.");
        return;
      }
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, r.from, r.to)).scrollIntoView());
      v.focus();
    },
  });
  if (body) changes.mount(body);
  document.getElementById("side-tab-changes")?.append(changes.badge);
  changes.versions(page.versions);
  const r = reviewState();
  if (r) changes.update(r);
}

let versionsSeen: unknown = null;

/** Installs the review and comment parts, commands and hooks on the page. */
export function installReview(): void {
  const previous = { ...parts };
  useParts({
    changesShown(comparison, p) {
      previous.changesShown(comparison, p);
      const c = comparison as { reach?: Reach[]; reopened?: Reopened[]; locks?: BrokenLock[]; broken_locks?: BrokenLock[] };
      changes?.reach(Array.isArray(c.reach) ? c.reach : []);
      changes?.reopened(Array.isArray(c.reopened) ? c.reopened : []);
      changes?.brokenLocks(Array.isArray(c.locks) ? c.locks : Array.isArray(c.broken_locks) ? c.broken_locks : []);
    },
    flushAnchors(p) {
      previous.flushAnchors(p);
      flushAnchors(p.editor);
    },
    relevance(p) {
      previous.relevance(p);
      if (!changes) start();
      if (changes && page.versions !== versionsSeen) {
        versionsSeen = page.versions;
        changes.versions(page.versions);
        const r = reviewState();
        if (r) changes.update(r);
      }
    },
  });
  // The start-up's own road (a Word file just imported) runs the comparison itself.
  review.setBaseline = (id: string) => setBaseline(id, false);
  review.select = async (c: unknown) => void goTo(c as Change);

  setReviewHooks({
    updated(v, before) {
      const a = reviewKey.getState(before), b = reviewKey.getState(v.state);
      // Typing only maps the drawing: the tab is drawn again only when what it lists changed.
      if (b && a && (a.baseline !== b.baseline || a.status !== b.status || a.changes !== b.changes || a.counted !== b.counted || a.current !== b.current)) changes?.update(b);
      const typed = v.state.doc !== before.doc;
      const moved = !typed && !v.state.selection.eq(before.selection);
      // Typing while no pill shows only makes it quiet, without looking for the change at the cursor.
      if (pill && typed && !pill.shown) pill.typing();
      else if (pill && (typed || moved || a !== b)) pill.update({ typed, moved });
    },
  });

  runner.handle("track_changes", () => trackChanges());
  runner.handle("compare", async () => {
    showTab("changes");
    await page.reloadVersions();
    changes?.versions(page.versions);
    const r = reviewState();
    if (r) changes?.update(r);
    changes?.chooseBaseline();
  });
  runner.handle("changes_by_kind", () => {
    changes?.view();
    showTab("changes");
  });
  runner.handle("next_change", () => step(1));
  runner.handle("prev_change", () => step(-1));
  runner.handle("accept_change", () => {
    const c = targetChange();
    if (!c) return notice(NO_CHANGE_HERE);
    decideOn(c, "accepted");
  });
  runner.handle("reject_change", async () => {
    const c = targetChange();
    if (!c) return notice(NO_CHANGE_HERE);
    await rejectOne(c);
  });
  runner.handle("hold_change", () => {
    const c = targetChange();
    if (!c) return notice(NO_CHANGE_HERE);
    const r = reviewState()!;
    decideOn(c, statusOf(r, c.id) === "held" ? "proposed" : "held");
  });
  runner.handle("accept_all", () => acceptAllAsked());
  runner.handle("new_note", () => newThread("note"));
  runner.handle("new_comment", () => newThread("comment"));
}

/** Builds the panels and the pill once the editor exists. */
function start(): void {
  const v = view();
  if (!v || changes) return;
  installChanges();
  installComments();
  const scroller = document.getElementById("editor") ?? v.dom;
  pill = new ReviewPill(v, {
    step,
    accept: (c) => {
      const ed = view();
      if (!ed) return;
      ed.dispatch(setReview(ed.state, { current: c.id }));
      decideOn(c, "accepted");
      step(1);
    },
    hold: (c) => {
      const ed = view();
      if (!ed) return;
      ed.dispatch(setReview(ed.state, { current: c.id }));
      const r = reviewState()!;
      const holding = statusOf(r, c.id) !== "held";
      decideOn(c, holding ? "held" : "proposed");
      if (holding) step(1);
      else pill?.arm();
    },
    reject: async (c) => {
      const ed = view();
      if (!ed) return;
      ed.dispatch(setReview(ed.state, { current: c.id }));
      const changed = await rejectOne(c);
      if (!changed) {
        pill?.arm();
        return;
      }
      await page.changesRefresh.now().catch(() => {});
      step(1);
    },
    thread: (kind) => newThread(kind),
    undo: () => {
      const ed = view();
      if (!ed) return;
      ed.focus();
      undo(ed.state, ed.dispatch);
    },
  }, scroller);
}

// The typing benchmark's page: the editor opened on a large contract the way the page opens a document
// from the core (a replica that imports the core's snapshot), with timing hooks. One keystroke is
// measured from its keydown to the end of the view update in which the replica committed the edit.
import { loadCrdt, Doc } from "ov-crdt";
import { EditorState, TextSelection, type Transaction } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { configure, docFromReplica, setCrdtFactory } from "../../web/src/model/replica";
import type { CrdtDoc } from "../../web/src/model/crdt-api";
import * as editorModule from "../../web/src/editor";
import { createEditor, createState } from "../../web/src/editor";
import { schema } from "../../web/src/model/schema";
import { prepareReplica } from "../../web/src/start";
import * as themesModule from "../../web/src/themes";
import { startThemes } from "../../web/src/themes";
import { MAX_MATCHES, findAll, findOf, setFind } from "../../web/src/services/find";
import { openPalette, paletteWarmed, warmPaletteLater } from "../../web/src/palette";
import { reviewKey, setReview, type Change } from "../../web/src/services/review";
import { anchorText, placeThreads, type Thread } from "../../web/src/services/comments";
import { ChangesPanel } from "../../web/src/changes";
import { triage } from "../../web/src/triage";

type Sample = { total: number; input: number; apply: number; view: number; sync: number; key: string; frame?: number };

/**
 * Records a sample, and later the time from its keydown until the main thread is free again after the next
 * frame: work the browser puts off to a task of its own after the commit shows there.
 */
function record(sample: Sample, keydown: number): void {
  bench.samples.push(sample);
  requestAnimationFrame(() => setTimeout(() => { sample.frame = performance.now() - keydown; }, 0));
}

interface Bench {
  open(json: unknown, variant?: string): Promise<{ load: number; paragraphs: number; chars: number; snapshotBytes: number }>;
  placeCursor(): string;
  samples: Sample[];
  unmatched: number;
  text(): string;
  roundTrip(): boolean;
  /** Chooses a theme and answers the milliseconds until the main thread is free after the next frame. */
  chooseTheme(id: string): Promise<number>;
  /** Figures the page variant measured on its own (the find variant's first search), printed as they are. */
  notes: string[];
  /**
   * The palette's timings: opening (keydown to the list drawn and the next frame) and each typed letter;
   * with the part of each spent until the list was made again in script (before the browser's frame),
   * and each letter's work: its time less the wait for the display's next frame to begin.
   */
  palette: { open: number[]; letters: number[]; openScript: number[]; letterScripts: number[]; letterWork: number[]; warmedFirst?: boolean };
  /** Sets the review variant's steps up without running them; typing.mjs then runs each with `reviewStep`. */
  reviewLater?: boolean;
  reviewStep(name: string): Promise<{ script: number; frame: number; said: string }>;
  reviewRows(): Promise<number | null>;
  /** The split-frame variant's figures, as lines. */
  splitNotes(): string[];
  /** Forgets the palette's timings so far (untimed rounds before the timed ones). */
  forgetPalette(): void;
}

const D = Doc as unknown as new (peer?: string) => CrdtDoc;
const bench: Bench = {
  samples: [],
  unmatched: 0,
  open: async () => ({ load: 0, paragraphs: 0, chars: 0, snapshotBytes: 0 }),
  placeCursor: () => "",
  text: () => "",
  roundTrip: () => false,
  chooseTheme: async () => 0,
  notes: [],
  palette: { open: [], letters: [], openScript: [], letterScripts: [], letterWork: [] },
  reviewStep: async () => ({ script: 0, frame: 0, said: "" }),
  reviewRows: async () => null,
  splitNotes: () => [],
  forgetPalette: () => {},
};
(window as unknown as { bench: Bench }).bench = bench;

let view: EditorView | null = null;
let plain = false;
let replica: CrdtDoc | null = null;

// Per keystroke: keydown time, then the time spent in state updates, the view update and the replica's
// write and commit, until the view update that committed.
let keyAt: number | null = null;
let key = "";
let firstDispatch: number | null = null;
let applyMs = 0;
let committed = false;
let commitStart = 0;
let syncMs = 0;

window.addEventListener("keydown", (e) => {
  if (keyAt !== null) bench.unmatched++;
  keyAt = performance.now();
  key = e.key;
  firstDispatch = null;
  applyMs = 0;
  syncMs = 0;
  committed = false;
}, { capture: true });

const apply = EditorState.prototype.applyTransaction;
EditorState.prototype.applyTransaction = function (this: EditorState, tr: Transaction) {
  const t0 = performance.now();
  if (keyAt !== null && firstDispatch === null) firstDispatch = t0;
  try {
    return apply.call(this, tr);
  } finally {
    applyMs += performance.now() - t0;
  }
};

function hook(v: EditorView, r: CrdtDoc): void {
  const updateState = v.updateState.bind(v);
  v.updateState = (state: EditorState) => {
    const t0 = performance.now();
    updateState(state);
    const t1 = performance.now();
    if (committed && keyAt !== null) {
      record({
        total: t1 - keyAt,
        input: (firstDispatch ?? t0) - keyAt,
        apply: applyMs,
        view: t1 - t0 - syncMs,
        sync: syncMs,
        key,
      }, keyAt);
      keyAt = null;
      committed = false;
    }
  };
  // The binding writes into the replica and commits once per view update: the write starts with the
  // first container access of that update, which the root map lookup marks.
  const getMap = r.getMap.bind(r);
  r.getMap = (name: string) => {
    if (keyAt !== null && !committed && commitStart === 0) commitStart = performance.now();
    return getMap(name);
  };
  const commit = r.commit.bind(r);
  r.commit = (opts) => {
    commit(opts);
    if (keyAt !== null) {
      syncMs += performance.now() - (commitStart || performance.now());
      committed = true;
    }
    commitStart = 0;
  };
}

/**
 * Page variants for experiments on what the browser redoes per keystroke (typing.mjs --variant, several
 * joined by ","): "no-decorations" drops the plugins that draw decorations; "no-scroll" keeps the view
 * from scrolling the selection into view (no coordinate reads after an edit); "focusable-first" makes the
 * editor's first block focusable (the browser's search for the next focusable element stops there);
 * "js-insert" inserts typed characters from the keydown handler by a transaction (as Enter is), so the
 * browser runs no typing command of its own; "js-insert-later" does the same in a task after the key's
 * handling; "no-held-colours" puts every theme change on the page at once, as before the far blocks were held;
 * "palette-text-field" makes the palette's field a plain text field rather than a search field; "palette-no-scroll-into-view"
 * keeps the chosen row from being scrolled into view (experiments on the frames the compositor holds back);
 * "palette-opened-once" opens the palette, types in it and closes it before the timed steps (an experiment);
 * "palette-drawn-under" draws the palette under the page with every ranking the timed rounds will draw (an experiment);
 * "no-palette-warm" leaves the command palette cold (not styled out of sight after the start, as the page does);
 * "split-frame" times the browser's style, layout and the frame's rest apart after each theme change and palette step;
 * "inputmode-none" sets inputmode="none" on the editor; "plain" types into a plain contenteditable copy of the editor's DOM, with no editor behind it (measured
 * from keydown to the input event), to tell the browser's own editing cost from the editor's; "review" draws a comparison of
 * 1,000 changes, lists them in the Changes tab and places 50 comment threads before typing.
 */
function applyVariant(v: EditorView, variant: string): void {
  for (const name of variant.split(",").filter(Boolean)) {
    if (name === "no-decorations") {
      const keep = v.state.plugins.filter((p) => !p.props.decorations);
      v.updateState(v.state.reconfigure({ plugins: keep }));
    } else if (name === "focusable-first") {
      (v.dom.firstElementChild as HTMLElement).tabIndex = 0;
    } else if (name === "js-insert") {
      v.setProps({
        handleKeyDown(view, e) {
          if (e.key.length !== 1 || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return false;
          view.dispatch(view.state.tr.insertText(e.key).scrollIntoView());
          return true;
        },
      });
    } else if (name === "js-insert-later") {
      v.setProps({
        handleKeyDown(view, e) {
          if (e.key.length !== 1 || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return false;
          const ch = e.key;
          setTimeout(() => view.dispatch(view.state.tr.insertText(ch).scrollIntoView()), 0);
          return true;
        },
      });
    } else if (name === "inputmode-none") {
      v.dom.setAttribute("inputmode", "none");
    } else if (name === "plain") {
      plain = true;
    } else if (name === "find") {
      startFind(v);
    } else if (name === "review") {
      startReview(v, bench.reviewLater === true);
    } else if (name === "no-held-colours") {
      (themesModule as Holding).setThemeApplier?.(null);
    } else if (name === "palette-text-field") {
      paletteTextField = true;
    } else if (name === "palette-no-scroll-into-view") {
      Element.prototype.scrollIntoView = () => {};
    } else if (name === "palette-drawn-under" || name === "palette-drawn-band") {
      // Read by bench.open.
    } else if (name === "palette-opened-once") {
      // Read by bench.open.
    } else if (name === "no-palette-warm") {
      // Read by bench.open: the palette is not warmed after the start.
    } else if (name === "split-frame") {
      splitFrame = true;
    } else if (name === "no-scroll") {
      v.setProps({ handleScrollToSelection: () => true });
    } else {
      throw new Error(`unknown page variant ${name}`);
    }
  }
}

bench.open = async (json: unknown, variant = "") => {
  await loadCrdt!();
  setCrdtFactory((peer) => new D(peer as string | undefined));
  // The core's replica holding the contract; its snapshot is what doc_open answers.
  const core = new D();
  configure(core, schema);
  const tree = schema.nodeFromJSON(json);
  createState(tree, { doc: core, mapping: new Map() });
  const snapshot = core.exportSnapshot();
  core.free();
  const t0 = performance.now();
  // As the start-up opens a document: the author's peer, timestamps and merge interval, then the snapshot.
  const opened = prepareReplica({ peer: "7", name: "Bench" });
  opened.import(snapshot);
  const t1 = performance.now();
  const made = createEditor(document.getElementById("editor")!, opened);
  const t2 = performance.now();
  view = made.view;
  replica = made.replica!;
  // Editable once the first frame is drawn and the main thread is free after it (a page whose binding
  // fills the editor on the next tick, without slices, has done so by then).
  const early = (editorModule as { building?: (v: EditorView) => { left(): number } }).building?.(view);
  let firstTask = 0, leftAtFrame = -1;
  setTimeout(() => { firstTask = performance.now() - t2; }, 0);
  if (!early) {
    await new Promise((ok) => setTimeout(ok, 0));
    await new Promise((ok) => setTimeout(ok, 0));
  }
  await new Promise((ok) => requestAnimationFrame(() => {
    leftAtFrame = early?.left() ?? -1;
    setTimeout(ok, 0);
  }));
  const load = performance.now() - t0;
  // A page that draws a long contract in slices: until every block is drawn (an older page has no such).
  const building = (editorModule as { building?: (v: EditorView) => { done: Promise<void>; left(): number } }).building?.(view);
  const unbuilt = view.dom.querySelectorAll(":scope > .ov-unbuilt").length;
  if (building) await building.done;
  await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
  const all = performance.now() - t0;
  const fmt = (x: number) => `${x.toFixed(0)} ms`;
  // The share of the tree read in making the editor: the same read once more, timed on its own.
  const r0 = performance.now();
  const readTree = replica.getMap("doc").toTree();
  const r1 = performance.now();
  docFromReplica(replica, schema);
  const r2 = performance.now();
  bench.notes.push(`opening: snapshot imported ${fmt(t1 - t0)}, editor made (tree read, document built, first screens drawn) ${fmt(t2 - t1)}; ` +
    `editable after the first frame at ${fmt(load)} (goal: first screen under 300 ms: ${load < 300 ? "met" : "MISSED"}); ` +
    `every block drawn at ${fmt(all)} (goal: under 1000 ms: ${all < 1000 ? "met" : "MISSED"}); ` +
    `(after the editor was made: the first task at ${fmt(firstTask)}, ${leftAtFrame} blocks left at the first frame); ` +
    `(a tree read alone takes ${fmt(r1 - r0)}, the tree read and document built ${fmt(r2 - r1)}${readTree ? "" : "?"}); ` +
    `${unbuilt} of ${view.state.doc.childCount} top-level blocks left to idle slices (${typeof (window as { requestIdleCallback?: unknown }).requestIdleCallback === "function" ? "idle callbacks" : "a slice every 16 ms"}); ${document.getElementsByTagName("*").length} elements in the page`);
  applyVariant(view, variant);
  // As the page does after its start-up: the palette styled once out of sight (the variant
  // "no-palette-warm" leaves it cold, as before).
  if (!variant.split(",").includes("no-palette-warm")) warmPaletteLater();
  // An experiment on the frames the compositor holds back in the palette's first openings: the palette
  // opened and drawn with letters typed (its field given them) before the timed steps, then closed.
  if (variant.split(",").includes("palette-opened-once")) {
    const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    openPalette(() => undefined);
    const field = document.querySelector<HTMLInputElement>("dialog.palette input")!;
    await frame();
    for (const ch of "zoomexporttrackaccept") {
      field.value += ch;
      field.dispatchEvent(new Event("input"));
      await frame();
    }
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await frame();
    view.focus();
  }
  // An experiment on the shaders Mesa compiles in the palette's first openings (a cold shader cache): the
  // palette opened for real but drawn under the page (z-index -1: the chrome covers it, the desk does not),
  // its whole list scrolled through and each ranking of the timed rounds' words drawn, a frame each, then
  // closed, before the timed steps.
  // "palette-drawn-band" draws it so only inside a band 80 px high at the top of the window (the list's
  // first rows showing there), as a box of that size could cover it.
  const band = variant.split(",").includes("palette-drawn-band");
  if (band || variant.split(",").includes("palette-drawn-under")) {
    const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    openPalette(() => undefined);
    const dialog = document.querySelector<HTMLElement>("dialog.palette")!;
    const shade = document.querySelector<HTMLElement>(".palette-shade")!;
    const holder = document.createElement("div");
    if (band) {
      holder.style.cssText = "position: fixed; top: 0; left: 0; right: 0; height: 80px; overflow: hidden; contain: paint; z-index: -1;";
      document.body.append(holder);
      holder.append(shade, dialog);
      dialog.style.marginTop = "0px";
    } else {
      dialog.style.zIndex = "-1";
      shade.style.zIndex = "-1";
    }
    const field = dialog.querySelector<HTMLInputElement>("input")!;
    const list = dialog.querySelector<HTMLElement>("#palette-list")!;
    // In the band, the dialog drawn 80 px at a time from its top edge (its shadow included) to its bottom.
    const drawn = async () => {
      if (!band) return frame();
      const h = dialog.getBoundingClientRect().height + 80;
      for (let y = -40; y < h; y += 80) {
        dialog.style.marginTop = `${-y}px`;
        await frame();
      }
    };
    await drawn();
    for (let y = 0; y < list.scrollHeight; y += list.clientHeight) { list.scrollTop = y; await drawn(); }
    list.scrollTop = 0;
    for (const w of ["zoom", "export", "track", "accept"]) {
      for (let i = 1; i <= w.length; i++) {
        field.value = w.slice(0, i);
        field.dispatchEvent(new Event("input"));
        await drawn();
      }
    }
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    holder.remove();
    await frame();
    view.focus();
  }
  hook(view, replica);
  let paragraphs = 0;
  view.state.doc.descendants((n) => {
    if (n.type.name === "paragraph") paragraphs++;
  });
  return { load, paragraphs, chars: view.state.doc.textContent.length, snapshotBytes: snapshot.length };
};

/**
 * The find variant: a search for the contract's most frequent word of three letters or more, kept open while
 * typing (every edit searches again). Notes the word, its count and the first search's time.
 */
function startFind(v: EditorView): void {
  const counts = new Map<string, number>();
  for (const w of v.state.doc.textContent.toLowerCase().match(/\p{L}{3,}/gu) ?? []) counts.set(w, (counts.get(w) ?? 0) + 1);
  const [word, n] = [...counts].sort((a, b) => b[1] - a[1])[0];
  const t0 = performance.now();
  setFind(v, word);
  const first = performance.now() - t0;
  const shown = findOf(v.state).matches.length;
  bench.notes.push(`find open on "${word}": ${n} in the text, ${shown} found${shown >= MAX_MATCHES ? " (the limit)" : ""}, first search ${first.toFixed(0)} ms` +
    ` (goal: under 100 ms: ${first < 100 ? "met" : "MISSED"}); every match: ${findAll(v.state.doc, word, undefined, Infinity).length}`);
}

/**
 * The review variant: a comparison of 1,000 word changes spread over the contract drawn over the text and
 * listed in the Changes tab (in the sidebar, shown), and 50 comment threads placed, kept while typing.
 * Its steps are timed one by one (`bench.reviewStep`, each until the main thread is free after the next
 * frame) when typing.mjs runs them; opened without that (WebKitGTK's harness), they run at once and note
 * their script times.
 */
type ReviewSteps = { [name: string]: () => string };
let reviewSteps: ReviewSteps | null = null;
let reviewPanel: ChangesPanel | null = null;
const REVIEW_BASELINE = "01M7NZ8100CF5Y3S2S686XESGW";

function reviewSetUp(v: EditorView): ReviewSteps {
  const blocks: { id: string; text: string }[] = [];
  v.state.doc.descendants((n) => {
    if (n.type.name === "paragraph" && typeof n.attrs.id === "string" && n.textContent.length >= 60) blocks.push({ id: n.attrs.id, text: anchorText(n) });
    return n.type.name !== "paragraph";
  });
  // A comparison: `round` moves every change to other words and gives it another id, as a comparison
  // with another version does.
  const comparison = (round: number): Change[] => {
    const changes: Change[] = [];
    for (let i = 0; i < 1000; i++) {
      const b = blocks[Math.floor((i * blocks.length) / 1000)];
      const start = 10 + ((i + round) % 3) * 12, end = start + 8;
      const words = b.text.slice(start, end);
      changes.push({
        id: `ch-${round}-${i.toString(16).padStart(14, "0")}`, kind: "text", object: b.id, others: [], object_kind: "paragraph", context: `clause ${1 + Math.floor(i / 40)}`,
        old: { at: { block: b.id, heading: false, start, end: start + 3 }, pieces: [{ type: "text", text: `${i % 2 ? "$1,000" : "shall"}` }], text: i % 2 ? "$1,000" : "shall" },
        new: { at: { block: b.id, heading: false, start, end }, pieces: [{ type: "text", text: words }], text: words },
        from: null, detail: null, by: ["Bench", "Other"], at_ms: Date.now() - 86400000 * (1 + (i % 400)), untracked: i % 50 === 0,
      });
    }
    return changes;
  };
  // The Changes tab as the page shows it: a panel of the sidebar.
  const side = document.getElementById("outline") ?? document.body;
  const body = document.createElement("section");
  body.className = "side-panel side-changes";
  side.append(body);
  const panel = new ChangesPanel({
    baseline: () => {}, go: () => {}, decide: () => {}, reject: () => {}, acceptAll: () => {}, acceptMany: () => {},
    around: () => null, viewed: () => {}, blackline: () => {}, place: () => {},
  }, body);
  reviewPanel = panel;
  const first = comparison(0);
  let shown = first;
  const drawAndList = (meta: { baseline?: string; changes: Change[] }) => {
    const t0 = performance.now();
    v.dispatch(setReview(v.state, { ...meta, counted: true }));
    const t1 = performance.now();
    panel.update(reviewKey.getState(v.state)!);
    const t2 = performance.now();
    shown = meta.changes;
    return `drawn in ${(t1 - t0).toFixed(1)} ms, listed in ${(t2 - t1).toFixed(1)} ms; ${reviewKey.getState(v.state)!.drawing.find().length} decorations, ${body.querySelectorAll(".ch-row").length} rows`;
  };
  return {
    draw: () => drawAndList({ baseline: REVIEW_BASELINE, changes: first }),
    triage: () => `${triage(shown).size} sorted`,
    same: () => drawAndList({ changes: shown.map((c) => ({ ...c })) }),
    other: () => drawAndList({ changes: comparison(1) }),
    threads: () => {
      const threads: Thread[] = [];
      for (let i = 0; i < 50; i++) {
        const b = blocks[Math.floor((i * blocks.length) / 50) + 1] ?? blocks[0];
        threads.push({ id: `01M7NZ8100CF5Y3S2S6${String(i).padStart(7, "0")}`, kind: i % 2 ? "comment" : "note", status: "open",
          anchor: { from: { block: b.id, heading: false, offset: 0 }, to: { block: b.id, heading: false, offset: 6 }, quote: b.text.slice(0, 6) }, messages: [], log: [] });
      }
      return `${placeThreads(v, threads, null).filter((x) => x.pos !== null).length} of 50 placed`;
    },
  };
}

/** The review's steps in the order typing.mjs times them. */
const REVIEW_STEPS = ["draw", "triage", "triage", "same", "other", "threads"];

function startReview(v: EditorView, later: boolean): void {
  reviewSteps = reviewSetUp(v);
  if (later) return;
  for (const name of REVIEW_STEPS) {
    const t0 = performance.now();
    const said = reviewSteps[name]();
    bench.notes.push(`review, ${name}: ${(performance.now() - t0).toFixed(1)} ms of script (${said})`);
  }
}

/**
 * Runs one step of the review variant: its script's time and the time until the main thread is free after
 * the next frame.
 */
bench.reviewStep = async (name: string) => {
  const step = reviewSteps?.[name];
  if (!step) throw new Error(`no review step ${name}`);
  const t0 = performance.now();
  const said = step();
  const script = performance.now() - t0;
  await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
  reviewStarted = t0;
  return { script, frame: performance.now() - t0, said };
};
let reviewStarted = 0;
/** Waits until the Changes tab has built every row; answers the milliseconds since the last step began, or null when none were left. */
bench.reviewRows = async () => {
  if (!reviewPanel || reviewPanel.rowsLeft === 0) return null;
  while (reviewPanel.rowsLeft > 0) await new Promise((ok) => setTimeout(ok, 5));
  return performance.now() - reviewStarted;
};

/** Puts the cursor in the middle of the body paragraph half-way through the document; answers its start. */
bench.placeCursor = () => {
  const v = view!;
  const paras: { pos: number; size: number }[] = [];
  v.state.doc.descendants((n, pos, parent) => {
    if (n.type.name === "paragraph" && parent?.type.name === "clause" && n.textContent.length > 200) paras.push({ pos, size: n.nodeSize });
    return n.type.name !== "paragraph";
  });
  const target = paras[Math.floor(paras.length * ((window as unknown as { benchAt?: number }).benchAt ?? 0.5))];
  let at = target.pos + 1 + Math.floor((target.size - 2) / 2);
  // Between two words, so the typed words stand on their own.
  const text = v.state.doc.textBetween(target.pos + 1, target.pos + target.size - 1);
  const space = text.indexOf(" ", at - target.pos - 1);
  if (space >= 0) at = target.pos + 1 + space + 1;
  v.focus();
  v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, at)).scrollIntoView());
  if (plain) toPlainCopy(v);
  return text.slice(0, 60);
};

/** Puts a plain contenteditable copy of the view's DOM in its place, with the caret where the view's was. */
function toPlainCopy(v: EditorView): void {
  const sel = document.getSelection()!;
  const path: number[] = [];
  for (let n: Node = sel.anchorNode!; n !== v.dom; n = n.parentNode!) path.unshift([...n.parentNode!.childNodes].indexOf(n as ChildNode));
  const offset = sel.anchorOffset;
  const copy = v.dom.cloneNode(true) as HTMLElement;
  v.dom.replaceWith(copy);
  let at: Node = copy;
  for (const i of path) at = at.childNodes[i];
  copy.focus();
  document.getSelection()!.collapse(at, offset);
  copy.addEventListener("input", () => {
    if (keyAt === null) return;
    const t = performance.now() - keyAt;
    record({ total: t, input: t, apply: 0, view: 0, sync: 0, key }, keyAt);
    keyAt = null;
  });
}

/** The text of the paragraph holding the cursor and of the next few, to check what was typed. */
bench.text = () => {
  const $at = view!.state.selection.$from;
  const d = $at.node(0);
  const start = $at.before($at.depth) - 1;
  return d.textBetween(Math.max(0, start - 4000), Math.min(d.content.size, $at.pos + 200), "\n");
};

/** Whether the editor's document read back from the replica is the one shown. */
// The page's theme, applied before anything is drawn, as the page does.
const themes = startThemes(() => {});
// As the page does: a later theme change holds the draft's far clauses for a few frames (the page variant
// "no-held-colours" applies every change at once, as before).
type Holding = { holdColoursOnThemeChange?: () => void; setThemeApplier?: (f: null) => void };
(themesModule as Holding).holdColoursOnThemeChange?.();
bench.chooseTheme = async (id: string) => {
  const t0 = performance.now();
  themes.choose(id);
  await new Promise<void>((ok) => afterFrame(t0, "theme", () => ok()));
  return performance.now() - t0;
};

// The split-frame variant: after the script of a timed step, the browser's style and then its layout are
// forced and timed, then the wait for the next animation frame and the rest of that frame (painting and the
// layers' update) until the main thread is free. The forced steps do what the frame would do anyway, earlier.
// While it waits for the frame, a chain of timers tells whether the main thread was free: a long wait with
// short gaps between the timers is the frame held back by the compositor, not by the page.
let splitFrame = false;
type Split = { script: number; style: number; layout: number; toFrame: number; paint: number; gap: number; opening: number };
// The palette's openings so far (a step's split tells after which opening it came).
let paletteOpenings = 0;
const splits = new Map<string, Split[]>();

/**
 * Calls `done` once the main thread is free after the next frame, splitting the time when asked; `done` is
 * given the wait from the end of the step's script (or the forced style and layout) to the frame's start.
 */
function afterFrame(t0: number, what: string, done: (toFrame: number) => void): void {
  if (!splitFrame) {
    const a = performance.now();
    requestAnimationFrame(() => {
      const d = performance.now();
      setTimeout(() => done(d - a), 0);
    });
    return;
  }
  const a = performance.now();
  // The style of an element the step changed (a new palette's field), or else of the body.
  void getComputedStyle(document.querySelector("dialog.palette input") ?? document.body).color;
  const b = performance.now();
  void document.body.offsetHeight;
  const c = performance.now();
  let probeAt = c, gap = 0, probing = true;
  const probe = () => {
    const now = performance.now();
    gap = Math.max(gap, now - probeAt);
    probeAt = now;
    if (probing) setTimeout(probe, 0);
  };
  setTimeout(probe, 0);
  requestAnimationFrame(() => {
    probing = false;
    const d = performance.now();
    setTimeout(() => {
      const e = performance.now();
      const list = splits.get(what) ?? [];
      list.push({ script: a - t0, style: b - a, layout: c - b, toFrame: d - c, paint: e - d, gap, opening: paletteOpenings });
      splits.set(what, list);
      done(d - c);
    }, 0);
  });
}

/** Forgets the palette's timings and splits so far (rounds run before the timed ones). */
bench.forgetPalette = () => {
  bench.palette = { open: [], letters: [], openScript: [], letterScripts: [], letterWork: [], warmedFirst: bench.palette.warmedFirst };
  splits.delete("the palette's opening");
  splits.delete("a palette letter");
  paletteOpenings = 0;
};

/** The split-frame variant's medians and 95th percentiles per timed step, as lines. */
bench.splitNotes = () => {
  const at = (xs: number[], q: number) => {
    const s = [...xs].sort((x, y) => x - y);
    return s.length ? s[Math.min(s.length - 1, Math.max(0, Math.ceil(s.length * q) - 1))] : NaN;
  };
  const lines: string[] = [];
  for (const [what, list] of splits) {
    const parts = (["script", "style", "layout", "toFrame", "paint"] as const).map((k) => {
      const xs = list.map((x) => x[k]);
      return `${k} ${at(xs, 0.5).toFixed(0)} (p95 ${at(xs, 0.95).toFixed(0)})`;
    });
    lines.push(`split of ${what} (${list.length}), ms: ${parts.join(", ")}`);
    const first = list[0];
    lines.push(`  the first, ms: script ${first.script.toFixed(0)}, style ${first.style.toFixed(0)}, layout ${first.layout.toFixed(0)}, toFrame ${first.toFrame.toFixed(0)}, paint ${first.paint.toFixed(0)}`);
    const held = list.filter((x) => x.toFrame > 50 && x.gap < 20);
    if (held.length) lines.push(`  ${held.length} waited over 50 ms for the frame with the main thread free (longest gap between timers under 20 ms), the longest ${Math.max(...held.map((x) => x.toFrame)).toFixed(0)} ms` +
      (paletteOpenings ? `; in the palette's openings ${held.map((x) => x.opening).join(", ")}` : ""));
  }
  return lines;
};

// The command palette on Ctrl+K, timed from the keydown to the list drawn and the main thread free after
// the next frame; each letter typed in its field from the keydown to the list drawn again, the same way.
let paletteKey: number | null = null;
let paletteTextField = false;
window.addEventListener("keydown", (e) => {
  if (e.ctrlKey && e.code === "KeyK" && !document.querySelector("dialog.palette")) {
    e.preventDefault();
    const t0 = performance.now();
    bench.palette.warmedFirst ??= paletteWarmed();
    paletteOpenings++;
    openPalette(() => undefined);
    const field = document.querySelector<HTMLInputElement>("dialog.palette input")!;
    if (paletteTextField) field.type = "text";
    field.addEventListener("keydown", () => {
      paletteKey = performance.now();
    }, { capture: true });
    field.addEventListener("input", () => {
      const at = paletteKey;
      paletteKey = null;
      if (at === null) return;
      bench.palette.letterScripts.push(performance.now() - at);
      afterFrame(at, "a palette letter", (toFrame) => {
        const t = performance.now() - at;
        bench.palette.letters.push(t);
        bench.palette.letterWork.push(t - toFrame);
      });
    });
    bench.palette.openScript.push(performance.now() - t0);
    afterFrame(t0, "the palette's opening", () => bench.palette.open.push(performance.now() - t0));
  }
}, { capture: true });

bench.roundTrip = () => plain || docFromReplica(replica!, schema).eq(view!.state.doc);

document.body.setAttribute("data-ready", "");

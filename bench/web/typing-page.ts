// The typing benchmark's page: the editor opened on a large contract the way the page opens a document
// from the core (a replica that imports the core's snapshot), with timing hooks. One keystroke is
// measured from its keydown to the end of the view update in which the replica committed the edit.
import { loadCrdt, Doc } from "ov-crdt";
import { EditorState, TextSelection, type Transaction } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { configure, docFromReplica, setCrdtFactory } from "../../web/src/model/replica";
import type { CrdtDoc } from "../../web/src/model/crdt-api";
import { createState } from "../../web/src/editor";
import { schema } from "../../web/src/model/schema";
import { start } from "../../web/src/start";

type Sample = { total: number; input: number; apply: number; view: number; sync: number; key: string };

interface Bench {
  open(json: unknown): Promise<{ load: number; paragraphs: number; chars: number; snapshotBytes: number }>;
  placeCursor(): string;
  samples: Sample[];
  unmatched: number;
  text(): string;
  roundTrip(): boolean;
}

const D = Doc as unknown as new (peer?: string) => CrdtDoc;
const bench: Bench = {
  samples: [],
  unmatched: 0,
  open: async () => ({ load: 0, paragraphs: 0, chars: 0, snapshotBytes: 0 }),
  placeCursor: () => "",
  text: () => "",
  roundTrip: () => false,
};
(window as unknown as { bench: Bench }).bench = bench;

let view: EditorView | null = null;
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
      bench.samples.push({
        total: t1 - keyAt,
        input: (firstDispatch ?? t0) - keyAt,
        apply: applyMs,
        view: t1 - t0 - syncMs,
        sync: syncMs,
        key,
      });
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

bench.open = async (json: unknown) => {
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
  const made = await start(document.getElementById("editor")!, {
    author: async () => ({ peer: "7", name: "Bench" }),
    docOpen: async () => snapshot,
  });
  view = made.view;
  replica = made.replica!;
  // The binding fills the editor from the replica on the next tick, then the cursor goes to the start.
  await new Promise((ok) => setTimeout(ok, 0));
  await new Promise((ok) => setTimeout(ok, 0));
  await new Promise((ok) => requestAnimationFrame(() => ok(null)));
  const load = performance.now() - t0;
  hook(view, replica);
  let paragraphs = 0;
  view.state.doc.descendants((n) => {
    if (n.type.name === "paragraph") paragraphs++;
  });
  return { load, paragraphs, chars: view.state.doc.textContent.length, snapshotBytes: snapshot.length };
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
  return text.slice(0, 60);
};

/** The text of the paragraph holding the cursor and of the next few, to check what was typed. */
bench.text = () => {
  const $at = view!.state.selection.$from;
  const d = $at.node(0);
  const start = $at.before($at.depth) - 1;
  return d.textBetween(Math.max(0, start - 4000), Math.min(d.content.size, $at.pos + 200), "\n");
};

/** Whether the editor's document read back from the replica is the one shown. */
bench.roundTrip = () => docFromReplica(replica!, schema).eq(view!.state.doc);

document.body.setAttribute("data-ready", "");

// A test page: the editor on the short hand-written agreement, its replica the in-memory double, so the
// binding's sync plugin runs in a browser. startWith("agreement" | "opened" | "long") makes the editor
// ("long": a contract most of which lies out of sight).
import { MemoryDoc } from "../support/memory-crdt";
import { seededIds } from "../../src/model/ids";
import { setCrdtFactory, docFromReplica, configure } from "../../src/model/replica";
import { building, createEditor, createState } from "../../src/editor";
import { schema } from "../../src/model/schema";
import { shortAgreement } from "../../src/sample";
import { longContractJson } from "../support/long-contract";
import { runEditing as run } from "../../src/editing";
import { prepareReplica } from "../../src/start";
import { syncToReplica } from "../../src/model/replica";
import { EditorState } from "prosemirror-state";
import { jumpTo } from "../../src/commands";
import { undoDepth } from "prosemirror-history";
import { DOMParser as PMDOMParser, DOMSerializer, Fragment, Slice } from "prosemirror-model";
import { findKey } from "../../src/services/find";
import { NodeSelection, TextSelection } from "prosemirror-state";
import { sanitizeHtml } from "../../src/paste";
import { clipboardSerializer } from "../../src/model/schema";

import { loadCrdt, Doc } from "ov-crdt";
import type { CrdtDoc } from "../../src/model/crdt-api";

/**
 * A replica as the tests see it: the CRDT library's document when the test page carries the library
 * (counting its commits and rollbacks, and taking another writer's edit through a real update), else
 * the in-memory double.
 */
type TestReplica = CrdtDoc & { commits: number; rollbacks: number; calls: string[]; applyRemote(fn: (doc: CrdtDoc) => void): void };

const real = !!(loadCrdt && Doc);

function counted(d: CrdtDoc): TestReplica {
  const r = d as TestReplica;
  r.commits = 0;
  r.rollbacks = 0;
  r.calls = [];
  const commit = d.commit.bind(d), rollback = d.rollback.bind(d), doImport = d.import.bind(d);
  const setPeerId = d.setPeerId.bind(d), setRecordTimestamp = d.setRecordTimestamp.bind(d);
  const setChangeMergeInterval = d.setChangeMergeInterval.bind(d);
  r.commit = (opts) => { r.commits++; commit(opts); };
  r.rollback = () => { r.rollbacks++; rollback(); };
  r.import = (blob) => { r.calls.push("import"); return doImport(blob); };
  r.setPeerId = (peer) => { r.calls.push(`peer ${peer}`); setPeerId(peer); };
  r.setRecordTimestamp = (on) => { r.calls.push(`timestamps ${on}`); setRecordTimestamp(on); };
  r.setChangeMergeInterval = (s) => { r.calls.push(`merge ${s}`); setChangeMergeInterval(s); };
  r.applyRemote = (fn) => {
    // Another writer: a replica of its own from this one's snapshot, whose edit comes back as an update.
    const other = new (Doc as unknown as new () => CrdtDoc)();
    configure(other, schema);
    other.import(d.exportSnapshot());
    const since = d.oplogVersion();
    fn(other);
    other.commit();
    doImport(other.exportUpdates(since as never));
    other.free();
  };
  return r;
}

function newTestReplica(): TestReplica {
  if (real) return counted(new (Doc as unknown as new () => CrdtDoc)());
  const m = new MemoryDoc() as unknown as TestReplica;
  return m;
}

setCrdtFactory(() => newTestReplica());

function openedReplica(doc = shortAgreement(schema)): CrdtDoc {
  const r = newTestReplica();
  configure(r, schema);
  createState(doc, { doc: r, mapping: new Map() });
  return r;
}

const w = window as unknown as { ovTest: unknown; ov: unknown; ed: unknown; startWith: (mode: string) => void };

// Footnotes collapsed (the reader's option off): only the open ones show their text, and the numbers of
// footnotes inside a collapsed one are counted by the view's count.
document.body.classList.add("fn-collapsed");

w.startWith = (mode: string) => {
  const mount = document.getElementById("editor")!;
  const made = mode === "opened" ? createEditor(mount, openedReplica())
    : mode === "long" ? createEditor(mount, schema.nodeFromJSON(longContractJson()))
    : createEditor(mount, shortAgreement(schema));
  w.ed = made;
  w.ov = { ...made, run: (id: string) => run(made.view, id), NodeSelection, TextSelection };
  (window as unknown as { ovJump: (id: string) => boolean }).ovJump = (id: string) => jumpTo(made.view, id);
};

/** A replica double whose import reads a snapshot written as the JSON of an editor tree. */
class SnapshotDoc extends MemoryDoc {
  calls: string[] = [];
  override setPeerId(peer: bigint | string): void {
    this.calls.push(`peer ${peer}`);
    super.setPeerId(peer);
  }
  override setRecordTimestamp(on: boolean): void {
    this.calls.push(`timestamps ${on}`);
    super.setRecordTimestamp(on);
  }
  override setChangeMergeInterval(seconds: number): void {
    this.calls.push(`merge ${seconds}`);
    super.setChangeMergeInterval(seconds);
  }
  override import(blob: Uint8Array): { pending: boolean } {
    this.calls.push("import");
    const tree = schema.nodeFromJSON(JSON.parse(new TextDecoder().decode(blob)));
    syncToReplica(this, new Map(), EditorState.create({ doc: tree }));
    return { pending: false };
  }
}

(window as unknown as { startWithCore: (clauses?: number) => Promise<string[]> }).startWithCore = async (clauses = 0) => {
  let made: { calls: string[] } | null = null;
  let snapshot: Uint8Array;
  if (real) {
    // The core's snapshot: a replica holding the agreement (or a long contract of that many clauses), as
    // the core would have written it.
    snapshot = openedReplica(clauses ? schema.nodeFromJSON(longContractJson(clauses)) : undefined).exportSnapshot();
    setCrdtFactory(() => (made = newTestReplica()) as CrdtDoc);
  } else {
    snapshot = new TextEncoder().encode(JSON.stringify(clauses ? longContractJson(clauses) : shortAgreement(schema).toJSON()));
    setCrdtFactory(() => (made = new SnapshotDoc()) as unknown as CrdtDoc);
  }
  const replica = prepareReplica({ peer: "42", name: "Ann" });
  replica.import(snapshot);
  const result = createEditor(document.getElementById("editor")!, replica);
  setCrdtFactory(() => newTestReplica());
  w.ed = result;
  w.ov = { ...result, run: (id: string) => run(result.view, id), NodeSelection, TextSelection };
  return made!.calls;
};

w.ovTest = {
  docFromReplica, undoDepth, sanitizeHtml, findKey, Fragment, Slice, building,
  /** The first ids of the page's seeded id source. */
  seeded(seed: string, count: number): string[] {
    const next = seededIds(BigInt(seed));
    return Array.from({ length: count }, () => next());
  },
  /** The editor tree the schema's parse rules read from HTML. */
  parse(html: string): unknown {
    const div = document.createElement("div");
    div.innerHTML = html;
    return PMDOMParser.fromSchema(schema).parseSlice(div).content.toJSON();
  },
  /** The screen drawing of a document's blocks. */
  draw(json: unknown): string {
    const div = document.createElement("div");
    div.appendChild(DOMSerializer.fromSchema(schema).serializeFragment(schema.nodeFromJSON(json).content));
    return div.innerHTML;
  },
  /** The own clipboard form of a document's blocks with a marker. */
  own(json: unknown, marker: { [k: string]: string }): string {
    const div = document.createElement("div");
    div.appendChild(clipboardSerializer(marker).serializeFragment(schema.nodeFromJSON(json).content, { document }));
    return div.innerHTML;
  },
};
/** The replica's full snapshot in base64, or null when the page runs on the in-memory double. */
(window as unknown as { ovSnapshot: () => string | null }).ovSnapshot = () => snapshotOf((w.ed as { replica: CrdtDoc | null } | undefined)?.replica ?? null);

function snapshotOf(replica: CrdtDoc | null): string | null {
  if (!real || !replica) return null;
  const bytes = replica.exportSnapshot();
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

(real ? loadCrdt!() : Promise.resolve()).then(() => document.body.setAttribute("data-ready", ""));

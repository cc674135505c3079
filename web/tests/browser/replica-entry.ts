// A test page: the editor on the short hand-written agreement, its replica the in-memory double, so the
// binding's sync plugin runs in a browser. startWith("agreement" | "opened") makes the editor.
import { MemoryDoc } from "../support/memory-crdt";
import { setCrdtFactory, docFromReplica, configure } from "../../src/model/replica";
import { createEditor, createState } from "../../src/editor";
import { schema } from "../../src/model/schema";
import { shortAgreement } from "../../src/sample";
import { run, start } from "../../src/start";
import { syncToReplica } from "../../src/model/replica";
import { EditorState } from "prosemirror-state";
import { jumpTo } from "../../src/commands";
import { undoDepth } from "prosemirror-history";
import { DOMParser as PMDOMParser, DOMSerializer } from "prosemirror-model";
import { NodeSelection, TextSelection } from "prosemirror-state";
import { sanitizeHtml } from "../../src/paste";
import { clipboardSerializer } from "../../src/model/schema";

setCrdtFactory(() => new MemoryDoc());

function openedReplica(): MemoryDoc {
  const r = new MemoryDoc();
  configure(r, schema);
  createState(shortAgreement(schema), { doc: r, mapping: new Map() });
  return r;
}

const w = window as unknown as { ovTest: unknown; ov: unknown; ed: unknown; startWith: (mode: string) => void };

w.startWith = (mode: string) => {
  const mount = document.getElementById("editor")!;
  const made = mode === "opened" ? createEditor(mount, openedReplica()) : createEditor(mount, shortAgreement(schema));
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

(window as unknown as { startWithCore: () => Promise<string[]> }).startWithCore = async () => {
  let made: SnapshotDoc | null = null;
  setCrdtFactory(() => (made = new SnapshotDoc()));
  const snapshot = new TextEncoder().encode(JSON.stringify(shortAgreement(schema).toJSON()));
  const result = await start(document.getElementById("editor")!, {
    author: async () => ({ peer: "42", name: "Ann" }),
    docOpen: async () => snapshot,
  });
  w.ed = result;
  w.ov = { ...result, run: (id: string) => run(result.view, id), NodeSelection, TextSelection };
  return made!.calls;
};

w.ovTest = {
  docFromReplica, undoDepth, sanitizeHtml,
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
document.body.setAttribute("data-ready", "");

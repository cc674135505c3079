// A test page: the editor on the short hand-written agreement, its replica the in-memory double, so the
// binding's sync plugin runs in a browser. startWith("agreement" | "opened") makes the editor.
import { MemoryDoc } from "../support/memory-crdt";
import { setCrdtFactory, docFromReplica, configure } from "../../src/model/replica";
import { createEditor, createState } from "../../src/editor";
import { schema } from "../../src/model/schema";
import { shortAgreement } from "../../src/sample";
import { run } from "../../src/start";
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

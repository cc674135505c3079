// A test page: the editor on the in-memory replica double, so the binding's sync plugin runs in a browser.
import { MemoryDoc } from "../support/memory-crdt";
import { setCrdtFactory, docFromReplica, configure } from "../../src/model/replica";
import { createEditor, createState, sample } from "../../src/editor";
import { schema } from "../../src/model/schema";
import { undoDepth } from "prosemirror-history";
import { DOMParser as PMDOMParser, DOMSerializer } from "prosemirror-model";
import { sanitizeHtml } from "../../src/paste";
import { clipboardSerializer } from "../../src/model/schema";

setCrdtFactory(() => new MemoryDoc());

(window as unknown as { ovTest: unknown }).ovTest = {
  MemoryDoc, docFromReplica, configure, createEditor, createState, sample, schema, undoDepth, sanitizeHtml,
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
  /** A replica already holding the sample, as a document opened from the core would be. */
  openedReplica(): MemoryDoc {
    const r = new MemoryDoc();
    configure(r, schema);
    createState(sample, { doc: r, mapping: new Map() });
    return r;
  },
};
document.body.setAttribute("data-ready", "");

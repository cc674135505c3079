// A test page: the editor on the in-memory replica double, so the binding's sync plugin runs in a browser.
import { MemoryDoc } from "../support/memory-crdt";
import { setCrdtFactory, docFromReplica, configure } from "../../src/model/replica";
import { createEditor, createState, sample } from "../../src/editor";
import { schema } from "../../src/model/schema";
import { undoDepth } from "prosemirror-history";

setCrdtFactory(() => new MemoryDoc());

(window as unknown as { ovTest: unknown }).ovTest = {
  MemoryDoc, docFromReplica, configure, createEditor, createState, sample, schema, undoDepth,
  /** A replica already holding the sample, as a document opened from the core would be. */
  openedReplica(): MemoryDoc {
    const r = new MemoryDoc();
    configure(r, schema);
    createState(sample, { doc: r, mapping: new Map() });
    return r;
  },
};
document.body.setAttribute("data-ready", "");

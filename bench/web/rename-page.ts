// The rename benchmark's page: the editor on the generated contract (opened through a replica, as from the
// core), a computed view whose one defined term has the places of its definition and its uses (as the
// core's checks give them), and a timing hook for renaming it: the plan, the transaction, and the view's
// update until the main thread is free after the next frame.
import { loadCrdt, Doc } from "ov-crdt";
import type { EditorView } from "prosemirror-view";
import type { Node as PMNode } from "prosemirror-model";
import { closeHistory } from "prosemirror-history";
import { setCrdtFactory } from "../../web/src/model/replica";
import type { CrdtDoc } from "../../web/src/model/crdt-api";
import { createEditor, schema } from "../../web/src/editor";
import { setShown } from "../../web/src/services/shown";
import { previewView } from "../../web/src/picker";
import { planRename, renameTr } from "../../web/src/rename";
import type { DocView, Place, Term } from "../../web/src/services/docview";

let view: EditorView | null = null;
const frame = () => new Promise<void>((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));

/** The places of a term's marks (definition and term_ref carrying its id), as the core's places: block, heading, UTF-16 offsets. */
function termOf(doc: PMNode, id: string, text: string): Term {
  let at: Place | null = null;
  const found: Term["found"] = [];
  doc.descendants((node, _pos, parent) => {
    if (!node.isTextblock) return true;
    const heading = node.type.name === "clause_heading";
    const block = heading ? parent!.attrs.id : node.attrs.id;
    let offset = 0;
    node.forEach((child) => {
      const len = child.isText ? child.text!.length : 1;
      const mark = child.marks.find((m) => (m.type.name === "definition" || m.type.name === "term_ref") && m.attrs.term === id);
      if (mark) {
        const place = { block, heading, start: offset, end: offset + len };
        if (mark.type.name === "definition") at = place;
        else found.push({ at: place, location: "" });
      }
      offset += len;
    });
    return false;
  });
  return { text, at: at!, location: "", marked: true, uses: found.length, in_definitions: false, found, other_case: [] };
}

const bench = {
  /** Opens the contract; answers the term's places (its definition and uses) and the document's top-level blocks. */
  async open(json: unknown, id: string, text: string): Promise<{ places: number; blocks: number }> {
    await loadCrdt!();
    const D = Doc as unknown as new (peer?: string) => CrdtDoc;
    setCrdtFactory((peer) => new D(peer));
    view = createEditor(document.getElementById("editor")!, schema.nodeFromJSON(json)).view;
    await frame();
    const term = termOf(view.state.doc, id, text);
    return { places: term.found.length + (term.at ? 1 : 0), blocks: view.state.doc.childCount };
  },
  /** Renames the term from `old` to `name`: milliseconds of the plan, the transaction, the dispatch, and until after the next frame. */
  async rename(id: string, old: string, name: string): Promise<{ plan: number; transaction: number; dispatch: number; frame: number; spots: number }> {
    const v = view!;
    // The computed view as the core sends it after each edit; made before timing.
    const term = termOf(v.state.doc, id, old);
    const shown: DocView = { ...previewView(v.state.doc), terms: [term], locks: [] };
    setShown(v, { view: shown });
    await frame();
    const t0 = performance.now();
    const plan = planRename(v.state, term, name);
    const t1 = performance.now();
    const tr = closeHistory(renameTr(v.state.tr, plan.sure));
    const t2 = performance.now();
    v.dispatch(tr);
    const t3 = performance.now();
    await frame();
    return { plan: t1 - t0, transaction: t2 - t1, dispatch: t3 - t2, frame: performance.now() - t0, spots: plan.sure.length };
  },
};
(window as unknown as { bench: typeof bench }).bench = bench;
document.body.setAttribute("data-ready", "");

// The side-by-side benchmark's page: the draft (a long contract with some paragraphs changed, opened
// through a replica as from the core, its redline drawn) and the version it is compared with beside it,
// read only, with the old side's marks; hooks to scroll the draft and read the frames and alignments.
import { loadCrdt, Doc } from "ov-crdt";
import type { EditorView } from "prosemirror-view";
import { setCrdtFactory } from "../../web/src/model/replica";
import type { CrdtDoc } from "../../web/src/model/crdt-api";
import { building, createEditor, schema } from "../../web/src/editor";
import { setReview, type Change } from "../../web/src/services/review";
import { Beside } from "../../web/src/beside";

let view: EditorView | null = null;
let beside: Beside | null = null;
const frame = () => new Promise<void>((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));

type J = { type: string; attrs?: { id?: string }; text?: string; content?: J[] };

/** The draft: every `every`-th paragraph with a long first text begins "Revised " in place of its first five characters. */
function changed(version: J, every: number): { draft: J; changes: Change[] } {
  const draft = JSON.parse(JSON.stringify(version)) as J;
  const changes: Change[] = [];
  let n = 0;
  const walk = (node: J) => {
    if (node.type === "paragraph") {
      const first = node.content?.[0];
      if (first?.type === "text" && (first.text?.length ?? 0) > 20 && node.attrs?.id && n++ % every === 0) {
        const old = first.text!.slice(0, 5);
        first.text = "Revised " + first.text!.slice(5);
        const block = node.attrs.id;
        changes.push({
          id: `c${changes.length}`, kind: "text", object: block, others: [], object_kind: "paragraph", context: "", detail: null, from: null,
          old: { at: { block, heading: false, start: 0, end: 5 }, pieces: [{ type: "text", text: old }], text: old },
          new: { at: { block, heading: false, start: 0, end: 8 }, pieces: [{ type: "text", text: "Revised " }], text: "Revised " },
        });
      }
      return;
    }
    node.content?.forEach(walk);
  };
  walk(draft);
  return { draft, changes };
}

const bench = {
  /** Opens the draft and the version beside it; answers the paragraphs and the changes. */
  async open(json: J, every: number, alone = false): Promise<{ paragraphs: number; changes: number }> {
    await loadCrdt!();
    const D = Doc as unknown as new (peer?: string) => CrdtDoc;
    setCrdtFactory((peer) => new D(peer));
    const { draft, changes } = changed(json, every);
    view = createEditor(document.getElementById("editor")!, schema.nodeFromJSON(draft)).view;
    view.dispatch(setReview(view.state, { baseline: "v", changes, counted: true }));
    // Alone: the draft as wide as it is beside the version, without the version, for comparison.
    document.body.classList.add("side-by-side");
    beside = new Beside(document.getElementById("beside")!, document.getElementById("editor")!, { go: () => {}, close: () => {} }, () => view!.state.doc);
    if (!alone) {
      beside.show("v", "Version 1, 17 Dec 2026, 09:30", schema.nodeFromJSON(json), null);
      beside.marks({ baseline: "v", status: {}, changes, current: null });
    } else {
      const pane = document.getElementById("beside")!;
      pane.hidden = false;
      pane.textContent = "";
    }
    await frame();
    let paragraphs = 0;
    view.state.doc.descendants((node) => {
      if (node.type.name === "paragraph") paragraphs++;
      return !node.isTextblock;
    });
    return { paragraphs, changes: changes.length };
  },
  /** Waits until both panes have built every clause. */
  async built(): Promise<void> {
    await building(view!).done;
    while (document.querySelector("#beside .ov-unbuilt")) await new Promise((ok) => setTimeout(ok, 50));
    await frame();
  },
  /** Scrolls the draft from top to bottom by `step` pixels a frame; answers the frame intervals and the alignments' times. */
  async scroll(step: number): Promise<{ frames: number[]; aligned: number[]; ms: number; height: number }> {
    const s = document.getElementById("editor")!;
    s.scrollTop = 0;
    await frame();
    beside!.timings.length = 0;
    const frames: number[] = [];
    const t0 = performance.now();
    let last = t0;
    while (s.scrollTop + s.clientHeight < s.scrollHeight - 1) {
      s.scrollTop += step;
      await new Promise((ok) => requestAnimationFrame(ok));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    await frame();
    return { frames, aligned: [...beside!.timings], ms: performance.now() - t0, height: s.scrollHeight };
  },
  /** Where the version pane stands: its scroll position and its largest. */
  version(): { top: number; most: number } {
    const p = document.getElementById("beside")!;
    return { top: p.scrollTop, most: Math.max(0, p.scrollHeight - p.clientHeight) };
  },
};
(window as unknown as { bench: typeof bench }).bench = bench;
document.body.setAttribute("data-ready", "");

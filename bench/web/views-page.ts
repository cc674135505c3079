// The views benchmark's page: the editor on a long contract (opened through a replica, as from the core),
// the page view beside it, and timing hooks for a new document view and a new layout.
import { loadCrdt, Doc } from "ov-crdt";
import type { EditorView } from "prosemirror-view";
import { setCrdtFactory } from "../../web/src/model/replica";
import type { CrdtDoc } from "../../web/src/model/crdt-api";
import { createEditor, schema } from "../../web/src/editor";
import { drawShown, setShown } from "../../web/src/services/shown";
import { previewView } from "../../web/src/picker";
import { PageView } from "../../web/src/pageview";
import type { DocView, PageSummary } from "../../web/src/services/docview";

let view: EditorView | null = null;
let pages: PageView | null = null;
let svgs: string[] = [];
let loads = 0;
let generation = 0;
const frame = () => new Promise<void>((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));

const bench = {
  async open(json: unknown): Promise<number> {
    await loadCrdt!();
    const D = Doc as unknown as new (peer?: string) => CrdtDoc;
    setCrdtFactory((peer) => new D(peer));
    const doc = schema.nodeFromJSON(json);
    view = createEditor(document.getElementById("editor")!, doc).view;
    await frame();
    return view.state.doc.childCount;
  },
  /** A view of the document as the core would send it: numbers, labels and one issue per paragraph found. */
  viewOf(changed: number): DocView {
    const v = previewView(view!.state.doc);
    const labels: { [id: string]: string } = {};
    const issues: DocView["issues"] = [];
    view!.state.doc.descendants((n) => {
      if (n.type.name === "list_item" && typeof n.attrs.id === "string") labels[n.attrs.id] = `(${String.fromCharCode(97 + (Object.keys(labels).length % 26))})`;
      if (n.type.name === "paragraph" && typeof n.attrs.id === "string" && issues.length < 400 && n.textContent.length > 20) {
        issues.push({ kind: "use_before_definition", severity: "warning", message: "A word used before its definition.", at: { block: n.attrs.id, heading: false, start: 4, end: 9 }, location: "" });
      }
      return !n.isTextblock;
    });
    if (v.clauses[changed]) v.clauses[changed] = { ...v.clauses[changed], title: v.clauses[changed].title + " (changed)" };
    return { ...v, labels, issues };
  },
  /** Milliseconds of computing the decorations alone. */
  computeOnly(v: DocView): number {
    const t0 = performance.now();
    drawShown(view!.state.doc, v, null);
    return performance.now() - t0;
  },
  /** Milliseconds from handing the editor a new view until the main thread is free after the next frame. */
  async drawView(v: DocView): Promise<{ dispatch: number; frame: number }> {
    const t0 = performance.now();
    setShown(view!, { view: v });
    const t1 = performance.now();
    await frame();
    return { dispatch: t1 - t0, frame: performance.now() - t0 };
  },
  /** The page view with the given SVG pictures, repeated to `count` pages of A4. */
  pagesWith(pictures: string[]): void {
    svgs = pictures;
    // Each layout's pages differ from the last one's (as after an edit), so that every picture is drawn anew.
    pages = new PageView(document.getElementById("pages")!, async (n) => `${svgs[n % svgs.length]}<!-- layout ${generation} -->\n`, () => {});
  },
  /**
   * Milliseconds from handing the page view a layout's summary (of generation `g`) until the picture of
   * the first page in view, new for this layout, has loaded and the frame after it has been drawn; and the
   * milliseconds of the page view's own handling of the summary (laying out the boxes, asking for pages).
 * With `marked`, the span is marked on the browser's timeline.
   */
  async layout(count: number, g = 1, marked = false): Promise<{ shown: number; update: number }> {
    generation = g;
    const summary: PageSummary = { generation, pages: Array.from({ length: count }, () => [595.28, 841.89] as [number, number]), positions: {}, broken: [], warnings: [] };
    const s = document.querySelector<HTMLElement>("#pages .scroller")!;
    const old = new Map([...document.querySelectorAll<HTMLImageElement>("#pages .page img")].map((i) => [i, i.src]));
    const shown = () => {
      const view = s.getBoundingClientRect();
      const box = [...document.querySelectorAll<HTMLElement>("#pages .page")].find((b) => b.getBoundingClientRect().bottom > view.top);
      const img = box?.querySelector("img");
      return !!img && img.src.startsWith("blob:") && img.src !== old.get(img) && img.complete && img.naturalWidth > 0;
    };
    if (marked) console.timeStamp("layout");
    const t0 = performance.now();
    let loaded: () => void = () => {};
    const onLoad = () => { if (shown()) loaded(); };
    s.addEventListener("load", onLoad, true);
    pages!.update(summary);
    const update = performance.now() - t0;
    if (!shown()) await new Promise<void>((ok) => { loaded = ok; });
    s.removeEventListener("load", onLoad, true);
    await frame();
    const shownAt = performance.now();
    if (marked) console.timeStamp("shown");
    return { shown: shownAt - t0, update };
  },
  /** The page view's scroller: where a gesture on it starts, how far it scrolls, and where it stands. */
  scroller(): { x: number; y: number; top: number; max: number } {
    const s = document.querySelector<HTMLElement>("#pages .scroller")!;
    const r = s.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), top: s.scrollTop, max: s.scrollHeight - s.clientHeight };
  },
  /** Counts the pictures that finish loading from now on; `loads()` answers the count. */
  countLoads(): void {
    loads = 0;
    document.querySelector("#pages .scroller")!.addEventListener("load", () => { loads++; }, true);
  },
  loads(): number {
    return loads;
  },
  /** Milliseconds until every page box in the scroller's view shows a picture (the layout having stayed the same). */
  async pictured(): Promise<number> {
    const t0 = performance.now();
    const s = document.querySelector<HTMLElement>("#pages .scroller")!;
    for (;;) {
      const view = s.getBoundingClientRect();
      const seen = [...document.querySelectorAll<HTMLElement>("#pages .page")].filter((b) => { const r = b.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });
      if (seen.length && seen.every((b) => { const i = b.querySelector("img")!; return i.src.startsWith("blob:") && i.complete; })) break;
      await new Promise((ok) => requestAnimationFrame(ok));
    }
    await frame();
    return performance.now() - t0;
  },
  /** Scrolls the page view from top to bottom by script in steps, answering each frame's interval in ms. */
  async scroll(step: number): Promise<number[]> {
    const s = document.querySelector<HTMLElement>("#pages .scroller")!;
    const out: number[] = [];
    let last = performance.now();
    while (s.scrollTop + s.clientHeight < s.scrollHeight - 1) {
      s.scrollTop += step;
      await new Promise((ok) => requestAnimationFrame(ok));
      const now = performance.now();
      out.push(now - last);
      last = now;
    }
    return out;
  },
};
(window as unknown as { bench: typeof bench }).bench = bench;
document.body.setAttribute("data-ready", "");

// The computed view's plugin: what the core computed for the whole document, drawn into the editor without
// ever waiting for it. Reference texts, locked clauses, list labels, page markers and the lint's issues are
// decorations; between two answers of the core they move with the text. A new view or layout draws the set
// anew, or, on the document it was drawn for, only the parts whose inputs changed (the page markers follow
// the layout, the underlines the issues); only the decorations that differ are swapped, so the editor
// redraws only the nodes whose decorations differ. An edit maps the set and draws
// again only the references, locks and labels of what it inserted, so a new reference shows its target's
// text at once.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView, type NodeView } from "prosemirror-view";
import { idIndex, locksOf, placeRange, refShown, type DocView, type PageSummary, type RefShown } from "./docview";
import { openFootnotePlugin } from "./footnotes";
import { setAttr, setTitle } from "./dom";

export { openFootnotePlugin };
export type { RefShown };

/** The plugin's state: the last view and layout, and what is drawn of them. */
export interface Shown {
  view: DocView | null;
  pages: PageSummary | null;
  deco: DecorationSet;
  /** The document the set was last drawn for from the view and layout; a later edit maps the set away from it. */
  drawnOn?: PMNode | null;
}
export type ShownState = Shown;

export const shownKey = new PluginKey<Shown>("ov-shown");

type Kind = "ref" | "lock" | "label" | "marker" | "issue";
/** The decorations an edit draws again inside what it inserted. */
const REDRAWN: ReadonlySet<string> = new Set(["ref", "lock", "label"]);

/** What a cross-reference shows, from the view and the layout (either may be missing). */
export function refText(part: { view: DocView | null; pages?: PageSummary | null } | null | undefined, target: unknown, form: unknown): RefShown {
  return refShown(part?.view ?? null, target, form, part?.pages ?? null);
}

/** What a reference node shows: one into another document of a deal shows its recorded text. */
function shownOf(node: PMNode, view: DocView | null, pages: PageSummary | null): RefShown {
  if (typeof node.attrs.doc === "string" && node.attrs.doc) {
    return { text: typeof node.attrs.shown === "string" && node.attrs.shown ? node.attrs.shown : "…", broken: false, why: null };
  }
  return refShown(view, node.attrs.target, node.attrs.form, pages);
}

/** The references, locks and labels of the nodes that start within [from, to]. */
function drawNodes(doc: PMNode, from: number, to: number, view: DocView | null, pages: PageSummary | null, out: Decoration[]): void {
  const { locked, broken } = locksOf(view);
  const labels = view && view.labels && typeof view.labels === "object" ? view.labels : {};
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.isText) return false;
    if (pos < from || pos + node.nodeSize > to) return true;
    const name = node.type.name;
    const id = node.attrs.id as unknown;
    if (name === "xref") {
      const s = shownOf(node, view, pages);
      out.push(Decoration.node(pos, pos + node.nodeSize, {}, { kind: "ref", text: s.text, broken: s.broken, why: s.why, sig: `ref\n${s.text}\n${s.broken}\n${s.why}` }));
    } else if (name === "clause" && typeof id === "string" && locked.has(id)) {
      const b = broken.has(id);
      out.push(Decoration.node(pos, pos + node.nodeSize, { class: b ? "locked broken" : "locked", "data-lock": b ? "Lock broken" : "Locked" }, { kind: "lock", sig: `lock\n${b}` }));
    } else if (name === "list_item" && typeof id === "string" && typeof labels[id] === "string" && labels[id]) {
      out.push(Decoration.node(pos, pos + node.nodeSize, { "data-label": labels[id] }, { kind: "label", sig: `label\n${labels[id]}` }));
    }
    return true;
  });
}

const MARKED: ReadonlySet<string> = new Set(["paragraph", "clause", "table", "signature_block", "list_item"]);
/** Blocks whose insides get no marker: a footnote's body sits at the foot of the page, a marker between rows would break a table. */
const CLOSED: ReadonlySet<string> = new Set(["footnote", "table", "signature_block"]);

function marker(page: number): HTMLElement {
  const m = document.createElement("div");
  m.className = "page-marker";
  m.contentEditable = "false";
  m.setAttribute("data-page", String(page));
  m.setAttribute("role", "separator");
  m.setAttribute("aria-label", `Page ${page} begins`);
  return m;
}

/** A widget before each block that the layout puts on a later page than the last marker placed. */
function drawMarkers(doc: PMNode, pages: PageSummary | null, out: Decoration[]): void {
  const positions = pages && pages.positions && typeof pages.positions === "object" ? pages.positions : null;
  if (!positions) return;
  let last = 0;
  doc.descendants((node, pos) => {
    if (node.isTextblock && !MARKED.has(node.type.name)) return false;
    const id = node.attrs.id;
    if (MARKED.has(node.type.name) && typeof id === "string") {
      const at = positions[id];
      if (at && Number.isInteger(at.page) && at.page > last) {
        last = at.page;
        const n = at.page + 1;
        out.push(Decoration.widget(pos, () => marker(n), { side: -1, key: `page-${n}-${id}`, kind: "marker", sig: `marker\n${n}\n${id}`, ignoreSelection: true }));
      }
    }
    return !node.isTextblock && !CLOSED.has(node.type.name);
  });
}

/** The lint's issues as underlines, but broken references (their node view shows them). */
function drawIssues(doc: PMNode, view: DocView | null, out: Decoration[]): void {
  const issues = view && Array.isArray(view.issues) ? view.issues : [];
  if (!issues.length) return;
  const index = idIndex(doc);
  for (const issue of issues) {
    if (!issue || issue.kind === "broken_reference") continue;
    const r = placeRange(doc, issue.at, index);
    if (!r || r.from >= r.to) continue;
    const severity = issue.severity === "error" || issue.severity === "warning" ? issue.severity : "info";
    const title = String(issue.message ?? "");
    out.push(Decoration.inline(r.from, r.to, { class: `issue ${severity}`, title }, { kind: "issue", sig: `issue\n${severity}\n${title}` }));
  }
}

/** The parts of the set, each drawn from its own inputs. */
type Part = "nodes" | "markers" | "issues";
const PARTS: readonly Part[] = ["nodes", "markers", "issues"];
const KINDS: { [part in Part]: ReadonlySet<string> } = {
  nodes: new Set(["ref", "lock", "label"]),
  markers: new Set(["marker"]),
  issues: new Set(["issue"]),
};

function drawParts(doc: PMNode, view: DocView | null, pages: PageSummary | null, parts: readonly Part[]): Decoration[] {
  const out: Decoration[] = [];
  if (parts.includes("nodes")) drawNodes(doc, 0, doc.content.size, view, pages, out);
  if (parts.includes("markers")) drawMarkers(doc, pages, out);
  if (parts.includes("issues")) drawIssues(doc, view, out);
  return out;
}

function drawAll(doc: PMNode, view: DocView | null, pages: PageSummary | null): Decoration[] {
  return drawParts(doc, view, pages, PARTS);
}

/** What the issues' underlines are drawn from: their places, severities and messages. */
function issuesKey(view: DocView | null): string {
  const issues = view && Array.isArray(view.issues) ? view.issues : [];
  return JSON.stringify(issues.filter((i) => i && i.kind !== "broken_reference").map((i) => [i.at, i.severity, i.message]));
}

/**
 * The parts a new view or layout changes on the document the set was drawn for: the markers follow the
 * layout alone, the underlines the issues alone; the references, locks and labels are drawn again (they
 * read both).
 */
function changedParts(old: Shown, view: DocView | null, pages: PageSummary | null): readonly Part[] {
  const parts: Part[] = ["nodes"];
  if (pages !== old.pages) parts.push("markers");
  if (view !== old.view && issuesKey(view) !== issuesKey(old.view)) parts.push("issues");
  return parts;
}

/** Everything drawn from the view and the layout. */
export function drawShown(doc: PMNode, view: DocView | null, pages: PageSummary | null): DecorationSet {
  return DecorationSet.create(doc, drawAll(doc, view, pages));
}

const sigOf = (d: Decoration) => `${d.from}\n${d.to}\n${(d.spec as { sig?: string }).sig ?? ""}`;

/**
 * The set for a new view or layout, made from the old one: only the decorations that differ are taken
 * out and put in, so the parts of the set (and of the editor) that did not change stay as they were.
 */
function redraw(doc: PMNode, old: DecorationSet, view: DocView | null, pages: PageSummary | null, parts: readonly Part[] = PARTS): DecorationSet {
  const want = drawParts(doc, view, pages, parts);
  const kinds = new Set(parts.flatMap((p) => [...KINDS[p]]));
  const all = old.find();
  const had = parts.length === PARTS.length ? all : all.filter((d) => kinds.has((d.spec as { kind?: string }).kind ?? ""));
  // The parts not drawn again stay as they are.
  const others = parts.length === PARTS.length ? [] : all.filter((d) => !kinds.has((d.spec as { kind?: string }).kind ?? ""));
  const wanted = new Map<string, Decoration>();
  for (const d of want) wanted.set(sigOf(d), d);
  const gone: Decoration[] = [];
  const kept = new Set<string>();
  for (const d of had) {
    const k = sigOf(d);
    if (wanted.has(k) && !kept.has(k)) kept.add(k);
    else gone.push(d);
  }
  const added = want.filter((d) => !kept.has(sigOf(d)));
  if (!gone.length && !added.length) return old;
  if (gone.length + added.length > (want.length + others.length) / 2) return DecorationSet.create(doc, others.length ? [...others, ...want] : want);
  let set = old;
  if (gone.length) set = set.remove(gone);
  if (added.length) set = set.add(doc, added);
  return set;
}

/** The ranges of the final document that the transaction's steps inserted. */
function insertedRanges(tr: Transaction): [number, number][] {
  const maps = tr.mapping.maps;
  const out: [number, number][] = [];
  maps.forEach((map, i) => {
    map.forEach((_a, _b, start, end) => {
      let from = start, to = end;
      for (let j = i + 1; j < maps.length; j++) {
        from = maps[j].map(from, -1);
        to = maps[j].map(to, 1);
      }
      if (to > from) out.push([from, to]);
    });
  });
  return out;
}

function apply(tr: Transaction, value: Shown, state: EditorState): Shown {
  const meta = tr.getMeta(shownKey) as { view?: DocView | null; pages?: PageSummary | null; page?: PageSummary | null } | undefined;
  if (meta) {
    const view = meta.view !== undefined ? meta.view : value.view;
    const newPages = meta.pages !== undefined ? meta.pages : meta.page;
    const pages = newPages !== undefined ? newPages : value.pages;
    // On the document the set was drawn for, only the parts whose inputs changed are drawn again.
    const parts = value.drawnOn === state.doc ? changedParts(value, view, pages) : PARTS;
    return { view, pages, deco: redraw(state.doc, value.deco, view, pages, parts), drawnOn: state.doc };
  }
  if (!tr.docChanged) return value;
  const ranges = insertedRanges(tr);
  // A whole document brought in (a replica's text read anew) is drawn anew.
  const size = state.doc.content.size;
  if (ranges.some(([a, b]) => b - a > size / 2 && b - a > 64)) return { ...value, deco: drawShown(state.doc, value.view, value.pages), drawnOn: state.doc };
  let deco = value.deco.map(tr.mapping, tr.doc);
  for (const [from, to] of ranges) {
    const old = deco.find(from, to, (spec: { kind?: Kind }) => REDRAWN.has(spec.kind ?? "")).filter((d) => d.from >= from && d.to <= to);
    const add: Decoration[] = [];
    drawNodes(state.doc, from, to, value.view, value.pages, add);
    if (old.length) deco = deco.remove(old);
    if (add.length) deco = deco.add(state.doc, add);
  }
  return { ...value, deco };
}

type RefSpec = { kind?: Kind; text?: string; broken?: boolean; why?: string | null };

/** A cross-reference: a span showing what the view says it shows; it never reads the DOM back. */
class XrefView implements NodeView {
  dom: HTMLElement;
  private drawn = "";
  constructor(private node: PMNode, decorations: readonly Decoration[]) {
    this.dom = document.createElement("span");
    this.render(decorations);
  }
  private render(decorations: readonly Decoration[]): void {
    const spec = decorations.find((d) => (d.spec as RefSpec).kind === "ref")?.spec as RefSpec | undefined;
    const text = spec?.text ?? "…", broken = !!spec?.broken, why = spec?.why ?? null;
    const target = String(this.node.attrs.target ?? ""), form = String(this.node.attrs.form ?? "number");
    const external = typeof this.node.attrs.doc === "string" && !!this.node.attrs.doc;
    const key = JSON.stringify([text, broken, why, target, form, external]);
    if (key === this.drawn) return;
    this.drawn = key;
    // Only what differs is written: a new numbering changes the text alone, and the browser then restyles
    // nothing and lays out the line again.
    const dom = this.dom;
    const className = "xref" + (broken ? " broken" : "") + (external ? " external" : "");
    if (dom.className !== className) dom.className = className;
    setAttr(dom, "data-target", target);
    setAttr(dom, "data-form", form);
    setTitle(dom, broken && why ? why : null);
    const only = dom.firstChild;
    if (only && only === dom.lastChild && only.nodeType === 3) {
      if ((only as Text).data !== text) (only as Text).data = text;
    } else dom.textContent = text;
  }
  update(node: PMNode, decorations: readonly Decoration[]): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render(decorations);
    return true;
  }
  ignoreMutation(): boolean {
    return true;
  }
}

/** The computed view's plugin; `setShown` gives it a new view, a new layout or both. */
export function shownPlugin(): Plugin<Shown> {
  return new Plugin<Shown>({
    key: shownKey,
    state: {
      init: (_c, state: EditorState) => ({ view: null, pages: null, deco: drawShown(state.doc, null, null), drawnOn: state.doc }),
      apply: (tr, value, _old, state) => apply(tr, value, state),
    },
    props: {
      decorations: (state) => shownKey.getState(state)?.deco,
      nodeViews: {
        xref: (node, _view: EditorView, _getPos, decorations) => new XrefView(node, decorations),
      },
    },
  });
}

/** Hands a new view and/or layout to the editor, outside the undo history. */
export function setShown(view: EditorView, what: { view?: DocView | null; pages?: PageSummary | null }): void {
  view.dispatch(view.state.tr.setMeta(shownKey, what).setMeta("addToHistory", false));
}

/** The plugin's state. */
export function shown(state: EditorState): Shown | null {
  return shownKey.getState(state) ?? null;
}

/** The latest document view received from the core, if any. */
export function docViewOf(state: EditorState): DocView | null {
  return shownKey.getState(state)?.view ?? null;
}

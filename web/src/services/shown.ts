// The computed view's plugin: clause numbers, list labels, reference texts and page markers from the core.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView, type NodeView } from "prosemirror-view";
import { idIndex, locksOf, numberOf, placeRange, refShown, type DocView, type PageSummary, type RefShown } from "./docview";

export interface ShownState {
  view: DocView | null;
  page: PageSummary | null;
  decorations: DecorationSet;
}

export const shownKey = new PluginKey<ShownState>("ov-shown");

function draw(doc: PMNode, view: DocView | null, page: PageSummary | null): DecorationSet {
  const decos: Decoration[] = [];
  const breaks = new Set(page?.breaks ?? []);
  const { locked, broken } = locksOf(view);
  const labels = view?.labels ?? {};
  doc.descendants((node, pos) => {
    const id = node.attrs.id as string | undefined;
    const name = node.type.name;
    if (name === "clause" && id) {
      const num = numberOf(view, id);
      if (num) {
        decos.push(Decoration.widget(pos + 2, () => {
          const s = document.createElement("span");
          s.className = "clause-num";
          s.textContent = num;
          return s;
        }, { side: -1, key: `num-${id}-${num}`, ignoreSelection: true }));
      }
      if (locked.has(id)) {
        const isBroken = broken.has(id);
        decos.push(Decoration.node(pos, pos + node.nodeSize, { class: isBroken ? "locked broken" : "locked", "data-lock": isBroken ? "Lock broken" : "Locked" }));
      }
    } else if (name === "list_item" && id && labels[id]) {
      decos.push(Decoration.node(pos, pos + node.nodeSize, { "data-label": labels[id] }));
    } else if (name === "footnote" && id && numberOf(view, id)) {
      decos.push(Decoration.node(pos, pos + node.nodeSize, { "data-num": numberOf(view, id) }));
    } else if (name === "xref") {
      const shown: RefShown = typeof node.attrs.doc === "string" && node.attrs.doc
        ? { text: typeof node.attrs.shown === "string" && node.attrs.shown ? node.attrs.shown : "…", broken: false, why: null }
        : refShown(view, node.attrs.target, node.attrs.form);
      decos.push(Decoration.node(pos, pos + node.nodeSize, {}, { shown }));
    }
    if (id && breaks.has(id) && node.isBlock) decos.push(Decoration.node(pos, pos + node.nodeSize, { class: "page-start" }));
    return true;
  });
  // The lint's issues as underlines; a broken reference is drawn by its own node view.
  const issues = Array.isArray(view?.issues) ? view.issues : [];
  if (issues.length) {
    const index = idIndex(doc);
    for (const issue of issues) {
      if (issue?.kind === "broken_reference") continue;
      const r = placeRange(doc, issue?.at, index);
      if (!r || r.from >= r.to) continue;
      decos.push(Decoration.inline(r.from, r.to, { class: `issue ${issue.severity}`, title: String(issue.message ?? "") }));
    }
  }
  return DecorationSet.create(doc, decos);
}

function insertsXref(tr: Transaction): boolean {
  let found = false;
  for (const step of tr.steps) {
    const slice = (step as unknown as { slice?: { content: { descendants: (f: (n: PMNode) => boolean) => void } } }).slice;
    slice?.content.descendants((n) => {
      if (n.type.name === "xref") found = true;
      return !found;
    });
    if (found) break;
  }
  return found;
}

class XrefView implements NodeView {
  dom: HTMLElement;
  constructor(private node: PMNode, decorations: readonly Decoration[]) {
    this.dom = document.createElement("span");
    this.dom.className = "xref";
    this.render(decorations);
  }
  private render(decorations: readonly Decoration[]): void {
    const shown = (decorations.find((d) => (d.spec as { shown?: RefShown }).shown !== undefined)?.spec as { shown?: RefShown } | undefined)?.shown;
    this.dom.setAttribute("data-target", String(this.node.attrs.target ?? ""));
    this.dom.setAttribute("data-form", String(this.node.attrs.form ?? "number"));
    this.dom.className = "xref";
    this.dom.classList.toggle("broken", !!shown?.broken);
    this.dom.classList.toggle("external", typeof this.node.attrs.doc === "string" && !!this.node.attrs.doc);
    if (shown?.broken && shown.why) this.dom.title = shown.why;
    else this.dom.removeAttribute("title");
    this.dom.textContent = shown?.text ?? "…";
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

/** The computed view's plugin; a transaction with meta { view?, page? } on its key replaces them. */
export function shownPlugin(): Plugin<ShownState> {
  return new Plugin<ShownState>({
    key: shownKey,
    state: {
      init: (_c, state: EditorState) => ({ view: null, page: null, decorations: draw(state.doc, null, null) }),
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(shownKey) as { view?: DocView; page?: PageSummary } | undefined;
        if (meta) {
          const view = meta.view !== undefined ? meta.view : value.view;
          const page = meta.page !== undefined ? meta.page : value.page;
          return { view, page, decorations: draw(state.doc, view, page) };
        }
        if (!tr.docChanged) return value;
        if (insertsXref(tr)) return { ...value, decorations: draw(state.doc, value.view, value.page) };
        return { ...value, decorations: value.decorations.map(tr.mapping, tr.doc) };
      },
    },
    props: {
      decorations: (state) => shownKey.getState(state)?.decorations,
      nodeViews: {
        xref: (node, _view: EditorView, _getPos, decorations) => new XrefView(node, decorations),
      },
    },
  });
}

/** The latest document view received from the core, if any. */
export function docViewOf(state: EditorState): DocView | null {
  return shownKey.getState(state)?.view ?? null;
}

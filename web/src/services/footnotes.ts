// The open footnote: the one holding the cursor (or selected whole) shows its text; clicks on a
// footnote's number select it whole.
// Each footnote's number, in document order (a footnote inside a footnote counts right after the one
// holding it), is the attribute "data-fn" that the style sheet shows: a counter in the style sheet would
// keep the paragraphs out of the browser's containment of off-screen content (typing in a long contract
// would then walk all of it).
import type { Node as PMNode } from "prosemirror-model";
import { NodeSelection, Plugin, PluginKey, TextSelection, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

export const footnoteNumbersKey = new PluginKey<DecorationSet>("ov-footnote-numbers");

/** The footnotes' numbers as node decorations over the whole document. */
export function footnoteNumbers(doc: PMNode): DecorationSet {
  const decos: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === "footnote") decos.push(Decoration.node(pos, pos + node.nodeSize, { "data-fn": String(decos.length + 1) }));
    return node.isBlock || node.type.name === "footnote";
  });
  return DecorationSet.create(doc, decos);
}

/** Whether a footnote lies wholly inside [from, to) of the document. */
function holdsFootnote(doc: PMNode, from: number, to: number): boolean {
  let found = false;
  if (to <= from) return false;
  doc.nodesBetween(from, to, (node, pos) => {
    if (found) return false;
    if (node.type.name === "footnote" && pos >= from && pos + node.nodeSize <= to) found = true;
    return !found && (node.isBlock || node.type.name === "footnote");
  });
  return found;
}

/** The numbers after a transaction: mapped, unless it added or removed a footnote. */
function nextNumbers(tr: Transaction, numbers: DecorationSet): DecorationSet {
  if (!tr.docChanged) return numbers;
  const start = tr.before.content.findDiffStart(tr.doc.content);
  if (start === null) return numbers.map(tr.mapping, tr.doc);
  const end = tr.before.content.findDiffEnd(tr.doc.content)!;
  let endA = end.a, endB = end.b;
  const overlap = start - Math.min(endA, endB);
  if (overlap > 0) {
    endA += overlap;
    endB += overlap;
  }
  if (holdsFootnote(tr.before, start, endA) || holdsFootnote(tr.doc, start, endB)) return footnoteNumbers(tr.doc);
  return numbers.map(tr.mapping, tr.doc);
}

/** The open-footnote plugin. */
export function openFootnotePlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: footnoteNumbersKey,
    state: {
      init: (_config, state) => footnoteNumbers(state.doc),
      apply: (tr, numbers) => nextNumbers(tr, numbers),
    },
    props: {
      decorations(state) {
        const numbers = footnoteNumbersKey.getState(state) ?? DecorationSet.empty;
        const sel = state.selection;
        if (sel instanceof NodeSelection && sel.node.type.name === "footnote") {
          return numbers.add(state.doc, [Decoration.node(sel.from, sel.to, { class: "open" })]);
        }
        const $from = sel.$from;
        for (let d = $from.depth; d > 0; d--) {
          if ($from.node(d).type.name === "footnote") {
            const pos = $from.before(d);
            return numbers.add(state.doc, [Decoration.node(pos, pos + $from.node(d).nodeSize, { class: "open" })]);
          }
        }
        return numbers;
      },
      handleClickOn(view, _pos, node, nodePos, event, direct) {
        if (node.type.name !== "footnote" || !direct) return false;
        const target = event.target as HTMLElement | null;
        if (target && target.closest(".fn-body")) return false;
        view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, nodePos)));
        return true;
      },
      handleTextInput(view, _from, _to, text) {
        const sel = view.state.selection;
        if (!(sel instanceof NodeSelection) || sel.node.type.name !== "footnote") return false;
        const tr = view.state.tr.insertText(text, sel.to);
        tr.setSelection(TextSelection.create(tr.doc, sel.to + text.length));
        view.dispatch(tr);
        return true;
      },
    },
  });
}

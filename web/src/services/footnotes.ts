// The open footnote: the one holding the cursor (or selected whole) shows its text; clicks on a
// footnote's number select it whole.
// The numbers the style sheet shows, counted by the page: each footnote's number in document order (a
// footnote inside a footnote counts right after the one holding it) as "data-fn", and each clause's number
// ("3.2": its place among the clauses beside it, after its parents' numbers) as "data-cn". Counters in the
// style sheet would do the same, but they keep the browser from containing the content that is off
// screen, and typing in a long contract would then walk all of it. The core's numbers, once its view has
// arrived, are drawn over these (see the computed view's plugin).
import type { Node as PMNode } from "prosemirror-model";
import { NodeSelection, Plugin, PluginKey, TextSelection, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

export const footnoteNumbersKey = new PluginKey<DecorationSet>("ov-footnote-numbers");

const COUNTED = new Set(["footnote", "clause"]);

/** The counted numbers of footnotes and clauses, as node decorations over the whole document. */
export function footnoteNumbers(doc: PMNode): DecorationSet {
  const decos: Decoration[] = [];
  let footnotes = 0;
  const walk = (parent: PMNode, offset: number, prefix: string): void => {
    let clauses = 0;
    parent.forEach((node, at) => {
      const pos = offset + at;
      let inner = prefix;
      if (node.type.name === "clause") {
        inner = prefix ? `${prefix}.${++clauses}` : `${++clauses}`;
        decos.push(Decoration.node(pos, pos + node.nodeSize, { "data-cn": inner }));
      } else if (node.type.name === "footnote") {
        decos.push(Decoration.node(pos, pos + node.nodeSize, { "data-fn": String(++footnotes) }));
      }
      if (!node.isLeaf && !node.isText) walk(node, pos + 1, inner);
    });
  };
  walk(doc, 0, "");
  return DecorationSet.create(doc, decos);
}

/** The footnotes and clauses of the document that overlap [from, to], with their positions. */
function countedIn(doc: PMNode, from: number, to: number): { pos: number; size: number }[] {
  const out: { pos: number; size: number }[] = [];
  doc.nodesBetween(from, Math.max(from, to), (node, pos) => {
    if (COUNTED.has(node.type.name)) out.push({ pos, size: node.nodeSize });
    return !node.isText;
  });
  return out;
}

/**
 * The numbers after a transaction: mapped, unless the change added, removed or moved a footnote or a
 * clause (the changed region holds another number of them, or one the mapped numbers do not cover).
 */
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
  const before = countedIn(tr.before, start, endA), after = countedIn(tr.doc, start, endB);
  if (before.length !== after.length) return footnoteNumbers(tr.doc);
  const mapped = numbers.map(tr.mapping, tr.doc);
  for (const { pos, size } of after) {
    if (!mapped.find(pos, pos + size, () => true).some((d) => d.from === pos && d.to === pos + size)) return footnoteNumbers(tr.doc);
  }
  return mapped;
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

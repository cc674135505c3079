// The open footnote: the one holding the cursor (or selected whole) shows its text, and so do the footnotes
// around it; clicks on a footnote's number select it whole.
import { NodeSelection, Plugin, TextSelection } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

/** The open-footnote plugin. */
export function openFootnotePlugin(): Plugin {
  return new Plugin({
    props: {
      decorations(state) {
        const sel = state.selection;
        const open: Decoration[] = [];
        if (sel instanceof NodeSelection && sel.node.type.name === "footnote") {
          open.push(Decoration.node(sel.from, sel.to, { class: "open" }));
        }
        // Every footnote around the cursor: a collapsed one would hide the open one inside it.
        const $from = sel.$from;
        for (let d = $from.depth; d > 0; d--) {
          if ($from.node(d).type.name === "footnote") {
            const pos = $from.before(d);
            open.push(Decoration.node(pos, pos + $from.node(d).nodeSize, { class: "open" }));
          }
        }
        return open.length ? DecorationSet.create(state.doc, open) : null;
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

// How footnotes open and take the cursor in the draft: the footnote holding the cursor (or selected whole)
// is open, and so are the footnotes around it; a click on a footnote's number selects it whole, a click in
// its text area puts the cursor in its text; typing over a footnote selected whole types after it.
import type { Node as PMNode } from "prosemirror-model";
import { NodeSelection, Plugin, TextSelection, type EditorState } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";

/** The footnote drawn by an element, with its position. */
function footnoteOf(view: EditorView, el: Element): { pos: number; node: PMNode } | null {
  const desc = (el as unknown as { pmViewDesc?: { posBefore?: number; node?: PMNode } }).pmViewDesc;
  const pos = desc?.posBefore;
  if (typeof pos !== "number") return null;
  const node = view.state.doc.nodeAt(pos);
  return node && node.type.name === "footnote" ? { pos, node } : null;
}

/** A key press that types one character: Alt and AltGr combinations count, Control and Command do not. */
function typesCharacter(e: KeyboardEvent): boolean {
  if (e.ctrlKey && !e.getModifierState?.("AltGraph")) return false;
  if (e.metaKey || e.isComposing) return false;
  return [...e.key].length === 1 && e.key !== "\n" && e.key !== "\r";
}

function openSet(state: EditorState): DecorationSet | null {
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
}

/** The open-footnote plugin. */
export function openFootnotePlugin(): Plugin {
  return new Plugin({
    props: {
      decorations: openSet,
      handleDOMEvents: {
        mousedown(view, event) {
          const target = event.target as Element | null;
          if (!target || event.button !== 0 || typeof target.closest !== "function") return false;
          const fnEl = target.closest(".footnote");
          if (!fnEl || !view.dom.contains(fnEl)) return false;
          const fn = footnoteOf(view, fnEl);
          if (!fn) return false;
          const body = target.closest(".fn-body");
          if (target === fnEl || !body || !fnEl.contains(body)) {
            // The number: the footnote is selected whole.
            event.preventDefault();
            view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, fn.pos)));
            view.focus();
            return true;
          }
          if (target !== body) return false;
          // The text area's padding, or the hint of an empty note: the cursor into the text, within it.
          event.preventDefault();
          const first = fn.pos + 2, last = fn.pos + fn.node.nodeSize - 2;
          const empty = fn.node.textContent.length === 0 && fn.node.childCount === 1;
          const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos ?? last;
          const pos = empty ? last : Math.min(last, Math.max(first, at));
          view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
          view.focus();
          return true;
        },
        dblclick(view, event) {
          const target = event.target as Element | null;
          if (!target || typeof target.closest !== "function" || !target.classList?.contains("footnote")) return false;
          const fn = footnoteOf(view, target);
          if (!fn) return false;
          event.preventDefault();
          view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, fn.pos)));
          return true;
        },
      },
      handleKeyDown(view, event) {
        const sel = view.state.selection;
        if (!typesCharacter(event)) return false;
        if (sel instanceof NodeSelection && sel.node.type.name === "footnote") {
          // Typing over a footnote selected whole types after it: only Delete and Backspace remove it.
          event.preventDefault();
          const tr = view.state.tr.insertText(event.key, sel.to);
          view.dispatch(tr.setSelection(TextSelection.create(tr.doc, sel.to + event.key.length)).scrollIntoView());
          return true;
        }
        // An empty footnote paragraph: the browser would type into the text before the footnote.
        if (sel.empty && sel.$from.parent.type.name === "paragraph" && sel.$from.parent.content.size === 0 && sel.$from.depth > 1 &&
          sel.$from.node(sel.$from.depth - 1).type.name === "footnote") {
          event.preventDefault();
          view.dispatch(view.state.tr.insertText(event.key, sel.from).scrollIntoView());
          return true;
        }
        return false;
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

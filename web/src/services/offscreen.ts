// Content out of sight. The style sheet lets the browser skip the style, layout, painting and text of
// top-level clauses that are off screen (content-visibility), so that typing in a long contract costs
// about what it costs in a short one: the browser's editing code then walks only what is rendered. The
// skipped clauses need two things from the view, both drawn here as attributes of top-level blocks:
//
// - Footnote numbers. The containment scopes counters to the clause, so the document's footnote counter
//   can neither carry into a clause nor count what is inside it. Each top-level clause therefore carries the
//   number of footnotes before it ("--fn-in"), from which its body starts the counter again, and each other
//   top-level block that holds footnotes carries the same count ("--fn-set"), to which it sets the counter.
//   Every footnote is still counted and drawn by the style sheet's counter, in document order. Clause
//   numbers need nothing: a clause's own increment is not scoped by its own containment, and its body
//   opens the sub-clause scope.
// - The selection. The top-level blocks holding the selection's anchor and head, and the block before and
//   after each, carry the class "ov-near", which keeps them rendered. The class is set in the same view
//   update that sets the selection, so no engine is ever asked to put the caret into a skipped clause. The
//   first and the last block are always rendered, for the keys that go to the document's ends.
//
// A clause that was never rendered takes the height the page estimates from its text ("--cv-h", in em);
// once rendered, the browser keeps its real height.
import type { Node as PMNode } from "prosemirror-model";
import type { EditorState } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

/** The class of the top-level blocks that stay rendered because the selection is in or beside them. */
export const NEAR_CLASS = "ov-near";
/** The class of a footnote that holds footnotes. */
export const HOLDER_CLASS = "fn-holder";

// A clause's text column on a sheet at its full width is 33.35em wide (47.5em less the margins and the
// number column); at 16px Liberation Serif a line holds about 78 characters and is 1.55em high;
// paragraphs are .6em apart, a title .3em above its text. A narrower window wraps sooner: the browser
// corrects the height when the clause is first drawn.
const CHARS_PER_LINE = 78;
const LINE_EM = 1.55;
const BLOCK_GAP_EM = 0.6;
const TITLE_EM = 1.85;

const footnoteCounts = new WeakMap<PMNode, number>();
// Per top-level block: the footnotes in it that hold footnotes, by their place inside the block.
const holdersOf = new WeakMap<PMNode, { from: number; to: number; nested: number }[]>();
const heights = new WeakMap<PMNode, number>();

/** The footnotes inside a node, footnotes inside footnotes included. */
export function footnotesIn(node: PMNode): number {
  let n = footnoteCounts.get(node);
  if (n === undefined) {
    n = 0;
    node.descendants((child) => {
      if (child.type.name === "footnote") n!++;
      return !child.isText;
    });
    footnoteCounts.set(node, n);
  }
  return n;
}

/** The footnotes inside a block that hold footnotes themselves: where they are and how many they hold. */
function holders(block: PMNode): { from: number; to: number; nested: number }[] {
  let out = holdersOf.get(block);
  if (out === undefined) {
    out = [];
    if (footnotesIn(block) > 1) {
      block.descendants((child, pos) => {
        if (child.type.name === "footnote" && footnotesIn(child) > 0) out!.push({ from: pos + 1, to: pos + 1 + child.nodeSize, nested: footnotesIn(child) });
        return !child.isText;
      });
    }
    holdersOf.set(block, out);
  }
  return out;
}

/** About how high (in em) a clause draws: its text blocks' lines and the gaps between blocks. */
export function estimatedHeight(clause: PMNode): number {
  let h = heights.get(clause);
  if (h === undefined) {
    let em = 0;
    clause.descendants((child) => {
      if (child.type.name === "footnote") return false;
      if (child.type.name === "clause_heading") {
        em += TITLE_EM;
        return false;
      }
      if (child.isTextblock) {
        // A guess (table cells wrap sooner but sit side by side): the browser corrects it when the box
        // is first drawn.
        let chars = 0;
        child.forEach((inline) => {
          // A collapsed footnote shows only its number.
          chars += inline.isText ? inline.text!.length : 1;
        });
        em += Math.max(1, Math.ceil(chars / CHARS_PER_LINE)) * LINE_EM + BLOCK_GAP_EM;
        return false;
      }
      return true;
    });
    h = Math.max(1, Math.round(em));
    heights.set(clause, h);
  }
  return h;
}

/**
 * The indices of the top-level blocks that must stay rendered for the selection: those at and beside its
 * anchor and head, and the first and the last block, where Ctrl+Home and Ctrl+End go (chromium puts the
 * caret at the start of a skipped last block instead of its end).
 */
export function nearBlocks(state: EditorState): Set<number> {
  const count = state.doc.childCount;
  const out = new Set<number>([0, Math.max(0, count - 1)]);
  for (const $p of [state.selection.$anchor, state.selection.$head]) {
    // At the top level itself (a gap cursor, a whole block selected) the index is that of the block
    // after the position, and the one before counts as well.
    const at = $p.index(0);
    for (const i of [at - 1, at, at + 1]) if (i >= 0 && i < count) out.add(i);
  }
  return out;
}

/** The attributes of the top-level blocks and of the footnotes that hold footnotes, as node decorations. */
export function offscreenSet(state: EditorState, near: Set<number> = nearBlocks(state)): DecorationSet {
  const decos: Decoration[] = [];
  let footnotes = 0;
  state.doc.forEach((node, offset, index) => {
    const inside = footnotesIn(node);
    // A collapsed footnote hides its text, footnotes in it included, and what is hidden counts for no
    // counter: after such a footnote the style sheet counts those it holds ("--fn-held").
    for (const h of holders(node)) {
      decos.push(Decoration.node(offset + h.from, offset + h.to, { class: HOLDER_CLASS, style: `--fn-held: footnote ${h.nested}` }));
    }
    if (node.type.name === "clause") {
      const isNear = near.has(index);
      let style = `--fn-in: ${footnotes}`;
      if (!isNear) style += `; --cv-h: ${estimatedHeight(node)}em`;
      decos.push(Decoration.node(offset, offset + node.nodeSize, isNear ? { style, class: NEAR_CLASS } : { style }));
    } else if (inside > 0) {
      decos.push(Decoration.node(offset, offset + node.nodeSize, { style: `--fn-set: ${footnotes}` }));
    }
    footnotes += inside;
  });
  return DecorationSet.create(state.doc, decos);
}

/**
 * The view's decorations for content out of sight: a function of the state that answers the same set
 * while neither the document nor the blocks near the selection change.
 */
export function offscreenDecorations(): (state: EditorState) => DecorationSet {
  let doc: PMNode | null = null;
  let near = "";
  let set = DecorationSet.empty;
  return (state) => {
    const nowNear = nearBlocks(state);
    const key = [...nowNear].join(",");
    if (state.doc !== doc || key !== near) {
      set = offscreenSet(state, nowNear);
      doc = state.doc;
      near = key;
    }
    return set;
  };
}

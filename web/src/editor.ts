// The draft view: one editor on the page's schema, kept in step with the page's CRDT replica.
import { baseKeymap } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { keymap } from "prosemirror-keymap";
import { Node as PMNode } from "prosemirror-model";
import { EditorState, Plugin, Selection, TextSelection, type Command, type Transaction } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { checkIdsAhead, fixIds, idPlugin } from "./model/ids";
import { docFromReplica, dropInlineNodeMarks, hasCrdt, newReplica, syncPlugin, syncToReplica, syncTypeOf, type Mapping } from "./model/replica";
import type { CrdtDoc } from "./model/crdt-api";
import { clipboardSerializer, schema } from "./model/schema";
import { CLIPBOARD_MARKER, sanitizeHtml } from "./paste";
import { sampleDoc } from "./sample";
import { cleanCopy, contextOf, onCopy, onPaste } from "./services/copy";
import { commentsPlugin } from "./services/comments";
import { findPlugin } from "./services/find";
import { openFootnotePlugin } from "./services/footnotes";
import { Building, offscreenDecorations, Painter, painterPlugin, usePainter } from "./services/offscreen";
import { boundPlugin } from "./services/bound";
import { HeldColours } from "./services/heldcolours";
import { lockPlugin } from "./services/locks";
import { reviewPlugin } from "./services/review";
import { shownPlugin } from "./services/shown";
import { termPlugin } from "./services/term";
import { clearFormatting, toggleFormat } from "./format";
import { setAlign } from "./paragraph";
import { insertFootnote, jumpTo, moveClause, newClause, indentClause, outdentClause } from "./commands";
import { moveTableCell, tableBarPlugin, tableContext } from "./tables";

export { schema };

/** The built-in sample contract. */
export const sample: PMNode = sampleDoc(schema);

function inClauseTitle(state: EditorState): boolean {
  return state.selection.$from.parent.type.name === "clause_heading";
}

function tabCommand(dir: 1 | -1): Command {
  return (state, dispatch) => {
    if (tableContext(state)) return moveTableCell(dir)(state, dispatch);
    if (inClauseTitle(state)) return (dir === 1 ? indentClause : outdentClause)(state, dispatch);
    return false;
  };
}

/**
 * Ctrl+Home and Ctrl+End: the first or last place where text can be typed, with Shift the selection
 * stretched there. The editor does it rather than the browser: WebKitGTK leaves the cursor where it is
 * when the document ends with content that cannot be edited (the signature block's signatory lines).
 */
export function toDocumentEdge(dir: 1 | -1, extend: boolean): Command {
  return (state, dispatch) => {
    const doc = state.doc;
    const edge = Selection.findFrom(doc.resolve(dir > 0 ? doc.content.size : 0), -dir, true) ?? (dir > 0 ? Selection.atEnd(doc) : Selection.atStart(doc));
    const sel = extend ? TextSelection.between(state.selection.$anchor, edge.$head) : edge;
    if (dispatch) dispatch(state.tr.setSelection(sel).scrollIntoView());
    return true;
  };
}

/** The editor's key map. */
export const editorKeys: { [key: string]: Command } = {
  "Mod-Home": toDocumentEdge(-1, false),
  "Mod-End": toDocumentEdge(1, false),
  "Shift-Mod-Home": toDocumentEdge(-1, true),
  "Shift-Mod-End": toDocumentEdge(1, true),
  "Mod-z": undo,
  "Shift-Mod-z": redo,
  "Mod-y": redo,
  "Mod-b": toggleFormat("strong"),
  "Mod-i": toggleFormat("em"),
  "Mod-u": toggleFormat("underline"),
  "Mod-\\": clearFormatting,
  "Mod-l": setAlign("left"),
  "Mod-e": setAlign("center"),
  "Mod-r": setAlign("right"),
  "Mod-j": setAlign("justify"),
  "Mod-Alt-f": insertFootnote,
  "Mod-Enter": newClause,
  "Alt-Shift-ArrowUp": moveClause("up"),
  "Alt-Shift-ArrowDown": moveClause("down"),
  Tab: tabCommand(1),
  "Shift-Tab": tabCommand(-1),
};

function propsPlugin(): Plugin {
  const serializer = clipboardSerializer({ ...CLIPBOARD_MARKER });
  return new Plugin({
    props: {
      transformPastedHTML: (html) => sanitizeHtml(html),
      clipboardSerializer: serializer,
      clipboardTextSerializer: (slice, view) => cleanCopy(slice.content, contextOf(view.state)).text,
      handleDOMEvents: {
        copy: (view, e) => onCopy(view, e as ClipboardEvent, false),
        cut: (view, e) => onCopy(view, e as ClipboardEvent, true),
        paste: (view, e) => onPaste(view, e as ClipboardEvent),
      },
      handleClickOn(view, _pos, node, _nodePos, event) {
        if (node.type.name !== "xref" || !event.altKey || node.attrs.doc !== null) return false;
        return typeof node.attrs.target === "string" && jumpTo(view, node.attrs.target);
      },
    },
  });
}

/** The editor's plugins, in order; the binding's sync plugin follows them when a replica is attached. */
export function editorPlugins(replica?: CrdtDoc): Plugin[] {
  return [
    idPlugin(),
    history(),
    shownPlugin(),
    reviewPlugin(replica),
    lockPlugin(),
    commentsPlugin(),
    termPlugin(),
    findPlugin(),
    openFootnotePlugin(),
    tableBarPlugin(),
    propsPlugin(),
    keymap(editorKeys),
    keymap(baseKeymap),
    painterPlugin(),
    boundPlugin(),
  ];
}

/** An editor state on a document from outside: ids repaired first, out of the undo history. */
export function createState(doc: PMNode = sample, replica?: { doc: CrdtDoc; mapping: Mapping }): EditorState {
  let state = EditorState.create({ doc, plugins: editorPlugins(replica?.doc) });
  const fix = fixIds(state.doc, state.tr);
  if (fix) state = state.apply(fix.setMeta("addToHistory", false));
  if (!replica) return state;
  // The replica holds marks on text only; a document from outside loses the others before it is mirrored.
  const marks = dropInlineNodeMarks(state.tr);
  if (marks.docChanged) state = state.apply(marks.setMeta("addToHistory", false));
  syncToReplica(replica.doc, replica.mapping, state);
  replica.doc.commit();
  return state.reconfigure({ plugins: [...editorPlugins(replica.doc), syncPlugin(replica.doc, replica.mapping)] });
}

/**
 * An editor state on a replica that already holds a document (a document opened from the core): the
 * replica's tree is read once, and the binding starts from the table of containers that reading made.
 */
export function stateFromReplica(replica: CrdtDoc): EditorState {
  const mapping: Mapping = new Map();
  const doc = docFromReplica(replica, schema, mapping);
  return EditorState.create({ doc, plugins: [...editorPlugins(replica), syncPlugin(replica, mapping)] });
}

const buildings = new WeakMap<EditorView, Building>();

/** Builds at once every block of the view still waiting to be drawn, for what reads the whole drawing. */
export function buildAll(view: EditorView): void {
  buildings.get(view)?.buildAll();
}

/** How the view's opening went: settles when every block is drawn, with the milliseconds that took. */
export function building(view: EditorView): { done: Promise<void>; left: () => number; builtIn: () => number | null } {
  const b = buildings.get(view);
  return { done: b?.done ?? Promise.resolve(), left: () => b?.left ?? 0, builtIn: () => b?.builtIn ?? 0 };
}

/** The transaction, kept out of the undo history when it is the binding's synchronisation. */
export function stripSyncHistory(tr: Transaction): Transaction {
  return syncTypeOf(tr) ? tr.setMeta("addToHistory", false) : tr;
}

/**
 * Creates the editor in the element, on a document (default: the built-in sample) or on a replica.
 * Without a loaded CRDT library there is no replica and the editor runs on its own.
 */
export function createEditor(mount: HTMLElement, source?: PMNode | CrdtDoc): { view: EditorView; replica: CrdtDoc | null } {
  let replica: CrdtDoc | null = null;
  let state: EditorState;
  if (source && !(source instanceof PMNode)) {
    replica = source;
    state = stateFromReplica(replica);
  } else if (hasCrdt()) {
    replica = newReplica(schema);
    state = createState(source ?? sample, { doc: replica, mapping: new Map() });
  } else {
    state = createState(source ?? sample);
  }
  // A long document draws its first screens now and the rest in slices (services/offscreen.ts).
  const blocks = new Building();
  blocks.plan(state.doc, window.innerHeight || 800, parseFloat(getComputedStyle(mount).fontSize) || 16);
  // A theme change holds the clauses far out of sight on their colours a moment (services/heldcolours.ts).
  const held = new HeldColours();
  const view: EditorView = new EditorView(mount, {
    state,
    attributes: { spellcheck: "false" },
    // Not a plugin: how the view draws what is out of sight, not part of the editor's state. The top-level
    // clauses' own attributes are written by the view's painter, not by decorations.
    decorations: offscreenDecorations(blocks, held, true),
    nodeViews: blocks.nodeViews(true),
    dispatchTransaction(tr) {
      view.updateState(view.state.apply(stripSyncHistory(tr)));
    },
  });
  buildings.set(view, blocks);
  usePainter(view, new Painter(view, blocks, held));
  // Focus given back to the editor while the page's selection stands elsewhere (in a dialog's field that was
  // then removed, say) would leave the caret nowhere: keys typed before a click moved it would be lost.
  // The editor's own selection is put back into the text.
  view.dom.addEventListener("focus", () => {
    const sel = view.dom.ownerDocument.getSelection();
    if (sel && sel.rangeCount > 0 && view.dom.contains(sel.anchorNode)) return;
    view.focus();
  });
  held.attach(view);
  blocks.start(view);
  // Once every block is drawn, the ids are checked in slices ahead of the first edit.
  void blocks.done.then(() => {
    const doc = view.state.doc;
    return checkIdsAhead(doc, { wanted: () => view.state.doc === doc && !view.isDestroyed });
  });
  return { view, replica };
}

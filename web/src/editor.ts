// The draft view: one editor on the page's schema, kept in step with the page's CRDT replica.
import { baseKeymap } from "prosemirror-commands";
import { history, redo, undo } from "prosemirror-history";
import { keymap } from "prosemirror-keymap";
import { Node as PMNode } from "prosemirror-model";
import { EditorState, Plugin, Selection, type Command, type Transaction } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { fixIds, idPlugin } from "./model/ids";
import { docFromReplica, dropInlineNodeMarks, hasCrdt, newReplica, syncPlugin, syncToReplica, syncTypeOf, type Mapping } from "./model/replica";
import type { CrdtDoc } from "./model/crdt-api";
import { clipboardSerializer, schema } from "./model/schema";
import { CLIPBOARD_MARKER, sanitizeHtml } from "./paste";
import { sampleDoc } from "./sample";
import { cleanCopy, contextOf, onCopy, onPaste } from "./services/copy";
import { commentsPlugin } from "./services/comments";
import { findPlugin } from "./services/find";
import { openFootnotePlugin } from "./services/footnotes";
import { offscreenDecorations } from "./services/offscreen";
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

/** The editor's key map. */
export const editorKeys: { [key: string]: Command } = {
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

/** An editor state on a replica that already holds a document (a document opened from the core). */
export function stateFromReplica(replica: CrdtDoc): EditorState {
  const doc = docFromReplica(replica, schema);
  return EditorState.create({ doc, plugins: [...editorPlugins(replica), syncPlugin(replica, new Map())] });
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
  const view: EditorView = new EditorView(mount, {
    state,
    attributes: { spellcheck: "false" },
    // Not a plugin: how the view draws what is out of sight, not part of the editor's state.
    decorations: offscreenDecorations(),
    dispatchTransaction(tr) {
      view.updateState(view.state.apply(stripSyncHistory(tr)));
    },
  });
  // The binding fills the editor over the whole document, which leaves the cursor at its end.
  setTimeout(() => {
    if (view.isDestroyed) return;
    view.dispatch(view.state.tr.setSelection(Selection.atStart(view.state.doc)).setMeta("addToHistory", false));
  }, 0);
  return { view, replica };
}

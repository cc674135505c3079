// The page's start-up and its command runner.
import type { EditorView } from "prosemirror-view";
import { redo, undo } from "prosemirror-history";
import type { Command } from "prosemirror-state";
import { createEditor } from "./editor";
import { newReplica } from "./model/replica";
import { schema } from "./model/schema";
import type { CrdtDoc } from "./model/crdt-api";
import { clearFormatting, FORMATS, setHighlight, setStyle, toggleFormat, type Format } from "./format";
import { ALIGNS, setAlign } from "./paragraph";
import { indentClause, insertFootnote, moveClause, newClause, outdentClause } from "./commands";
import { insertTable } from "./tables";
import { insertTableDialog, paragraphDialog } from "./dialogs";

/** What the page needs of its link to the core. */
export interface CoreLink {
  /** This installation's author, from the core command "author". */
  author(): Promise<{ peer: string; name: string } | null>;
  /** The document's snapshot, from the core command "doc_open". */
  docOpen(): Promise<Uint8Array>;
}

let core: CoreLink | null = null;

/** This installation's author, or nothing in a page without a core. */
export async function author(): Promise<{ peer: string; name: string } | null> {
  return core ? core.author() : null;
}

/** Starts the page: on the core's document when there is a core, else on the built-in sample. */
export async function start(mount: HTMLElement, link: CoreLink | null = null): Promise<{ view: EditorView; replica: CrdtDoc | null }> {
  core = link;
  if (!link) return createEditor(mount);
  const replica = newReplica(schema);
  const me = await link.author();
  if (me?.peer) replica.setPeerId(me.peer);
  replica.setRecordTimestamp(true);
  replica.setChangeMergeInterval(60);
  replica.import(await link.docOpen());
  return createEditor(mount, replica);
}

let lastHighlight = "yellow";

/** Remembers the highlight colour chosen last, for the "highlight" command. */
export function chooseHighlight(color: string): void {
  lastHighlight = color;
}

/** The editing command for a command id, or null when the id is not an editing command. */
export function commandFor(id: string): Command | null {
  if (id.startsWith("format:")) {
    const f = id.slice(7);
    return (FORMATS as readonly string[]).includes(f) ? toggleFormat(f as Format) : null;
  }
  if (id.startsWith("style:")) return setStyle(id.slice(6));
  if (id.startsWith("align:")) {
    const a = id.slice(6);
    return (ALIGNS as readonly string[]).includes(a) ? setAlign(a as (typeof ALIGNS)[number]) : null;
  }
  switch (id) {
    case "clear_formatting": return clearFormatting;
    case "highlight": return setHighlight(lastHighlight);
    case "remove_highlight": return setHighlight(null);
    case "undo": return undo;
    case "redo": return redo;
    case "footnote": return insertFootnote;
    case "new_clause": return newClause;
    case "move_up": return moveClause("up");
    case "move_down": return moveClause("down");
    case "indent": return indentClause;
    case "outdent": return outdentClause;
    default: return null;
  }
}

/**
 * Runs a command id on the editor. "insert_table" and "paragraph" open their dialogs (or take the table's
 * size when it is given) and answer when the dialog closes.
 */
export function run(view: EditorView, id: string, table?: { rows: number; cols: number; header: boolean }): boolean | Promise<boolean> {
  if (id === "insert_table") {
    if (!table) return insertTableDialog(view);
    return insertTable(table.rows, table.cols, table.header)(view.state, view.dispatch);
  }
  if (id === "paragraph") return paragraphDialog(view);
  const cmd = commandFor(id);
  if (!cmd) return false;
  const done = cmd(view.state, view.dispatch, view);
  view.focus();
  return done;
}

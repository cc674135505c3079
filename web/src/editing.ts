// The editing commands of the runner: marks, styles, alignment, highlight, undo and redo, footnotes,
// clauses, tables and the paragraph dialog, run on the editor's current state; the editor then takes the
// focus.
import type { EditorView } from "prosemirror-view";
import { redo, undo } from "prosemirror-history";
import type { Command } from "prosemirror-state";
import { clearFormatting, FORMATS, setHighlight, setStyle, STYLES, toggleFormat, type Format } from "./format";
import { ALIGNS, setAlign } from "./paragraph";
import { indentClause, insertFootnote, moveClause, newClause, outdentClause } from "./commands";
import { insertTable } from "./tables";
import { insertTableDialog, notice } from "./dialogs";
import { askHeadingBreak, askParagraph, type LocalShown } from "./asks";
import { headingBreak, localState, setHeadingBreak, setLocal } from "./paragraph";
import { indentUnit } from "./lengths";
import type { Runner } from "./runner";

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
  if (id.startsWith("style:")) {
    const s = id.slice(6);
    return (STYLES as readonly string[]).includes(s) ? setStyle(s) : null;
  }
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
export function runEditing(view: EditorView, id: string, table?: { rows: number; cols: number; header: boolean }): boolean | Promise<boolean> {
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

function inFootnote(view: EditorView): boolean {
  const $from = view.state.selection.$from;
  for (let d = $from.depth; d > 0; d--) if ($from.node(d).type.name === "footnote") return true;
  return false;
}

/** The Indents and Spacing dialog on the paragraphs touched, or the page break of a clause title. */
export async function paragraphDialog(view: EditorView): Promise<boolean> {
  if (inFootnote(view)) {
    notice("A footnote takes its look from the Footnote style.");
    return false;
  }
  const brk = headingBreak(view.state);
  if (brk !== null) {
    const on = await askHeadingBreak(brk);
    if (on === null) return false;
    setHeadingBreak(on)(view.state, view.dispatch);
    view.focus();
    return true;
  }
  const state = localState(view.state);
  if (!state) return false;
  // A field no paragraph has of its own reads as none.
  const shown = Object.fromEntries(Object.entries(state).map(([k, v]) => [k, v ?? null])) as unknown as LocalShown;
  const change = await askParagraph(shown, indentUnit());
  if (!change) return false;
  if (Object.keys(change).length) setLocal(change)(view.state, view.dispatch);
  view.focus();
  return true;
}

const EDITING_IDS = ["clear_formatting", "highlight", "remove_highlight", "undo", "redo", "footnote", "new_clause", "move_up", "move_down",
  "indent", "outdent", "insert_table", "paragraph"];

/** Installs the editing commands on the runner, on the editor `view()` answers. */
export function installEditing(runner: Runner, view: () => EditorView | null): void {
  const run = async (id: string) => {
    const v = view();
    return v ? await runEditing(v, id) : false;
  };
  for (const family of ["format:", "style:", "align:"]) runner.handle(family, run);
  for (const id of EDITING_IDS) runner.handle(id, run);
}

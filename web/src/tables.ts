// Editing the document's tables: insert, move between cells, rows, columns, the header row, and the
// floating bar of table tools.
import type { Node as PMNode, Schema } from "prosemirror-model";
import { Plugin, Selection, TextSelection, type Command, type EditorState } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { el } from "./services/dom";

export interface TableContext {
  tablePos: number;
  table: PMNode;
  rowIndex: number;
  colIndex: number;
  rows: number;
  cols: number;
  hasHeader: boolean;
}

export const MAX_ROWS = 50;
export const MAX_COLS = 12;

/** The table around the selection's start, or null outside any table. */
export function tableContext(state: EditorState): TableContext | null {
  const $from = state.selection.$from;
  let cell = -1, row = -1;
  for (let d = $from.depth; d > 0; d--) {
    const name = $from.node(d).type.name;
    if (name === "table_cell" && cell < 0) cell = d;
    else if (name === "table_row" && row < 0) row = d;
    else if (name === "table") {
      if (cell < 0 || row < 0) return null;
      const table = $from.node(d);
      return {
        tablePos: $from.before(d),
        table,
        rowIndex: $from.index(d),
        colIndex: $from.index(row),
        rows: table.childCount,
        cols: table.firstChild!.childCount,
        hasHeader: table.firstChild!.attrs.header === true,
      };
    }
  }
  return null;
}

function emptyCell(schema: Schema): PMNode {
  return schema.nodes.table_cell.create({ id: null, colspan: 1, rowspan: 1 },
    schema.nodes.paragraph.create({ id: null, style: "body" }));
}

function emptyRow(schema: Schema, cols: number, header = false): PMNode {
  const cells: PMNode[] = [];
  for (let i = 0; i < Math.max(1, cols); i++) cells.push(emptyCell(schema));
  return schema.nodes.table_row.create({ id: null, header }, cells);
}

/** The text position of a cell (row r, column c), or null when out of range. */
export function cellTextPos(tablePos: number, table: PMNode, r: number, c: number): number | null {
  if (r < 0 || r >= table.childCount) return null;
  const row = table.child(r);
  if (c < 0 || c >= row.childCount) return null;
  let pos = tablePos + 1;
  for (let i = 0; i < r; i++) pos += table.child(i).nodeSize;
  pos += 1;
  for (let i = 0; i < c; i++) pos += row.child(i).nodeSize;
  return pos + 2;
}

/** Inserts a table of empty cells (rows clamped to 1..50, columns to 1..12) near the selection. */
export function insertTable(rows = 4, cols = 3, header = true): Command {
  return (state, dispatch) => {
    const schema = state.schema;
    const r = Math.min(MAX_ROWS, Math.max(1, Math.floor(rows) || 1));
    const c = Math.min(MAX_COLS, Math.max(1, Math.floor(cols) || 1));
    const rowNodes: PMNode[] = [];
    for (let i = 0; i < r; i++) rowNodes.push(emptyRow(schema, c, header && i === 0));
    const table = schema.nodes.table.create({ id: null, style: null }, rowNodes);
    const $from = state.selection.$from;
    let d = $from.depth;
    while (d > 0 && $from.node(d).type.name !== "clause") d--;
    const ancestor = $from.node(d);
    let pos: number;
    if (d === $from.depth) pos = $from.pos;
    else pos = $from.after(d + 1);
    const end = d === 0 ? ancestor.content.size : $from.end(d);
    if (d === 0) {
      const last = ancestor.lastChild;
      if (last && last.type.name === "signature_block") pos = Math.min(pos, ancestor.content.size - last.nodeSize);
    }
    pos = Math.min(pos, end);
    // A clause's title comes first: a table never goes before it.
    if (d > 0 && pos <= $from.start(d) + ancestor.firstChild!.nodeSize) pos = Math.max(pos, $from.start(d) + ancestor.firstChild!.nodeSize);
    if (dispatch) {
      const tr = state.tr.insert(pos, table);
      const start = cellTextPos(pos, table, 0, 0)!;
      tr.setSelection(TextSelection.create(tr.doc, start)).scrollIntoView();
      dispatch(tr);
    }
    return true;
  };
}

/** Moves to the next (1) or previous (-1) cell; past the last cell a new row is added. */
export function moveTableCell(dir: 1 | -1): Command {
  return (state, dispatch) => {
    const ctx = tableContext(state);
    if (!ctx) return false;
    let r = ctx.rowIndex, c = ctx.colIndex + dir;
    const rowLen = (i: number) => ctx.table.child(i).childCount;
    if (c >= rowLen(r)) {
      r++;
      c = 0;
    } else if (c < 0) {
      r--;
      if (r < 0) return true;
      c = rowLen(r) - 1;
    }
    if (r >= ctx.rows) {
      if (dispatch) {
        const row = emptyRow(state.schema, ctx.cols);
        const at = ctx.tablePos + ctx.table.nodeSize - 1;
        const tr = state.tr.insert(at, row);
        tr.setSelection(TextSelection.create(tr.doc, at + 3)).scrollIntoView();
        dispatch(tr);
      }
      return true;
    }
    const pos = cellTextPos(ctx.tablePos, ctx.table, r, c);
    if (pos === null) return true;
    if (dispatch) dispatch(state.tr.setSelection(TextSelection.create(state.doc, pos)).scrollIntoView());
    return true;
  };
}

function rowPos(ctx: TableContext, r: number): number {
  let pos = ctx.tablePos + 1;
  for (let i = 0; i < r; i++) pos += ctx.table.child(i).nodeSize;
  return pos;
}

/** Inserts an empty row after (or before) the current one. */
export function addTableRow(after = true): Command {
  return (state, dispatch) => {
    const ctx = tableContext(state);
    if (!ctx) return false;
    if (dispatch) {
      const at = after ? rowPos(ctx, ctx.rowIndex + 1) : rowPos(ctx, ctx.rowIndex);
      const row = emptyRow(state.schema, ctx.cols);
      const tr = state.tr.insert(at, row);
      const table = tr.doc.nodeAt(ctx.tablePos)!;
      const r = after ? ctx.rowIndex + 1 : ctx.rowIndex;
      const pos = cellTextPos(ctx.tablePos, table, r, Math.min(ctx.colIndex, row.childCount - 1))!;
      dispatch(tr.setSelection(TextSelection.create(tr.doc, pos)).scrollIntoView());
    }
    return true;
  };
}

function removeTable(state: EditorState, ctx: TableContext): ReturnType<EditorState["tr"]["delete"]> {
  const tr = state.tr.delete(ctx.tablePos, ctx.tablePos + ctx.table.nodeSize);
  // A table that was the only block of the document or of a cell leaves an empty paragraph behind.
  const $pos = tr.doc.resolve(Math.min(ctx.tablePos, tr.doc.content.size));
  if ($pos.parent.childCount === 0 || !$pos.parent.type.validContent($pos.parent.content)) {
    tr.insert(ctx.tablePos, state.schema.nodes.paragraph.create());
  }
  tr.setSelection(Selection.near(tr.doc.resolve(Math.min(ctx.tablePos, tr.doc.content.size)))).scrollIntoView();
  return tr;
}

/** Deletes the current row (the whole table when it has one row). */
export const deleteTableRow: Command = (state, dispatch) => {
  const ctx = tableContext(state);
  if (!ctx) return false;
  if (dispatch) {
    if (ctx.rows === 1) {
      dispatch(removeTable(state, ctx));
      return true;
    }
    const from = rowPos(ctx, ctx.rowIndex);
    const tr = state.tr.delete(from, from + ctx.table.child(ctx.rowIndex).nodeSize);
    const table = tr.doc.nodeAt(ctx.tablePos)!;
    const r = Math.min(ctx.rowIndex, table.childCount - 1);
    const c = Math.min(ctx.colIndex, table.child(r).childCount - 1);
    dispatch(tr.setSelection(TextSelection.create(tr.doc, cellTextPos(ctx.tablePos, table, r, c)!)).scrollIntoView());
  }
  return true;
};

/** Inserts an empty cell after (or before) the current column in every row; at most 12 columns. */
export function addTableColumn(after = true): Command {
  return (state, dispatch) => {
    const ctx = tableContext(state);
    if (!ctx || ctx.cols >= MAX_COLS) return false;
    if (dispatch) {
      const tr = state.tr;
      const at = after ? ctx.colIndex + 1 : ctx.colIndex;
      for (let r = ctx.rows - 1; r >= 0; r--) {
        const row = ctx.table.child(r);
        let pos = rowPos(ctx, r) + 1;
        const k = Math.min(at, row.childCount);
        for (let i = 0; i < k; i++) pos += row.child(i).nodeSize;
        tr.insert(pos, emptyCell(state.schema));
      }
      const table = tr.doc.nodeAt(ctx.tablePos)!;
      const row = table.child(ctx.rowIndex);
      const c = Math.min(at, row.childCount - 1);
      dispatch(tr.setSelection(TextSelection.create(tr.doc, cellTextPos(ctx.tablePos, table, ctx.rowIndex, c)!)).scrollIntoView());
    }
    return true;
  };
}

/** Removes the current column from every row (the whole table when it has one column). */
export const deleteTableColumn: Command = (state, dispatch) => {
  const ctx = tableContext(state);
  if (!ctx) return false;
  if (dispatch) {
    if (ctx.cols === 1) {
      dispatch(removeTable(state, ctx));
      return true;
    }
    const tr = state.tr;
    for (let r = ctx.rows - 1; r >= 0; r--) {
      const row = ctx.table.child(r);
      if (ctx.colIndex >= row.childCount) continue;
      let pos = rowPos(ctx, r) + 1;
      for (let i = 0; i < ctx.colIndex; i++) pos += row.child(i).nodeSize;
      if (row.childCount === 1) continue;
      tr.delete(pos, pos + row.child(ctx.colIndex).nodeSize);
    }
    const table = tr.doc.nodeAt(ctx.tablePos)!;
    const row = table.child(ctx.rowIndex);
    const c = Math.min(ctx.colIndex, row.childCount - 1);
    dispatch(tr.setSelection(TextSelection.create(tr.doc, cellTextPos(ctx.tablePos, table, ctx.rowIndex, c)!)).scrollIntoView());
  }
  return true;
};

/** Switches the first row between header row and ordinary row. */
export const toggleTableHeader: Command = (state, dispatch) => {
  const ctx = tableContext(state);
  if (!ctx) return false;
  if (dispatch) dispatch(state.tr.setNodeAttribute(ctx.tablePos + 1, "header", !ctx.hasHeader));
  return true;
};

/** Deletes the table around the selection. */
export const deleteTable: Command = (state, dispatch) => {
  const ctx = tableContext(state);
  if (!ctx) return false;
  if (dispatch) dispatch(removeTable(state, ctx));
  return true;
};

const BUTTONS: [string, string, Command, string][] = [
  ["+ Row", "Insert a row below", addTableRow(true), ""],
  ["\u2212 Row", "Delete this row", deleteTableRow, ""],
  ["+ Col", "Insert a column to the right", addTableColumn(true), ""],
  ["\u2212 Col", "Delete this column", deleteTableColumn, ""],
  ["Header Row", "Repeat the first row at the top of every page in PDF and Word", toggleTableHeader, "toggle"],
  ["Delete Table", "Remove this table", deleteTable, "danger"],
];

class TableBar {
  private readonly bar: HTMLElement;
  private readonly header: HTMLElement;
  private readonly parent: HTMLElement;
  private shown = false;
  private readonly onScroll = () => this.place();

  constructor(private view: EditorView) {
    this.parent = view.dom.parentElement ?? view.dom;
    const buttons = BUTTONS.map(([label, title, cmd, cls]) => {
      const b = el("button", { type: "button", title, class: cls }, label);
      b.addEventListener("mousedown", (e) => {
        e.preventDefault();
        cmd(this.view.state, this.view.dispatch);
        this.view.focus();
      });
      return b;
    });
    this.header = buttons[4];
    this.bar = el("div", { class: "table-bar", role: "toolbar", "aria-label": "Table tools" }, ...buttons);
    this.bar.hidden = true;
    this.parent.appendChild(this.bar);
    this.update(view);
  }

  private tableElement(): HTMLElement | null {
    const ctx = tableContext(this.view.state);
    if (!ctx) return null;
    const dom = this.view.nodeDOM(ctx.tablePos);
    this.header.setAttribute("aria-pressed", String(ctx.hasHeader));
    return dom instanceof HTMLElement ? dom : null;
  }

  update(view: EditorView): void {
    this.view = view;
    const table = view.editable ? this.tableElement() : null;
    const show = !!table;
    this.bar.hidden = !show;
    if (show && !this.shown) this.parent.addEventListener("scroll", this.onScroll);
    if (!show && this.shown) this.parent.removeEventListener("scroll", this.onScroll);
    this.shown = show;
    if (show) this.place();
  }

  private place(): void {
    const table = this.tableElement();
    if (!table) return;
    const t = table.getBoundingClientRect();
    const p = this.parent.getBoundingClientRect();
    const top = Math.max(4, t.top - p.top + this.parent.scrollTop - this.bar.offsetHeight - 6);
    const left = Math.max(8, t.left - p.left + this.parent.scrollLeft);
    this.bar.style.top = `${top}px`;
    this.bar.style.left = `${left}px`;
  }

  destroy(): void {
    this.parent.removeEventListener("scroll", this.onScroll);
    this.bar.remove();
  }
}

/** The plugin that shows the table bar while the cursor is in a table. */
export function tableBarPlugin(): Plugin {
  return new Plugin({ view: (view) => new TableBar(view) });
}

import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  addTableColumn, addTableRow, deleteTable, deleteTableColumn, deleteTableRow, insertTable, moveTableCell, tableContext, toggleTableHeader,
} from "../../src/tables";
import { clause, doc, list, p, posOf, run, sigBlock, stateAt, table, withCursor } from "../support/fixtures";

const grid = (rows: number, cols: number) => Array.from({ length: rows }, (_, r) => Array.from({ length: cols }, (_, c) => `r${r}c${c}`));

describe("tables", () => {
  test("Tab in the last cell of a 3 by 2 table adds a plain fourth row; Shift-Tab in the first cell stays", () => {
    const d = doc(table(grid(3, 2), true), p("after"));
    const [ok, s] = run(withCursor(stateAt(d), posOf(d, "r2c1", 2)), moveTableCell(1));
    assert.ok(ok);
    const ctx = tableContext(s)!;
    assert.equal(ctx.rows, 4);
    assert.deepEqual([ctx.rowIndex, ctx.colIndex], [3, 0]);
    assert.equal(ctx.table.child(3).attrs.header, false);
    assert.equal(ctx.table.child(3).childCount, 2);
    assert.ok(ctx.hasHeader);
    const first = withCursor(stateAt(d), posOf(d, "r0c0", 1));
    const [okBack, back] = run(first, moveTableCell(-1));
    assert.ok(okBack);
    assert.equal(back.selection.from, first.selection.from);
    const fwd = run(withCursor(stateAt(d), posOf(d, "r0c1", 1)), moveTableCell(1))[1];
    assert.equal(fwd.selection.from, posOf(d, "r1c0"));
    const bwd = run(withCursor(stateAt(d), posOf(d, "r1c0", 1)), moveTableCell(-1))[1];
    assert.equal(bwd.selection.from, posOf(d, "r0c1"));
    assert.equal(run(withCursor(stateAt(d), posOf(d, "after")), moveTableCell(1))[0], false);
  });

  test("rows and columns; one row or column left deletes the table", () => {
    const d = doc(p("before"), table(grid(2, 2)), p("after"));
    const s1 = run(withCursor(stateAt(d), posOf(d, "r0c1", 1)), addTableRow(true))[1];
    assert.deepEqual([tableContext(s1)!.rows, tableContext(s1)!.rowIndex, tableContext(s1)!.colIndex], [3, 1, 1]);
    const s2 = run(withCursor(stateAt(d), posOf(d, "r0c1", 1)), addTableColumn(false))[1];
    assert.deepEqual([tableContext(s2)!.cols, tableContext(s2)!.colIndex], [3, 1]);
    const s3 = run(withCursor(stateAt(d), posOf(d, "r1c1", 1)), deleteTableColumn)[1];
    assert.equal(tableContext(s3)!.cols, 1);
    const s4 = run(s3, deleteTableColumn)[1];
    assert.equal(tableContext(s4), null);
    assert.equal(s4.doc.childCount, 2);
    const one = doc(table(grid(1, 3)), p("after"));
    const s5 = run(withCursor(stateAt(one), posOf(one, "r0c1", 1)), deleteTableRow)[1];
    assert.equal(tableContext(s5), null);
    assert.equal(s5.doc.textContent, "after");
    const wide = doc(table(grid(1, 12)));
    assert.equal(run(withCursor(stateAt(wide), posOf(wide, "r0c3", 1)), addTableColumn())[0], false);
    // Deleting the only block leaves an empty paragraph, so the document stays valid.
    const only = run(withCursor(stateAt(wide), posOf(wide, "r0c3", 1)), deleteTable)[1];
    only.doc.check();
    assert.equal(only.doc.firstChild!.type.name, "paragraph");
    const h = run(withCursor(stateAt(d), posOf(d, "r1c0", 1)), toggleTableHeader)[1];
    assert.equal(tableContext(withCursor(h, posOf(h.doc, "r1c0", 1)))!.hasHeader, true);
    assert.equal(run(withCursor(stateAt(d), 2), addTableRow())[0], false);
  });

  test("insertTable clamps its size and is placed by the block around the cursor", () => {
    const d = doc(p("intro"), clause("Title", list([p("item")]), p("clause text")), p("last"), sigBlock());
    const [ok, s] = run(withCursor(stateAt(d), posOf(d, "intro", 2)), insertTable(80, 20));
    assert.ok(ok);
    const ctx = tableContext(s)!;
    assert.deepEqual([ctx.rows, ctx.cols, ctx.hasHeader, ctx.rowIndex, ctx.colIndex], [50, 12, true, 0, 0]);
    assert.equal(s.doc.child(1).type.name, "table");
    // Before the signature block, never after it.
    const s2 = run(withCursor(stateAt(d), posOf(d, "last", 1)), insertTable(2, 2, false))[1];
    assert.deepEqual(s2.doc.content.content.map((n) => n.type.name), ["paragraph", "clause", "paragraph", "table", "signature_block"]);
    assert.equal(tableContext(s2)!.hasHeader, false);
    const s3 = run(withCursor(stateAt(d), posOf(d, "Signatures", 1)), insertTable())[1];
    assert.equal(s3.doc.child(3).type.name, "table");
    // In a list inside a clause: right after the list.
    const s4 = run(withCursor(stateAt(d), posOf(d, "item", 1)), insertTable(1, 1))[1];
    assert.deepEqual(s4.doc.child(1).content.content.map((n) => n.type.name), ["clause_heading", "list", "table", "paragraph"]);
    s4.doc.check();
  });
});

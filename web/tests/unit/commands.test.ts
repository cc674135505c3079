import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { NodeSelection } from "prosemirror-state";
import {
  currentClause, findById, indentClause, insertFootnote, insertXref, moveClause, moveClauseTo, newClause, outdentClause,
} from "../../src/commands";
import { clause, doc, footnote, p, posOf, run, seedIds, sigBlock, stateAt, t, withCursor, list } from "../support/fixtures";
import type { Node as PMNode } from "prosemirror-model";
import { editorKeys } from "../../src/editor";

let restore: () => void;
before(() => { restore = seedIds(11); });
after(() => restore());

/** The clause outline: [number, title, id] in document order. */
function outline(d: PMNode): [string, string, string][] {
  const out: [string, string, string][] = [];
  const walk = (node: PMNode, prefix: string) => {
    let i = 0;
    node.forEach((c) => {
      if (c.type.name !== "clause") return;
      const n = prefix ? `${prefix}.${++i}` : `${++i}`;
      out.push([n, c.firstChild!.textContent, c.attrs.id]);
      walk(c, n);
    });
  };
  walk(d, "");
  return out;
}

const contract = () => doc(
  p("Parties"),
  clause("One", p("one body")),
  clause("Two", p("two body", {}), list([p("item")])),
  clause("Three", p("three body"), clause("Sub1", p("s1")), clause("Sub2", p("s2")), clause("Sub3", p("s3")), clause("Sub4", p("s4"))),
  clause("Four", p("four body", {}), p([t("with note"), footnote(p("note text"))])),
  p("Closing"),
  sigBlock(),
);

describe("clause commands", () => {
  test("indent makes clause 4 the last sub-clause of 3, keeping ids; not after a paragraph", () => {
    const d = contract();
    const before = outline(d);
    const [ok, s] = run(withCursor(stateAt(d), posOf(d, "Four", 1)), indentClause);
    assert.ok(ok);
    const now = outline(s.doc);
    const four = before.find((o) => o[1] === "Four")!;
    assert.deepEqual(now.find((o) => o[1] === "Four"), ["3.5", "Four", four[2]]);
    assert.equal(s.selection.$from.parent.textContent, "Four");
    assert.equal(run(withCursor(stateAt(d), posOf(d, "Sub1", 1)), indentClause)[0], false);
    assert.equal(run(withCursor(stateAt(d), posOf(d, "One", 1)), indentClause)[0], false);
  });

  test("outdent: 3.2 becomes 4 with 3.3 and 3.4 as 4.1 and 4.2; a top-level clause cannot", () => {
    const d = contract();
    const before = outline(d);
    const at = posOf(d, "Sub2", 2);
    const [ok, s] = run(withCursor(stateAt(d), at), outdentClause);
    assert.ok(ok);
    const now = outline(s.doc);
    const id = (title: string) => before.find((o) => o[1] === title)![2];
    assert.deepEqual(now.map((o) => [o[0], o[1]]), [
      ["1", "One"], ["2", "Two"], ["3", "Three"], ["3.1", "Sub1"], ["4", "Sub2"], ["4.1", "Sub3"], ["4.2", "Sub4"], ["5", "Four"],
    ]);
    for (const o of now) assert.equal(o[2], id(o[1]));
    // The cursor keeps its offset inside the moved title.
    assert.equal(s.selection.$from.parent.textContent, "Sub2");
    assert.equal(s.selection.$from.parentOffset, 2);
    assert.equal(run(withCursor(stateAt(d), posOf(d, "Two", 1)), outdentClause)[0], false);
    assert.equal(run(withCursor(stateAt(d), posOf(d, "Parties", 1)), outdentClause)[0], false);
  });

  test("Tab indents from a clause title only; in an ordinary paragraph the editor leaves it alone", () => {
    const d = contract();
    assert.equal(editorKeys.Tab(withCursor(stateAt(d), posOf(d, "four body", 1))), false);
    assert.equal(editorKeys["Shift-Tab"](withCursor(stateAt(d), posOf(d, "s2", 1))), false);
    assert.equal(editorKeys.Tab(withCursor(stateAt(d), posOf(d, "Four", 1))), true);
    assert.equal(editorKeys["Shift-Tab"](withCursor(stateAt(d), posOf(d, "Sub2", 1))), true);
  });

  test("moveClause swaps with a neighbouring clause only", () => {
    const d = contract();
    const [ok, s] = run(withCursor(stateAt(d), posOf(d, "two body", 2)), moveClause("up"));
    assert.ok(ok);
    assert.deepEqual(outline(s.doc).filter((o) => !o[0].includes(".")).map((o) => o[1]), ["Two", "One", "Three", "Four"]);
    assert.equal(s.selection.$from.parent.textContent, "two body");
    // Past the parties' paragraph, or past the closing paragraph before the signatures: no.
    assert.equal(run(withCursor(stateAt(d), posOf(d, "one body")), moveClause("up"))[0], false);
    assert.equal(run(withCursor(stateAt(d), posOf(d, "four body")), moveClause("down"))[0], false);
    const subDown = run(withCursor(stateAt(d), posOf(d, "s1")), moveClause("down"))[1];
    assert.deepEqual(outline(subDown.doc).filter((o) => o[0].startsWith("3.")).map((o) => o[1]), ["Sub2", "Sub1", "Sub3", "Sub4"]);
    const byId = outline(d).find((o) => o[1] === "Four")![2];
    const [ok2, s2] = run(stateAt(d), moveClause("up", byId));
    assert.ok(ok2);
    assert.deepEqual(outline(s2.doc).filter((o) => !o[0].includes(".")).map((o) => o[1]), ["One", "Two", "Four", "Three"]);
  });

  test("moveClauseTo moves before or after a target; never into itself", () => {
    const d = contract();
    const id = (title: string) => outline(d).find((o) => o[1] === title)![2];
    const [ok, s] = run(stateAt(d), moveClauseTo(id("One"), "after", id("Sub2")));
    assert.ok(ok);
    assert.deepEqual(outline(s.doc).map((o) => o[0] + " " + o[1]).slice(0, 5), ["1 Two", "2 Three", "2.1 Sub1", "2.2 Sub2", "2.3 One"]);
    assert.equal(run(stateAt(d), moveClauseTo(id("Three"), "before", id("Sub3")))[0], false);
    assert.equal(run(stateAt(d), moveClauseTo(id("Three"), "before", id("Three")))[0], false);
    assert.equal(run(stateAt(d), moveClauseTo(id("Three"), "before", "01M7NZ8100CF5Y3S2S686XESGW"))[0], false);
  });

  test("newClause: after the current clause with the cursor in its title; not in a footnote or before the signatures", () => {
    const d = contract();
    const [ok, s] = run(withCursor(stateAt(d), posOf(d, "two body")), newClause);
    assert.ok(ok);
    assert.deepEqual(outline(s.doc).filter((o) => !o[0].includes(".")).map((o) => o[1]), ["One", "Two", "", "Three", "Four"]);
    assert.equal(s.selection.$from.parent.type.name, "clause_heading");
    assert.equal(currentClause(s)!.node.childCount, 1);
    assert.equal(run(withCursor(stateAt(d), posOf(d, "note text")), newClause)[0], false);
    assert.equal(run(withCursor(stateAt(d), posOf(d, "Closing")), newClause)[0], false);
    const [okTop, sTop] = run(withCursor(stateAt(d), posOf(d, "Parties")), newClause);
    assert.ok(okTop);
    assert.equal(sTop.doc.child(1).type.name, "clause");
  });

  test("footnotes and cross-references go after the selection; not inside a footnote", () => {
    const d = contract();
    const [ok, s] = run(withCursor(stateAt(d), posOf(d, "one body", 3)), insertFootnote);
    assert.ok(ok);
    const $c = s.selection.$from;
    assert.equal($c.node($c.depth - 1).type.name, "footnote");
    assert.equal($c.parent.type.name, "paragraph");
    assert.equal(run(withCursor(stateAt(d), posOf(d, "note text", 2)), insertFootnote)[0], false);
    const target = outline(d)[0][2];
    const [okX, sx] = run(withCursor(stateAt(d), posOf(d, "two body", 3)), insertXref(target, "number_title", { doc: "01M7NZ8100WTC4105TP4N04AEB", shown: "Clause 9" }));
    assert.ok(okX);
    const node = sx.doc.nodeAt(sx.selection.from - 1)!;
    assert.equal(node.type.name, "xref");
    assert.deepEqual({ ...node.attrs }, { target, form: "number_title", doc: "01M7NZ8100WTC4105TP4N04AEB", shown: "Clause 9" });
    assert.equal(findById(d, target)!.node.firstChild!.textContent, "One");
    assert.equal(findById(d, "nope"), null);
    // A whole footnote selected: currentClause still finds the clause around it.
    const fnPos = posOf(d, "with note", "with note".length);
    const sel = stateAt(d).apply(stateAt(d).tr.setSelection(NodeSelection.create(d, fnPos)));
    assert.equal(currentClause(sel)!.node.firstChild!.textContent, "Four");
  });
});

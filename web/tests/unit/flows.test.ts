import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState } from "prosemirror-state";
import { agreedNotice, clauseName, lockAtCursor, lockedTypingText, upperFirst, versionSaved, writer } from "../../src/flows";
import { shownKey, shownPlugin } from "../../src/services/shown";
import type { DocView } from "../../src/services/docview";
import type { Version } from "../../src/bridge";
import { clause, doc, p, posOf, withCursor } from "../support/fixtures";

const outer = clause("Payment", p("outer text"), clause("Late payment", p("inner text")));
const d = doc(p("Title"), outer);
const outerId = (outer.attrs as { id: string }).id;
const innerId = ((outer.content as { attrs: { id: string } }[])[2]).attrs.id;
const view = (locks: DocView["locks"]): DocView => ({
  lang: "en",
  targets: [],
  xrefs: [],
  labels: {},
  issues: [],
  terms: [],
  clauses: [{ id: outerId, kind: "clause", number: "3", title: "Payment", depth: 1 }, { id: innerId, kind: "clause", number: "3.1", title: "", depth: 2 }],
  locks,
});
const at = (text: string, v: DocView | null) => {
  const s = EditorState.create({ doc: d, plugins: [shownPlugin()] });
  return withCursor(v ? s.apply(s.tr.setMeta(shownKey, { view: v })) : s, posOf(d, text, 1));
};

describe("clause names and locks at the cursor", () => {
  test("a clause as people name it, from the computed view", () => {
    const v = view([]);
    assert.equal(clauseName(v, outerId), "clause 3 (Payment)");
    assert.equal(clauseName(v, innerId), "clause 3.1");
    assert.equal(clauseName(v, "01UNKNOWN"), "this clause");
    assert.equal(clauseName(null, outerId), "this clause");
    assert.equal(upperFirst(clauseName(v, outerId)), "Clause 3 (Payment)");
  });

  test("the innermost locked clause holding the cursor, with its broken state", () => {
    const cases: [string, DocView["locks"], string, { id: string; broken: boolean } | null][] = [
      ["no locks", [], "inner text", null],
      ["the outer lock holds its sub-clause", [{ block: outerId, by: "Ann", at: 1, broken: false }], "inner text", { id: outerId, broken: false }],
      ["innermost first", [{ block: outerId, by: "Ann", at: 1, broken: false }, { block: innerId, by: "Ann", at: 1, broken: true }], "inner text", { id: innerId, broken: true }],
      ["a lock elsewhere", [{ block: innerId, by: "Ann", at: 1, broken: false }], "outer text", null],
      ["outside every clause", [{ block: outerId, by: "Ann", at: 1, broken: false }], "Title", null],
    ];
    for (const [name, locks, where, want] of cases) assert.deepEqual(lockAtCursor(at(where, view(locks))), want, name);
    assert.equal(lockAtCursor(at("inner text", null)), null, "before any computed view");
  });
});

describe("the flows' texts", () => {
  test("versions, agreed marks, locked typing and the writer", () => {
    assert.equal(versionSaved("Draft", false), "Saved version “Draft”.");
    assert.equal(versionSaved("Draft", true), "Saved version “Draft”, agreed with the other side. A later change to text that still reads as it does now is marked reopened.");
    const versions = [{ id: "a", name: "One" }, { id: "b", name: "Two" }] as Version[];
    const cases: [string[], string[], string][] = [
      [["a"], [], "Marked as agreed: “One”."],
      [[], ["b"], "No longer marked as agreed: “Two”."],
      [["a", "b"], ["gone"], "Marked as agreed: “One”, “Two”. No longer marked as agreed: “gone”."],
    ];
    for (const [mark, unmark, want] of cases) assert.equal(agreedNotice(mark, unmark, versions), want);
    assert.equal(lockedTypingText("clause 3 (Payment)", "Ann"), "Clause 3 (Payment) is locked as agreed by Ann, so it is not edited here. To change it, unlock it first (Review › Unlock Clause).");
    assert.equal(lockedTypingText("this clause", null), "This clause is locked as agreed, so it is not edited here. To change it, unlock it first (Review › Unlock Clause).");
    assert.deepEqual(writer({ me: null }), { peer: null, name: "Unnamed" });
    assert.deepEqual(writer({ me: { peer: "7", name: "Ann" } }), { peer: "7", name: "Ann" });
  });
});

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection, type Plugin, type Transaction } from "prosemirror-state";
import { history } from "prosemirror-history";
import { lockAt, lockedClauses, lockPlugin, onLockRefused, touches, type Locked } from "../../src/services/locks";
import { shownKey, shownPlugin } from "../../src/services/shown";
import { reviewKey, reviewPlugin, ReviewStep } from "../../src/services/review";
import { idPlugin } from "../../src/model/ids";
import { syncPluginKey } from "../../src/model/replica";
import { clause, doc, p, posOf, schema } from "../support/fixtures";
import type { LockView } from "../../src/services/docview";

// Before; clause "Locked" (with a sub-clause "Inner"); clause "Free".
const d = doc(p("Before text"), clause("Locked", p("sealed text"), clause("Inner", p("inner text"))), clause("Free", p("free text")));
const outer = d.child(1), inner = outer.child(2), free = d.child(2);
const lock = (block: string, broken = false, by = "Ann"): LockView => ({ block, by, at: 1, broken });

function stateWith(locks: LockView[] | null, plugins: Plugin[] = [shownPlugin()]): EditorState {
  const s = EditorState.create({ doc: d, plugins });
  return locks ? s.apply(s.tr.setMeta(shownKey, { view: { locks } }).setMeta("addToHistory", false)) : s;
}

describe("locked clauses and the lock at a position", () => {
  test("clauses the view locks, in reading order, nested ones too; none without locks", () => {
    const s = stateWith([lock(inner.attrs.id, true), lock(outer.attrs.id), lock("01NOTHERE")]);
    const found = lockedClauses(s).map((c) => [c.id, c.from, c.to, c.broken, c.by]);
    const outerAt = d.child(0).nodeSize, innerAt = outerAt + 1 + outer.child(0).nodeSize + outer.child(1).nodeSize;
    assert.deepEqual(found, [
      [outer.attrs.id, outerAt, outerAt + outer.nodeSize, false, "Ann"],
      [inner.attrs.id, innerAt, innerAt + inner.nodeSize, true, "Ann"],
    ]);
    assert.ok(lockedClauses(s)[0].node === outer, "the clause as it stands");
    assert.deepEqual(lockedClauses(stateWith([])), []);
    assert.deepEqual(lockedClauses(stateWith(null)), []);
  });

  test("the innermost lock strictly containing the position", () => {
    const s = stateWith([lock(outer.attrs.id), lock(inner.attrs.id)]);
    const outerAt = d.child(0).nodeSize;
    const cases: [string, number, string | null][] = [
      ["inside the sub-clause", posOf(d, "inner text", 2), inner.attrs.id],
      ["in the clause's own text", posOf(d, "sealed", 1), outer.attrs.id],
      ["at the clause's start, outside it", outerAt, null],
      ["at its end, outside it", outerAt + outer.nodeSize, null],
      ["in another clause", posOf(d, "free", 1), null],
    ];
    for (const [name, pos, want] of cases) assert.equal(lockAt(s, pos)?.id ?? null, want, name);
  });
});

describe("touches", () => {
  const s = stateWith([lock(outer.attrs.id)]);
  const locked = lockedClauses(s)[0];
  const outerAt = locked.from;
  const cases: [string, (tr: Transaction) => Transaction, boolean][] = [
    ["typing inside", (tr) => tr.insertText("x", posOf(d, "sealed", 2)), true],
    ["typing in a sub-clause", (tr) => tr.insertText("x", posOf(d, "inner", 2)), true],
    ["bold, which replaces no text", (tr) => tr.addMark(posOf(d, "sealed"), posOf(d, "sealed", 6), schema.marks.strong.create()), true],
    ["a paragraph's style inside", (tr) => tr.setNodeAttribute(posOf(d, "sealed") - 1, "style", "quote"), true],
    ["a paragraph added at the clause's inner end", (tr) => tr.insert(outerAt + outer.nodeSize - 1, schema.nodeFromJSON(p("more"))), true],
    ["an edit before the clause that shifts it", (tr) => tr.insertText("longer ", posOf(d, "Before", 0)), false],
    ["the paragraph before deleted up to the clause", (tr) => tr.delete(0, outerAt), false],
    ["a new paragraph right before the clause", (tr) => tr.insert(outerAt, schema.nodeFromJSON(p("new"))), false],
    ["a new paragraph right after the clause", (tr) => tr.insert(outerAt + outer.nodeSize, schema.nodeFromJSON(p("new"))), false],
    ["an edit in the next clause", (tr) => tr.insertText("x", posOf(d, "free", 1)), false],
    ["deleting the clause whole", (tr) => tr.delete(outerAt, outerAt + outer.nodeSize), true],
    ["deleting from before into it", (tr) => tr.delete(posOf(d, "text"), posOf(d, "sealed", 3)), true],
    ["an edit before, then typing inside, in one transaction", (tr) => tr.insertText("ab", 2).insertText("x", posOf(d, "sealed", 2) + 2), true],
    ["an edit before, then bold inside at the shifted place", (tr) => tr.insertText("ab", 2).addMark(posOf(d, "sealed") + 2, posOf(d, "sealed", 6) + 2, schema.marks.em.create()), true],
  ];
  for (const [name, make, want] of cases) test(name, () => assert.equal(touches(make(s.tr), locked), want));
});

describe("the lock plugin", () => {
  const plugins = (): Plugin[] => [history(), shownPlugin(), reviewPlugin(null), idPlugin(), lockPlugin()];
  const base = stateWith([lock(outer.attrs.id)], plugins());
  const inside = posOf(d, "sealed", 2);

  const cases: [string, (s: EditorState) => Transaction, boolean][] = [
    ["typing inside", (s) => s.tr.insertText("x", inside), false],
    ["bold inside", (s) => s.tr.addMark(posOf(d, "sealed"), posOf(d, "sealed", 6), schema.marks.strong.create()), false],
    ["an edit before the clause", (s) => s.tr.insertText("x", 2), true],
    ["a selection only", (s) => s.tr.setSelection(TextSelection.create(s.doc, inside)), true],
    ["the replica binding (another writer, the core)", (s) => s.tr.insertText("x", inside).setMeta(syncPluginKey, { type: "non-local-updates" }), true],
    ["out of the undo history", (s) => s.tr.insertText("x", inside).setMeta("addToHistory", false), true],
    ["with review meta", (s) => s.tr.insertText("x", inside).setMeta(reviewKey, { current: null }), true],
    ["a rejection: the agreed words back, with its decision step", (s) => s.tr.insertText("agreed", inside).step(new ReviewStep([["v/c1", "proposed", "rejected"]])), true],
    ["the clause's id set anew", (s) => s.tr.setNodeAttribute(d.child(0).nodeSize, "id", "01M7NZ8100AAAAAAAAAAAAAAAA"), true],
    ["its id and another attribute", (s) => s.tr.setNodeAttribute(d.child(0).nodeSize, "id", "01M7NZ8100AAAAAAAAAAAAAAAA").setNodeAttribute(posOf(d, "sealed") - 1, "style", "quote"), false],
  ];
  for (const [name, make, ok] of cases) {
    test(`${name}: ${ok ? "let through" : "refused"}`, () => {
      const heard: Locked[] = [];
      onLockRefused((c) => heard.push(c));
      try {
        const tr = make(base);
        const after = base.applyTransaction(tr);
        assert.equal(after.transactions.length > 0, ok);
        assert.deepEqual(heard.map((c) => c.id), ok ? [] : [outer.attrs.id], "the refusal is heard once, with the clause");
        if (!ok) assert.ok(after.state.doc.eq(base.doc));
      } finally {
        onLockRefused(() => {});
      }
    });
  }

  test("a copy of the locked clause pasted before it: the id repair renames the original, and both pass", () => {
    const copy = schema.nodeFromJSON(outer.toJSON());
    const { state, transactions } = base.applyTransaction(base.tr.insert(0, copy));
    assert.equal(transactions.length, 2, "the paste and the id plugin's repair");
    const ids = [state.doc.child(0).attrs.id, state.doc.child(2).attrs.id];
    assert.equal(ids[0], outer.attrs.id, "the first of two equal copies keeps the id");
    assert.notEqual(ids[1], outer.attrs.id);
  });

  test("with no locks nothing is looked at", () => {
    const s = stateWith([], plugins());
    assert.ok(s.applyTransaction(s.tr.insertText("x", inside)).transactions.length === 1);
  });

  test("a lock on a clause inside another: edits in the outer clause's own text pass", () => {
    const s = stateWith([lock(inner.attrs.id)], plugins());
    assert.equal(s.applyTransaction(s.tr.insertText("x", inside)).transactions.length, 1);
    assert.equal(s.applyTransaction(s.tr.insertText("x", posOf(d, "inner", 1))).transactions.length, 0);
  });
});

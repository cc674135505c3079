import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection } from "prosemirror-state";
import { history, undo } from "prosemirror-history";
import { Step } from "prosemirror-transform";
import type { Node as PMNode } from "prosemirror-model";
import {
  acceptAll, changeAt, CHANGED_HERE, decide, openChanges, openInOrder, readReview, reject, reviewKey, reviewPlugin, ReviewStep, setReview,
  statusOf, STYLE_ITSELF, writeThrough, type Change,
} from "../../src/services/review";
import { configure } from "../../src/model/replica";
import { MemoryDoc } from "../support/memory-crdt";
import { doc, schema } from "../support/fixtures";

const B = "01M7NZ8100CF5Y3S2S686XESGW";
const id = (n: number) => `01M7NZ8100CF5Y3S2S686XE${String(n).padStart(3, "0")}`;
const para = (n: number, text: string, style = "body", marks?: object[]) => ({ type: "paragraph", attrs: { id: id(n), style, local: null }, content: text ? [marks ? { type: "text", text, marks } : { type: "text", text }] : [] });
const clauseOf = (n: number, title: string, ...blocks: object[]) => ({ type: "clause", attrs: { id: id(n), local: null }, content: [{ type: "clause_heading", content: [{ type: "text", text: title }] }, ...blocks] });

const change = (c: Partial<Change> & { id: string; kind: Change["kind"] }): Change =>
  ({ object: "", others: [], object_kind: "paragraph", context: "clause 1", old: null, new: null, from: null, detail: null, ...c });
const side = (block: number, start: number, end: number, text: string): Change["old"] =>
  ({ at: { block: id(block), heading: false, start, end }, pieces: text ? [{ type: "text", text }] : [], text });

function stateOn(d: PMNode, changes: Change[], replica?: MemoryDoc): EditorState {
  let s = EditorState.create({ doc: d, plugins: [history(), reviewPlugin(replica)] });
  s = s.apply(setReview(s, { baseline: B, changes, counted: true }));
  return s;
}
const undone = (s: EditorState) => {
  let out = s;
  undo(s, (tr) => (out = s.apply(tr)));
  return out;
};

describe("ReviewStep", () => {
  test("JSON and inverse", () => {
    const step = new ReviewStep([[`${B}/a`, "proposed", "accepted"], [`${B}/b`, "held", "proposed"]]);
    const json = step.toJSON();
    assert.deepEqual(json, { stepType: "review", set: [[`${B}/a`, "proposed", "accepted"], [`${B}/b`, "held", "proposed"]] });
    const back = Step.fromJSON(schema, json) as ReviewStep;
    assert.ok(back instanceof ReviewStep);
    assert.deepEqual(back.set, step.set);
    assert.deepEqual((step.invert() as ReviewStep).set, [[`${B}/a`, "accepted", "proposed"], [`${B}/b`, "proposed", "held"]]);
    const d = doc();
    assert.equal(step.apply(d).doc, d);
    for (const bad of [{ set: [["k", "maybe", "accepted"]] }, { set: "x" }, { set: [["k", "accepted"]] }]) assert.throws(() => Step.fromJSON(schema, { stepType: "review", ...bad }));
  });
});

describe("decisions", () => {
  const d = schema.nodeFromJSON({ type: "doc", content: [para(1, "one two three")] });
  const three = [change({ id: "a", kind: "format" }), change({ id: "b", kind: "format" }), change({ id: "c", kind: "format" })];

  test("accept all takes two proposed and leaves the held one; one undo reopens both", () => {
    let s = stateOn(d, three);
    s = s.apply(decide(s, [three[2]], "held")!);
    s = s.apply(acceptAll(s)!);
    const r = reviewKey.getState(s)!;
    assert.deepEqual(three.map((c) => statusOf(r, c.id)), ["accepted", "accepted", "held"]);
    assert.deepEqual(openChanges(r).map((c) => c.id), ["c"]);
    s = undone(s);
    assert.deepEqual(three.map((c) => statusOf(reviewKey.getState(s)!, c.id)), ["proposed", "proposed", "held"]);
  });

  test("nothing to decide without a baseline or when the status stays", () => {
    let s = stateOn(d, three);
    assert.equal(decide(s, [], "accepted"), null);
    s = s.apply(decide(s, [three[0]], "accepted")!);
    assert.equal(decide(s, [three[0]], "accepted"), null);
    s = s.apply(setReview(s, { baseline: null }));
    assert.equal(decide(s, [three[1]], "accepted"), null);
    assert.equal(reviewKey.getState(s)!.changes.length, 0, "a new baseline empties the list");
  });

  test("a rejected change whose words are back counts as proposed", () => {
    const r = { baseline: B, status: { [`${B}/a`]: "rejected" as const } };
    assert.equal(statusOf(r, "a"), "proposed");
  });

  test("written through: one commit, the settled record once, reopened and rejected keeps the first record", () => {
    const replica = new MemoryDoc();
    configure(replica, schema);
    let s = stateOn(d, three, replica);
    const step = (next: EditorState, at: number) => {
      writeThrough(replica, reviewKey.getState(s)!, reviewKey.getState(next)!, at);
      s = next;
    };
    const commits0 = replica.commits;
    step(s.apply(decide(s, three, "accepted")!), 1000);
    assert.equal(replica.commits, commits0 + 1);
    const map = replica.getMap("review");
    const first = map.get(`settled:${B}/a`);
    assert.equal(first, JSON.stringify({ kind: "format", object: "", context: "clause 1", old: "", new: "", at: 1000 }));
    writeThrough(replica, { ...reviewKey.getState(s)!, baseline: null }, reviewKey.getState(s)!);
    assert.equal(map.get("baseline"), B);
    step(s.apply(decide(s, [three[0]], "proposed")!), 2000);
    assert.equal(map.get(`status:${B}/a`), undefined);
    step(s.apply(decide(s, [three[0]], "rejected")!), 3000);
    assert.equal(map.get(`status:${B}/a`), "rejected");
    assert.equal(map.get(`settled:${B}/a`), first);
    const commits = replica.commits;
    step(s.apply(setReview(s, { current: "b" })), 4000);
    assert.equal(replica.commits, commits, "nothing written when the replica holds it already");
  });

  test("the plugin starts from the replica; unreadable values count as none", () => {
    const replica = new MemoryDoc();
    configure(replica, schema);
    const map = replica.getMap("review");
    map.set("baseline", B);
    map.set(`status:${B}/a`, "held");
    map.set(`status:${B}/b`, "Accepted");
    map.set(`status:${B}/c`, 3 as unknown as string);
    assert.deepEqual(readReview(replica), { baseline: B, status: { [`${B}/a`]: "held" } });
  });

  test("seeded random review maps read without throwing", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const values: unknown[] = ["accepted", "held", "rejected", "", "{", "null", 1, true, null, "proposed", JSON.stringify({ by: 3 })];
    const keys = ["baseline", `status:${B}/a`, "status:", "settled:x", `agreed:${B}`, "agreed:", "other"];
    for (let round = 0; round < 200; round++) {
      const replica = new MemoryDoc();
      const map = replica.getMap("review");
      for (let i = 0; i < 6; i++) {
        const k = keys[Math.floor(rnd() * keys.length)];
        if (rnd() < 0.2) map.setMap(k);
        else map.set(k, values[Math.floor(rnd() * values.length)] as string);
      }
      const read = readReview(replica);
      assert.ok(read.baseline === null || typeof read.baseline === "string");
      for (const v of Object.values(read.status)) assert.ok(["accepted", "held", "rejected"].includes(v));
      EditorState.create({ doc: d, plugins: [reviewPlugin(replica)] });
    }
  });
});

describe("rejecting", () => {
  // Each case: the baseline, the current text and the change; rejecting must give the baseline back.
  const cases: [string, object[], object[], Change][] = [
    ["text", [para(1, "within 10 days")], [para(1, "within 20 days")],
      change({ id: "t", kind: "text", object: id(1), old: side(1, 7, 9, "10"), new: side(1, 7, 9, "20") })],
    ["format", [para(1, "pay now")], [para(1, "pay now", "body", [{ type: "strong" }])],
      change({ id: "f", kind: "format", object: id(1), old: side(1, 0, 7, "pay now"), new: side(1, 0, 7, "pay now") })],
    ["insert", [para(1, "a")], [para(1, "a"), para(2, "new")],
      change({ id: "i", kind: "insert", object: id(2), new: { at: null, pieces: [], text: "new" } })],
    ["delete", [clauseOf(9, "Terms", para(1, "a"), para(2, "gone"))], [clauseOf(9, "Terms", para(1, "a"))],
      change({ id: "d", kind: "delete", object: id(2), from: { parent: id(9), after: id(1) }, old: { at: null, pieces: [{ type: "text", text: "gone" }], text: "gone" } })],
    ["delete first in a clause", [clauseOf(9, "Terms", para(2, "gone"), para(1, "a"))], [clauseOf(9, "Terms", para(1, "a"))],
      change({ id: "d", kind: "delete", object: id(2), from: { parent: id(9), after: null } })],
    ["move", [para(1, "a"), para(2, "b"), para(3, "c")], [para(2, "b"), para(3, "c"), para(1, "a")],
      change({ id: "m", kind: "move", object: id(1), from: { parent: null, after: null } })],
    ["style", [para(1, "a"), para(2, "b")], [para(1, "a", "quote"), para(2, "b", "quote")],
      change({ id: "s", kind: "style", object: id(1), others: [id(2)], detail: "Quote" })],
  ];
  for (const [what, before, now, c] of cases) {
    test(`${what}: the baseline comes back, recorded rejected, in one undo step`, () => {
      const base = schema.nodeFromJSON({ type: "doc", content: before });
      const s = stateOn(schema.nodeFromJSON({ type: "doc", content: now }), [c]);
      const got = reject(s, c, base);
      assert.ok("tr" in got, "error" in got ? got.error : "");
      const after = s.apply(got.tr);
      assert.deepEqual(after.doc.toJSON(), base.toJSON());
      assert.equal(reviewKey.getState(after)!.status[`${B}/${c.id}`], "rejected");
      const back = undone(after);
      assert.deepEqual(back.doc.toJSON(), s.doc.toJSON());
      assert.equal(reviewKey.getState(back)!.status[`${B}/${c.id}`], undefined);
    });
  }

  test("typed over since the comparison: the text has changed here, nothing changes", () => {
    const [, before, now, c] = cases[0];
    const base = schema.nodeFromJSON({ type: "doc", content: before });
    let s = stateOn(schema.nodeFromJSON({ type: "doc", content: now }), [c]);
    s = s.apply(s.tr.insertText("3", 8, 9));
    assert.deepEqual(reject(s, c, base), { error: CHANGED_HERE });
  });

  test("a style definition change refuses rejection", () => {
    const c = change({ id: "sd", kind: "style", object: "body", object_kind: "style definition" });
    const s = stateOn(doc(), [c]);
    assert.deepEqual(reject(s, c, doc()), { error: STYLE_ITSELF });
  });
});

describe("the change at the cursor and the order in the text", () => {
  const d = schema.nodeFromJSON({ type: "doc", content: [para(1, "alpha beta gamma"), para(2, "inserted"), para(3, "omega")] });
  const cs = [
    change({ id: "late", kind: "text", object: id(3), new: side(3, 0, 5, "omega"), old: side(3, 0, 1, "o") }),
    change({ id: "ins", kind: "insert", object: id(2) }),
    change({ id: "early", kind: "text", object: id(1), new: side(1, 6, 10, "beta"), old: side(1, 6, 6, "") }),
  ];
  const at = (s: EditorState, pos: number, to = pos) => s.apply(s.tr.setSelection(TextSelection.create(s.doc, pos, to)));
  test("in text order, and the change holding the selection", () => {
    const s = stateOn(d, cs);
    assert.deepEqual(openInOrder(s).map((c) => c.id), ["early", "ins", "late"]);
    assert.equal(changeAt(at(s, 9))?.id, "early");
    assert.equal(changeAt(at(s, 8, 10))?.id, "early");
    assert.equal(changeAt(at(s, 5, 9)), null, "a selection reaching out of the place");
    assert.equal(changeAt(at(s, 22))?.id, "ins", "inside the inserted paragraph");
    assert.equal(changeAt(at(s, 3)), null);
  });
  test("accepted changes are neither drawn nor found; the drawing carries the ids", () => {
    let s = stateOn(d, cs);
    s = s.apply(decide(s, [cs[2]], "accepted")!);
    assert.equal(changeAt(at(s, 9)), null);
    assert.deepEqual(openInOrder(s).map((c) => c.id), ["ins", "late"]);
    const drawn = reviewKey.getState(s)!.drawing.find();
    assert.ok(drawn.every((x) => (x.spec as { change: string }).change !== "early"));
  });
  test("typing maps the drawing without drawing anew", () => {
    let s = stateOn(d, cs);
    const before = reviewKey.getState(s)!;
    s = s.apply(s.tr.insertText("xx", 1));
    const after = reviewKey.getState(s)!;
    assert.equal(after.changes, before.changes);
    assert.equal(changeAt(at(s, 11))?.id, "early");
  });
});

describe("the marks drawn near the screen", () => {
  // Three clauses with a change each; the view draws only the marks of the blocks it is told are near.
  const d = schema.nodeFromJSON({ type: "doc", content: [
    clauseOf(10, "One", para(1, "alpha beta gamma")), clauseOf(20, "Two", para(2, "delta epsilon zeta")), clauseOf(30, "Three", para(3, "eta theta iota")),
  ] });
  const cs = [1, 2, 3].map((n) => change({ id: `c${n}`, kind: "text", old: side(n, 0, 5, "old"), new: side(n, 0, 5, "new") }));
  const shownIds = (s: EditorState) => [...new Set(reviewKey.getState(s)!.shown.find().map((x) => (x.spec as { change: string }).change))].sort();
  const near = (s: EditorState, ids: string[] | null) => s.apply(s.tr.setMeta(reviewKey, { near: ids && new Set(ids) }).setMeta("addToHistory", false));
  const cases: [string, string[] | null, number, string[]][] = [
    ["every block while nothing is told", null, 1, ["c1", "c2", "c3"]],
    ["the blocks near the screen", [id(20)], 1, ["c1", "c2"]],
    ["none near: the selection's block still", [], 1, ["c1"]],
    ["the selection's block and the near ones", [id(30)], d.content.size - 3, ["c3"]],
  ];
  for (const [what, ids, cursor, want] of cases) {
    test(what, () => {
      let s = stateOn(d, cs);
      s = s.apply(s.tr.setSelection(TextSelection.create(s.doc, cursor)));
      s = near(s, ids);
      assert.deepEqual(shownIds(s), want);
      // Whatever is drawn, the steps and the cursor read every change.
      assert.deepEqual(openInOrder(s).map((c) => c.id), ["c1", "c2", "c3"]);
    });
  }
  test("a new comparison and typing keep to the near blocks", () => {
    let s = near(stateOn(d, cs), [id(30)]);
    s = s.apply(setReview(s, { changes: cs.map((c) => ({ ...c })), counted: true }));
    assert.deepEqual(shownIds(s), ["c1", "c3"]);
    s = s.apply(s.tr.insertText("x", 3));
    assert.deepEqual(shownIds(s), ["c1", "c3"]);
    assert.deepEqual(openInOrder(s).map((c) => c.id), ["c1", "c2", "c3"]);
  });
});

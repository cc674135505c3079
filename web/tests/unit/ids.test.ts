import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection } from "prosemirror-state";
import { splitBlock } from "prosemirror-commands";
import { undoDepth } from "prosemirror-history";
import { Slice, Fragment } from "prosemirror-model";
import { encodeUlid, fixIds, idPlugin, idsIn, isUlid, seededIds, setIdSource, stripSliceIds, ulid } from "../../src/model/ids";
import { createState } from "../../src/editor";
import { doc, p, clause, schema, seedIds, fid } from "../support/fixtures";

describe("ids", () => {
  test("the seeded source gives the core's SplitMix64 sequence", () => {
    const next = seededIds(7);
    assert.deepEqual([next(), next(), next()], [
      "01M7NZ8100CF5Y3S2S686XESGW", "01M7NZ8100WTC4105TP4N04AEB", "01M7NZ8100EF9KPSKA3RGXNAGH",
    ]);
    const a = seededIds(0), b = seededIds(0);
    for (let i = 0; i < 5; i++) {
      const x = a();
      assert.equal(x, b());
      assert.ok(x.startsWith("01M7NZ8100"));
      assert.ok(isUlid(x));
    }
    // A seed near the top of the 64-bit range wraps instead of growing past it.
    assert.ok(isUlid(seededIds(0xffffffffffffffffn)()));
  });

  test("ulid encodes the current time and 80 random bits", () => {
    const before = Date.now();
    const id = ulid();
    assert.ok(isUlid(id));
    let ms = 0;
    for (const ch of id.slice(0, 10)) ms = ms * 32 + "0123456789ABCDEFGHJKMNPQRSTVWXYZ".indexOf(ch);
    assert.ok(ms >= before && ms <= Date.now());
    assert.notEqual(ulid(), ulid());
    assert.equal(encodeUlid(0n), "0".repeat(26));
    assert.equal(encodeUlid((1n << 128n) - 1n), "7" + "Z".repeat(25));
  });

  test("isUlid accepts only 26 upper-case alphabet characters starting 0 to 7", () => {
    const cases: [unknown, boolean][] = [
      ["00000000000000000000000000", true],
      ["01M7NZ8100CF5Y3S2S686XESGW", true],
      ["01m7NZ8100CF5Y3S2S686XESGW", false],
      ["01M7NZ8100CF5Y3S2S686XESG", false],
      ["01M7NZ8100CF5Y3S2S686XESGWW", false],
      ["81M7NZ8100CF5Y3S2S686XESGW", false],
      ["A1M7NZ8100CF5Y3S2S686XESGW", false],
      ["01M7NZ8100CF5Y3S2S686XESGI", false],
      ["01M7NZ8100CF5Y3S2S686XESGL", false],
      ["01M7NZ8100CF5Y3S2S686XESGO", false],
      ["01M7NZ8100CF5Y3S2S686XESGU", false],
      [null, false],
      [42, false],
    ];
    for (const [v, want] of cases) assert.equal(isUlid(v), want, String(v));
  });

  test("Enter: the half with more text keeps the id, on a tie the upper half", () => {
    const restore = seedIds(3);
    try {
      for (const [at, keeper] of [[4, "lower"], [5, "upper"], [0, "lower"]] as const) {
        const d = doc(p("abcdefghij"));
        const id = d.firstChild!.attrs.id;
        let state = EditorState.create({ doc: d, plugins: [idPlugin()] });
        state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, 1 + at)));
        splitBlock(state, (tr) => { state = state.apply(tr); });
        const [upper, lower] = [state.doc.child(0), state.doc.child(1)];
        assert.equal(upper.textContent + lower.textContent, "abcdefghij");
        const kept = keeper === "lower" ? lower : upper, fresh = keeper === "lower" ? upper : lower;
        assert.equal(kept.attrs.id, id, `split at ${at}`);
        assert.ok(isUlid(fresh.attrs.id) && fresh.attrs.id !== id);
      }
    } finally {
      restore();
    }
  });

  test("fixIds repairs missing, malformed and duplicate ids; the longest text keeps a duplicate", () => {
    const restore = setIdSource(seededIds(5));
    try {
      const dup = fid();
      const d = doc(p("short", { id: dup }), p("the longer one", { id: dup }), p("none", { id: null }),
        p("lower", { id: "01m7nz8100cf5y3s2s686xesgw" }), p("eight", { id: "81M7NZ8100CF5Y3S2S686XESGW" }));
      const state = EditorState.create({ doc: d });
      const tr = fixIds(state.doc, state.tr)!;
      assert.ok(tr);
      const ids = [0, 1, 2, 3, 4].map((i) => tr.doc.child(i).attrs.id);
      assert.equal(ids[1], dup);
      assert.notEqual(ids[0], dup);
      assert.equal(new Set(ids).size, 5);
      assert.ok(ids.every(isUlid));
      assert.equal(fixIds(tr.doc, EditorState.create({ doc: tr.doc }).tr), null);
    } finally {
      restore();
    }
  });

  test("a state made from outside gets its ids repaired before the first edit, with nothing to undo", () => {
    const dup = fid();
    const d = doc(p("one", { id: dup }), p("two two", { id: dup }), p("three", { id: null }));
    const state = createState(d);
    const ids = [0, 1, 2].map((i) => state.doc.child(i).attrs.id);
    assert.equal(ids[1], dup);
    assert.equal(new Set(ids).size, 3);
    assert.equal(undoDepth(state), 0);
  });

  test("stripSliceIds clears the ids that are taken, also inside", () => {
    const c = schema.nodeFromJSON(clause("Title", p("inside")));
    const inner = c.child(1).attrs.id;
    const slice = new Slice(Fragment.from(c), 0, 0);
    const all = stripSliceIds(slice);
    assert.equal(all.content.firstChild!.attrs.id, null);
    assert.equal(all.content.firstChild!.child(1).attrs.id, null);
    const some = stripSliceIds(slice, (id) => id === inner);
    assert.equal(some.content.firstChild!.attrs.id, c.attrs.id);
    assert.equal(some.content.firstChild!.child(1).attrs.id, null);
    assert.deepEqual(idsIn(doc(clause("T", p("x")))).size, 2);
  });
});

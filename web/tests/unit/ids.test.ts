import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection, type Transaction } from "prosemirror-state";
import { splitBlock } from "prosemirror-commands";
import { undoDepth } from "prosemirror-history";
import { Slice, Fragment, type Node as PMNode } from "prosemirror-model";
import { checkIdsAhead, encodeUlid, fixIds, idPlugin, idsIn, isUlid, seededIds, setIdSource, stripSliceIds, ulid } from "../../src/model/ids";
import { createState } from "../../src/editor";
import { doc, p, clause, footnote, posOf, schema, seedIds, fid, t } from "../support/fixtures";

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

  /** Runs checkIdsAhead at once, slice after slice, on a clock that moves 4 ms at every reading. */
  const checkAheadNow = (d: PMNode, wanted: () => boolean = () => true) => {
    let clock = 0, slices = 1;
    const answer = checkIdsAhead(d, { later: (f) => { slices++; f(); }, now: () => (clock += 4), wanted });
    return answer.then((sound) => ({ sound, slices }));
  };

  for (const ahead of [false, true]) test(`the plugin, looking only at what each edit touched, repairs ids exactly as fixIds over the whole document${ahead ? " (the document checked ahead, in slices)" : ""}`, async () => {
    const shared = fid();
    const base = doc(
      p("first paragraph of the contract"),
      clause("Title", p("inside the clause"), p([t("with a note"), footnote(p("the note"))])),
      p("a paragraph far away", { id: shared }),
      clause("Second", p("more text here")),
    );
    const posOfNode = (d: PMNode, text: string) => {
      let at = -1;
      d.descendants((n, pos) => {
        if (at < 0 && n.type.name === "paragraph" && n.textContent === text) at = pos;
        return at < 0;
      });
      return at;
    };
    const para = (text: string, id: string | null) => schema.nodeFromJSON(p(text, { id }));
    type Edit = [string, (s: EditorState) => Transaction];
    const edits: Edit[] = [
      ["typing", (s) => s.tr.insertText("x", posOf(s.doc, "the clause", 10))],
      ["typing in the block whose id a later paste repeats", (s) => s.tr.insertText("y", posOf(s.doc, "far away", 8))],
      ["a split in the middle", (s) => s.tr.split(posOf(s.doc, "inside the", 6))],
      ["a split at the start", (s) => s.tr.split(posOf(s.doc, "more text"))],
      ["a paragraph with an id in use elsewhere, shorter", (s) => s.tr.insert(s.doc.child(0).nodeSize, para("dup", shared))],
      ["a paragraph with an id in use elsewhere, longer", (s) => s.tr.insert(0, para("a much longer paragraph than the one far away", shared))],
      ["an id set to null far from the cursor", (s) => s.tr.setNodeAttribute(posOfNode(s.doc, "more text here"), "id", null)],
      ["an id set to another block's id", (s) => s.tr.setNodeAttribute(posOfNode(s.doc, "the note"), "id", s.doc.child(0).attrs.id)],
      ["two pasted blocks sharing an id", (s) => s.tr.insert(s.doc.content.size - s.doc.lastChild!.nodeSize, [para("pasted one", shared), para("pasted two!", shared)])],
      ["a footnote without id", (s) => s.tr.insert(posOf(s.doc, "with a", 6), schema.nodes.footnote.create({ id: null }, schema.nodeFromJSON(p("new note", { id: null }))))],
      ["a deleted clause", (s) => {
        let at = -1, size = 0;
        s.doc.forEach((n, pos) => {
          if (n.type.name === "clause" && at < 0) { at = pos; size = n.nodeSize; }
        });
        return s.tr.delete(at, at + size);
      }],
      ["a lower-case id", (s) => s.tr.setNodeAttribute(0, "id", String(s.doc.child(0).attrs.id).toLowerCase())],
    ];
    let state = EditorState.create({ doc: base, plugins: [idPlugin()] });
    if (ahead) {
      const { sound, slices } = await checkAheadNow(state.doc);
      assert.ok(sound);
      assert.ok(slices > 1, "the check went in slices");
    }
    // A first edit: the plugin checks the whole document once (unless it was checked ahead), then only
    // the touched parts.
    state = state.apply(state.tr.insertText("!", 1));
    edits.forEach(([name, edit], i) => {
      const restore = setIdSource(seededIds(100 + i));
      let want: PMNode;
      try {
        const plain = EditorState.create({ doc: state.doc }).apply(edit(EditorState.create({ doc: state.doc })));
        want = fixIds(plain.doc, plain.tr)?.doc ?? plain.doc;
      } finally {
        restore();
      }
      const again = setIdSource(seededIds(100 + i));
      try {
        state = state.apply(edit(state));
      } finally {
        again();
      }
      assert.ok(state.doc.eq(want), `${name}: ${JSON.stringify(state.doc.toJSON())}\nwant ${JSON.stringify(want.toJSON())}`);
      assert.equal(fixIds(state.doc, state.tr), null, name);
    });
  });

  test("a document checked ahead with a duplicate id, or a check stopped, leaves the first edit to check it whole", async () => {
    const dup = fid();
    const cases: [string, PMNode, boolean][] = [
      ["a duplicate id far from the edit", doc(p("typed here"), clause("T", p("inside")), p("one", { id: dup }), p("two two", { id: dup })), true],
      ["a missing id far from the edit", doc(p("typed here"), clause("T", p("inside", { id: null }))), true],
      ["a sound document, the check no longer wanted", doc(p("typed here"), clause("T", p("inside")), p("far")), false],
    ];
    for (const [name, d, unsound] of cases) {
      let asked = 0;
      const { sound } = await checkAheadNow(d, () => unsound || ++asked < 2);
      assert.equal(sound, false, name);
      let state = EditorState.create({ doc: d, plugins: [idPlugin()] });
      state = state.apply(state.tr.insertText("x", 1));
      assert.equal(fixIds(state.doc, state.tr), null, `${name}: every id present and unique after the first edit`);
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

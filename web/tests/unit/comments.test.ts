import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection } from "prosemirror-state";
import table from "./cases/resolve.json";
import {
  addThread, anchorChanges, anchorOf, commentRange, commentsKey, commentsPlugin, deleteThread, DELETED, NO_REPLIES, pointAt, posOf, readThreads,
  reply, resolve, setAnchors, setKind, setStatus, textBlocks, type Anchor,
} from "../../src/services/comments";
import { MemoryDoc } from "../support/memory-crdt";
import { clause, doc, footnote, p, posOf as textPos, t } from "../support/fixtures";

describe("finding a passage again", () => {
  for (const c of table.cases) {
    test(c.name, () => assert.deepEqual(resolve(c.blocks, c.anchor as Anchor), c.found));
  }
});

describe("anchors and points", () => {
  const d = doc(clause("Payment", p([t("The Purchaser's fee"), { type: "hard_break" }, t("is due"), footnote(p("A note.")), t(" now.")])), p("After."));
  test("text blocks in order: the heading, the paragraph, the footnote's paragraph after it", () => {
    const blocks = textBlocks(d);
    assert.deepEqual(blocks.map((b) => [b.heading, b.text]), [[true, "Payment"], [false, "The Purchaser's fee\nis due\uFFFC now."], [false, "A note."], [false, "After."]]);
  });
  test("points of positions and positions of points agree, an inline object counting one", () => {
    const at = textPos(d, " now.");
    const point = pointAt(d, at)!;
    assert.equal(point.offset, "The Purchaser's fee\nis due\uFFFC".length);
    assert.equal(posOf(d, point), at);
    assert.equal(pointAt(d, 0), null, "between blocks there is no point");
  });
  test("anchors within and across blocks", () => {
    const a = anchorOf(d, textPos(d, "Purchaser"), textPos(d, "Purchaser", 9))!;
    assert.equal(a.quote, "Purchaser");
    const across = anchorOf(d, textPos(d, "ment"), textPos(d, "The", 3))!;
    assert.equal(across.quote, "ment\nThe");
    assert.equal(across.from.heading, true);
  });
  test("the range to comment on: a word with an apostrophe, a selection as it is", () => {
    let s = EditorState.create({ doc: d });
    s = s.apply(s.tr.setSelection(TextSelection.create(s.doc, textPos(d, "Purchaser", 4))));
    const r = commentRange(s);
    assert.equal(s.doc.textBetween(r.from, r.to), "Purchaser's");
    s = s.apply(s.tr.setSelection(TextSelection.create(s.doc, textPos(d, "fee"), textPos(d, "fee", 2))));
    assert.deepEqual(commentRange(s), { from: textPos(d, "fee"), to: textPos(d, "fee", 2) });
  });
});

describe("which carried anchors to write", () => {
  const pt = (block: string, offset: number) => ({ block, heading: false, offset });
  const A = (block: string, a: number, b: number, quote: string): Anchor => ({ from: pt(block, a), to: pt(block, b), quote });
  const cases: [string, Anchor | null, Anchor, boolean, string[], boolean][] = [
    ["collapsed: keep the old, find again", A("b1", 0, 3, "fee"), A("b1", 2, 2, ""), false, [], true],
    ["collapsed but already a point", A("b1", 0, 3, "fee"), A("b1", 2, 2, ""), true, [], false],
    ["a point mapped into another block", A("b1", 2, 2, ""), A("b2", 0, 0, ""), false, [], true],
    ["moved with its words: written", A("b1", 0, 3, "fee"), A("b1", 5, 8, "fee"), false, ["t"], false],
    ["unchanged: nothing", A("b1", 0, 3, "fee"), A("b1", 0, 3, "fee"), false, [], false],
    ["a point moved in its block: written", A("b1", 2, 2, ""), A("b1", 4, 4, ""), false, ["t"], false],
    ["mapped out of every text block (a clause moved): find again, write nothing", A("b1", 0, 3, "fee"), A("", 0, 0, ""), false, [], true],
  ];
  for (const [what, stored, carried, point, write, again] of cases) {
    test(what, () => {
      const got = anchorChanges(new Map([["t", stored]]), new Map([["t", carried]]), new Set(point ? ["t"] : []));
      assert.deepEqual([[...got.write.keys()], got.findAgain], [write, again]);
    });
  }
});

describe("threads in the replica", () => {
  const anchor: Anchor = { from: { block: "b", heading: false, offset: 0 }, to: { block: "b", heading: false, offset: 1 }, quote: "x" };
  const msg = (id: string, text: string) => ({ id, name: "Ann", at: 5, text });
  test("reading: a kind \"Comment\" is a note, nameless messages are skipped, order by id", () => {
    const r = new MemoryDoc();
    const map = r.getMap("comments");
    const mk = (id: string, kind: string, messages: object[]) => {
      const m = map.setMap(id);
      m.set("kind", kind);
      m.set("status", "resolved ");
      m.set("anchor", "{not json");
      const l = m.setList("messages");
      messages.forEach((x, i) => {
        const e = l.insertMap(i);
        for (const [k, v] of Object.entries(x)) e.set(k, v as string);
      });
    };
    mk("02", "Comment", [{ id: "m", name: "Ann", at: 1, text: "hi" }]);
    mk("01", "comment", [{ id: "m", name: "Bob", at: 2, text: "yo" }]);
    mk("03", "comment", [{ id: "m", at: 3, text: "no name" }]);
    const got = readThreads(r);
    assert.deepEqual(got.map((x) => [x.id, x.kind, x.status, x.anchor]), [["01", "comment", "open", null], ["02", "note", "open", null]]);
  });
  test("writing: add, reply, resolve once, share, anchors with their origin, delete; errors say what happened", () => {
    const r = new MemoryDoc();
    addThread(r, "T1", "note", anchor, msg("m1", "first"));
    reply(r, "T1", msg("m2", "second"));
    assert.equal(setStatus(r, "T1", "resolved", { name: "Ann", peer: "7" }, 9), true);
    assert.equal(setStatus(r, "T1", "resolved", { name: "Ann" }, 10), false);
    assert.equal(setKind(r, "T1", "comment", { name: "Ann" }, 11), true);
    const moved = { ...anchor, quote: "y" };
    assert.equal(setAnchors(r, new Map([["T1", moved], ["gone", moved]])), 1);
    const [th] = readThreads(r);
    assert.deepEqual([th.kind, th.status, th.messages.map((m) => m.text), th.log.map((e) => [e.what, e.peer ?? null]), th.anchor], ["comment", "resolved", ["first", "second"], [["resolved", "7"], ["made_external", null]], moved]);
    r.getMap("comments").get("T1");
    (r.getMap("comments").get("T1") as { set(k: string, v: string): void }).set("messages", "oops");
    assert.throws(() => reply(r, "T1", msg("m3", "x")), { message: NO_REPLIES });
    deleteThread(r, "T1");
    assert.throws(() => reply(r, "T1", msg("m3", "x")), { message: DELETED });
    assert.throws(() => setStatus(r, "T1", "open", { name: "A" }, 1), { message: DELETED });
  });
  test("seeded random comments maps read without throwing", () => {
    let seed = 11;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = <T>(xs: T[]) => xs[Math.floor(rnd() * xs.length)];
    const values: unknown[] = ["comment", "note", "resolved", 1, null, true, "{", JSON.stringify({ from: { block: "b", offset: -1 }, to: {}, quote: 3 }), JSON.stringify(anchor)];
    for (let round = 0; round < 200; round++) {
      const r = new MemoryDoc();
      const map = r.getMap("comments");
      for (let i = 0; i < 4; i++) {
        const id = `T${i}`;
        if (rnd() < 0.2) {
          map.set(id, pick(values) as string);
          continue;
        }
        const m = map.setMap(id);
        for (const k of ["kind", "status", "anchor"]) if (rnd() < 0.8) m.set(k, pick(values) as string);
        if (rnd() < 0.3) m.set("messages", pick(values) as string);
        else {
          const l = m.setList("messages");
          for (let j = 0; j < 3; j++) {
            if (rnd() < 0.3) {
              l.insert(l.length, pick(values) as string);
              continue;
            }
            const e = l.insertMap(l.length);
            for (const k of ["id", "name", "at", "text", "peer"]) if (rnd() < 0.8) e.set(k, (k === "at" && rnd() < 0.6 ? 5 : pick(values)) as string);
          }
        }
        if (rnd() < 0.5) m.setList("log").insert(0, pick(values) as string);
      }
      for (const th of readThreads(r)) {
        assert.ok(th.messages.length > 0);
        assert.ok(th.kind === "comment" || th.kind === "note");
        assert.ok(th.anchor === null || typeof th.anchor.quote === "string");
      }
    }
  });
});

describe("the comments plugin", () => {
  test("a point maps to the left, a passage keeps its words, the drawing follows", () => {
    const d = doc(p("hello brave world"));
    let s = EditorState.create({ doc: d, plugins: [commentsPlugin()] });
    s = s.apply(s.tr.setMeta(commentsKey, {
      places: new Map([["T", { from: 7, to: 12, kind: "comment", status: "open" }], ["P", { from: 3, to: 3, kind: "note", status: "open" }], ["R", { from: 1, to: 2, kind: "note", status: "resolved" }]]),
    }));
    s = s.apply(s.tr.insertText("X", 3).insertText("Y", 12));
    const placed = commentsKey.getState(s)!.placed;
    assert.deepEqual([placed.get("P")!.from, placed.get("T")!.from, placed.get("T")!.to], [3, 8, 14]);
    assert.equal(commentsKey.getState(s)!.drawing.find().length, 2, "the resolved passage is not drawn");
  });
});

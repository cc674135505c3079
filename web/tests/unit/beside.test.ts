import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { alignedTop, counterpart, oldSide, readingLine, toOpen, type Block, type MarksOf } from "../../src/beside";
import type { Change } from "../../src/services/review";
import { clause, doc, p } from "../support/fixtures";

const b = (id: string, top: number, height: number): Block => ({ id, top, height });

describe("counterpart", () => {
  // The draft: A, a block only it has (X), B, C. The version: A taller, B, a block only it has (Y), C.
  const draft = [b("A", 0, 100), b("X", 100, 50), b("B", 150, 100), b("C", 300, 100)];
  const version = [b("A", 0, 200), b("B", 220, 100), b("Y", 320, 80), b("C", 400, 50)];
  const cases: [string, readonly Block[], readonly Block[], number, number | null][] = [
    ["inside a shared block: the same fraction of the other's height", draft, version, 50, 100],
    ["at a shared block's top", draft, version, 150, 220],
    ["a block of no height: its top", [b("A", 0, 0), b("B", 10, 10)], [b("A", 40, 30), b("B", 90, 10)], 0, 40],
    ["in a block the other pane lacks: the same fraction of the gap there before the next shared block", draft, version, 120, 200 + (20 / 50) * 20],
    ...[150, 250, 350, 400].map((y): [string, Block[], Block[], number, number] =>
      [`a clause only this pane has, at ${y}: the other pane stays at the block before, until both meet`, [b("A", 0, 100), b("X", 100, 300), b("C", 400, 100)], [b("A", 0, 100), b("C", 100, 100)], y, 100]),
    ["just past a shared block's end, a paragraph only the other pane has is passed over", [b("B", 0, 100), b("C", 110, 100)], [b("B", 0, 100), b("Y", 110, 300), b("C", 420, 100)], 105, 100 + 0.5 * 320],
    ["in the gap after a shared block: the same fraction of the gap there", draft, version, 275, 320 + (25 / 50) * 80],
    ["a gap here, none there (the next shared block starts at once): held at the other block's end", [b("A", 0, 100), b("B", 140, 10)], [b("A", 0, 100), b("B", 100, 10)], 120, 100],
    ["no gap here (the blocks overlap): level with the next shared block", [b("A", 0, 100), b("B", 90, 10)], [b("A", 0, 100), b("B", 130, 10)], 95, 130 + 5],
    ["a negative gap there (the block moved above): level with the next shared block", [b("A", 0, 100), b("B", 140, 10)], [b("B", 0, 10), b("A", 50, 100)], 120, 0 - 20],
    ["below the last shared block, nothing shared after it: the same distance below its end", draft, version, 450, 450 + 50],
    ["nothing in common below a block of this pane alone: the same distance below the last shared block", [b("A", 0, 100), b("Z", 100, 100)], [b("A", 0, 60)], 150, 60 + 50],
    ["above every block: level with the first shared block", [b("A", 40, 10)], [b("A", 100, 10)], 10, 70],
    ["nothing at all in common: no answer", [b("A", 0, 10)], [b("B", 0, 10)], 5, null],
    ["an empty pane: no answer", [], version, 5, null],
  ];
  for (const [name, here, there, y, want] of cases) {
    test(name, () => {
      const got = counterpart(here, there, y);
      if (want === null) assert.equal(got, null);
      else assert.ok(got !== null && Math.abs(got - want) < 1e-9, `${got} is not ${want}`);
    });
  }
});

describe("the blocks opened up for the reading line", () => {
  // A pane: top-level blocks, each with its nested blocks inside it (from its top plus a heading's room).
  type Pane = { top: Block; inner: Block[] }[];
  const pane = (spec: [string, number, [string, number][]][]): Pane => {
    let y = 0;
    return spec.map(([id, pad, inner]) => {
      const at = y;
      let z = at + pad;
      const nested = inner.map(([nid, h]) => {
        const blk = b(nid, z, h);
        z += h + 4;
        return blk;
      });
      y = z + 10;
      return { top: b(id, at, z - at), inner: nested };
    });
  };
  const full = (p: Pane) => p.flatMap((t) => [t.top, ...t.inner]);
  const partly = (p: Pane, open: ReadonlySet<number>) => p.flatMap((t, i) => (open.has(i) ? [t.top, ...t.inner] : [t.top]));
  /** The counterpart from the listings opened as the pane opens them, beside the one from every block opened. */
  const both = (here: Pane, there: Pane, y: number) => {
    const level = here.map((t) => t.top);
    const thereIds = new Set(there.map((t) => t.top.id));
    let k = -1;
    level.forEach((t, i) => { if (t.top <= y) k = i; });
    const openHere = new Set(toOpen(level, k, (id) => thereIds.has(id)));
    const openThere = new Set(there.flatMap((t, i) => (openHere.has(level.findIndex((l) => l.id === t.top.id)) ? [i] : [])));
    return [counterpart(partly(here, openHere), partly(there, openThere), y), counterpart(full(here), full(there), y)];
  };

  test("the rule itself: the block, back to a shared one when it is not shared, on to the next shared one", () => {
    const level = [b("A", 0, 10), b("X", 10, 10), b("Y", 20, 10), b("B", 30, 10), b("Z", 40, 10), b("C", 50, 10)];
    const shared = (id: string) => "ABC".includes(id);
    const cases: [string, number, number[]][] = [
      ["a shared block followed by a shared one", 3, [3, 4]],
      ["a block only this pane has: back to the shared one before, on to the next", 1, [0, 1, 2]],
      ["the last block", 5, [5]],
      ["above every block: none, the first being shared", -1, []],
      ["past the end: none", 6, []],
    ];
    for (const [name, k, want] of cases) assert.deepEqual(toOpen(level, k, shared), want, name);
    assert.deepEqual(toOpen([b("X", 0, 10), b("A", 10, 10)], -1, shared), [0], "above every block, the first not shared");
  });

  test("gives what every block opened up gives: clauses inserted, deleted, paragraphs added and taken out", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let round = 0; round < 200; round++) {
      // One document, then each pane keeps or drops blocks of it and adds blocks of its own.
      const base: [string, [string, number][]][] = Array.from({ length: 2 + Math.floor(rnd() * 6) }, (_, i) =>
        [`T${i}`, Array.from({ length: Math.floor(rnd() * 4) }, (_, j) => [`T${i}.${j}`, 10 + Math.floor(rnd() * 60)] as [string, number])]);
      const side = (tag: string): Pane => {
        const out: [string, number, [string, number][]][] = [];
        for (const [id, inner] of base) {
          if (rnd() < 0.15) out.push([`${tag}new${out.length}`, 8, [[`${tag}newp${out.length}`, 30]]]);
          if (rnd() < 0.15) continue;
          const kept = inner.filter(() => rnd() > 0.2).map(([n, h]): [string, number] => [n, rnd() < 0.3 ? h * 2 : h]);
          if (rnd() < 0.2) kept.splice(Math.floor(rnd() * (kept.length + 1)), 0, [`${tag}${id}.extra`, 25]);
          out.push([id, 8, kept]);
        }
        return pane(out);
      };
      const here = side("h"), there = side("t");
      const end = here.length ? here.at(-1)!.top.top + here.at(-1)!.top.height + 40 : 40;
      for (let y = -5; y <= end; y += 3) {
        const [got, want] = both(here, there, y);
        assert.equal(got, want, `round ${round}, y ${y}: ${JSON.stringify({ here: full(here).map((x) => x.id), there: full(there).map((x) => x.id) })}`);
      }
    }
  });
});

describe("reading line and aligning", () => {
  test("the reading line is a third of the visible height, less near the top", () => {
    assert.deepEqual([readingLine(0, 900), readingLine(100, 900), readingLine(5000, 900)], [0, 100, 300]);
  });
  const cases: [string, [number, number, number, number], number][] = [
    ["at the top the panes start together", [0, 900, 400, 10000], 0],
    ["half way to a third of a screen: half each", [150, 900, 500, 10000], 0.5 * 150 + 0.5 * (500 - 150)],
    ["past a third of a screen: the reading lines level", [2000, 900, 2600, 10000], 2600 - 300],
    ["kept within the other pane's range", [2000, 900, 9000, 5000], 5000],
    ["never above its top", [2000, 900, 100, 5000], 0],
  ];
  for (const [name, [s, h, target, most], want] of cases) test(name, () => assert.equal(alignedTop(s, h, target, most), want));
});

describe("oldSide", () => {
  const heading = clause("Payment", p("Pay in ten days."), p("Interest runs."));
  const moved = p("A moved paragraph.");
  const d = doc(heading, moved, p("Styled."));
  const cl = (heading.attrs as { id: string }).id;
  const para = (i: number) => ((heading.content as { attrs: { id: string } }[])[i].attrs.id);
  const movedId = (moved.attrs as { id: string }).id;
  const span = (block: string, start: number, end: number) => ({ at: { block, heading: false, start, end }, pieces: [], text: "" });
  const change = (c: Partial<Change> & { id: string; kind: Change["kind"] }): Change =>
    ({ object: "", others: [], object_kind: "paragraph", context: "clause 1", old: null, new: null, from: null, detail: null, ...c });
  const marks = (r: MarksOf) => oldSide(d, r).find().sort((x, y) => x.from - y.from).map((x) => {
    const spec = x.spec as { change?: string };
    const attrs = (x as unknown as { type: { attrs?: { class?: string; title?: string } } }).type.attrs;
    return { change: spec.change, from: x.from, to: x.to, cls: attrs?.class ?? "(widget)", title: attrs?.title ?? "" };
  });
  const B = "01M7NZ8100CF5Y3S2S686XESGW";
  const r = (changes: Change[], extra: Partial<MarksOf> = {}): MarksOf => ({ baseline: B, status: {}, changes, current: null, ...extra });
  const pos = (id: string) => {
    let at = -1;
    d.descendants((n, p) => {
      if (n.attrs.id === id) at = p;
      return at < 0;
    });
    return at;
  };

  test("each kind's mark: words gone, formatting, a deleted block, a moved block's old place, a style; an insertion none", () => {
    const got = marks(r([
      change({ id: "t", kind: "text", old: span(para(1), 7, 10), new: span(para(1), 7, 11), by: ["Ann"] }),
      change({ id: "f", kind: "format", old: span(para(2), 0, 8), detail: "bold" }),
      change({ id: "d", kind: "delete", object: para(2) }),
      change({ id: "m", kind: "move", object: movedId }),
      change({ id: "s", kind: "style", object: cl, others: [movedId] }),
      change({ id: "i", kind: "insert", object: "01M7NZ8100CF5Y3S2S686XE777" }),
    ]));
    const start = pos(para(1)) + 1;
    const byId = (id: string) => got.filter((g) => g.change === id);
    assert.deepEqual(byId("t").map((g) => [g.cls, g.from, g.to]), [["rl-gone", start + 7, start + 10]]);
    assert.match(byId("t")[0].title, /^Changed since by Ann$/);
    assert.deepEqual(byId("f").map((g) => [g.cls, g.title]), [["rl-fmt", "Formatting changed since: bold"]]);
    assert.deepEqual(byId("d").map((g) => [g.cls, g.from]), [["rl-gone-block", pos(para(2))]]);
    assert.deepEqual(byId("m").map((g) => [g.cls, g.from, g.title]), [["rl-moved-away", pos(movedId), "Moved since"]]);
    assert.deepEqual(byId("s").map((g) => [g.cls, g.from]).sort(), [["rl-style", pos(cl)], ["rl-style", pos(movedId)]].sort());
    assert.deepEqual(byId("i"), []);
  });

  test("words only added: a zero-width gap where they go", () => {
    const got = marks(r([change({ id: "g", kind: "text", old: span(para(1), 3, 3), new: span(para(1), 3, 9) })]));
    assert.equal(got.length, 1);
    assert.equal(got[0].from, got[0].to);
    assert.equal(got[0].from, pos(para(1)) + 1 + 3);
  });

  test("held and current marks, accepted ones left out", () => {
    const cs = [change({ id: "a", kind: "delete", object: para(1) }), change({ id: "h", kind: "delete", object: para(2) }), change({ id: "c", kind: "move", object: movedId })];
    const got = marks(r(cs, { status: { [`${B}/a`]: "accepted", [`${B}/h`]: "held" }, current: "c" }));
    assert.deepEqual(got.map((g) => [g.change, g.cls, g.title]), [["h", "rl-gone-block rl-held", "Deleted since (held)"], ["c", "rl-moved-away rl-current", "Moved since"]]);
  });

  test("no baseline, no changes, or places that are not in this version: nothing", () => {
    assert.deepEqual(marks({ baseline: null, status: {}, changes: [change({ id: "d", kind: "delete", object: para(1) })], current: null }), []);
    assert.deepEqual(marks(r([])), []);
    assert.deepEqual(marks(r([change({ id: "x", kind: "text", old: span("01M7NZ8100CF5Y3S2S686XE888", 0, 2) }), change({ id: "y", kind: "delete", object: "nope" })])), []);
  });
});

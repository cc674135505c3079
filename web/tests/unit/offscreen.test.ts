import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection } from "prosemirror-state";
import type { Decoration } from "prosemirror-view";
import { Building, clauseLooks, estimatedHeight, footnotesIn, NEAR_CLASS, offscreenDecorations, offscreenSet, UNBUILT_CLASS } from "../../src/services/offscreen";
import { clause, doc, footnote, list, p, posOf, t, table } from "../support/fixtures";

type Attrs = { style?: string; class?: string };
const attrsOf = (d: Decoration) => (d as unknown as { type: { attrs: Attrs } }).type.attrs;

/**
 * Per top-level block that carries attributes: a clause by its title, with the footnotes before it and
 * whether it is kept rendered; another block by its first word, with the count it sets.
 */
function drawn(state: EditorState): string[] {
  const set = offscreenSet(state);
  const out: string[] = [];
  state.doc.forEach((node, offset) => {
    const here = set.find(offset, offset + node.nodeSize).filter((d) => d.from === offset && d.to === offset + node.nodeSize);
    if (!here.length) return;
    assert.equal(here.length, 1);
    const a = attrsOf(here[0]);
    if (node.type.name === "clause") {
      const fn = /^--fn-in: (\d+)(; --cv-h: \d+em)?$/.exec(a.style ?? "");
      assert.ok(fn, a.style);
      out.push(`${node.firstChild!.textContent} ${fn![1]}${a.class === NEAR_CLASS ? " near" : ""}`);
    } else {
      const fn = /^--fn-set: (\d+)$/.exec(a.style ?? "");
      assert.ok(fn && !a.class, a.style);
      out.push(`${node.firstChild!.text} set ${fn![1]}`);
    }
  });
  return out;
}

const note = (text: string, ...inner: ReturnType<typeof footnote>[]) => footnote(p([t(text), ...inner]));

describe("content out of sight", () => {
  // Footnotes before, in the title of, in the body of, nested in and between top-level clauses; a
  // clause without any; sub-clauses, lists and tables holding footnotes.
  const d = doc(
    p([t("parties"), note("P")]),
    clause("A", p([t("a"), note("A1"), note("A2", note("A2a"))]), clause("A.1", p([t("sub"), note("A3")]))),
    p([t("between"), note("B")]),
    clause("C", p("no notes")),
    clause("D", list([p([t("item"), note("D1")])]), table([["cell"]]), p("end")),
    p("after"),
  );

  test("each top-level clause carries the footnotes before it, another block holding footnotes the count it sets", () => {
    const state = EditorState.create({ doc: d });
    // The cursor at the start: the parties' paragraph and clause A beside it stay rendered.
    assert.deepEqual(drawn(state), ["parties set 0", "A 1 near", "between set 5", "C 6", "D 6"]);
    assert.equal(footnotesIn(d), 7);
  });

  test("a footnote holding footnotes counts them as well, since they are hidden while it is collapsed", () => {
    const deep = doc(p([t("x"), note("H", note("N1", note("N2")), note("N3"))]), clause("T", p([t("y"), note("A2", note("A2a"))])));
    const set = offscreenSet(EditorState.create({ doc: deep }));
    const steps: string[] = [];
    deep.descendants((n, pos) => {
      if (n.type.name !== "footnote") return true;
      const here = set.find(pos, pos + n.nodeSize).filter((d) => d.from === pos && d.to === pos + n.nodeSize);
      steps.push(`${n.firstChild!.firstChild!.text}:${here.map((d) => `${attrsOf(d).class} ${attrsOf(d).style}`).join("") || "-"}`);
      return true;
    });
    assert.deepEqual(steps, ["H:fn-holder --fn-held: footnote 3", "N1:fn-holder --fn-held: footnote 1", "N2:-", "N3:-", "A2:fn-holder --fn-held: footnote 1", "A2a:-"]);
  });

  test("the blocks at the anchor and the head and beside each stay rendered", () => {
    const cases: [string, number, number, string[]][] = [
      ["cursor in clause C", posOf(d, "no notes"), posOf(d, "no notes"), ["parties set 0", "A 1", "between set 5", "C 6 near", "D 6 near"]],
      ["cursor in the paragraph between A and C", posOf(d, "between"), posOf(d, "between"), ["parties set 0", "A 1 near", "between set 5", "C 6 near", "D 6"]],
      ["cursor in the last paragraph", posOf(d, "after"), posOf(d, "after"), ["parties set 0", "A 1", "between set 5", "C 6", "D 6 near"]],
      ["a selection from the parties to clause D", posOf(d, "parties"), posOf(d, "end"), ["parties set 0", "A 1 near", "between set 5", "C 6 near", "D 6 near"]],
      ["a selection from clause D back into a footnote of A", posOf(d, "end"), posOf(d, "A2a"), ["parties set 0", "A 1 near", "between set 5", "C 6 near", "D 6 near"]],
    ];
    for (const [name, anchor, head, want] of cases) {
      const state = EditorState.create({ doc: d, selection: TextSelection.create(d, anchor, head) });
      assert.deepEqual(drawn(state), want, name);
    }
    // The first and the last block stay rendered wherever the cursor is (Ctrl+Home and Ctrl+End go there).
    const ends = doc(clause("First", p("one")), clause("B", p("two")), clause("C", p("three")), clause("D", p("four")), clause("Last", p("five")));
    const state = EditorState.create({ doc: ends, selection: TextSelection.create(ends, posOf(ends, "three")) });
    assert.deepEqual(drawn(state), ["First 0 near", "B 0 near", "C 0 near", "D 0 near", "Last 0 near"]);
    const atStart = EditorState.create({ doc: ends });
    assert.deepEqual(drawn(atStart), ["First 0 near", "B 0 near", "C 0", "D 0", "Last 0 near"]);
  });

  test("the counts follow footnotes added and removed, and the view's set is made again only when needed", () => {
    const decorations = offscreenDecorations();
    let state = EditorState.create({ doc: d, selection: TextSelection.create(d, posOf(d, "no notes")) });
    const first = decorations(state);
    assert.equal(decorations(state), first, "the same state gives the same set");
    const moved = state.apply(state.tr.setSelection(TextSelection.create(state.doc, posOf(state.doc, "no notes", 3))));
    assert.equal(decorations(moved), first, "a cursor moving inside the same block changes nothing");
    // A footnote added in clause C moves the counts of C and D.
    const { footnote: fn, paragraph } = state.schema.nodes;
    state = state.apply(state.tr.insert(posOf(state.doc, "no notes", 2), fn.create({ id: null }, paragraph.create())));
    assert.notEqual(decorations(state), first);
    assert.deepEqual(drawn(state), ["parties set 0", "A 1", "between set 5", "C 6 near", "D 7 near"]);
    // Removing the clause A takes its five footnotes away from everything after it.
    const a = state.doc.child(1);
    const at = state.doc.child(0).nodeSize;
    state = state.apply(state.tr.delete(at, at + a.nodeSize));
    assert.deepEqual(drawn(state), ["parties set 0", "between set 1", "C 2 near", "D 3 near"]);
  });

  test("typing inside the blocks at the selection moves the set instead of making it anew, with the same decorations", () => {
    const listed = (set: ReturnType<typeof offscreenSet>) => set.find().map((x) => `${x.from}-${x.to} ${attrsOf(x).class ?? ""} ${attrsOf(x).style ?? ""}`).sort();
    const decorations = offscreenDecorations();
    const cases: [string, (st: EditorState) => EditorState][] = [
      ["a word typed in clause C", (st) => st.apply(st.tr.insertText("typed ", posOf(st.doc, "no notes")))],
      ["text deleted in clause C", (st) => st.apply(st.tr.delete(posOf(st.doc, "no notes"), posOf(st.doc, "no notes") + 3))],
      ["a paragraph split in clause D (beside the cursor)", (st) => st.apply(st.tr.split(posOf(st.doc, "end", 1)))],
      ["a footnote added in clause C (made anew)", (st) => st.apply(st.tr.insert(posOf(st.doc, "no notes", 2), st.schema.nodes.footnote.create({ id: null }, st.schema.nodes.paragraph.create())))],
      ["a clause removed (made anew)", (st) => st.apply(st.tr.delete(st.doc.child(0).nodeSize, st.doc.child(0).nodeSize + st.doc.child(1).nodeSize))],
    ];
    for (const [name, edit] of cases) {
      const state = EditorState.create({ doc: d, selection: TextSelection.create(d, posOf(d, "no notes")) });
      const typeOfFirst = (set: ReturnType<typeof offscreenSet>) => (set.find(0, 1)[0] as unknown as { type: unknown }).type;
      const first = typeOfFirst(decorations(state));
      const next = edit(state);
      const got = decorations(next);
      assert.deepEqual(listed(got), listed(offscreenSet(next)), name);
      assert.equal(typeOfFirst(got) === first, !name.endsWith("(made anew)"), `${name}: moved, not made anew`);
    }
  });

  test("an estimated height grows with the text and is kept for the same node", () => {
    const short = doc(clause("T", p("one line"))).child(0);
    const long = doc(clause("T", p("word ".repeat(400)), p("again"))).child(0);
    assert.ok(estimatedHeight(long) > estimatedHeight(short) + 20, `${estimatedHeight(long)} > ${estimatedHeight(short)}`);
    assert.equal(estimatedHeight(long), estimatedHeight(long));
    // Footnote text is drawn collapsed and adds nothing.
    const noted = doc(clause("T", p([t("one line"), note("x ".repeat(500))]))).child(0);
    assert.equal(estimatedHeight(noted), estimatedHeight(short));
  });

  test("a long document leaves the clauses below its first screens to be built later, never those at the selection", () => {
    // Clauses of 13em each (seven lines and a title); a screen of 40em (640 px at 16 px to the em).
    const body = "word ".repeat(100);
    const clauses = (n: number) => Array.from({ length: n }, (_x, i) => clause(`C${i}`, p(`c${i} ${body}`)));
    const cases: [string, number, string][] = [
      // name, clauses, which are left (by index) — the first two screens and the last clause are built
      ["within four screens: built at once", 12, ""],
      ["longer: the first two screens and the last built", 30, "7-28"],
    ];
    for (const [name, n, want] of cases) {
      const dd = doc(...clauses(n));
      const b = new Building();
      b.plan(dd, 640, 16);
      const left: number[] = [];
      dd.forEach((node, _o, i) => { if (b.pending(node)) left.push(i); });
      assert.equal(left.length ? `${left[0]}-${left[left.length - 1]}` : "", want, name);
      assert.equal(b.left, left.length, name);
      assert.ok(left.every((x, k) => k === 0 || x === left[k - 1] + 1), `${name}: one run of clauses`);
      // The decorations mark the unbuilt clauses (by class and spec), but not those beside the cursor.
      const at = posOf(dd, `c${Math.floor(n / 2)} `);
      const state = EditorState.create({ doc: dd, selection: TextSelection.create(dd, at) });
      const set = offscreenSet(state, undefined, b);
      const marked: number[] = [];
      dd.forEach((node, offset, i) => {
        const ds = set.find(offset, offset + node.nodeSize).filter((x) => x.from === offset && x.to === offset + node.nodeSize);
        const unbuilt = ds.some((x) => attrsOf(x).class === UNBUILT_CLASS);
        assert.equal(unbuilt, ds.some((x) => (x.spec as { unbuilt?: boolean }).unbuilt === true), `${name}: class and spec agree`);
        if (unbuilt) marked.push(i);
      });
      const mid = Math.floor(n / 2);
      assert.deepEqual(marked, left.filter((i) => Math.abs(i - mid) > 1), name);
    }
  });

  test("with a painter the clauses' decorations keep only the near class, and the painter's looks carry the rest", () => {
    // By clause title: what the painted arrangement gives a clause (its decoration and its look) against
    // what the decorations alone give it.
    const body = "word ".repeat(100);
    const long = doc(p([t("x"), note("N")]), ...Array.from({ length: 30 }, (_x, i) => clause(`C${i}`, p([t(`c${i} ${body}`), note(`n${i}`)]))));
    const b = new Building();
    b.plan(long, 640, 16);
    const cases: [string, EditorState, Building | null][] = [
      ["cursor in clause C", EditorState.create({ doc: d, selection: TextSelection.create(d, posOf(d, "no notes")) }), null],
      ["a selection from the parties to clause D", EditorState.create({ doc: d, selection: TextSelection.create(d, posOf(d, "parties"), posOf(d, "end")) }), null],
      ["a long document with clauses left to build", EditorState.create({ doc: long, selection: TextSelection.create(long, posOf(long, "c15 ")) }), b],
    ];
    for (const [name, state, building] of cases) {
      const plain = offscreenSet(state, undefined, building);
      const painted = offscreenSet(state, undefined, building, null, true);
      const looks = new Map(clauseLooks(state, undefined, building).map((l) => [l.index, l]));
      state.doc.forEach((node, offset, i) => {
        const at = (set: ReturnType<typeof offscreenSet>) => set.find(offset, offset + node.nodeSize).filter((x) => x.from === offset && x.to === offset + node.nodeSize).map(attrsOf);
        const was = at(plain), now = at(painted);
        const what = `${name}: block ${i}`;
        if (node.type.name !== "clause") {
          assert.deepEqual(now, was, `${what}: other blocks as before`);
          assert.ok(!looks.has(i), what);
          return;
        }
        assert.equal(was.length, 1, what);
        if (was[0].class?.includes(UNBUILT_CLASS)) {
          // Waiting to be built: drawn by its decoration as before, nothing painted.
          assert.deepEqual(now, was, what);
          assert.ok(!looks.has(i), what);
          return;
        }
        const look = looks.get(i);
        assert.ok(look, what);
        assert.deepEqual(now, was[0].class === NEAR_CLASS ? [{ class: NEAR_CLASS }] : [], `${what}: only the near class`);
        // The same footnotes before it; the estimated height always (it counts only while not rendered).
        assert.equal(look!.style, `--fn-in: ${/--fn-in: (\d+)/.exec(was[0].style ?? "")![1]}; --cv-h: ${estimatedHeight(node)}em`, what);
        assert.equal(look!.cls, null, what);
      });
    }
  });
});

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { EditorState, NodeSelection, TextSelection } from "prosemirror-state";
import type { Node as PMNode } from "prosemirror-model";
import { changesInside, DEAL_KEEP_MS, dealReader, footnoteNumbers, placeCard, targetAtCursor, termAt, termMeta, termPlaces, type TermPlace } from "../../src/peek";
import { shownKey, shownPlugin } from "../../src/services/shown";
import type { Change } from "../../src/services/review";
import type { DocView, Place, Term } from "../../src/services/docview";
import { clause, doc, footnote, p, posOf, t } from "../support/fixtures";

const TERM = "01M7NZ8100TERMAAAAAAAAAAAA";
const xref = { type: "xref", attrs: { target: "01M7NZ8100AAAAAAAAAAAAAAAA", form: "number", doc: null, shown: null } };
// "Price" defined; used twice; "Purchase Price" defined too, around its own "Price".
const d = doc(
  p([t("The Purchase Price and the Price.")]),
  clause("Pay", p([t("Pay the Price"), xref, t(" now"), footnote(p("A note.")), t(" then.")]), p([t("Later"), footnote(p("Two."))])),
);
const para = d.child(0).attrs.id, pay = d.child(1).child(1).attrs.id;
const place = (block: string, start: number, end: number): Place => ({ block, heading: false, start, end });
const term = (text: string, at: Place, found: Place[]): Term =>
  ({ text, at, location: "", marked: true, uses: found.length, in_definitions: false, found: found.map((f) => ({ at: f, location: "" })), other_case: [] });
const price = term("Price", place(para, 27, 32), [place(para, 13, 18), place(pay, 8, 13), place(pay, 0, 0)]);
const purchase = term("Purchase Price", place(para, 4, 18), []);
const view: Partial<DocView> = { terms: [price, purchase] };

function stateOf(x: PMNode, v: Partial<DocView> | null = view): EditorState {
  const s = EditorState.create({ doc: x, plugins: [shownPlugin()] });
  return v ? s.apply(s.tr.setMeta(shownKey, { view: v })) : s;
}

describe("term places and the place at a range", () => {
  const places = termPlaces(d, view as DocView);
  const of = (pl: TermPlace | null) => (pl ? `${d.textBetween(pl.from, pl.to)}#${pl.term}${pl.definition ? "def" : ""}` : null);

  test("definitions and uses, empty ones left out, by start and longer first", () => {
    assert.deepEqual(places.map((pl) => of(pl)), ["Purchase Price#1def", "Price#0", "Price#0def", "Price#0"]);
    assert.equal(termPlaces(d, view as DocView), places, "kept for the same document and view");
    assert.deepEqual(termPlaces(d, null), []);
  });

  const at = (text: string, offset: number) => posOf(d, text, offset);
  const cases: [string, number, number, string | null][] = [
    ["a cursor inside the inner term", at("Purchase Price", 11), at("Purchase Price", 11), "Price#0"],
    ["a cursor in the outer term only", at("Purchase Price", 3), at("Purchase Price", 3), "Purchase Price#1def"],
    ["a cursor at a term's start", at("the Price.", 4), at("the Price.", 4), "Price#0def"],
    ["a selection inside a term", at("the Price.", 5), at("the Price.", 7), "Price#0def"],
    ["a selection starting where the term starts", at("the Price.", 4), at("the Price.", 7), null],
    ["a selection beyond the term", at("Pay the Price", 9), at(" now", 2), null],
    ["outside every term", at("Pay the", 1), at("Pay the", 1), null],
  ];
  for (const [name, from, to, want] of cases) test(name, () => assert.equal(of(termAt(places, from, to)), want));
});

describe("the target at the cursor", () => {
  const s = stateOf(d);
  const xrefAt = posOf(d, "Pay the Price", 13), fnAt = posOf(d, " now", 4);
  const cases: [string, EditorState, string | null][] = [
    ["a selected reference", s.apply(s.tr.setSelection(NodeSelection.create(d, xrefAt))), `xref:${xrefAt}`],
    ["just before a reference", s.apply(s.tr.setSelection(TextSelection.create(d, xrefAt))), `xref:${xrefAt}`],
    ["just after a reference", s.apply(s.tr.setSelection(TextSelection.create(d, xrefAt + 1))), `xref:${xrefAt}`],
    ["just after a footnote", s.apply(s.tr.setSelection(TextSelection.create(d, fnAt + d.nodeAt(fnAt)!.nodeSize))), `footnote:${fnAt}`],
    ["in a term", s.apply(s.tr.setSelection(TextSelection.create(d, posOf(d, "the Price.", 6)))), "term:Price"],
    ["in plain words", s.apply(s.tr.setSelection(TextSelection.create(d, posOf(d, "Later", 2)))), null],
    ["in a term with no view", stateOf(d, null), null],
  ];
  for (const [name, state, want] of cases) {
    test(name, () => {
      const tg = targetAtCursor(state);
      assert.equal(tg ? (tg.kind === "term" ? `term:${tg.term.text}` : `${tg.kind}:${tg.pos}`) : null, want);
    });
  }
});

test("footnotes are numbered 1, 2, … in document order", () => {
  assert.deepEqual([...footnoteNumbers(d).entries()], [[posOf(d, " now", 4), 1], [posOf(d, "Later", 5), 2]]);
});

describe("changes inside a node", () => {
  const c = (id: string, kind: Change["kind"], object: string, extra: Partial<Change> = {}): Change =>
    ({ id, kind, object, others: [], object_kind: "paragraph", context: "", old: null, new: null, from: null, detail: null, ...extra });
  const section = d.child(1), first = section.child(1), second = section.child(2);
  const changes = [
    c("own", "text", first.attrs.id, { new: { at: place(first.attrs.id, 0, 3), pieces: [], text: "Pay" } }),
    c("placed", "format", "01M7NZ8100ELSEWHEREAAAAAAA", { new: { at: place(second.attrs.id, 0, 5), pieces: [], text: "Later" } }),
    c("other", "style", "01M7NZ8100ELSEWHEREAAAAAAA", { others: [second.attrs.id] }),
    c("deletedFirst", "delete", "01M7NZ8100GONEAAAAAAAAAAAA", { from: { parent: section.attrs.id, after: null } }),
    c("deletedAfterChild", "delete", "01M7NZ8100GONEBBBBBBBBBBBB", { from: { parent: section.attrs.id, after: first.attrs.id } }),
    c("deletedAfterIt", "delete", "01M7NZ8100GONECCCCCCCCCCCC", { from: { parent: null, after: section.attrs.id } }),
    c("outside", "text", para, { new: { at: place(para, 0, 3), pieces: [], text: "The" } }),
    c("accepted", "insert", first.attrs.id),
    c("held", "insert", second.attrs.id),
  ];
  const review = { baseline: "V", status: { "V/accepted": "accepted", "V/held": "held" } as const, changes };
  const ids = (node: PMNode, r: Parameters<typeof changesInside>[1] = review) => changesInside(node, r).map((x) => x.id).sort();
  const cases: [string, PMNode, string[]][] = [
    ["a clause: its own, its parts', deletions in it; not a deletion after it", section, ["deletedAfterChild", "deletedFirst", "held", "other", "own", "placed"]],
    ["a paragraph: its own change only", first, ["own"]],
    ["a paragraph reached by a new place, another object and a held insert", second, ["held", "other", "placed"]],
  ];
  for (const [name, node, want] of cases) test(name, () => assert.deepEqual(ids(node), want));
  test("without a baseline none", () => assert.deepEqual(ids(section, { ...review, baseline: null }), []));
});

describe("the meta line of a term card", () => {
  const cases: [number, number, string][] = [
    [3, 2, "Used 3 times · 2 open changes"],
    [1, 1, "Used 1 time · 1 open change"],
    [0, 0, "Not used"],
    [0, 3, "Not used · 3 open changes"],
  ];
  for (const [uses, open, want] of cases) test(want, () => assert.equal(termMeta({ uses }, open), want));
});

describe("placing a card", () => {
  const win = { width: 1200, height: 800 };
  const area = { left: 300, top: 40, right: 1000, bottom: 800 };
  const size = { width: 400, height: 300 };
  const target = (left: number, top: number) => ({ left, top, right: left + 50, bottom: top + 18 });
  const cases: [string, ReturnType<typeof target>, typeof size, typeof area, { left: number; top: number; maxHeight: number }][] = [
    ["below, 14 left of the target and 6 under it", target(500, 100), size, area, { left: 486, top: 124, maxHeight: 420 }],
    ["above when the room below is small", target(500, 700), size, area, { left: 486, top: 394, maxHeight: 420 }],
    ["kept 8 inside the area on the left", target(305, 100), size, area, { left: 308, top: 124, maxHeight: 420 }],
    ["kept 8 inside the area on the right", target(950, 100), size, area, { left: 592, top: 124, maxHeight: 420 }],
    ["too wide for the area: inside the window", target(950, 100), { width: 690, height: 300 }, area, { left: 502, top: 124, maxHeight: 420 }],
  ];
  for (const [name, tg, sz, ar, want] of cases) test(name, () => assert.deepEqual(placeCard(tg, sz, ar, win), want));
  test("a short window: the height held to the room, not below 120", () => {
    const at = placeCard(target(500, 60), size, area, { width: 1200, height: 200 });
    assert.deepEqual(at, { left: 486, top: 84, maxHeight: 120 });
  });
});

describe("reading other documents of the deal", () => {
  const answer = { short: "Side Letter", doc: doc(p("Its text.")).toJSON(), view: null };
  test("each read at most once a minute; a failure asked again; focus drops what is kept", async () => {
    let clock = 0;
    const asked: string[] = [];
    let fail = false;
    const deal = dealReader(async (id) => {
      asked.push(id);
      if (fail) throw new Error("moved");
      return answer;
    }, () => clock);
    const first = await deal.read("A");
    assert.equal(first?.short, "Side Letter");
    assert.equal(first?.doc.textContent, "Its text.");
    clock += DEAL_KEEP_MS - 1;
    await deal.read("A");
    assert.deepEqual(asked, ["A"], "kept within the minute");
    clock += 1;
    await deal.read("A");
    assert.deepEqual(asked, ["A", "A"], "asked again after it");
    deal.drop();
    await deal.read("A");
    assert.equal(asked.length, 3, "dropped when the window comes to the front");
    fail = true;
    assert.equal(await deal.read("B"), null);
    assert.equal(await deal.read("B"), null);
    assert.deepEqual(asked.slice(3), ["B", "B"], "a failed read is not kept");
  });
});

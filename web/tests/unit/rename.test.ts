import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { EditorState } from "prosemirror-state";
import { history, undo } from "prosemirror-history";
import type { Node as PMNode } from "prosemirror-model";
import { around, planRename, renamedText, renameTr, type RenamePlan } from "../../src/rename";
import { shownKey, shownPlugin } from "../../src/services/shown";
import { lockPlugin } from "../../src/services/locks";
import type { DocView, Found, Place, Term } from "../../src/services/docview";
import { clause, doc, p, schema, t } from "../support/fixtures";

const BASKET = "01M7NZ8100BASKETTERM00000A", PARTY = "01M7NZ8100PARTYTERM000000A";
const def = (text: string, term: string) => t(text, [{ type: "definition", attrs: { term } }]);
const use = (text: string, term: string, more: { type: string }[] = []) => t(text, [...more, { type: "term_ref", attrs: { term } }]);

/** The place of the n-th `text` in the text blocks, as the core's views give places. */
function placeOf(d: PMNode, text: string, nth = 0): Place {
  let seen = 0, out: Place | null = null;
  d.descendants((node, _pos, parent) => {
    if (out || !node.isTextblock) return !out;
    const words = node.textContent;
    for (let i = words.indexOf(text); i >= 0; i = words.indexOf(text, i + 1)) {
      if (seen++ === nth) {
        const heading = node.type.name === "clause_heading";
        out = { block: heading ? parent!.attrs.id : node.attrs.id, heading, start: i, end: i + text.length };
        return false;
      }
    }
    return false;
  });
  if (!out) throw new Error(`no ${text} #${nth}`);
  return out;
}
const found = (d: PMNode, text: string, nth: number, location: string): Found => ({ at: placeOf(d, text, nth), location });

// "Basket" defined in a free paragraph; used as Baskets (bold), Basket; BASKET and basket written otherwise;
// one use inside a locked clause. "Party" defined, used once as Parties.
const d = doc(
  p([t("“"), def("Basket", BASKET), t("” means the first amount.")]),
  clause("Claims", p([t("The "), use("Baskets", BASKET, [{ type: "strong" }]), t(" apply. A "), use("Basket", BASKET), t(" is one. The BASKET and a basket.")])),
  clause("Agreed", p([t("Each "), use("Basket", BASKET), t(" stays.")])),
  p([t("“"), def("Party", PARTY), t("” means a party; the "), use("Parties", PARTY), t(" agree.")]),
);
const agreed = d.child(2).attrs.id;

const basket = (x: PMNode = d): Term => ({
  text: "Basket", at: placeOf(x, "Basket", 0), location: "the opening", marked: true, uses: 3, in_definitions: false,
  found: [found(x, "Baskets", 0, "clause 1"), found(x, "Basket", 2, "clause 1"), found(x, "Basket", 3, "clause 2")],
  other_case: [found(x, "BASKET", 0, "clause 1"), found(x, "basket", 0, "clause 1")],
});
const party = (x: PMNode = d): Term => ({
  text: "Party", at: placeOf(x, "Party", 0), location: "the end", marked: true, uses: 1, in_definitions: false,
  found: [found(x, "Parties", 0, "the end")], other_case: [],
});

function stateOf(x: PMNode, locks: string[], terms: Term[]): EditorState {
  const view: Partial<DocView> = { lang: "en", terms, locks: locks.map((block) => ({ block, by: "Ann", at: 1, broken: false })) };
  const s = EditorState.create({ doc: x, plugins: [history(), shownPlugin(), lockPlugin()] });
  return s.apply(s.tr.setMeta(shownKey, { view }).setMeta("addToHistory", false));
}
const words = (plan: RenamePlan, k: keyof Omit<RenamePlan, "definitionLocked">) => plan[k].map((s) => `${s.text}>${s.becomes}`);

describe("planRename", () => {
  const cases: [string, EditorState, Term, string, { [k: string]: string[] | boolean }][] = [
    ["Basket to Threshold: Baskets keeps its ending; capitals listed; the locked use kept", stateOf(d, [agreed], [basket()]), basket(), "Threshold", {
      sure: ["Basket>Threshold", "Baskets>Thresholds", "Basket>Threshold"], forms: [], cased: ["BASKET>THRESHOLD", "basket>threshold"],
      locked: ["Basket>Threshold"], definitionLocked: false,
    }],
    ["no locks: every use is sure", stateOf(d, [], [basket()]), basket(), "Threshold", {
      sure: ["Basket>Threshold", "Baskets>Thresholds", "Basket>Threshold", "Basket>Threshold"], locked: [],
    }],
    ["Parties under another form becomes the name as typed", stateOf(d, [], [party()]), party(), "Signatory", {
      sure: ["Party>Signatory"], forms: ["Parties>Signatory"], cased: [],
    }],
    ["cased places with a mixed-case new name", stateOf(d, [], [basket()]), basket(), "Cap Amount", {
      cased: ["BASKET>CAP AMOUNT", "basket>cap amount"],
    }],
    ["a definition in a locked clause", stateOf(d, [d.child(1).attrs.id], [{ ...basket(), at: placeOf(d, "Basket", 2) }]), { ...basket(), at: placeOf(d, "Basket", 2) }, "Threshold", {
      definitionLocked: true, locked: ["Baskets>Threshold", "Basket>Threshold", "BASKET>Threshold", "basket>Threshold"],
    }],
    ["a place not found and one already taken are skipped", stateOf(d, [], [basket()]), {
      ...basket(), found: [{ at: { block: "01NOWHERE", heading: false, start: 0, end: 6 }, location: "" }, found(d, "Basket", 2, "c"), found(d, "Basket", 2, "c"), { at: { ...placeOf(d, "Basket", 2), end: placeOf(d, "Basket", 2).start }, location: "" }],
      other_case: [],
    }, "Threshold", { sure: ["Basket>Threshold", "Basket>Threshold"] }],
  ];
  for (const [name, state, term, to, want] of cases) {
    test(name, () => {
      const plan = planRename(state, term, to);
      for (const [k, v] of Object.entries(want)) {
        if (k === "definitionLocked") assert.equal(plan.definitionLocked, v, k);
        else assert.deepEqual(words(plan, k as "sure"), v, k);
      }
      for (const list of [plan.sure, plan.forms, plan.cased, plan.locked]) {
        assert.deepEqual(list.map((s) => s.from), [...list.map((s) => s.from)].sort((a, b) => a - b), "in text order");
      }
    });
  }

  test("the definition's words starting with the old name keep the rest; others become the new name", () => {
    const x = doc(p([t("“"), def("Baskets", BASKET), t("” and “"), def("Bin", BASKET), t("”")]));
    const s = stateOf(x, [], []);
    const only = (at: Place): Term => ({ text: "Basket", at, location: "", marked: true, uses: 0, in_definitions: false, found: [], other_case: [] });
    assert.equal(planRename(s, only(placeOf(x, "Baskets")), "Cap").sure[0].becomes, "Caps");
    assert.equal(planRename(s, only(placeOf(x, "Bin")), "Cap").sure[0].becomes, "Cap");
  });

  test("capitals by the document's language: Turkish dotted i", () => {
    const x = doc(p([t("“"), def("İnce", BASKET), t("” and ince.")]));
    const term: Term = { text: "İnce", at: placeOf(x, "İnce"), location: "", marked: true, uses: 0, in_definitions: false, found: [], other_case: [found(x, "ince", 0, "")] };
    const s0 = EditorState.create({ doc: x, plugins: [shownPlugin()] });
    const s = s0.apply(s0.tr.setMeta(shownKey, { view: { lang: "tr", terms: [term] } }));
    assert.equal(planRename(s, term, "Işık").cased[0].becomes, "ışık");
  });
});

describe("renameTr", () => {
  test("renames last to first with each place's marks; one undo puts every place back", () => {
    const s = stateOf(d, [agreed], [basket()]);
    const plan = planRename(s, basket(), "Threshold");
    const after = s.apply(renameTr(s.tr, [...plan.sure, ...plan.cased]));
    assert.equal(after.doc.child(1).textContent, "ClaimsThe Thresholds apply. A Threshold is one. The THRESHOLD and a threshold.");
    assert.equal(after.doc.child(2).textContent, "AgreedEach Basket stays.", "the locked clause is left");
    assert.ok(after.doc.child(0).textContent.startsWith("“Threshold”"));
    const marksAt = (x: PMNode, text: string) => {
      const all: string[][] = [];
      x.descendants((n) => {
        if (n.isText && n.text === text) all.push(n.marks.map((m) => `${m.type.name}${m.attrs.term ? `:${m.attrs.term}` : ""}`));
        return true;
      });
      return all;
    };
    assert.deepEqual(marksAt(after.doc, "Thresholds"), [[`term_ref:${BASKET}`, "strong"]]);
    assert.deepEqual(marksAt(after.doc, "Threshold"), [[`definition:${BASKET}`], [`term_ref:${BASKET}`]]);
    let back = after;
    assert.ok(undo(after, (tr) => { back = back.apply(tr); }));
    assert.ok(back.doc.eq(d), "one undo restores every place");
  });

  test("a place whose words stay is skipped", () => {
    const s = stateOf(d, [], [basket()]);
    const spot = { ...planRename(s, basket(), "Threshold").sure[0], becomes: "Basket" };
    assert.equal(renameTr(s.tr, [spot]).steps.length, 0);
  });
});

describe("the words around a place", () => {
  const x = doc(p([t("Short "), use("Basket", BASKET), t(" here.")]), p("A".repeat(40) + " Basket " + "B".repeat(40)));
  const r = (text: string, nth = 0) => {
    let out = { from: 0, to: 0 }, seen = 0;
    x.descendants((n, pos) => {
      if (n.isText) for (let i = n.text!.indexOf(text); i >= 0; i = n.text!.indexOf(text, i + 1)) if (seen++ === nth) out = { from: pos + i, to: pos + i + text.length };
      return true;
    });
    return out;
  };
  const cases: [string, { from: number; to: number }, number | undefined, { before: string; text: string; after: string }][] = [
    ["a short block whole", r("Basket"), undefined, { before: "Short ", text: "Basket", after: " here." }],
    ["a long block cut at 32 with …", r("Basket", 1), undefined, { before: "…" + "A".repeat(31) + " ", text: "Basket", after: " " + "B".repeat(31) + "…" }],
    ["a narrower width", r("Basket", 1), 4, { before: "…AAA ", text: "Basket", after: " BBB…" }],
  ];
  for (const [name, spot, width, want] of cases) test(name, () => assert.deepEqual(around(x, spot, width), want));

  test("an inline object reads as a space", () => {
    const y = schema.nodeFromJSON({ type: "doc", content: [p([t("See"), { type: "xref", attrs: { target: "01M7NZ8100AAAAAAAAAAAAAAAA", form: "number", doc: null, shown: null } }, t(" the "), use("Basket", BASKET)])] });
    const at = 1 + "See".length + 1 + " the ".length;
    assert.deepEqual(around(y, { from: at, to: at + 6 }), { before: "See  the ", text: "Basket", after: "" });
  });
});

describe("the notice", () => {
  const cases: [string, [string, string, number, number, number], string][] = [
    ["all renamed", ["Basket", "Threshold", 4, 0, 0], "Renamed “Basket” to “Threshold” in 4 places. One Undo puts it all back."],
    ["one place", ["Basket", "Threshold", 1, 0, 0], "Renamed “Basket” to “Threshold” in 1 place. One Undo puts it all back."],
    ["one listed left, one locked", ["Basket", "Threshold", 3, 1, 1], "Renamed “Basket” to “Threshold” in 3 places. 1 listed place was left as it was. 1 in locked clauses was not changed. One Undo puts it all back."],
    ["several of each", ["Basket", "Threshold", 3, 2, 2], "Renamed “Basket” to “Threshold” in 3 places. 2 listed places were left as they were. 2 in locked clauses were not changed. One Undo puts it all back."],
  ];
  for (const [name, args, want] of cases) test(name, () => assert.equal(renamedText(...args), want));
});

import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { brief, changedIn, clauseText, namesOf, rowName, summaryOf, TABLE_MOST, timeline, tokens, wordDiff, type Bit, type Stage } from "../../src/clause-history";
import type { Version } from "../../src/bridge";
import { clause, doc, footnote, list, p, t, table } from "../support/fixtures";

const same = (text: string): Bit => ({ kind: "same", text });
const del = (text: string): Bit => ({ kind: "del", text });
const ins = (text: string): Bit => ({ kind: "ins", text });
const version = (n: number, agreed = false): Version => ({ id: `v${n}`, name: `Round ${n}`, created_ms: Date.UTC(2026, 0, n, 9, 30), content_sha256: "", agreed: agreed ? { by: "Ann", at: 1 } : null });
/** The text a line of a brief reads, with deletions as [-…-] and insertions as {+…+}. */
const read = (line: Bit[]) => line.map((b) => (b.kind === "same" ? b.text : b.kind === "del" ? `[-${b.text}-]` : `{+${b.text}+}`)).join("");

describe("tokens", () => {
  const cases: [string, string, string[]][] = [
    ["words, white space and punctuation", "pay  ten,days", ["pay", "  ", "ten", ",", "days"]],
    ["a line break is its own token, apart from the spaces around it", "a \n b", ["a", " ", "\n", " ", "b"]],
    ["an apostrophe followed by a letter stays inside the word", "the Supplier's and Buyer’s", ["the", " ", "Supplier's", " ", "and", " ", "Buyer’s"]],
    ["an apostrophe at a word's end is a character of its own", "Suppliers' goods", ["Suppliers", "'", " ", "goods"]],
    ["digits are word characters; other characters one by one", "£1,000.50", ["£", "1", ",", "000", ".", "50"]],
    ["letters of other scripts", "délai über", ["délai", " ", "über"]],
  ];
  for (const [name, text, want] of cases) test(name, () => assert.deepEqual(tokens(text), want));
});

describe("wordDiff", () => {
  const cases: [string, string, string, Bit[]][] = [
    ["“pay ten days” to “deliver five days” is one replacement", "pay ten days", "deliver five days", [del("pay ten"), ins("deliver five"), same(" days")]],
    ["the same text is one same piece", "pay ten days", "pay ten days", [same("pay ten days")]],
    ["a word added in the middle", "pay within days", "pay within ten days", [same("pay within "), ins("ten "), same("days")]],
    ["a word taken out at the end", "thirty days net", "thirty days", [same("thirty days"), del(" net")]],
    ["a possessive changed as one word", "the Supplier's duty", "the Buyer's duty", [same("the "), del("Supplier's"), ins("Buyer's"), same(" duty")]],
    ["from nothing", "", "new words", [ins("new words")]],
    ["to nothing", "old words", "", [del("old words")]],
    ["a line break kept between two changed lines", "one\ntwo", "uno\ndos", [del("one"), ins("uno"), same("\n"), del("two"), ins("dos")]],
  ];
  for (const [name, a, b, want] of cases) test(name, () => assert.deepEqual(wordDiff(a, b), want));

  // Middles of n tokens ("o0,o1,…") and m tokens ("n0;n1;…") that share only the word "keep" in the middle.
  const middle = (count: number, word: string, sep: string) => {
    const out: string[] = [];
    for (let i = 0; out.length < count; i++) {
      out.push(i === 10 ? "keep" : `${word}${i}`);
      if (out.length < count) out.push(sep);
    }
    return out;
  };
  const long = (n: number, m: number) => {
    const a = middle(n, "o", ","), b = middle(m, "n", ";");
    assert.equal(a.length * b.length, n * m);
    return { a: `Start ${a.join("")} end`, b: `Start ${b.join("")} end`, oldMid: a.join(""), newMid: b.join("") };
  };
  test(`over ${TABLE_MOST} token pairs (41 × 97,561) the middle is one deletion and one insertion`, () => {
    const { a, b, oldMid, newMid } = long(41, 97_561);
    assert.deepEqual(wordDiff(a, b), [same("Start "), del(oldMid), ins(newMid), same(" end")]);
  });
  test(`at ${TABLE_MOST} token pairs (40 × 100,000) the table still finds the word in common`, () => {
    const { a, b } = long(40, 100_000);
    const got = wordDiff(a, b);
    assert.deepEqual(got.map((x) => x.kind), ["same", "del", "ins", "same", "del", "ins", "same"]);
    assert.equal(got[3].text, "keep");
    assert.equal(got.filter((x) => x.kind !== "ins").map((x) => x.text).join(""), a);
    assert.equal(got.filter((x) => x.kind !== "del").map((x) => x.text).join(""), b);
  });
});

describe("clauseText", () => {
  const c = clause("Payment", p("The Buyer pays."), list([p("first")], [p("second")]), clause("Late payment", p([t("Interest "), t("runs", [{ type: "strong" }]), t(".")])), table([["a", "b"]]));
  const d = doc(p("Intro"), c, p("After"));
  const cid = (c.attrs as { id: string }).id;
  const sub = ((c.content as { attrs?: { id: string } }[])[3].attrs as { id: string }).id;
  const cases: [string, string, string | null][] = [
    ["a clause: heading and every paragraph inside, subclauses and tables included, one per line", cid, "Payment\nThe Buyer pays.\nfirst\nsecond\nLate payment\nInterest runs.\na\nb"],
    ["a subclause alone", sub, "Late payment\nInterest runs."],
    ["an id not in the document", "01M7NZ8100CF5Y3S2S686XE999", null],
  ];
  for (const [name, id, want] of cases) test(name, () => assert.equal(clauseText(d, id), want));
  test("a footnote's text stays inside its paragraph", () => {
    const withNote = clause("Notes", p([t("See"), footnote(p("the note")), t(" here.")]));
    assert.equal(clauseText(doc(withNote), (withNote.attrs as { id: string }).id), "Notes\nSeethe note here.");
  });
});

describe("timeline and brief", () => {
  const stages = (...texts: (string | null)[]): Stage[] => texts.map((text, i) => ({ version: i === texts.length - 1 ? null : version(i + 1), text }));
  const shape = (s: Stage[]) => timeline(s).map((r) => [r.kind, r.versions.map((v) => v?.id ?? "now")]);

  test("unchanged in five versions and changed now: one unchanged row naming the five, then Now with the changed words", () => {
    const s = stages("Pay in ten days.", "Pay in ten days.", "Pay in ten days.", "Pay in ten days.", "Pay in ten days.", "Pay in ten days.", "Pay in five days.");
    const rows = timeline(s);
    assert.deepEqual(shape(s), [["first", ["v1"]], ["unchanged", ["v2", "v3", "v4", "v5", "v6"]], ["changed", ["now"]]]);
    assert.equal(rowName(rows[1]), "Unchanged in “Round 2”, “Round 3”, “Round 4”, “Round 5” and “Round 6”");
    assert.equal(rowName(rows[2]), "Now");
    assert.deepEqual(brief(rows[2].diff!).map(read), ["Pay in [-ten-]{+five+} days."]);
    assert.equal(changedIn(rows), 1);
    assert.equal(summaryOf(rows, s.length), "Changed in 1 of 7 steps");
  });

  test("created after two versions: a row naming those two as not holding it, then Added", () => {
    const s = stages(null, null, "New clause.", "New clause.");
    const rows = timeline(s);
    assert.deepEqual(shape(s), [["absent", ["v1", "v2"]], ["added", ["v3"]], ["unchanged", ["now"]]]);
    assert.equal(rowName(rows[0]), "Not in “Round 1” and “Round 2”");
    assert.equal(rows[1].text, "New clause.");
    assert.equal(rowName(rows[2]), "Now: unchanged");
    assert.equal(changedIn(rows), 1);
  });

  test("taken out and added again: removed, absent, then added", () => {
    const s = stages("Text.", null, null, "Text again.");
    assert.deepEqual(shape(s), [["first", ["v1"]], ["removed", ["v2"]], ["absent", ["v3"]], ["added", ["now"]]]);
    assert.equal(changedIn(timeline(s)), 2);
  });

  test("not in any version and not now: one absent row", () => {
    assert.deepEqual(shape(stages(null, null)), [["absent", ["v1", "now"]]]);
  });

  test("one word in a long clause: only that paragraph, ten words either side", () => {
    const words = (from: number, n: number) => Array.from({ length: n }, (_, i) => `w${from + i}`).join(" ");
    const before = `Heading\n${words(0, 30)} ten ${words(100, 30)}\nAnother paragraph stays.\nAnd one more.`;
    const after = before.replace(" ten ", " five ");
    const rows = timeline(stages(before, after));
    assert.deepEqual(brief(rows[1].diff!).map(read), [`… ${words(20, 10)} [-ten-]{+five+} ${words(100, 10)} …`]);
  });

  const cases: [string, Bit[], string[]][] = [
    ["lines left out before and after: “… ” opens and “ …” closes", [same("One\nTwo "), del("a"), ins("b"), same("\nThree")], ["… Two [-a-]{+b+} …"]],
    ["a short same stretch in the middle is kept whole", [del("a"), ins("b"), same(" one two three "), del("c"), ins("d")], ["[-a-]{+b+} one two three [-c-]{+d+}"]],
    ["a long same stretch in the middle keeps ten words each end", [del("a"), same(` ${Array.from({ length: 30 }, (_, i) => `m${i}`).join(" ")} `), ins("z")],
      [`[-a-] m0 m1 m2 m3 m4 m5 m6 m7 m8 m9 … m20 m21 m22 m23 m24 m25 m26 m27 m28 m29 {+z+}`]],
    ["a cut start does not get a second “…”", [same("x\nq1 q2 q3 q4 q5 q6 q7 q8 q9 q10 q11 q12 "), del("gone")], ["… q3 q4 q5 q6 q7 q8 q9 q10 q11 q12 [-gone-]"]],
    ["a line break taken out keeps both lines it joined", [same("x\na"), del("\n"), same("b\ny")], ["… a", "b …"]],
  ];
  for (const [name, bits, want] of cases) test(name, () => assert.deepEqual(brief(bits).map(read), want));
});

describe("the history's words", () => {
  test("names: one, two, more, and now", () => {
    assert.equal(namesOf([version(1)]), "“Round 1”");
    assert.equal(namesOf([version(1), null]), "“Round 1” and now");
    assert.equal(namesOf([version(1), version(2), version(3)]), "“Round 1”, “Round 2” and “Round 3”");
  });
  test("the summary names the agreed versions it covers; one step is “step”", () => {
    const rows = timeline([{ version: version(1, true), text: "a" }, { version: version(2), text: "b" }, { version: version(3, true), text: "b" }, { version: null, text: "b" }]);
    assert.equal(summaryOf(rows, 4), "Changed in 1 of 4 steps · agreed in “Round 1” and “Round 3”");
    assert.equal(summaryOf(timeline([{ version: null, text: "a" }]), 1), "Changed in 0 of 1 step");
  });
});

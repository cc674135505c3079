import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { arrow, figures, lens, ledger, qualifiersIn, shifts, triage, type ChangeIn } from "../../src/triage";
import { byline, bylineOf, names, when } from "../../src/who";

const text = (id: string, before: string, after: string, more: Partial<ChangeIn> = {}): ChangeIn =>
  ({ id, kind: "text", context: "clause 4", old: { text: before }, new: { text: after }, ...more });

describe("figures", () => {
  const cases: [string, string, [string, string][]][] = [
    ["dollar amount", "pays $840,000 now", [["amount", "$840,000"]]],
    ["euro after, with a scale", "5 Mio. EUR", [["amount", "5 Mio. EUR"]]],
    ["CHF with apostrophes", "CHF 1'250'000.50", [["amount", "CHF 1'250'000.50"]]],
    ["US$ before $", "US$ 3 million", [["amount", "US$ 3 million"]]],
    ["single-letter scale", "£2m", [["amount", "£2m"]]],
    ["percent", "12.5 % and 3 per cent and 4percent and 7 Prozent", [["percent", "12.5 %"], ["percent", "3 per cent"], ["percent", "4percent"], ["percent", "7 Prozent"]]],
    ["English dates", "on January 15, 2025 or 1 March 2026", [["date", "January 15, 2025"], ["date", "1 March 2026"]]],
    ["German and numeric dates", "am 3. Januar 2026, 2026-01-03 oder 03.01.2026", [["date", "3. Januar 2026"], ["date", "2026-01-03"], ["date", "03.01.2026"]]],
    ["periods", "within thirty (30) days, 10 Business Days, 18 months or zwei Wochen", [["period", "thirty (30) days"], ["period", "10 Business Days"], ["period", "18 months"], ["period", "zwei Wochen"]]],
    ["a period without regard to case", "Five Calendar Days", [["period", "Five Calendar Days"]]],
    ["references are not figures", "under Section 4.2, § 5, Clause 7 and Art. 3", []],
    ["a plain number", "at least 25 copies", [["number", "25"]]],
    ["a number inside a word is none", "form W9 and 10th", []],
    ["an amount's number counts once", "$5 and 5", [["amount", "$5"], ["number", "5"]]],
    ["white space made single", "10\u00A0\n days", [["period", "10 days"]]],
  ];
  for (const [what, input, want] of cases) {
    test(what, () => assert.deepEqual(figures(input).map((f) => [f.kind, f.text]), want));
  }
});

describe("qualifiers", () => {
  const cases: [string, string, [string, string][]][] = [
    ["shall not is one obligation", "The Buyer shall not assign", [["obligation", "shall not"]]],
    ["may before a digit is none", "may 5 and may", [["obligation", "may"]]],
    ["efforts, longer first", "use commercially reasonable efforts", [["efforts", "commercially reasonable efforts"]]],
    ["materiality", "a Material Adverse Effect, materially", [["materiality", "Material Adverse Effect"], ["materiality", "materially"]]],
    ["knowledge of the one word", "to the Knowledge of the Seller and Knowledge of the Buyer", [["knowledge", "to the Knowledge of"], ["knowledge", "Knowledge of the Buyer"]]],
    ["discretion with its tail", "consent not to be unreasonably withheld, conditioned or delayed", [["discretion", "not to be unreasonably withheld, conditioned or delayed"]]],
    ["time", "promptly and without undue delay", [["time", "promptly"], ["time", "without undue delay"]]],
    ["liability", "indemnify and hold harmless for gross negligence", [["liability", "indemnify"], ["liability", "hold harmless"], ["liability", "gross negligence"]]],
    ["negation", "not unless no", [["negation", "not"], ["negation", "unless"], ["negation", "no"]]],
    ["German lines", "Der Käufer muss unverzüglich und nach Treu und Glauben wesentlichen Schaden ohne Vorsatz melden, keine Frist", [
      ["obligation", "muss"], ["efforts", "nach Treu und Glauben"], ["materiality", "wesentlichen"], ["time", "unverzüglich"], ["liability", "Vorsatz"], ["negation", "ohne"], ["negation", "keine"]]],
    ["German knowledge and discretion", "nach bestem Wissen, billiges Ermessen, angemessene Frist", [["knowledge", "nach bestem Wissen"], ["discretion", "billiges Ermessen"], ["discretion", "angemessene"]]],
    ["whole words only", "nothing notable; mayor", []],
  ];
  for (const [what, input, want] of cases) {
    test(what, () => assert.deepEqual(qualifiersIn(input).map((q) => [q.line, q.text]), want));
  }
  test("shifts: shall → shall not is the obligation line alone", () => {
    assert.deepEqual(shifts("The Buyer shall pay", "The Buyer shall not pay"), [{ key: "obligation", gone: ["shall"], come: ["shall not"] }]);
  });
});

describe("triage", () => {
  const around = new Map([["p", { before: "The Seller shall deliver the goods within ", after: " Business Days of the order being placed." }]]);
  const ctx = { around: (c: ChangeIn) => around.get(c.id) ?? null };
  const cases: [string, ChangeIn[], object, [string, string[], string[]]][] = [
    ["an amount lands in money", [text("a", "$840,000", "$500,000")], {}, ["money", ["$840,000 → $500,000"], ["$840,000 → $500,000"]]],
    ["shall → may is a qualifier", [text("q", "shall", "may")], {}, ["qualifier", ["shall → may"], ["shall → may"]]],
    ["untracked and an amount: an alert that still shows the amount", [text("u", "$1", "$2", { untracked: true })], {}, ["alert", ["made with tracking off"], ["$1 → $2"]]],
    ["a section number is no figure", [text("s", "Section 4.2", "Section 5.2")], {}, ["other", [], []]],
    ["typographic quotes are cosmetic", [text("c", '"Goods"', "“Goods”")], {}, ["cosmetic", ["quotes, dashes or spaces"], []]],
    ["10 → 20 reads as the period", [text("p", "10", "20")], ctx, ["money", ["10 Business Days → 20 Business Days"], ["10 Business Days → 20 Business Days"]]],
    ["alerts in order, with a definition", [text("d", "x", "y", { untracked: true })], { locks: [{ changes: ["d"] }], reopened: [{ change: "d" }], reach: [{ change: "d", term: "Goods", deleted: false }] },
      ["alert", ["made with tracking off", "breaks a lock", "reopens a settled point", "changes the definition of “Goods”"], []]],
    ["format and style are cosmetic, a move is other", [{ id: "f", kind: "format" }], {}, ["cosmetic", ["formatting"], []]],
    ["a move", [{ id: "m", kind: "move" }], {}, ["other", ["moved"], []]],
  ];
  for (const [what, changes, context, [bucket, why, wanted]] of cases) {
    test(what, () => {
      const got = triage(changes, context)!.get(changes[0].id)!;
      assert.deepEqual([got.bucket, got.why, got.what], [bucket, why, wanted]);
    });
  }
  test("ledger: two equal amounts before and one after give one row with the after side empty", () => {
    const rows = ledger([text("l", "$5 or $5", "$5"), text("n", "$840,000", "$500,000")]);
    assert.deepEqual(rows.map((r) => [r.change, r.kind, r.before, r.after]), [["l", "amount", "$5", ""], ["n", "amount", "$840,000", "$500,000"]]);
  });
  test("lens: one row per shifted line; format changes are not read", () => {
    const rows = lens([text("a", "shall promptly", "may"), { id: "f", kind: "format", old: { text: "shall" }, new: { text: "may" } }]);
    assert.deepEqual(rows.map((r) => [r.change, r.line, r.gone, r.come]), [["a", "obligation", ["shall"], ["may"]], ["a", "time", ["promptly"], []]]);
  });
  test("arrows read nothing for an empty side", () => assert.equal(arrow({ gone: [], come: ["a", "b"] }), "nothing → a, b"));
});

describe("bylines", () => {
  // Local time is the test run's own (TZ is fixed below when the runner allows it).
  const now = new Date(2026, 10, 19, 15, 0).getTime();
  const cases: [string, unknown, unknown, string | null][] = [
    ["today", ["Ann"], new Date(2026, 10, 19, 7, 41).getTime(), "Ann · today, 07:41"],
    ["this year", ["Ann"], new Date(2026, 2, 4, 9, 5).getTime(), "Ann · 4 Mar, 09:05"],
    ["earlier, two people", ["A", "B"], new Date(2024, 10, 19, 7, 41).getTime(), "A and B · 19 Nov 2024, 07:41"],
    ["three names, no time", ["A", "B", "C"], null, "A, B and C"],
    ["time alone", [], new Date(2026, 10, 19, 23, 59).getTime(), "today, 23:59"],
    ["none", [], null, null],
  ];
  for (const [what, by, at, want] of cases) test(what, () => assert.equal(byline(by, at, now), want));
  test("names and times alone", () => {
    assert.equal(names(["A"]), "A");
    assert.equal(when(new Date(2025, 0, 2, 3, 4).getTime(), now), "2 Jan 2025, 03:04");
  });
  test("a moment told again on another day reads as that day sees it", () => {
    const at = new Date(2026, 10, 19, 7, 41).getTime();
    const change = { by: ["Ann"], at_ms: at };
    for (const [seen, want] of [
      [now, "today, 07:41"],
      [new Date(2026, 10, 20, 9, 0).getTime(), "19 Nov, 07:41"],
      [now, "today, 07:41"],
      [new Date(2027, 0, 3, 12, 0).getTime(), "19 Nov 2026, 07:41"],
    ] as const) {
      assert.equal(when(at, seen), want);
      assert.equal(bylineOf(change, seen), `Ann · ${want}`);
    }
  });
});

import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { GOVERNED, greyed, relevance, whyOff, type Relevance, type Situation } from "../../src/relevance";
import { byId } from "../../src/registry";

/** A fresh document: no version, no baseline, no change, no lock, cursor in body text outside any clause. */
const fresh: Situation = {
  versions: 0, baseline: false, open: 0, atChange: false, inClause: false, locks: 0, lockHere: "none",
  inTerm: false, fromWord: false, fromPdf: false, beside: false,
};
const verdicts = (s: Partial<Situation>) => Object.fromEntries(GOVERNED.map((id) => [id, relevance(id, { ...fresh, ...s })]));
const of = (s: Partial<Situation>, ...ids: string[]) => ids.map((id) => relevance(id, { ...fresh, ...s }));

describe("relevance of commands", () => {
  test("the governed list names 23 registry commands, in the order the shell gets them", () => {
    assert.equal(GOVERNED.length, 23);
    for (const id of GOVERNED) assert.ok(byId.has(id), id);
    assert.deepEqual([GOVERNED[0], GOVERNED[22]], ["write_back", "rename_term"]);
  });

  test("a fresh document outside every clause", () => {
    const v = verdicts({});
    const want: { [id: string]: Relevance } = {};
    for (const id of GOVERNED) want[id] = "hidden";
    for (const id of ["lock_clause", "term_uses", "rename_term"]) want[id] = "off";
    assert.deepEqual(v, want);
    assert.deepEqual(of({ fromWord: true }, "write_back", "write_back_tracked", "original_pdf"), ["shown", "shown", "hidden"]);
    assert.deepEqual(of({ fromPdf: true }, "write_back", "original_pdf"), ["hidden", "shown"]);
    assert.equal(relevance("format:strong", fresh), "shown", "ungoverned commands are always shown");
    assert.equal(whyOff("format:strong", fresh), "");
  });

  test("each rule's edges", () => {
    const cases: [string, Partial<Situation>, string[], Relevance[]][] = [
      ["a version", { versions: 1 }, ["compare", "return_docx", "agreed_versions", "clause_history"], ["shown", "shown", "shown", "off"]],
      ["a baseline alone", { baseline: true }, ["compare", "return_docx", "agreed_versions", "side_by_side"], ["shown", "shown", "hidden", "shown"]],
      ["a version, in a clause", { versions: 1, inClause: true }, ["clause_history", "lock_clause"], ["shown", "shown"]],
      ["in a clause, no version", { inClause: true }, ["clause_history"], ["hidden"]],
      ["beside, baseline cleared", { beside: true }, ["side_by_side"], ["shown"]],
      ["open changes, none here", { open: 2, baseline: true }, ["next_change", "prev_change", "accept_all", "changes_by_kind", "accept_change", "reject_change", "hold_change"],
        ["shown", "shown", "shown", "shown", "off", "off", "off"]],
      ["at a change", { open: 1, atChange: true }, ["accept_change", "reject_change", "hold_change"], ["shown", "shown", "shown"]],
      ["a baseline whose changes are all accepted", { baseline: true, open: 0 },
        ["next_change", "accept_all", "changes_by_kind", "accept_change", "export_blackline", "export_docx_tracked", "export_issues_pdf", "export_issues_docx"],
        ["hidden", "hidden", "hidden", "hidden", "shown", "shown", "shown", "shown"]],
      ["in an intact lock", { inClause: true, locks: 1, lockHere: "intact" }, ["lock_clause", "unlock_clause"], ["off", "shown"]],
      ["in a broken lock", { inClause: true, locks: 1, lockHere: "broken" }, ["lock_clause", "unlock_clause"], ["shown", "shown"]],
      ["in an unlocked clause, another locked", { inClause: true, locks: 1 }, ["lock_clause", "unlock_clause"], ["shown", "off"]],
      ["in a term", { inTerm: true }, ["term_uses", "rename_term"], ["shown", "shown"]],
    ];
    for (const [what, s, ids, want] of cases) assert.deepEqual(of(s, ...ids), want, what);
  });

  test("the reasons of greyed commands", () => {
    const cases: [string, Partial<Situation>, string][] = [
      ["accept_change", { open: 1 }, "place the cursor in a tracked change, or select one in Changes"],
      ["hold_change", { open: 1 }, "place the cursor in a tracked change, or select one in Changes"],
      ["clause_history", { versions: 1 }, "place the cursor inside a clause to view its history"],
      ["lock_clause", { inClause: true, locks: 1, lockHere: "intact" }, "this clause is already locked as agreed"],
      ["lock_clause", {}, "place the cursor inside a clause"],
      ["unlock_clause", { locks: 1 }, "place the cursor inside a locked clause"],
      ["term_uses", {}, "place the cursor in a defined term or its definition"],
      ["rename_term", {}, "place the cursor in a defined term or its definition"],
      ["compare", {}, ""],
    ];
    for (const [id, s, want] of cases) assert.equal(whyOff(id, { ...fresh, ...s }), want, id);
  });

  test("the menu greys hidden and greyed commands alike, in the governed order", () => {
    const g = greyed({ ...fresh, versions: 1, inClause: true, fromWord: true });
    assert.ok(!g.includes("clause_history") && !g.includes("write_back") && !g.includes("lock_clause"));
    assert.ok(g.includes("compare") === false && g.includes("term_uses") && g.includes("side_by_side"));
    assert.deepEqual(g, GOVERNED.filter((id) => g.includes(id)));
  });
});

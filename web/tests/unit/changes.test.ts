import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { describe as describeChange, emptyText, shorten, summary } from "../../src/changes";
import { quoteShown, readingOrder } from "../../src/comments-panel";
import type { Change } from "../../src/services/review";

const B = "01M7NZ8100CF5Y3S2S686XESGW";
const c = (over: Partial<Change>): Change => ({ id: "x", kind: "text", object: "o", others: [], object_kind: "paragraph", context: "clause 1", old: null, new: null, from: null, detail: null, ...over });
const side = (text: string) => ({ at: null, pieces: [], text });

describe("the Changes tab's words", () => {
  const cases: [string, Change, string][] = [
    ["a style on three paragraphs", c({ kind: "style", detail: "Heading 2", others: ["a", "b"] }), "Style · Heading 2 (3 paragraphs)"],
    ["formatting on one", c({ kind: "format", detail: "bold" }), "Formatting · bold"],
    ["replaced words", c({ old: side("a"), new: side("b") }), "Replaced words"],
    ["deleted words", c({ old: side("a"), new: side("") }), "Deleted words"],
    ["inserted words", c({ new: side("b") }), "Inserted words"],
    ["a moved clause", c({ kind: "move", object_kind: "clause" }), "Moved clause"],
    ["a deleted list item", c({ kind: "delete", object_kind: "list item" }), "Deleted list item"],
  ];
  for (const [what, change, want] of cases) test(what, () => assert.equal(describeChange(change), want));

  test("while counting it never says there are no changes", () => {
    assert.equal(emptyText({ baseline: B, counted: false, changes: [] }, 2), "Counting the changes since this version…");
    assert.equal(emptyText({ baseline: B, counted: true, changes: [] }, 2), "No changes since this version.");
    assert.equal(emptyText({ baseline: null, counted: false, changes: [] }, 1), "Choose a version to see what changed since, word by word.");
    assert.equal(emptyText({ baseline: null, counted: false, changes: [] }, 0),
      "No versions yet. Save one with File\u00A0>\u00A0Save\u00A0Version (Ctrl+Shift+S); later changes then show here, word by word.");
  });

  test("the summary leaves out the counts that are 0", () => {
    const changes = [c({ id: "a", untracked: true }), c({ id: "b" }), c({ id: "h" }), c({ id: "k" })];
    assert.equal(summary({ baseline: B, status: {}, changes }), "4 open · 1 untracked");
    assert.equal(summary({ baseline: B, status: { [`${B}/h`]: "held", [`${B}/k`]: "accepted" }, changes }), "3 open · 1 untracked · 1 held · 1 accepted");
  });

  test("texts are shortened with line breaks as slashes", () => {
    assert.equal(shorten("one \n two"), "one / two");
    assert.equal(shorten("x".repeat(200)), `${"x".repeat(159)}…`);
    assert.equal(quoteShown("a\uFFFCb\n c "), "ab / c");
  });

  test("threads in reading order: an unplaced one counts as 0, then by id", () => {
    const t = (id: string) => ({ id, kind: "note" as const, status: "open" as const, anchor: null, messages: [], log: [] });
    const order = readingOrder([{ thread: t("b"), state: "exact", pos: 9 }, { thread: t("c"), state: null, pos: null }, { thread: t("a"), state: "moved", pos: 9 }]);
    assert.deepEqual(order.map((s) => s.thread.id), ["c", "a", "b"]);
  });
});

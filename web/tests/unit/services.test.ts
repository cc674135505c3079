import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState } from "prosemirror-state";
import { history, undo, redo } from "prosemirror-history";
import { lockPlugin, onLockRefused } from "../../src/services/locks";
import { shownKey, shownPlugin } from "../../src/services/shown";
import { reviewKey, reviewPlugin, ReviewStep } from "../../src/services/review";
import { commentsKey, commentsPlugin } from "../../src/services/comments";
import { termKey, termPlugin } from "../../src/services/term";
import { findKey, findPlugin } from "../../src/services/find";
import { cleanCopy, contextOf } from "../../src/services/copy";
import { fixIds, idPlugin } from "../../src/model/ids";
import { syncPluginKey } from "../../src/model/replica";
import { configure } from "../../src/model/replica";
import { MemoryDoc } from "../support/memory-crdt";
import { clause, doc, footnote, list, p, posOf, schema, t, table } from "../support/fixtures";
import { NodeSelection, TextSelection } from "prosemirror-state";
import { openFootnotePlugin } from "../../src/services/footnotes";

describe("lock plugin", () => {
  test("refuses local edits inside a locked clause, and nothing else", () => {
    const d = doc(p("open text"), clause("Locked", p("sealed text")), clause("Free", p("free text")));
    const lockedId = d.child(1).attrs.id;
    let state = EditorState.create({ doc: d, plugins: [shownPlugin(), lockPlugin()] });
    state = state.apply(state.tr.setMeta(shownKey, { view: { locks: [{ block: lockedId, by: "Ann", at: 1, broken: false }] } }));
    const refused: string[] = [];
    onLockRefused((c) => refused.push(c.id));
    const tries = [
      ["typing inside", state.tr.insertText("x", posOf(state.doc, "sealed", 2)), false],
      ["bold inside", state.tr.addMark(posOf(state.doc, "sealed"), posOf(state.doc, "sealed", 6), schema.marks.strong.create()), false],
      ["an attribute inside", state.tr.setNodeAttribute(posOf(state.doc, "sealed") - 1, "style", "quote"), false],
      ["deleting the clause whole", state.tr.delete(d.child(0).nodeSize, d.child(0).nodeSize + d.child(1).nodeSize), false],
      ["typing elsewhere", state.tr.insertText("x", posOf(state.doc, "free", 1)), true],
      ["a sync", state.tr.insertText("x", posOf(state.doc, "sealed", 2)).setMeta(syncPluginKey, { type: "non-local-updates" }), true],
      ["out of the history", state.tr.insertText("x", posOf(state.doc, "sealed", 2)).setMeta("addToHistory", false), true],
      ["an id fix", fixIds(state.doc, state.tr.setNodeAttribute(posOf(state.doc, "sealed") - 1, "id", null)) ?? state.tr, true],
      ["a review decision", state.tr.step(new ReviewStep([["v/c1", "proposed", "accepted"]])), true],
    ] as const;
    for (const [what, tr, ok] of tries) assert.equal(state.applyTransaction(tr).transactions.length > 0, ok, what);
    assert.ok(refused.length >= 4 && refused.every((id) => id === lockedId));
    onLockRefused(() => {});
  });
});

describe("review plugin", () => {
  test("starts from the replica's review map; decisions are history steps that Undo takes back and Redo repeats", () => {
    const replica = new MemoryDoc();
    configure(replica, schema);
    const review = replica.getMap("review");
    review.set("baseline", "01M7NZ8100CF5Y3S2S686XESGW");
    review.set("status:V/a", "accepted");
    review.set("status:V/b", "maybe");
    const state0 = EditorState.create({ doc: doc(p("x")), plugins: [history(), reviewPlugin(replica)] });
    const r0 = reviewKey.getState(state0)!;
    assert.equal(r0.baseline, "01M7NZ8100CF5Y3S2S686XESGW");
    assert.deepEqual(r0.status, { "V/a": "accepted" });
    const s1 = state0.apply(state0.tr.step(new ReviewStep([["V/b", "proposed", "rejected"]])));
    assert.deepEqual(reviewKey.getState(s1)!.status, { "V/a": "accepted", "V/b": "rejected" });
    let s2 = s1;
    undo(s1, (tr) => { s2 = s2.apply(tr); });
    assert.deepEqual(reviewKey.getState(s2)!.status, { "V/a": "accepted" });
    let s3 = s2;
    redo(s2, (tr) => { s3 = s3.apply(tr); });
    assert.deepEqual(reviewKey.getState(s3)!.status, { "V/a": "accepted", "V/b": "rejected" });
    assert.equal(s3.doc, state0.doc);
  });
});

describe("comments, terms, find and the computed view", () => {
  test("comment passages follow edits and wait to be placed again after a whole-document sync", () => {
    const d = doc(p("hello brave world"));
    let s = EditorState.create({ doc: d, plugins: [commentsPlugin()] });
    s = s.apply(s.tr.setMeta(commentsKey, { places: new Map([["T", { from: 7, to: 12, kind: "note", status: "open" }]]) }));
    s = s.apply(s.tr.insertText("very ", 1));
    assert.deepEqual([...commentsKey.getState(s)!.placed].map(([id, p]) => [id, p.from, p.to]), [["T", 12, 17]]);
    s = s.apply(s.tr.insertText("x", 1).setMeta(syncPluginKey, { type: "update-state" }));
    assert.equal(commentsKey.getState(s)!.stale, true);
    assert.equal(commentsKey.getState(s)!.drawing.find().length, 0);
    assert.equal(commentsKey.getState(s)!.carry?.get("T")?.quote, "brave", "the last anchors are kept");
  });

  test("a chosen term's places follow typing inside them, a use deleted whole goes with the current place kept; find searches again", () => {
    const d = doc(p("Buyer pays. The Buyer agrees. A Buyer."));
    let s = EditorState.create({ doc: d, plugins: [termPlugin(), findPlugin()] });
    s = s.apply(s.tr.setMeta(termKey, { term: "Buyer", hits: [{ from: 1, to: 6, kind: "definition", location: "" }, { from: 17, to: 22, kind: "use", location: "" }, { from: 33, to: 38, kind: "use", location: "" }], current: 2 }));
    s = s.apply(s.tr.insertText("X", 3));
    assert.deepEqual(termKey.getState(s)!.hits.map((h) => [h.from, h.to, h.kind]), [[1, 7, "definition"], [18, 23, "use"], [34, 39, "use"]]);
    s = s.apply(s.tr.delete(18, 23));
    assert.deepEqual(termKey.getState(s)!.hits.map((h) => [h.from, h.to]), [[1, 7], [29, 34]]);
    assert.equal(termKey.getState(s)!.current, 1, "the current hit stays on its place");
    assert.equal(s.doc.textBetween(29, 34), "Buyer");
    s = s.apply(s.tr.setMeta(termKey, { term: "Buyer", hits: termKey.getState(s)!.hits, current: 9 }));
    assert.equal(termKey.getState(s)!.current, -1, "a current index past the end");
    s = s.apply(s.tr.setMeta(termKey, { term: null, hits: [], current: -1 }));
    assert.deepEqual(termKey.getState(s)!.hits, []);
    s = s.apply(s.tr.setMeta(findKey, { query: "buyer" }));
    assert.equal(findKey.getState(s)!.matches.length, 1);
    s = s.apply(s.tr.insertText(" buyer", s.doc.content.size - 1));
    assert.equal(findKey.getState(s)!.matches.length, 2);
    s = s.apply(s.tr.setMeta(findKey, { options: { matchCase: true } }));
    assert.equal(findKey.getState(s)!.matches.length, 1);
  });

  test("clean copies write numbers, labels, reference texts and notes out, with only safe links", () => {
    const d = doc(
      clause("Services", p([t("See "), { type: "xref", attrs: { target: "T1", form: "number_title", doc: null, shown: null } },
        t(" and "), t("here", [{ type: "link", attrs: { href: "javascript:alert(1)" } }]), t(" or "), t("there", [{ type: "link", attrs: { href: "https://ok.test" } }, { type: "strong" }]),
        footnote(p("A note."))])),
      list([p("first")]),
      table([["a", "b"], ["c", "d"]]),
    );
    let s = EditorState.create({ doc: d, plugins: [shownPlugin(), idPlugin()] });
    const ids = { clause: d.child(0).attrs.id, item: d.child(1).firstChild!.attrs.id };
    s = s.apply(s.tr.setMeta(shownKey, { view: { lang: "en", clauses: [{ id: ids.clause, kind: "clause", number: "1.", title: "Services", depth: 0 }], labels: { [ids.item]: "(a)" }, xrefs: [{ target: "T1", form: "number_title", text: "Clause 7 (Fees)", problem: null, why: null }] } }));
    const ctx = contextOf(s);
    assert.equal(ctx.lang, "en");
    const { html, text } = cleanCopy(s.doc.content, ctx);
    assert.equal(html, "<p><strong>1.\u00a0Services</strong></p><p>See Clause 7 (Fees) and here or <a href=\"https://ok.test\"><strong>there</strong></a><sup>1</sup></p>" +
      "<p>(a)\u00a0first</p><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse:collapse\"><tr><td><p>a</p></td><td><p>b</p></td></tr><tr><td><p>c</p></td><td><p>d</p></td></tr></table><hr><p><sup>1</sup>\u00a0A note.</p>");
    assert.equal(text, "1. Services\n\nSee Clause 7 (Fees) and here or there[1]\n\n(a) first\n\na\tb\nc\td\n\n[1] A note.");
    assert.equal(contextOf(EditorState.create({ doc: d, plugins: [shownPlugin()] })).lang, "de");
  });
});

describe("open footnote", () => {
  test("the footnote holding the cursor is open, and every footnote around it, so none hides it", () => {
    const d = doc(p([t("body"), footnote(p([t("outer"), footnote(p("inner"))])), t(" more"), footnote(p("other"))]));
    const plugin = openFootnotePlugin();
    const openAt = (sel: import("prosemirror-state").Selection) => {
      const state = EditorState.create({ doc: d, selection: sel, plugins: [plugin] });
      const set = plugin.props.decorations!.call(plugin, state);
      const out: string[] = [];
      d.descendants((n, pos) => {
        if (n.type.name === "footnote" && set && (set as import("prosemirror-view").DecorationSet).find(pos, pos + n.nodeSize).some((x) => x.from === pos && x.to === pos + n.nodeSize)) {
          out.push(n.firstChild!.firstChild!.text!);
        }
        return true;
      });
      return out;
    };
    let innerAt = -1;
    d.descendants((n, pos) => { if (n.type.name === "footnote" && n.textContent === "inner") innerAt = pos; return true; });
    const cases: [string, import("prosemirror-state").Selection, string[]][] = [
      ["cursor in the body text", TextSelection.create(d, posOf(d, "body", 2)), []],
      ["cursor in the outer footnote", TextSelection.create(d, posOf(d, "outer", 2)), ["outer"]],
      ["cursor in the footnote inside it", TextSelection.create(d, posOf(d, "inner", 2)), ["outer", "inner"]],
      ["the inner footnote selected whole", NodeSelection.create(d, innerAt), ["outer", "inner"]],
      ["cursor in the other footnote", TextSelection.create(d, posOf(d, "other", 1)), ["other"]],
    ];
    for (const [name, sel, want] of cases) assert.deepEqual(openAt(sel), want, name);
  });
});

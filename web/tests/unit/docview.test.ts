// The core's computed view as the editor reads it: reference texts, issue underlines, numbers, labels and
// locks, from views in the shape the core's `doc_view` writes; and on the real command layer, when built.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { EditorState } from "prosemirror-state";
import type { Decoration } from "prosemirror-view";
import type { Node as PMNode } from "prosemirror-model";
import { shownKey, shownPlugin } from "../../src/services/shown";
import { placeRange, refShown, type DocView, type Issue, type PageSummary, type RefShown } from "../../src/services/docview";
import { contextOf, cleanCopy } from "../../src/services/copy";
import { schema } from "../../src/model/schema";
import { clause, doc, p, t } from "../support/fixtures";
import { pageCoreTool, startPageCore, type PageCore } from "../support/page-core.mjs";

const xref = (target: string, form = "number") => ({ type: "xref", attrs: { target, form, doc: null, shown: null } });

function shownState(d: PMNode, view: DocView | null): EditorState {
  const s = EditorState.create({ doc: d, plugins: [shownPlugin()] });
  return view ? s.apply(s.tr.setMeta(shownKey, { view })) : s;
}

/** The reference texts drawn, in document order, and the issue underlines as [classes, text, title]. */
function drawn(state: EditorState): { refs: RefShown[]; issues: [string, string, string][]; nodes: { [k: string]: string }[] } {
  const all = shownKey.getState(state)!.deco.find() as (Decoration & { type: { attrs?: { [k: string]: string } } })[];
  const refs: RefShown[] = [];
  const issues: [string, string, string][] = [];
  const nodes: { [k: string]: string }[] = [];
  for (const d of all.sort((a, b) => a.from - b.from)) {
    const spec = d.spec as { kind?: string; text?: string; broken?: boolean; why?: string | null };
    const attrs = d.type.attrs ?? {};
    if (spec.kind === "ref") refs.push({ text: spec.text!, broken: !!spec.broken, why: spec.why ?? null });
    else if (String(attrs.class ?? "").startsWith("issue")) issues.push([attrs.class, state.doc.textBetween(d.from, d.to, "", "\ufffc"), attrs.title]);
    else if (Object.keys(attrs).length) nodes.push(attrs);
  }
  return { refs, issues, nodes };
}

describe("the computed view in the core's shape", () => {
  // Two clauses, a list-free paragraph with references and a typed "clause 2".
  const d = doc(
    clause("Fees", p([t("Pay per "), xref("B"), t(" and "), xref("B", "number_title"), t(" or "), xref("GONE"), t(" (see clause 2).")])),
    clause("Term", p("The Term runs a year.")),
  );
  const [c1, c2] = [d.child(0).attrs.id as string, d.child(1).attrs.id as string];
  const para = d.child(0).child(1).attrs.id as string;
  const entry = (id: string, number: string, title: string) => ({ id, kind: "clause", number, title, depth: 0 });
  // As the core writes it: every key, lists of records, nulls for what is absent.
  const view: DocView = JSON.parse(JSON.stringify({
    lang: "en",
    clauses: [entry(c1, "1", "Fees"), entry(c2, "2", "Term")],
    targets: [entry(c1, "1", "Fees"), entry(c2, "2", "Term"), entry("B", "7", "Payment")],
    xrefs: [
      { target: "B", form: "number", text: "7", problem: null, why: null },
      { target: "GONE", form: "number", text: null, problem: "missing", why: "points to text that was deleted" },
    ],
    labels: {},
    issues: [
      { kind: "broken_reference", severity: "error", message: "Broken.", at: { block: para, heading: false, start: 8, end: 9 }, location: "clause 1" },
      // Offsets count one for each reference: "Pay per ", ref, " and ", ref, " or ", ref, " (see " ...
      { kind: "literal_reference", severity: "warning", message: "Typed as text.", at: { block: para, heading: false, start: 26, end: 34 }, location: "clause 1",
        fix: { action: "make_reference", target: c2, form: "number" } },
      { kind: "unmarked_definition", severity: "info", message: "In the heading.", at: { block: c2, heading: true, start: 0, end: 4 }, location: "clause 2" },
      { kind: "use_before_definition", severity: "warning", message: "Gone away.", at: { block: "NOWHERE", heading: false, start: 0, end: 3 }, location: "" },
    ],
    terms: [],
    locks: [{ block: c2, by: "Ann", at: 1, broken: true }],
  }));

  test("references show the computed text, a target's entry, or say they are broken", () => {
    assert.deepEqual(drawn(shownState(d, view)).refs, [
      { text: "7", broken: false, why: null },
      { text: "7 (Payment)", broken: false, why: null },
      { text: "missing reference", broken: true, why: "This reference points to text that was deleted." },
    ]);
    assert.deepEqual(drawn(shownState(d, null)).refs.map((r) => r.text), ["…", "…", "…"]);
    const cases: [unknown, unknown, string][] = [
      ["B", "title", "Payment"], ["B", "page", "…"], ["B", "odd form", "7"], [c2, "number_title", "2 (Term)"], ["NONE", "number", "…"], [42, "number", "…"],
    ];
    for (const [target, form, text] of cases) assert.equal(refShown(view, target, form).text, text, `${target} ${form}`);
  });

  test("issues are underlined where they are, with their message, but not broken references or lost places", () => {
    assert.deepEqual(drawn(shownState(d, view)).issues, [
      ["issue warning", "clause 2", "Typed as text."],
      ["issue info", "Term", "In the heading."],
    ]);
  });

  test("numbers and locks come from the lists; a copy writes the same texts", () => {
    const s = shownState(d, view);
    assert.deepEqual(drawn(s).nodes, [{ class: "locked broken", "data-lock": "Lock broken" }]);
    const { text } = cleanCopy(s.doc.content, contextOf(s));
    assert.equal(text, "1 Fees\n\nPay per 7 and 7 (Payment) or missing reference (see clause 2).\n\n2 Term\n\nThe Term runs a year.");
  });

  test("each new view or layout draws what a fresh drawing draws, keeping the parts whose inputs did not change", () => {
    const everything = (state: EditorState) => {
      const ds = shownKey.getState(state)!.deco.find().map((x) => `${x.from}-${x.to} ${(x.spec as { sig?: string }).sig}`);
      return ds.sort();
    };
    const fresh = (state: EditorState) => {
      const v = shownKey.getState(state)!;
      return everything(EditorState.create({ doc: state.doc, plugins: [shownPlugin()] }).apply(
        EditorState.create({ doc: state.doc, plugins: [shownPlugin()] }).tr.setMeta(shownKey, { view: v.view, pages: v.pages })));
    };
    const renumbered = (v: DocView, to: (n: string) => string): DocView => ({
      ...v,
      clauses: v.clauses.map((c) => ({ ...c, number: to(c.number) })),
      targets: v.targets.map((c) => ({ ...c, number: to(c.number) })),
      xrefs: v.xrefs.map((x) => (x.text ? { ...x, text: to(x.text) } : x)),
    });
    const pages = (page: number): PageSummary => ({ generation: page, pages: [[595, 842], [595, 842]], positions: { [c2]: { page, y: 10 } }, broken: [], warnings: [] }) as unknown as PageSummary;
    let state = shownState(d, view);
    state = state.apply(state.tr.setMeta(shownKey, { pages: pages(1) }));
    const steps: { what: string; change: (s: EditorState) => EditorState }[] = [
      { what: "new numbers", change: (s) => s.apply(s.tr.setMeta(shownKey, { view: renumbered(view, (n) => `Art. ${n}`) })) },
      { what: "a layout putting clause 2 on page 1", change: (s) => s.apply(s.tr.setMeta(shownKey, { pages: pages(0) })) },
      { what: "a new issue", change: (s) => s.apply(s.tr.setMeta(shownKey, { view: { ...view, issues: [...view.issues, { ...view.issues[2], message: "Another." }] } })) },
      { what: "typing, then the view", change: (s) => {
        const typed = s.apply(s.tr.insertText("Net ", 3));
        return typed.apply(typed.tr.setMeta(shownKey, { view: renumbered(view, (n) => `§ ${n}`) }));
      } },
      { what: "new numbers and a layout at once", change: (s) => s.apply(s.tr.setMeta(shownKey, { view, pages: pages(1) })) },
    ];
    let before = everything(state);
    for (const step of steps) {
      state = step.change(state);
      const now = everything(state);
      assert.deepEqual(now, fresh(state), step.what);
      // Each step changes what is drawn: a set left as it was would fail.
      assert.notDeepEqual(now, before, step.what);
      before = now;
    }
  });

  test("a place's offsets fall on text and at the start of inline objects only", () => {
    const block = d.child(0).child(1);
    const cases: [number, number, boolean, string | null][] = [
      [0, 3, false, "Pay"], [8, 9, false, "\ufffc"], [8, 8, false, ""], [9, 14, false, " and "], [26, 35, false, "clause 2)"],
      [0, 40, false, null], [3, 2, false, null], [0, 4, true, null],
    ];
    for (const [start, end, heading, want] of cases) {
      const r = placeRange(d, { block: para, heading, start, end });
      assert.equal(r ? d.textBetween(r.from, r.to, "", "\ufffc") : null, want, `${start}-${end}${heading ? " heading" : ""}`);
    }
    assert.equal(block.childCount, 7);
  });
});

const skip = !pageCoreTool() ? "the page-core tool is not built (OV_PAGE_CORE)" : false;

describe("the computed view from the real command layer", { skip }, () => {
  let core: PageCore;
  before(() => { core = startPageCore(); });
  after(async () => { await core?.close(); });

  test("every reference shows the core's text and every placed issue is underlined over its words", async () => {
    const version = await core.call("version_create", { name: "Seen" }) as { id: string };
    const d = schema.nodeFromJSON(await core.call("version_doc", { id: version.id }));
    const view = await core.call("version_view", { id: version.id }) as DocView;
    const drawnNow = drawn(shownState(d, view));
    const refs: string[] = [];
    d.descendants((n) => {
      if (n.type.name === "xref" && !n.attrs.doc) refs.push(view.xrefs!.find((x) => x.target === n.attrs.target && x.form === n.attrs.form)?.text ?? "(none)");
      return true;
    });
    assert.ok(refs.length > 0, "the sample has references");
    assert.deepEqual(drawnNow.refs.map((r) => r.text), refs);
    assert.ok(drawnNow.refs.every((r) => r.text !== "…" && !r.broken));
    const placed = view.issues!.filter((i: Issue) => i.kind !== "broken_reference");
    assert.ok(placed.length > 0, "the sample has issues");
    assert.equal(drawnNow.issues.length, placed.length);
    for (const i of placed.filter((x) => x.term)) {
      const r = placeRange(d, i.at)!;
      assert.equal(d.textBetween(r.from, r.to).toLowerCase(), i.term!.toLowerCase(), i.message);
    }
  });
});

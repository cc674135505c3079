// The page's views of the core's results: places and fixes, reference texts, the chosen term's steps and
// snippets, the preview's numbering, clean copies, the running header and footer record, the report's
// words and where a click on a page lands.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection } from "prosemirror-state";
import { history, undo } from "prosemirror-history";
import type { Node as PMNode } from "prosemirror-model";
import { placeRange, refShown, type DocView, type Issue, type PageSummary } from "../../src/services/docview";
import { fixAllReferencesTransaction, fixTransaction, CHANGED_SINCE_CHECK, NO_AUTOMATIC_FIX } from "../../src/services/places";
import { shownKey, shownPlugin } from "../../src/services/shown";
import { snippet, stepHit, termKey, termPlugin, termAt, hitsOf, type Hit } from "../../src/services/term";
import { cleanCopy, contextOf, type CopyContext } from "../../src/services/copy";
import { previewView, filterTargets, describe as describeTarget } from "../../src/picker";
import { defaultPage, entries, fromEntries, readPage, writePage, type Page } from "../../src/running";
import { importReport, templateReport } from "../../src/report";
import { blockAt } from "../../src/pageview";
import { tsvToTableHtml } from "../../src/paste";
import { MemoryDoc } from "../support/memory-crdt";
import { clause, doc, footnote, p, posOf, schema, t, table } from "../support/fixtures";

const xref = (target: string, form = "number") => ({ type: "xref", attrs: { target, form, doc: null, shown: null } });
const entry = (id: string, number: string, title: string, kind = "clause", depth = 0) => ({ id, kind, number, title, depth });
const view = (over: Partial<DocView> = {}): DocView => ({ lang: "en", clauses: [], targets: [], xrefs: [], labels: {}, issues: [], terms: [], locks: [], ...over });
const issueAt = (block: string, start: number, end: number, fix?: Issue["fix"], heading = false): Issue =>
  ({ kind: "literal_reference", severity: "warning", message: "m", at: { block, heading, start, end }, location: "", fix });

describe("places", () => {
  test("placeRange counts UTF-16 units of text and one per inline object, text ends shared, objects only at their start", () => {
    // "a😀b" (4 units), a reference, "cd", a footnote, then the end.
    const d = doc(p([t("a😀b"), xref("T"), t("cd"), footnote(p("note"))]), clause("Head", p("x")));
    const block = d.child(0).attrs.id as string;
    const cl = d.child(1).attrs.id as string;
    const text = (r: { from: number; to: number } | null) => (r ? d.textBetween(r.from, r.to, "", "\ufffc") : null);
    const cases: [string, number, number, boolean, string, string | null][] = [
      ["a surrogate pair counts two", 1, 3, false, block, "😀"],
      ["the run's end is the object's start", 4, 5, false, block, "\ufffc"],
      ["an empty range at a run edge", 4, 4, false, block, ""],
      ["the text after the object", 5, 7, false, block, "cd"],
      ["the footnote counts one", 7, 8, false, block, "note"],
      ["the end of the content", 0, 8, false, block, "a😀b\ufffccdnote"],
      ["past the end", 0, 9, false, block, null],
      ["to before from", 3, 2, false, block, null],
      ["the heading of a clause", 0, 4, true, cl, "Head"],
      ["a heading asked of a paragraph", 0, 1, true, block, null],
      ["a clause has no inline content of its own", 0, 1, false, cl, null],
      ["no such block", 0, 1, false, "NOWHERE", null],
    ];
    for (const [name, start, end, heading, b, want] of cases) assert.equal(text(placeRange(d, { block: b, heading, start, end })), want, name);
  });

  test("fixTransaction refuses what it cannot apply, and applies the others", () => {
    const d = doc(clause("Fees", p("Pay as in clause 4.2 and the “Buyer” means Ann.")));
    const s = EditorState.create({ doc: d, plugins: [shownPlugin()] });
    const para = d.child(0).child(1).attrs.id as string;
    const cases: [string, Issue, string | null][] = [
      ["no fix", issueAt(para, 17, 20), NO_AUTOMATIC_FIX],
      ["remove lock", issueAt(para, 17, 20, { action: "remove_lock", block: "X" }), NO_AUTOMATIC_FIX],
      ["a place gone", issueAt("NOWHERE", 0, 1, { action: "make_reference", target: "T", form: "number" }), CHANGED_SINCE_CHECK],
      ["not a number any more", issueAt(para, 15, 20, { action: "make_reference", target: "T", form: "number" }), CHANGED_SINCE_CHECK],
      ["the words were edited", issueAt(para, 30, 35, { action: "mark_definition", text: "Buyers" }), CHANGED_SINCE_CHECK],
      ["a number", issueAt(para, 17, 20, { action: "make_reference", target: "T", form: "number_title" }), null],
      ["a definition", issueAt(para, 30, 35, { action: "mark_definition", text: "Buyer" }), null],
    ];
    for (const [name, issue, want] of cases) {
      const tr = fixTransaction(s, issue);
      if (want !== null) assert.equal(tr, want, name);
      else assert.equal(typeof tr, "object", name);
    }
    const ref = fixTransaction(s, cases[5][1]) as import("prosemirror-state").Transaction;
    assert.equal(ref.doc.child(0).child(1).child(1).type.name, "xref");
    assert.deepEqual({ ...ref.doc.child(0).child(1).child(1).attrs }, { target: "T", form: "number_title", doc: null, shown: null });
    const def = fixTransaction(s, cases[6][1]) as import("prosemirror-state").Transaction;
    const marked = def.doc.child(0).child(1).child(1);
    assert.equal(marked.text, "Buyer");
    assert.match(String(marked.marks[0].attrs.term), /^[0-9A-HJKMNP-TV-Z]{26}$/);
  });

  test("fixAllReferencesTransaction: overlapping places, the later one applied; one undo restores all", () => {
    const d = doc(p("See 4.2 and 5 and 6.1 here."));
    const s = EditorState.create({ doc: d, plugins: [history(), shownPlugin()] });
    const b = d.child(0).attrs.id as string;
    const mk = (start: number, end: number) => issueAt(b, start, end, { action: "make_reference", target: `T${start}`, form: "number" });
    // "4.2" at 4-7, "5" at 12-13, "6.1" at 18-21; a place over "2 and 5" overlaps the later "5".
    const issues = [mk(4, 7), mk(6, 13), mk(12, 13), mk(18, 21), issueAt(b, 0, 3, { action: "mark_definition", text: "See" })];
    const done = fixAllReferencesTransaction(s, issues)!;
    assert.equal(done.count, 3);
    const after = s.apply(done.tr);
    const refs: string[] = [];
    after.doc.descendants((n) => {
      if (n.type.name === "xref") refs.push(n.attrs.target);
      return true;
    });
    assert.deepEqual(refs, ["T4", "T12", "T18"]);
    let back = after;
    undo(after, (tr) => { back = back.apply(tr); });
    assert.equal(back.doc.textContent, "See 4.2 and 5 and 6.1 here.");
    assert.equal(fixAllReferencesTransaction(s, [issues[4]]), null);
  });
});

describe("reference texts", () => {
  const v = view({
    targets: [entry("A", "4", "Fees"), entry("N", "5", ""), entry("F", "2", "", "footnote")],
    xrefs: [{ target: "A", form: "number", text: "4", problem: null, why: null }, { target: "G", form: "number", text: null, problem: "missing", why: "points to text that was deleted" }],
  });
  const pages: PageSummary = { generation: 1, pages: [[595, 842], [595, 842]], positions: { A: { page: 1, x: 70, y: 100 } }, broken: [], warnings: [] };
  test("refText's five rules", () => {
    const cases: [string, DocView | null, PageSummary | null, string, string, { text: string; broken: boolean; why: string | null }][] = [
      ["no view yet", null, null, "A", "number", { text: "…", broken: false, why: null }],
      ["a computed problem", v, null, "G", "number", { text: "missing reference", broken: true, why: "This reference points to text that was deleted." }],
      ["a page while pages are unknown", v, null, "A", "page", { text: "…", broken: false, why: null }],
      ["a page number counted from 1", v, pages, "A", "page", { text: "2", broken: false, why: null }],
      ["a page reference to a deleted target", v, pages, "GONE", "page", { text: "missing reference", broken: true, why: "This reference points to text that was deleted." }],
      ["a page of a known target not laid out", v, pages, "N", "page", { text: "…", broken: false, why: null }],
      ["a computed text", v, null, "A", "number", { text: "4", broken: false, why: null }],
      ["a new reference's title", v, null, "A", "title", { text: "Fees", broken: false, why: null }],
      ["number and title", v, null, "A", "number_title", { text: "4 (Fees)", broken: false, why: null }],
      ["number and an empty title", v, null, "N", "number_title", { text: "5", broken: false, why: null }],
      ["an empty title", v, null, "N", "title", { text: "…", broken: false, why: null }],
      ["a target missing from the view", v, null, "NEW", "number", { text: "…", broken: false, why: null }],
    ];
    for (const [name, vw, pg, target, form, want] of cases) assert.deepEqual(refShown(vw, target, form, pg), want, name);
  });

  test("a new reference shows its target's number at once; typing elsewhere only maps", () => {
    const d = doc(p("Intro."), clause("Fees", p("Pay.")));
    let s = EditorState.create({ doc: d, plugins: [shownPlugin()] });
    s = s.apply(s.tr.setMeta(shownKey, { view: v }));
    const before = shownKey.getState(s)!.deco;
    s = s.apply(s.tr.insertText("x", 2));
    assert.equal(shownKey.getState(s)!.deco.find().length, before.find().length);
    s = s.apply(s.tr.insert(3, schema.nodes.xref.create({ target: "A", form: "number_title" })));
    const refs = shownKey.getState(s)!.deco.find().filter((x) => (x.spec as { kind?: string }).kind === "ref").map((x) => (x.spec as { text: string }).text);
    assert.deepEqual(refs, ["4 (Fees)"]);
  });
});

describe("the chosen term", () => {
  test("stepHit goes round both ways; -1 with no hits", () => {
    const d = doc(p("Buyer one Buyer two Buyer three."));
    let s = EditorState.create({ doc: d, plugins: [termPlugin()] });
    const hits: Hit[] = [[1, 6], [11, 16], [21, 26]].map(([from, to]) => ({ from, to, kind: "use", location: "" }));
    assert.equal(stepHit(s, 1), -1);
    s = s.apply(s.tr.setMeta(termKey, { term: "Buyer", hits, current: -1 }));
    const at = (a: number, b = a) => s.apply(s.tr.setSelection(TextSelection.create(s.doc, a, b)));
    const cases: [string, number, number, 1 | -1, number][] = [
      ["forward from the start", 1, 1, 1, 0],
      ["forward from inside the first", 3, 3, 1, 1],
      ["forward from the first selected", 1, 6, 1, 1],
      ["forward after the last goes round", 30, 30, 1, 0],
      ["backward from the end", 30, 30, -1, 2],
      ["backward from the second selected", 11, 16, -1, 0],
      ["backward before the first goes round", 1, 1, -1, 2],
    ];
    for (const [name, a, b, dir, want] of cases) assert.equal(stepHit(at(a, b), dir), want, name);
  });

  test("snippet: the hit with whole words either side, cut sides marked", () => {
    const d = doc(p("The Seller shall deliver the Goods to the Buyer at the agreed place and time, and the   Buyer pays."), p([t("Short "), footnote(p("n")), t(" Buyer end")]));
    const hit = (text: string, n = 0) => {
      let from = -1, seen = 0;
      d.descendants((node, pos) => {
        if (from >= 0 || !node.isText) return from < 0;
        let i = node.text!.indexOf(text);
        while (i >= 0 && seen < n) { seen++; i = node.text!.indexOf(text, i + 1); }
        if (i >= 0) from = pos + i;
        return false;
      });
      return { from, to: from + text.length };
    };
    const cases: [string, { from: number; to: number }, number, { before: string; text: string; after: string }][] = [
      ["both sides cut to words", hit("Buyer"), 28, { before: "…deliver the Goods to the ", text: "Buyer", after: " at the agreed place and…" }],
      ["white space runs as one space", hit("Buyer", 1), 12, { before: "…and the ", text: "Buyer", after: " pays." }],
      ["an inline object as U+FFFC", hit("Buyer end"), 28, { before: "Short \ufffc ", text: "Buyer end", after: "" }],
      ["nothing cut", hit("Seller"), 200, { before: "The ", text: "Seller", after: " shall deliver the Goods to the Buyer at the agreed place and time, and the Buyer pays." }],
    ];
    for (const [name, h, around, want] of cases) assert.deepEqual(snippet(d, h, around), want, name);
  });

  test("hitsOf and termAt read the core's places", () => {
    const d = doc(p("“Buyer” means Ann. The Buyer pays; the buyer signs."));
    const b = d.child(0).attrs.id as string;
    const at = (start: number, end: number) => ({ block: b, heading: false, start, end });
    const term = { text: "Buyer", at: at(1, 6), location: "clause 1", marked: false, uses: 1, in_definitions: false, found: [{ at: at(23, 28), location: "clause 1" }], other_case: [{ at: at(39, 44), location: "clause 1" }, { at: { block: "GONE", heading: false, start: 0, end: 1 }, location: "" }] };
    assert.deepEqual(hitsOf(d, term).map((h) => [d.textBetween(h.from, h.to), h.kind]), [["Buyer", "definition"], ["Buyer", "use"], ["buyer", "other"]]);
    const s = EditorState.create({ doc: d });
    const sel = (a: number, z = a) => s.apply(s.tr.setSelection(TextSelection.create(d, a, z)));
    assert.equal(termAt(sel(posOf(d, "Buyer pays", 2)), [term])?.text, "Buyer");
    assert.equal(termAt(sel(posOf(d, "Buyer”", 0), posOf(d, "Buyer”", 5)), [term])?.text, "Buyer");
    assert.equal(termAt(sel(posOf(d, "buyer", 1)), [term]), null, "an other-capitals place is no use");
    assert.equal(termAt(sel(posOf(d, "Ann", 1)), [term]), null);
  });
});

describe("the preview's numbering and the picker's filter", () => {
  test("previewView numbers clauses by position and footnotes in order, and reads references as the core would", () => {
    const d = doc(
      clause("Fees", p([t("See "), xref("X"), xref("X"), footnote(p("n1"))]), clause("  Due  ", p("x")), clause("", p([footnote(p("n2"))]))),
      clause("Term", p([xref("GONE"), xref("C3", "title"), xref("C1", "page"), xref("C1", "number_title")])),
    );
    const c1 = d.child(0).attrs.id, c11 = d.child(0).child(2).attrs.id, c12 = d.child(0).child(3).attrs.id, c2 = d.child(1).attrs.id;
    const term = d.child(1).child(1);
    // Retarget the fixture's references to the clauses' ids.
    const json = JSON.parse(JSON.stringify(d.toJSON()).replaceAll('"X"', JSON.stringify(c11)).replaceAll('"C3"', JSON.stringify(c12)).replaceAll('"C1"', JSON.stringify(c1)));
    const v = previewView(schema.nodeFromJSON(json) as PMNode);
    assert.equal(term.childCount, 4);
    assert.deepEqual(v.clauses.map((c) => [c.id, c.number, c.title, c.depth]), [[c1, "1", "Fees", 0], [c11, "1.1", "Due", 1], [c12, "1.2", "", 1], [c2, "2", "Term", 0]]);
    assert.deepEqual(v.targets.filter((x) => x.kind === "footnote").map((x) => x.number), ["1", "2"]);
    assert.deepEqual(v.xrefs.map((x) => [x.form, x.text, x.problem]), [
      ["number", "1.1", null], ["number", null, "missing"], ["title", null, "no_title"], ["page", null, null], ["number_title", "1 (Fees)", null],
    ]);
    assert.equal(v.xrefs[2].why, "points to something without a title; show its number instead");
    assert.deepEqual([v.lang, v.labels, v.issues, v.terms], ["en", {}, [], []]);
  });

  test("the picker's filter reads a description: \"notices\", \"fn 3\", \"footnote 3\"", () => {
    const targets = [entry("N", "12", "Notices"), entry("F", "3", "", "footnote"), entry("L", "3.1", "Law"), entry("U", "4", "")];
    const cases: [string, string[]][] = [["notices", ["N"]], ["fn 3", []], ["footnote 3", ["F"]], ["3", ["F", "L"]], ["  ", ["N", "F", "L", "U"]], ["4", ["U"]]];
    for (const [q, want] of cases) assert.deepEqual(filterTargets(targets, q).map((x) => x.id), want, q);
    assert.equal(describeTarget(targets[2]), "3.1  Law");
  });
});

describe("clean copies", () => {
  const ctx = (over: Partial<{ numbers: { [id: string]: string }; labels: { [id: string]: string }; lang: string }> = {}): CopyContext => ({
    number: (id) => over.numbers?.[id], label: (id) => over.labels?.[id], ref: (target) => `<${target}>`, lang: over.lang ?? "en",
  });
  const def = (term: string, more: { type: string }[] = []) => [{ type: "definition", attrs: { term } }, ...more];

  test("the cases of the copy", () => {
    const cl = clause("", p("First paragraph text")) as { attrs: { id: string } };
    const bare = clause("") as { attrs: { id: string } };
    const cellNote = table([["cell"]]);
    (cellNote as { content: { content: { content: unknown[] }[] }[] }).content[0].content[0].content = [p([t("In a cell"), footnote(p("Cell note."))])];
    const cases: [string, PMNode, CopyContext, string, string][] = [
      ["a term over a bold and a plain piece", doc(p([t("Bu", def("T1", [{ type: "strong" }])), t("yer", def("T1")), t(" pays")])), ctx(),
        "<p>“<strong>Bu</strong><strong>yer</strong>” pays</p>", "“Buyer” pays"],
      ["a term already in quotation marks gets no second pair", doc(p([t("“"), t("Buyer", def("T3")), t("” means")])), ctx(), "<p>“<strong>Buyer</strong>” means</p>", "“Buyer” means"],
      ["German quotation marks", doc(p([t("Käufer", def("T2"))])), ctx({ lang: "de" }), "<p>«<strong>Käufer</strong>»</p>", "«Käufer»"],
      ["4.2 with an empty heading", doc(cl as never), ctx({ numbers: { [cl.attrs.id]: "4.2" } }), "<p>4.2\u00a0First paragraph text</p>", "4.2 First paragraph text"],
      ["a clause with neither heading nor paragraph", doc(bare as never), ctx({ numbers: { [bare.attrs.id]: "4.2" } }), "<p>4.2</p>", "4.2"],
      ["file: and ftp: links copy as plain text", doc(p([t("a", [{ type: "link", attrs: { href: "file:///etc/passwd" } }]), t("b", [{ type: "link", attrs: { href: "ftp://x" } }]), t("c", [{ type: "link", attrs: { href: " mailto:x@y " } }])])), ctx(),
        '<p>ab<a href="mailto:x@y">c</a></p>', "abc"],
      ["a footnote in a table cell numbered in sequence, listed with the others", doc(p([t("A"), footnote(p("One."))]), cellNote), ctx(),
        '<p>A<sup>1</sup></p><table border="1" cellspacing="0" cellpadding="4" style="border-collapse:collapse"><tr><td><p>In a cell<sup>2</sup></p></td></tr></table><hr><p><sup>1</sup>\u00a0One.</p><p><sup>2</sup>\u00a0Cell note.</p>',
        "A[1]\n\nIn a cell[2]\n\n[1] One.\n[2] Cell note."],
      ["caps, small caps and a quote", doc(p([t("loud", [{ type: "caps" }]), t("sc", [{ type: "small_caps" }])], { style: "quote" })), ctx(),
        '<blockquote><p>LOUD<span style="font-variant:small-caps">sc</span></p></blockquote>', "LOUDsc"],
    ];
    for (const [name, d, c, html, text] of cases) assert.deepEqual(cleanCopy(d.content, c), { html, text }, name);
  });

  test("before the first view the language counts as German; the context reads the view's lists", () => {
    const d = doc(p([t("Käufer", def("T"))]));
    const s = EditorState.create({ doc: d, plugins: [shownPlugin()] });
    assert.equal(cleanCopy(s.doc.content, contextOf(s)).text, "«Käufer»");
    const s2 = s.apply(s.tr.setMeta(shownKey, { view: view({ lang: "en", targets: [entry("C", "7", "Fees")], labels: { L: "(b)" } }) }));
    const c = contextOf(s2);
    assert.deepEqual([c.lang, c.number("C"), c.label("L"), c.ref("C", "number_title"), c.ref("Z", "number")], ["en", "7", "(b)", "7 (Fees)", "…"]);
  });

  test("tab-separated text of 2 to 12 cells a line pastes as a table with a header row", () => {
    const line = (n: number) => Array.from({ length: n }, (_, i) => `c${i}`).join("\t");
    const cases: [string, string, number | null][] = [
      ["one cell", "a\nb", null], ["2 cells", `${line(2)}\n${line(2)}`, 2], ["12 cells", `${line(12)}\n${line(12)}`, 12],
      ["13 cells", `${line(13)}\n${line(13)}`, null], ["one line", line(3), null], ["uneven", `${line(3)}\n${line(2)}`, null],
    ];
    for (const [name, text, cells] of cases) {
      const html = tsvToTableHtml(text);
      assert.equal(html === null ? null : (html.match(/<td>/g) ?? []).length / 2, cells, name);
      if (html) assert.match(html, /^<table><tbody><tr data-header="">/, name);
    }
  });
});

describe("the running header and footer record", () => {
  const page = (f: (p: Page) => void): Page => {
    const x = defaultPage();
    f(x);
    return x;
  };
  test("the five cases", () => {
    assert.deepEqual([...entries(defaultPage())], [], "the default page stores nothing");
    assert.deepEqual([...entries(page((x) => { x.all.footer.center = ""; }))], [["footer.center", ""]]);
    const ownEmpty = page((x) => { x.first = { header: { left: "", center: "", right: "" }, footer: { left: "", center: "", right: "" } }; });
    assert.deepEqual([...entries(ownEmpty)], [["first", "own"]]);
    assert.deepEqual(fromEntries([["first", "own"]]).first, ownEmpty.first);
    assert.equal(fromEntries([["first", "no"], ["first.header.left", "Cover"]]).first, null);
    const replica = new MemoryDoc();
    const map = replica.getMap("page");
    map.set("margin.top", "2cm");
    map.set("header.left.extra", "x");
    map.set("header.right", 7 as never);
    const want = page((x) => { x.all.header.left = "Draft"; x.all.footer.right = "Page {page} of {pages}"; });
    assert.equal(writePage(replica, want), true);
    assert.equal(replica.commits, 1);
    assert.equal(writePage(replica, want), false, "the same page again commits nothing");
    assert.equal(replica.commits, 1);
    assert.deepEqual(map.get("margin.top"), "2cm");
    assert.deepEqual(map.get("header.left.extra"), "x");
    assert.equal(map.get("header.right"), 7, "a value that is not a text is left alone");
    assert.deepEqual(readPage(replica), want);
    assert.equal(writePage(replica, defaultPage()), true);
    assert.deepEqual(map.keys().sort(), ["header.left.extra", "header.right", "margin.top"]);
  });

  test("fromEntries never throws on random entries", () => {
    let seed = 12345;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const pieces = ["first", "first.", "header", "footer", ".", "left", "center", "right", "own", "x", "", "..", "__proto__", "constructor"];
    const values: unknown[] = ["own", "", "x", 1, null, { a: 1 }, ["own"], true];
    for (let i = 0; i < 2000; i++) {
      const list: [string, unknown][] = [];
      for (let j = 0; j < 1 + Math.floor(rnd() * 6); j++) {
        let key = "";
        for (let k = 0; k < 1 + Math.floor(rnd() * 4); k++) key += pieces[Math.floor(rnd() * pieces.length)];
        list.push([key, values[Math.floor(rnd() * values.length)]]);
      }
      const got = fromEntries(list);
      for (const pair of [got.all, got.first].filter(Boolean)) for (const row of ["header", "footer"] as const) for (const part of ["left", "center", "right"] as const) {
        assert.equal(typeof pair![row][part], "string", JSON.stringify(list));
      }
    }
  });
});

describe("the report's words", () => {
  const note = (key: string, effect: "left" | "changed" | "kept", count: number, what: string, why: string, examples: string[] = []) => ({ key, effect, count, what, why, examples });
  test("import reports", () => {
    const r = importReport({ word: "Lease.DOCX", document: "Lease", version: "As imported", summary: "3 clauses and 1 table", notes: [
      note("hidden", "left", 2, "hidden text", "it is not taken over", ["a", "b"]), note("font", "changed", 1, "fonts", "they are replaced."),
      note("tracked-change", "kept", 4, "tracked changes", "they stay changes"),
    ] });
    assert.equal(r.title, "Opened from Word");
    assert.equal(r.lead, "“Lease.DOCX” is now the document “Lease”, with 3 clauses and 1 table. The Word file is unchanged.");
    assert.deepEqual(r.sections, [
      { heading: "Not taken over", items: [{ what: "2 × hidden text", why: "It is not taken over.", examples: ["a", "b"] }] },
      { heading: "Changed on the way", items: [{ what: "Fonts", why: "They are replaced.", examples: [] }] },
      { heading: "Kept for review", items: [{ what: "4 × tracked changes", why: "They stay changes.", examples: [] }] },
    ]);
    assert.equal(r.complete, null);
    assert.match(r.versionNote!, /^The version “As imported” holds the text before the Word file's tracked changes/);
    const pdf = importReport({ word: "scan.Pdf", document: "Scan", place: "in Deals", version: "V", summary: "no text", notes: [] });
    assert.deepEqual([pdf.title, pdf.lead, pdf.sections, pdf.complete], ["Opened from PDF", "“scan.Pdf” is now the document “Scan”, in Deals, with no text. The PDF file is unchanged.", [], "Everything in it was taken over."]);
    assert.equal(pdf.versionNote, "The version “V” holds the text as it came from the PDF: compare against it, or export a blackline or tracked Word draft.");
    assert.equal(importReport({ word: "a.docx", document: "a", version: "V", summary: "1 paragraph", notes: [] }).versionNote,
      "The version “V” holds the text as it came from Word: compare against it, or send your changes back as tracked changes.");
  });

  test("template reports", () => {
    const r = templateReport({ template: "House.dotx", document: "New", items: [
      { key: "styles", outcome: "taken", what: "styles", detail: "all 12" },
      { key: "page", outcome: "approximated", what: "page size", detail: "with A4." },
      { key: "macros", outcome: "left", what: "macros", detail: "they never run" },
    ] });
    assert.equal(r.title, "New from Template");
    assert.equal(r.lead, "“New” is a new document in the house style of “House.dotx”. The template is unchanged.");
    assert.deepEqual(r.sections.map((s) => [s.heading, s.items.map((i) => [i.what, i.why])]), [
      ["Not taken over", [["Macros", "They never run."]]], ["Approximated", [["Page size", "With A4."]]], ["Taken over", [["Styles", "All 12."]]],
    ]);
    assert.equal(r.complete, null);
    assert.equal(templateReport({ template: "T", document: "D", items: [{ key: "s", outcome: "taken", what: "s", detail: "d" }] }).complete, "Everything in it was taken over.");
    assert.equal(r.versionNote, "Its styles keep their Word names: a Word export carries them, with the template's numbering, page, headers and footers.");
  });
});

describe("a click on a page", () => {
  test("lands on the block it is in", () => {
    const b = (id: string, y: number, x = 70) => ({ id, at: { page: 0, x, y } });
    const pages = [[b("P1", 100), b("P2", 200)], [], [b("L", 100), b("R", 100.5, 300), b("N", 150)]];
    const cases: [string, number, number, number, string | null][] = [
      ["inside a block", 0, 80, 150, "P1"],
      ["two blocks on one line: the right one, when clicked right of it", 2, 320, 110, "R"],
      ["two blocks on one line: the left one, when clicked left of the right one", 2, 200, 110, "L"],
      ["a later line", 2, 20, 160, "N"],
      ["above the first block: the last block of the nearest earlier page with blocks", 2, 80, 20, "P2"],
      ["above the first block of the first page", 0, 80, 10, "P1"],
      ["a page without blocks", 1, 80, 300, "P2"],
    ];
    for (const [name, page, x, y, want] of cases) assert.equal(blockAt(pages, page, x, y), want, name);
  });
});

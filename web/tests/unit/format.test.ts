import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { clearFormatting, fontState, formatState, setFont, setHighlight, setStyle, styleName, toggleFormat, typefaceName } from "../../src/format";
import { DIFFERS, headingBreak, localState, setAlign, setHeadingBreak, setLocal } from "../../src/paragraph";
import { NodeSelection } from "prosemirror-state";
import { clause, doc, footnote, p, posOf, run, stateAt, t, withCursor } from "../support/fixtures";
import type { Node as PMNode } from "prosemirror-model";

const marksOf = (d: PMNode, text: string) => {
  let out: string[] | null = null;
  d.descendants((n) => {
    if (out === null && n.isText && n.text === text) out = n.marks.map((m) => m.type.name);
    return out === null;
  });
  return out;
};

describe("character formats", () => {
  test("toggleFormat on a half-bold selection bolds all of it; again, it removes bold", () => {
    const d = doc(p([t("plain "), t("bold", [{ type: "strong" }])]));
    const s0 = withCursor(stateAt(d), 1, 1 + "plain bold".length);
    assert.equal(formatState(s0).on.has("strong"), false);
    const [ok, s1] = run(s0, toggleFormat("strong"));
    assert.ok(ok);
    assert.deepEqual(marksOf(s1.doc, "plain bold"), ["strong"]);
    assert.equal(formatState(s1).on.has("strong"), true);
    const s2 = run(s1, toggleFormat("strong"))[1];
    assert.deepEqual(marksOf(s2.doc, "plain bold"), []);
    // With an empty selection it switches the mark for what is typed next.
    const s3 = run(withCursor(stateAt(d), 3), toggleFormat("em"))[1];
    assert.equal(formatState(s3).on.has("em"), true);
    // sup and sub exclude each other.
    const s4 = run(run(withCursor(stateAt(d), 1, 6), toggleFormat("sup"))[1], toggleFormat("sub"))[1];
    assert.deepEqual(marksOf(s4.doc, "plain"), ["sub"]);
  });

  test("clearFormatting keeps links and definitions", () => {
    const def = { type: "definition", attrs: { term: "01M7NZ8100CF5Y3S2S686XESGW" } };
    const link = { type: "link", attrs: { href: "https://x.test" } };
    const d = doc(p([t("Term", [def, link, { type: "strong" }, { type: "highlight", attrs: { color: "green" } }]), t(" rest")]));
    const [ok, s] = run(withCursor(stateAt(d), 1, 5), clearFormatting);
    assert.ok(ok);
    assert.deepEqual(marksOf(s.doc, "Term"), ["definition", "link"]);
    assert.equal(run(withCursor(s, 1, 5), clearFormatting)[0], false);
    assert.equal(run(withCursor(stateAt(d), 7), clearFormatting)[0], false);
    const [okEmpty, sEmpty] = run(withCursor(stateAt(d), 3), clearFormatting);
    assert.ok(okEmpty);
    assert.deepEqual(sEmpty.storedMarks!.map((m) => m.type.name), ["definition", "link"]);
  });

  test("setFont changes only what it names; empty values drop the mark", () => {
    const font = (family: string | null, size: number | null = null) => ({ type: "font", attrs: { family, size_hpt: size, color: null } });
    const d = doc(p([t("serif", [font("Liberation Serif")]), t("sans", [font("Carlito")]), t(" plain")]));
    const [ok, s] = run(withCursor(stateAt(d), 1, 10), setFont({ size_hpt: 24 }));
    assert.ok(ok);
    const attrs: unknown[] = [];
    s.doc.descendants((n) => {
      if (n.isText) attrs.push(n.marks.map((m) => ({ ...m.attrs })));
      return true;
    });
    assert.deepEqual(attrs.slice(0, 2), [[{ family: "Liberation Serif", size_hpt: 24, color: null }], [{ family: "Carlito", size_hpt: 24, color: null }]]);
    assert.deepEqual(fontState(withCursor(s, 1, 10)), { family: "", size_hpt: 24, color: null, highlight: null, allowed: true });
    const s2 = run(withCursor(stateAt(d), 1, 6), setFont({ family: null }))[1];
    assert.deepEqual(marksOf(s2.doc, "serif"), []);
    const s3 = run(withCursor(stateAt(d), 11, 14), setHighlight("pink"))[1];
    assert.equal(fontState(withCursor(s3, 11, 14)).highlight, "pink");
    const s4 = run(withCursor(s3, 11, 14), setHighlight(null))[1];
    assert.equal(fontState(withCursor(s4, 11, 14)).highlight, null);
    // A footnote marker selected whole, or a figure caption, carries no font.
    const fn = doc(p([t("a"), footnote(p("note text")), t("b")]));
    const whole = stateAt(fn).apply(stateAt(fn).tr.setSelection(NodeSelection.create(fn, 2)));
    assert.equal(fontState(whole).allowed, false);
    assert.equal(run(whole, setFont({ family: "Carlito" }))[0], false);
    assert.equal(fontState(withCursor(stateAt(fn), posOf(fn, "note"), posOf(fn, "note", 4))).allowed, true);
    const fig = doc({ type: "figure", attrs: { id: null, asset: null, alt: "" }, content: [t("caption")] });
    assert.equal(run(withCursor(stateAt(fig), 2, 4), setFont({ size_hpt: 20 }))[0], false);
    assert.equal(fontState(withCursor(stateAt(fig), 2, 4)).allowed, false);
  });

  test("styles: set on paragraphs only, names as people see them", () => {
    const d = doc(p("body one"), p("a quote", { style: "quote" }), clause("Title", p("inside")), p([t("x"), footnote(p("note"))]));
    assert.equal(formatState(withCursor(stateAt(d), posOf(d, "Title", 1))).style, null);
    assert.equal(formatState(withCursor(stateAt(d), 2, posOf(d, "a quote", 2))).style, "");
    assert.equal(formatState(withCursor(stateAt(d), 2)).style, "body");
    const [ok, s] = run(withCursor(stateAt(d), 2, posOf(d, "a quote", 2)), setStyle("quote"));
    assert.ok(ok);
    assert.equal(s.doc.child(0).attrs.style, "quote");
    assert.equal(run(withCursor(stateAt(d), posOf(d, "note", 1)), setStyle("title"))[0], false);
    assert.equal(styleName("heading2"), "Heading 2");
    assert.equal(styleName("body"), "Body");
    assert.equal(styleName("small_print"), "Small print");
    assert.equal(typefaceName("Carlito"), "Calibri");
    assert.equal(typefaceName("Comic"), "Comic");
  });
});

describe("paragraph formatting", () => {
  test("setAlign sets an own alignment, and pressed again goes back to the style's", () => {
    const d = doc(p("one"), p("two", { local: { indent_left_tw: 720 } }), p([t("x"), footnote(p("note"))]));
    const sel = (s: ReturnType<typeof stateAt>) => withCursor(s, 2, posOf(s.doc, "two", 1));
    const s1 = run(sel(stateAt(d)), setAlign("center"))[1];
    assert.deepEqual(s1.doc.child(0).attrs.local, { align: "center" });
    assert.deepEqual(s1.doc.child(1).attrs.local, { align: "center", indent_left_tw: 720 });
    const s2 = run(sel(s1), setAlign("center"))[1];
    assert.equal(s2.doc.child(0).attrs.local, null);
    assert.deepEqual(s2.doc.child(1).attrs.local, { indent_left_tw: 720 });
    assert.equal(run(withCursor(stateAt(d), posOf(d, "note", 1)), setAlign("left"))[0], false);
    const ls = localState(sel(stateAt(d)))!;
    assert.equal(ls.indent_left_tw, DIFFERS);
    assert.equal(ls.align, null);
    assert.equal(localState(withCursor(stateAt(d), posOf(d, "note", 1))), null);
    // A change equal to what is there applies without a transaction.
    let dispatched = 0;
    assert.equal(setLocal({ indent_left_tw: 720 })(withCursor(stateAt(d), posOf(d, "two", 1)), () => dispatched++), true);
    assert.equal(dispatched, 0);
  });

  test("a page break before a clause is set from its title", () => {
    const d = doc(clause("Title", p("body")));
    const at = withCursor(stateAt(d), posOf(d, "Title", 1));
    assert.equal(headingBreak(at), false);
    const s1 = run(at, setHeadingBreak(true))[1];
    assert.deepEqual(s1.doc.child(0).attrs.local, { page_break_before: true });
    assert.equal(headingBreak(withCursor(s1, posOf(s1.doc, "Title", 1))), true);
    const s2 = run(withCursor(s1, posOf(s1.doc, "Title", 1)), setHeadingBreak(false))[1];
    assert.equal(s2.doc.child(0).attrs.local, null);
    assert.equal(run(withCursor(stateAt(d), posOf(d, "body", 1)), setHeadingBreak(true))[0], false);
    assert.equal(headingBreak(withCursor(stateAt(d), posOf(d, "body", 1))), null);
  });
});

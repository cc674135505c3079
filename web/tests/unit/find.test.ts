import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, TextSelection, type Transaction } from "prosemirror-state";
import { history, undo } from "prosemirror-history";
import type { Node as PMNode } from "prosemirror-model";
import type { EditorView } from "prosemirror-view";
import {
  MARK_ALL, MAX_MATCHES, findAfter, findAll, findKey, findOf, findPlugin, lowerKeep, markedRange, nearEdge, replaceAll, replaceMatch, stepMatch,
  widen, type FindOptions, type Match,
} from "../../src/services/find";
import { countText, replacedText } from "../../src/findbar";
import { shownKey, shownPlugin } from "../../src/services/shown";
import { clause, doc, footnote, p, posOf, t } from "../support/fixtures";

const xref = { type: "xref", attrs: { target: "T1", form: "number", doc: null, shown: null } };
const texts = (d: PMNode, ms: Match[]) => ms.map((m) => d.textBetween(m.from, m.to, "", "\u25a1"));
const opts = (o: Partial<FindOptions> = {}): FindOptions => ({ matchCase: false, wholeWord: false, ...o });

describe("matching", () => {
  test("the cases a reader expects", () => {
    const cases: [string, PMNode, string, Partial<FindOptions>, string[]][] = [
      ["straight apostrophe finds U+2019", doc(p("I don\u2019t and don't.")), "don't", {}, ["don\u2019t", "don't"]],
      ["typographic query finds straight text", doc(p("say \"no\" or \u00abno\u00bb")), "\u201cno\u201d", {}, ["\"no\"", "\u00abno\u00bb"]],
      ["digit groups with U+00A0", doc(p("CHF 1\u00a0000 and 1 000 and 1\u202f000")), "1 000", {}, ["1\u00a0000", "1 000", "1\u202f000"]],
      ["non-breaking hyphen", doc(p("co\u2011operate, co-operate")), "co-op", {}, ["co\u2011op", "co-op"]],
      ["case ignored", doc(p("Seller, SELLER and seller.")), "Seller", {}, ["Seller", "SELLER", "seller"]],
      ["match case", doc(p("Seller, SELLER and seller.")), "Seller", { matchCase: true }, ["Seller"]],
      ["whole words skip a part", doc(p("Seller sells; sell.")), "sell", { wholeWord: true }, ["sell"]],
      ["whole words in another script", doc(p("Verkäuferin Verkäufer verkäufer_x")), "verkäufer", { wholeWord: true }, ["Verkäufer"]],
      ["whole words around Greek and Devanagari", doc(p("ΣΟΦΙΑ σοφία किताब कि")), "कि", { wholeWord: true }, ["कि"]],
      ["no overlap", doc(p("aaaa")), "aa", {}, ["aa", "aa"]],
      ["final sigma lowered as itself", doc(p("ΟΣΑ")), "ΟΣ", {}, ["ΟΣ"]],
      ["dotted capital I keeps its length", doc(p("İstanbul istanbul")), "istanbul", {}, ["istanbul"]],
      ["empty query", doc(p("anything")), "", {}, []],
      ["a reference's number is no text", doc(p([t("see "), xref, t(" below")]), p("clause 4.2")), "see  below", {}, []],
      ["a clause heading is searched", doc(clause("Payment terms", p("Pay."))), "payment", {}, ["Payment"]],
    ];
    for (const [what, d, q, o, want] of cases) assert.deepEqual(texts(d, findAll(d, q, opts(o))), want, what);
  });

  test("a footnote's text is found where the footnote stands", () => {
    const d = doc(p([t("Price due"), footnote(p("due within thirty days")), t(" when due.")]), p("Nothing due here? due."));
    const ms = findAll(d, "due");
    assert.deepEqual(texts(d, ms), ["due", "due", "due", "due", "due"]);
    const starts = ms.map((m) => m.from);
    assert.deepEqual(starts, [...starts].sort((a, b) => a - b));
    // The second match is the footnote's, before the paragraph's " when due.".
    assert.ok(d.resolve(ms[1].from).parent !== d.resolve(ms[0].from).parent);
    assert.equal(d.resolve(ms[2].from).parent, d.resolve(ms[0].from).parent);
  });

  test("stops at the limit, and the count says so in the platform's format", () => {
    const d = doc(p("x ".repeat(20_000)));
    assert.equal(findAll(d, "x").length, MAX_MATCHES);
    assert.equal(findAll(d, "x", opts(), Infinity).length, 20_000);
    assert.equal(countText("x", MAX_MATCHES, -1), `${(10_000).toLocaleString()}+`);
    assert.equal(countText("x", 3, 1), "2 of 3");
    assert.equal(countText("x", 0, -1), "No matches");
    assert.equal(countText("", 0, -1), "");
  });

  test("random queries, options and documents match a plain scan of the normalised text", () => {
    const alphabet = ["a", "A", "b", "ß", " ", "\u00a0", "'", "\u2019", "-", "\u2011", "Σ", "σ", "ς", "İ", "i", "é", "É", "_", "1", "\u0301", "😀"];
    let seed = 7;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const word = (n: number) => Array.from({ length: n }, () => alphabet[rnd(alphabet.length)]).join("");
    const same: { [c: string]: string } = { "\u00a0": " ", "\u2019": "'", "\u2011": "-" };
    const norm = (s: string, matchCase: boolean) => [...s].map((c) => {
      const n = same[c] ?? c;
      if (matchCase) return n;
      const l = n.toLowerCase();
      return l.length === n.length ? l : n;
    }).join("");
    const isWord = (c: string | undefined) => c !== undefined && /[\p{L}\p{M}\p{Nd}_]/u.test(c);
    /** Every text block's units (one per UTF-16 unit, a placeholder per object) with their positions, scanned naively. */
    const scan = (d: PMNode, q: string, o: FindOptions): Match[] => {
      const query = norm(q, o.matchCase);
      const out: Match[] = [];
      if (!query) return out;
      d.descendants((block, pos) => {
        if (!block.isTextblock) return true;
        const units: { c: string; at: number; end: number }[] = [];
        block.forEach((child, offset) => {
          if (child.isText) {
            const s = norm(child.text!, o.matchCase);
            for (let i = 0; i < s.length; i++) units.push({ c: s[i], at: pos + 1 + offset + i, end: pos + 2 + offset + i });
          } else units.push({ c: "\uffff", at: pos + 1 + offset, end: pos + 1 + offset + child.nodeSize });
        });
        const str = units.map((u) => u.c).join("");
        const cpBefore = (i: number) => (i > 0 ? String.fromCodePoint(str.codePointAt(/[\udc00-\udfff]/.test(str[i - 1]) && i > 1 ? i - 2 : i - 1)!) : undefined);
        const cpAt = (i: number) => (i < str.length ? String.fromCodePoint(str.codePointAt(i)!) : undefined);
        for (let i = 0; i + query.length <= str.length; ) {
          if (str.startsWith(query, i) && !(o.wholeWord && (isWord(cpBefore(i)) || isWord(cpAt(i + query.length))))) {
            out.push({ from: units[i].at, to: units[i + query.length - 1].end });
            i += query.length;
          } else i++;
        }
        return true;
      });
      return out.sort((a, b) => a.from - b.from);
    };
    for (let round = 0; round < 300; round++) {
      const blocks = Array.from({ length: 1 + rnd(3) }, () => {
        const parts = [t(word(1 + rnd(12)))];
        if (rnd(3) === 0) parts.push(rnd(2) ? xref : footnote(p(word(1 + rnd(8)))), t(word(1 + rnd(6))));
        return rnd(4) === 0 ? clause(word(1 + rnd(5)), p(parts)) : p(parts);
      });
      const d = doc(...blocks);
      const o = opts({ matchCase: rnd(2) === 1, wholeWord: rnd(2) === 1 });
      const q = rnd(3) === 0 ? d.textContent.slice(rnd(5), rnd(5) + 1 + rnd(3)) : word(1 + rnd(3));
      assert.deepEqual(findAll(d, q, o), scan(d, q, o), `round ${round}: ${JSON.stringify(q)} ${JSON.stringify(o)} in ${JSON.stringify(d.textContent)}`);
    }
  });

  test("after random edits, the matches carried and sought again equal a search of the whole document", () => {
    let seed = 11;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const bits = ["ab", "a b", "ba", "b", " ", "Ab", "aB"];
    const text = () => Array.from({ length: 1 + rnd(5) }, () => bits[rnd(bits.length)]).join("");
    for (let round = 0; round < 200; round++) {
      const d = doc(...Array.from({ length: 1 + rnd(4) }, () => (rnd(3) === 0
        ? p([t(text()), footnote(p(text())), t(text())])
        : rnd(4) === 0 ? clause(text(), p(text())) : p(text()))));
      const o = opts({ matchCase: rnd(2) === 1, wholeWord: rnd(2) === 1 });
      const q = ["ab", "b", "a b", "ba"][rnd(4)];
      let state = EditorState.create({ doc: d });
      let matches = findAll(state.doc, q, o);
      for (let k = 0; k < 4; k++) {
        const size = state.doc.content.size;
        const tr = state.tr;
        const at = 1 + rnd(size - 1);
        try {
          if (rnd(3) === 0) tr.delete(at, Math.min(size - 1, at + rnd(6)));
          else tr.insertText(["a", "b", " ", "ab"][rnd(4)], at);
        } catch {
          continue;
        }
        if (!tr.docChanged) continue;
        matches = findAfter(matches, tr, q, o);
        state = state.apply(tr);
        assert.deepEqual(matches, findAll(state.doc, q, o), `round ${round}, edit ${k}: ${JSON.stringify(state.doc.toJSON())}`);
      }
    }
  });

  test("at the limit, an edit after the last match carries the matches; one before them searches anew", () => {
    let state = EditorState.create({ doc: doc(p("x ".repeat(6000)), p("x ".repeat(6000)), p("tail x")) });
    let matches = findAll(state.doc, "x");
    assert.equal(matches.length, MAX_MATCHES);
    for (const [at, text] of [[state.doc.content.size - 2, "x"], [3, "x x "], [1, "y"]] as const) {
      const tr = state.tr.insertText(text, at);
      matches = findAfter(matches, tr, "x", opts());
      state = state.apply(tr);
      assert.deepEqual(matches, findAll(state.doc, "x"), `${text} at ${at}`);
    }
  });

  test("at a limit, every edit gives the matches of a fresh search, cut where its walk stops", () => {
    // Limit 6: the walk takes a paragraph's own text, then its footnote's, so it stops inside the footnote
    // of the second paragraph while that paragraph's "x" after the footnote is kept.
    const start = () => doc(
      p("x x"),
      p([t("x "), footnote(p("x x x")), t(" zx")]),
      p([t("x"), footnote(p("x"))]),
      clause("x", p("x x")),
    );
    const at = (d: PMNode, text: string, offset = 0) => posOf(d, text, offset);
    const edits: [string, (s: EditorState) => Transaction][] = [
      ["a match before the stop", (s) => s.tr.insertText("x ", 1)],
      ["a match removed before the stop", (s) => s.tr.delete(1, 2)],
      ["both of the first paragraph's removed", (s) => s.tr.delete(1, 4)],
      ["a match in the footnote where the walk stops", (s) => s.tr.insertText("x", at(s.doc, "x x x"))],
      ["the footnote's text removed", (s) => s.tr.delete(at(s.doc, "x x x"), at(s.doc, "x x x", 5))],
      ["a match after the footnote, in its paragraph", (s) => s.tr.insertText("x", at(s.doc, " zx", 1))],
      ["a match after the stop", (s) => s.tr.insertText("x ", s.doc.content.size - 3)],
      ["a non-match after the stop", (s) => s.tr.insertText("y", s.doc.content.size - 3)],
      ["the first paragraph split", (s) => s.tr.split(2)],
      ["the second paragraph joined to the first", (s) => s.tr.join(s.doc.child(0).nodeSize)],
      ["a range across the stop deleted", (s) => s.tr.delete(2, at(s.doc, " zx", 3))],
      ["all but the clause deleted", (s) => s.tr.delete(0, s.doc.child(0).nodeSize + s.doc.child(1).nodeSize + s.doc.child(2).nodeSize)],
      ["every x but one made y", (s) => {
        const tr = s.tr;
        findAll(s.doc, "x", opts(), Infinity).slice(1).forEach((m) => tr.insertText("y", m.from, m.to));
        return tr;
      }],
    ];
    for (const limit of [1, 4, 6, 9]) {
      for (const [name, edit] of edits) {
        let state = EditorState.create({ doc: start() });
        let matches = findAll(state.doc, "x", opts(), limit);
        // Twice: the second edit starts from a carried result.
        for (let round = 0; round < 2; round++) {
          let tr: Transaction;
          try {
            tr = edit(state);
          } catch {
            break; // The text the edit goes by is gone.
          }
          matches = findAfter(matches, tr, "x", opts(), limit);
          state = state.apply(tr);
          assert.deepEqual(matches, findAll(state.doc, "x", opts(), limit), `${name}, limit ${limit}, round ${round}`);
        }
      }
    }
  });

  test("at a small limit, random edits give the matches of a fresh search", () => {
    let seed = 5;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const bits = ["ab", "a b", "ba", "b", " "];
    const text = () => Array.from({ length: 1 + rnd(6) }, () => bits[rnd(bits.length)]).join("");
    for (let round = 0; round < 300; round++) {
      const d = doc(...Array.from({ length: 2 + rnd(4) }, () => (rnd(2) === 0
        ? p([t(text()), footnote(p(text()), ...(rnd(3) === 0 ? [p(text())] : [])), t(text())])
        : rnd(4) === 0 ? clause(text(), p(text())) : p(text()))));
      const o = opts({ wholeWord: rnd(3) === 0 });
      const q = ["ab", "b", "a"][rnd(3)];
      const limit = 1 + rnd(6);
      let state = EditorState.create({ doc: d });
      let matches = findAll(state.doc, q, o, limit);
      for (let k = 0; k < 5; k++) {
        const size = state.doc.content.size;
        const tr = state.tr;
        const from = 1 + rnd(size - 1);
        try {
          if (rnd(3) === 0) tr.delete(from, Math.min(size - 1, from + rnd(8)));
          else if (rnd(6) === 0) tr.split(from);
          else tr.insertText(["a", "b", " ", "ab"][rnd(4)], from);
        } catch {
          continue;
        }
        if (!tr.docChanged) continue;
        matches = findAfter(matches, tr, q, o, limit);
        state = state.apply(tr);
        assert.deepEqual(matches, findAll(state.doc, q, o, limit), `round ${round}, edit ${k}, limit ${limit}: ${JSON.stringify(state.doc.toJSON())}`);
      }
    }
  });

  test("lowering keeps every UTF-16 length", () => {
    for (const s of ["İI", "ΣΑΣ", "ẞ", "𐐀", "ABC"]) assert.equal(lowerKeep(s).length, s.length, s);
    assert.equal(lowerKeep("ΣΑΣ"), "σασ");
  });
});

/** A stand-in for the editor's view: its state and dispatch, all that the replacing uses. */
function fakeView(d: PMNode, locked: string[] = []) {
  let state = EditorState.create({ doc: d, plugins: [history(), shownPlugin(), findPlugin()] });
  if (locked.length) state = state.apply(state.tr.setMeta(shownKey, { view: { locks: locked.map((block) => ({ block, by: "Ann", at: 1, broken: false })) } }).setMeta("addToHistory", false));
  const view = {
    get state() {
      return state;
    },
    dispatches: 0,
    dispatch(tr: Transaction) {
      view.dispatches++;
      state = state.apply(tr);
    },
  };
  const search = (q: string, o: Partial<FindOptions> = {}) => view.dispatch(state.tr.setMeta(findKey, { query: q, options: o }).setMeta("addToHistory", false));
  const doUndo = () => undo(state, (tr) => view.dispatch(tr));
  return { view, ev: view as unknown as EditorView, search, undo: doUndo };
}

describe("replacing", () => {
  test("Replace All skips the locked clause, in one undo step", () => {
    const locked = clause("Locked", p("The fee is due."));
    const v = fakeView(doc(p("The fee, the fee."), locked, p("No fee.")), [(locked.attrs as { id: string }).id]);
    v.search("fee");
    assert.equal(findOf(v.view.state).matches.length, 4);
    const before = v.view.state.doc;
    const n = v.view.dispatches;
    assert.deepEqual(replaceAll(v.ev, "price"), { replaced: 3, locked: 1 });
    assert.equal(v.view.dispatches, n + 1, "one transaction");
    assert.equal(v.view.state.doc.textContent, "The price, the price.LockedThe fee is due.No price.");
    assert.equal(replacedText(3, 1), "Replaced 3 matches. 1 match in clauses locked as agreed is left as it is. One Undo puts them all back.");
    assert.ok(v.undo());
    assert.ok(v.view.state.doc.eq(before), "one Undo restores them all");
  });

  test("Replace All replaces every match, beyond the count's limit", () => {
    const v = fakeView(doc(p("ab ".repeat(12_000)), p("ab ".repeat(8_000))));
    v.search("ab");
    assert.equal(findOf(v.view.state).matches.length, MAX_MATCHES);
    const before = v.view.state.doc;
    assert.deepEqual(replaceAll(v.ev, "c"), { replaced: 20_000, locked: 0 });
    assert.ok(!v.view.state.doc.textContent.includes("ab"));
    assert.equal(findOf(v.view.state).matches.length, 0);
    assert.ok(v.undo());
    assert.ok(v.view.state.doc.eq(before));
  });

  test("a replaced word keeps its marks; an empty text deletes; nothing to replace dispatches nothing", () => {
    const v = fakeView(doc(p([t("pay "), t("Buyer", [{ type: "strong" }]), t(" now")])));
    v.search("buyer");
    assert.equal(replaceMatch(v.ev, 0, "Seller"), "done");
    const para = v.view.state.doc.firstChild!;
    assert.equal(para.textContent, "pay Seller now");
    assert.equal(para.child(1).text, "Seller");
    assert.deepEqual(para.child(1).marks.map((m) => m.type.name), ["strong"]);
    assert.equal(v.view.state.selection.from, 1 + "pay Seller".length, "the cursor after the new text");
    assert.equal(replaceMatch(v.ev, 5, "x"), "none");
    v.search("now");
    assert.deepEqual(replaceAll(v.ev, ""), { replaced: 1, locked: 0 });
    assert.equal(v.view.state.doc.textContent, "pay Seller ");
    const n = v.view.dispatches;
    v.search("absent");
    assert.deepEqual(replaceAll(v.ev, "x"), { replaced: 0, locked: 0 });
    assert.equal(v.view.dispatches, n + 1, "only the search");
    assert.equal(replacedText(0, 0), "Nothing replaced.");
    assert.equal(replacedText(1, 2), "Replaced 1 match. 2 matches in clauses locked as agreed are left as they are. One Undo puts them all back.");
  });

  test("a locked match is left, and said so", () => {
    const locked = clause("Fee", p("fee"));
    const v = fakeView(doc(locked), [(locked.attrs as { id: string }).id]);
    v.search("fee");
    assert.equal(replaceMatch(v.ev, 1, "x"), "locked");
    assert.equal(v.view.state.doc.textContent, "Feefee");
  });
});

describe("the search state", () => {
  test("follows edits, keeps the current match by its start, and steps round", () => {
    const v = fakeView(doc(p("one two one two one")));
    v.view.dispatch(v.view.state.tr.setMeta(findKey, { query: "one", current: 1 }));
    assert.equal(findOf(v.view.state).current, 1);
    v.view.dispatch(v.view.state.tr.insertText("zero ", 1));
    const s = findOf(v.view.state);
    assert.deepEqual([s.matches.length, s.current], [3, 1]);
    assert.equal(v.view.state.doc.textBetween(s.matches[1].from, s.matches[1].to), "one");
    assert.equal(stepMatch(v.view.state, 1), 2);
    v.view.dispatch(v.view.state.tr.setMeta(findKey, { current: 2 }));
    assert.equal(stepMatch(v.view.state, 1), 0, "round at the end");
    // Typing over the current match: none is current.
    const m = findOf(v.view.state).matches[2];
    v.view.dispatch(v.view.state.tr.insertText("x", m.from, m.from + 1));
    assert.equal(findOf(v.view.state).current, -1);
    // Without a current match: from the selection.
    v.view.dispatch(v.view.state.tr.setSelection(TextSelection.create(v.view.state.doc, 12)));
    assert.equal(stepMatch(v.view.state, 1), 1);
    assert.equal(stepMatch(v.view.state, -1), 0);
    v.view.dispatch(v.view.state.tr.setMeta(findKey, { query: "" }));
    assert.equal(findOf(v.view.state).matches.length, 0);
    assert.equal(stepMatch(v.view.state, 1), -1);
  });

  test("many matches: 600 marked around the current one or in the stretch, the current always", () => {
    const ms: Match[] = Array.from({ length: 2000 }, (_, i) => ({ from: i * 10, to: i * 10 + 2 }));
    assert.deepEqual(markedRange(ms.slice(0, 600), 5, null), [0, 600]);
    assert.deepEqual(markedRange(ms, -1, null), [0, MARK_ALL]);
    assert.deepEqual(markedRange(ms, 1000, null), [700, 1300]);
    assert.deepEqual(markedRange(ms, 1990, null), [1400, 2000]);
    assert.deepEqual(markedRange(ms, 0, { from: 5000, to: 6000 }), [500, 600]);
    // More in the stretch than can be marked: those around its middle.
    assert.deepEqual(markedRange(ms, 0, { from: 5000, to: 50_000 }), [1400, 2000]);
    assert.deepEqual(markedRange(ms, 0, { from: 5000, to: 15_000 }), [700, 1300]);
    assert.deepEqual(markedRange(ms, 600, { from: 5000, to: 15_000 }), [500, 1100], "around the current match");
    const v = fakeView(doc(p("x ".repeat(1000))));
    v.view.dispatch(v.view.state.tr.setMeta(findKey, { query: "x", current: 900, near: { from: 0, to: 100 } }));
    const decos = findOf(v.view.state).decorations.find();
    assert.equal(decos.length, 50 + 1);
    assert.equal(decos.filter((d) => (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class === "find-hit find-current").length, 1);
    // The stretch is carried through an edit: start to the left, end to the right.
    v.view.dispatch(v.view.state.tr.insertText("yy", 1));
    assert.deepEqual(findOf(v.view.state).near, { from: 0, to: 102 });
  });

  test("the stretch is two screens either side, and moves only near its edge", () => {
    assert.deepEqual(widen({ from: 10_000, to: 11_000 }, 100_000), { from: 6000, to: 15_000 });
    assert.deepEqual(widen({ from: 100, to: 9100 }, 20_000), { from: 0, to: 20_000 });
    assert.equal(nearEdge({ from: 10_000, to: 11_000 }, { from: 6000, to: 15_000 }, 100_000), false);
    assert.equal(nearEdge({ from: 13_900, to: 14_900 }, { from: 6000, to: 15_000 }, 100_000), true);
    assert.equal(nearEdge({ from: 13_900, to: 14_900 }, null, 100_000), true);
  });
});

import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { EditorState, type Transaction } from "prosemirror-state";
import { configure, docFromReplica, newReplica, setCrdtFactory, syncToReplica, syncPluginKey, type Mapping } from "../../src/model/replica";
import { createState, stateFromReplica, stripSyncHistory } from "../../src/editor";
import { MemoryDoc } from "../support/memory-crdt";
import { randomEdits, withoutAtomMarks } from "../support/random-edits";
import { clause, doc, fid, footnote, p, posOf, schema, t } from "../support/fixtures";
import type { CrdtMap, CrdtList, CrdtText } from "../../src/model/crdt-api";
import type { Node as PMNode } from "prosemirror-model";
import { undo } from "prosemirror-history";

const contract = () => doc(
  p([t("Plain "), t("bold", [{ type: "strong" }]), t(" and "), t("link", [{ type: "link", attrs: { href: "https://x.test" } }]), { type: "hard_break" }, t("after")]),
  clause("Title", p([t("with note"), footnote(p("note"))], { local: { align: "center" } })),
  { type: "table", attrs: { id: null, style: null }, content: [{ type: "table_row", attrs: { id: null, header: true }, content: [{ type: "table_cell", attrs: { id: null, colspan: 2, rowspan: 1 }, content: [p("cell")] }] }] },
);

function mirrored(d = contract()): { replica: MemoryDoc; mapping: Mapping; state: EditorState } {
  const replica = new MemoryDoc();
  configure(replica, schema);
  const mapping: Mapping = new Map();
  const state = EditorState.create({ doc: d });
  syncToReplica(replica, mapping, state);
  return { replica, mapping, state };
}

describe("replica binding", () => {
  test("the replica is configured from the schema: links, definitions and terms expand to neither side", () => {
    const r = new MemoryDoc();
    configure(r, schema);
    assert.deepEqual(r.rules, {
      definition: "none", term_ref: "none", link: "none", strong: "after", em: "after", underline: "after", strike: "after",
      small_caps: "after", caps: "after", sup: "after", sub: "after", font: "after", highlight: "after",
    });
    setCrdtFactory(() => new MemoryDoc());
    try {
      const made = newReplica(schema, "42") as MemoryDoc;
      assert.equal(made.peerId, "42");
      assert.equal(made.rules.link, "none");
    } finally {
      setCrdtFactory(null);
    }
    assert.throws(() => newReplica(schema), /not loaded/);
  });

  test("the editor tree is written in the shared layout", () => {
    const { replica, state } = mirrored();
    const root = replica.getMap("doc");
    assert.equal(root.get("nodeName"), "doc");
    const children = root.get("children") as CrdtList;
    assert.equal(children.length, 3);
    const para = children.get(0) as CrdtMap;
    assert.equal(para.get("nodeName"), "paragraph");
    // Null attributes are absent; set ones are there.
    assert.deepEqual((para.get("attributes") as CrdtMap).toJSON(), { id: state.doc.child(0).attrs.id, style: "body" });
    const runs = para.get("children") as CrdtList;
    assert.equal(runs.length, 3, "text, hard break, text");
    const text = runs.get(0) as CrdtText;
    assert.equal(text.toString(), "Plain bold and link");
    assert.deepEqual(text.toDelta(), [
      { insert: "Plain " }, { insert: "bold", attributes: { strong: {} } }, { insert: " and " },
      { insert: "link", attributes: { link: { href: "https://x.test" } } },
    ]);
    const br = runs.get(1) as CrdtMap;
    assert.equal(br.get("nodeName"), "hard_break");
    assert.equal((br.get("attributes") as CrdtMap).size, 0);
    assert.equal((br.get("children") as CrdtList).length, 0);
    const cellAttrs = replica.getMap("doc").toJSON();
    assert.ok(JSON.stringify(cellAttrs).includes('"colspan":2'));
    assert.ok(JSON.stringify(cellAttrs).includes('"local":{"align":"center"}'));
  });

  test("the document reads back from the replica unchanged", () => {
    const { replica, state } = mirrored();
    const back = docFromReplica(replica, schema);
    assert.ok(back.eq(state.doc));
    assert.throws(() => docFromReplica(new MemoryDoc(), schema), /the replica has no root node/);
  });

  test("an edit writes only what changed, and typing at a mark's end follows its expansion", () => {
    const { replica, mapping, state } = mirrored();
    const opsBefore = replica.ops;
    // Type at the end of "bold", then at the end of "link", one view update each, as the editor does.
    const s1 = state.apply(state.tr.insertText("X", posOf(state.doc, "bold", 4)));
    syncToReplica(replica, mapping, s1);
    const next = s1.apply(s1.tr.insertText("Y", posOf(s1.doc, "link", 4)));
    syncToReplica(replica, mapping, next);
    const para = (replica.getMap("doc").get("children") as CrdtList).get(0) as CrdtMap;
    const text = (para.get("children") as CrdtList).get(0) as CrdtText;
    assert.deepEqual(text.toDelta(), [
      { insert: "Plain " }, { insert: "boldX", attributes: { strong: {} } }, { insert: " and " },
      { insert: "link", attributes: { link: { href: "https://x.test" } } }, { insert: "Y" },
    ]);
    // One insertion each; the expansion gave the marks, so none had to be corrected.
    assert.equal(replica.ops - opsBefore, 2);
    assert.ok(docFromReplica(replica, schema).eq(next.doc));
  });

  test("structural edits, mark changes and emptied paragraphs round-trip", () => {
    const { replica, mapping, state } = mirrored();
    const from = posOf(state.doc, "Plain"), to = posOf(state.doc, "Plain", 5);
    let s = state.apply(state.tr.addMark(from, to, schema.marks.em.create()).removeMark(posOf(state.doc, "bold"), posOf(state.doc, "bold", 4), schema.marks.strong));
    syncToReplica(replica, mapping, s);
    assert.ok(docFromReplica(replica, schema).eq(s.doc));
    // Delete the clause, split a paragraph, change an attribute.
    const clausePos = s.doc.child(0).nodeSize;
    s = s.apply(s.tr.delete(clausePos, clausePos + s.doc.child(1).nodeSize));
    s = s.apply(s.tr.split(posOf(s.doc, "after", 2)).setNodeAttribute(0, "style", "quote"));
    syncToReplica(replica, mapping, s);
    assert.ok(docFromReplica(replica, schema).eq(s.doc));
    // A paragraph whose text is all deleted keeps an empty rich text and reads as no content.
    const cellText = posOf(s.doc, "cell");
    s = s.apply(s.tr.delete(cellText, cellText + 4));
    syncToReplica(replica, mapping, s);
    const back = docFromReplica(replica, schema);
    assert.ok(back.eq(s.doc));
  });

  test("a split paragraph's half that keeps the id keeps its container; moved blocks round-trip", () => {
    const d = doc(p("first paragraph"), p("abcdefghij"), p("last"));
    const { replica, mapping, state } = mirrored(d);
    const list = replica.getMap("doc").get("children") as CrdtList;
    const container = (list.get(1) as CrdtMap).id;
    const id = d.child(1).attrs.id;
    // Enter after "abc": the lower half (more text) keeps the id.
    const split = state.apply(state.tr.split(posOf(state.doc, "abcdefghij", 3)).setNodeAttribute(posOf(state.doc, "abcdefghij") - 1, "id", "01M7NZ8100CF5Y3S2S686XESGW"));
    assert.equal(split.doc.child(2).attrs.id, id);
    syncToReplica(replica, mapping, split);
    assert.equal((list.get(2) as CrdtMap).id, container);
    assert.equal(((list.get(2) as CrdtMap).get("children") as CrdtList).length, 1);
    assert.ok(docFromReplica(replica, schema).eq(split.doc));
    // Swap the first and last paragraphs.
    const a = split.doc.child(0), z = split.doc.child(3);
    const swapped = split.apply(split.tr.replaceWith(0, split.doc.content.size, [z, split.doc.child(1), split.doc.child(2), a]));
    syncToReplica(replica, mapping, swapped);
    assert.ok(docFromReplica(replica, schema).eq(swapped.doc));
  });

  test("random edits keep the replica equal to the editor (seeded; more with OV_LONG_TESTS=1)", () => {
    const steps = process.env.OV_LONG_TESTS === "1" ? 5000 : 300;
    const edit = randomEdits(schema, 12345);
    const { replica, mapping } = mirrored();
    let state = EditorState.create({ doc: docFromReplica(replica, schema, mapping) });
    for (let step = 0; step < steps; step++) {
      const tr = edit(state);
      if (!tr) continue;
      state = state.apply(tr);
      syncToReplica(replica, mapping, state);
      if (step % 25 === 0 || step === steps - 1) {
        const back = docFromReplica(replica, schema);
        // The layout keeps marks on text only; a mark the editor put on a footnote or a break is not stored.
        const want = withoutAtomMarks(state.doc);
        if (!back.eq(want)) {
          const x = JSON.stringify(back.toJSON()), y = JSON.stringify(want.toJSON());
          let at = 0;
          while (x[at] === y[at]) at++;
          assert.fail(`step ${step}: replica ${x.slice(at - 200, at + 200)}\n editor ${y.slice(at - 200, at + 200)}`);
        }
      }
    }
  });

  test("marks over footnotes, cross-references and hard breaks stay on the text; the replica reads back the same", () => {
    const xref = { type: "xref", attrs: { target: fid(), form: "number", doc: null, shown: null } };
    const para = () => p([t("see "), xref, t(" and "), footnote(p("the note")), t(" then"), { type: "hard_break" }, t("next")]);
    const replica = new MemoryDoc();
    configure(replica, schema);
    const mapping: Mapping = new Map();
    let state = createState(doc(para(), p("tail")), { doc: replica, mapping });
    const strong = schema.marks.strong.create();
    const inlineNodesWithMarks = (d: PMNode) => {
      const found: string[] = [];
      d.descendants((n) => {
        if (n.isInline && !n.isText && n.marks.length) found.push(n.type.name);
      });
      return found;
    };
    const cases: [string, (s: EditorState) => Transaction][] = [
      ["a mark over the whole paragraph", (s) => s.tr.addMark(1, s.doc.child(0).nodeSize - 1, strong)],
      ["a font over the reference alone", (s) => {
        const at = posOf(s.doc, "see ", 4);
        return s.tr.addMark(at, at + 1, schema.marks.font.create({ family: "Carlito", size_hpt: null, color: null }));
      }],
      ["a reference inserted with stored marks", (s) => {
        const at = posOf(s.doc, "tail", 4);
        return s.tr.insert(at, schema.nodes.xref.create({ target: fid() }, null, [strong]));
      }],
      ["a pasted slice whose break carries a mark", (s) => {
        const br = schema.nodes.hard_break.create(null, null, [schema.marks.em.create()]);
        return s.tr.replaceWith(posOf(s.doc, "tail"), posOf(s.doc, "tail"), [br, schema.text("pasted", [schema.marks.em.create()])]);
      }],
      ["a mark step followed by a step that shifts it", (s) => s.tr.addMark(1, s.doc.child(0).nodeSize - 1, schema.marks.underline.create()).insertText("A", 1)],
    ];
    for (const [name, make] of cases) {
      state = state.apply(make(state));
      assert.deepEqual(inlineNodesWithMarks(state.doc), [], name);
      syncToReplica(replica, mapping, state);
      assert.ok(docFromReplica(replica, schema).eq(state.doc), name);
    }
    // The text on both sides of the inline nodes kept every mark; the note's own text is bold too.
    const marksOf = (text: string) => {
      let out: string[] | null = null;
      state.doc.descendants((n) => {
        if (out === null && n.isText && n.text!.includes(text)) out = n.marks.map((m) => m.type.name);
      });
      return out;
    };
    assert.deepEqual(marksOf("see"), ["strong", "underline"]);
    assert.deepEqual(marksOf("the note"), ["strong", "underline"]);
    assert.deepEqual(marksOf("next"), ["strong", "underline"]);
    assert.deepEqual(marksOf("pasted"), ["em"]);
    // The removal is part of the edit: one undo step takes both back.
    const before = state.doc;
    state = state.apply(state.tr.addMark(1, state.doc.child(0).nodeSize - 1, schema.marks.strike.create()));
    assert.deepEqual(inlineNodesWithMarks(state.doc), []);
    assert.ok(undo(state, (tr) => { state = state.apply(tr); }));
    assert.ok(state.doc.eq(before));
    // A document from outside whose inline nodes carry marks loses them before it is mirrored.
    const marked = doc(p([t("a", [{ type: "strong" }]), { ...xref, marks: [{ type: "strong" }] }, { type: "hard_break", marks: [{ type: "em" }] }]));
    const r2 = new MemoryDoc();
    configure(r2, schema);
    const fresh = createState(marked, { doc: r2, mapping: new Map() });
    assert.deepEqual(inlineNodesWithMarks(fresh.doc), []);
    assert.ok(docFromReplica(r2, schema).eq(fresh.doc));
  });

  test("a text with a lone surrogate is refused before it is written", () => {
    const { replica, mapping, state } = mirrored();
    const s = state.apply(state.tr.insertText("\ud800", 2));
    assert.throws(() => syncToReplica(replica, mapping, s), /lone surrogate/);
  });

  test("states on a replica: mirrored first, ids repaired out of the history; sync transactions stay out of it", () => {
    const replica = new MemoryDoc();
    configure(replica, schema);
    const d = doc(p("one", { id: null }), p("two"));
    const state = createState(d, { doc: replica, mapping: new Map() });
    assert.ok(syncPluginKey.get(state));
    assert.equal(replica.commits, 1);
    const back = docFromReplica(replica, schema);
    assert.ok(back.eq(state.doc));
    assert.ok(typeof back.child(0).attrs.id === "string");
    const opened = stateFromReplica(replica);
    assert.ok(opened.doc.eq(state.doc));
    const tr = opened.tr.setMeta(syncPluginKey, { type: "non-local-updates" });
    assert.equal(stripSyncHistory(tr).getMeta("addToHistory"), false);
    assert.equal(stripSyncHistory(opened.tr.insertText("x", 1)).getMeta("addToHistory"), undefined);
  });
});

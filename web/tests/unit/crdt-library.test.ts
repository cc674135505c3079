// The binding on the CRDT library's WebAssembly build, when the test bundle carries it
// (OV_CRDT_WASM_DIST names its dist folder); skipped otherwise.
import { test, describe, before } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { EditorState } from "prosemirror-state";
import { loadCrdt, Doc } from "ov-crdt";
import { configure, docFromReplica, syncToReplica, touchedFromReplica, type Mapping } from "../../src/model/replica";
import type { CrdtDoc, CrdtList, CrdtMap, CrdtText } from "../../src/model/crdt-api";
import { shortAgreement } from "../../src/sample";
import { schema } from "../../src/model/schema";
import { posOf } from "../support/fixtures";
import { longContractJson } from "../support/long-contract";
import { randomEdits, withoutAtomMarks } from "../support/random-edits";
import type { Node as PMNode } from "prosemirror-model";

const missing = !loadCrdt || !Doc;
const make = (peer?: string): CrdtDoc => {
  const D = Doc as unknown as new (peer?: string) => CrdtDoc;
  const d = new D(peer);
  configure(d, schema);
  return d;
};

function deltaHolding(doc: CrdtDoc, text: string) {
  const walk = (m: CrdtMap): { insert: string; attributes?: object }[] | null => {
    const list = m.get("children") as CrdtList;
    for (let i = 0; i < list.length; i++) {
      const e = list.get(i) as CrdtMap | CrdtText;
      if ("toDelta" in e) {
        if (e.toString().includes(text)) return e.toDelta();
      } else {
        const r = walk(e);
        if (r) return r;
      }
    }
    return null;
  };
  return walk(doc.getMap("doc"));
}

describe("binding on the CRDT library", { skip: missing ? "the CRDT library's WebAssembly build is not in this bundle" : false }, () => {
  before(async () => {
    await loadCrdt!();
  });

  test("the agreement is written and read back, also by a replica that imports it", () => {
    const page = make("7");
    const state = EditorState.create({ doc: shortAgreement(schema) });
    syncToReplica(page, new Map(), state);
    page.commit();
    assert.ok(docFromReplica(page, schema).eq(state.doc));
    const core = make("8");
    core.import(page.exportSnapshot());
    assert.ok(docFromReplica(core, schema).eq(state.doc));
  });

  test("typed at a bold run's end the text is bold; after a link plain, also after the other side imports it", () => {
    const page = make("7"), core = make("8");
    const mapping: Mapping = new Map();
    let state = EditorState.create({ doc: shortAgreement(schema) });
    syncToReplica(page, mapping, state);
    page.commit();
    core.import(page.exportSnapshot());
    const since = core.oplogVersion();
    state = state.apply(state.tr.insertText("X", posOf(state.doc, "must", 4)));
    syncToReplica(page, mapping, state);
    page.commit();
    state = state.apply(state.tr.insertText("Y", posOf(state.doc, "the portal", 10)));
    syncToReplica(page, mapping, state);
    page.commit();
    core.import(page.exportUpdates(since));
    for (const replica of [page, core]) {
      const delta = deltaHolding(replica, "mustX")!;
      assert.deepEqual(delta.find((r) => r.insert.includes("mustX"))!.attributes, { strong: {} });
      assert.deepEqual(delta.find((r) => r.insert.startsWith("the portal"))!, { insert: "the portal", attributes: { link: { href: "https://example.com/services" } } });
      assert.ok(docFromReplica(replica, schema).eq(state.doc));
    }
  });

  test("random edits: the replica, and one that imports its updates, stay equal to the editor", () => {
    const steps = process.env.OV_LONG_TESTS === "1" ? 3000 : 200;
    const edit = randomEdits(schema, 99);
    const page = make("7"), core = make("8");
    const mapping: Mapping = new Map();
    let state = EditorState.create({ doc: shortAgreement(schema) });
    syncToReplica(page, mapping, state);
    page.commit();
    for (let step = 0; step < steps; step++) {
      const tr = edit(state);
      if (!tr) continue;
      state = state.apply(tr);
      syncToReplica(page, mapping, state);
      page.commit();
      if (step % 20 === 0 || step === steps - 1) {
        try {
          core.import(page.exportSnapshot());
        } catch (err) {
          throw new Error(`step ${step}: importing the page's snapshot failed: ${(err as Error).message}`);
        }
        const want = withoutAtomMarks(state.doc);
        assert.ok(docFromReplica(page, schema).eq(want), `page at step ${step}`);
        assert.ok(docFromReplica(core, schema).eq(want), `core at step ${step}`);
      }
    }
  });
  test("an import is taken in by reading again only the nodes it touched; the rest keeps its objects", () => {
    const page = make("7"), other = make("8");
    let mapping: Mapping = new Map();
    let state = EditorState.create({ doc: shortAgreement(schema) });
    syncToReplica(page, mapping, state);
    page.commit();
    other.import(page.exportSnapshot());
    let shown = state.doc;
    const children = (m: CrdtMap) => m.get("children") as CrdtList;
    /** The node map whose text (first rich text) starts with the given words, searched from a map. */
    const nodeMapOf = (m: CrdtMap, start: string): CrdtMap | null => {
      const list = children(m);
      for (let i = 0; i < list.length; i++) {
        const e = list.get(i) as CrdtMap | CrdtText;
        if ("toDelta" in e) {
          if (e.toString().startsWith(start)) return m;
        } else {
          const r = nodeMapOf(e, start);
          if (r) return r;
        }
      }
      return null;
    };
    const textOf = (m: CrdtMap) => children(m).get(0) as CrdtText;
    type Case = [string, (d: CrdtDoc) => void, "patch" | "whole"];
    const cases: Case[] = [
      ["text typed into a paragraph inside a clause", (d) => textOf(nodeMapOf(d.getMap("doc"), "Each party")!).insert(0, "Now "), "patch"],
      ["a paragraph's style changed", (d) => (nodeMapOf(d.getMap("doc"), "The fees")!.get("attributes") as CrdtMap).set("style", "quote"), "patch"],
      ["text typed into a footnote", (d) => textOf(nodeMapOf(d.getMap("doc"), "As updated")!).insert(0, "Always "), "patch"],
      ["a paragraph added inside a clause", (d) => {
        const clauseMap = (() => {
          const list = children(d.getMap("doc"));
          for (let i = 0; i < list.length; i++) {
            const m = list.get(i) as CrdtMap;
            if (m.get("nodeName") === "clause" && nodeMapOf(m, "This agreement runs")) return m;
          }
          throw new Error("no clause");
        })();
        const para = children(clauseMap).insertMap(1);
        para.set("nodeName", "paragraph");
        para.setMap("attributes").set("style", "body");
        para.setList("children").insertText(0).insert(0, "Added by the other side.");
      }, "patch"],
      ["a top-level block deleted", (d) => children(d.getMap("doc")).delete(1, 1), "whole"],
    ];
    for (const [name, change, how] of cases) {
      const since = page.oplogVersion();
      change(other);
      other.commit();
      let containers: string[] = [];
      const stop = page.subscribe((e) => {
        if (e.by === "import") containers = e.containers;
      });
      page.import(other.exportUpdates(since as never));
      stop();
      const touched = touchedFromReplica(page, schema, mapping, shown, containers);
      if (how === "whole") {
        assert.equal(touched, null, name);
        mapping = new Map();
        shown = docFromReplica(page, schema, mapping);
        continue;
      }
      assert.ok(touched && touched.length === 1, name);
      const tr = EditorState.create({ doc: shown }).tr;
      for (const t of [...touched!].reverse()) tr.replaceWith(t.from, t.to, t.node);
      const untouched = [0, shown.childCount - 1].filter((i) => shown.child(i).content.size > 0 && tr.doc.child(i) === shown.child(i));
      assert.ok(untouched.length > 0, `${name}: the blocks around keep their objects`);
      shown = tr.doc;
      assert.ok(shown.eq(docFromReplica(page, schema)), name);
    }
    // Local edits after the imports are written as usual, and the other side takes them in.
    state = EditorState.create({ doc: shown });
    state = state.apply(state.tr.insertText("!", posOf(state.doc, "Added by", 8)));
    const since = other.oplogVersion();
    syncToReplica(page, mapping, state);
    page.commit();
    other.import(page.exportUpdates(since as never));
    assert.ok(docFromReplica(page, schema).eq(state.doc));
    assert.ok(docFromReplica(other, schema).eq(state.doc));
  });

  // The core's own writer and reader (ov-model, native) against the page's binding, through the
  // core's test tools; skipped when the tools are not built.
  const coreTools = process.env.OV_SNAPSHOT_OF_PM && process.env.OV_PM_OF_SNAPSHOT;
  test("the core's snapshot reads in the page as the document it wrote, and the page's edits on it read in the core", { skip: !coreTools && "the core's snapshot tools are not built" }, () => {
    const core = (tool: string, input: Uint8Array | string) => {
      const run = spawnSync(tool, [], { input, maxBuffer: 256 << 20 });
      assert.equal(run.status, 0, `${tool}: ${run.stderr}`);
      return run.stdout;
    };
    // each with a word that starts a body paragraph, where the page edits
    const fixtures: [string, PMNode, string][] = [
      ["the short agreement", shortAgreement(schema), "Each party"],
      ["a long contract with nested clauses, notes, lists and tables", schema.nodeFromJSON(longContractJson(6)), "c2p1"],
    ];
    for (const [name, want, word] of fixtures) {
      const snapshot = core(process.env.OV_SNAPSHOT_OF_PM!, JSON.stringify(want.toJSON()));
      const page = make("7");
      page.import(new Uint8Array(snapshot));
      const mapping: Mapping = new Map();
      const read = docFromReplica(page, schema, mapping);
      assert.ok(read.eq(want), `${name}: the page reads the core's document`);
      // edits in the page on top of the core's history: text, a mark, a split paragraph
      let state = EditorState.create({ doc: read });
      const at = posOf(state.doc, word);
      state = state.apply(state.tr.insertText("Edited ", at));
      state = state.apply(state.tr.addMark(at, at + 6, schema.marks.em.create()));
      state = state.apply(state.tr.split(at + 3));
      syncToReplica(page, mapping, state);
      page.commit();
      const back = JSON.parse(core(process.env.OV_PM_OF_SNAPSHOT!, page.exportSnapshot()).toString("utf8"));
      assert.ok(schema.nodeFromJSON(back).eq(state.doc), `${name}: the core reads the page's edits`);
    }
  });
});


// The bridge and the replica link on the real command layer (the native page-core tool, OV_PAGE_CORE),
// with the CRDT library's WebAssembly replica; skipped when either is not built.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { loadCrdt, Doc } from "ov-crdt";
import * as bridge from "../../src/bridge";
import { linkToCore } from "../../src/link";
import { configure, setCrdtFactory } from "../../src/model/replica";
import { schema } from "../../src/model/schema";
import type { CrdtDoc, CrdtList, CrdtMap, CrdtText } from "../../src/model/crdt-api";
import { prepareReplica } from "../../src/start";
import { pageCoreTool, startPageCore, transport, type PageCore } from "../support/page-core.mjs";

const skip = !pageCoreTool() ? "the page-core tool is not built (OV_PAGE_CORE)" : !loadCrdt || !Doc ? "the CRDT library is not built" : false;

function firstText(doc: CrdtDoc): CrdtText {
  const walk = (m: CrdtMap): CrdtText | null => {
    const list = m.get("children") as CrdtList | undefined;
    if (!list) return null;
    for (let i = 0; i < list.length; i++) {
      const e = list.get(i) as CrdtMap | CrdtText;
      if ("toDelta" in e) return e;
      const r = walk(e);
      if (r) return r;
    }
    return null;
  };
  const t = walk(doc.getMap("doc"));
  if (!t) throw new Error("no text in the document");
  return t;
}

async function until(what: () => Promise<boolean>, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

describe("on the real command layer", { skip }, () => {
  let core: PageCore;
  before(async () => {
    await loadCrdt!();
    const D = Doc as unknown as new (peer?: bigint | string) => CrdtDoc;
    setCrdtFactory((peer) => new D(peer));
    core = startPageCore();
    bridge.useTransport(transport(core));
  });
  after(async () => {
    bridge.useTransport(bridge.noCoreTransport());
    await core?.close();
  });

  test("the core's information, the author and the save state come in the record types' shapes", async () => {
    const info = await bridge.coreInfo();
    assert.equal(typeof info?.version, "string");
    assert.ok(Array.isArray(info?.crates));
    const me = await bridge.author();
    assert.match(me!.peer, /^[0-9]{1,20}$/);
    assert.equal(typeof me!.name, "string");
    const s = await bridge.docStatus();
    assert.deepEqual(Object.keys(s), ["name", "location", "unsaved", "last_saved_ms", "save_error", "merges", "unlocked"]);
    assert.equal(s.name, "Working document");
    assert.equal(s.save_error, null);
  });

  test("typed edits reach the core in order, the save state goes from unsaved to saved, and both replicas agree", async () => {
    const me = await bridge.author();
    const replica = prepareReplica(me);
    replica.import(await bridge.openDocument());
    const errors: unknown[] = [];
    const link = linkToCore(replica, (e) => errors.push(e));
    const text = firstText(replica);
    for (const [i, ch] of [..."Hello, "].entries()) {
      text.insert(i, ch);
      replica.commit();
    }
    await link.settled();
    assert.deepEqual(errors, []);
    await until(async () => (await bridge.docStatus()).unsaved === false);
    const s = await bridge.docStatus();
    assert.equal(typeof s.last_saved_ms, "number");
    const theirs = new (Doc as unknown as new () => CrdtDoc)();
    configure(theirs, schema);
    theirs.import(await core.snapshot());
    assert.deepEqual(theirs.getMap("doc").toJSON(), replica.getMap("doc").toJSON());
    assert.ok(firstText(theirs).toString().startsWith("Hello, "));
    assert.equal(await link.pull(), false, "nothing new in the core");
    link.stop();
  });

  test("versions, the computed view and a comparison through the wrappers", async () => {
    const v = await bridge.createVersion("Draft sent");
    assert.deepEqual(Object.keys(v).slice(0, 4), ["id", "name", "created_ms", "content_sha256"]);
    const list = await bridge.listVersions();
    assert.ok(list.some((x) => x.id === v.id && x.name === "Draft sent"));
    await assert.rejects(bridge.createVersion("  "), (e) => typeof e === "string" && e.length > 10);
    const view = await bridge.docView();
    assert.equal(typeof view, "object");
    assert.ok(Array.isArray((view as { issues?: unknown }).issues));
    const cmp = await bridge.compareWith(v.id);
    assert.ok(Array.isArray(cmp.changes));
  });

  test("an update the core refuses as out of order is repaired by one catch-up", async () => {
    const replica = prepareReplica(null);
    replica.import(await bridge.openDocument());
    const text = firstText(replica);
    // The first edit is lost on the way: it is made before the link listens.
    text.insert(0, "A");
    replica.commit();
    const errors: unknown[] = [];
    const link = linkToCore(replica, (e) => errors.push(e), 60_000);
    text.insert(1, "B");
    replica.commit();
    await until(async () => errors.length > 0);
    assert.equal(typeof bridge.errorText(errors[0]), "string");
    await link.settled();
    const theirs = new (Doc as unknown as new () => CrdtDoc)();
    configure(theirs, schema);
    theirs.import(await core.snapshot());
    assert.ok(firstText(theirs).toString().startsWith("AB"));
    link.stop();
  });
});

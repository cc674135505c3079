// The TypeScript API of the WebAssembly build, under node --test. DIST names the dist/ folder.
import test from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";

const dist = process.env.DIST;
const crdt = await import(pathToFileURL(path.join(dist, "index.js")).href);
await crdt.loadCrdt();
await crdt.loadCrdt();  // idempotent
const { Doc, CrdtError, VersionVector, isEmptyUpdate } = crdt;

function para(doc) {
  return doc.getMap("doc").setList("children").insertText(0);
}

test("text offsets are UTF-16 code units", () => {
  const d = new Doc("1");
  const t = para(d);
  t.insert(0, "a😀b");
  assert.equal(t.length, 4);
  assert.throws(() => t.insert(2, "x"), (e) => e instanceof CrdtError && e.message === "offset 2 is inside a surrogate pair");
  assert.throws(() => t.insert(0, "\ud800x"), (e) => e instanceof CrdtError && e.message === "text holds a lone surrogate at offset 0");
  t.insert(3, "x");
  assert.equal(t.toString(), "a😀xb");
  t.delete(1, 2);
  assert.equal(t.toString(), "axb");
  d.commit();
  d.free();
  assert.throws(() => t.length, /document was freed/);
});

test("values round trip and marks give deltas", () => {
  const d = new Doc(7n);
  assert.equal(d.peerId, "7");
  d.configTextStyle({ strong: "after", link: "none" });
  const m = d.getMap("meta");
  m.set("v", { b: [1, true, null, "s"], a: new Uint8Array([1, 2]), i: -5n });
  const got = m.get("v");
  assert.deepEqual(got, { a: new Uint8Array([1, 2]), b: [1, true, null, "s"], i: -5n });
  assert.throws(() => m.set("f", () => 1), /unsupported value \(function\)/);
  const t = para(d);
  t.insert(0, "bold plain");
  t.mark(0, 4, "strong", true);
  t.insert(4, "!");
  assert.deepEqual(t.toDelta(), [{ insert: "bold!", attributes: { strong: true } }, { insert: " plain" }]);
  assert.throws(() => t.mark(0, 1, "color", "red"), /no text style rule for key "color"/);
  d.commit();
  const tree = d.getMap("doc").toTree();
  assert.equal(tree.kind, "map");
  assert.equal(tree.entries.children.kind, "list");
  assert.equal(tree.entries.children.items[0].kind, "text");
  d.free();
});

test("updates, events and snapshots between two replicas", () => {
  const a = new Doc("1"), b = new Doc("2");
  const ups = [];
  const events = [];
  a.subscribeLocalUpdates((u) => ups.push(u));
  b.subscribe((e) => events.push(e));
  a.getMap("comments").set("c", 1);
  a.commit({ origin: "me" });
  assert.equal(ups.length, 1);
  assert.equal(b.import(ups[0]).pending, false);
  assert.equal(events.length, 1);
  assert.equal(events[0].by, "import");
  assert.deepEqual(events[0].roots, ["comments"]);
  assert.deepEqual(events[0].containers, ["root:map:comments"]);
  assert.ok(b.oplogVersion().equals(a.oplogVersion()));
  assert.equal(a.oplogVersion().get("1"), 1);
  assert.ok(isEmptyUpdate(a.exportUpdates(a.oplogVersion())));
  const c = new Doc("3");
  c.import(a.exportSnapshot());
  assert.deepEqual(c.getMap("comments").toJSON(), { c: 1 });
  assert.deepEqual(VersionVector.decode(c.oplogVersion().encode()).get(1n), 1);
  // a rolled-back transaction leaves nothing behind
  c.getMap("comments").set("d", 2);
  c.rollback();
  c.commit();
  assert.deepEqual(c.getMap("comments").toJSON(), { c: 1 });
  const list = a.getMap("doc").setList("children");
  const id = list.insertMap(0).id;
  assert.ok(a.getContainer(id));
  assert.throws(() => a.import(new Uint8Array([1, 2, 3])), /blob too short \(3 bytes\)/);
  // containers never seen through this wrapper are found by their id strings
  a.commit();
  const e = new Doc("5");
  e.import(a.exportSnapshot());
  const found = e.getContainer(id);
  assert.ok(found);
  assert.equal(found.id, id);
  assert.equal(e.getContainer("root:map:doc").id, "root:map:doc");
  const st = a.getMap("styles").getOrCreateMergeableMap("H/1");
  a.commit();
  e.import(a.exportUpdates(e.oplogVersion()));
  assert.equal(e.getContainer(st.id).id, "root:map:styles/H/1:map");
  assert.equal(e.getContainer("nonsense"), undefined);
  e.free();
  for (const d of [a, b, c]) d.free();
});

test("a blob with a column of exactly 8192 bytes is read back", () => {
  // 2773 map writes in table order: the key column holds 127 pairs of 2 bytes and 2646 of 3, 8192 in all
  // (a multiple of 4 KiB, which the 32-bit build's column check once refused).
  const a = new Doc("9");
  const meta = a.getMap("meta");
  for (let i = 0; i < 2773; i++) meta.set("k" + String(i).padStart(6, "0"), i);
  a.commit();
  for (const blob of [a.exportSnapshot(), a.exportUpdates()]) {
    const b = new Doc("10");
    b.import(blob);
    assert.equal(b.getMap("meta").size, 2773);
    assert.equal(b.getMap("meta").get("k002772"), 2772);
    b.free();
  }
  a.free();
});

test("a 512-level document reads through toTree and toDelta on a worker with a small stack", async () => {
  const { Worker } = await import("node:worker_threads");
  const w = new Worker(new URL("./deep_worker.mjs", import.meta.url), { workerData: { dist }, resourceLimits: { stackSizeMb: 0.5 } });
  const got = await new Promise((resolve, reject) => {
    w.on("message", resolve);
    w.on("error", reject);
  });
  const want = [{ insert: "deep", attributes: { strong: true } }, { insert: " text" }];
  assert.equal(got.depth, 510);  // the root and 509 maps
  assert.deepEqual(got.delta, want);
  assert.deepEqual(got.direct, want);
});

// The tree as the handles read it, one call at a time.
function viaHandles(c) {
  if (c instanceof crdt.CrdtText) return { kind: "text", id: c.id, delta: c.toDelta() };
  const wrap = (e) => (e instanceof crdt.CrdtMap || e instanceof crdt.CrdtList || e instanceof crdt.CrdtText ? viaHandles(e) : e);
  if (c instanceof crdt.CrdtList) {
    const items = [];
    for (let i = 0; i < c.length; i++) items.push(wrap(c.get(i)));
    return { kind: "list", id: c.id, items };
  }
  const entries = {};
  for (const k of c.keys()) Object.defineProperty(entries, k, { value: wrap(c.get(k)), enumerable: true, writable: true, configurable: true });
  return { kind: "map", id: c.id, entries };
}

test("toTree reads like the handles", () => {
  const a = new Doc("11"), b = new Doc("12345678901234567890");
  for (const d of [a, b]) d.configTextStyle({ strong: "after", link: "none" });
  const root = a.getMap("doc");
  root.set("nodeName", "doc");
  root.set("__proto__", { polluted: true });
  const kids = root.setList("children");
  const p = kids.insertMap(0);
  p.setMap("attributes").set("id", "p1");
  const t = p.setList("children").insertText(0);
  t.insert(0, "a😀 bold link");
  t.mark(4, 8, "strong", {});
  t.mark(9, 13, "link", JSON.parse('{"__proto__": 1, "href": "h"}'));
  kids.insertText(1);            // an empty text
  kids.insert(2, [1, "two"]);    // a plain value in a list
  a.getMap("styles").getOrCreateMergeableMap("body").set("font", "Serif");
  a.commit();
  b.import(a.exportSnapshot());
  // another peer's containers, concurrent with a deletion on the first
  b.getMap("doc").get("children").insertMap(3).set("by", "b");
  b.commit();
  kids.delete(1, 1);
  a.commit();
  a.import(b.exportUpdates(a.oplogVersion()));
  for (const name of ["doc", "styles", "never"]) {
    const tree = a.getMap(name).toTree();
    assert.deepEqual(tree, viaHandles(a.getMap(name)), name);
  }
  const tree = a.getMap("doc").toTree();
  assert.equal(Object.getPrototypeOf(tree.entries), Object.prototype);
  assert.deepEqual(Object.keys(tree.entries), ["__proto__", "children", "nodeName"]);
  assert.equal(tree.entries.children.items[2].id.endsWith("@12345678901234567890:map"), true);
  assert.deepEqual(kids.toTree(), viaHandles(kids));
  assert.deepEqual(t.toTree(), { kind: "text", id: t.id, delta: t.toDelta() });
  assert.deepEqual(Object.keys(t.toTree().delta[3].attributes.link), ["__proto__", "href"]);
  assert.equal(Object.getPrototypeOf(a.getMap("doc").get("__proto__")), Object.prototype);
  assert.deepEqual(Object.keys(a.getMap("doc").get("__proto__")), ["polluted"]);
  for (const d of [a, b]) d.free();
});

// deepEqual does not look at the order of keys; the text of JSON does.
const ordered = (x) =>
  JSON.stringify(x, (k, v) => (typeof v === "bigint" ? `${v}n` : v instanceof Uint8Array ? [...v] : Object.is(v, -0) ? "-0" : v));

test("toTree reads every kind of content like the handles, in order", () => {
  const long = "ünïcödé 😀 text, longer than a shared string ";
  const cases = [
    // [what, build(doc), containers to read]
    ["plain values of every type", (d) => {
      const m = d.getMap("doc");
      const values = [null, true, false, 0, -0, NaN, 1.5, -1e300, 2n ** 63n - 1n, -(2n ** 63n), 0n, "", "short", "é😀", long,
        new Uint8Array([]), new Uint8Array([0, 255, 7]), [1, ["nested", [null]], { z: 1, a: 2 }],
        JSON.parse('{"__proto__": {"x": 1}, "é": "e", "b": [true]}')];
      values.forEach((v, i) => m.set(`v${i}`, v));
      const l = m.setList("list");
      values.forEach((v, i) => l.insert(i, v));
      return ["doc"];
    }],
    ["keys in odd orders and scripts, repeated short strings", (d) => {
      const m = d.getMap("doc");
      for (const k of ["b", "a", "10", "9", "", "😀", "é", "Z", "__proto__", "constructor", "a".repeat(40)]) m.set(k, k.length);
      // more distinct keys and strings than one byte numbers, and than the shared strings hold
      const wide = m.setMap("wide");
      for (let i = 0; i < 1500; i++) wide.set(`key${i}`, i % 2 ? `value${i % 7}` : `unique value ${i}`);
      return ["doc"];
    }],
    ["ids of every form", (d) => {
      const s = d.getMap("styles");
      s.getOrCreateMergeableMap("body").getOrCreateMergeableMap("inner").set("font", "Serif");
      const kids = d.getMap("doc").setList("children");
      for (let i = 0; i < 200; i++) kids.insertMap(i).setList("l").insertText(0).insert(0, `${i}`);
      return ["doc", "styles"];
    }],
    ["texts longer than a piece of the strings", (d) => {
      d.configTextStyle({ strong: "after", link: "none" });
      const kids = d.getMap("doc").setList("children");
      const big = kids.insertText(0);
      big.insert(0, "é😀".repeat(30000));           // one run longer than a piece
      for (let i = 1; i < 40; i++) {
        const t = kids.insertText(i);
        t.insert(0, `text ${i} `.repeat(200) + "😀");
        t.mark(3, 50, "strong", true);
        t.mark(60, 90, "link", { href: `h${i % 3}` });
      }
      return ["doc"];
    }],
  ];
  for (const [what, build] of cases) {
    const d = new Doc("77");
    for (const name of build(d)) {
      const tree = d.getMap(name).toTree();
      const want = viaHandles(d.getMap(name));
      assert.deepEqual(tree, want, what);
      assert.equal(ordered(tree), ordered(want), what);
    }
    d.free();
  }
});

test("toTree gives every run its own styles and reads frozen texts", () => {
  const a = new Doc("1");
  a.configTextStyle({ strong: "after", link: "none" });
  const t = a.getMap("doc").setList("children").insertText(0);
  t.insert(0, "one two three four");
  t.mark(0, 3, "link", { href: "h" });
  t.mark(8, 13, "link", { href: "h" });
  t.mark(4, 13, "strong", true);
  a.commit();
  // typing from another peer splits the spans of a run that stays one
  const b = new Doc("2");
  b.import(a.exportSnapshot());
  b.getMap("doc").get("children").get(0).insert(2, "ne");
  b.commit();
  a.import(b.exportUpdates(a.oplogVersion()));
  const delta = a.getMap("doc").toTree().entries.children.items[0].delta;
  assert.deepEqual(delta, t.toDelta());
  assert.deepEqual(delta.map((r) => r.insert), ["onnee", " ", "two ", "three", " four"]);
  assert.deepEqual(delta[0].attributes, { link: { href: "h" } });
  assert.deepEqual(delta[3].attributes, { link: { href: "h" }, strong: true });
  assert.notEqual(delta[0].attributes.link, delta[3].attributes.link);
  // a state-only document holds its texts as they were loaded
  const c = new Doc("3");
  c.import(a.exportStateOnly());
  assert.deepEqual(c.getMap("doc").toTree(), viaHandles(c.getMap("doc")));
  assert.equal(ordered(c.getMap("doc").toTree()), ordered(a.getMap("doc").toTree()));
  for (const d of [a, b, c]) d.free();
});

test("toTree gives the caller plain objects and arrays of its own", () => {
  const d = new Doc("5");
  d.configTextStyle({ strong: "after", em: "after", link: "none", term_ref: "none" });
  const root = d.getMap("doc");
  // maps of every size the reader makes its objects for, and larger ones
  for (const n of [0, 1, 2, 8, 9, 40]) {
    const m = root.setMap(`m${n}`);
    for (let i = 0; i < n; i++) m.set(`k${i}`, i % 3 ? i : { inner: [i], deep: { n: i } });
  }
  const t = root.setList("children").insertText(0);
  t.insert(0, "aaaa bbbb cccc dddd");
  t.mark(0, 4, "strong", true);
  t.mark(10, 14, "strong", true);  // a run with the same styles as the first
  t.mark(15, 19, "em", true);
  t.mark(15, 19, "link", { href: "h" });
  t.mark(15, 19, "strong", true);
  t.mark(15, 19, "term_ref", "t1");
  d.commit();
  const first = root.toTree();
  const want = viaHandles(root);
  // every object a caller can see is a plain, writable object, every array a plain array
  const seen = [];
  const walk = (x) => {
    if (Array.isArray(x)) {
      assert.equal(Object.getPrototypeOf(x), Array.prototype);
      seen.push(x);
      x.forEach(walk);
    } else if (x !== null && typeof x === "object" && !(x instanceof Uint8Array)) {
      assert.equal(Object.getPrototypeOf(x), Object.prototype);
      assert.equal(x.constructor, Object);
      assert.ok(Object.isExtensible(x) && !Object.isFrozen(x));
      seen.push(x);
      Object.values(x).forEach(walk);
    }
  };
  walk(first);
  assert.equal(new Set(seen).size, seen.length, "no object or array appears twice");
  const delta = first.entries.children.items[0].delta;
  assert.deepEqual(delta.map((r) => r.attributes), [{ strong: true }, undefined, { strong: true }, undefined,
    { em: true, link: { href: "h" }, strong: true, term_ref: "t1" }]);
  assert.notEqual(delta[0].attributes, delta[2].attributes);
  assert.deepEqual(Object.keys(first.entries.m9.entries), ["k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"]);
  // the caller may change what it was given; the next read is as before
  for (const n of seen) {
    if (Array.isArray(n)) n.push("extra");
    else {
      n.extra = 1;
      for (const k of Object.keys(n)) if (k !== "extra") n[k] = "changed";
    }
  }
  assert.deepEqual(root.toTree(), want);
  d.free();
});

test("typing, pastes and deletes read back and reach another replica", () => {
  const d = new Doc("3");
  const t = para(d);
  const other = new Doc("4");
  const updates = [];
  const unsub = d.subscribeLocalUpdates((u) => updates.push(u));
  const cases = [
    // [what, edit, expected text]
    ["ascii typing", () => { t.insert(0, "ab"); t.insert(2, "c"); }, "abc"],
    ["two-, three- and four-byte characters", () => t.insert(1, "é€😀"), "aé€😀bc"],
    ["ascii after them", () => t.insert(6, "x"), "aé€😀bxc"],
    ["a paste larger than the reused buffer", () => t.insert(0, "p".repeat(70000)), "p".repeat(70000) + "aé€😀bxc"],
    ["typing again after the paste", () => t.insert(70000, "é"), "p".repeat(70000) + "éaé€😀bxc"],
    ["deleting the paste", () => t.delete(0, 70000), "éaé€😀bxc"],
    ["deleting a surrogate pair whole", () => t.delete(4, 2), "éaé€bxc"],
  ];
  for (const [what, edit, want] of cases) {
    edit();
    d.commit();
    assert.equal(t.toString(), want, what);
  }
  assert.equal(updates.length, cases.length);
  for (const u of updates) other.import(u);
  assert.equal(other.getMap("doc").get("children").get(0).toString(), t.toString());
  unsub();
  // refused edits leave the text as it was and say why
  assert.throws(() => t.insert(99, "x"), (e) => e instanceof CrdtError && /out of range/.test(e.message));
  assert.throws(() => t.delete(5, 99), (e) => e instanceof CrdtError && /out of range/.test(e.message));
  assert.throws(() => t.insert(0, 5), (e) => e instanceof CrdtError && e.message === "text to insert must be a string");
  assert.equal(t.toString(), "éaé€bxc");
  // a commit with an origin or a timestamp still records them
  const seen = [];
  d.subscribe((e) => seen.push(e.origin));
  t.insert(0, "o");
  d.commit({ origin: "typing" });
  assert.deepEqual(seen, ["typing"]);
  d.free();
  assert.throws(() => t.insert(0, "x"), /document was freed/);
  other.free();
});

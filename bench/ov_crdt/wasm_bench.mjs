// Trace replay, snapshots, the contract and one keystroke through the TypeScript API of the
// WebAssembly build, under node. Prints one line per target: what, figure, goal.
// Usage: node wasm_bench.mjs <dist folder> <shared data folder> [contract snapshot file]
import { readFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const [, , dist, data, contractFile] = process.argv;
// the module's memory, caught as the glue instantiates it
let memory;
const instantiate = WebAssembly.instantiate;
WebAssembly.instantiate = async (...args) => {
  const r = await instantiate(...args);
  const inst = r.instance ?? r;
  for (const v of Object.values(inst.exports)) if (v instanceof WebAssembly.Memory) memory = v;
  return r;
};
const crdt = await import(pathToFileURL(path.join(dist, "index.js")).href);
await crdt.loadCrdt();
const memMB = () => (memory ? memory.buffer.byteLength / 1e6 : NaN);
function row(what, figure, goal) {
  console.log(`${what.padEnd(72)} ${figure.padEnd(34)} goal ${goal}`);
}

// Trace positions count code points; the API counts UTF-16 units. The pre-pass converts them (untimed);
// for traces without astral characters the two agree.
function load(name) {
  const j = JSON.parse(gunzipSync(readFileSync(path.join(data, "editing-traces", name))).toString("utf8"));
  const patches = [];
  let astral = /[\ud800-\udfff]/.test(j.endContent);
  for (const t of j.txns) for (const p of t.patches) {
    patches.push(p);
    if (/[\ud800-\udfff]/.test(p[2])) astral = true;
  }
  if (astral) {
    // simulate on an array of code points to find UTF-16 offsets
    const doc = [...j.startContent];
    for (const p of patches) {
      const [pos, del, ins] = p;
      let u = 0;
      for (let i = 0; i < pos; i++) u += doc[i].length;
      let d16 = 0;
      for (let i = pos; i < pos + del; i++) d16 += doc[i].length;
      doc.splice(pos, del, ...ins);
      p[0] = u;
      p[1] = d16;
    }
  }
  return { name, start: j.startContent, end: j.endContent, patches };
}

function replay(t) {
  const doc = new crdt.Doc("1");
  const text = doc.getMap("doc").setList("children").insertText(0);
  if (t.start) text.insert(0, t.start);
  doc.commit();
  for (const [pos, del, ins] of t.patches) {
    if (del) text.delete(pos, del);
    if (ins) text.insert(pos, ins);
    doc.commit();
  }
  return { doc, text };
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

let afterFirst;
for (const name of ["automerge-paper.json.gz", "seph-blog1.json.gz"]) {
  const t = load(name);
  // The first replays also fault in fresh pages of the module's memory (slow on some machines) and
  // run while the engine still compiles the hot functions to optimised code: the figure is the
  // median of five, with the first one shown beside it.
  const times = [];
  let last;
  for (let i = 0; i < 5; i++) {
    if (last) last.doc.free();
    const t0 = performance.now();
    last = replay(t);
    times.push(performance.now() - t0);
    if (i === 0 && afterFirst === undefined) afterFirst = memMB();
  }
  if (last.text.toString() !== t.end) {
    console.error(`${name}: final text differs from endContent`);
    process.exit(1);
  }
  // the first export also compiles its code path to optimised wasm; the figure is the median of five
  const exports = [];
  let snap;
  for (let i = 0; i < 5; i++) {
    const a = performance.now();
    snap = last.doc.exportSnapshot();
    exports.push(performance.now() - a);
  }
  const loads = [];
  for (let i = 0; i < 5; i++) {
    const d = new crdt.Doc("2");
    const a = performance.now();
    d.import(snap);
    loads.push(performance.now() - a);
    d.free();
  }
  const short = name.replace(".json.gz", "");
  const per = `${median(times).toFixed(1)} ms (${(median(times) * 1e6 / t.patches.length).toFixed(0)} ns/patch; first ${times[0].toFixed(0)} ms)`;
  if (short === "automerge-paper") {
    row("replay automerge-paper, wasm through the JS API", per, "<= 400 ms");
    row("live heap after the automerge-paper replay, wasm (memory size)", `${afterFirst.toFixed(1)} MB`, "<= 32 MB");
    row("snapshot of the replayed automerge-paper document, wasm export", `${(snap.length / 1000).toFixed(1)} KB, export ${median(exports).toFixed(1)} ms (first ${exports[0].toFixed(1)} ms)`, "<= 200 KB; export <= 20 ms");
    row("load of that snapshot into a fresh document, wasm", `${median(loads).toFixed(1)} ms`, "<= 40 ms");
  } else {
    row(`replay ${short}, wasm`, per, "report; per patch no worse than automerge-paper");
  }
  last.doc.free();
}

// Every automerge-paper commit as its own update, taken into a fresh document oldest first, newest
// first and shuffled (the last two through the waiting changes).
{
  const t = load("automerge-paper.json.gz");
  const doc = new crdt.Doc("1");
  const ups = [];
  const unsub = doc.subscribeLocalUpdates((u) => ups.push(u));
  const text = doc.getMap("doc").setList("children").insertText(0);
  if (t.start) text.insert(0, t.start);
  doc.commit();
  for (const [pos, del, ins] of t.patches) {
    if (del) text.delete(pos, del);
    if (ins) text.insert(pos, ins);
    doc.commit();
  }
  unsub();
  doc.free();
  let seed = 7n;
  const rand = () => {  // splitmix64
    seed = (seed + 0x9e3779b97f4a7c15n) & 0xffffffffffffffffn;
    let z = seed;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & 0xffffffffffffffffn;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & 0xffffffffffffffffn;
    return Number((z ^ (z >> 31n)) >> 11n) / 2 ** 53;
  };
  const shuffled = [...ups];
  for (let i = shuffled.length - 1; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [shuffled[i], shuffled[j]] = [shuffled[j], shuffled[i]];
  }
  const orders = [ups, [...ups].reverse(), shuffled];
  const ms = [];
  for (const list of orders) {
    const d = new crdt.Doc("99");
    const a = performance.now();
    for (const u of list) d.import(u);
    ms.push(performance.now() - a);
    const got = d.getMap("doc").get("children").get(0).toString();
    if (got !== t.end) {
      console.error("automerge-paper, every commit as its own update: the imported text differs from endContent");
      process.exit(1);
    }
    d.free();
  }
  const x = (k) => `${(ms[k] / ms[0]).toFixed(2)} x`;
  row(`import of automerge-paper, every commit as its own update (${ups.length}), wasm`,
    `oldest first ${ms[0].toFixed(0)} ms; newest first ${ms[1].toFixed(0)} ms (${x(1)}); shuffled ${ms[2].toFixed(0)} ms (${x(2)})`,
    "newest first and shuffled within 2x of oldest first; newest first < 3 s");
}

// one keystroke through the wrapper (insert + commit + local update copied out)
function keystrokes(doc, text, at, what) {
  let n = 0;
  const unsub = doc.subscribeLocalUpdates(() => n++);
  const N = 20000;
  const each = [];
  for (let i = 0; i < N; i++) {
    const a = performance.now();
    text.insert(at + i, "k");
    doc.commit();
    each.push(performance.now() - a);
  }
  unsub();
  row(`typing path: one keystroke ${what}, wasm with the JS wrapper`, `median ${(median(each) * 1000).toFixed(2)} us (${n} updates)`, "median <= 30 us");
}

if (contractFile) {
  const snap = new Uint8Array(readFileSync(contractFile));
  const loads = [];
  let doc;
  for (let i = 0; i < 3; i++) {
    if (doc) doc.free();
    doc = new crdt.Doc("5");
    const a = performance.now();
    doc.import(snap);
    loads.push(performance.now() - a);
  }
  row("300-page contract: full snapshot load into a fresh document, wasm", `${median(loads).toFixed(0)} ms`, "<= 200 ms");
  row("300-page contract: wasm heap after loading its snapshot (memory size)", `${memMB().toFixed(0)} MB`, "<= 128 MB");
  // the first also compiles the wrapper's reader and grows the engine's heap: shown beside the median
  const trees = [];
  for (let i = 0; i < 3; i++) {
    const a = performance.now();
    doc.getMap("doc").toTree();
    trees.push(performance.now() - a);
  }
  row("300-page contract: toTree of the whole document, wasm through the JS API", `${median(trees).toFixed(1)} ms (first ${trees[0].toFixed(0)} ms)`, "<= 50 ms");
  const clause = doc.getMap("doc").get("children").get(150);
  const para = clause.get("children").get(5);
  const text = para.get("children").get(0);
  keystrokes(doc, text, Math.floor(text.length / 2), "in a mid-document paragraph of the contract");
  doc.free();
}

if (!contractFile) {
  const doc = new crdt.Doc("3");
  const text = doc.getMap("doc").setList("children").insertText(0);
  text.insert(0, "x".repeat(5000));
  doc.commit();
  keystrokes(doc, text, 2500, "in a 5,000-character text");
  doc.free();
}

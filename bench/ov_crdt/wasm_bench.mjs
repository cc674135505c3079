// Trace replay through the TypeScript API of the WebAssembly build, under node.
// Usage: node wasm_bench.mjs <dist folder> <shared data folder>
import { readFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const [, , dist, data] = process.argv;
const crdt = await import(pathToFileURL(path.join(dist, "index.js")).href);
await crdt.loadCrdt();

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

for (const name of ["automerge-paper.json.gz", "seph-blog1.json.gz"]) {
  const t = load(name);
  const times = [];
  let last;
  for (let i = 0; i < 3; i++) {
    if (last) last.doc.free();
    const t0 = performance.now();
    last = replay(t);
    times.push(performance.now() - t0);
  }
  if (last.text.toString() !== t.end) {
    console.error(`${name}: final text differs from endContent`);
    process.exit(1);
  }
  const t1 = performance.now();
  const snap = last.doc.exportSnapshot();
  const t2 = performance.now();
  const loads = [];
  for (let i = 0; i < 5; i++) {
    const d = new crdt.Doc("2");
    const a = performance.now();
    d.import(snap);
    loads.push(performance.now() - a);
    d.free();
  }
  const mem = process.memoryUsage();
  console.log(`${name}: ${t.patches.length} patches, replay median ${median(times).toFixed(1)} ms ` +
    `(${(median(times) * 1e6 / t.patches.length).toFixed(0)} ns/patch), snapshot ${(snap.length / 1000).toFixed(1)} KB ` +
    `export ${(t2 - t1).toFixed(1)} ms, load median ${median(loads).toFixed(1)} ms, rss ${(mem.rss / 1e6).toFixed(0)} MB`);
  last.doc.free();
}

// one keystroke through the wrapper (insert + commit + local update copied out)
{
  const doc = new crdt.Doc("3");
  let n = 0;
  doc.subscribeLocalUpdates(() => n++);
  const text = doc.getMap("doc").setList("children").insertText(0);
  text.insert(0, "x".repeat(5000));
  doc.commit();
  const N = 20000;
  const a = performance.now();
  for (let i = 0; i < N; i++) {
    text.insert(2500 + i, "k");
    doc.commit();
  }
  const us = (performance.now() - a) * 1000 / N;
  console.log(`keystroke in a 5,000-character text: ${us.toFixed(2)} us per insert+commit+update (${n - 1} updates)`);
}

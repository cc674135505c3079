// Run by api.test.mjs in a worker with a small stack: a document nesting containers 512 levels
// deep (the root, 509 maps, a list and a text) read through toTree and toDelta.
import { workerData, parentPort } from "node:worker_threads";
import path from "node:path";
import { pathToFileURL } from "node:url";

const crdt = await import(pathToFileURL(path.join(workerData.dist, "index.js")).href);
await crdt.loadCrdt();
const d = new crdt.Doc("1");
d.configTextStyle({ strong: "after" });
let m = d.getMap("doc");
for (let i = 0; i < 509; i++) m = m.setMap("c");
const t = m.setList("l").insertText(0);
t.insert(0, "deep text");
t.mark(0, 4, "strong", true);
d.commit();
let node = d.getMap("doc").toTree();
let depth = 1;
while (node.kind === "map" && node.entries.c) {
  node = node.entries.c;
  depth++;
}
parentPort.postMessage({ depth, delta: node.entries.l.items[0].delta, direct: t.toDelta() });
d.free();

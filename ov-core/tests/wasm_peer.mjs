// The page's replica as the WebAssembly build runs it under node: it loads the core's snapshot,
// types into the first paragraph and backspaces over a word, one commit per key as the page
// commits, and writes its update. Arguments: the dist folder, the snapshot, the update to write,
// the peer id, the first commit time in seconds.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [dist, snapshotPath, outPath, peer, time] = process.argv.slice(2);
const crdt = await import(pathToFileURL(path.join(dist, "index.js")).href);
await crdt.loadCrdt();
const doc = new crdt.Doc(peer);
doc.configTextStyle({ strong: "after", em: "after" });
doc.import(new Uint8Array(fs.readFileSync(snapshotPath)));
const before = doc.oplogVersion();
const paragraph = doc.getMap("doc").get("children").get(0);
const text = paragraph.get("children").get(0);
let t = Number(time);
// "Hello world" becomes "Hello big 😀 " (offsets in UTF-16 units, the emoji two of them).
let at = 6;
for (const ch of ["b", "i", "g", " ", "😀", " "]) {
  text.insert(at, ch);
  at += ch.length;
  doc.commit({ timestamp: t++ });
}
for (let i = 0; i < 5; i++) {
  text.delete(text.length - 1, 1);
  doc.commit({ timestamp: t++ });
}
fs.writeFileSync(outPath, doc.exportUpdates(before));
doc.free();

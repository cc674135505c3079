// Renaming a defined term with 1,000 places on the generated 300-page contract, in headless chromium: the
// plan (`planRename`) and the transaction (`renameTr`) against the goal of 100 ms together, with the
// editor's update to the end of the next frame beside them. The contract's "Shares" takes over the uses of
// other terms, in its own words, until it has 1,000 places. Prints the median and worst of ten renames,
// back and forth.
// Usage: node bench/web/rename.mjs --contract <contract-300.json> --crdt <the CRDT library's dist/index.js> [--places 1000]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { option, ownWeb, writeBenchPage } from "./bench-page.mjs";

const { launch, serve } = await import(pathToFileURL(join(ownWeb, "tests/browser/harness.mjs")).href);

const contract = option("--contract");
const crdt = option("--crdt");
const wanted = Number(option("--places", "1000"));
if (!contract || !crdt) {
  console.error("usage: node bench/web/rename.mjs --contract <contract-300.json> --crdt <dist/index.js> [--places N]");
  process.exit(2);
}
const q = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
const ms = (x) => `${x.toFixed(1)} ms`;

/** The contract with one term ("Shares") given further uses, taken over from other terms' uses, up to `places`. */
function withPlaces(json, text, places) {
  let id = null, have = 0;
  const walk = (n, f) => { f(n); for (const c of n.content ?? []) walk(c, f); };
  walk(json, (n) => {
    for (const m of n.marks ?? []) {
      if (m.type === "definition" && n.text === text) id = m.attrs.term;
    }
  });
  if (!id) throw new Error(`the contract defines no “${text}”`);
  walk(json, (n) => { if ((n.marks ?? []).some((m) => m.attrs?.term === id)) have++; });
  walk(json, (n) => {
    if (have >= places) return;
    const m = (n.marks ?? []).find((x) => x.type === "term_ref" && x.attrs.term !== id);
    if (!m) return;
    m.attrs = { ...m.attrs, term: id };
    n.text = text;
    have++;
  });
  return { json, id, have };
}

const dir = mkdtempSync(join(tmpdir(), "ov-bench-rename-"));
let browser, server;
try {
  await writeBenchPage(dir, { crdt, entry: "rename-page.ts" });
  const { json, id, have } = withPlaces(JSON.parse(readFileSync(contract, "utf8")), "Shares", wanted);
  writeFileSync(join(dir, "contract.json"), JSON.stringify(json));
  let url;
  ({ server, url } = await serve(dir));
  browser = await launch();
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(url + "typing.html");
  await page.waitForSelector("body[data-ready]");
  const opened = await page.evaluate(async ([id]) => window.bench.open(await (await fetch("contract.json")).json(), id, "Shares"), [id]);
  const runs = [];
  let name = "Shares";
  for (let i = 0; i < 11; i++) {
    const next = name === "Shares" ? "Holdings" : "Shares";
    runs.push(await page.evaluate(([id, a, b]) => window.bench.rename(id, a, b), [id, name, next]));
    name = next;
  }
  const later = runs.slice(1);
  const sorted = (f) => later.map(f).sort((a, b) => a - b);
  const both = sorted((r) => r.plan + r.transaction);
  console.log(`renaming a term with ${opened.places} places (${have} marked; ${later[0].spots} renamed) in a contract of ${opened.blocks} top-level blocks, ten renames back and forth:`);
  console.log(`  plan and transaction: median ${ms(q(both, 0.5))}, worst ${ms(both.at(-1))} (goal < 100 ms); first ${ms(runs[0].plan + runs[0].transaction)}`);
  console.log(`  of which the plan: median ${ms(q(sorted((r) => r.plan), 0.5))}; the transaction: median ${ms(q(sorted((r) => r.transaction), 0.5))}`);
  console.log(`  the editor's update (dispatch): median ${ms(q(sorted((r) => r.dispatch), 0.5))}; to the end of the next frame: median ${ms(q(sorted((r) => r.frame), 0.5))}, worst ${ms(sorted((r) => r.frame).at(-1))}`);
} finally {
  await browser?.close();
  server?.close();
  rmSync(dir, { recursive: true, force: true });
}

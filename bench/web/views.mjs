// The views of the core's results in headless chromium: a new document view drawn into the editor on a
// long contract, and the page view of a 300-page layout whose pictures are SVG pages from the real layout
// engine (the page-core tool lays the English sample out; its pages stand in, in turn, for the 300).
// Prints: the time from handing the editor a new view to the end of the next frame (median and worst of
// ten, a view that changes one clause's title each time); the time from the layout's summary to the first
// visible page's picture on screen; the frame intervals while the page view scrolls through all pages.
// Usage: node bench/web/views.mjs --crdt <the CRDT library's dist/index.js> [--clauses 600] [--pages 300]
//        (OV_PAGE_CORE names the page-core tool)
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { here, ownWeb, writeBenchPage } from "./bench-page.mjs";

const { launch, serve } = await import(pathToFileURL(join(ownWeb, "tests/browser/harness.mjs")).href);
const { startPageCore } = await import(pathToFileURL(join(ownWeb, "tests/support/page-core.mjs")).href);
const { build } = createRequire(join(ownWeb, "package.json"))("esbuild");

function option(name, fallback = null) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const crdt = option("--crdt");
const clauses = Number(option("--clauses", "600"));
const count = Number(option("--pages", "300"));
if (!crdt) {
  console.error("usage: node bench/web/views.mjs --crdt <dist/index.js> [--clauses N] [--pages N]");
  process.exit(2);
}
const q = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
const ms = (x) => `${x.toFixed(1)} ms`;

const dir = mkdtempSync(join(tmpdir(), "ov-bench-views-"));
let browser, server, core;
try {
  await writeBenchPage(dir, { crdt, entry: "views-page.ts" });
  // The long contract, as the page's tests make it.
  const contractJs = join(dir, "contract.mjs");
  await build({ entryPoints: [join(ownWeb, "tests/support/long-contract.ts")], outfile: contractJs, bundle: true, format: "esm", platform: "node", logLevel: "warning" });
  const { longContractJson } = await import(pathToFileURL(contractJs).href);
  writeFileSync(join(dir, "contract.json"), JSON.stringify(longContractJson(clauses)));
  // Real pages from the layout engine.
  core = startPageCore();
  const summary = await core.call("layout", { toc: null });
  const svgs = [];
  for (let i = 0; i < summary.pages.length; i++) svgs.push(await core.call("page_svg", { page: i }));
  let url;
  ({ server, url } = await serve(dir));
  browser = await launch();
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  page.on("crash", () => console.error("the page crashed"));
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(url + "typing.html");
  await page.waitForSelector("body[data-ready]");
  const blocks = await page.evaluate(async () => window.bench.open(await (await fetch("contract.json")).json()));
  const draws = [];
  for (let i = 0; i < 11; i++) draws.push(await page.evaluate(async (i) => window.bench.drawView(window.bench.viewOf(i)), i));
  const later = draws.slice(1).map((d) => d.frame).sort((a, b) => a - b);
  const laterDispatch = draws.slice(1).map((d) => d.dispatch).sort((a, b) => a - b);
  console.log(`a new document view on a contract of ${clauses} clauses (${blocks} top-level blocks): first ${ms(draws[0].frame)} ` +
    `(dispatch ${ms(draws[0].dispatch)}), then median ${ms(q(later, 0.5))} (dispatch ${ms(q(laterDispatch, 0.5))}), worst ${ms(later.at(-1))} to the end of the next frame (goal < 30 ms)`);
  const compute = [];
  for (let i = 0; i < 5; i++) compute.push(await page.evaluate((i) => window.bench.computeOnly(window.bench.viewOf(i)), i));
  console.log(`  of which computing the decorations: median ${ms(compute.sort((a, b) => a - b)[2])}`);
  if (process.argv.includes("--view-only")) process.exit(0);
  await page.evaluate((svgs) => window.bench.pagesWith(svgs), svgs);
  const first = await page.evaluate((n) => window.bench.layout(n), count);
  console.log(`page view: ${count} pages (pictures: the ${svgs.length} pages of the English sample's real layout, in turn): first visible picture on screen ${ms(first)} after the summary (goal < 300 ms)`);
  const frames = (await page.evaluate(() => window.bench.scroll(120))).sort((a, b) => a - b);
  console.log(`page view scrolled through all ${count} pages in ${frames.length} frames of 120 px: median ${ms(q(frames, 0.5))}, 99th percentile ${ms(q(frames, 0.99))}, worst ${ms(frames.at(-1))} (goal: 99th percentile within 16.7 ms)`);
} finally {
  await browser?.close();
  server?.close();
  await core?.close();
  rmSync(dir, { recursive: true, force: true });
}

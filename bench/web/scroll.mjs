// How well the heights given to clauses never drawn yet match their real heights, in headless
// chromium on the generated 300-page contract: the scrollbar jumps (and the document's height changes)
// when a clause out of sight is first drawn at another height than the one it stood in for.
// The editor is opened as the typing benchmark opens it. Then, on the fresh page, the view is moved to 10 %,
// 20 % ... 90 % of the document's height, as a drag of the scrollbar would; after each move and two frames
// it prints how far the browser moved the scroll position to keep the content in view, and how much the
// document's height changed. Last, every clause is drawn (scrolled through) and the estimate of each is
// compared with its real height.
// Usage: node bench/web/scroll.mjs --contract <editor tree JSON> --crdt <the CRDT library's dist/index.js>
//        [--css <rules added to the style sheet>]   (for example a fixed contain-intrinsic-block-size)
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { option, writeBenchPage } from "./bench-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const { launch, serve } = await import(pathToFileURL(join(web, "tests/browser/harness.mjs")).href);


const contract = option("--contract");
const crdt = option("--crdt");
const extraCss = option("--css", "");
if (!contract || !existsSync(contract) || !crdt || !existsSync(crdt)) {
  console.error("usage: node bench/web/scroll.mjs --contract <editor tree JSON> --crdt <dist/index.js> [--css <rules>]");
  process.exit(2);
}

const quantile = (sorted, q) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))] : NaN;
const px = (x) => `${Math.round(x)} px`;

const dir = mkdtempSync(join(tmpdir(), "ov-bench-web-"));
let browser, server;
try {
  await writeBenchPage(dir, { crdt, extraCss, contract });
  let url;
  ({ server, url } = await serve(dir));
  browser = await launch();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(url + "typing.html");
  await page.waitForSelector("body[data-ready]");
  await page.evaluate(async () => window.bench.open(await (await fetch("contract.json")).json()));
  const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(null)))));
  await frames();

  // The estimates as the browser sees them, before anything far is drawn.
  const estimates = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror > section.clause")]
    .map((c) => c.getBoundingClientRect().height));
  const startHeight = await page.evaluate(() => document.getElementById("editor").scrollHeight);
  console.log(`scrolling the page editor: a generated 300-page contract, ${estimates.length} top-level clauses, document ${px(startHeight)} high as opened`);
  const jumps = [];
  for (let tenth = 1; tenth <= 9; tenth++) {
    const r = await page.evaluate(async (tenth) => {
      const s = document.getElementById("editor");
      const target = Math.round((s.scrollHeight - s.clientHeight) * tenth / 10);
      const height = s.scrollHeight;
      s.scrollTop = target;
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(null))));
      await new Promise((ok) => setTimeout(ok, 50));
      return { target, moved: s.scrollTop - target, grew: s.scrollHeight - height };
    }, tenth);
    jumps.push(Math.abs(r.moved));
    console.log(`  to ${tenth * 10} %: the browser moved the view by ${px(r.moved)}; the document's height changed by ${px(r.grew)}`);
  }
  // Every clause drawn once: its real height.
  const real = await page.evaluate(async () => {
    const s = document.getElementById("editor");
    for (let top = 0; top < s.scrollHeight; top += s.clientHeight) {
      s.scrollTop = top;
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(null))));
    }
    return [...document.querySelectorAll(".ProseMirror > section.clause")].map((c) => c.getBoundingClientRect().height);
  });
  const endHeight = await page.evaluate(() => document.getElementById("editor").scrollHeight);
  const errors = estimates.map((e, i) => Math.abs(e - real[i]) / Math.max(1, real[i])).sort((a, b) => a - b);
  const sorted = [...jumps].sort((a, b) => a - b);
  console.log(`  view moved on first drawing: median ${px(quantile(sorted, 0.5))}, max ${px(sorted[sorted.length - 1])}`);
  console.log(`  document height: ${px(startHeight)} as opened, ${px(endHeight)} with everything drawn (${((startHeight / endHeight - 1) * 100).toFixed(1)} %)`);
  console.log(`  a clause's estimate against its real height: median error ${(quantile(errors, 0.5) * 100).toFixed(1)} %, p95 ${(quantile(errors, 0.95) * 100).toFixed(1)} %`);
} finally {
  await browser?.close();
  server?.close();
  rmSync(dir, { recursive: true, force: true });
}

// Side by side in headless chromium on the generated 300-page contract: the draft has 1 % of its
// paragraphs changed, the version beside it is the contract as generated. The draft is scrolled from top to
// bottom, a step each frame, with the version pane following; prints the frames per second and the frame
// intervals (from the page's frames and from chromium's trace of the scroll) and the time each alignment of
// the version pane took.
// Usage: node bench/web/beside.mjs --contract <editor tree JSON> --crdt <the CRDT library's dist/index.js>
//        [--step 100] [--every 100] [--trace <Chrome trace file>] [--alone]
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { option, ownWeb, writeBenchPage } from "./bench-page.mjs";

const { launch, serve } = await import(pathToFileURL(join(ownWeb, "tests/browser/harness.mjs")).href);

const contract = option("--contract");
const crdt = option("--crdt");
const step = Number(option("--step", "100"));
const every = Number(option("--every", "100"));
const traceFile = option("--trace");
// The draft alone, as wide as beside a version: the same scroll without the version pane, for comparison.
const alone = process.argv.includes("--alone");
if (!contract || !existsSync(contract) || !crdt || !existsSync(crdt)) {
  console.error("usage: node bench/web/beside.mjs --contract <editor tree JSON> --crdt <dist/index.js> [--step 100] [--every 100] [--trace <file>]");
  process.exit(2);
}
const q = (sorted, p) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))] : NaN;
const ms = (x) => `${x.toFixed(2)} ms`;

/** The main thread's frames in a trace: the intervals between its frame starts, and its tasks over 16.7 ms. */
function traceFrames(events) {
  const main = new Set();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain") main.add(`${e.pid}:${e.tid}`);
  const starts = [], long = [];
  for (const e of events) {
    if (!main.has(`${e.pid}:${e.tid}`)) continue;
    if (e.name === "BeginMainThreadFrame" || (e.name === "BeginFrame" && e.ph !== "E")) starts.push(e.ts / 1000);
    if ((e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") && e.ph === "X" && e.dur / 1000 > 16.7) long.push(e.dur / 1000);
  }
  starts.sort((a, b) => a - b);
  const gaps = starts.slice(1).map((t, i) => t - starts[i]).sort((a, b) => a - b);
  return { frames: starts.length, span: starts.length > 1 ? starts.at(-1) - starts[0] : 0, gaps, long };
}

const dir = mkdtempSync(join(tmpdir(), "ov-bench-beside-"));
let browser, server;
try {
  await writeBenchPage(dir, { crdt, entry: "beside-page.ts", contract });
  let url;
  ({ server, url } = await serve(dir));
  browser = await launch();
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(url + "typing.html");
  await page.waitForSelector("body[data-ready]");
  const opened = await page.evaluate(async ([every, alone]) => window.bench.open(await (await fetch("contract.json")).json(), every, alone), [every, alone]);
  await page.evaluate(() => window.bench.built());
  console.log(`${alone ? "the draft alone, as wide as beside a version" : "side by side"}: a generated contract of ${opened.paragraphs} paragraphs, ${opened.changes} of them changed (1 in ${every})${alone ? "" : ", the version beside it read only with its marks"}`);
  // Once through first, so the measured run does not include the first compilation of the scrolling path.
  await page.evaluate((step) => window.bench.scroll(step * 4), step);
  const cdp = await browser.context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const done = new Promise((ok) => cdp.on("Tracing.tracingComplete", () => ok()));
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline.frame,toplevel", transferMode: "ReportEvents" });
  const r = await page.evaluate((step) => window.bench.scroll(step), step);
  await cdp.send("Tracing.end");
  await done;
  if (traceFile) writeFileSync(traceFile, JSON.stringify(events));
  const frames = [...r.frames].sort((a, b) => a - b);
  const aligned = [...r.aligned].sort((a, b) => a - b);
  const t = traceFrames(events);
  const fps = (r.frames.length / r.ms) * 1000;
  console.log(`  the draft (${Math.round(r.height)} px) scrolled through in ${r.frames.length} frames of ${step} px, ${(r.ms / 1000).toFixed(1)} s: ${fps.toFixed(1)} frames per second (goal 60); ` +
    `frame intervals median ${ms(q(frames, 0.5))}, 95th percentile ${ms(q(frames, 0.95))}, 99th ${ms(q(frames, 0.99))}, worst ${ms(frames.at(-1))}`);
  if (t.frames > 1) {
    console.log(`  chromium's trace: ${t.frames} main-thread frames in ${(t.span / 1000).toFixed(1)} s (${((t.frames - 1) / t.span * 1000).toFixed(1)} per second), ` +
      `intervals 95th percentile ${ms(q(t.gaps, 0.95))}, worst ${ms(t.gaps.at(-1) ?? 0)}; ${t.long.length} tasks over 16.7 ms${t.long.length ? ` (longest ${ms(Math.max(...t.long))})` : ""}`);
  }
  if (!alone) console.log(`  ${aligned.length} alignments of the version pane: median ${ms(q(aligned, 0.5))}, 99th percentile ${ms(q(aligned, 0.99))}, worst ${ms(aligned.at(-1) ?? NaN)}, ${aligned.filter((x) => x >= 2).length} at 2 ms or more (goal: each under 2 ms)`);
  const v = await page.evaluate(() => window.bench.version());
  if (!alone) console.log(`  the version pane ended at ${Math.round(v.top)} of ${Math.round(v.most)} px`);
} finally {
  await browser?.close();
  server?.close();
  rmSync(dir, { recursive: true, force: true });
}

// The views of the core's results in headless chromium: a new document view drawn into the editor on a
// long contract, and the page view of a 300-page layout whose pictures are SVG pages from the real layout
// engine (the page-core tool lays the English sample out; its pages stand in, in turn, for the 300).
// Prints: the time from handing the editor a new view to the end of the next frame (median and worst of
// ten, a view that changes one clause's title each time); the time from the layout's summary to the first
// visible page's picture on screen (the pages' SVG texts are made before, so the timed span holds the page
// view's work and the browser's drawing of the picture, not the core's); the intervals between the frames
// the browser drew (from its trace: in display frames, and by the compositor's draw times) while a touchpad
// gesture scrolls the page view through all pages, and the animation frame intervals while the page's script
// scrolls it.
// Usage: node bench/web/views.mjs --crdt <the CRDT library's dist/index.js> [--clauses 600] [--pages 300]
//        [--pages-only] [--trace <Chrome trace file of the gesture's scroll>] [--first-trace <of the first layout>]
//        [--css '<rules added to the page's style sheet>'] [--layouts-only (no scrolling)]   (OV_PAGE_CORE names the page-core tool)
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { here, option, ownWeb, writeBenchPage } from "./bench-page.mjs";

const { launch, serve } = await import(pathToFileURL(join(ownWeb, "tests/browser/harness.mjs")).href);
const { startPageCore } = await import(pathToFileURL(join(ownWeb, "tests/support/page-core.mjs")).href);
const { build } = createRequire(join(ownWeb, "package.json"))("esbuild");

const crdt = option("--crdt");
const clauses = Number(option("--clauses", "600"));
const count = Number(option("--pages", "300"));
if (!crdt) {
  console.error("usage: node bench/web/views.mjs --crdt <dist/index.js> [--clauses N] [--pages N]");
  process.exit(2);
}
const q = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
const ms = (x) => `${x.toFixed(1)} ms`;

/** Traces `run` with the given categories: its result and the trace's events. */
async function traceOf(cdp, categories, run) {
  const events = [];
  const onData = (e) => events.push(...e.value);
  cdp.on("Tracing.dataCollected", onData);
  const done = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
  await cdp.send("Tracing.start", { categories, transferMode: "ReportEvents" });
  const result = await run();
  await cdp.send("Tracing.end");
  await done;
  cdp.off("Tracing.dataCollected", onData);
  return { events, result };
}

/**
 * The time the renderer's thread (its main thread unless named) spent in tasks, wall and CPU, between the
 * trace's first and last time stamps (or the given span, in trace microseconds): the renderer is the
 * process whose thread logged the time stamps.
 */
function mainCpu(events, from = null, to = null, thread = "CrRendererMain") {
  const marks = events.filter((e) => e.name === "TimeStamp");
  if (!marks.length) return { wall: NaN, cpu: NaN };
  const pid = marks[0].pid;
  from ??= Math.min(...marks.map((e) => e.ts));
  to ??= Math.max(...marks.map((e) => e.ts));
  const tid = events.find((e) => e.name === "thread_name" && e.pid === pid && e.args?.name === thread)?.tid;
  let wall = 0, cpu = 0;
  for (const e of events) {
    if (e.pid !== pid || e.tid !== tid || e.ph !== "X" || e.name !== "ThreadControllerImpl::RunTask") continue;
    const a = Math.max(from, e.ts), b = Math.min(to, e.ts + (e.dur ?? 0));
    if (b <= a) continue;
    wall += (b - a) / 1000;
    cpu += ((e.tdur ?? 0) * (b - a) / (e.dur || 1)) / 1000;
  }
  return { wall, cpu };
}

const dir = mkdtempSync(join(tmpdir(), "ov-bench-views-"));
let browser, server, core;
try {
  await writeBenchPage(dir, { crdt, entry: "views-page.ts", extraCss: option("--css", "") });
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
  for (let i = 0; i < (process.argv.includes("--pages-only") ? 0 : 11); i++) draws.push(await page.evaluate(async (i) => window.bench.drawView(window.bench.viewOf(i)), i));
  if (draws.length) {
    const later = draws.slice(1).map((d) => d.frame).sort((a, b) => a - b);
    const laterDispatch = draws.slice(1).map((d) => d.dispatch).sort((a, b) => a - b);
    console.log(`a new document view on a contract of ${clauses} clauses (${blocks} top-level blocks): first ${ms(draws[0].frame)} ` +
      `(dispatch ${ms(draws[0].dispatch)}), then median ${ms(q(later, 0.5))} (dispatch ${ms(q(laterDispatch, 0.5))}), worst ${ms(later.at(-1))} to the end of the next frame (goal < 30 ms)`);
    const compute = [];
    for (let i = 0; i < 5; i++) compute.push(await page.evaluate((i) => window.bench.computeOnly(window.bench.viewOf(i)), i));
    console.log(`  of which computing the decorations: median ${ms(compute.sort((a, b) => a - b)[2])}`);
  }
  if (process.argv.includes("--view-only")) process.exit(0);
  await page.evaluate((svgs) => window.bench.pagesWith(svgs), svgs);
  // The first page's picture: on the first layout (every box new), then on new layouts of the same pages.
  // The first layout is traced, for the main thread's CPU time from the summary to the picture's frame.
  const cdp = await browser.context.newCDPSession(page);
  const firstTrace = await traceOf(cdp, "devtools.timeline,toplevel,blink", () => page.evaluate((n) => window.bench.layout(n, 1, true), count));
  const first = firstTrace.result;
  const firstCpu = mainCpu(firstTrace.events);
  if (option("--first-trace")) writeFileSync(option("--first-trace"), JSON.stringify(firstTrace.events));
  const again = [];
  for (let g = 2; g <= 6; g++) {
    await page.waitForTimeout(1500); // the pictures near the view of the layout before are drawn
    again.push(await page.evaluate(([n, g]) => window.bench.layout(n, g), [count, g]));
  }
  const shown = again.map((a) => a.shown).sort((a, b) => a - b), update = again.map((a) => a.update).sort((a, b) => a - b);
  console.log(`page view: ${count} pages (pictures: the ${svgs.length} pages of the English sample's real layout, in turn): first visible picture on screen ` +
    `${ms(first.shown)} after the first summary, then median ${ms(q(shown, 0.5))} (worst ${ms(shown.at(-1))}) after a new one (goal < 300 ms)`);
  console.log(`  of which the page view's handling of the summary: ${ms(first.update)} the first time, then median ${ms(q(update, 0.5))}`);
  console.log(`  the renderer's main thread busy ${ms(firstCpu.wall)} (CPU ${ms(firstCpu.cpu)}) from the first summary to its picture's frame`);
  if (process.argv.includes("--layouts-only")) process.exit(0);
  await page.waitForTimeout(1500);

  // Scrolling as a person does, through the browser's input (a touchpad's smooth scroll gesture, precise wheel
  // deltas at 7,200 px/s, about 120 px a frame), with the frames the browser drew read off its trace.
  const { events: list, result: [during, settled] } = await traceOf(cdp, "devtools.timeline,disabled-by-default-devtools.timeline.frame,cc,blink,toplevel", async () => {
    await page.evaluate(() => { window.bench.countLoads(); console.timeStamp("scroll start"); });
    const gestures = [];
    for (let tries = 0; tries < 10; tries++) {
      const at = await page.evaluate(() => window.bench.scroller());
      if (at.top >= at.max - 1) break;
      const t = performance.now();
      await cdp.send("Input.synthesizeScrollGesture", { x: at.x, y: at.y, yDistance: -Math.ceil(at.max - at.top), speed: 7200, gestureSourceType: "mouse", preventFling: true });
      gestures.push(`${Math.round(at.top)} px on in ${Math.round(performance.now() - t)} ms`);
    }
    if (process.env.OV_BENCH_VERBOSE) console.log(`  gestures: ${gestures.join(", ")}`);
    await page.evaluate(() => console.timeStamp("scroll end"));
    return [await page.evaluate(() => window.bench.loads()), await page.evaluate(() => window.bench.pictured())];
  });
  if (option("--trace")) writeFileSync(option("--trace"), JSON.stringify(list));
  const marks = list.filter((e) => e.name === "TimeStamp").map((e) => e.ts).sort((a, b) => a - b);
  const [from, to] = [marks[0], marks.at(-1)];
  // The renderer's frames: its compositor's DrawFrame events (the process that drew the most of them).
  const drawFrames = list.filter((e) => e.name === "DrawFrame" && e.ts >= from && e.ts <= to);
  const byPid = new Map();
  for (const e of drawFrames) byPid.set(e.pid, (byPid.get(e.pid) ?? 0) + 1);
  const pid = [...byPid].sort((a, b) => b[1] - a[1])[0]?.[0];
  // While the view moved: from the first to the last frame that scrolled it.
  const moved = list.filter((e) => e.name === "Scroll Delta This Frame" && e.pid === pid && e.ts >= from && e.ts <= to && (e.args?.y ?? 0) !== 0).map((e) => e.ts);
  const [moveFrom, moveTo] = [Math.min(...moved), Math.max(...moved)];
  const drawnFrames = drawFrames.filter((e) => e.pid === pid && e.ts >= moveFrom - 1000 && e.ts <= moveTo + 1000).sort((a, b) => a.ts - b.ts);
  const drawn = drawnFrames.map((e) => e.ts);
  // Each drawn frame names the display frame (the begin-frame, one per vsync) it was made for: the time
  // from one drawn frame to the next is the number of display frames between them times the display's
  // interval. That is what the person sees; the compositor's own draw times (below) also hold where in its
  // frame each draw fell (at the frame's deadline when it waited for the main thread, early otherwise), so a
  // frame drawn late and the next one early read 21 and 12 ms though both were shown on their vsyncs.
  const period = (list.find((e) => e.name === "Scheduler::BeginFrame" && e.pid === pid && e.args?.args?.interval_us)?.args.args.interval_us ?? 16667) / 1000;
  const seqs = drawnFrames.map((e) => e.args?.frameSeqId);
  const displayed = seqs.every(Number.isInteger) ? seqs.slice(1).map((n, i) => (n - seqs[i]) * period).sort((a, b) => a - b) : [];
  const intervals = drawn.slice(1).map((t, i) => (t - drawn[i]) / 1000).sort((a, b) => a - b);
  // Frames the browser's frame reporter counts as dropped (begun but not shown) while the view moved.
  const dropped = list.filter((e) => e.name === "PipelineReporter" && e.ph === "b" && e.pid === pid && e.ts >= moveFrom && e.ts <= moveTo && e.args?.frame_reporter?.state === "STATE_DROPPED").length;
  const scrolled = await page.evaluate(() => window.bench.scroller());
  console.log(`page view scrolled by a touchpad gesture through all ${count} pages (${Math.round(scrolled.top)} of ${Math.round(scrolled.max)} px): ${drawn.length} frames drawn, ` +
    (displayed.length ? `display frames from one to the next: median ${ms(q(displayed, 0.5))}, 99th percentile ${ms(q(displayed, 0.99))}, worst ${ms(displayed.at(-1))}` : "display frames not in the trace") +
    `; ${dropped} frames dropped by the browser's frame reporter (goal: 99th percentile within 16.7 ms)`);
  console.log(`  the compositor's draw times: interval median ${ms(q(intervals, 0.5))}, 99th percentile ${ms(q(intervals, 0.99))}, worst ${ms(intervals.at(-1))}`);
  console.log(`  pictures drawn during the scroll: ${during}; the pages in view at the end pictured ${ms(settled)} after it`);
  const busy = mainCpu(list, moveFrom, moveTo);
  console.log(`  while it moved (${ms((moveTo - moveFrom) / 1000)}), the renderer's main thread was busy ${ms(busy.wall)} (CPU ${ms(busy.cpu)}), its compositor thread ${ms(mainCpu(list, moveFrom, moveTo, "Compositor").wall)}`);
  // The same through the page's script, one step a frame (the main thread then scrolls, so every frame waits for it).
  await page.evaluate(() => { document.querySelector("#pages .scroller").scrollTop = 0; });
  await page.waitForTimeout(1500);
  const frames = (await page.evaluate(() => window.bench.scroll(120))).sort((a, b) => a - b);
  console.log(`page view scrolled by script in ${frames.length} frames of 120 px: animation frame interval median ${ms(q(frames, 0.5))}, 99th percentile ${ms(q(frames, 0.99))}, worst ${ms(frames.at(-1))}`);
} finally {
  await browser?.close();
  server?.close();
  await core?.close();
  rmSync(dir, { recursive: true, force: true });
}

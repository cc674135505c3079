// Typing latency of the page's editor on a 300-page contract, in headless chromium.
// The editor is opened as from the core (its replica imports the core's snapshot); a few hundred
// keystrokes are typed as a person would into a paragraph in the middle of the document (words, some
// Backspace, some Enter), each measured inside the page from its keydown to the end of the view update
// that wrote and committed the replica. Prints the median, p95 and maximum against the goal.
// Usage: node bench/web/typing.mjs --contract <editor tree JSON> --crdt <the CRDT library's dist/index.js>
//        [--keys <count>] [--profile <CPU profile file>] [--trace <Chrome trace file>]
//        [--trace-categories <Chrome trace categories>] [--style <style sheet>] [--css <rules added to the style sheet>] [--variant <page variant>]
//        [--open-profile <CPU profile file>] [--open-trace <Chrome trace file>] (of the opening)
//        [--review-profile <CPU profile file>] (of the review variant's steps)
// --style, --css and --variant change only the benchmark's copy of the page, for experiments on what the
// browser redoes per keystroke (typing-page.ts lists the variants).
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { option, writeBenchPage } from "./bench-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const { launch, serve } = await import(pathToFileURL(join(web, "tests/browser/harness.mjs")).href);

const GOAL_P95_MS = 16;


const contract = option("--contract");
const crdt = option("--crdt");
const keys = Number(option("--keys", "400"));
const profile = option("--profile");
const style = option("--style", join(web, "style.css"));
const extraCss = option("--css", "");
const variant = option("--variant", "");
if (!contract || !existsSync(contract) || !crdt || !existsSync(crdt)) {
  console.error("usage: node bench/web/typing.mjs --contract <editor tree JSON> --crdt <dist/index.js> [--keys <count>] [--profile <file>]");
  process.exit(2);
}

// A person's typing: words and spaces, now and then a typo taken back with Backspace, and a new
// paragraph with Enter every few sentences; pauses of 40 to 120 ms between keys. Seeded, so every run
// types the same keys.
function plan(count, seed = 1) {
  let s = BigInt(seed);
  const rnd = () => {
    s = (s * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
    return Number(s >> 33n) / 2 ** 31;
  };
  const words = ["the", "party", "shall", "notify", "supplier", "within", "ten", "business", "days", "of", "any", "claim", "under", "this", "agreement", "and", "such", "notice"];
  const out = [];
  while (out.length < count) {
    const w = words[Math.floor(rnd() * words.length)];
    for (const ch of w) out.push(ch);
    if (rnd() < 0.15) {
      const n = 1 + Math.floor(rnd() * 3);
      for (let i = 0; i < n; i++) out.push("Backspace");
      for (const ch of w.slice(w.length - n)) out.push(ch);
    }
    if (rnd() < 0.06) out.push(".", "Enter");
    else out.push(" ");
  }
  return out.slice(0, count).map((key) => ({ key, pause: 40 + Math.floor(rnd() * 80) }));
}

function quantile(sorted, q) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}

const ms = (x) => `${x.toFixed(2)} ms`;

/**
 * The review variant's steps, each timed in the page (its script, and until the main thread is free after
 * the next frame) and by the main thread's CPU time (the browser's counter), which the machine's load
 * inflates far less than the wall-clock times. With --review-profile, a CPU profile of the steps.
 */
async function reviewSteps(page, metrics) {
  const cpu = async () => (await metrics.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime")?.value * 1000;
  const profile = option("--review-profile");
  if (profile) {
    await metrics.send("Profiler.enable");
    await metrics.send("Profiler.setSamplingInterval", { interval: 100 });
    await metrics.send("Profiler.start");
  }
  const steps = [
    ["draw", "a comparison of 1,000 changes drawn over the text and listed in the Changes tab", 100],
    ["triage", "triage of the 1,000 changes, the first time", null],
    ["triage", "triage of the 1,000 changes again", 20],
    ["same", "the same comparison again (a refresh after an edit)", 100],
    ["other", "another comparison of 1,000 changes (other words, other ids)", 100],
    ["threads", "50 comment threads placed", null],
  ];
  for (const [name, what, goal] of steps) {
    const c0 = await cpu();
    const got = await page.evaluate((name) => window.bench.reviewStep(name), name);
    const used = (await cpu()) - c0;
    const verdict = goal === null ? "" : `   goal: under ${goal} ms: ${got.frame < goal ? "met" : used < goal ? "met in CPU time only" : "MISSED"}`;
    console.log(`review: ${what}: ${ms(got.script)} of script, ${ms(got.frame)} until the main thread is free after the next frame, main thread CPU ${ms(used)} (${got.said})${verdict}`);
    // The Changes tab's remaining rows, built in idle slices, before the next step.
    const c1 = await cpu();
    const rows = await page.evaluate(() => window.bench.reviewRows());
    if (rows !== null) console.log(`review:   the tab's other rows built in idle slices by ${ms(rows)} after the step began, main thread CPU ${ms((await cpu()) - c1)}`);
  }
  if (profile) {
    writeFileSync(profile, JSON.stringify((await metrics.send("Profiler.stop")).profile));
    console.log(`review: CPU profile of the steps written to ${profile}`);
  }
}

/** Starts Chrome's tracing of the page; `stop()` answers the events. */
async function startTrace(page) {
  const session = await browser.context.newCDPSession(page);
  const events = [];
  session.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const done = new Promise((ok) => session.on("Tracing.tracingComplete", () => ok(events)));
  await session.send("Tracing.start", { categories: option("--trace-categories", "devtools.timeline,blink,v8"), transferMode: "ReportEvents" });
  return { stop: async () => { await session.send("Tracing.end"); return done; } };
}

const dir = mkdtempSync(join(tmpdir(), "ov-bench-web-"));
let browser, server;
try {
  await writeBenchPage(dir, { crdt, style, extraCss, contract });
  let url;
  ({ server, url } = await serve(dir));
  browser = await launch();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && !/favicon|404/.test(m.text())) errors.push(m.text());
  });
  await page.goto(url + "typing.html");
  await page.waitForSelector("body[data-ready]");
  const openProfile = option("--open-profile");
  let opening = null;
  if (openProfile) {
    opening = await browser.context.newCDPSession(page);
    await opening.send("Profiler.enable");
    await opening.send("Profiler.setSamplingInterval", { interval: 100 });
    await opening.send("Profiler.start");
  }
  const openTrace = option("--open-trace");
  const openTracing = openTrace ? await startTrace(page) : null;
  const review = variant.split(",").includes("review");
  const opened = await page.evaluate(async ([variant, review]) => {
    const json = await (await fetch("contract.json")).json();
    window.bench.reviewLater = review;
    return window.bench.open(json, variant);
  }, [variant, review]);
  if (opening) writeFileSync(openProfile, JSON.stringify((await opening.send("Profiler.stop")).profile));
  if (openTracing) writeFileSync(openTrace, JSON.stringify(await openTracing.stop()));
  const metrics = await browser.context.newCDPSession(page);
  await metrics.send("Performance.enable");
  if (review) await reviewSteps(page, metrics);
  // The page's memory once opened (every block drawn), from the browser's own counters.
  await metrics.send("HeapProfiler.collectGarbage");
  const memory = Object.fromEntries((await metrics.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const where = await page.evaluate((at) => { window.benchAt = at; return window.bench.placeCursor(); }, Number(option("--at", "0.5")));
  await page.waitForTimeout(300);

  const steps = plan(keys);
  // A few keys first, so the measured ones do not include the first compilation of the typing path.
  for (const k of ["a", "Backspace"]) {
    await page.keyboard.press(k);
    await page.waitForTimeout(50);
  }
  await page.evaluate(() => { window.bench.samples.length = 0; window.bench.unmatched = 0; });
  let cdp = null;
  const trace = option("--trace");
  // Chrome's timeline events for the typed keys: where the browser's own time goes.
  const tracing = trace ? await startTrace(page) : null;
  if (profile) {
    cdp = await browser.context.newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
    await cdp.send("Profiler.start");
  }
  for (const { key, pause } of steps) {
    await page.keyboard.press(key);
    await page.waitForTimeout(pause);
  }
  await page.waitForTimeout(200);
  if (cdp) {
    const { profile: p } = await cdp.send("Profiler.stop");
    writeFileSync(profile, JSON.stringify(p));
  }
  if (tracing) writeFileSync(trace, JSON.stringify(await tracing.stop()));
  const result = await page.evaluate(() => ({ samples: window.bench.samples, unmatched: window.bench.unmatched, same: window.bench.roundTrip(), notes: window.bench.notes }));
  const typed = steps.filter((s) => s.key.length === 1).length;
  const back = steps.filter((s) => s.key === "Backspace").length;
  const enter = steps.filter((s) => s.key === "Enter").length;
  const totals = result.samples.map((s) => s.total).sort((a, b) => a - b);
  const part = (name) => {
    const v = result.samples.map((s) => s[name]).sort((a, b) => a - b);
    return `median ${ms(quantile(v, 0.5))}, p95 ${ms(quantile(v, 0.95))}`;
  };
  const p95 = quantile(totals, 0.95);
  if (extraCss || variant || option("--style")) console.log(`experiment: ${[option("--style") && `style sheet ${option("--style")}`, extraCss && `added CSS "${extraCss}"`, variant && `page variant ${variant}`].filter(Boolean).join("; ")}`);
  for (const note of result.notes ?? []) console.log(`  ${note}`);
  console.log(`typing in the page editor: ${contract.replace(/^.*\//, "")} (${opened.paragraphs} paragraphs, ${opened.chars} characters, snapshot ${opened.snapshotBytes} bytes)`);
  console.log(`  opened from the snapshot in ${ms(opened.load)}; cursor in a mid-document paragraph ("${where.slice(0, 40)}...")`);
  console.log(`  ${steps.length} keystrokes (${typed} characters, ${back} Backspace, ${enter} Enter), ${result.samples.length} measured from keydown to the view update that committed the replica`);
  console.log(`  per keystroke: median ${ms(quantile(totals, 0.5))}, p95 ${ms(p95)}, max ${ms(totals[totals.length - 1] ?? NaN)}   goal: p95 < ${GOAL_P95_MS} ms: ${p95 < GOAL_P95_MS ? "met" : "MISSED"}`);
  console.log(`  of which: browser input to first transaction ${part("input")}; editor state ${part("apply")}; view update ${part("view")}; replica write and commit ${part("sync")}`);
  const own = result.samples.map((s) => s.total - s.input).sort((a, b) => a - b);
  console.log(`  from the first transaction to the commit (the page's work, and the browser's inside its view update): median ${ms(quantile(own, 0.5))}, p95 ${ms(quantile(own, 0.95))}, max ${ms(own[own.length - 1] ?? NaN)}`);
  const frames = result.samples.filter((s) => typeof s.frame === "number").map((s) => s.frame).sort((a, b) => a - b);
  if (frames.length) console.log(`  from keydown until the main thread is free after the next frame (work put off after the commit included): median ${ms(quantile(frames, 0.5))}, p95 ${ms(quantile(frames, 0.95))} (${frames.length})`);
  for (const k of ["Enter", "Backspace"]) {
    const v = result.samples.filter((s) => s.key === k).map((s) => s.total).sort((a, b) => a - b);
    if (v.length) console.log(`  ${k}: median ${ms(quantile(v, 0.5))}, max ${ms(v[v.length - 1])} (${v.length})`);
  }
  if (result.unmatched) console.log(`  ${result.unmatched} keystrokes had no committed update of their own`);
  for (const note of await page.evaluate(() => window.bench.notes ?? [])) console.log(`  ${note}`);
  if (memory) console.log(`  memory after opening: JavaScript heap ${(memory.JSHeapUsedSize / 2 ** 20).toFixed(1)} MiB used, ${memory.Nodes} DOM nodes, ${memory.LayoutObjects ?? "?"} layout objects`);
  if (profile) console.log(`  CPU profile written to ${profile}`);
  if (!result.same) throw new Error("the replica does not hold the editor's document after typing");
  if (result.samples.length < steps.length / 2) throw new Error("most keystrokes were not measured");
  if (errors.length) throw new Error(`the page reported errors: ${errors.join("; ")}`);
} finally {
  await browser?.close();
  server?.close();
  rmSync(dir, { recursive: true, force: true });
}

// Sums a Chrome trace (as written by typing.mjs --trace) per event name on the page's main thread:
// count, inclusive and self time, so the browser's own work per keystroke can be read off.
// Usage: node bench/web/trace-summary.mjs <trace file> [--keys <keystrokes>] [--top <rows>]
import { readFileSync } from "node:fs";

const file = process.argv[2];
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};
if (!file) {
  console.error("usage: node bench/web/trace-summary.mjs <trace file> [--keys <keystrokes>] [--top <rows>]");
  process.exit(2);
}
const keys = Number(option("--keys", "1"));
const top = Number(option("--top", "40"));
const events = JSON.parse(readFileSync(file, "utf8"));
const list = Array.isArray(events) ? events : events.traceEvents;

// The renderer's main thread: the thread named CrRendererMain.
const main = new Set();
for (const e of list) if (e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain") main.add(`${e.pid}:${e.tid}`);

// Complete events, and begin/end pairs made complete, per thread.
const byThread = new Map();
const open = new Map();
for (const e of list) {
  const t = `${e.pid}:${e.tid}`;
  if (!main.has(t)) continue;
  let done = null;
  if (e.ph === "X" && typeof e.dur === "number") done = { name: e.name, ts: e.ts, dur: e.dur };
  else if (e.ph === "B") (open.get(t) ?? open.set(t, []).get(t)).push(e);
  else if (e.ph === "E") {
    const b = open.get(t)?.pop();
    if (b) done = { name: b.name, ts: b.ts, dur: e.ts - b.ts };
  }
  if (done) (byThread.get(t) ?? byThread.set(t, []).get(t)).push(done);
}

const sums = new Map();
for (const evs of byThread.values()) {
  evs.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const stack = [];
  for (const e of evs) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
    const parent = stack[stack.length - 1];
    if (parent) parent.child += e.dur;
    e.child = 0;
    e.nested = stack.some((s) => s.name === e.name);
    stack.push(e);
  }
  for (const e of evs) {
    const s = sums.get(e.name) ?? { count: 0, total: 0, self: 0 };
    s.count++;
    if (!e.nested) s.total += e.dur;
    s.self += Math.max(0, e.dur - e.child);
    sums.set(e.name, s);
  }
}
const rows = [...sums.entries()].sort((a, b) => b[1].total - a[1].total).slice(0, top);
const f = (us) => (us / 1000 / keys).toFixed(3).padStart(9);
console.log(`per keystroke (${keys}), ms:   inclusive      self   count  event`);
for (const [name, s] of rows) console.log(`                         ${f(s.total)} ${f(s.self)} ${String(s.count).padStart(7)}  ${name}`);

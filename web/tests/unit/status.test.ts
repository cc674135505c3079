import { test, describe, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { docInfo, hoursMinutes, refresher, saveState, trackingChip, UNLOCKED_TITLE, KEPT_TITLE, zoomButton } from "../../src/status";
import type { DocStatus } from "../../src/bridge";
import { draftLook } from "../../src/look";

const status = (over: Partial<DocStatus> = {}): DocStatus =>
  ({ name: "Lease", location: "/docs", unsaved: false, last_saved_ms: null, save_error: null, merges: 0, unlocked: false, ...over });

describe("the save state", () => {
  test("reads as the status says, marked and explained where it must be", () => {
    const at905 = new Date(2026, 11, 17, 9, 5).getTime();
    const cases: [Partial<DocStatus>, string, string | null, string | null][] = [
      [{ save_error: "disk full", unsaved: true, unlocked: true, last_saved_ms: at905 }, "Not saved: disk full", "error", null],
      [{}, "Saved", null, null],
      [{ last_saved_ms: at905 }, "Saved 09:05", null, null],
      [{ last_saved_ms: at905, unlocked: true }, "Saved 09:05 · not locked", "warning", UNLOCKED_TITLE],
      [{ unsaved: true, last_saved_ms: at905 }, "Saving…", null, null],
      [{ unsaved: true, unlocked: true }, "Saving… · not locked", "warning", UNLOCKED_TITLE],
    ];
    for (const [over, text, mark, title] of cases) assert.deepEqual(saveState(status(over), true), { text, mark, title }, text);
  });

  test("where documents are kept in the browser", () => {
    assert.deepEqual(saveState(status(), false), { text: "Kept in this browser", mark: null, title: KEPT_TITLE });
    assert.deepEqual(saveState(status({ save_error: "quota" }), false), { text: "Not kept: quota", mark: "error", title: KEPT_TITLE });
  });

  test("hours and minutes are two digits each", () => {
    assert.equal(hoursMinutes(new Date(2026, 0, 1, 0, 0).getTime()), "00:00");
    assert.equal(hoursMinutes(new Date(2026, 0, 1, 23, 59).getTime()), "23:59");
  });
});

describe("the document info, the tracking chip and the zoom button", () => {
  test("counts pages, broken references and warnings, leaving out the empty ones", () => {
    const w = { severity: "warning" }, e = { severity: "error" }, i = { severity: "info" };
    assert.deepEqual(docInfo([w, w, i], 1), { text: "1 page · 2 warnings", mark: "warning", title: "Show the issues and go to the first one" });
    assert.deepEqual(docInfo([e], 3), { text: "3 pages · 1 broken reference", mark: "error", title: "Show the issues and go to the first one" });
    assert.deepEqual(docInfo([e, e, w], 0), { text: "2 broken references · 1 warning", mark: "error", title: "Show the issues and go to the first one" });
    assert.deepEqual(docInfo([i], 2), { text: "2 pages", mark: null, title: "Show or hide Page View (Ctrl+Alt+P)" });
    assert.deepEqual(docInfo([], 0), { text: "", mark: null, title: null });
  });

  test("the tracking chip names the version, or a version it does not know", () => {
    assert.equal(trackingChip(null, [], 0), null);
    const v = { id: "V1", name: "Draft sent", created_ms: 0, content_sha256: "" };
    const chip = trackingChip("V1", [v], 3)!;
    assert.equal(chip.text, "Tracking changes · 3 open");
    assert.match(chip.title, /^Changes since “Draft sent”, .+\. Click to see the list\.$/);
    assert.equal(trackingChip("V2", [v], 0)!.title, "Changes since a version. Click to see the list.");
    assert.equal(trackingChip("V2", [v], 0)!.text, "Tracking changes");
  });

  test("the zoom button hides at 100 % and shows whole percentages", () => {
    assert.equal(zoomButton(1.0004).hidden, true);
    assert.deepEqual(zoomButton(0.9), { hidden: false, text: "90 %", title: "Draft zoom: click for 100 % (Ctrl+0)" });
    assert.equal(zoomButton(1.25).text, "125 %");
  });
});

describe("a refresher", () => {
  beforeEach(() => mock.timers.enable({ apis: ["setTimeout"] }));
  afterEach(() => mock.timers.reset());
  const flush = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };

  test("ten edits 100 ms apart run the task once, 150 ms after the last", async () => {
    let runs = 0;
    const r = refresher(async () => ++runs, 150);
    for (let i = 0; i < 10; i++) {
      r.schedule();
      mock.timers.tick(100);
      await flush();
    }
    assert.equal(runs, 0);
    mock.timers.tick(49);
    await flush();
    assert.equal(runs, 0);
    mock.timers.tick(1);
    await flush();
    assert.equal(runs, 1);
  });

  test("now() during a run starts the next run after it; a failed run does not break the chain", async () => {
    const log: string[] = [];
    let release: () => void = () => {};
    let n = 0;
    const r = refresher(async () => {
      const k = ++n;
      log.push(`start ${k}`);
      if (k === 1) await new Promise<void>((ok) => { release = ok; });
      log.push(`end ${k}`);
      if (k === 2) throw new Error("layout failed");
      return k;
    }, 1200);
    const first = r.now();
    await flush();
    const second = r.now();
    const third = r.now();
    await flush();
    assert.deepEqual(log, ["start 1"]);
    release();
    assert.equal(await first, 1);
    await assert.rejects(second, /layout failed/);
    assert.equal(await third, 3);
    assert.deepEqual(log, ["start 1", "end 1", "start 2", "end 2", "start 3", "end 3"]);
  });

  test("a scheduled run's failure is silent, and now() clears the pending timer", async () => {
    let runs = 0;
    const r = refresher(async () => { runs++; throw new Error("no"); }, 300);
    r.schedule();
    await r.now().catch(() => {});
    mock.timers.tick(1000);
    await flush();
    assert.equal(runs, 1);
  });

  test("a run that took long stretches the quiet time to twice its length, up to two seconds", async () => {
    // The task's own length on a clock of the test's, the quiet time after it: the run waits so long.
    const cases: [number, number][] = [[10, 150], [400, 800], [5000, 2000]];
    for (const [took, quiet] of cases) {
      let now = 0, runs = 0;
      const r = refresher(async () => {
        runs++;
        now += took;
      }, 150, () => now);
      await r.now();
      r.schedule();
      mock.timers.tick(quiet - 1);
      await flush();
      assert.equal(runs, 1, `after a run of ${took} ms: not yet`);
      mock.timers.tick(1);
      await flush();
      assert.equal(runs, 2, `after a run of ${took} ms: after ${quiet} ms`);
    }
  });
});

describe("the draft's look from the document", () => {
  test("fonts, alignment and the house style's page", () => {
    const house = (setup: object) => JSON.stringify({ setup });
    assert.equal(draftLook({ font: "Carlito" }, null).fontFamily, '"Carlito", "Helvetica Neue", Arial, sans-serif');
    assert.equal(draftLook({ font: "Courier New" }, null).fontFamily, '"Courier New", monospace');
    assert.equal(draftLook({ font: "Cambria" }, null).fontFamily, '"Cambria", Georgia, serif');
    assert.equal(draftLook({ font: "  " }, null).fontFamily, null);
    assert.equal(draftLook({ align: "justify" }, null).textAlign, "justify");
    assert.equal(draftLook({ align: "both" }, null).textAlign, null);
    assert.equal(draftLook(null, house({ width_tw: 11950, left_tw: 1418 })).maxWidth, null, "44 twips from A4: left alone");
    assert.deepEqual(draftLook(null, house({ width_tw: 12240, left_tw: 1440 })), { fontFamily: null, textAlign: null, maxWidth: "48.83em", margin: null });
    assert.equal(draftLook(null, house({ width_tw: 5000, left_tw: 4000 })).maxWidth, "36.00em");
    assert.equal(draftLook(null, house({ width_tw: 50000, left_tw: 100 })).margin, "2.50em");
    assert.equal(draftLook(null, house({ width_tw: 11906, left_tw: 5000 })).margin, "8.50em");
    // A map as the replica answers it reads the same as a plain object.
    assert.equal(draftLook({ get: (k: string) => (k === "font" ? "Arial" : undefined) }, null).fontFamily, '"Arial", "Helvetica Neue", Arial, sans-serif');
  });

  test("damaged styles and house values never throw, and what they set stays in bounds", () => {
    let seed = 12345;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
    const values: unknown[] = [null, undefined, 0, -1, 1e308, NaN, Infinity, "", "x", "{", "[]", "null", true, [], {}, { get: 1 },
      { get: () => { throw new Error("gone"); } }, "Carlito", "Mono\\\"", '"', 11906, 1418];
    const pick = () => (rnd() < 0.3 ? Math.floor(rnd() * 200000) - 50000 : values[Math.floor(rnd() * values.length)]);
    for (let i = 0; i < 2000; i++) {
      const body = rnd() < 0.5 ? { font: pick(), align: pick() } : pick();
      const def = rnd() < 0.6 ? JSON.stringify({ setup: { width_tw: pick(), left_tw: pick() } }) : rnd() < 0.5 ? JSON.stringify(pick()) ?? "" : pick();
      const look = draftLook(body, def);
      if (look.maxWidth) {
        const em = parseFloat(look.maxWidth);
        assert.ok(em >= 36 && em <= 72, look.maxWidth);
      }
      if (look.margin) {
        const em = parseFloat(look.margin);
        assert.ok(em >= 2.5 && em <= 8.5, look.margin);
      }
      if (look.fontFamily && /carlito/i.test(String((body as { font?: unknown })?.font))) assert.match(look.fontFamily, /, sans-serif$/);
    }
  });
});

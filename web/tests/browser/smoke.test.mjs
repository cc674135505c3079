// The self-check runner in a real browser, on the page's own editor with a stand-in `App`: how it waits
// without timers, the text a reference shows, which run a mode names, and a run stopped by its sample.
// Usage: node --test tests/browser/  (OV_WEB_DIST names the bundle folder; default dist/)
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { closeSite, openSite } from "./harness.mjs";
import { installShell } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

let site, page, errors = [], runner;

before(async () => {
  site = await openSite((e) => errors.push(e));
  page = site.page;
  runner = "/assets/" + readdirSync(join(site.dir, "assets")).find((f) => /^smoke-[A-Z0-9]{8}\.js$/.test(f));
});
after(() => closeSite(site));

beforeEach(async () => {
  errors = [];
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]");
  // The page loads the runner only in self-test mode: here the test fetches it.
  await page.evaluate(async (path) => { window.smoke = await import(path); }, runner);
});

describe("waiting in a hidden window", () => {
  test("wait and until go by the clock through a message channel, never through a timer", async () => {
    const got = await page.evaluate(async () => {
      const { wait, until } = window.smoke;
      const kept = { setTimeout: window.setTimeout, setInterval: window.setInterval, raf: window.requestAnimationFrame };
      window.setTimeout = window.setInterval = window.requestAnimationFrame = () => { throw new Error("a timer was used"); };
      try {
        const t0 = performance.now();
        await wait(120);
        const waited = performance.now() - t0;
        let tries = 0;
        const t1 = performance.now();
        const cameTrue = await until(() => ++tries === 4, 2000);
        const took = performance.now() - t1;
        const t2 = performance.now();
        const never = await until(() => false, 150);
        const gaveUp = performance.now() - t2;
        // A test that throws has not come true yet; one that answers a promise is awaited.
        let n = 0;
        const thrown = await until(() => { if (++n < 3) throw new Error("not drawn yet"); return true; }, 2000);
        const promised = await until(async () => true, 10);
        return { waited, cameTrue, tries, took, never, gaveUp, thrown, promised };
      } finally {
        Object.assign(window, { setTimeout: kept.setTimeout, setInterval: kept.setInterval, requestAnimationFrame: kept.raf });
      }
    });
    assert.ok(got.waited >= 120 && got.waited < 1000, `waited ${got.waited} ms`);
    assert.equal(got.cameTrue, true);
    assert.equal(got.tries, 4);
    // Three waits of 25 ms between four tries.
    assert.ok(got.took >= 75, `took ${got.took} ms`);
    assert.equal(got.never, false);
    assert.ok(got.gaveUp >= 150 && got.gaveUp < 1000, `gave up after ${got.gaveUp} ms`);
    assert.equal(got.thrown, true);
    assert.equal(got.promised, true);
    assert.deepEqual(errors, []);
  });
});

describe("the runner's view of the editor", () => {
  test("xrefText is what the editor shows for the first reference to a target; null for one without", async () => {
    const got = await page.evaluate(() => {
      const view = window.__ov.view;
      let ref = null;
      view.state.doc.descendants((n, pos) => {
        if (!ref && n.type.name === "xref") ref = { target: n.attrs.target, pos };
        return !ref;
      });
      if (!ref) return null;
      return { shown: window.smoke.xrefText(view, ref.target), drawn: view.nodeDOM(ref.pos).textContent, none: window.smoke.xrefText(view, "01NOTHING") };
    });
    assert.ok(got, "the sample has a cross-reference");
    assert.equal(got.shown, got.drawn);
    assert.ok(got.shown.length > 0);
    assert.equal(got.none, null);
  });
});

describe("runs by mode", () => {
  /** Runs the self-check as the page would, with an App whose computed view is the one given. */
  const run = (mode, view) => page.evaluate(async ([mode, view]) => {
    const app = {
      editor: window.__ov.view, withCore: false,
      settled: async () => {}, refreshView: async () => view, refreshPages: async () => null, refreshChanges: async () => [],
      run: (id) => window.__ov.run(id),
    };
    const report = await window.smoke.selfCheck(app, mode, null);
    const doc = window.__ov.view.state.doc;
    const second = doc.child(1);
    return {
      report,
      firstBlock: doc.firstChild.textContent,
      second: { text: second.textContent, style: second.attrs.style, bold: second.childCount > 1 && second.child(1).text === "formatting" && second.child(1).marks.some((m) => m.type.name === "strong") },
    };
  }, [mode, view]);

  // A view whose sub-clauses are all under clause 1: no X.2 with X from 2.
  const noX2 = { clauses: [
    { id: "c1", kind: "clause", number: "1", title: "One", depth: 0 },
    { id: "c11", kind: "clause", number: "1.1", title: "", depth: 1 },
    { id: "c12", kind: "clause", number: "1.2", title: "", depth: 1 },
    { id: "c2", kind: "clause", number: "2", title: "Two", depth: 0 },
    { id: "c21", kind: "clause", number: "2.1", title: "", depth: 1 },
    { id: "c3", kind: "clause", number: "3", title: "Three", depth: 0 },
    { id: "c312", kind: "clause", number: "3.1.2", title: "", depth: 2 },
  ], targets: [], xrefs: [], issues: [], terms: [] };

  test("any mode but the three named runs the basic run; a sample without X.2 stops it at the references", async () => {
    for (const mode of ["basic", "nonsense"]) {
      await page.reload();
      await page.waitForSelector("body[data-ready]");
      await page.evaluate(async (path) => { window.smoke = await import(path); }, runner);
      const got = await run(mode, noX2);
      assert.deepEqual(Object.keys(got.report), ["ok", "error", "stack"], mode);
      assert.equal(got.report.ok, false);
      assert.equal(got.report.error, "Error: the sample has no sub-clause X.2 with X > 1");
      assert.match(got.report.stack, /sub-clause X\.2/);
      // The first two steps ran: the typing at the end of the first block, and the formatted paragraph.
      assert.ok(got.firstBlock.endsWith(" Smoke test edit"), got.firstBlock);
      assert.deepEqual(got.second, { text: "Smoke formatting check.", style: "quote", bold: true });
    }
    assert.deepEqual(errors, []);
  });

  test("a computed view that is not there at all stops the run the same way", async () => {
    const got = await run("1", null);
    assert.equal(got.report.error, "Error: the sample has no sub-clause X.2 with X > 1");
  });

  test("the latency, deal and agent runs are named runs, not the basic one", async () => {
    for (const mode of ["latency", "deal", "agent"]) {
      const got = await run(mode, noX2);
      assert.equal(got.report.ok, false, mode);
      assert.match(got.report.error, new RegExp(`^Error: the self-check run "${mode}" `), mode);
    }
    // None of them typed into the draft.
    assert.ok(!(await page.evaluate(() => window.__ov.view.state.doc.firstChild.textContent)).includes("Smoke test edit"));
  });
});

describe("the review steps with a stand-in App whose commands do nothing", () => {
  /** Runs a step of the basic run on the page's editor; its checks and the error that stopped it. */
  const step = (name) => page.evaluate(async (name) => {
    const ran = [];
    const app = {
      editor: window.__ov.view, withCore: false,
      settled: async () => {}, refreshView: async () => null, refreshPages: async () => null, refreshChanges: async () => [],
      run: async (id) => { ran.push(id); },
    };
    const checks = new window.smoke.Checks();
    let error = null;
    try {
      await window.smoke.TESTING[name](app, checks);
    } catch (e) {
      error = e instanceof window.smoke.SmokeStop ? e.message : `not a stop: ${e}`;
    }
    return { error, failed: checks.failed, ran };
  }, name);

  test("comments that never post fail their four checks and do not stop the run", async () => {
    const got = await step("commentsStep");
    assert.equal(got.error, null);
    assert.deepEqual(got.failed, ["commentsMade", "commentAnchorsFollow", "commentReply", "commentResolved"]);
    assert.deepEqual(got.ran, ["new_note", "new_comment"]);
  });

  test("Track Changes: the checks before Your Name fail and go on; a Your Name that asks nothing stops the run", async () => {
    const got = await step("trackingStep");
    assert.equal(got.error, "Your Name… did not ask for a name");
    assert.deepEqual(got.failed, ["trackingStarts", "trackedChangeListed", "trackedChangeAttributed"]);
    assert.deepEqual(got.ran, ["track_changes", "your_name"]);
  });
});

describe("the basic run on the real command layer", { skip: !pageCoreTool() && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("every step passes its checks on the real command layer; the report's members are in order", async () => {
    const core = startPageCore();
    const snapshot = await core.snapshot();
    // The pages of the last layout asked for with each table-of-contents depth: the page view's own
    // layouts (none) may come between the run's layout with its export's depth and that export.
    let version = null, lastPages = 0;
    const pagesOf = new Map();
    const pages = (toc) => pagesOf.get(toc ?? null) ?? lastPages;
    // The exports would ask for a file; the test answers them as the core does, tied to the version made.
    const exported = (file_name, profile, more = {}, against = undefined) => ({ file_name, location: core.dir, version: { id: version.id, name: version.name },
      record: { version_id: version.id, profile, file_name, ...(against ? { against } : {}) }, ...more });
    const asked = { tracked: null };
    const tab = await site.browser.context.newPage();
    const pageErrors = [], logged = [];
    tab.on("pageerror", (e) => pageErrors.push(e.message));
    try {
      await installShell(tab, async (command, args) => {
        if (command === "doc_open") return snapshot;
        if (command === "smoke") return null;
        if (command === "smoke_log") return void logged.push(args.line);
        if (command === "export_pdf" && args.options.blackline) {
          return exported(args.options.name, "pdf-blackline", { pages: pages(args.options.toc) + 1, warnings: [] }, args.options.blackline);
        }
        if (command === "export_pdf") return exported(args.options.name, "pdf", { pages: pages(args.options.toc), warnings: [] });
        if (command === "export_docx" && args.options.against) {
          asked.tracked = args.options;
          return exported("smoke tracked.docx", "docx-negotiation", { comments_sent: 1, notes_kept: 1, comments_unplaced: 0, comments_in_notes: 0 });
        }
        if (command === "export_docx") return exported("smoke.docx", "docx-clean", { comments_sent: 0 });
        if (command === "export_markdown") return { file_name: "smoke.md", lines: 40 };
        const answer = await core.call(command, args);
        if (command === "version_create") version = answer;
        if (command === "layout") {
          lastPages = answer.pages.length;
          pagesOf.set(args.toc ?? null, lastPages);
        }
        return answer;
      });
      // The self-test's author, whose name the tracked changes carry.
      await core.call("author_rename", { name: "Smoke Test" });
      await tab.goto(site.url);
      await tab.waitForSelector("body[data-ready]");
      const report = await tab.evaluate(async (path) => {
        const smoke = await import(path);
        return smoke.runSmoke(window.__ov.app, "basic", { version: "0.3.0", crates: [] });
      }, runner);
      assert.deepEqual(Object.keys(report), ["ok", "failed", "core", "clauses", "pages", "version", "pdf", "pdfPages", "redline"]);
      assert.equal(report.version, "Smoke version");
      assert.ok(report.clauses > 5, JSON.stringify(report));
      assert.ok(report.pages > 1, JSON.stringify(report));
      assert.equal(report.pdf, `${core.dir}/Smoke export.pdf`);
      assert.equal(report.pdfPages, report.pages);
      assert.deepEqual(report.redline, {
        base: "Smoke redline base", changes: 3, open: 2, blackline: `${core.dir}/Smoke blackline.pdf`, tracked: "Smoke redline base",
      });
      assert.deepEqual({ author: asked.tracked?.author, recipient: asked.tracked?.recipient, overwrite: asked.tracked?.overwrite },
        { author: "Smoke test", recipient: "Smoke test", overwrite: true });
      // Every check holds but the returned Word file's: the command layer has no return_docx yet, so
      // nothing comes back, and the run says so in its return line.
      const returned = ["returnRecorded", "returnReviewsSentVersion"];
      assert.deepEqual(report.failed.filter((c) => !returned.includes(c)), [], `${JSON.stringify(report.failed)}\n${logged.join("\n")}`);
      assert.equal(report.ok, report.failed.length === 0);
      assert.ok(!logged.some((l) => /^(comments|palette|tracked Word comments): /.test(l)), logged.join("\n"));
      if (report.failed.length) assert.ok(logged.some((l) => l.startsWith("return: baseline ")), logged.join("\n"));
      assert.deepEqual(pageErrors, []);
    } finally {
      await tab.close();
      await core.close();
    }
  });
});

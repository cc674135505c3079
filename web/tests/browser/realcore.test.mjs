// The page on the real command layer (the page-core tool, OV_PAGE_CORE), typed into as a person would: the
// keys reach the core, the save state follows the core's autosave, the core's document is the editor's
// (read by the core's own reader, pm_of_snapshot), and a Word file with tracked changes opens on its report
// and its review.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { closeSite, openSite } from "./harness.mjs";
import { installShell } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const pmOfSnapshot = process.env.OV_PM_OF_SNAPSHOT?.trim() || null;
// The shared test data beside the checkout, or where OV_SHARED_DATA names it.
const shared = process.env.OV_SHARED_DATA?.trim() || join(here, "../../../../shared/data");
const redline = join(shared, "docx/contracts/NDA-Redline.docx");

let site, errors = [];
let dir;
before(async () => {
  site = await openSite((e) => errors.push(e));
  dir = mkdtempSync(join(tmpdir(), "ov-real-core-"));
});
after(async () => {
  await closeSite(site);
  rmSync(dir, { recursive: true, force: true });
});

/** A fresh page whose shell is the real command layer; the page's own commands go there unchanged. */
async function openOn(core, { stored = {} } = {}) {
  errors = [];
  const page = await site.browser.context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setViewportSize({ width: 1320, height: 860 });
  const shell = await installShell(page, (command, args) => core.call(command, args));
  await page.addInitScript((stored) => {
    if (sessionStorage.getItem("ov-test-stored")) return;
    sessionStorage.setItem("ov-test-stored", "1");
    localStorage.clear();
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  }, stored);
  await page.goto(site.url);
  return { page, shell };
}

const saveText = (page) => page.textContent("#status .save-state");

/** The editor tree without the attributes the core's reader writes out and the editor leaves at their defaults. */
function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v && typeof v === "object") {
    const out = {};
    for (const k of Object.keys(v).sort()) {
      if (v[k] === null || v[k] === undefined) continue;
      if (k === "attrs" && Object.keys(v[k]).length === 0) continue;
      out[k] = canonical(v[k]);
    }
    return out;
  }
  return v;
}

describe("on the real command layer", { skip: !pageCoreTool() && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("typed keys reach the core, the save state goes from saving to saved at a time, and the core holds the editor's document", async () => {
    const core = startPageCore({ autosaveMs: 3000 });
    try {
      const { page, shell } = await openOn(core);
      await page.waitForSelector("body[data-ready]", { timeout: 180000 });
      assert.match(await saveText(page), /^Saved/);
      await page.click(".ProseMirror p");
      await page.keyboard.press("End");
      await page.keyboard.type(" typed by hand");
      await page.keyboard.press("Enter");
      await page.keyboard.type("A new paragraph.");
      const typedAt = Date.now();
      // The core's own reading of the document, after the edits have reached it.
      await page.evaluate(() => window.__ov.app.settled());
      // Unsaved in the core until its autosave comes round (every 3 s here; should it have come round
      // since the last key, it saved that key).
      const s0 = await core.call("doc_status");
      assert.ok(s0.unsaved === true || s0.last_saved_ms >= typedAt, JSON.stringify(s0));
      const states = new Set();
      // A slow core (a sanitizer build on a busy machine) answers a layout in many seconds, one call at a time.
      const end = Date.now() + 120000;
      let text = "";
      while (Date.now() < end) {
        text = await saveText(page);
        states.add(text);
        if (/^Saved \d\d:\d\d$/.test(text)) break;
        await new Promise((ok) => setTimeout(ok, 25));
      }
      assert.match(text, /^Saved \d\d:\d\d$/, [...states].join(" | "));
      const status = await core.call("doc_status");
      assert.equal(status.unsaved, false);
      const d = new Date(status.last_saved_ms);
      assert.equal(text, `Saved ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`);
      assert.ok(shell.commands().filter((c) => c === "doc_update").length >= 15, "one update per typed key at most, some per key at least");
      const snap = await core.call("doc_open");
      const editor = await page.evaluate(() => window.__ov.doc());
      const flat = JSON.stringify(editor);
      assert.ok(flat.includes(" typed by hand") && flat.includes("A new paragraph."));
      if (pmOfSnapshot) {
        const file = join(dir, "typed.snapshot");
        writeFileSync(file, snap);
        const run = spawnSync(pmOfSnapshot, [file], { encoding: "utf8", maxBuffer: 256 << 20 });
        assert.equal(run.status, 0, `pm_of_snapshot: ${run.stderr}`);
        assert.deepEqual(canonical(JSON.parse(run.stdout)), canonical(editor), "the core's document is the editor's");
      }
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await core.close();
    }
  });

  test("a Word file with tracked changes opens on its report, then its changes on the version the report names", { skip: !existsSync(redline) && "no NDA-Redline.docx in the shared data" }, async () => {
    const copy = join(dir, "NDA-Redline.docx");
    copyFileSync(redline, copy);
    const core = startPageCore({ doc: copy });
    try {
      const { page, shell } = await openOn(core);
      // The report is over the text first.
      await page.waitForSelector("dialog.ov-dialog[open]", { timeout: 180000 });
      assert.equal(await page.textContent("dialog.ov-dialog[open] h2"), "Opened from Word");
      assert.ok(existsSync(join(dir, "NDA-Redline.ovdoc")), "the import is a document beside the Word file");
      const reported = await core.call("versions_list");
      await page.waitForFunction(() => window.__ov?.review?.()?.baseline, null, { timeout: 20000 });
      const baseline = await page.evaluate(() => window.__ov.review().baseline);
      const named = reported.find((v) => v.id === baseline);
      assert.ok(named, `the baseline ${baseline} is one of the document's versions`);
      assert.match(await page.textContent("dialog.ov-dialog[open]"), new RegExp(named.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
      // Selecting a change is the review panels' part: the page hands the first one to its seam once the
      // report has been read.
      await page.evaluate(() => { window.selected = []; window.__ov.redline.select = async (c) => { window.selected.push(c); }; });
      await page.waitForFunction(() => (window.__ov.review()?.changes ?? []).length > 0, null, { timeout: 20000 });
      const compare = shell.calls.filter((c) => c.command === "doc_compare");
      assert.deepEqual(compare.map((c) => c.args), [{ from: baseline, spacing: false, quotes: false }]);
      await new Promise((ok) => setTimeout(ok, 200));
      assert.deepEqual(await page.evaluate(() => window.selected), [], "nothing is selected while the report is open");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.selected.length > 0);
      const first = await page.evaluate(() => {
        const changes = window.__ov.review().changes;
        const doc = window.__ov.view.state.doc;
        const at = new Map();
        doc.descendants((n, pos) => { if (n.attrs?.id) at.set(n.attrs.id, pos); });
        const placed = changes.filter((c) => c.new?.at && at.has(c.new.at.block));
        placed.sort((a, b) => at.get(a.new.at.block) - at.get(b.new.at.block) || (a.new.at.start ?? 0) - (b.new.at.start ?? 0));
        return { first: placed[0]?.id ?? null, selected: window.selected.map((c) => c.id), count: changes.length };
      });
      assert.ok(first.first, `a change with a place among ${first.count}`);
      assert.deepEqual(first.selected, [first.first]);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("ProseMirror")), true);
      assert.equal(await page.isVisible("#status .tracking"), true);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await core.close();
    }
  });
});

// Word files and PDFs opened as the program opens them, in a real browser, clicked and keyed as a person
// would: the page-core tool is started on a copy of a real file in a fresh folder, and the page's
// `doc_open` imports it through the real command layer; the import's report is answered once by
// `doc_imported`. Without the tool (OV_PAGE_CORE) or the shared data, nothing runs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { closeSite, openSite } from "./harness.mjs";
import { installShell } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

const tool = pageCoreTool();
// The shared test data, beside the repository unless OV_SHARED_DATA names it; never written to.
const DATA = process.env.OV_SHARED_DATA?.trim() || fileURLToPath(new URL("../../../../shared/data", import.meta.url));
const files = {
  pdf: `${DATA}/pdf/cuad-netgear-distributor-agreement.pdf`,
  nda: `${DATA}/docx/contracts/common-paper-mutual-nda.docx`,
  redline: `${DATA}/docx/contracts/NDA-Redline.docx`,
};
const missing = !tool ? "the page-core tool is not built (OV_PAGE_CORE)"
  : Object.values(files).some((f) => !existsSync(f)) && `the test data is not there (${DATA})`;

let site;

before(async () => {
  site = await openSite(() => {});
});
after(() => closeSite(site));

/** A page on the tool started on a copy of `file`: the page's own start-up imports it. */
async function openImported(file) {
  const core = startPageCore({ copyOf: file });
  const page = await site.browser.context.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.setViewportSize({ width: 1400, height: 900 });
  await installShell(page, async (command, args) => {
    if (command === "smoke" || command === "smoke_log" || command === "window_appearance" || command === "ui_scale") return null;
    return core.call(command, args);
  });
  await page.addInitScript(() => {
    if (sessionStorage.getItem("ov-test-stored")) return;
    sessionStorage.setItem("ov-test-stored", "1");
    localStorage.clear();
  });
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]", { timeout: 60000 });
  return {
    core, page, pageErrors,
    async close() {
      await page.close();
      await core.close();
    },
  };
}

async function waitFor(test, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await test()) return;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((ok) => setTimeout(ok, 50));
  }
}
const dialogText = (page) => page.textContent("dialog.ov-dialog[open]");
const closeReport = (page) => page.click("dialog.ov-dialog[open] button.primary");
const review = (page) => page.evaluate(() => {
  const r = window.__ov.review();
  return r ? { baseline: r.baseline, current: r.current, changes: r.changes.map((c) => ({ id: c.id, old: c.old?.text ?? "", new: c.new?.text ?? "" })) } : null;
});

describe("files opened as the program opens them, on the real core", { skip: missing }, () => {
  test("a PDF: its report, then its own pages in Original PDF mode from blob: URLs; the command switches to the live pages and back", async () => {
    const s = await openImported(files.pdf);
    try {
      await s.page.waitForSelector("dialog.ov-dialog[open]");
      assert.equal(await s.page.textContent("dialog.ov-dialog[open] h2"), "Opened from PDF");
      assert.match(await dialogText(s.page), /“cuad-netgear-distributor-agreement\.pdf” is now the document “cuad-netgear-distributor-agreement”/);
      await closeReport(s.page);
      const info = await s.core.call("original_pdf_info");
      assert.equal(info.name, "cuad-netgear-distributor-agreement.pdf");
      assert.ok(info.pages.length > 1, "the agreement has several pages");
      // Just opened from a PDF: the page view shows the original's pages at once.
      await s.page.waitForSelector("#pages .stack .page.original-page img[src^='blob:']", { timeout: 30000 });
      assert.equal(await s.page.textContent("#pages .pages-origin"), "Original: cuad-netgear-distributor-agreement.pdf");
      assert.equal(await s.page.getAttribute("#pages .pages-switch .pages-mode:text-is('Original PDF')", "aria-selected"), "true");
      assert.equal(await s.page.$$eval("#pages .stack .page.original-page", (p) => p.length), info.pages.length);
      // The first page's picture becomes the core's drawing of the original's first page (the live page's
      // picture shown before it is replaced).
      const drawn = await s.core.call("original_pdf_page_svg", { page: 0 });
      const want = typeof drawn === "string" ? drawn : new TextDecoder().decode(drawn);
      assert.match(want, /^(<\?xml[^>]*>\s*)?<svg/);
      const firstPicture = () => s.page.$eval("#pages .stack .page[data-page='0'] img", async (img) => (img.src.startsWith("blob:") ? (await fetch(img.src)).text() : ""));
      await waitFor(async () => (await firstPicture()) === want, 30000).catch(async () => {
        throw new Error(`the first page never showed the original's drawing (${(await firstPicture()).length} characters shown, ${want.length} drawn)`);
      });
      // The command goes to the live layout and back to the original.
      await s.page.evaluate(() => window.__ov.run("original_pdf"));
      await s.page.waitForSelector("#pages .stack .page:not(.original-page) img[src^='blob:']", { timeout: 30000 });
      assert.equal(await s.page.getAttribute("#pages .pages-switch .pages-mode:text-is('Live')", "aria-selected"), "true");
      await s.page.evaluate(() => window.__ov.run("original_pdf"));
      await s.page.waitForSelector("#pages .stack .page.original-page img[src^='blob:']", { timeout: 30000 });
      assert.equal(await s.page.$$eval("#pages .stack .page.original-page", (p) => p.length), info.pages.length);
      // So does a click on the mode's tab.
      await s.page.click("#pages .pages-switch .pages-mode:text-is('Live')");
      await s.page.waitForSelector("#pages .stack .page:not(.original-page)");
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("a Word file: the report is shown with its words, once, and Start Editing puts the cursor in the text", async () => {
    const s = await openImported(files.nda);
    try {
      await s.page.waitForSelector("dialog.ov-dialog[open]");
      assert.equal(await s.page.textContent("dialog.ov-dialog[open] h2"), "Opened from Word");
      const text = await dialogText(s.page);
      assert.match(text, /^Opened from Word“common-paper-mutual-nda\.docx” is now the document “common-paper-mutual-nda”, with .+\. The Word file is unchanged\./);
      assert.match(text, /The version “Imported from common-paper-mutual-nda\.docx” holds the text /);
      await closeReport(s.page);
      await s.page.waitForFunction(() => !document.querySelector("dialog.ov-dialog[open]"));
      assert.equal(await s.page.evaluate(() => document.activeElement.classList.contains("ProseMirror")), true);
      // The report is taken once.
      assert.equal(await s.core.call("doc_imported"), null);
      const versions = await s.core.call("versions_list");
      assert.ok(versions.some((v) => v.name === "Imported from common-paper-mutual-nda.docx"));
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("a Word file with tracked changes: its report, then its changes since the import's version; dates and periods by kind and in the ledger", async () => {
    const s = await openImported(files.redline);
    try {
      await s.page.waitForSelector("dialog.ov-dialog[open]");
      assert.equal(await s.page.textContent("dialog.ov-dialog[open] h2"), "Opened from Word");
      assert.match(await dialogText(s.page), /^Opened from Word“NDA-Redline\.docx” is now the document “NDA-Redline”/);
      assert.match(await dialogText(s.page), /The version “Imported from NDA-Redline\.docx” holds the text before the Word file's tracked changes/);
      const version = (await s.core.call("versions_list")).find((v) => v.name === "Imported from NDA-Redline.docx");
      assert.ok(version, "the import's version is there");
      await s.page.waitForFunction((id) => window.__ov.review?.()?.baseline === id && window.__ov.review().changes.length > 0, version.id);
      const before = await review(s.page);
      assert.equal(before.current, null, "nothing is selected while the report is open");
      await closeReport(s.page);
      // The first change in reading order is selected once the report closed.
      await s.page.waitForFunction(() => window.__ov.review().current !== null);
      const first = await s.page.evaluate(() => {
        const r = window.__ov.review(), doc = window.__ov.view.state.doc;
        const order = [];
        doc.descendants((n) => { if (n.attrs?.id) order.push(n.attrs.id); });
        const at = (c) => { const b = c.new?.at?.block ?? c.old?.at?.block; const i = order.indexOf(b); return [i < 0 ? Infinity : i, c.new?.at?.start ?? c.old?.at?.start ?? 0]; };
        const sorted = [...r.changes].sort((a, b) => { const x = at(a), y = at(b); return x[0] - y[0] || x[1] - y[1]; });
        return { current: r.current, first: sorted[0].id };
      });
      assert.equal(first.current, first.first);
      await s.page.waitForSelector("#status .tracking:not([hidden])");
      assert.match(await s.page.getAttribute("#status .tracking", "title"), /^Changes since “Imported from NDA-Redline\.docx”, /);
      // By kind: the date and the period land in money and dates; the ledger lists both.
      await s.page.keyboard.press("Control+Alt+4");
      await s.page.click("#side-changes .ch-mode:text-is('By kind')");
      await s.page.waitForSelector("#side-changes .ch-mode[aria-pressed=true]:text-is('By kind')");
      await s.page.waitForSelector("#side-changes .ch-money .ch-row");
      const money = await s.page.$$eval("#side-changes .ch-money .ch-row .ch-words", (ws) => ws.map((w) => [w.querySelector("del")?.textContent ?? "", w.querySelector("ins")?.textContent ?? ""]));
      // The date's words are replaced; the period is a deleted paragraph and an inserted one, as in the Word file.
      const rows = await s.page.$$eval("#side-changes .ch-money .ch-row", (rs) => rs.map((r) => r.querySelector(".ch-what").textContent + " | " + r.querySelector(".ch-words").textContent));
      for (const want of ["Replaced words | January 15 March 1", "Deleted paragraph | 1 year", "Inserted paragraph | 18 months"]) {
        assert.ok(rows.some((r) => r.trim() === want), `“${want}” is in Money and dates: ${JSON.stringify(rows)}`);
      }
      assert.ok(money.some(([d, i]) => d === "January 15" && i === "March 1"));
      assert.equal(await s.page.textContent("#side-changes .ch-money > summary .ch-group-name"), "Money and dates");
      const ledger = await s.page.$$eval("#side-changes .ch-readout", (ds) => {
        const d = ds.find((x) => x.querySelector("summary .ch-group-name")?.textContent === "Numbers and deadlines");
        return d ? [...d.querySelectorAll(".ch-line")].map((l) => [l.querySelector("del")?.textContent ?? "", l.querySelector("ins")?.textContent ?? ""]) : null;
      });
      assert.ok(ledger, "the ledger is there");
      for (const [was, now] of [["January 15, 2026", "March 1, 2026"], ["1 year", ""], ["", "18 months"]]) {
        assert.ok(ledger.some(([d, i]) => d === was && i === now), `the ledger lists “${was}” → “${now}”: ${JSON.stringify(ledger)}`);
      }
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });
});

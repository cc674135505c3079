// The page's commands in a real browser, typed and clicked as a person would: find and replace, the
// formatting controls and the relevance of commands, the ribbon, the palette and the shortcuts sheet,
// and the panels. A shell stood in by the test answers the core's commands from a script; its document is
// the page's own sample (the stand-in's command layer opens none), so no native tool is needed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSite, openSite } from "./harness.mjs";
import { installShell, status } from "./shell.mjs";

let site, errors = [];

before(async () => {
  site = await openSite((e) => errors.push(e));
});
after(() => closeSite(site));

/** The answers of a core whose command layer opens no document: the page edits its own sample. */
function core(over = {}) {
  const answers = {
    window_appearance: null, smoke: null, smoke_log: null, smoke_report: null, core_info: { version: "0.3.0", crates: [] },
    author: { peer: "4242", name: "Ann" }, doc_open: () => { throw "Command doc_open not found"; }, doc_status: status(),
    doc_imported: null, doc_templated: null, versions_list: [], agent_access: [], tracking_changed: null, doc_view: { issues: [] },
    layout: { generation: 1, pages: [], positions: {}, broken: [], warnings: [] }, menu_enabled: null, doc_source_name: null,
    original_pdf_info: null, doc_requested: null, ui_scale: null,
    ...over,
  };
  return (command, args) => {
    if (!(command in answers)) throw `Command ${command} not found`;
    const a = answers[command];
    return typeof a === "function" ? a(args) : a;
  };
}

/** A fresh page; `answer` stands in for the shell (none: a plain browser). */
async function open(answer = null, { width = 1320, height = 860, stored = {}, refuseStorage = false } = {}) {
  errors = [];
  const page = await site.browser.context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setViewportSize({ width, height });
  const shell = answer ? await installShell(page, answer) : null;
  await page.addInitScript(({ stored, refuseStorage }) => {
    if (!sessionStorage.getItem("ov-test-stored")) {
      sessionStorage.setItem("ov-test-stored", "1");
      localStorage.clear();
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    }
    if (refuseStorage) {
      Object.defineProperty(window, "localStorage", { get() { throw new DOMException("refused", "SecurityError"); } });
    }
  }, { stored, refuseStorage });
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]");
  return { page, shell };
}

const frames = (page, n = 2) => page.evaluate((n) => new Promise((ok) => {
  const step = (k) => (k ? requestAnimationFrame(() => step(k - 1)) : ok());
  step(n);
}), n);

/** Replaces the draft by paragraphs (texts, or [text, marks] runs) and clauses ({ title, id, paras }). */
async function setDoc(page, blocks) {
  await page.evaluate((blocks) => {
    const view = window.__ov.view;
    const schema = view.state.schema;
    let n = 0;
    const id = () => `01HX${String(n++).padStart(22, "0")}`;
    const run = (r) => (Array.isArray(r) ? { type: "text", text: r[0], marks: r[1].map((m) => ({ type: m })) } : { type: "text", text: r });
    const para = (p) => ({ type: "paragraph", attrs: { id: id(), style: "body" }, content: (Array.isArray(p) ? p : [p]).map(run) });
    const block = (b) => (typeof b === "object" && b.title !== undefined
      ? { type: "clause", attrs: { id: b.id ?? id() }, content: [{ type: "clause_heading", content: [{ type: "text", text: b.title }] }, ...b.paras.map(para)] }
      : para(b));
    const doc = schema.nodeFromJSON({ type: "doc", content: blocks.map(block) });
    const tr = view.state.tr.replaceWith(0, view.state.doc.content.size, doc.content);
    view.dispatch(tr.setMeta("addToHistory", false));
  }, blocks);
}

const text = (page) => page.evaluate(() => window.__ov.view.state.doc.textContent);
const count = (page) => page.textContent(".find-bar .find-count");
const noticeText = (page) => page.textContent(".notice .notice-text");

describe("find and replace", () => {
  test("Replace All over three matches, one locked: two replaced, one Undo restores both", async () => {
    const { page } = await open();
    await setDoc(page, ["The fee, and the fee.", { title: "Agreed", id: "01HX000000000000000000000Z", paras: ["The fee stays."] }]);
    await page.evaluate(() => window.__ov.view.dispatch(window.__ov.view.state.tr.setMeta(window.__ov.shownKey, { view: { locked: ["01HX000000000000000000000Z"] } })));
    await page.click(".ProseMirror p");
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("Control+Shift+H");
    await page.waitForSelector(".find-bar:not([hidden]) .replace-row:not([hidden])");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Find");
    await page.keyboard.type("fee");
    assert.equal(await count(page), "1 of 3");
    assert.equal(await page.locator(".ProseMirror .find-hit").count(), 3);
    await page.click(".find-bar .find-replace");
    await page.keyboard.type("price");
    await page.keyboard.press("Alt+Enter");
    assert.equal(await noticeText(page), "Replaced 2 matches. 1 match in clauses locked as agreed is left as it is. One Undo puts them all back.");
    assert.equal(await text(page), "The price, and the price.AgreedThe fee stays.");
    assert.equal(await count(page), "1");
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden(".find-bar"), true);
    assert.equal(await page.locator(".ProseMirror .find-hit").count(), 0);
    await page.keyboard.press("Control+z");
    assert.equal(await text(page), "The fee, and the fee.AgreedThe fee stays.");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("over 20,000 matches: the count stops at 10,000+, 600 marked, Replace All replaces every one in one Undo", async () => {
    const { page } = await open();
    await setDoc(page, Array.from({ length: 200 }, (_, i) => `Row ${i}: ` + "ab ".repeat(110)));
    await page.click(".ProseMirror p");
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("Control+f");
    await page.keyboard.type("ab");
    assert.equal(await count(page), `1 of ${(10000).toLocaleString("en-US")}+`);
    assert.equal(await page.evaluate(() => document.querySelectorAll(".ProseMirror .find-hit").length), 600);
    assert.equal(await page.evaluate(() => document.querySelectorAll(".find-map .find-tick").length), 400);
    // Scrolling far down (within the first 10,000) marks the matches near the screen.
    await page.evaluate(() => { const e = document.getElementById("editor"); e.scrollTop = e.scrollHeight * 0.35; });
    await frames(page, 4);
    const near = await page.evaluate(() => {
      const box = document.getElementById("editor").getBoundingClientRect();
      return [...document.querySelectorAll(".ProseMirror .find-hit")].some((e) => {
        const r = e.getBoundingClientRect();
        return r.top >= box.top && r.bottom <= box.bottom;
      });
    });
    assert.ok(near, "hits on screen are marked");
    await page.keyboard.press("Control+Shift+H");
    await page.keyboard.type("c");
    await page.keyboard.press("Alt+Enter");
    assert.equal(await noticeText(page), `Replaced ${(22000).toLocaleString("en-US")} matches. One Undo puts them all back.`);
    assert.ok(!(await text(page)).includes("ab"));
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+z");
    assert.equal((await text(page)).split("ab").length - 1, 22000);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a bold word stays bold, an empty text deletes, and a long selection is not the query", async () => {
    const { page } = await open();
    await setDoc(page, [["pay ", ["Buyer", ["strong"]], " now, Buyer"], "x".repeat(201)]);
    // A selection of 201 characters does not become the query.
    await page.evaluate(() => {
      const v = window.__ov.view, d = v.state.doc;
      const start = d.child(0).nodeSize + 1;
      v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(d, start, start + 201)));
    });
    await page.keyboard.press("Control+f");
    assert.equal(await page.inputValue(".find-bar .find-query"), "");
    await page.keyboard.type("buyer");
    await page.click(".find-bar .find-toggle");
    await page.fill(".find-bar .find-replace", "Seller");
    await page.keyboard.press("Enter");
    const first = await page.evaluate(() => window.__ov.view.state.doc.child(0).toJSON());
    assert.deepEqual(first.content.map((r) => [r.text, (r.marks ?? []).map((m) => m.type)]), [["pay ", []], ["Seller", ["strong"]], [" now, Buyer", []]]);
    await page.fill(".find-bar .find-replace", "");
    await page.keyboard.press("Alt+Enter");
    assert.equal(await noticeText(page), "Replaced 1 match. One Undo puts them all back.");
    assert.equal(await page.evaluate(() => window.__ov.view.state.doc.child(0).textContent), "pay Seller now, ");
    await page.click(".find-bar .find-query");
    await page.fill(".find-bar .find-query", "nothing here");
    assert.equal(await count(page), "No matches");
    assert.ok(await page.evaluate(() => document.querySelector(".find-bar").classList.contains("none")));
    // The bar's controls are named, its options toggles.
    const named = await page.evaluate(() => [...document.querySelectorAll(".find-bar button, .find-bar input")].every((e) => (e.getAttribute("aria-label") ?? e.textContent).trim()));
    assert.ok(named);
    await page.click(".find-bar .find-option >> text=Aa");
    assert.equal(await page.getAttribute(".find-bar .find-option >> text=Aa", "aria-pressed"), "true");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".find-bar [title]")].map((e) => e.title)), [
      "Replace (Ctrl+Shift+H)", "Find", "Match case", "Whole words only", "Previous match (Ctrl+Shift+G)", "Next match (Ctrl+G)", "Close (Esc)",
      "Replace with", "Replace this match and go to the next (Return)", "Replace every match (Alt+Enter)",
    ]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

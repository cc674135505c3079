// A 300-page contract opened as from the core (a replica that imports the core's snapshot) behaves as the
// short agreement does: the first screens are drawn at once and the rest in slices, while typing, Enter,
// Backspace across a block boundary, pasting, undo, find and Ctrl+A work on the whole document, the
// editor's document equal to the replica's after each; clauses scrolled into view show their own text.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { closeSite, openSite } from "./harness.mjs";

const pmOfSnapshot = process.env.OV_PM_OF_SNAPSHOT?.trim() || null;

// The most matches find keeps (services/find.ts).
const MAX_MATCHES = 10_000;

let site, page, errors = [], dir;
let files = 0;

before(async () => {
  site = await openSite((e) => errors.push(e));
  ({ dir, page } = site);
  await page.setViewportSize({ width: 1500, height: 800 });
});

after(() => closeSite(site));

/** Lets the browser draw (and the view build what came into view). */
const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))));

/** The editor's document is the one the replica holds. */
async function sameAsReplica(what) {
  const same = await page.evaluate(() => window.ovTest.docFromReplica(window.ed.replica, window.ov.view.state.schema).eq(window.ov.view.state.doc));
  assert.equal(same, true, `${what}: the replica holds the editor's document`);
}

/** The core reads the page's replica (when it is the CRDT library's) as the editor's document. */
async function compareWithCore() {
  if (!pmOfSnapshot) return;
  const got = await page.evaluate(() => window.ovSnapshot());
  if (!got) return;
  const file = join(dir, `snapshot-${++files}.bin`);
  writeFileSync(file, Buffer.from(got, "base64"));
  const run = spawnSync(pmOfSnapshot, [file], { encoding: "utf8", maxBuffer: 256 << 20 });
  assert.equal(run.status, 0, `pm_of_snapshot: ${run.stderr}`);
  const same = await page.evaluate((core) => window.ov.view.state.schema.nodeFromJSON(JSON.parse(core)).eq(window.ov.view.state.doc), run.stdout);
  assert.equal(same, true, "the core reads the replica as the editor's document");
}

/**
 * The top-level clauses on screen: whether each is drawn (not left for later) and whether its drawing holds
 * its node's text.
 */
const onScreen = () => page.evaluate(() => {
  const { view } = window.ov;
  const box = document.getElementById("editor").getBoundingClientRect();
  const byId = new Map();
  view.state.doc.forEach((n) => byId.set(n.attrs.id, n));
  return [...view.dom.querySelectorAll(":scope > section.clause")].filter((el) => {
    const r = el.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  }).map((el) => {
    // Every text of the clause in its drawing, in order (references and numbers add their own).
    const shown = el.textContent;
    let at = 0, text = true;
    byId.get(el.getAttribute("data-id"))?.descendants((n) => {
      if (!n.isText) return true;
      const i = shown.indexOf(n.text, at);
      if (i < 0) text = false;
      else at = i + n.text.length;
      return false;
    });
    return { id: el.getAttribute("data-id"), built: !el.classList.contains("ov-unbuilt"), text };
  });
});

/** The position in the middle of the body paragraph at `at` (0..1) of the document's clause paragraphs. */
const paragraphAt = (at) => page.evaluate((at) => {
  const doc = window.ov.view.state.doc;
  const paras = [];
  doc.descendants((n, pos, parent) => {
    if (n.type.name === "paragraph" && parent.type.name === "clause" && n.textContent.length > 20) paras.push({ pos, n });
    return n.type.name !== "paragraph";
  });
  const { pos, n } = paras[Math.min(paras.length - 1, Math.floor(paras.length * at))];
  const space = n.textContent.indexOf(" ", Math.floor(n.textContent.length / 2));
  return pos + 1 + (space >= 0 ? space + 1 : 0);
}, at);

const setCursor = (pos) => page.evaluate((pos) => {
  const { view, TextSelection } = window.ov;
  view.focus();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)).scrollIntoView());
}, pos);

const docJson = () => page.evaluate(() => JSON.stringify(window.ov.view.state.doc.toJSON()));
const selection = () => page.evaluate(() => ({ from: window.ov.view.state.selection.from, to: window.ov.view.state.selection.to }));

const CASES = [
  { name: "the short agreement", clauses: 0 },
  // About a million characters, as many as the generated 300-page contract.
  { name: "a 300-page contract", clauses: 800 },
];

describe("a long contract opened from the core", () => {
  for (const { name, clauses } of CASES) {
    test(`${name}: editing and find behave the same, the replica holding the editor's document after each`, async () => {
      errors = [];
      await page.goto(site.url + "replica.html");
      await page.waitForSelector("body[data-ready]");
      const opened = await page.evaluate(async (clauses) => {
        await window.startWithCore(clauses);
        const { view } = window.ov;
        const left = window.ovTest.building(view).left();
        // The scroll bar stands for the whole document from the start.
        const editor = document.getElementById("editor");
        return { left, blocks: view.state.doc.childCount, height: editor.scrollHeight, screen: editor.clientHeight };
      }, clauses);
      if (clauses) {
        assert.ok(opened.left > opened.blocks / 2, `most clauses are left to later (${opened.left} of ${opened.blocks})`);
        assert.ok(opened.height > 50 * opened.screen, `the document's height is estimated from the start (${opened.height} px)`);
      } else assert.equal(opened.left, 0, "a short document is drawn at once");
      await sameAsReplica("as opened");

      // Clauses scrolled into view while the rest is still being built show their own text.
      for (const at of [0.5, 0.9, 0.25]) {
        await page.evaluate((at) => { const e = document.getElementById("editor"); e.scrollTop = e.scrollHeight * at; }, at);
        await frames();
        await frames();
        const shown = await onScreen();
        assert.ok(shown.length > 0);
        assert.deepEqual(shown.filter((c) => !c.built || !c.text), [], `scrolled to ${at * 100} %: every clause on screen drawn with its text`);
      }

      // Typing in the middle of the document, far from what was drawn first.
      await setCursor(await paragraphAt(0.5));
      await page.keyboard.type("Quick brown ");
      await frames();
      assert.equal(await page.evaluate(() => window.ov.view.state.doc.textContent.split("Quick brown ").length), 2);
      await sameAsReplica("typed");
      const typed = await docJson();

      // Enter splits the paragraph; Backspace at the start of the new one joins them again.
      const blocks = () => page.evaluate(() => { let n = 0; window.ov.view.state.doc.descendants((x) => { if (x.isTextblock) n++; }); return n; });
      const count = await blocks();
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("Enter");
      assert.equal(await blocks(), count + 1);
      assert.equal(await page.evaluate(() => window.ov.view.state.selection.$from.parentOffset), 0);
      await sameAsReplica("Enter");
      await page.keyboard.press("Backspace");
      assert.equal(await blocks(), count);
      assert.ok(await docJson() === typed, "Backspace across the block boundary joined the paragraphs back");
      await sameAsReplica("Backspace");

      // Pasting, after a pause (so the paste is an undo step of its own), and undoing the paste.
      await page.waitForTimeout(600);
      await page.evaluate(() => {
        const dt = new DataTransfer();
        dt.setData("text/plain", "pasted words");
        window.ov.view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      });
      assert.ok(await page.evaluate(() => window.ov.view.state.selection.$from.parent.textContent.includes("Quick brownpasted words ")));
      await sameAsReplica("pasted");
      await page.keyboard.press("Control+z");
      await frames();
      assert.ok(await docJson() === typed, "undo took the paste back");
      await sameAsReplica("undone");

      // Find sees every block, drawn or not: the typed words and a word of every clause.
      const found = await page.evaluate(() => {
        const v = window.ov.view;
        const { findKey } = window.ovTest;
        const count = (q) => {
          v.dispatch(v.state.tr.setMeta(findKey, { query: q, current: 0 }));
          return findKey.getState(v.state).matches.length;
        };
        const text = v.state.doc.textBetween(0, v.state.doc.content.size, "\n", "\n");
        const word = text.includes("Nothing in this clause") ? "Nothing in this clause" : "Agreement";
        // Find ignores case.
        const r = { quick: count("Quick brown"), word: count(word), want: text.toLowerCase().split(word.toLowerCase()).length - 1 };
        v.dispatch(v.state.tr.setMeta(findKey, { query: "", current: 0 }));
        return r;
      });
      assert.equal(found.quick, 1);
      assert.equal(found.word, Math.min(found.want, MAX_MATCHES), "every match found");

      // Ctrl+A selects the whole document.
      await page.keyboard.press("Control+a");
      const all = await selection();
      assert.deepEqual(all, { from: 0, to: await page.evaluate(() => window.ov.view.state.doc.content.size) });

      // Every block is drawn in the end; the end of the document shows its last clause.
      await page.evaluate(() => window.ovTest.building(window.ov.view).done);
      assert.equal(await page.evaluate(() => window.ov.view.dom.querySelectorAll(".ov-unbuilt").length), 0);
      await page.keyboard.press("Control+End");
      await frames();
      const end = await onScreen();
      assert.ok(end.length > 0 && end.every((c) => c.built && c.text), "the last clauses drawn with their text");
      const shots = process.env.OV_TEST_SHOTS?.trim();
      if (shots && clauses) {
        mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: join(shots, "long-contract-end.png") });
      }
      await page.keyboard.type(" the end");
      await sameAsReplica("typed at the end");
      await compareWithCore();
      assert.deepEqual(errors, []);
    });
  }
});

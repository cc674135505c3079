// Side by side and clause history in a real browser, on the real command layer (the page-core tool):
// the version compared with, read only beside the draft and scrolling with it; a clause's text through
// the saved versions. Keys, clicks and the wheel as a person would use them.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { closeSite, openSite } from "./harness.mjs";
import { installShell, lastNotice } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

const tool = pageCoreTool();
const here = dirname(fileURLToPath(import.meta.url));
const shared = process.env.OV_SHARED_DATA?.trim() || join(here, "../../../../shared/data");
const csa = join(shared, "docx/contracts/common-paper-csa-with-sla.docx");
let site;
const siteErrors = [];

before(async () => {
  site = await openSite((e) => siteErrors.push(e));
});
after(() => closeSite(site));

/** A page on a fresh core's document (or one the core opens from `copyOf`); `versions` are saved first. */
async function openOnCore({ versions = [], copyOf, refuse = null } = {}) {
  const core = startPageCore(copyOf ? { copyOf } : {});
  for (const name of versions) {
    await core.call("version_create", { name });
    await new Promise((ok) => setTimeout(ok, 5));
  }
  const page = await site.browser.context.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.setViewportSize({ width: 1400, height: 900 });
  const shell = await installShell(page, async (command, args) => {
    if (command === "smoke" || command === "smoke_log" || command === "window_appearance" || command === "ui_scale") return null;
    if (command === "doc_open" && !copyOf) return core.snapshot();
    if (command === refuse) throw "the version's record does not read";
    return core.call(command, args);
  });
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]", { timeout: 180000 });
  return {
    core, page, shell, pageErrors,
    reads: () => shell.calls.filter((c) => c.command === "version_doc").map((c) => c.args.id),
    async close() {
      await page.close();
      await core.close();
    },
  };
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

async function startTracking(page) {
  await page.click(".ProseMirror p");
  await page.keyboard.press("Control+Shift+T");
  await lastNotice(page, /^Tracking changes: what you change from now on shows in the text/);
  await page.waitForFunction(() => window.__ov.review()?.counted === true);
}
async function counted(page, n) {
  await page.waitForFunction((n) => {
    const r = window.__ov.review();
    return r?.counted && r.changes.length >= n;
  }, n, { timeout: 60000 });
}
/** The pane shown, with its heading. */
async function paneShown(page) {
  await page.waitForSelector("#beside:not([hidden]) .ProseMirror", { timeout: 60000 });
  return page.textContent("#beside .beside-name");
}

/** A pane's scroll position, its reading line and the id of the block at that line. */
const paneAt = (page, which) => page.evaluate((which) => {
  const scroller = document.getElementById(which === "draft" ? "editor" : "beside");
  const root = scroller.querySelector(".ProseMirror");
  const s = scroller.scrollTop, line = s + Math.min(s, scroller.clientHeight / 3);
  const origin = scroller.getBoundingClientRect().top - s;
  let id = null, top = 0;
  for (const e of root.querySelectorAll("section.clause[data-id], p[data-id], li[data-id], tr[data-id]")) {
    if (e.closest(".footnote")) continue;
    const t = e.getBoundingClientRect().top - origin;
    if (t <= line) { id = e.getAttribute("data-id"); top = t; }
  }
  return { scrollTop: s, line, id, into: line - top };
}, which);

/** Where a block stands in a pane's content, and its height. */
const blockIn = (page, which, id) => page.evaluate(([which, id]) => {
  const scroller = document.getElementById(which === "draft" ? "editor" : "beside");
  const e = scroller.querySelector(`.ProseMirror [data-id="${id}"]`);
  const r = e.getBoundingClientRect();
  return { top: r.top - scroller.getBoundingClientRect().top + scroller.scrollTop, height: r.height, visible: scroller.clientHeight };
}, [which, id]);

/**
 * Turns the wheel over a pane until its reading line stands at `line` (a number, or a function read again
 * each turn, since clauses built above as they come near move what is below), then waits for the other pane.
 */
async function wheelTo(page, which, line) {
  const box = await page.locator(which === "draft" ? "#editor" : "#beside").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 40; i++) {
    const now = await paneAt(page, which);
    const d = (typeof line === "function" ? await line() : line) - now.line;
    if (Math.abs(d) < 4) break;
    // Past the first third of a screen the reading line moves with the scroll position.
    await page.mouse.wheel(0, now.scrollTop + d < (box.height / 3) ? d / 2 : d);
    await settle(page);
  }
  await settle(page);
}
/** Waits until neither pane has scrolled for a few frames. */
async function settle(page) {
  await page.evaluate(() => new Promise((ok) => {
    const a = document.getElementById("editor"), b = document.getElementById("beside");
    let last = "", same = 0;
    const tick = () => {
      const now = `${a.scrollTop}/${b.scrollTop}`;
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= 4) ok();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }));
}

/** Puts a clause of many paragraphs into the draft after the top-level block `afterId` (set-up, through the editor). */
async function insertLongClause(page, afterId, paragraphs) {
  return page.evaluate(([afterId, paragraphs]) => {
    const view = window.__ov.view;
    const schema = view.state.schema;
    let at = -1;
    view.state.doc.forEach((n, pos) => { if (n.attrs.id === afterId) at = pos + n.nodeSize; });
    const paras = Array.from({ length: paragraphs }, (_, i) => schema.nodes.paragraph.create({ style: "body" }, schema.text(`Inserted paragraph ${i + 1} of the new clause, long enough to run over a line or two in a pane half the window wide.`)));
    const clause = schema.nodes.clause.create(null, [schema.nodes.clause_heading.create(null, schema.text("Inserted clause")), ...paras]);
    view.dispatch(view.state.tr.insert(at, clause));
    let id = null;
    view.state.doc.forEach((n, pos) => { if (pos === at) id = n.attrs.id; });
    return id;
  }, [afterId, paragraphs]);
}
const topLevel = (page) => page.evaluate(() => {
  const out = [];
  window.__ov.view.state.doc.forEach((n) => out.push({ id: n.attrs.id, type: n.type.name }));
  return out;
});

describe("side by side on the real core", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("no baseline: the notice and the chooser focused; choosing a version shows it read only; Ctrl+Alt+B again closes it", async () => {
    const s = await openOnCore({ versions: ["First draft"] });
    try {
      await s.page.click(".ProseMirror p");
      await s.page.keyboard.press("Control+Alt+B");
      await lastNotice(s.page, /^Choose the version to show beside the draft\.$/);
      await s.page.waitForFunction(() => document.activeElement?.matches("#side-changes select"));
      assert.equal(await s.page.isVisible("#side-changes"), true);
      const version = (await s.core.call("versions_list")).find((v) => v.name === "First draft");
      await s.page.selectOption("#side-changes select", version.id);
      const heading = await paneShown(s.page);
      assert.match(heading, /^First draft, /);
      const pane = await s.page.evaluate(() => {
        const pm = document.querySelector("#beside .ProseMirror");
        return {
          body: document.body.classList.contains("side-by-side"), editable: pm.getAttribute("contenteditable"), spell: pm.getAttribute("spellcheck"),
          label: pm.getAttribute("aria-label"), title: document.querySelector("#beside .beside-head").title,
          pressed: [...document.querySelectorAll('[data-cmd="side_by_side"][aria-pressed]')].map((b) => b.getAttribute("aria-pressed")),
          close: document.querySelector("#beside .beside-close").title, text: pm.textContent.slice(0, 40),
        };
      });
      assert.deepEqual({ ...pane, text: undefined }, {
        body: true, editable: "false", spell: "false", label: `${heading}, read only`, title: `${heading}: as it read then. Read only.`,
        pressed: pane.pressed.map(() => "true"), close: "Back to the draft alone", text: undefined,
      });
      assert.equal(pane.text, await s.page.evaluate(() => window.__ov.view.dom.textContent.slice(0, 40)));
      // Typing in the pane changes nothing.
      await s.page.click("#beside .ProseMirror p");
      await s.page.keyboard.type("xyz");
      assert.doesNotMatch(await s.page.textContent("#beside .ProseMirror"), /xyz/);
      // Asking for the page view in a wide window ends side by side first, and the page view shows.
      await s.page.click('#toolbar [data-cmd="toggle_pages"]');
      await s.page.waitForSelector("#beside[hidden]", { state: "attached" });
      assert.equal(await s.page.evaluate(() => document.body.classList.contains("side-by-side")), false);
      assert.equal(await s.page.isVisible("#pages"), true);
      // Again, with the baseline chosen: the version shows at once, read from what was read before.
      await s.page.click(".ProseMirror p");
      await s.page.keyboard.press("Control+Alt+B");
      assert.equal(await paneShown(s.page), heading);
      assert.equal(await s.page.isVisible("#pages"), false, "the page view steps aside");
      await s.page.click(".ProseMirror p");
      await s.page.keyboard.press("Control+Alt+B");
      await s.page.waitForSelector("#beside[hidden]", { state: "attached" });
      assert.equal(await s.page.evaluate(() => document.body.classList.contains("side-by-side")), false);
      assert.equal(await s.page.evaluate(() => document.activeElement.classList.contains("ProseMirror") && !document.activeElement.closest("#beside")), true);
      assert.deepEqual(s.reads(), [version.id]);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("a version that cannot be read: the notice, and side by side ends", async () => {
    const s = await openOnCore({ versions: ["First draft"], refuse: "version_doc" });
    try {
      await s.page.click(".ProseMirror p");
      await s.page.keyboard.press("Control+Alt+B");
      await s.page.waitForFunction(() => document.activeElement?.matches("#side-changes select"));
      const version = (await s.core.call("versions_list")).find((v) => v.name === "First draft");
      await s.page.selectOption("#side-changes select", version.id);
      await lastNotice(s.page, /(^|: )The version could not be read: the version's record does not read$/);
      await s.page.waitForFunction(() => [...document.querySelectorAll('[data-cmd="side_by_side"][aria-pressed]')].every((b) => b.getAttribute("aria-pressed") === "false"));
      assert.equal(await s.page.isHidden("#beside"), true);
      assert.equal(await s.page.evaluate(() => document.body.classList.contains("side-by-side")), false);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("the old side is marked, a click on a mark goes to the change; another version chosen follows; stopping tracking closes it", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      // Take out "Stock " from the title: the pane strikes it.
      await s.page.click(".ProseMirror p");
      await s.page.keyboard.press("Home");
      for (let i = 0; i < 6; i++) await s.page.keyboard.press("Shift+ArrowRight");
      await s.page.keyboard.press("Backspace");
      await counted(s.page, 1);
      await s.page.keyboard.press("Control+Alt+B");
      assert.match(await paneShown(s.page), /^Before tracked changes, /);
      await s.page.waitForSelector("#beside .rl-gone");
      assert.equal(await s.page.textContent("#beside .rl-gone"), "Stock ");
      assert.match(await s.page.getAttribute("#beside .rl-gone", "title"), /^Changed since/);
      const change = await s.page.getAttribute("#beside .rl-gone", "data-change");
      await s.page.click(".ProseMirror p >> nth=3");
      await s.page.click("#beside .rl-gone");
      await s.page.waitForFunction((c) => window.__ov.review().current === c, change);
      assert.equal(await s.page.evaluate(() => document.activeElement.classList.contains("ProseMirror") && !document.activeElement.closest("#beside")), true);
      await s.page.waitForSelector("#beside .rl-gone.rl-current");
      // Another version, chosen in the Changes list, shows in the pane.
      await s.page.click(".ProseMirror p >> nth=2");
      await s.page.keyboard.press("Control+Shift+S");
      await s.page.waitForSelector("dialog.ov-dialog[open] input[type=text]");
      await s.page.fill("dialog.ov-dialog[open] input[type=text]", "Second round");
      await s.page.keyboard.press("Enter");
      await lastNotice(s.page, /^Saved version “Second round”/);
      const second = (await s.core.call("versions_list")).find((v) => v.name === "Second round");
      await s.page.keyboard.press("Control+Alt+4");
      await s.page.waitForFunction((id) => [...document.querySelectorAll("#side-changes select option")].some((o) => o.value === id), second.id);
      await s.page.selectOption("#side-changes select", second.id);
      await s.page.waitForFunction(() => /^Second round, /.test(document.querySelector("#beside .beside-name")?.textContent ?? ""), null, { timeout: 60000 });
      assert.equal(await s.page.$("#beside .rl-gone"), null, "nothing changed since the second version");
      assert.match(await s.page.textContent("#beside .ProseMirror p"), /^Purchase Agreement/);
      // Stopping tracking closes the pane.
      await s.page.click(".ProseMirror p >> nth=2");
      await s.page.keyboard.press("Control+Shift+T");
      await lastNotice(s.page, /^Tracking stopped\.$/);
      await s.page.waitForSelector("#beside[hidden]", { state: "attached" });
      assert.equal(await s.page.evaluate(() => document.body.classList.contains("side-by-side")), false);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("an inserted clause keeps the version pane still until both meet at the next clause", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      const blocks = await topLevel(s.page);
      const clauses = blocks.filter((b) => b.type === "clause");
      const inserted = await insertLongClause(s.page, clauses[1].id, 30);
      const next = clauses[2].id;
      await counted(s.page, 1);
      await s.page.keyboard.press("Control+Alt+B");
      await paneShown(s.page);
      await settle(s.page);
      const box = await blockIn(s.page, "draft", inserted);
      assert.ok(box.height > 1500, `the inserted clause is tall (${box.height} px)`);
      // The version's reading line stays in the same place of its text (a clause built meanwhile above it
      // may change the scroll position that takes), but for the few pixels between the clauses beside it.
      const still = [];
      for (const f of [0.15, 0.5, 0.85]) {
        await wheelTo(s.page, "draft", async () => {
          const now = await blockIn(s.page, "draft", inserted);
          return now.top + f * now.height;
        });
        const d = await paneAt(s.page, "draft"), at = await blockIn(s.page, "draft", inserted);
        assert.ok(d.line > at.top && d.line < at.top + at.height, `the draft's reading line is inside the inserted clause: ${JSON.stringify([d, at])}`);
        still.push(await paneAt(s.page, "version"));
      }
      const into = still.map((x) => x.into);
      assert.deepEqual(still.map((x) => x.id), still.map(() => still[0].id), JSON.stringify(still));
      assert.ok(Math.max(...into) - Math.min(...into) <= 24, `the version pane stays still: ${JSON.stringify(still)} while the draft moved ${0.7 * box.height} px`);
      await wheelTo(s.page, "draft", async () => (await blockIn(s.page, "draft", next)).top + 40);
      const [d, v] = [await paneAt(s.page, "draft"), await paneAt(s.page, "version")];
      assert.equal(v.id, d.id, "both reading lines in the same block");
      assert.ok(Math.abs(v.into - d.into) < 12, `level: ${d.into} and ${v.into} px into it`);
      assert.notEqual(v.id, still[0].id, "the version pane moved on once the draft reached the next clause");
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("a paragraph only the version has is passed over; scrolling the version pane moves the draft and not back", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      // Take out a whole paragraph of the first definitions.
      const gone = await s.page.evaluate(() => {
        const view = window.__ov.view;
        let found = null;
        view.state.doc.descendants((n, pos) => {
          if (found || n.type.name !== "paragraph" || !n.textContent.startsWith("\"Business Day\"")) return !found;
          found = { id: n.attrs.id, pos, size: n.nodeSize };
          return false;
        });
        return found;
      });
      const neighbours = await s.page.evaluate((id) => {
        const e = document.querySelector(`#editor [data-id="${id}"]`);
        return { before: e.previousElementSibling.getAttribute("data-id"), after: e.nextElementSibling.getAttribute("data-id") };
      }, gone.id);
      // From the end of the paragraph before to the end of this one, then Backspace.
      await s.page.click(`#editor [data-id="${gone.id}"]`);
      await s.page.evaluate((g) => {
        const view = window.__ov.view;
        view.dispatch(view.state.tr.setSelection(window.__ov.TextSelection.create(view.state.doc, g.pos - 1, g.pos + g.size - 1)));
      }, gone);
      await s.page.keyboard.press("Backspace");
      await s.page.waitForFunction((id) => !document.querySelector(`#editor [data-id="${id}"]`), gone.id);
      await counted(s.page, 1);
      await s.page.keyboard.press("Control+Alt+B");
      await paneShown(s.page);
      // The draft's reading line from the paragraph before to the one after: the version's passes the
      // taken-out paragraph by.
      await wheelTo(s.page, "draft", async () => {
        const prev = await blockIn(s.page, "draft", neighbours.before);
        return prev.top + prev.height - 6;
      });
      assert.equal((await paneAt(s.page, "version")).id, neighbours.before);
      await wheelTo(s.page, "draft", async () => (await blockIn(s.page, "draft", neighbours.after)).top + 6);
      assert.equal((await paneAt(s.page, "draft")).id, neighbours.after);
      assert.equal((await paneAt(s.page, "version")).id, neighbours.after, "the taken-out paragraph is passed over");
      // The wheel over the version pane: the draft follows, and its answering scroll leaves the version where the wheel put it.
      const box = await s.page.locator("#beside").boundingBox();
      await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const draftBefore = (await paneAt(s.page, "draft")).scrollTop;
      await s.page.mouse.wheel(0, 400);
      await settle(s.page);
      const versionAfter = (await paneAt(s.page, "version")).scrollTop;
      const draftAfter = (await paneAt(s.page, "draft")).scrollTop;
      assert.ok(draftAfter > draftBefore + 200, `the draft followed: ${draftBefore} → ${draftAfter}`);
      await new Promise((ok) => setTimeout(ok, 300));
      await settle(s.page);
      assert.equal((await paneAt(s.page, "version")).scrollTop, versionAfter, "the version pane was not moved back");
      const [d, v] = [await paneAt(s.page, "draft"), await paneAt(s.page, "version")];
      assert.equal(d.id, v.id);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });
});

describe("clause history on the real core", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  /** Runs Clause History from the palette. */
  async function history(page) {
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    await page.keyboard.type("Clause History");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog.ov-dialog[open] .clause-history", { timeout: 60000 });
  }
  const rows = (page) => page.$$eval("dialog.ov-dialog[open] .hist-row", (xs) => xs.map((x) => ({
    name: x.querySelector(".hist-name").textContent, body: x.querySelector(".hist-body")?.textContent ?? "",
    compare: x.querySelector(".hist-compare")?.title ?? null, del: [...x.querySelectorAll("del")].map((d) => d.textContent), ins: [...x.querySelectorAll("ins")].map((d) => d.textContent),
  })));

  test("no versions: the notice; the cursor outside every clause: the notice", async () => {
    const s = await openOnCore();
    try {
      await s.page.click(`#editor [data-id="01M7NZ810049FC0YMSA1KP2MV9"]`);
      await s.page.evaluate(() => window.__ov.run("clause_history"));
      await lastNotice(s.page, /^A clause's history starts with the first version saved \(File › Save Version…\)\.$/);
      await s.page.click(".ProseMirror > p");
      await s.page.evaluate(() => window.__ov.run("clause_history"));
      await lastNotice(s.page, /^Put the cursor in a clause to see its history\.$/);
      assert.equal(await s.page.$("dialog.ov-dialog[open]"), null);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("each version read once with side by side open; the history's rows; Compare sets the baseline and opens the Changes tab", async () => {
    const s = await openOnCore({ versions: ["Round 1"] });
    try {
      // Round 2: the Definitions' first paragraph changed; Round 3 left it; now it changes again.
      const para = "01M7NZ810049FC0YMSA1KP2MV9";
      await s.page.click(`#editor [data-id="${para}"]`);
      await s.page.keyboard.press("End");
      await s.page.keyboard.type(" Round two words.");
      await s.page.evaluate(() => window.__ov.app.settled());
      await s.core.call("version_create", { name: "Round 2" });
      await new Promise((ok) => setTimeout(ok, 5));
      await s.core.call("version_create", { name: "Round 3" });
      await startTracking(s.page);
      await s.page.click(`#editor [data-id="${para}"]`);
      await s.page.keyboard.press("End");
      await s.page.keyboard.type(" Now.");
      await counted(s.page, 1);
      await s.page.keyboard.press("Control+Alt+B");
      await paneShown(s.page);
      await s.page.click(`#editor [data-id="${para}"]`);
      await history(s.page);
      assert.equal(await s.page.textContent("dialog.ov-dialog[open] h2"), "History of clause 1.1 (Definitions)");
      assert.equal(await s.page.textContent("dialog.ov-dialog[open] .hist-summary"), "Changed in 2 of 5 steps");
      const got = await rows(s.page);
      assert.deepEqual(got.map((r) => r.name), ["Round 1", "Round 2", "Unchanged in “Round 3” and “Before tracked changes”", "Now"]);
      assert.deepEqual([got[1].ins, got[3].ins], [["Round two words."], ["Now."]]);
      assert.deepEqual(got.map((r) => r.compare), ["Show the changes since “Round 1” in the text", "Show the changes since “Round 2” in the text", "Show the changes since “Before tracked changes” in the text", null]);
      const versions = await s.core.call("versions_list");
      const reads = s.reads();
      assert.deepEqual([...reads].sort(), versions.map((v) => v.id).sort(), "each version read once");
      // Compare on Round 1: the baseline, the Changes tab and its comparison.
      await s.page.click("dialog.ov-dialog[open] .hist-row >> nth=0 >> .hist-compare");
      assert.equal(await s.page.$("dialog.ov-dialog[open]"), null);
      const round1 = versions.find((v) => v.name === "Round 1").id;
      await s.page.waitForFunction((id) => window.__ov.review().baseline === id && window.__ov.review().counted, round1, { timeout: 60000 });
      assert.equal(await s.page.isVisible("#side-changes"), true);
      await s.page.waitForFunction(() => /^Round 1, /.test(document.querySelector("#beside .beside-name")?.textContent ?? ""), null, { timeout: 60000 });
      // A second history reads nothing again.
      await s.page.click(`#editor [data-id="${para}"]`);
      await history(s.page);
      assert.equal(s.reads().length, reads.length);
      await s.page.keyboard.press("Enter");
      // A clause without an id (a document from outside the editor's repair): the notice.
      await s.page.evaluate(() => {
        const view = window.__ov.view;
        const { EditorState, TextSelection } = { EditorState: view.state.constructor, TextSelection: window.__ov.TextSelection };
        let at = -1;
        view.state.doc.forEach((n, pos) => { if (at < 0 && n.type.name === "clause") at = pos; });
        const tr = view.state.tr.setNodeMarkup(at, null, { ...view.state.doc.nodeAt(at).attrs, id: null });
        const doc = tr.doc;
        view.updateState(EditorState.create({ doc, plugins: view.state.plugins, selection: TextSelection.create(doc, at + 3) }));
      });
      await s.page.evaluate(() => window.__ov.run("clause_history"));
      await lastNotice(s.page, /^This clause has no history yet: it is kept from the next version saved\.$/);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("a real Word file: three versions with edits between, a clause's history shows the versions that changed it", { skip: !existsSync(csa) && "no common-paper-csa-with-sla.docx in the shared data" }, async () => {
    const s = await openOnCore({ copyOf: csa });
    try {
      // The import report first.
      await s.page.waitForSelector("dialog.ov-dialog[open]", { timeout: 180000 });
      await s.page.keyboard.press("Enter");
      await s.page.waitForSelector("dialog.ov-dialog[open]", { state: "detached" });
      const target = await s.page.evaluate(() => {
        let found = null;
        const kinds = new Set();
        const doc = window.__ov.view.state.doc;
        doc.descendants((n, pos) => {
          if (found) return false;
          kinds.add(n.type.name);
          // A clause's own long text: a paragraph in it, or its heading (this file holds whole clauses in headings).
          if (!n.isTextblock) return true;
          if (n.textContent.length < 60) return false;
          const $p = doc.resolve(pos);
          for (let d = $p.depth; d > 0; d--) {
            const c = $p.node(d);
            if (c.type.name !== "clause" || !c.attrs.id) continue;
            const at = n.type.name === "paragraph" && n.attrs.id ? `#editor [data-id="${n.attrs.id}"]` : n.type.name === "clause_heading" && d === $p.depth ? `#editor [data-id="${c.attrs.id}"] > .clause-content > .clause-heading` : null;
            if (at) found = { clause: c.attrs.id, at };
            break;
          }
          return false;
        });
        return found ?? { none: [...kinds].join(", ") };
      });
      assert.ok(!target.none, `a clause with text among ${target.none}`);
      const save = async (name) => {
        await s.page.click(target.at);
        await s.page.keyboard.press("Control+Shift+S");
        await s.page.waitForSelector("dialog.ov-dialog[open] input[type=text]");
        await s.page.fill("dialog.ov-dialog[open] input[type=text]", name);
        await s.page.keyboard.press("Enter");
        await lastNotice(s.page, new RegExp(`^Saved version “${escape(name)}”`));
      };
      const edit = async (words) => {
        await s.page.click(target.at);
        await s.page.waitForFunction(() => document.activeElement?.classList.contains("ProseMirror"));
        await s.page.keyboard.press("End");
        await s.page.keyboard.type(words);
        const clause = await s.page.evaluate((id) => {
          let text = null;
          window.__ov.view.state.doc.descendants((n) => {
            if (text !== null) return false;
            if (n.type.name === "clause" && n.attrs.id === id) text = n.textContent;
            return text === null;
          });
          return text;
        }, target.clause);
        assert.ok(clause?.includes(words.trim()), `the clause holds what was typed: ${JSON.stringify(clause)}`);
      };
      await save("Sent to customer");
      await edit(" Customer's first change.");
      await save("Customer markup");
      await save("Our reply");
      await edit(" And a final word.");
      await s.page.click(target.at);
      await history(s.page);
      const got = await rows(s.page);
      const names = got.map((r) => r.name);
      assert.equal(names[names.length - 1], "Now", JSON.stringify(got));
      assert.ok(names.includes("Customer markup"), names.join(" | "));
      assert.ok(names.some((n) => /^Unchanged in “Our reply”/.test(n)), names.join(" | "));
      const markup = got[names.indexOf("Customer markup")];
      assert.match(markup.ins.join("|"), /Customer's first change\./, JSON.stringify(got));
      assert.match(got[got.length - 1].ins.join("|"), /And a final word\./, JSON.stringify(got));
      assert.match(await s.page.textContent("dialog.ov-dialog[open] .hist-summary"), /^Changed in 2 of \d+ steps/);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });
});

// Tracking changes, the redline, the Changes tab, the review pill and the comment threads in a real
// browser, typed, clicked and keyed as a person would, on the real command layer's comparisons (the
// page-core tool): the page's shell answers every command from it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSite, openSite } from "./harness.mjs";
import { installShell, lastNotice } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

const tool = pageCoreTool();
let site, errors = [];

before(async () => {
  site = await openSite((e) => errors.push(e));
});
after(() => closeSite(site));

/** A page on a fresh core's document. */
async function openOnCore() {
  const core = startPageCore();
  const snapshot = await core.snapshot();
  const page = await site.browser.context.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.setViewportSize({ width: 1320, height: 900 });
  const shell = await installShell(page, async (command, args) => {
    if (command === "doc_open") return snapshot;
    if (command === "smoke" || command === "smoke_log" || command === "window_appearance" || command === "ui_scale") return null;
    return core.call(command, args);
  });
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]");
  return {
    core, page, shell, pageErrors,
    async close() {
      await page.close();
      await core.close();
    },
  };
}

const review = (page) => page.evaluate(() => {
  const r = window.__ov.review();
  return r ? { baseline: r.baseline, counted: r.counted, current: r.current, status: r.status, changes: r.changes.map((c) => ({ id: c.id, kind: c.kind, old: c.old?.text ?? "", new: c.new?.text ?? "" })) } : null;
});
const notices = (page) => page.$$eval(".notice .notice-text", (xs) => xs.map((x) => x.textContent));
/** Clicks at the end of the n-th paragraph of the draft and types. */
async function typeAtEnd(page, n, text) {
  await page.click(`.ProseMirror p >> nth=${n}`);
  await page.keyboard.press("End");
  await page.keyboard.type(text);
}
async function startTracking(page) {
  await page.click(".ProseMirror p");
  await page.keyboard.press("Control+Shift+T");
  await lastNotice(page, /^Tracking changes: what you change from now on shows in the text/);
  await page.waitForFunction(() => window.__ov.review()?.counted === true);
}
async function openCount(page, n) {
  try {
    await page.waitForFunction((n) => {
      const r = window.__ov.review();
      return r?.counted && r.changes.filter((c) => r.status[`${r.baseline}/${c.id}`] !== "accepted").length === n;
    }, n, { timeout: 60000 });
  } catch (e) {
    throw new Error(`not ${n} open changes: ${JSON.stringify(await review(page))}`);
  }
}

describe("tracking and review on the real core", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("starting saves “Before tracked changes” and shows nothing until an edit; stopping with no open changes asks nothing", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      const versions = await s.core.call("versions_list");
      assert.ok(versions.some((v) => v.name === "Before tracked changes"));
      const r = await review(s.page);
      assert.equal(r.changes.length, 0);
      await s.page.keyboard.press("Control+Alt+4");
      await s.page.waitForSelector("#side-changes .ch-empty");
      assert.equal(await s.page.textContent("#side-changes .ch-empty"), "No changes since this version.");
      assert.equal(await s.page.isVisible("#status .tracking"), true);
      await s.page.click(".ProseMirror p");
      await s.page.keyboard.press("Control+Shift+T");
      await lastNotice(s.page, /^Tracking stopped\.$/);
      assert.equal(await s.page.$("dialog.ov-dialog[open]"), null);
      assert.equal((await review(s.page)).baseline, null);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("an edit shows as a change in the text and the tab; Next Change after the last says so; the pill reads 1 of 1", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      await typeAtEnd(s.page, 0, " Quickly added.");
      await openCount(s.page, 1);
      await s.page.waitForSelector(".ProseMirror .rl-ins");
      assert.match(await s.page.textContent(".ProseMirror .rl-ins"), /Quickly added\./);
      await s.page.keyboard.press("Control+Alt+4");
      await s.page.waitForSelector("#side-changes .ch-row");
      assert.match(await s.page.textContent("#side-changes .ch-row .ch-what"), /^Inserted words/);
      assert.equal(await s.page.textContent("#side-tab-changes .tab-badge"), "1");
      // The cursor after the last change, no current change.
      await s.page.click(".ProseMirror p >> nth=-1");
      await s.page.keyboard.press("End");
      await s.page.keyboard.press("Control+Alt+BracketRight");
      await lastNotice(s.page, /^That was the last change\.$/);
      await s.page.keyboard.press("Control+Alt+BracketLeft");
      await s.page.waitForSelector(".review-pill:not([hidden])");
      assert.equal(await s.page.textContent(".review-pill .pill-count"), "1 of 1");
      assert.equal(await s.page.evaluate(() => document.activeElement?.closest(".review-pill") !== null), true, "the pill takes the keys");
      // H holds and the pill stays on the change with the keys; H again releases it.
      await s.page.keyboard.press("h");
      await s.page.waitForFunction(() => Object.values(window.__ov.review().status).includes("held"));
      await s.page.keyboard.press("Escape");
      assert.equal(await s.page.evaluate(() => document.activeElement?.classList.contains("ProseMirror")), true);
      // Choosing the row from the tab selects the inserted words and gives the editor the keys.
      await s.page.click(".ProseMirror p >> nth=-1");
      await s.page.click("#side-changes .ch-row .ch-what");
      await s.page.waitForFunction(() => document.activeElement?.classList.contains("ProseMirror") && /Quickly added\./.test(window.__ov.selection()));
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("accept all with two proposed and one held takes two, and one undo reopens both; with only held ones it asks nothing", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      await typeAtEnd(s.page, 0, " One more.");
      await typeAtEnd(s.page, 2, " Two more.");
      await typeAtEnd(s.page, 4, " Three more.");
      await openCount(s.page, 3);
      await s.page.keyboard.press("Control+Alt+4");
      await s.page.waitForSelector("#side-changes .ch-row");
      await s.page.click("#side-changes .ch-row >> nth=0 >> button:has-text('Hold')");
      await s.page.click("#side-changes .ch-accept-all");
      await s.page.waitForSelector("dialog.ov-dialog[open]");
      assert.equal(await s.page.textContent("dialog.ov-dialog[open] h2"), "Accept 2 changes?");
      assert.match(await s.page.textContent("dialog.ov-dialog[open]"), /2 changes are accepted\. 1 held change stays open\. Undo \(Ctrl\+Z\) takes it back in one step\./);
      await s.page.click("dialog.ov-dialog[open] button.primary");
      await openCount(s.page, 1);
      await s.page.keyboard.press("Control+z");
      await openCount(s.page, 3);
      const st = Object.values((await review(s.page)).status);
      assert.deepEqual(st, ["held"]);
      // Hold the other two: only held ones are open.
      for (let i = 0; i < 2; i++) await s.page.click("#side-changes .ch-actions button:text-is('Hold') >> nth=0");
      await s.page.waitForFunction(() => Object.values(window.__ov.review().status).filter((x) => x === "held").length === 3);
      await s.page.evaluate(() => window.__ov.run("accept_all"));
      await lastNotice(s.page, /^Only held changes are open; release one to accept it\.$/);
      assert.equal(await s.page.$("dialog.ov-dialog[open]"), null);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("rejecting inserted words restores the baseline in one undo step; rejecting after typing over says the text changed", async () => {
    const s = await openOnCore();
    try {
      const before = await s.page.evaluate(() => window.__ov.view.state.doc.child(0).textContent);
      await startTracking(s.page);
      await typeAtEnd(s.page, 0, " Extra words.");
      await openCount(s.page, 1);
      // Typed over, before the comparison has caught up: the change cannot be rejected.
      await s.page.keyboard.press("ArrowLeft");
      await s.page.keyboard.press("ArrowLeft");
      await s.page.keyboard.type("!");
      await s.page.evaluate(() => window.__ov.run("reject_change"));
      await lastNotice(s.page, /(^|: )The text has changed here since the comparison\. Try again in a moment\.$/);
      await s.page.keyboard.press("Backspace");
      await s.page.waitForFunction(() => document.querySelector(".ProseMirror .rl-ins")?.textContent === " Extra words.", null, { timeout: 8000 }).catch(() => {});
      await openCount(s.page, 1);
      await new Promise((ok) => setTimeout(ok, 500));
      await s.page.evaluate(() => window.__ov.run("reject_change"));
      await s.page.waitForFunction((t) => window.__ov.view.state.doc.child(0).textContent === t, before);
      await s.page.waitForFunction(() => Object.values(window.__ov.review().status).includes("rejected"));
      await s.page.keyboard.press("Control+z");
      await s.page.waitForFunction(() => window.__ov.view.state.doc.child(0).textContent.endsWith("Extra words."));
      assert.deepEqual(Object.values((await review(s.page)).status), []);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("a note on the word under the cursor, posted, answered and resolved by keyboard", async () => {
    const s = await openOnCore();
    try {
      await s.page.click(".ProseMirror p");
      await s.page.keyboard.press("Home");
      await s.page.keyboard.press("ArrowRight");
      await s.page.keyboard.press("Control+Alt+A");
      await s.page.waitForSelector("#side-comments .cm-draft");
      assert.equal(await s.page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Write a comment");
      await s.page.keyboard.type("Check this word.");
      await s.page.keyboard.press("Control+Enter");
      await s.page.waitForSelector("#side-comments .cm-card.cm-active .cm-message");
      assert.equal(await s.page.textContent("#side-comments .cm-card.cm-active .cm-text"), "Check this word.");
      await s.page.waitForSelector(".ProseMirror .cm.cm-note.cm-active");
      assert.equal(await s.page.textContent("#side-tab-comments .tab-badge"), "1");
      await s.page.keyboard.type("And a reply.");
      await s.page.keyboard.press("Control+Enter");
      await s.page.waitForFunction(() => document.querySelectorAll("#side-comments .cm-card.cm-active .cm-message").length === 2);
      await s.page.click("#side-comments .cm-card.cm-active button:has-text('Resolve')");
      await s.page.waitForSelector("#side-comments details.cm-resolved");
      assert.equal(await s.page.isVisible("#side-tab-comments .tab-badge"), false);
      const threads = await s.page.evaluate(() => {
        const m = window.__ov.replica.getMap("comments");
        return m.keys().map((k) => m.get(k).toJSON());
      });
      assert.equal(threads.length, 1);
      assert.equal(threads[0].status, "resolved");
      assert.equal(threads[0].messages.length, 2);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });
});

/** Another window: a replica of its own from this page's, whose changes come back to the page as an update. */
const fromAnotherWindow = (page, body) => page.evaluate((body) => {
  const r = window.__ov.replica;
  const other = new r.constructor();
  other.import(r.exportSnapshot());
  const since = r.oplogVersion();
  new Function("doc", body)(other);
  other.commit();
  r.import(other.exportUpdates(since));
  other.free();
}, body);

/** Posts a note on the first word of the n-th paragraph, selected by keys. */
async function noteOnFirstWord(page, n, text) {
  await page.click(`.ProseMirror p >> nth=${n}`, { position: { x: 1, y: 4 } });
  await page.keyboard.press("Home");
  await page.keyboard.press("Control+Shift+ArrowRight");
  await page.keyboard.press("Control+Alt+A");
  await page.waitForSelector("#side-comments .cm-draft textarea:focus");
  await page.keyboard.type(text);
  await page.keyboard.press("Control+Enter");
  await page.waitForSelector("#side-comments .cm-card.cm-active .cm-message");
}
const storedAnchors = (page) => page.evaluate(() => {
  const m = window.__ov.replica.getMap("comments");
  return m.keys().map((k) => JSON.parse(m.get(k).get("anchor")));
});

describe("the pill, the tab and threads on the real core", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("the pill: 2 of 3 at the second change, typing hides it and moving shows it, a refused rejection keeps it", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      await typeAtEnd(s.page, 0, " Alpha.");
      await typeAtEnd(s.page, 1, " Beta.");
      await typeAtEnd(s.page, 2, " Gamma.");
      await openCount(s.page, 3);
      await s.page.click(".ProseMirror p >> nth=1");
      await s.page.keyboard.press("End");
      await s.page.keyboard.press("ArrowLeft");
      await s.page.keyboard.press("ArrowLeft");
      await s.page.waitForSelector(".review-pill:not([hidden])");
      assert.equal(await s.page.textContent(".review-pill .pill-count"), "2 of 3");
      assert.equal(await s.page.evaluate(() => document.activeElement?.classList.contains("ProseMirror")), true, "shown for the mouse, without the keys");
      await s.page.keyboard.type("x");
      await s.page.waitForSelector(".review-pill", { state: "hidden" });
      await s.page.keyboard.press("ArrowLeft");
      await s.page.waitForSelector(".review-pill:not([hidden])");
      // Typed over and armed at once, before the comparison catches up: R is refused and the pill stays on the change with the keys.
      await s.page.keyboard.type("y");
      await s.page.keyboard.press("Control+Alt+BracketLeft");
      await s.page.keyboard.press("r");
      await lastNotice(s.page, /The text has changed here since the comparison/);
      await s.page.waitForFunction(() => document.activeElement?.closest(".review-pill"));
      const on = await s.page.evaluate(() => window.__ov.review().current);
      assert.ok(on);
      // Right and Left go round the buttons; J and K step; Escape is the text again.
      const focusedLabel = () => s.page.evaluate(() => document.activeElement?.className);
      assert.equal(await focusedLabel(), "pill-accept");
      for (const [key, then] of [["ArrowLeft", "pill-next"], ["ArrowLeft", "pill-prev"], ["ArrowLeft", "pill-note"], ["ArrowRight", "pill-prev"]]) {
        await s.page.keyboard.press(key);
        assert.equal(await focusedLabel(), then, key);
      }
      await s.page.keyboard.press("k");
      await s.page.waitForFunction((on) => window.__ov.review().current !== on, on);
      await s.page.keyboard.press("Escape");
      assert.equal(await s.page.evaluate(() => document.activeElement?.classList.contains("ProseMirror")), true);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("by kind: groups remembered across redraws; the focus keeps its row index after an accept", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      await typeAtEnd(s.page, 0, " First.");
      await typeAtEnd(s.page, 1, " Second.");
      await typeAtEnd(s.page, 2, " Third.");
      await openCount(s.page, 3);
      await s.page.keyboard.press("Control+Alt+4");
      await s.page.click("#side-changes .ch-mode:text-is('By kind')");
      await s.page.waitForSelector("#side-changes .ch-mode[aria-pressed=true]:text-is('By kind')");
      assert.ok(await s.page.$("#side-changes .ch-other"), "wording lands in other wording");
      await s.page.click("#side-changes .ch-readout > summary >> nth=0");
      await s.page.waitForFunction(() => document.querySelector("#side-changes .ch-readout")?.open === false);
      await s.page.focus("#side-changes .ch-row >> nth=1");
      await s.page.keyboard.press("a");
      await openCount(s.page, 2);
      assert.equal(await s.page.evaluate(() => [...document.querySelectorAll("#side-changes .ch-row")].indexOf(document.activeElement)), 1);
      assert.equal(await s.page.evaluate(() => document.querySelector("#side-changes .ch-readout").open), false, "the section closed stays closed");
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("decisions from another window show here and stay out of this window's undo", async () => {
    const s = await openOnCore();
    try {
      await startTracking(s.page);
      await typeAtEnd(s.page, 0, " Theirs.");
      await openCount(s.page, 1);
      const key = await s.page.evaluate(() => { const r = window.__ov.review(); return `${r.baseline}/${r.changes[0].id}`; });
      await fromAnotherWindow(s.page, `doc.getMap("review").set(${JSON.stringify(`status:${key}`)}, "accepted");`);
      await openCount(s.page, 0);
      await s.page.click(".ProseMirror p >> nth=3");
      await s.page.keyboard.press("Control+z");
      await new Promise((ok) => setTimeout(ok, 400));
      assert.equal((await review(s.page)).status[key], "accepted");
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("threads: a retyped word is found where it went; a deleted paragraph's thread is under “Passage deleted”; anchors are written 500 ms after typing", async () => {
    const s = await openOnCore();
    try {
      await noteOnFirstWord(s.page, 3, "About this.");
      assert.match((await storedAnchors(s.page))[0].quote, /^This ?$/);
      // Typing before the passage moves it; its anchor is written after the pause.
      await s.page.click(".ProseMirror p >> nth=3", { position: { x: 1, y: 4 } });
      await s.page.keyboard.press("Home");
      await s.page.keyboard.type("So ");
      await s.page.waitForFunction(() => {
        const m = window.__ov.replica.getMap("comments");
        return JSON.parse(m.get(m.keys()[0]).get("anchor")).from.offset === 3;
      });
      // A second note in the fifth paragraph, whose paragraph then goes.
      await noteOnFirstWord(s.page, 4, "Second.");
      await s.page.click(".ProseMirror p >> nth=4", { clickCount: 3 });
      await s.page.keyboard.press("Backspace");
      await s.page.keyboard.press("Backspace");
      await s.page.waitForSelector("#side-comments .cm-lost");
      assert.equal(await s.page.$$eval("#side-comments .cm-lost ~ .cm-card", (xs) => xs.length), 1);
      // Answered and resolved from the keyboard. Still the active thread: Escape in its reply box closes it; Enter on the card opens it again.
      await s.page.focus("#side-comments .cm-lost ~ .cm-card textarea");
      await s.page.keyboard.press("Escape");
      await s.page.waitForSelector("#side-comments .cm-lost ~ .cm-card:not(.cm-active)");
      await s.page.focus("#side-comments .cm-lost ~ .cm-card");
      await s.page.keyboard.press("Enter");
      await s.page.waitForSelector("#side-comments .cm-lost ~ .cm-card.cm-active textarea:focus");
      await s.page.keyboard.type("Still needed?");
      await s.page.keyboard.press("Control+Enter");
      await s.page.waitForFunction(() => document.querySelectorAll("#side-comments .cm-lost ~ .cm-card.cm-active .cm-message").length === 2);
      await s.page.focus("#side-comments .cm-lost ~ .cm-card.cm-active button:text-is('Resolve')");
      await s.page.keyboard.press("Enter");
      await s.page.waitForSelector("#side-comments details.cm-resolved");
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("another window's thread shows in the tab and the text; deleting asks about “its message”", async () => {
    const s = await openOnCore();
    try {
      const block = await s.page.evaluate(() => window.__ov.view.state.doc.child(3).attrs.id);
      const anchor = JSON.stringify({ from: { block, heading: false, offset: 5 }, to: { block, heading: false, offset: 10 }, quote: "Stock" });
      await fromAnotherWindow(s.page, `const m = doc.getMap("comments").setMap("01M7NZ8100AAAAAAAAAAAAAAAA"); m.set("kind", "comment"); m.set("status", "open"); m.set("anchor", ${JSON.stringify(anchor)});
        const l = m.setList("messages"); const e = l.insertMap(0); e.set("id", "01M7NZ8100AAAAAAAAAAAAAAAB"); e.set("name", "Bea"); e.set("at", 1700000000000); e.set("text", "From the other window."); m.setList("log");`);
      await s.page.waitForSelector(".ProseMirror .cm.cm-comment");
      assert.equal(await s.page.textContent(".ProseMirror .cm.cm-comment"), "Stock");
      await s.page.keyboard.press("Control+Alt+5");
      await s.page.waitForSelector("#side-comments .cm-card");
      await s.page.click("#side-comments .cm-card .cm-head");
      await s.page.click("#side-comments .cm-card.cm-active button:text-is('Delete')");
      await s.page.waitForSelector("dialog.ov-dialog[open]");
      assert.match(await s.page.textContent("dialog.ov-dialog[open]"), /The thread and its message are removed from the document for everyone who opens it\./);
      await s.page.click("dialog.ov-dialog[open] button.primary");
      await s.page.waitForSelector("#side-comments .cm-empty");
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });

  test("a passage in a clause that moves is found in its new place; a draft posted after edits in front of it anchors where its words now are", async () => {
    const s = await openOnCore();
    try {
      // The first paragraph inside the second top-level clause.
      const target = ".ProseMirror > .clause >> nth=1 >> p >> nth=0";
      await s.page.click(target, { position: { x: 1, y: 4 } });
      await s.page.keyboard.press("Home");
      await s.page.keyboard.press("Control+Shift+ArrowRight");
      // The browser hands the extended selection to the editor on its next selection change.
      await s.page.waitForFunction(() => window.__ov.selection() !== "");
      const word = await s.page.evaluate(() => window.__ov.selection());
      await s.page.keyboard.press("Control+Alt+A");
      await s.page.waitForSelector("#side-comments .cm-draft textarea:focus");
      // Words typed in front of the draft's passage before it is posted.
      await s.page.click(target, { position: { x: 1, y: 4 } });
      await s.page.keyboard.press("Home");
      await s.page.keyboard.type("Now ");
      await s.page.focus("#side-comments .cm-draft textarea");
      await s.page.keyboard.type("Moves with its clause.");
      await s.page.keyboard.press("Control+Enter");
      await s.page.waitForSelector("#side-comments .cm-card.cm-active .cm-message");
      const [first] = await storedAnchors(s.page);
      assert.equal(first.quote, word);
      assert.equal(first.from.offset, 4);
      // The clause moves down past the next one.
      await s.page.click(target);
      await s.page.keyboard.press("Alt+Shift+ArrowDown");
      await new Promise((ok) => setTimeout(ok, 900));
      await s.page.waitForSelector(".ProseMirror .cm.cm-note");
      assert.equal(await s.page.textContent(".ProseMirror .cm.cm-note"), word);
      const [after] = await storedAnchors(s.page);
      assert.deepEqual([after.quote, after.from.block, after.from.offset], [word, first.from.block, 4], "not written as a point");
      assert.equal(await s.page.$("#side-comments .cm-lost"), null);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  });
});

/** The status and the settled record of a change under the baseline, read from the replica's "review" map. */
const decisionOf = (page, id) => page.evaluate((id) => {
  const r = window.__ov.review();
  const m = window.__ov.replica.getMap("review");
  const key = `${r.baseline}/${id}`;
  return { status: m.get(`status:${key}`) ?? null, settled: m.get(`settled:${key}`) ?? null };
}, id);
/** The id of the first change whose row's first line matches. */
const changeWhere = (page, pattern) => page.evaluate((p) => {
  const row = [...document.querySelectorAll("#side-changes .ch-row")].find((x) => new RegExp(p).test(x.querySelector(".ch-what").textContent));
  return row?.dataset.change ?? null;
}, pattern.source);
const rowOf = (id) => `#side-changes .ch-row[data-change="${id}"]`;

describe("one comparison decided in turn on the real core", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  // One page for the cases below: two words made bold, words added to the first paragraph and the body
  // style's size changed in another window, all since tracking started.
  let s;
  let firstText;
  before(async () => {
    s = await openOnCore();
    await startTracking(s.page);
    await fromAnotherWindow(s.page, `doc.getMap("styles").getOrCreateMergeableMap("body").set("size_hpt", 29);`);
    for (const n of [1, 2]) {
      await s.page.click(`.ProseMirror p >> nth=${n}`, { position: { x: 1, y: 4 } });
      await s.page.keyboard.press("Home");
      await s.page.keyboard.press("Control+Shift+ArrowRight");
      await s.page.waitForFunction(() => window.__ov.selection() !== "");
      await s.page.keyboard.press("Control+b");
    }
    firstText = await s.page.evaluate(() => window.__ov.view.state.doc.child(0).textContent);
    await typeAtEnd(s.page, 0, " Settled words.");
    await openCount(s.page, 4);
    await s.page.keyboard.press("Control+Alt+4");
    await s.page.waitForSelector("#side-changes .ch-row");
  });
  after(() => s?.close());

  test("a style-definition change cannot be rejected: its Reject is disabled and R on its row says why, changing nothing", async () => {
    const id = await changeWhere(s.page, /^Style · /);
    assert.ok(id, "the body style's change is listed");
    const reject = `${rowOf(id)} .ch-actions button:text-is('Reject')`;
    assert.equal(await s.page.isDisabled(reject), true);
    assert.equal(await s.page.getAttribute(reject, "title"), "This changes the style itself, not the text, so it cannot be rejected from here. Accept it, or hold it.");
    const doc = await s.page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON()));
    await s.page.focus(rowOf(id));
    await s.page.keyboard.press("r");
    await lastNotice(s.page, /(^|: )This changes the style itself, not the text, so it cannot be rejected from here\. Accept it, or hold it\.$/);
    assert.deepEqual(await decisionOf(s.page, id), { status: null, settled: null });
    assert.equal(await s.page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON())), doc);
    await openCount(s.page, 4);
    // Enter on its row makes it current without moving the cursor or saying it is gone; the row keeps the keys.
    const selection = await s.page.evaluate(() => window.__ov.view.state.selection.toJSON());
    await s.page.keyboard.press("Enter");
    await s.page.waitForFunction((id) => window.__ov.review().current === id, id);
    assert.deepEqual(await s.page.evaluate(() => window.__ov.view.state.selection.toJSON()), selection);
    assert.equal(await s.page.evaluate(() => document.activeElement?.dataset?.change ?? null), id);
    assert.equal(await s.page.evaluate(() => [...document.querySelectorAll(".notice")].some((n) => /no longer in the text/.test(n.textContent))), false);
    assert.deepEqual(s.pageErrors, []);
  });

  test("cosmetic changes are accepted at once from By kind, and one undo reopens them all", async () => {
    await s.page.click("#side-changes .ch-mode:text-is('By kind')");
    await s.page.waitForSelector("#side-changes .ch-cosmetic .ch-accept-cosmetic");
    const cosmetic = await s.page.$$eval("#side-changes .ch-cosmetic .ch-row", (xs) => xs.map((x) => x.dataset.change));
    assert.equal(cosmetic.length, 3, "two formatting changes and the style's");
    assert.equal(await s.page.textContent("#side-changes .ch-cosmetic .ch-accept-cosmetic"), "Accept All 3");
    const words = await changeWhere(s.page, /^Inserted words/);
    assert.ok(words && !cosmetic.includes(words));
    await s.page.click("#side-changes .ch-cosmetic .ch-accept-cosmetic");
    await openCount(s.page, 1);
    for (const id of cosmetic) assert.equal((await decisionOf(s.page, id)).status, "accepted");
    assert.equal((await decisionOf(s.page, words)).status, null);
    await s.page.click(".ProseMirror p >> nth=3");
    await s.page.keyboard.press("Control+z");
    await openCount(s.page, 4);
    for (const id of cosmetic) assert.deepEqual((await decisionOf(s.page, id)).status, null);
    await s.page.click("#side-changes .ch-mode:text-is('By clause')");
    await s.page.waitForSelector("#side-changes .ch-mode[aria-pressed=true]:text-is('By clause')");
    assert.deepEqual(s.pageErrors, []);
  });

  test("accepted, reopened and then rejected, a change keeps the settled record of its first decision", async () => {
    const id = await changeWhere(s.page, /^Inserted words/);
    await s.page.click(`${rowOf(id)} .ch-actions button:text-is('Accept')`);
    await s.page.waitForFunction((id) => window.__ov.review().status[`${window.__ov.review().baseline}/${id}`] === "accepted", id);
    const first = await decisionOf(s.page, id);
    assert.equal(first.status, "accepted");
    const record = JSON.parse(first.settled);
    assert.deepEqual(Object.keys(record), ["kind", "object", "context", "old", "new", "at"]);
    assert.equal(record.new, " Settled words.");
    // Reopened from the folded Accepted group, a moment later.
    await new Promise((ok) => setTimeout(ok, 20));
    await s.page.click("#side-changes details.ch-group:has(.ch-group-name:text-is('Accepted')) > summary");
    await s.page.click(`${rowOf(id)} .ch-actions button:text-is('Reopen')`);
    await s.page.waitForFunction((id) => !window.__ov.review().status[`${window.__ov.review().baseline}/${id}`], id);
    assert.deepEqual(await decisionOf(s.page, id), { status: null, settled: first.settled });
    await s.page.click(`${rowOf(id)} .ch-actions button:text-is('Reject')`);
    await s.page.waitForFunction((t) => window.__ov.view.state.doc.child(0).textContent === t, firstText);
    await s.page.waitForFunction((id) => window.__ov.replica.getMap("review").get(`status:${window.__ov.review().baseline}/${id}`) === "rejected", id);
    assert.deepEqual(await decisionOf(s.page, id), { status: "rejected", settled: first.settled });
    assert.deepEqual(s.pageErrors, []);
  });
});

describe("a thread's anchor and its fold on the real core", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  let s;
  before(async () => {
    s = await openOnCore();
    await noteOnFirstWord(s.page, 3, "Watch this.");
    // Every anchor write of this window, and every key and loss of the editor's focus, with their times.
    await s.page.evaluate(() => {
      const seen = (window.__seen = { writes: [], keys: [], blurs: [], inBlur: false });
      window.__ov.replica.subscribe((e) => {
        if (e.by === "local" && e.origin === "ov-anchors") seen.writes.push({ at: performance.now(), inBlur: seen.inBlur });
      });
      window.addEventListener("keydown", () => seen.keys.push(performance.now()), true);
      // The editor's blur reaches a listener on the window first; the writes it makes come before the next task.
      window.addEventListener("blur", (e) => {
        if (!(e.target instanceof Element) || !e.target.classList.contains("ProseMirror")) return;
        seen.inBlur = true;
        seen.blurs.push(performance.now());
        setTimeout(() => { seen.inBlur = false; }, 0);
      }, true);
    });
  });
  after(() => s?.close());
  const seen = () => s.page.evaluate(() => window.__seen);
  const offset = () => storedAnchors(s.page).then((a) => a[0].from.offset);

  test("typing in front of a passage writes its anchor once typing has paused 500 ms, never sooner", async () => {
    await s.page.click(".ProseMirror p >> nth=3", { position: { x: 1, y: 4 } });
    await s.page.keyboard.press("Home");
    assert.equal(await offset(), 0);
    await s.page.keyboard.type("So be it, ");
    await s.page.waitForFunction(() => JSON.parse(window.__ov.replica.getMap("comments").get(window.__ov.replica.getMap("comments").keys()[0]).get("anchor")).from.offset === 10);
    const { writes, keys } = await seen();
    assert.ok(writes.length >= 1);
    for (const w of writes) {
      const lastKey = Math.max(...keys.filter((k) => k < w.at));
      assert.ok(w.at - lastKey >= 495, `an anchor written ${(w.at - lastKey).toFixed(0)} ms after a key`);
    }
    assert.deepEqual(s.pageErrors, []);
  });

  test("leaving the editor writes the moved anchor at once", async () => {
    // A machine too slow to leave within 500 ms of the last key writes by the timer first: then again.
    let wrote = false;
    for (let attempt = 0; attempt < 3 && !wrote; attempt++) {
      const was = await offset();
      await s.page.evaluate(() => { window.__seen.writes.length = 0; });
      await s.page.click(".ProseMirror p >> nth=3", { position: { x: 1, y: 4 } });
      await s.page.keyboard.press("Home");
      await s.page.keyboard.type("Yes ");
      await s.page.click("#side-tab-comments");
      await s.page.waitForFunction((n) => JSON.parse(window.__ov.replica.getMap("comments").get(window.__ov.replica.getMap("comments").keys()[0]).get("anchor")).from.offset === n, was + 4);
      const { writes } = await seen();
      wrote = writes.length === 1 && writes[0].inBlur;
      if (!wrote) assert.ok(writes.some((w) => !w.inBlur), "the anchor was written neither on leaving nor by the timer");
    }
    assert.ok(wrote, "the anchor was written when the editor lost the focus");
    assert.deepEqual(s.pageErrors, []);
  });

  test("a thread resolved while it is active opens the folded Resolved section; closing it folds it away", async () => {
    await s.page.keyboard.press("Control+Alt+5");
    await s.page.waitForSelector("#side-comments .cm-card");
    if (!(await s.page.$("#side-comments .cm-card.cm-active"))) await s.page.click("#side-comments .cm-card .cm-head");
    await s.page.waitForSelector("#side-comments .cm-card.cm-active textarea");
    const id = await s.page.getAttribute("#side-comments .cm-card.cm-active", "data-thread");
    await fromAnotherWindow(s.page, `const m = doc.getMap("comments").get(${JSON.stringify(id)}); m.set("status", "resolved");
      const log = m.get("log"); const e = log.insertMap(log.length); e.set("what", "resolved"); e.set("name", "Bea"); e.set("at", 1700000000000);`);
    await s.page.waitForSelector(`#side-comments details.cm-resolved[open] .cm-card.cm-active[data-thread="${id}"]`);
    assert.match(await s.page.textContent("#side-comments .cm-card.cm-active"), /Resolved by Bea/);
    assert.equal(await s.page.isVisible("#side-tab-comments .tab-badge"), false);
    await s.page.click("#side-comments .cm-card.cm-active button:text-is('×')");
    await s.page.waitForSelector("#side-comments details.cm-resolved:not([open])");
    assert.equal(await s.page.$("#side-comments .cm-card.cm-active"), null);
    assert.deepEqual(s.pageErrors, []);
  });
});

describe("a long contract's review", () => {
  // A change in the first paragraph of every top-level clause of a long contract: the view draws the
  // marks of the clauses near the screen, those of the others as they come near, and the selection's at once.
  test("marks are drawn where the reader is: they follow the scrolling, and a change gone to is drawn at once", async () => {
    const page = await site.browser.context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));
    try {
      await page.setViewportSize({ width: 1320, height: 900 });
      await page.goto(site.url + "replica.html");
      await page.waitForSelector("body[data-ready]");
      const count = await page.evaluate(async () => {
        await window.startWithCore(300);
        const { view } = window.ov;
        await window.ovTest.building(view).done;
        const review = view.state.plugins.find((p) => p.spec.key?.key === "ov-review$");
        const changes = [];
        view.state.doc.forEach((clause) => {
          const p = clause.type.name === "clause" ? clause.child(1) : null;
          if (!p || p.type.name !== "paragraph" || p.textContent.length < 12) return;
          const at = (end) => ({ block: p.attrs.id, heading: false, start: 0, end });
          changes.push({ id: `ch-${changes.length}`, kind: "text", object: p.attrs.id, others: [], object_kind: "paragraph", context: "clause",
            old: { at: at(3), pieces: [{ type: "text", text: "Old" }], text: "Old" }, new: { at: at(5), pieces: [{ type: "text", text: p.textContent.slice(0, 5) }], text: p.textContent.slice(0, 5) },
            from: null, detail: null });
        });
        window.longReview = { review, changes };
        view.dispatch(view.state.tr.setMeta(review, { baseline: "01M7NZ8100CF5Y3S2S686XESGW", changes, counted: true }).setMeta("addToHistory", false));
        return changes.length;
      });
      const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))));
      // The changes whose marks are drawn, and those in the clauses on screen.
      const drawn = () => page.evaluate(() => {
        const { view } = window.ov;
        const box = document.getElementById("editor").getBoundingClientRect();
        const marked = new Set([...view.dom.querySelectorAll(".rl-ins[data-change]")].map((x) => x.getAttribute("data-change")));
        const onScreen = [];
        view.state.doc.forEach((clause, offset) => {
          const el = view.nodeDOM(offset);
          if (!el || clause.type.name !== "clause") return;
          const r = el.getBoundingClientRect();
          if (r.bottom > box.top && r.top < box.bottom) {
            const c = window.longReview.changes.find((x) => x.object === clause.child(1).attrs.id);
            if (c) onScreen.push(c.id);
          }
        });
        return { marked: [...marked], onScreen };
      });
      await frames();
      let seen = await drawn();
      assert.ok(count > 100, `${count} changes`);
      assert.ok(seen.marked.length > 0 && seen.marked.length < count / 4, `${seen.marked.length} of ${count} changes drawn at the top`);
      assert.deepEqual(seen.onScreen.filter((id) => !seen.marked.includes(id)), [], "every change on screen is drawn");
      for (const at of [0.6, 1]) {
        await page.evaluate((at) => { const e = document.getElementById("editor"); e.scrollTop = (e.scrollHeight - e.clientHeight) * at; }, at);
        await frames();
        await frames();
        seen = await drawn();
        assert.ok(seen.onScreen.length > 0);
        assert.deepEqual(seen.onScreen.filter((id) => !seen.marked.includes(id)), [], `scrolled to ${at * 100} %: every change on screen is drawn`);
        assert.ok(seen.marked.length < count / 4, `${seen.marked.length} drawn`);
      }
      // Going to a change in a far clause (made current with the selection, before any scrolling): its
      // marks are there at once, for the pill to stand beside.
      const far = await page.evaluate(() => {
        const { view, TextSelection } = window.ov;
        const { review, changes } = window.longReview;
        const c = changes[Math.floor(changes.length * 0.3)];
        let pos = null;
        view.state.doc.descendants((n, p) => { if (n.attrs?.id === c.object) pos = p + 1; return pos === null; });
        view.dispatch(view.state.tr.setMeta(review, { current: c.id }).setSelection(TextSelection.create(view.state.doc, pos, pos + 5)).setMeta("addToHistory", false));
        return c.id;
      });
      assert.equal(await page.evaluate((id) => !!window.ov.view.dom.querySelector(`.rl-ins.rl-current[data-change="${id}"]`), far), true, "the change gone to is drawn at once");
      assert.deepEqual(pageErrors, []);
    } finally {
      await page.close();
    }
  });
});

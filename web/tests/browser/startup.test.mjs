// The page's start-up, status bar, runner, dialogs and notices in a real browser, typed as a person would,
// with the shell stood in by the test: its commands answered by a script, its document the real command
// layer's (the page-core tool). Without the tool (OV_PAGE_CORE) only the cases without a core run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSite, openSite } from "./harness.mjs";
import { installShell, status } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

let site, errors = [];
const tool = pageCoreTool();
let snapshot = null;

before(async () => {
  site = await openSite((e) => errors.push(e));
  if (tool) {
    const core = startPageCore();
    snapshot = await core.snapshot();
    await core.close();
  }
});
after(() => closeSite(site));

/** The answers of a core that opened the English sample and has nothing else to say. */
function quietCore(over = {}) {
  const answers = {
    window_appearance: null, smoke: null, smoke_log: null, smoke_report: null, core_info: { version: "0.3.0", crates: [] },
    author: { peer: "4242", name: "Ann" }, doc_open: () => snapshot, doc_status: status(), doc_imported: null, doc_templated: null,
    versions_list: [], agent_access: [], tracking_changed: null, doc_view: { issues: [] }, layout: { generation: 1, pages: [], positions: {}, broken: [], warnings: [] },
    menu_enabled: null, doc_source_name: null, original_pdf_info: null, doc_requested: null, doc_update: null,
    doc_version_vector: () => { throw "the test core keeps no version vector"; }, doc_updates_since: () => new Uint8Array(0),
    ...over,
  };
  return (command, args) => {
    if (!(command in answers)) throw `Command ${command} not found`;
    const a = answers[command];
    return typeof a === "function" ? a(args) : a;
  };
}

/** A fresh page on the bundle, with the shell answering by `answer` (none: a plain browser). */
async function open(answer, { width = 1320, height = 860, stored = {} } = {}) {
  errors = [];
  const page = await site.browser.context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setViewportSize({ width, height });
  const shell = answer ? await installShell(page, answer) : null;
  await page.addInitScript((stored) => {
    if (sessionStorage.getItem("ov-test-stored")) return;
    sessionStorage.setItem("ov-test-stored", "1");
    localStorage.clear();
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  }, stored);
  await page.goto(site.url);
  return { page, shell };
}

async function waitFor(test, ms = 5000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((ok) => setTimeout(ok, 20));
  }
}
const ready = (page) => page.waitForSelector("body[data-ready]");
const noticeText = (page) => page.textContent(".notice .notice-text");
const saveState = (page) => page.evaluate(() => {
  const e = document.querySelector("#status .save-state");
  return { text: e.textContent, mark: e.classList.contains("error") ? "error" : e.classList.contains("warning") ? "warning" : null, title: e.getAttribute("title") };
});
async function typeInFirstParagraph(page, text) {
  await page.click(".ProseMirror p");
  await page.keyboard.press("End");
  await page.keyboard.type(text);
}

describe("without a core", () => {
  test("the sample is editable, nothing asks a core, and the core's commands say they need the app", async () => {
    const { page } = await open(null);
    await ready(page);
    assert.equal(await page.getAttribute("#status", "title"), "browser preview: no core, nothing is saved");
    assert.deepEqual(await saveState(page), { text: "browser preview (no core)", mark: null, title: null });
    assert.equal(await page.textContent("#status .doc-name"), "Sample contract");
    await typeInFirstParagraph(page, " typed");
    assert.match(await page.evaluate(() => window.__ov.doc().content.map((b) => JSON.stringify(b)).join("")), / typed/);
    await page.keyboard.press("Control+s");
    assert.equal(await page.$(".notice"), null, "saving says nothing without a core");
    for (const keys of ["Control+Shift+E", "Control+Alt+G"]) {
      await page.evaluate(() => document.querySelector(".notice")?.remove());
      await page.keyboard.press(keys);
      await page.waitForSelector(".notice.error");
      assert.equal(await page.textContent(".notice .notice-text"), "Error: This needs the app: the browser preview has no core.");
      assert.equal(await page.getAttribute(".notice", "role"), "alert");
    }
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("start-up", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("asks the core in the start-up's order", async () => {
    const { page, shell } = await open(quietCore());
    await ready(page);
    await page.waitForFunction(() => !!window.__ov.app);
    await new Promise((ok) => setTimeout(ok, 300));
    const order = ["window_appearance", "smoke", "core_info", "author", "doc_open", "doc_status", "doc_imported", "doc_templated",
      "versions_list", "agent_access", "tracking_changed", "doc_view", "layout", "doc_source_name", "original_pdf_info"];
    const seen = [];
    for (const c of shell.commands()) if (order.includes(c) && !seen.includes(c)) seen.push(c);
    assert.deepEqual(seen, order);
    assert.equal(await page.getAttribute("#status", "title"), "core 0.3.0");
    assert.deepEqual(await saveState(page), { text: "Saved", mark: null, title: null });
    assert.equal(await page.textContent("#status .doc-name"), "Lease");
    assert.equal(await page.getAttribute("#status .doc-name", "title"), "/home/ann/Deals");
    await page.close();
  });

  test("an author that cannot be read still opens the document", async () => {
    const { page } = await open(quietCore({ author: () => { throw "the state file is unreadable"; } }));
    await ready(page);
    assert.ok((await page.textContent(".ProseMirror")).length > 100);
    assert.match(await page.evaluate(() => window.__ov.replica.peerId), /^[0-9]+$/);
    await page.close();
  });

  // A command layer that does not know `doc_open` is a failure like any other: the page never edits its
  // built-in sample in place of the core's document, where edits would be lost.
  for (const error of ["the file is not a document", "Command doc_open not found"]) {
    test(`a document that cannot be opened (${error}): the save state, the notice and the self-check's report`, async () => {
      let report = null;
      const { page, shell } = await open(quietCore({ smoke: "basic", doc_open: () => { throw error; }, smoke_report: (a) => { report = a.report; return null; } }));
      await page.waitForSelector(".notice.error");
      assert.equal(await noticeText(page), `Error: The document could not be opened: ${error}`);
      assert.deepEqual(await saveState(page), { text: `Could not start: ${error}`, mark: "error", title: null });
      // The report goes after the notice; a busy machine may take long over it.
      for (let i = 0; i < 3000 && !report; i++) await new Promise((ok) => setTimeout(ok, 20));
      assert.equal(report.ok, false);
      assert.equal(report.error, error);
      assert.ok("stack" in report);
      assert.equal(await page.$(".ProseMirror"), null, "no editor, so nothing typed can be lost");
      assert.ok(!shell.commands().includes("doc_status"), "the start-up stops at the failure");
      await page.close();
    });
  }

  test("self-check mode logs the milestones in order and reports last", async () => {
    const lines = [];
    let report = null;
    const { page, shell } = await open(quietCore({ smoke: "basic", smoke_log: (a) => { lines.push(a.line); return null; }, smoke_report: (a) => { report = a.report; return null; } }));
    await ready(page);
    for (let i = 0; i < 100 && !report; i++) await new Promise((ok) => setTimeout(ok, 20));
    const milestones = lines.map((l) => l.replace(/^\d+ ms: /, ""));
    assert.deepEqual(milestones.filter((m) => m !== "pages shown"), ["page loaded", "asking for the document", `document received (${snapshot.length} bytes)`, "document imported", "editor drawn", "numbers shown"]);
    assert.ok(lines.every((l) => /^\d+ ms: /.test(l)));
    // The report is the self-check runner's: this core's computed view has no clauses, so the basic run
    // stops at its references.
    assert.deepEqual([report.ok, report.error], [false, "Error: the sample has no sub-clause X.2 with X > 1"]);
    const order = shell.commands().filter((c) => c === "smoke_log" || c === "smoke_report");
    assert.equal(order.at(-1), "smoke_report");
    assert.equal(order.filter((c) => c === "smoke_report").length, 1);
    await page.close();
  });
});

describe("the status bar", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("save states as the polls answer them, the document info and the zoom button", async () => {
    let s = status({ save_error: "the disk is full", unsaved: true });
    const at905 = new Date(2026, 11, 17, 9, 5).getTime();
    const { page } = await open(quietCore({
      doc_status: () => s,
      doc_view: { issues: [{ severity: "warning", message: "a" }, { severity: "info" }, { severity: "warning", message: "b" }] },
      layout: { generation: 1, pages: [[595, 842]], positions: {}, broken: [], warnings: [] },
    }), { stored: { "ov.settings": JSON.stringify({ zoom: 0.9 }) } });
    await ready(page);
    assert.deepEqual(await saveState(page), { text: "Not saved: the disk is full", mark: "error", title: null });
    s = status();
    await page.waitForFunction(() => document.querySelector("#status .save-state").textContent === "Saved");
    s = status({ last_saved_ms: at905, unlocked: true });
    await page.waitForFunction(() => document.querySelector("#status .save-state").textContent.includes("not locked"));
    const st = await saveState(page);
    assert.deepEqual([st.text, st.mark], ["Saved 09:05 · not locked", "warning"]);
    assert.match(st.title, /^This folder does not support file locks/);
    await page.waitForFunction(() => document.querySelector("#status .doc-info").textContent === "1 page · 2 warnings");
    assert.equal(await page.getAttribute("#status .doc-info", "class"), "doc-info warning");
    assert.equal(await page.getAttribute("#status .doc-info", "title"), "Show the issues and go to the first one");
    assert.equal(await page.isVisible("#status .zoom"), true);
    assert.equal(await page.textContent("#status .zoom"), "90 %");
    await page.click("#status .zoom");
    assert.equal(await page.isVisible("#status .zoom"), false);
    await page.close();
  });

  test("ten edits 100 ms apart ask for the computed view once, 150 ms after the last", async () => {
    const views = [];
    const { page, shell } = await open(quietCore({ doc_view: () => { views.push(Date.now()); return { issues: [] }; } }));
    await ready(page);
    await new Promise((ok) => setTimeout(ok, 400));
    views.length = 0;
    await page.click(".ProseMirror p");
    // The keys' times as the page had them.
    await page.evaluate(() => {
      window.keyTimes = [];
      document.addEventListener("keydown", () => window.keyTimes.push(Date.now()), true);
    });
    for (let i = 0; i < 10; i++) {
      await page.keyboard.type("x");
      await new Promise((ok) => setTimeout(ok, 100));
    }
    const keys = await page.evaluate(() => window.keyTimes);
    await new Promise((ok) => setTimeout(ok, 400));
    // A busy machine may stretch a pause past the quiet time; each such pause may start one run more.
    const gaps = keys.slice(1).map((t, i) => t - keys[i]);
    const maybe = gaps.filter((g) => g > 120).length;
    assert.ok(views.length >= 1 && views.length <= 1 + maybe, `${views.length} runs for pauses of ${gaps.join(", ")} ms`);
    if (maybe === 0) assert.equal(views.length, 1);
    assert.ok(views.at(-1) - keys.at(-1) >= 140, `${views.at(-1) - keys.at(-1)} ms after the last key`);
    assert.equal(shell.commands().filter((c) => c === "doc_update").length, 10);
    await page.close();
  });

  test("a document handed over while an edit has not reached the core opens nothing, and the request stays", async () => {
    let requested = 0;
    const { page, shell } = await open(quietCore({
      doc_update: () => { throw "the document is unavailable; restart the app"; },
      doc_requested: () => { requested++; return null; },
    }));
    await ready(page);
    const before = requested;
    await page.click(".ProseMirror p");
    await page.keyboard.type("y");
    await page.waitForFunction(() => document.querySelector("#status .save-state").textContent.startsWith("Not saved: "));
    await shell.emit("open_requested", null);
    await page.waitForSelector(".notice.error");
    assert.match(await noticeText(page), /^Error: The latest edits have not reached the core yet \(/);
    assert.equal(requested, before);
    await page.close();
  });
});

describe("keys, menu events and commands", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("a menu event echoing a key within 400 ms is dropped, later it runs; none under a dialog", async () => {
    const { page, shell } = await open(quietCore());
    await ready(page);
    await page.evaluate(() => {
      window.finds = 0;
      window.__ov.runner.handle("find", () => { window.finds++; });
    });
    await page.click(".ProseMirror p");
    // The menu's echo is sent from the page's own clock, 300 ms and then 500 ms after the key.
    await page.evaluate(() => {
      window.echoes = 0;
      document.addEventListener("keydown", () => {
        for (const ms of [300, 500]) setTimeout(() => { window.__ovTestEmit("menu", "find"); window.echoes++; window[`finds${ms}`] = window.finds; }, ms);
      }, { once: true });
    });
    await page.keyboard.press("Control+f");
    await page.waitForFunction(() => window.echoes === 2);
    assert.deepEqual(await page.evaluate(() => [window.finds300, window.finds500]), [1, 2]);
    await page.evaluate(() => { window.asked = window.__ov.runner.run("insert_table"); });
    await page.waitForSelector("dialog.ov-dialog[open]");
    await shell.emit("menu", "find");
    await page.keyboard.press("Control+f");
    assert.equal(await page.evaluate(() => window.finds), 2);
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => window.asked), false);
    await page.close();
  });

  test("a failing command gives one error notice; the next key, menu event and button still work", async () => {
    const { page, shell } = await open(quietCore());
    await ready(page);
    await page.evaluate(() => {
      window.ran = [];
      window.__ov.runner.handle("find", () => { throw new Error("the find bar is broken"); });
      window.__ov.runner.handle("palette", () => { window.ran.push("palette"); });
      window.__ov.runner.handle("toggle_outline", () => { window.ran.push("toggle_outline"); });
    });
    await page.click(".ProseMirror p");
    await page.keyboard.press("Control+f");
    await page.waitForSelector(".notice.error");
    assert.equal(await noticeText(page), "Error: the find bar is broken");
    assert.equal(await page.locator(".notice").count(), 1);
    await page.keyboard.press("Control+k");
    await shell.emit("menu", "toggle_outline");
    await page.click('#toolbar [data-cmd="palette"]');
    assert.deepEqual(await page.evaluate(() => window.ran), ["palette", "toggle_outline", "palette"]);
    await page.close();
  });

  test("an unknown theme does nothing; style:heading2 from the menu gives Heading 2", async () => {
    const { page, shell } = await open(quietCore());
    await ready(page);
    const theme = await page.evaluate(() => window.__ov.themes.current.id);
    await shell.emit("menu", "theme:no-such-theme");
    assert.equal(await page.evaluate(() => window.__ov.themes.current.id), theme);
    await page.click(".ProseMirror p");
    await shell.emit("menu", "style:heading2");
    await page.waitForFunction(() => window.__ov.view.state.selection.$from.parent.attrs.style === "heading2");
    await page.close();
  });
});

describe("the settings' Agents section", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("turning agents off ends every grant of the document at once; turning them on again ends nothing", async () => {
    const grant = (code, agent) => ({ code, agent, level: "edit", since_ms: 1, claude: "", codex: "", command: "orvane", args: ["mcp"] });
    let grants = [grant("CODE-A", "Claude Code"), grant("CODE-B", "Codex")];
    const ended = [];
    const { page, shell } = await open(quietCore({
      agent_access: () => grants,
      agent_end: ({ code }) => {
        ended.push(code);
        grants = grants.filter((g) => g.code !== code);
        return null;
      },
    }));
    await ready(page);
    await page.evaluate(() => { window.settingsClosed = window.__ov.run("settings"); });
    await page.waitForSelector("dialog.ov-dialog[open]");
    const box = page.getByRole("checkbox", { name: /Let your own agents work on documents/ });
    assert.equal(await box.isChecked(), true);
    await box.click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("ov.settings")).agents === false);
    await waitFor(() => ended.length === 2);
    assert.deepEqual(ended, ["CODE-A", "CODE-B"]);
    await box.click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("ov.settings")).agents === true);
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.settingsClosed);
    assert.deepEqual(ended, ["CODE-A", "CODE-B"]);
    assert.equal(shell.commands().filter((c) => c === "agent_end").length, 2);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("dialogs and notices", () => {
  test("a notice in a dialog goes with it; an error outlives 5 s and is replaced at once; info goes after 5 s", async () => {
    const { page } = await open(null);
    await ready(page);
    await page.evaluate(() => { window.asked = window.__ov.runner.run("insert_table"); });
    await page.waitForSelector("dialog.ov-dialog[open]");
    await page.evaluate(() => window.__ov.notice("Inside the dialog", "warning"));
    assert.equal(await page.evaluate(() => document.querySelector(".notice").parentElement.tagName), "DIALOG");
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".notice"), null);
    await page.evaluate(() => window.__ov.notice("It broke", "error"));
    await new Promise((ok) => setTimeout(ok, 5300));
    assert.equal(await noticeText(page), "Error: It broke");
    assert.equal(await page.getAttribute(".notice button", "title"), "Dismiss");
    await page.evaluate(() => window.__ov.notice("Saved a copy"));
    assert.equal(await page.locator(".notice").count(), 1);
    assert.equal(await noticeText(page), "Saved a copy");
    assert.equal(await page.getAttribute(".notice", "role"), "status");
    await new Promise((ok) => setTimeout(ok, 5200));
    assert.equal(await page.$(".notice"), null);
    await page.close();
  });

  test("by keys alone: first focus, Tab kept inside in order, Enter confirms, Escape cancels, then the editor", async () => {
    const { page } = await open(null);
    await ready(page);
    await page.click(".ProseMirror p");
    await page.evaluate(() => { window.asked = window.__ov.runner.run("insert_table"); });
    await page.waitForSelector("dialog.ov-dialog[open]");
    const focused = () => page.evaluate(() => document.activeElement.name || document.activeElement.textContent);
    assert.equal(await focused(), "rows");
    const seen = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("Tab");
      seen.push(await focused());
    }
    assert.deepEqual(seen, ["cols", "header", "Cancel", "Insert Table", "rows", "cols"]);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "Insert Table");
    await page.focus('.ov-dialog input[name="rows"]');
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => window.asked), true);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("ProseMirror")), true);
    await page.close();
  });

  test("the further action resolves the dialog false, then runs", async () => {
    const { page } = await open(null);
    await ready(page);
    const order = await page.evaluate(async () => {
      const log = [];
      const body = document.createElement("p");
      const shown = window.__ov.modal({ title: "Signature block", body, ok: "Apply", other: { label: "Remove", action: () => log.push("ran") } });
      const p = shown.then((a) => log.push(`answered ${a}`));
      document.querySelector("dialog .other").click();
      await p;
      await new Promise((ok) => setTimeout(ok, 0));
      return log;
    });
    assert.deepEqual(order, ["answered false", "ran"]);
    await page.close();
  });

  test("Header and Footer: Return confirms, Shift-Return grows a row's three fields together", async () => {
    const { page } = await open(null);
    await ready(page);
    await page.evaluate(() => {
      window.asked = window.__ov.asks.askHeaderFooter({ all: { header: { left: "Lease", center: "", right: "" }, footer: { left: "", center: "Page {page}", right: "" } }, first: null });
    });
    await page.waitForSelector("dialog.ov-dialog[open]");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Header, left");
    // Each field is named by its row and its column in lower case; the first page's say so.
    assert.deepEqual(await page.$$eval(".hf-grid textarea", (t) => t.map((x) => x.getAttribute("aria-label"))),
      ["Header, left", "Header, centre", "Header, right", "Footer, left", "Footer, centre", "Footer, right",
        "Header, left, first page", "Header, centre, first page", "Header, right, first page",
        "Footer, left, first page", "Footer, centre, first page", "Footer, right, first page"]);
    const heights = () => page.$$eval(".hf-grid:not([hidden]) textarea", (t) => t.slice(0, 3).map((x) => x.getBoundingClientRect().height));
    const before = await heights();
    await page.keyboard.press("End");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("Second line");
    const grown = await heights();
    assert.ok(grown[0] > before[0], `${grown} after ${before}`);
    assert.equal(new Set(grown).size, 1, "the row's three fields stay equally tall");
    await page.click('button[title^="Inserts {pages}"]');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Header, left");
    await page.keyboard.press("Enter");
    const answer = await page.evaluate(() => window.asked);
    assert.deepEqual(answer, { all: { header: { left: "Lease\nSecond line{pages}", center: "", right: "" }, footer: { left: "", center: "Page {page}", right: "" } }, first: null });
    await page.close();
  });
});

describe("the core's commands from the page", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("Ctrl+S saves once the text is settled and shows the state the save returns", async () => {
    const at = new Date(2026, 11, 17, 14, 20).getTime();
    let saved = false;
    const { page, shell } = await open(quietCore({
      doc_status: () => (saved ? status({ last_saved_ms: at }) : status({ unsaved: true })),
      doc_save: () => { saved = true; return status({ last_saved_ms: at }); },
    }));
    await ready(page);
    await page.click(".ProseMirror p");
    await page.keyboard.type("z");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => document.querySelector("#status .save-state").textContent === "Saved 14:20");
    const c = shell.commands();
    assert.ok(c.lastIndexOf("doc_update") < c.indexOf("doc_save"), "the edit reached the core before the save");
    assert.ok(c.lastIndexOf("doc_updates_since") < c.indexOf("doc_save"), "the core's changes were pulled first");
    await page.close();
  });

  test("an agent's activity: unknown grants are read again, the chip is busy for 4 s, a change is pulled", async () => {
    let grants = [];
    const { page, shell } = await open(quietCore({ agent_access: () => grants }));
    await ready(page);
    await page.evaluate(() => window.__ov.useAgentWords({
      chipText: (g, last) => (g.length ? `${g.length} agent${last ? ": " + last.activity : ""}` : ""),
      flagText: (a) => `${a.agent} left ${a.flags.length} flag(s)`,
      auditNotice: () => null,
    }));
    const before = shell.commands().length;
    grants = [{ code: "C1", agent: "Claude", level: "edit", since_ms: 0, claude: "", codex: "", command: "", args: [] }];
    await shell.emit("agent_activity", { code: "C1", agent: "Claude", activity: "edited clause 2", changed: true, flags: [{ severity: "warning", message: "m", location: "l" }] });
    await page.waitForFunction(() => document.querySelector("#status .agent-chip").textContent === "1 agent: edited clause 2");
    assert.equal(await page.getAttribute("#status .agent-chip", "class"), "agent-chip busy");
    assert.equal(await page.getAttribute("#status .agent-chip", "title"), "Claude: access to this document until you end it or close the document. Click to see or end it.");
    assert.equal(await noticeText(page), "Claude left 1 flag(s)");
    const after = shell.commands().slice(before);
    assert.deepEqual(after.filter((c) => ["agent_access", "doc_updates_since", "versions_list"].includes(c)).slice(0, 3), ["agent_access", "doc_updates_since", "versions_list"]);
    await page.waitForFunction(() => !document.querySelector("#status .agent-chip").classList.contains("busy"), null, { timeout: 6000 });
    assert.equal(await page.textContent("#status .agent-chip"), "1 agent");
    await page.close();
  });
});

describe("the dialogs' checks and answers", () => {
  test("each dialog refuses what its check refuses and answers what was given", async () => {
    const { page } = await open(null);
    await ready(page);
    const run = async (ask, steps) => {
      await page.evaluate((ask) => { window.answer = undefined; window.asked = eval(ask).then((a) => { window.answer = a; }); }, ask);
      await page.waitForSelector("dialog.ov-dialog[open]");
      const seen = [];
      for (const [what, arg] of steps) {
        if (what === "fill") await page.fill("dialog.ov-dialog[open] input[type=text]", arg);
        if (what === "check") await page.check(`dialog.ov-dialog[open] label:has-text("${arg}") input`);
        if (what === "ok") {
          await page.click("dialog.ov-dialog[open] button.primary");
          seen.push(await page.evaluate(() => document.querySelector("dialog.ov-dialog[open] .dialog-error")?.textContent ?? null));
        }
      }
      await page.waitForFunction(() => window.answer !== undefined);
      return { seen, answer: await page.evaluate(() => window.answer) };
    };
    const versions = [{ id: "V1", name: "First", created_ms: Date.UTC(2026, 0, 2), content_sha256: "" },
      { id: "V2", name: "Sent", created_ms: Date.UTC(2026, 1, 3), content_sha256: "", agreed: { by: "Bo", at: Date.UTC(2026, 1, 4) } }];
    const cases = [
      ["window.__ov.asks.askVersionName('Draft')", [["fill", "  "], ["ok"], ["fill", " Sent to client "], ["check", "Agreed with the other side"], ["ok"]],
        ["Give the version a name.", null], { name: "Sent to client", agreed: true }],
      ["window.__ov.asks.askAuthorName('Ann')", [["fill", ""], ["ok"], ["fill", "Ann Lee"], ["ok"]], ["Give a name.", null], "Ann Lee"],
      [`window.__ov.asks.askAgreedVersions(${JSON.stringify(versions)})`, [["check", "First"], ["ok"]], [null], { mark: ["V1"], unmark: [] }],
      [`window.__ov.asks.askWhichVersion("Their copy.docx", ${JSON.stringify(versions)})`, [["ok"]], [null], "V2"],
      ["window.__ov.asks.askRename('Seller', { sure: 3, forms: [], cased: [], locked: 2 }, (n) => n === 'Buyer')",
        [["fill", ""], ["ok"], ["fill", "Seller"], ["ok"], ["fill", "Buyer"], ["ok"], ["fill", "Vendor"], ["ok"]],
        ["Give the term a name.", "That is its name now.", "“Buyer” is defined already.", null], { name: "Vendor", keys: [] }],
    ];
    for (const [ask, steps, seen, answer] of cases) {
      const r = await run(ask, steps);
      assert.deepEqual(r, { seen, answer }, ask);
    }
    // The texts of a dialog, as they stand.
    await page.evaluate(() => { window.asked = window.__ov.asks.askRename("Seller", { sure: 2, forms: [{ key: "1:7", before: "the ", text: "Sellers’", after: " duty", location: "clause 2" }], cased: [], locked: 1 }, () => false); });
    await page.waitForSelector("dialog.ov-dialog[open]");
    const text = await page.textContent("dialog.ov-dialog[open]");
    assert.match(text, /^Rename “Seller”New nameThe definition and its 1 use are renamed; a use with an ending keeps it\. One Undo puts it all back\./);
    assert.match(text, /In another formNot renamed unless ticked: the new name takes their place, so check the ending after\.the Sellers’ duty clause 2/);
    assert.match(text, /One place is in clauses locked as agreed and is left as it is\./);
    assert.equal(await page.evaluate(() => document.activeElement.value), "Seller");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => window.asked), null);
    await page.close();
  });
});

describe("a Word file just opened with tracked changes", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("the report shows first, the changes open on the named version, and the first change is selected once it closes", async () => {
    let page = null;
    const compared = [];
    const created = new Date(2026, 11, 17, 9, 0).getTime();
    const answer = quietCore({
      doc_imported: { word: "NDA-Redline.docx", document: "NDA-Redline", version: "Before Word changes", summary: "Opened with its tracked changes.",
        notes: [{ key: "tracked-change", effect: "kept", count: 2, what: "2 tracked changes", why: "kept for review", examples: ["Recipient"] }] },
      versions_list: [{ id: "V0", name: "Before Word changes", created_ms: created, content_sha256: "" }],
      doc_compare: async (args) => {
        compared.push(args);
        // Two changes in the first two paragraphs, listed out of reading order, and one without a place.
        const ids = await page.evaluate(() => {
          const out = [];
          window.__ov.view.state.doc.descendants((n) => { if (n.type.name === "paragraph" && n.attrs.id && out.length < 2) out.push(n.attrs.id); });
          return out;
        });
        return { changes: [{ id: "ch-b", new: { at: { block: ids[1], start: 0 } } }, { id: "ch-none", new: null }, { id: "ch-a", new: { at: { block: ids[0], start: 3 } } }] };
      },
    });
    ({ page } = await open(answer));
    await page.waitForSelector("dialog.ov-dialog[open]");
    assert.equal(await page.textContent("dialog.ov-dialog[open] h2"), "Opened from Word");
    assert.match(await page.textContent("dialog.ov-dialog[open]"), /^Opened from Word“NDA-Redline\.docx” is now the document “NDA-Redline”, with /);
    assert.match(await page.textContent("dialog.ov-dialog[open]"), /Kept for review2 × 2 tracked changes Kept for review\. “Recipient”/);
    await page.waitForFunction(() => window.__ov.review?.()?.baseline === "V0");
    await page.evaluate(() => { window.selected = []; window.__ov.redline.select = async (c) => { window.selected.push(c.id); }; });
    await new Promise((ok) => setTimeout(ok, 200));
    assert.deepEqual(compared, [{ from: "V0", spacing: false, quotes: false }]);
    assert.deepEqual(await page.evaluate(() => window.selected), [], "nothing is selected while the report is open");
    await page.click("dialog.ov-dialog[open] button.primary");
    await page.waitForFunction(() => window.selected.length > 0);
    assert.deepEqual(await page.evaluate(() => window.selected), ["ch-a"]);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("ProseMirror")), true);
    await page.waitForSelector("#status .tracking:not([hidden])");
    assert.match(await page.getAttribute("#status .tracking", "title"), /^Changes since “Before Word changes”, /);
    await page.close();
  });
});

describe("a PDF just opened", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("shows its original pages: a page view column the reader hid comes back at 1200 px, a drawer at 1000 px stays closed", async () => {
    const imported = { word: "Scanned lease.PDF", document: "Scanned lease", version: "As scanned", summary: "Read from 2 scanned pages.", notes: [] };
    const info = { name: "Scanned lease.PDF", pages: [[595, 842], [595, 842]] };
    const cases = [
      { width: 1200, from: null, classes: "", stored: "1" },
      { width: 1000, from: null, classes: "no-pages", stored: "0" },
      // Not just imported: the pages are there for original_pdf, nothing turns on.
      { width: 1200, from: "earlier", classes: "no-pages", stored: "0" },
    ];
    for (const c of cases) {
      const { page } = await open(quietCore({ doc_imported: c.from ? null : imported, original_pdf_info: info }),
        { width: c.width, stored: { "ov.pages": "0" } });
      await ready(page);
      await page.waitForFunction(() => window.__ov.page.fromPdf === true);
      await new Promise((ok) => setTimeout(ok, 100));
      const classes = await page.evaluate(() => [...document.body.classList].filter((k) => /pages/.test(k)).join(" "));
      assert.deepEqual([classes, await page.evaluate(() => localStorage.getItem("ov.pages"))], [c.classes, c.stored], JSON.stringify(c));
      await page.close();
    }
  });
});

describe("the status bar by keys", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("its shown buttons come on Tab in order, each named by what it shows; Enter on one runs it", async () => {
    const { page } = await open(quietCore({
      doc_view: { issues: [{ severity: "warning", message: "a" }] },
      layout: { generation: 1, pages: [[595, 842], [595, 842]], positions: {}, broken: [], warnings: [] },
    }), { stored: { "ov.settings": JSON.stringify({ zoom: 1.25 }) } });
    await ready(page);
    await page.waitForFunction(() => document.querySelector("#status .doc-info").textContent === "2 pages · 1 warning");
    // A stop just before the status bar, so Tab walks into it as from the element before.
    await page.evaluate(() => {
      const b = Object.assign(document.createElement("button"), { textContent: "before" });
      document.querySelector("#status").before(b);
      b.focus();
    });
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      seen.push(await page.evaluate(() => {
        const e = document.activeElement;
        return e.closest("#status") ? [e.className, (e.getAttribute("aria-label") ?? e.textContent).trim(), e.title] : null;
      }));
    }
    assert.deepEqual(seen.slice(0, 2), [
      ["doc-info warning", "2 pages · 1 warning", "Show the issues and go to the first one"],
      ["zoom", "125 %", "Draft zoom: click for 100 % (Ctrl+0)"],
    ]);
    assert.equal(seen[2], null, "the hidden chips take no stop");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#status .zoom").hidden);
    await page.close();
  });
});

// The page's commands in a real browser, typed and clicked as a person would: find and replace, the
// formatting controls and the relevance of commands, the ribbon, the palette and the shortcuts sheet,
// and the panels. A shell stood in by the test answers the core's commands from a script; its document is
// the page's own sample, whose snapshot the page itself writes in a plain browser, so no native tool is needed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSite, openSite } from "./harness.mjs";
import { installShell, status } from "./shell.mjs";

let site, errors = [];
/** The snapshot of the page's own sample, as a plain browser's replica holds it. */
let sample = null;

before(async () => {
  site = await openSite((e) => errors.push(e));
  const page = await site.browser.context.newPage();
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]");
  sample = new Uint8Array(await page.evaluate(() => Array.from(window.__ov.replica.exportSnapshot())));
  await page.close();
});
after(() => closeSite(site));

/** The answers of a core whose open document is the page's own sample. */
function core(over = {}) {
  const answers = {
    window_appearance: null, smoke: null, smoke_log: null, smoke_report: null, core_info: { version: "0.3.0", crates: [] },
    author: { peer: "4242", name: "Ann" }, doc_open: () => sample, doc_status: status(),
    doc_imported: null, doc_templated: null, versions_list: [], agent_access: [], tracking_changed: null, doc_view: { issues: [] },
    layout: { generation: 1, pages: [], positions: {}, broken: [], warnings: [] }, menu_enabled: null, doc_source_name: null,
    original_pdf_info: null, doc_requested: null, ui_scale: null, doc_update: null,
    doc_version_vector: () => { throw "the test core keeps no version vector"; }, doc_updates_since: () => new Uint8Array(0),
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
    await page.evaluate(() => window.__ov.view.dispatch(window.__ov.view.state.tr.setMeta(window.__ov.shownKey, { view: { locks: [{ block: "01HX000000000000000000000Z", by: "Ann", at: 1, broken: false }] } })));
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

/** The state of every toolbar button with a command: hidden, disabled, title. */
const buttons = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll("#toolbar .ribbon [data-cmd]")]
  .map((b) => [b.dataset.cmd, { hidden: b.hidden, disabled: b.disabled, title: b.title }])));
const menuCalls = (shell) => shell.calls.filter((c) => c.command === "menu_enabled");
/** Puts the cursor at the start of the nth text block holding the text (plus offset). */
const cursorAt = (page, text, offset = 0) => page.evaluate(([text, offset]) => {
  const v = window.__ov.view;
  let at = -1;
  v.state.doc.descendants((n, pos) => {
    if (at >= 0) return false;
    if (n.isText && n.text.includes(text)) at = pos + n.text.indexOf(text) + offset;
    return true;
  });
  v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, at)));
  v.focus();
}, [text, offset]);

describe("formatting controls and relevance", () => {
  test("half bold is not pressed, and pressing bolds it all; a clause title has no style", async () => {
    const { page } = await open();
    await setDoc(page, [["plain ", ["bold", ["strong"]]], { title: "Heading here", paras: ["Body"] }]);
    await page.evaluate(() => {
      const v = window.__ov.view;
      v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, 3, 9)));
      v.focus();
    });
    await frames(page);
    assert.equal(await page.getAttribute('#toolbar [data-cmd="format:strong"]', "aria-pressed"), "false");
    await page.click('#toolbar [data-cmd="format:strong"]');
    await frames(page);
    assert.equal(await page.getAttribute('#toolbar [data-cmd="format:strong"]', "aria-pressed"), "true");
    const runs = await page.evaluate(() => window.__ov.view.state.doc.child(0).toJSON().content.map((r) => [r.text, (r.marks ?? []).map((m) => m.type).join()]));
    assert.deepEqual(runs, [["pl", ""], ["ain bold", "strong"]]);
    await cursorAt(page, "Heading", 2);
    await frames(page);
    assert.deepEqual(await page.evaluate(() => {
      const s = document.getElementById("style-picker");
      return { text: s.selectedOptions[0]?.textContent, disabled: s.disabled, title: s.title };
    }), { text: "No style here", disabled: true, title: "A clause title and a footnote have no paragraph style" });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("with a core: write-back hidden and greyed in the menu, lock buttons alone change, one menu call a frame", async () => {
    // The core's computed view holds the lock, so the view fetched again after the edit below keeps it.
    const locks = [{ block: "01HX000000000000000000000Z", by: "Ann", at: 1, broken: false }];
    const { page, shell } = await open(core({ doc_view: { issues: [], locks } }));
    await setDoc(page, ["Before.", { title: "Locked one", id: "01HX000000000000000000000Z", paras: ["Agreed text."] }, { title: "Open one", paras: ["Open text."] }]);
    await page.evaluate((locks) => window.__ov.view.dispatch(window.__ov.view.state.tr.setMeta(window.__ov.shownKey, { view: { locks } })), locks);
    await cursorAt(page, "Agreed", 2);
    await frames(page, 3);
    const inLocked = await buttons(page);
    assert.equal(inLocked.write_back.hidden, true);
    assert.equal(inLocked.write_back_tracked.hidden, true);
    assert.equal(await page.isHidden('#ribbon-file .rgroup[aria-label="Their Word File"]'), true);
    const last = menuCalls(shell).at(-1).args;
    assert.equal(last.governed.length, 23);
    assert.ok(last.off.includes("write_back") && last.off.includes("write_back_tracked") && last.off.includes("lock_clause") && !last.off.includes("unlock_clause"));
    assert.deepEqual([inLocked.lock_clause, inLocked.unlock_clause], [
      { hidden: false, disabled: true, title: "Lock Clause as Agreed (this clause is already locked as agreed)" },
      { hidden: false, disabled: false, title: "Unlock Clause" },
    ]);
    await cursorAt(page, "Open text", 2);
    await frames(page, 3);
    const inOpen = await buttons(page);
    const changed = Object.keys(inOpen).filter((id) => JSON.stringify(inOpen[id]) !== JSON.stringify(inLocked[id]));
    assert.deepEqual(changed.sort(), ["lock_clause", "unlock_clause"]);
    assert.equal(inOpen.unlock_clause.title, "Unlock Clause (place the cursor inside a locked clause)");
    // Thirty transactions in one frame: one call when the greyed list changes, none when it does not.
    const before = menuCalls(shell).length;
    await page.evaluate(() => {
      const v = window.__ov.view;
      let at = 0;
      v.state.doc.descendants((n, pos) => { if (n.isText && n.text.startsWith("Agreed")) at = pos + 1; });
      for (let i = 0; i < 30; i++) v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, at + (i % 5))));
    });
    await frames(page, 3);
    await new Promise((ok) => setTimeout(ok, 100));
    assert.equal(menuCalls(shell).length, before + 1);
    // The toolbar is redrawn after these too, and writes nothing: every verdict and control state is as it was.
    await page.evaluate(() => {
      window.toolbarWrites = [];
      new MutationObserver((records) => window.toolbarWrites.push(...records.map((r) => `${r.target.dataset?.cmd ?? r.target.id ?? r.target.nodeName} ${r.type} ${r.attributeName ?? ""}`)))
        .observe(document.getElementById("toolbar"), { attributes: true, childList: true, subtree: true, characterData: true });
    });
    await page.evaluate(() => {
      const v = window.__ov.view;
      for (let i = 0; i < 30; i++) v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, v.state.selection.from + (i % 2 ? 1 : -1))));
    });
    await frames(page, 3);
    await new Promise((ok) => setTimeout(ok, 100));
    assert.equal(menuCalls(shell).length, before + 1);
    assert.deepEqual(await page.evaluate(() => window.toolbarWrites), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("without a core no verdict is applied", async () => {
    const { page } = await open();
    await frames(page);
    const b = await buttons(page);
    for (const id of ["write_back", "compare", "accept_change", "lock_clause", "term_uses"]) assert.deepEqual([id, b[id].hidden, b[id].disabled], [id, false, false]);
    await page.close();
  });
});

describe("the ribbon", () => {
  test("the stored tab: home, none or unknown shows Home; tab keys move through the tabs", async () => {
    for (const [stored, want] of [[{ "ov.ribbon": "home" }, "home"], [{}, "home"], [{ "ov.ribbon": "nonsense" }, "home"], [{ "ov.ribbon": "review" }, "review"]]) {
      const { page } = await open(null, { stored });
      assert.equal(await page.getAttribute(`#tab-${want}`, "aria-selected"), "true", JSON.stringify(stored));
      assert.equal(await page.isVisible(`#ribbon-${want}`), true);
      assert.equal(await page.locator(".ribbon:visible").count(), 1);
      await page.close();
    }
    const { page } = await open();
    await page.focus("#tab-home");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-insert");
    assert.equal(await page.isVisible("#ribbon-insert"), true);
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-view");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-file");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await page.evaluate(() => [document.activeElement.id, localStorage.getItem("ov.ribbon")]).then((x) => x.join()), "tab-view,view");
    await page.keyboard.press("Home");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-file");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("[role=tab]")].filter((t) => t.closest("#toolbar")).map((t) => t.tabIndex)), [0, -1, -1, -1, -1]);
    await page.close();
  });

  test("a group of hidden tools goes with one separator; separators of wrapped lines", async () => {
    const { page } = await open(core(), { stored: { "ov.ribbon": "file" } });
    await frames(page, 3);
    const seps = await page.evaluate(() => [...document.querySelector("#ribbon-file").children].map((e) => (e.classList.contains("sep") ? (e.hidden ? "-" : "|") : e.hidden ? "g" : "G")).join(""));
    assert.equal(seps, "G|G|G-g|G");
    // A narrow toolbar wraps the Home tab's tools: a separator at a line's end keeps its room, one at a line's start takes none.
    await page.click("#tab-home");
    await page.setViewportSize({ width: 700, height: 800 });
    await frames(page, 3);
    const marks = await page.evaluate(() => [...document.querySelectorAll("#ribbon-home > .sep")].filter((s) => !s.hidden).map((s) => {
      const cs = getComputedStyle(s);
      return { cls: s.classList.contains("line-start") ? "start" : s.classList.contains("line-end") ? "end" : "", display: cs.display, visibility: cs.visibility };
    }));
    assert.ok(marks.some((m) => m.cls), JSON.stringify(marks));
    for (const m of marks) {
      if (m.cls === "start") assert.equal(m.display, "none");
      if (m.cls === "end") assert.equal(m.visibility, "hidden");
    }
    await page.close();
  });

  test("narrowing drops the palette's key caps, then its label, then the switches' labels; widening brings them back in reverse", async () => {
    const { page } = await open();
    const dropped = async (w) => {
      await page.evaluate((w) => { document.querySelector(".tabrow").style.width = `${w}px`; }, w);
      await frames(page, 2);
      return page.evaluate(() => [...new Set([...document.querySelectorAll(".tabrow [data-drop].dropped")].map((e) => e.dataset.drop))].sort().join(""));
    };
    const seen = [];
    for (const w of [1200, 700, 640, 600, 470, 420]) seen.push(await dropped(w));
    assert.deepEqual(seen.filter((x, i) => x !== seen[i - 1]), ["", "1", "12", "124"]);
    const back = [];
    for (const w of [420, 520, 680, 1200]) back.push(await dropped(w));
    assert.deepEqual(back, ["124", "12", "1", ""]);
    await page.close();
  });

  test("swatch menus: the selection's colour focused and checked, several none; Escape back to the text; one menu at a time", async () => {
    const { page } = await open();
    await setDoc(page, [[["blue words", ["strong"]]], "more"]);
    await page.evaluate(() => {
      const v = window.__ov.view;
      v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, 1, 11)));
      window.__ov.format.setFont({ color: "#1f4e9c" })(v.state, v.dispatch);
      v.focus();
    });
    await page.click("#colour-control .split-menu");
    assert.equal(await page.getAttribute("#colour-control .split-menu", "aria-expanded"), "true");
    assert.deepEqual(await page.evaluate(() => [document.activeElement.getAttribute("aria-label"), document.activeElement.getAttribute("aria-checked"),
      [...document.querySelectorAll(".swatch-menu [aria-checked=true]")].length, document.querySelector(".swatch-menu").getAttribute("aria-label")]), ["Blue", "true", 1, "Text colour"]);
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Green");
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".swatch-menu"), null);
    assert.equal(await page.evaluate(() => document.activeElement === window.__ov.view.dom), true);
    assert.equal(await page.getAttribute("#colour-control .split-menu", "aria-expanded"), "false");
    // Several colours: none checked, the first focused.
    await page.evaluate(() => {
      const v = window.__ov.view;
      v.dispatch(v.state.tr.setSelection(window.__ov.TextSelection.create(v.state.doc, 1, v.state.doc.content.size - 1)));
    });
    await page.click("#colour-control .split-menu");
    assert.deepEqual(await page.evaluate(() => [document.activeElement.getAttribute("aria-label"), document.querySelectorAll(".swatch-menu [aria-checked=true]").length]), ["Red", 0]);
    await page.click("#highlight-control .split-menu");
    assert.equal(await page.locator(".swatch-menu").count(), 1);
    assert.equal(await page.getAttribute(".swatch-menu", "aria-label"), "Highlight");
    assert.equal(await page.getAttribute("#colour-control .split-menu", "aria-expanded"), "false");
    await page.click('.swatch-menu [aria-label="Green"]');
    assert.equal(await page.$(".swatch-menu"), null);
    assert.equal(await page.getAttribute("#highlight-control .split-apply", "title"), "Highlight: green");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

const rows = (page) => page.evaluate(() => [...document.querySelectorAll("#palette-list [role=option]")].map((r) => ({
  id: r.dataset.cmd, label: r.querySelector(".cmd-label").textContent, place: r.querySelector(".cmd-place").textContent,
  keys: [...r.querySelectorAll("kbd")].map((k) => k.textContent).join(" "), spoken: r.querySelector(".keys").getAttribute("aria-label"), selected: r.getAttribute("aria-selected"),
})));
const zoom = (page) => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--doc-zoom").trim());

describe("the palette and the shortcuts sheet", () => {
  test("typing runs a command after the palette is gone; recent commands; arrows wrap; one palette", async () => {
    const { page } = await open();
    await page.click(".ProseMirror p");
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Command");
    await page.keyboard.press("Control+k");
    assert.equal(await page.locator("dialog.palette").count(), 1, "Ctrl+K twice opens one palette");
    const all = await rows(page);
    assert.ok(!all.some((r) => ["palette", "tour", "start_over", "their_markup", "export_pdf", "compare"].includes(r.id)), "nothing unavailable without a core, nor the palette itself");
    assert.equal(all[0].id, "settings");
    assert.equal(all[0].place, "", "the App menu shows no place");
    assert.deepEqual(all.find((r) => r.id === "footnote"), { id: "footnote", label: "Footnote", place: "Insert", keys: "Ctrl Alt F", spoken: "Control Alt F", selected: "false" });
    await page.keyboard.press("ArrowUp");
    assert.equal((await rows(page)).at(-1).selected, "true", "Up on the first row wraps to the last");
    assert.equal(await page.getAttribute("dialog.palette input", "aria-activedescendant"), `cmd-${all.length - 1}`);
    // A letter typed with the list scrolled to its end: the new first row is chosen and in sight.
    const listTop = () => page.evaluate(() => {
      const list = document.querySelector("#palette-list");
      return { top: list.scrollTop, firstChosen: list.firstElementChild.getAttribute("aria-selected") };
    });
    await frames(page);
    assert.ok((await listTop()).top > 0, "the last row was scrolled into sight");
    await page.keyboard.type("e");
    await frames(page);
    assert.deepEqual(await listTop(), { top: 0, firstChosen: "true" });
    await page.keyboard.press("Backspace");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowDown");
    assert.equal((await rows(page))[0].selected, "true");
    await page.keyboard.type("zoom in");
    assert.deepEqual((await rows(page)).map((r) => r.id), ["zoom_in"]);
    // The observer is in place before Enter is sent, so the zoom's change cannot come first.
    await page.evaluate(() => {
      const root = document.documentElement;
      window.__ranAfterGone = new Promise((ok) => {
        new MutationObserver(() => ok(document.querySelector("dialog.palette") === null)).observe(root, { attributes: true, attributeFilter: ["style"] });
        setTimeout(() => ok(`the zoom did not change: ${root.style.getPropertyValue("--doc-zoom")}`), 20000);
      });
    });
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => window.__ranAfterGone), true, "the palette is gone before the command acts");
    assert.equal(await zoom(page), "1.1");
    assert.equal(await page.evaluate(() => localStorage.getItem("ov.recentCommands")), '["zoom_in"]');
    // Nothing typed: the recent commands first, as "Recent".
    await page.keyboard.press("Control+k");
    await page.keyboard.type("no such thing");
    assert.equal(await page.textContent("#palette-list"), "No command by that name.");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("dialog.palette[open]").count(), 1, "Enter with no row leaves it open");
    await page.fill("dialog.palette input", "   ");
    assert.deepEqual((await rows(page)).slice(0, 2).map((r) => r.place), ["", "File"], "spaces only: no recent rows");
    await page.fill("dialog.palette input", "");
    assert.deepEqual((await rows(page)).slice(0, 2).map((r) => [r.id, r.place]), [["zoom_in", "Recent"], ["settings", ""]]);
    await page.keyboard.press("Escape");
    assert.equal(await page.$("dialog.palette"), null);
    // Tab keeps the focus in the palette; a click outside it closes it.
    await page.keyboard.press("Control+k");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
    assert.ok(await page.evaluate(() => !!document.activeElement.closest("dialog.palette")), "the focus stays in the palette");
    await page.mouse.click(20, 700);
    assert.equal(await page.$("dialog.palette"), null);
    assert.equal(await page.$(".palette-shade"), null);
    await page.close();
  });

  test("the pointer chooses and runs a row; one row is chosen however the list is ranked again", async () => {
    const { page } = await open();
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    const chosen = async () => (await rows(page)).flatMap((r, i) => (r.selected === "true" ? [i] : []));
    await page.hover("#cmd-2");
    assert.deepEqual(await chosen(), [2]);
    assert.equal(await page.getAttribute("dialog.palette input", "aria-activedescendant"), "cmd-2");
    await page.keyboard.type("zoom");
    assert.deepEqual(await chosen(), [0], "a new ranking chooses its first row");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Backspace");
    assert.deepEqual(await chosen(), [0]);
    await page.fill("dialog.palette input", "zoom out");
    assert.deepEqual((await rows(page)).map((r) => r.id), ["zoom_out"]);
    await page.click("#cmd-0");
    assert.equal(await page.$("dialog.palette"), null);
    await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue("--doc-zoom").trim() === "0.9", null, { timeout: 60_000 });
    await page.close();
  });

  test("the palette styled out of sight after the start leaves nothing behind; a row chosen before is not chosen at the next opening", async () => {
    errors = [];
    const page = await site.browser.context.newPage();
    page.on("pageerror", (e) => errors.push(e.message));
    await page.setViewportSize({ width: 1320, height: 860 });
    await page.addInitScript(() => {
      localStorage.clear();
      const warm = (window.__warm = { added: 0, leftOver: 0, focused: 0, drawn: 0 });
      document.addEventListener("focusin", (e) => { if (e.target.closest?.(".palette-warm")) warm.focused++; }, true);
      document.addEventListener("DOMContentLoaded", () => new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains("palette-warm")) warm.added++;
        if (document.querySelector(".palette-warm, dialog.palette:not([open])")) warm.leftOver++;
      }).observe(document.body, { childList: true }));
      // A frame drawn while it is in the page would show it.
      const tick = () => { if (document.querySelector(".palette-warm")) warm.drawn++; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    await page.goto(site.url);
    await page.waitForSelector("body[data-ready]");
    await page.click(".ProseMirror p");
    await page.waitForFunction(() => window.__warm.added > 0, null, { timeout: 60_000 });
    assert.deepEqual(await page.evaluate(() => window.__warm), { added: 1, leftOver: 0, focused: 0, drawn: 0 });
    assert.equal(await page.$(".palette-warm, dialog.palette, .palette-shade"), null);
    assert.equal(await page.evaluate(() => document.activeElement.closest(".ProseMirror") !== null), true, "the focus stays in the draft");
    const chosen = async () => (await rows(page)).flatMap((r, i) => (r.selected === "true" ? [i] : []));
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    assert.equal((await rows(page))[0].id, "settings", "every row offered, in order");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await chosen(), [2]);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    assert.deepEqual(await chosen(), [0]);
    assert.equal(await page.getAttribute("dialog.palette input", "aria-activedescendant"), "cmd-0");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("each ranking's rows show only their own command's label, keys and place, however the rows listed before it differ", async () => {
    const { page } = await open();
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    const fresh = new Map((await rows(page)).map((r) => [r.id, r]));
    // Narrowing, widening, nothing found, and back to every row: commands with more, fewer or no keys land
    // in rows that showed others.
    for (const q of ["e", "ex", "zoom", "x", "no such thing", "re", "", "f"]) {
      await page.fill("dialog.palette input", q);
      const listed = await rows(page);
      if (q === "no such thing") {
        assert.deepEqual(listed, [], q);
        assert.equal(await page.textContent("#palette-list"), "No command by that name.");
        continue;
      }
      assert.ok(listed.length > 0, q);
      assert.equal(await page.locator("#palette-list .palette-none").count(), 0, `${q}: the nothing-found line is gone`);
      listed.forEach((r, i) => {
        assert.deepEqual({ ...r, selected: "false" }, { ...fresh.get(r.id), selected: "false" }, `${q}: row ${i}`);
        assert.equal(r.selected, i === 0 ? "true" : "false", `${q}: row ${i} chosen`);
      });
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#palette-list [role=option]")].map((r) => r.id)),
        listed.map((_, i) => `cmd-${i}`), `${q}: the rows' ids`);
    }
    await page.keyboard.press("Escape");
    // The next opening lists every row again as the first did.
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    assert.deepEqual(await rows(page), [...fresh.values()].map((r, i) => ({ ...r, selected: i === 0 ? "true" : "false" })));
    await page.close();
  });

  test("every row the palette lists, in sight or scrolled away, is an option named by its label, place and spoken keys", async () => {
    const { page } = await open();
    await page.keyboard.press("Control+k");
    await page.waitForSelector("dialog.palette[open]");
    const cdp = await page.context().newCDPSession(page);
    const named = async () => {
      const { nodes } = await cdp.send("Accessibility.getFullAXTree");
      const list = nodes.find((n) => n.role?.value === "listbox" && n.name?.value === "Commands");
      const kids = new Set(list.childIds);
      return nodes.filter((n) => kids.has(n.nodeId) && !n.ignored).map((n) => [n.role?.value, n.name?.value ?? ""]);
    };
    const expected = async () => (await rows(page)).map((r) => ["option", [r.label, r.place, r.spoken].filter(Boolean).join(" ")]);
    for (const q of ["", "e", "zoom", ""]) {
      await page.fill("dialog.palette input", q);
      await frames(page);
      const want = await expected();
      assert.ok(want.length > 10 || q === "zoom", q);
      assert.deepEqual(await named(), want, `"${q}"`);
    }
    await page.close();
  });

  test("the recent list keeps five, newest first, and skips what is not allowed now", async () => {
    const { page } = await open(null, { stored: { "ov.recentCommands": JSON.stringify(["export_pdf", "zoom_out", 7, "find"]) } });
    await page.keyboard.press("Control+k");
    assert.deepEqual((await rows(page)).slice(0, 3).map((r) => [r.id, r.place]), [["zoom_out", "Recent"], ["find", "Recent"], ["settings", ""]]);
    await page.keyboard.press("Escape");
    for (const q of ["zoom out", "zoom in", "actual size", "footnotes inline", "focus mode", "zoom out"]) {
      await page.keyboard.press("Control+k");
      await page.keyboard.type(q);
      await page.keyboard.press("Enter");
      await frames(page);
    }
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("ov.recentCommands"))), ["zoom_out", "focus_mode", "toggle_footnotes", "zoom_reset", "zoom_in"]);
    await page.keyboard.press("Escape");
    await page.close();
  });

  test("every label the palette offers, typed, finds its command", async () => {
    const { page } = await open();
    await page.keyboard.press("Control+k");
    const offered = await rows(page);
    const missing = [];
    for (const r of offered) {
      await page.fill("dialog.palette input", r.label);
      if (!(await rows(page)).some((x) => x.id === r.id)) missing.push(r.id);
    }
    assert.deepEqual(missing, []);
    await page.keyboard.press("Escape");
    await page.close();
  });

  test("the shortcuts sheet lists every key by menu, App as Settings", async () => {
    const { page } = await open(core());
    await page.keyboard.press("Control+/");
    await page.waitForSelector("dialog .shortcuts");
    const sheet = await page.evaluate(() => [...document.querySelectorAll(".shortcuts section")].map((s) => [s.querySelector("h3").textContent, [...s.querySelectorAll("dt")].map((d) => d.textContent)]));
    assert.deepEqual(sheet, [
      ["File", ["New", "Open", "Save", "Save Version", "Export PDF"]],
      ["Editing", ["Undo", "Redo", "Find", "Find Next", "Find Previous", "Replace", "Show Uses of This Term", "Next Use of Term", "Previous Use of Term", "Select All"]],
      ["Insert", ["Footnote", "Cross-reference"]],
      ["Format", ["Bold", "Italic", "Underline", "Align Left", "Centre", "Align Right", "Justify", "Clear Formatting"]],
      ["Clause", ["New Clause", "Move Up", "Move Down", "Make Sub-clause", "Make Parent Clause"]],
      ["Review", ["Track Changes", "Next Change", "Previous Change", "New Internal Note", "New Comment for the Other Side"]],
      ["View", ["Command Palette", "Sidebar", "Outline", "Defined Terms", "Issues", "Changes", "Comments", "Deal", "Side by Side", "Page View", "Footnotes Inline", "Focus Mode", "Zoom In", "Zoom Out", "Actual Size", "Next Area", "Previous Area"]],
      ["Settings", ["Settings"]],
      ["Help", ["Keyboard Shortcuts"]],
    ]);
    assert.match(await page.textContent(".shortcuts-note"), /^Every command, with or without keys, is in the command palette \(Ctrl\+K\)\. F6 moves/);
    await page.click("dialog button.primary");
    assert.equal(await page.$("dialog .shortcuts"), null);
    await page.close();
  });

  test("the first-visit note: not in an automated browser; shown on the next visit after a window too narrow", async () => {
    const notWebdriver = (page) => page.addInitScript(() => Object.defineProperty(Navigator.prototype, "webdriver", { get: () => false }));
    const { page: automated } = await open();
    await new Promise((ok) => setTimeout(ok, 1100));
    assert.equal(await automated.$(".palette-hint"), null);
    assert.equal(await automated.evaluate(() => localStorage.getItem("ov.hint.palette")), null);
    await automated.close();
    // Too narrow: the palette's button lies beyond the window's edge.
    errors = [];
    const page = await site.browser.context.newPage();
    await notWebdriver(page);
    await page.setViewportSize({ width: 1320, height: 800 });
    await page.addInitScript(() => {
      if (!sessionStorage.getItem("seen")) {
        sessionStorage.setItem("seen", "1");
        localStorage.clear();
        document.addEventListener("DOMContentLoaded", () => { document.querySelector('[data-cmd="palette"]').style.marginRight = "-900px"; });
      }
    });
    await page.goto(site.url);
    await page.waitForSelector("body[data-ready]");
    await new Promise((ok) => setTimeout(ok, 1100));
    assert.equal(await page.$(".palette-hint"), null);
    assert.equal(await page.evaluate(() => localStorage.getItem("ov.hint.palette")), null, "nothing marked");
    await page.reload();
    await page.waitForSelector("body[data-ready]");
    await page.waitForSelector(".palette-hint", { timeout: 3000 });
    assert.equal(await page.getAttribute(".palette-hint", "role"), "note");
    assert.equal(await page.textContent(".palette-hint p"), "Press Ctrl K and type what you want to do: cross-reference, blackline, accept all.");
    assert.equal(await page.evaluate(() => localStorage.getItem("ov.hint.palette")), "1");
    assert.ok(await page.evaluate(() => document.activeElement === window.__ov.view.dom || document.activeElement.closest(".ProseMirror") !== null), "typing goes on in the draft");
    await page.keyboard.press("Control+k");
    await page.waitForFunction(() => !document.querySelector(".palette-hint"));
    await page.close();
  });
});

describe("panels", () => {
  const classes = (page) => page.evaluate(() => [...document.body.classList].filter((c) => /outline|pages|drawer|focus|fn-/.test(c)).sort().join(" "));
  const stored = (page) => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).filter((k) => ["ov.outline", "ov.pages", "ov.footnotes", "ov.spelling", "ov.tab"].includes(k)).map((k) => [k, localStorage.getItem(k)])));

  test("1000 px: the page view is a drawer that opens without storing; 1200 px shows the column", async () => {
    const { page } = await open(core(), { width: 1000 });
    assert.equal(await page.isVisible("#outline"), true);
    assert.equal(await page.isVisible("#pages"), false);
    await page.keyboard.press("Control+Alt+p");
    assert.equal(await classes(page), "drawer-pages");
    assert.equal(await page.isVisible("#pages"), true);
    assert.equal(await page.getAttribute('[data-cmd="toggle_pages"]', "aria-pressed"), "true");
    assert.deepEqual(await stored(page), {});
    await page.click(".ProseMirror p");
    assert.equal(await classes(page), "", "a press in the draft closes the drawer");
    await page.keyboard.press("Control+Alt+p");
    await page.setViewportSize({ width: 1200, height: 860 });
    await frames(page);
    assert.equal(await classes(page), "");
    assert.equal(await page.isVisible("#pages"), true);
    await page.keyboard.press("Control+Alt+p");
    assert.equal(await classes(page), "no-pages");
    assert.deepEqual(await stored(page), { "ov.pages": "0" });
    await page.close();
  });

  test("original_pdf at 1000 px opens the closed drawer; not from a PDF says so", async () => {
    const { page } = await open(core(), { width: 1000 });
    await page.evaluate(() => window.__ov.run("original_pdf"));
    assert.equal(await page.textContent(".notice .notice-text"), "This document was not opened from a PDF.");
    await page.evaluate(() => { window.__ov.page.fromPdf = true; });
    await page.evaluate(() => window.__ov.run("original_pdf"));
    assert.equal(await classes(page), "drawer-pages");
    await page.close();
  });

  test("width handles by pointer and keys; double click restores", async () => {
    const { page } = await open();
    const width = (key) => page.evaluate((key) => JSON.parse(localStorage.getItem("ov.settings") ?? "{}")[key], key);
    const h = await page.locator("#outline > .resizer").boundingBox();
    await page.mouse.move(h.x + 1, h.y + 200);
    await page.mouse.down();
    await page.mouse.move(h.x + 248, h.y + 200, { steps: 3 });
    assert.ok(await page.evaluate(() => document.body.classList.contains("resizing")));
    await page.mouse.move(h.x + 501, h.y + 200, { steps: 3 });
    await page.mouse.up();
    assert.equal(await width("sidebarWidth"), 460);
    assert.ok(!(await page.evaluate(() => document.body.classList.contains("resizing"))));
    assert.equal(await page.getAttribute("#outline > .resizer", "aria-valuenow"), "460");
    await page.focus("#pages > .resizer");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await width("pagesWidth"), 316);
    for (let i = 0; i < 12; i++) await page.keyboard.press("ArrowLeft");
    assert.equal(await width("pagesWidth"), 480);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await width("pagesWidth"), 480, "Left at 480 stays");
    await page.keyboard.press("ArrowRight");
    assert.equal(await width("pagesWidth"), 464);
    await page.dblclick("#pages > .resizer");
    assert.equal(await width("pagesWidth"), 300);
    assert.deepEqual(await page.evaluate(() => ["role", "aria-label", "aria-valuemin", "aria-valuemax", "title"].map((a) => document.querySelector("#pages > .resizer").getAttribute(a))),
      ["separator", "Page view width", "200", "480", "Drag to change the width; double-click to restore it"]);
    await page.close();
  });

  test("focus mode: Escape with the find bar open stays, then ends it; the exit button", async () => {
    const { page } = await open();
    await page.click(".ProseMirror p");
    await page.keyboard.press("Control+Shift+f");
    assert.equal(await classes(page), "focus-mode");
    assert.equal(await page.isHidden("#toolbar"), true);
    assert.equal(await page.getAttribute(".focus-exit", "title"), "Exit Focus Mode (Ctrl+Shift+F or Escape)");
    await page.keyboard.press("Control+f");
    await page.keyboard.type("the");
    await page.evaluate(() => window.__ov.view.focus());
    await page.keyboard.press("Escape");
    assert.equal(await classes(page), "focus-mode", "the find bar is showing");
    await page.click(".find-bar .find-close");
    await page.keyboard.press("Escape");
    assert.equal(await classes(page), "");
    await page.keyboard.press("Control+Shift+f");
    await page.click(".focus-exit");
    assert.equal(await classes(page), "");
    await page.close();
  });

  test("the stored tab and storage that refuses: defaults, silently", async () => {
    const { page } = await open(null, { stored: { "ov.tab": "history" } });
    assert.equal(await page.getAttribute("#side-tab-outline", "aria-selected"), "true");
    await page.keyboard.press("Control+Alt+3");
    assert.equal(await page.getAttribute("#side-tab-issues", "aria-selected"), "true");
    assert.equal(await page.evaluate(() => localStorage.getItem("ov.tab")), "issues");
    await page.close();
    const { page: refusing } = await open(null, { refuseStorage: true });
    assert.equal(await classes(refusing), "");
    await refusing.keyboard.press("Control+Alt+o");
    assert.equal(await classes(refusing), "no-outline", "the change lasts in the page");
    assert.equal(await refusing.getAttribute("#tab-home", "aria-selected"), "true");
    assert.deepEqual(errors, []);
    await refusing.close();
  });

  test("F6 and Shift-F6 go toolbar, sidebar, draft, page view; Tab reaches every tool of a tab", async () => {
    const { page } = await open();
    const where = () => page.evaluate(() => {
      const a = document.activeElement;
      return a.closest("#toolbar") ? "toolbar" : a.closest("#outline") ? "sidebar" : a.closest(".ProseMirror") || a.classList.contains("ProseMirror") ? "draft" : a.closest("#pages") ? "pages" : a.tagName;
    });
    await page.evaluate(() => document.activeElement.blur());
    const seen = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("F6");
      seen.push(await where());
    }
    assert.deepEqual(seen, ["toolbar", "sidebar", "draft", "pages", "toolbar"]);
    await page.keyboard.press("Shift+F6");
    assert.equal(await where(), "pages");
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press("Shift+F6");
    assert.equal(await where(), "pages", "from outside every area Shift-F6 goes to the last");
    // From the tab list, Tab walks every shown tool of the tab.
    await page.focus("#tab-review");
    await page.keyboard.press("Enter");
    const tools = await page.evaluate(() => [...document.querySelectorAll("#ribbon-review button")].filter((b) => b.offsetParent).map((b) => b.dataset.cmd));
    const reached = [];
    await page.focus("#tab-review");
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press("Tab");
      const cmd = await page.evaluate(() => document.activeElement.dataset?.cmd ?? null);
      if (!cmd) break;
      if (await page.evaluate(() => !document.activeElement.closest("#ribbon-review"))) continue;
      reached.push(cmd);
      if (reached.length === tools.length) break;
    }
    assert.deepEqual(reached, tools);
    // Every button and field of the toolbar is named; toggles carry aria-pressed.
    const unnamed = await page.evaluate(() => [...document.querySelectorAll("#toolbar button, #toolbar select")]
      .filter((b) => !(b.getAttribute("aria-label") || b.textContent.trim())).map((b) => b.outerHTML.slice(0, 80)));
    assert.deepEqual(unnamed, []);
    const toggles = await page.evaluate(() => [...document.querySelectorAll("#toolbar .toggle")].filter((b) => !b.hasAttribute("aria-pressed")).map((b) => b.dataset.cmd));
    assert.deepEqual(toggles, []);
    await page.close();
  });
});

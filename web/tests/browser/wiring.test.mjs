// Locked clauses, Rename Defined Term… and the term and review wiring in a real browser on the real command
// layer (the page-core tool) with a fresh copy of the sample, typed, clicked and keyed as a person would.
// A second tab on the same core stands for another writer; an agent's activity event stands for an edit
// arriving from the core. A real Word file is renamed in and back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { closeSite, openSite } from "./harness.mjs";
import { clauseNumbered, clearNotices, menu, named, noticed, notices, openCoreTab, settled } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

const tool = pageCoreTool();
const skip = !tool && "the page-core tool is not built (OV_PAGE_CORE)";
const DATA = process.env.OV_SHARED_DATA?.trim() || fileURLToPath(new URL("../../../../shared/data", import.meta.url));
const csa = `${DATA}/docx/contracts/common-paper-csa-with-sla.docx`;

let site;
before(async () => {
  site = await openSite(() => {});
});
after(() => closeSite(site));

/** A tab on the core; `author` stands for another writer's installation; `width` the window's. */
const openTab = (core, options) => openCoreTab(site, core, options);

const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
const docJson = (page) => page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON()));
const clauseText = (page, id) => page.evaluate((id) => {
  let text = null;
  window.__ov.view.state.doc.descendants((n) => {
    if (text === null && n.attrs.id === id) text = n.textContent;
    return text === null;
  });
  return text;
}, id);
/** Clicks into the first paragraph of the clause with that id, at its end. */
async function intoClause(page, id) {
  await page.click(`section.clause[data-id="${id}"] > .clause-content > p >> nth=0`);
  await page.keyboard.press("End");
}
async function lockClause(tab, c) {
  await tab.page.click(`section.clause[data-id="${c.id}"] > .clause-content > .clause-heading`);
  await menu(tab, "lock_clause");
  await tab.page.waitForSelector(`section.clause.locked[data-id="${c.id}"]`);
  // The flow's notice comes after the view is read again, which can be well after the clause is drawn locked.
  await tab.page.waitForFunction((name) => window.notices.some((n) => n.startsWith(`${name} is locked`)), named(c));
}

describe("locked clauses in the editor", { skip }, () => {
  test("typing and bold refused with one notice in 4 s; an edit before it, a rejection inside it and a pasted copy let through", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      const c2 = await clauseNumbered(page, "2.4"), c3 = await clauseNumbered(page, "2.5");
      // Tracking on, and a change inside the clause before it is locked.
      await page.click(".ProseMirror > p");
      await page.keyboard.press("Control+Shift+T");
      await page.waitForFunction(() => window.__ov.review()?.counted === true && !!window.__ov.review()?.baseline);
      await intoClause(page, c3.id);
      await page.keyboard.type(" Added before the lock.");
      await page.waitForFunction(() => window.__ov.review().counted && window.__ov.review().changes.length === 1, null, { timeout: 60000 });
      await lockClause(tab, c3);
      const locked = await clauseText(page, c3.id);

      await clearNotices(page);
      await intoClause(page, c3.id);
      await page.keyboard.type("xy");
      // A word made bold: the double click selects it, Ctrl+B is refused although no text is replaced.
      await page.dblclick(`section.clause[data-id="${c3.id}"] > .clause-content > p >> nth=0`);
      await page.keyboard.press("Control+b");
      await pause(300);
      const me = await core.call("author");
      assert.deepEqual(await notices(page), [`${named(c3)} is locked as agreed by ${me.name}, so it is not edited here. To change it, unlock it first (Review › Unlock Clause).`]);
      assert.equal(await clauseText(page, c3.id), locked);
      assert.equal(await page.locator(`section.clause[data-id="${c3.id}"] strong`).count(), 0, "no bold inside");

      // The clause before: typing there shifts the locked clause and is let through.
      await intoClause(page, c2.id);
      await page.keyboard.type(" Before.");
      await page.waitForFunction((id) => window.__ov.view.state.doc.textBetween(0, window.__ov.view.state.doc.content.size).includes("Before."), c2.id);
      await settled(page);
      assert.equal(await clauseText(page, c3.id), locked);

      // A pasted copy of the locked clause's paragraph, in the clause before: its ids are repaired.
      await page.click(`section.clause[data-id="${c3.id}"] > .clause-content > p >> nth=1`, { clickCount: 3 });
      // The browser's copy and paste, with the clipboard's data carried between them.
      const copied = await page.evaluate(() => {
        const dt = new DataTransfer();
        window.__ov.view.dom.dispatchEvent(new ClipboardEvent("copy", { clipboardData: dt, bubbles: true, cancelable: true }));
        return Object.fromEntries(dt.types.map((t) => [t, dt.getData(t)]));
      });
      await intoClause(page, c2.id);
      await page.keyboard.press("Enter");
      await page.evaluate((data) => {
        const dt = new DataTransfer();
        for (const [type, value] of Object.entries(data)) dt.setData(type, value);
        window.__ov.view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      }, copied);
      const second = await page.evaluate((id) => {
        const doc = window.__ov.view.state.doc;
        let found = null;
        doc.descendants((n) => {
          if (found === null && n.attrs.id === id) found = n.child(2).textContent;
          return found === null;
        });
        return found;
      }, c3.id);
      await page.waitForFunction((text) => {
        let copies = 0;
        window.__ov.view.state.doc.descendants((n) => {
          if (n.type.name === "paragraph" && n.textContent.includes(text)) copies++;
          return true;
        });
        return copies === 2;
      }, second.slice(0, 60));
      const ids = await page.evaluate(() => {
        const all = [];
        window.__ov.view.state.doc.descendants((n) => {
          if (typeof n.attrs.id === "string") all.push(n.attrs.id);
          return true;
        });
        return all;
      });
      assert.equal(new Set(ids).size, ids.length, "every id once");

      // Rejecting the change inside the locked clause restores agreed text: let through.
      await page.waitForFunction(() => window.__ov.review().counted && window.__ov.review().changes.some((c) => c.new?.text?.includes("Added before the lock.")), null, { timeout: 60000 });
      await page.click(`section.clause[data-id="${c3.id}"] .rl-ins`);
      await menu(tab, "reject_change");
      await page.waitForFunction((id) => {
        let t = null;
        window.__ov.view.state.doc.descendants((n) => {
          if (t === null && n.attrs.id === id) t = n.textContent;
          return t === null;
        });
        return t !== null && !t.includes("Added before the lock.");
      }, c3.id);
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("another writer's edit inside the locked clause arrives and shows as a broken lock", async () => {
    const core = startPageCore();
    const a = await openTab(core);
    const b = await openTab(core, { author: { peer: "918273646", name: "Other Writer" } });
    try {
      const c3 = await clauseNumbered(a.page, "3");
      await lockClause(a, c3);
      await b.page.click(`section.clause[data-id="${c3.id}"] > .clause-content > .clause-heading`);
      await b.page.keyboard.press("End");
      await b.page.keyboard.type(" Theirs");
      await settled(b.page);
      // Saving here pulls the other writer's change through the replica binding.
      await a.page.keyboard.press("Control+s");
      await a.page.waitForFunction((id) => document.querySelector(`section.clause[data-id="${id}"] .clause-heading`)?.textContent.endsWith("Theirs"), c3.id);
      await a.page.waitForSelector(`section.clause.locked.broken[data-id="${c3.id}"]`);
      assert.deepEqual(a.errors, []);
    } finally {
      await a.page.close();
      await b.page.close();
      await core.close();
    }
  });
});

/** Runs Rename Defined Term… with the cursor in the definition of `term`, and waits for the dialog. */
async function askRename(tab, term) {
  await tab.page.click(`.ProseMirror .definition:text-is("${term}")`);
  await menu(tab, "rename_term");
  await tab.page.waitForSelector("dialog.ov-dialog[open]");
}
/** Clicks into the middle of a place of the core's (a block, a heading flag, UTF-16 offsets). */
async function clickPlace(page, at) {
  const box = await page.evaluate((at) => {
    const v = window.__ov.view, doc = v.state.doc;
    let pos = -1, node = null;
    doc.descendants((n, p) => {
      if (pos < 0 && n.attrs.id === at.block) { pos = p; node = n; }
      return pos < 0;
    });
    if (at.heading) { node = node.firstChild; pos += 1; }
    const mid = Math.floor((at.start + at.end) / 2);
    let o = 0, target = null;
    node.forEach((c, off) => {
      if (target !== null) return;
      const len = c.isText ? c.text.length : 1;
      if (mid < o + len) target = pos + 1 + off + (c.isText ? mid - o : 0);
      o += len;
    });
    const el = v.domAtPos(target).node;
    (el.nodeType === 1 ? el : el.parentElement).scrollIntoView({ block: "center" });
    const r = v.coordsAtPos(target);
    return { x: r.left + 1, y: (r.top + r.bottom) / 2 };
  }, at);
  await page.mouse.click(box.x, box.y);
}
const dialogText = (page) => page.textContent("dialog.ov-dialog[open]");
const termPlacesText = (page, text) => page.evaluate((text) => {
  const v = window.__ov.shown().view;
  const t = v.terms.find((x) => x.text === text);
  return t ? { uses: t.uses, other: t.other_case.length } : null;
}, text);

describe("renaming a defined term", { skip }, () => {
  test("every place renamed, endings kept, a ticked one too, a locked use left and counted; one Undo puts it all back", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      // "Business Day" has 7 uses; one of them in 2.4, which is locked.
      const c24 = await clauseNumbered(page, "2.4");
      await lockClause(tab, c24);
      const before = await docJson(page);
      await askRename(tab, "Business Day");
      assert.equal(await page.textContent("dialog.ov-dialog[open] h2"), "Rename “Business Day”");
      const text = await dialogText(page);
      assert.match(text, /The definition and its 6 uses are renamed; a use with an ending keeps it\. One Undo puts it all back\./);
      assert.match(text, /One place is in clauses locked as agreed and is left as it is\./);
      assert.equal(await page.evaluate(() => { const i = document.activeElement; return i.value.slice(i.selectionStart, i.selectionEnd); }), "Business Day", "the old name, selected");
      // An empty name, the old name and another term's name are refused.
      for (const [typed, why] of [["   ", "Give the term a name."], ["Business Day", "That is its name now."], ["Closing Date", "“Closing Date” is defined already."]]) {
        await page.fill("dialog.ov-dialog[open] input[type=text]", typed);
        await page.keyboard.press("Enter");
        await page.waitForFunction((w) => document.querySelector("dialog.ov-dialog[open]")?.textContent.includes(w), why);
      }
      await page.fill("dialog.ov-dialog[open] input[type=text]", "Working Day");
      await page.keyboard.press("Enter");
      await noticed(page, "Renamed “Business Day” to “Working Day” in 7 places. 1 in locked clauses was not changed. One Undo puts it all back.");
      const after = await page.evaluate(() => window.__ov.view.state.doc.textBetween(0, window.__ov.view.state.doc.content.size, "\n"));
      assert.equal((after.match(/Working Day/g) ?? []).length, 7);
      assert.equal((after.match(/Business Day/g) ?? []).length, 1, "the use in the locked clause stays");
      assert.match(after, /within five Working Days after the final/, "a use with an ending keeps it");
      // The new name is the chosen term once the core's view has it.
      await page.waitForFunction(() => window.__ov.shown().view.terms.some((t) => t.text === "Working Day"));
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("ProseMirror")), true);

      await page.keyboard.press("Control+z");
      await page.waitForFunction((b) => JSON.stringify(window.__ov.view.state.doc.toJSON()) === b, before);

      // Written otherwise: “business” listed, ticked once, becomes “enterprise”.
      const places = await termPlacesText(page, "Business");
      assert.ok(places.other > 1, JSON.stringify(places));
      await askRename(tab, "Business");
      await page.waitForSelector("dialog.ov-dialog[open] fieldset.rename-group legend:text-is('Written otherwise')");
      assert.match(await dialogText(page), /The same words in other capitals: often an ordinary word, sometimes the term written carelessly\./);
      await page.check("dialog.ov-dialog[open] fieldset.rename-group input[type=checkbox] >> nth=0");
      await page.fill("dialog.ov-dialog[open] input[type=text]", "Enterprise");
      await page.click("dialog.ov-dialog[open] button.primary");
      const left = places.other - 1;
      await noticed(page, `Renamed “Business” to “Enterprise” in ${places.uses + 2} places. ${left} listed places were left as they were. One Undo puts it all back.`);
      const now = await page.evaluate(() => window.__ov.view.state.doc.textContent);
      assert.equal((now.match(/enterprise/g) ?? []).length, 1);
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("a definition in a locked clause is not renamed; the cursor outside a term says where to put it", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      await page.click(".ProseMirror > p");
      await menu(tab, "rename_term");
      await noticed(page, "Put the cursor in a defined term or its definition to rename it.");
      const c = await clauseNumbered(page, "2.2");
      await lockClause(tab, c);
      await page.click(`.ProseMirror .definition:text-is("Purchase Price")`);
      await menu(tab, "rename_term");
      await noticed(page, "The definition of “Purchase Price” is in a clause locked as agreed, so the term is not renamed. To rename it, unlock the clause first (Review › Unlock Clause).");
      assert.equal(await page.locator("dialog.ov-dialog[open]").count(), 0);
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("the document changed while the dialog was open: by an edit in the editor, then by an edit arriving from the core; nothing renamed", async () => {
    const core = startPageCore();
    const a = await openTab(core);
    const b = await openTab(core, { author: { peer: "918273646", name: "Other Writer" } });
    try {
      const before = await a.page.evaluate(() => window.__ov.view.state.doc.textContent);
      await askRename(a, "Escrow Amount");
      await a.page.fill("dialog.ov-dialog[open] input[type=text]", "Holdback");
      // The dialog is modal, so keys reach only it: the edit is put into the editor as typing would be.
      await a.page.evaluate(() => {
        const v = window.__ov.view;
        v.dispatch(v.state.tr.insertText("x", 1));
      });
      await a.page.keyboard.press("Enter");
      await noticed(a.page, "The document changed while the dialog was open; rename again.");
      assert.ok(!(await a.page.evaluate(() => window.__ov.view.state.doc.textContent)).includes("Holdback"));

      await clearNotices(a.page);
      await askRename(a, "Escrow Amount");
      await a.page.fill("dialog.ov-dialog[open] input[type=text]", "Holdback");
      // Another writer types; an agent's activity makes this window pull from the core.
      await b.page.click(".ProseMirror > p >> nth=3");
      await b.page.keyboard.press("End");
      await b.page.keyboard.type(" Arrived.");
      await settled(b.page);
      await a.shell.emit("agent_activity", { code: "C1", agent: "Claude", activity: "edited", changed: true });
      await a.page.waitForFunction(() => window.__ov.view.state.doc.textContent.includes("Arrived."));
      await a.page.keyboard.press("Enter");
      await noticed(a.page, "The document changed while the dialog was open; rename again.");
      const text = await a.page.evaluate(() => window.__ov.view.state.doc.textContent);
      assert.ok(!text.includes("Holdback") && text.includes("Escrow Amount"));
      assert.notEqual(text, before);
    } finally {
      await a.page.close();
      await b.page.close();
      await core.close();
    }
  });
});

describe("stepping through a term's uses", { skip }, () => {
  test("in a narrow window the sidebar drawer stays closed while the uses are gone to in turn", async () => {
    const core = startPageCore();
    const tab = await openTab(core, { width: 860 });
    const { page } = tab;
    try {
      await page.click(`.ProseMirror .definition:text-is("Escrow Amount")`);
      const at = () => page.evaluate(() => window.__ov.view.state.selection.from);
      const seen = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press("Control+Alt+g");
        await page.waitForFunction((was) => window.__ov.view.state.selection.from !== was && !window.__ov.view.state.selection.empty, seen.at(-1) ?? -1);
        seen.push(await at());
        assert.equal(await page.evaluate(() => window.__ov.selection()), "Escrow Amount");
      }
      assert.equal(new Set(seen.slice(0, 4)).size, 4, "three uses and the definition in turn");
      assert.ok(seen[3] < seen[0], "after the last use, round to the definition");
      assert.equal(seen[4], seen[0], "and on to the first use again");
      assert.equal(await page.evaluate(() => document.body.classList.contains("drawer-outline")), false, "the drawer stays closed");
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });
});

describe("a real Word file", { skip: skip || (!existsSync(csa) && `the test data is not there (${DATA})`) }, () => {
  test("a defined term of the Common Paper cloud agreement renames everywhere and back with one Undo", async () => {
    const core = startPageCore({ copyOf: csa });
    const tab = await openTab(core, { width: 1400 });
    const { page } = tab;
    try {
      // The import's report first.
      await page.waitForSelector("dialog.ov-dialog[open]");
      await page.click("dialog.ov-dialog[open] button.primary");
      await page.waitForFunction(() => !document.querySelector("dialog.ov-dialog[open]"));
      const term = await page.evaluate(() => {
        const v = window.__ov.shown().view;
        return [...v.terms].filter((t) => t.other_case.length === 0).sort((x, y) => y.found.length - x.found.length)[0];
      });
      assert.ok(term, "a defined term with uses");
      const before = await docJson(page);
      const count = (text, t) => text.split(t).length - 1;
      const textBefore = await page.evaluate(() => window.__ov.view.state.doc.textContent);
      await clickPlace(page, term.at);
      await menu(tab, "rename_term");
      await page.waitForSelector("dialog.ov-dialog[open]");
      await page.fill("dialog.ov-dialog[open] input[type=text]", "Zanzibar Term");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.notices.some((n) => n.startsWith("Renamed “")));
      const notice = (await notices(page)).find((n) => n.startsWith("Renamed “"));
      const renamed = Number(/ in (\d+) places?\./.exec(notice)[1]);
      const textAfter = await page.evaluate(() => window.__ov.view.state.doc.textContent);
      assert.equal(count(textAfter, "Zanzibar Term"), renamed, notice);
      assert.ok(renamed >= term.found.length, `${renamed} places for ${term.found.length} uses`);
      assert.equal(count(textAfter, term.text), count(textBefore, term.text) - renamed, "every place renamed");
      await page.keyboard.press("Control+z");
      await page.waitForFunction((b) => JSON.stringify(window.__ov.view.state.doc.toJSON()) === b, before);
      // And the core holds the text as it was.
      await settled(page);
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });
});

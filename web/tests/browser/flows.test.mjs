// The document flows (versions, agreed marks, locks, numbering, the author's name), the table dialog and
// the signature block dialog in a real browser on the real command layer (the page-core tool) with a
// fresh copy of the sample, used as a person would: the menu, the keys, typing and clicking. A second
// tab on the same core stands for another writer. Scripted answers only stand in for failures.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { closeSite, openSite } from "./harness.mjs";
import { clauseNumbered, clearNotices, menu, named, noticed, notices, openCoreTab, settled } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

const tool = pageCoreTool();
const pmOfSnapshot = process.env.OV_PM_OF_SNAPSHOT?.trim() || null;
const skip = !tool && "the page-core tool is not built (OV_PAGE_CORE)";

let site;
before(async () => {
  site = await openSite(() => {});
});
after(() => closeSite(site));

const WAIT_MS = 120000;
const OUTSIDE_CHECK = "Another program changed this file while it was open here. Its changes are now in the text; check them and try again.";

/** A tab on the core; `over` answers some commands by script, `author` stands for another writer. */
const openTab = (core, options) => openCoreTab(site, core, options);

const dialogOpen = (page) => page.waitForSelector("dialog.ov-dialog[open]");
const noDialog = async (page) => assert.equal(await page.locator("dialog.ov-dialog[open]").count(), 0);
const editorFocused = (page) => page.evaluate(() => document.activeElement?.classList.contains("ProseMirror") ?? false);

/** An error notice: its text begins "Error: ". */
async function erred(page, text) {
  await noticed(page, text);
  assert.ok((await notices(page)).includes(`Error: ${text}`), `“${text}” is shown as an error`);
}

async function clickInClause(page, number) {
  const c = await clauseNumbered(page, number);
  await page.click(`section.clause[data-id="${c.id}"] > .clause-content > .clause-heading`);
  return c;
}
const clickTitle = (page) => page.click(".ProseMirror > p");

describe("versions and agreed marks", { skip }, () => {
  test("with 3 versions Save Version suggests Version 4; agreed, it is marked in the list; the agreed dialog marks and unmarks", async () => {
    const core = startPageCore();
    const tab = await (async () => {
      for (const name of ["First draft", "Second draft", "Third draft"]) {
        await core.call("version_create", { name });
        await new Promise((ok) => setTimeout(ok, 5));
      }
      return openTab(core);
    })();
    const { page } = tab;
    try {
      await page.click(".ProseMirror p");
      // Escape saves nothing and gives the editor the focus back.
      await page.keyboard.press("Control+Shift+S");
      await dialogOpen(page);
      // The command keys wait while a dialog is open: the palette's key opens nothing over it.
      await page.keyboard.press("Control+K");
      assert.equal(await page.locator("dialog.palette").count(), 0, "no palette over the dialog");
      await page.keyboard.press("Escape");
      await noDialog(page);
      assert.ok(await editorFocused(page));
      assert.equal(tab.calls("version_create").length, 0);
      await page.keyboard.press("Control+Shift+S");
      await dialogOpen(page);
      assert.equal(await page.inputValue(".ov-dialog input[type=text]"), "Version 4");
      assert.equal(await page.evaluate(() => document.activeElement.type), "text", "the focus starts in the name");
      // by keys: the name as suggested, the agreed check, then the button
      await page.keyboard.press("Tab");
      await page.keyboard.press("Space");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Save Version");
      await page.keyboard.press("Enter");
      await noticed(page, "Saved version “Version 4”, agreed with the other side. A later change to text that still reads as it does now is marked reopened.");
      assert.ok(await editorFocused(page));
      // The list is read again after the notice.
      await page.waitForFunction(() => window.__ov.page.versions.some((v) => v.name === "Version 4"));
      const listed = await page.evaluate(() => window.__ov.page.versions.map((v) => [v.name, !!v.agreed, v.agreed?.by ?? null]));
      const me = await core.call("author");
      assert.deepEqual(listed.find(([n]) => n === "Version 4"), ["Version 4", true, me.name]);
      assert.equal(listed.filter(([, a]) => a).length, 1);

      // The agreed versions dialog: newest first with the mark; unmark Version 4, mark the first draft.
      await clearNotices(page);
      await menu(tab, "agreed_versions");
      await dialogOpen(page);
      const rows = await page.$$eval(".ov-dialog label.check", (ls) => ls.map((l) => [l.querySelector(".label").textContent, l.querySelector("input").checked]));
      assert.deepEqual(rows, [["Version 4", true], ["Third draft", false], ["Second draft", false], ["First draft", false]]);
      assert.equal(await page.evaluate(() => document.activeElement.type), "checkbox", "the focus starts on the newest version");
      await page.keyboard.press("Space");
      for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
      await page.keyboard.press("Space");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Save");
      await page.keyboard.press("Enter");
      await noticed(page, "Marked as agreed: “First draft”. No longer marked as agreed: “Version 4”.");
      assert.deepEqual(await page.evaluate(() => window.__ov.page.versions.filter((v) => v.agreed).map((v) => v.name)), ["First draft"]);
      // the core's review map holds the same marks
      const review = await page.evaluate(() => Object.keys(window.__ov.replica.getMap("review").toJSON()).filter((k) => k.startsWith("agreed:")));
      assert.equal(review.length, 1);

      // Escape changes nothing, and the editor has the focus after.
      const before = tab.calls("version_agree").length;
      await menu(tab, "agreed_versions");
      await dialogOpen(page);
      await page.keyboard.press("Space");
      await page.keyboard.press("Escape");
      await noDialog(page);
      assert.equal(tab.calls("version_agree").length, before);
      assert.ok(await editorFocused(page));
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("Save Version after another writer's change: the gate's notice, nothing saved, the new text in the editor", async () => {
    const core = startPageCore();
    const a = await openTab(core);
    const b = await openTab(core, { author: { peer: "918273645", name: "Other Writer" } });
    try {
      await b.page.click(".ProseMirror > p");
      await b.page.keyboard.press("End");
      await b.page.keyboard.type(" (as amended)");
      await settled(b.page);
      const count = (await core.call("versions_list")).length;
      await a.page.click(".ProseMirror p");
      await a.page.keyboard.press("Control+Shift+S");
      await dialogOpen(a.page);
      await a.page.keyboard.press("Enter");
      await erred(a.page, OUTSIDE_CHECK);
      assert.equal(a.calls("version_create").length, 0);
      assert.equal((await core.call("versions_list")).length, count);
      assert.match(await a.page.textContent(".ProseMirror > p"), /\(as amended\)$/);
    } finally {
      await a.page.close();
      await b.page.close();
      await core.close();
    }
  });

  test("keys typed as Save Version's dialog closes, before the core has saved, go into the text", async () => {
    const core = startPageCore();
    let release = null;
    const tab = await openTab(core, { over: { version_create: async (args) => {
      await new Promise((ok) => { release = ok; });
      return core.call("version_create", args);
    } } });
    const { page } = tab;
    try {
      await page.click(".ProseMirror p");
      await page.keyboard.press("Control+Shift+S");
      await dialogOpen(page);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.querySelector("dialog.ov-dialog[open]"));
      const end = Date.now() + WAIT_MS;
      while (!release) {
        assert.ok(Date.now() < end, "the version was never asked for");
        await new Promise((ok) => setTimeout(ok, 20));
      }
      await page.keyboard.type("Typed at once");
      const text = () => page.evaluate(() => window.__ov.view.state.doc.textContent);
      assert.ok((await text()).includes("Typed at once"), "every key is in the text while the core saves");
      release();
      await noticed(page, "Saved version “Version 1”.");
      await page.keyboard.type(" and after");
      assert.ok((await text()).includes("Typed at once and after"));
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("Agreed Versions without versions says to save one first and opens no dialog", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    try {
      await menu(tab, "agreed_versions");
      await noticed(tab.page, "Save a version first (File › Save Version…).");
      await noDialog(tab.page);
    } finally {
      await tab.page.close();
      await core.close();
    }
  });
});

describe("clause locks", { skip }, () => {
  test("lock, already locked, typing refused once, unlock; the cursor outside a clause", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      await clickTitle(page);
      await menu(tab, "lock_clause");
      await noticed(page, "Put the cursor in the clause to lock. A lock holds a whole clause, with its subclauses.");
      await menu(tab, "unlock_clause");
      await noticed(page, "Put the cursor in the locked clause to unlock it.");
      const c3 = await clickInClause(page, "3");
      await menu(tab, "unlock_clause");
      await noticed(page, "This clause is not locked.");
      assert.equal(tab.calls("doc_lock").length, 0);

      await menu(tab, "lock_clause");
      await noticed(page, `${named(c3)} is locked as agreed. It is not edited here; a change to it from elsewhere, tracked or not, shows as a broken lock.`);
      await page.waitForSelector(`section.clause.locked[data-id="${c3.id}"]`);
      assert.ok(await editorFocused(page));
      await menu(tab, "lock_clause");
      await noticed(page, `${named(c3)} is already locked as agreed.`);
      assert.equal(tab.calls("doc_lock").length, 1, "an intact lock is not asked for again");

      // Typing twice within 4000 ms: one notice, and the text stays.
      await clearNotices(page);
      const text = await page.textContent(`section.clause[data-id="${c3.id}"]`);
      await clickInClause(page, "3");
      await page.keyboard.type("x");
      await page.keyboard.type("y");
      await new Promise((ok) => setTimeout(ok, 300));
      const me = await core.call("author");
      const told = `${named(c3)} is locked as agreed by ${me.name}, so it is not edited here. To change it, unlock it first (Review › Unlock Clause).`;
      assert.deepEqual(await notices(page), [told]);
      assert.equal(await page.textContent(`section.clause[data-id="${c3.id}"]`), text);

      await menu(tab, "unlock_clause");
      await noticed(page, `${named(c3)} is unlocked.`);
      await page.waitForSelector(`section.clause.locked[data-id="${c3.id}"]`, { state: "detached" });
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("a lock broken by another writer's change is locked again as it now reads", async () => {
    const core = startPageCore();
    const a = await openTab(core);
    // The other writer opened before the lock, so its page does not know of it yet.
    const b = await openTab(core, { author: { peer: "918273646", name: "Other Writer" } });
    try {
      const c3 = await clickInClause(a.page, "3");
      await menu(a, "lock_clause");
      await a.page.waitForSelector(`section.clause.locked[data-id="${c3.id}"]`);
      await b.page.click(`section.clause[data-id="${c3.id}"] > .clause-content > .clause-heading`);
      await b.page.keyboard.press("End");
      await b.page.keyboard.type("!");
      await settled(b.page);
      // Saving here pulls the other writer's change in through the gate.
      await a.page.keyboard.press("Control+s");
      await erred(a.page, OUTSIDE_CHECK);
      await a.page.waitForSelector(`section.clause.locked.broken[data-id="${c3.id}"]`);
      await clearNotices(a.page);
      await clickInClause(a.page, "3");
      await menu(a, "lock_clause");
      // named as it now reads, with the other writer's change
      const now = await clauseNumbered(a.page, "3");
      assert.equal(now.title, `${c3.title}!`);
      await noticed(a.page, `${named(now)} is locked again as it now reads.`);
      await a.page.waitForSelector(`section.clause.locked:not(.broken)[data-id="${c3.id}"]`);
    } finally {
      await a.page.close();
      await b.page.close();
      await core.close();
    }
  });

  test("a refused core call: its text as an error notice, then a pull", async () => {
    const core = startPageCore();
    const tab = await openTab(core, { over: { doc_lock: () => { throw "the lock could not be written: the disk is full"; } } });
    try {
      await clickInClause(tab.page, "2");
      await menu(tab, "lock_clause");
      await erred(tab.page, "the lock could not be written: the disk is full");
      assert.equal(await tab.page.textContent(".notice .notice-text"), "Error: the lock could not be written: the disk is full");
      const lockAt = tab.calls("doc_lock")[0].at;
      await new Promise((ok) => setTimeout(ok, 100));
      assert.ok(tab.shell.calls.some((c) => c.command === "doc_updates_since" && c.at >= lockAt), "a pull follows the refusal");
      assert.ok(await editorFocused(tab.page));
    } finally {
      await tab.page.close();
      await core.close();
    }
  });
});

describe("numbering style and the author's name", { skip }, () => {
  test("Numbering Style › US Corporate by keys: the notice and the core's numbers", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      await page.click(".ProseMirror p");
      await menu(tab, "numbering_style");
      await dialogOpen(page);
      assert.equal(await page.textContent(".ov-dialog h2"), "Numbering style");
      const choices = await page.$$eval(".ov-dialog label.check", (ls) => ls.map((l) => [l.querySelector(".label").textContent, l.querySelector(".hint").textContent, l.querySelector("input").checked]));
      assert.deepEqual(choices, [
        ["International Decimal", "1, 1.1, 1.1.1", true], ["US Corporate", "ARTICLE I, Section 1.1, 1.1.1", false],
        ["Swiss / Civil Law", "Art. 1, 1.1, (a)", false], ["German", "§ 1, (1), a)", false]]);
      assert.equal(await page.evaluate(() => document.activeElement.value), "decimal");
      // Escape first: nothing is asked of the core.
      await page.keyboard.press("Escape");
      await noDialog(page);
      assert.equal(tab.calls("doc_set_numbering_preset").length, 0);
      assert.ok(await editorFocused(page));
      await menu(tab, "numbering_style");
      await dialogOpen(page);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Apply Style");
      await page.keyboard.press("Enter");
      await noticed(page, "Clause numbering updated to US Corporate.");
      assert.deepEqual(tab.calls("doc_set_numbering_preset").map((c) => c.args), [{ preset: "us_article" }]);
      assert.equal((await clauseNumbered(page, "ARTICLE I"))?.number, "ARTICLE I");
      assert.ok(await editorFocused(page));
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("Your Name: the same name calls nothing; a new one shows in the notice", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      const me = await core.call("author");
      await menu(tab, "your_name");
      await dialogOpen(page);
      assert.equal(await page.inputValue(".ov-dialog input"), me.name);
      await page.keyboard.press("Enter");
      await noDialog(page);
      assert.equal(tab.calls("author_rename").length, 0);
      await menu(tab, "your_name");
      await dialogOpen(page);
      await page.keyboard.type("Bea Example");
      await page.keyboard.press("Enter");
      await noticed(page, "Your changes now show “Bea Example”.");
      assert.equal((await core.call("author")).name, "Bea Example");
    } finally {
      await page.close();
      await core.close();
    }
  });
});

describe("switching documents", { skip }, () => {
  test("New from Template explains first; a cancelled pick keeps the document; a refused one says why", async () => {
    const core = startPageCore();
    let refuse = null;
    const tab = await openTab(core, { over: { doc_pick: async (args) => {
      if (refuse) throw refuse;
      return core.call("doc_pick", args);
    } } });
    const { page } = tab;
    try {
      await page.click(".ProseMirror p");
      await page.evaluate(() => { window.stayed = true; });
      await menu(tab, "new_from_template");
      await dialogOpen(page);
      assert.equal(await page.textContent(".ov-dialog h2"), "New from a Word template");
      assert.deepEqual(await page.$$eval(".ov-dialog p", (ps) => ps.map((x) => x.textContent)), [
        "Choose your firm’s Word template: a .dotx, or any .docx in your house style. The new document takes over its paragraph styles, clause numbering, page size and margins, headers and footers, and letterhead. Its text is not taken over: the new document starts empty, and a report says what came over.",
        "To make a template in Word: open a document in your house style, then File › Save As… and choose Word Template (.dotx). A .docx works too."]);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Choose Template…");
      await page.keyboard.press("Escape");
      await noDialog(page);
      assert.equal(tab.calls("doc_pick").length, 0);
      assert.ok(await editorFocused(page));
      // Confirmed: the shell is asked; its dialog (the test shell's) is cancelled, so nothing changes.
      // The dialog gives the focus back as it closes, before the flow asks the shell: each pick is awaited
      // by its call, so that the next command cannot overtake it.
      const picked = async (n) => {
        const end = Date.now() + WAIT_MS;
        while (tab.calls("doc_pick").length < n) {
          assert.ok(Date.now() < end, `the shell was asked to pick ${tab.calls("doc_pick").length} times, not ${n}`);
          await new Promise((ok) => setTimeout(ok, 20));
        }
      };
      await menu(tab, "new_from_template");
      await dialogOpen(page);
      await page.keyboard.press("Enter");
      await picked(1);
      for (const command of ["open", "new", "restore_backup"]) {
        const asked = tab.calls("doc_pick").length;
        await menu(tab, command);
        await picked(asked + 1);
      }
      await page.waitForFunction(() => document.activeElement?.classList.contains("ProseMirror"));
      assert.deepEqual(tab.calls("doc_pick").map((c) => c.args.purpose), ["template", "open", "new", "backup"]);
      assert.equal(await page.evaluate(() => window.stayed), true, "no reload");
      refuse = "the open document could not be saved, so it stays open: the disk is full";
      await menu(tab, "open");
      await erred(page, refuse);
      assert.equal(await page.evaluate(() => window.stayed), true);
    } finally {
      await page.close();
      await core.close();
    }
  });
});

describe("the table dialog", { skip }, () => {
  test("sizes out of range are refused, a valid number clears the message unconfirmed, 4 × 3 with its header row", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      await clickInClause(page, "2");
      const tables = await page.evaluate(() => document.querySelectorAll(".ProseMirror table").length);
      await menu(tab, "insert_table");
      await dialogOpen(page);
      assert.equal(await page.evaluate(() => document.activeElement.name), "rows", "the focus starts in Rows");
      // The dialog holds the page as a modal one does: a click on the text behind lands on its shade, and
      // a focus moved outside by a script comes back into the dialog.
      const selection = () => page.evaluate(() => [window.__ov.view.state.selection.from, window.__ov.view.state.selection.to]);
      const was = await selection();
      const behind = await page.evaluate(() => {
        // Beside the dialog, over the editor's text.
        const e = window.__ov.view.dom.getBoundingClientRect(), d = document.querySelector(".ov-dialog[open]").getBoundingClientRect();
        const x = (Math.max(e.left, 0) + d.left) / 2, y = d.top + 10;
        return [x, y, document.elementsFromPoint(x, y).some((n) => window.__ov.view.dom.contains(n))];
      });
      assert.ok(behind[2], "the point is over the editor");
      await page.mouse.click(behind[0], behind[1]);
      assert.equal(await page.evaluate(() => document.querySelector(".ov-dialog[open]") !== null && document.activeElement.name), "rows", "a click behind the dialog");
      assert.deepEqual(await selection(), was, "the click did not reach the editor");
      await page.evaluate(() => window.__ov.view.focus());
      assert.equal(await page.evaluate(() => !!document.activeElement.closest(".ov-dialog[open]")), true, "the focus is back in the dialog");
      await page.focus('input[name="rows"]');
      assert.deepEqual([await page.inputValue('input[name="rows"]'), await page.inputValue('input[name="cols"]'), await page.isChecked('input[name="header"]')], ["4", "3", true]);
      assert.equal(await page.textContent(".ov-dialog .note"), "Tip: press Tab to move between cells (Tab in the last cell adds a row), or paste straight from Excel or Google Sheets.");
      const error = () => page.textContent(".ov-dialog .dialog-error");
      for (const typed of ["abc", "0", "51", ""]) {
        await page.focus('input[name="rows"]');
        await page.keyboard.press("Control+a");
        if (typed) await page.keyboard.type(typed);
        else await page.keyboard.press("Delete");
        await page.keyboard.press("Enter");
        assert.equal(await error(), "Enter between 1 and 50 rows.", `rows “${typed}”`);
      }
      await page.keyboard.press("Control+a");
      await page.keyboard.type("4");
      assert.equal(await error(), "", "the message goes as soon as the value is valid");
      await page.focus('input[name="cols"]');
      await page.keyboard.press("Control+a");
      await page.keyboard.type("13");
      await page.keyboard.press("Enter");
      assert.equal(await error(), "Enter between 1 and 12 columns.");
      await page.keyboard.press("Control+a");
      await page.keyboard.type("3");
      assert.equal(await error(), "");
      await page.keyboard.press("Enter");
      await noDialog(page);
      assert.ok(await editorFocused(page));
      const shape = await page.evaluate(() => {
        const t = [];
        window.__ov.view.state.doc.descendants((n) => {
          if (n.type.name === "table") t.push([n.childCount, n.firstChild.childCount, n.firstChild.attrs.header, n.child(1).attrs.header]);
        });
        return t;
      });
      assert.equal(shape.length, tables + 1);
      assert.ok(shape.some((s) => JSON.stringify(s) === JSON.stringify([4, 3, true, false])), JSON.stringify(shape));
      assert.equal(await page.evaluate(() => window.__ov.view.state.selection.$from.parent.type.name), "paragraph");
      // Escape inserts nothing and gives the editor the focus.
      await menu(tab, "insert_table");
      await dialogOpen(page);
      await page.keyboard.press("Escape");
      await noDialog(page);
      assert.ok(await editorFocused(page));
      assert.equal(await page.evaluate(() => document.querySelectorAll(".ProseMirror table").length), tables + 1);
    } finally {
      await page.close();
      await core.close();
    }
  });
});

// ---- the signature block ----------------------------------------------------------------------------------

function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v === null || typeof v !== "object") return v;
  const out = {};
  for (const k of Object.keys(v).sort()) {
    const x = v[k];
    if (x === undefined) continue;
    if ((k === "content" || k === "marks") && Array.isArray(x) && x.length === 0) continue;
    out[k] = canonical(x);
  }
  return out;
}

let exported = 0;

/**
 * The block as the editor holds it, as the core reads the replica (pm_of_snapshot) and in the text of the
 * core's PDF export: the records must be the same everywhere, and each party and signatory name printed.
 */
async function checkBlock(core, page, want) {
  await settled(page);
  const editor = await page.evaluate(() => window.__ov.view.state.doc.lastChild.toJSON());
  assert.equal(editor.type, "signature_block");
  const records = editor.content.filter((n) => n.type === "signatory").map((n) => ({ ...n.attrs, id: undefined }));
  assert.deepEqual(canonical(records), canonical(want.signatories), "the records in the editor");
  if (want.line !== undefined) assert.equal(editor.content[0].content?.[0]?.text ?? "", want.line);
  if (pmOfSnapshot) {
    const snapshot = await page.evaluate(() => {
      const u = window.__ov.replica.exportSnapshot();
      let s = "";
      for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000));
      return btoa(s);
    });
    const file = join(core.dir, `replica-${++exported}.bin`);
    writeFileSync(file, Buffer.from(snapshot, "base64"));
    const run = spawnSync(pmOfSnapshot, [file], { encoding: "utf8", maxBuffer: 256 << 20 });
    assert.equal(run.status, 0, `pm_of_snapshot: ${run.stderr}`);
    assert.deepEqual(canonical(JSON.parse(run.stdout).content.at(-1)), canonical(editor), "the core reads the replica's block with the same records");
  }
  const name = `Signature check ${exported}`;
  const answer = await core.call("export_pdf", { options: { name, overwrite: true } });
  const pdf = join(core.dir, answer?.file_name ?? `${name}.pdf`);
  assert.ok(existsSync(pdf), `the export ${pdf}`);
  const text = spawnSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" }).stdout.replace(/\s+/g, " ").toLowerCase();
  for (const s of want.signatories) for (const n of [s.party, s.name]) if (n) assert.ok(text.includes(n.toLowerCase()), `the PDF prints “${n}”`);
}

const card = (page, i) => page.locator(".sig-card").nth(i);
const cardField = (page, i, placeholder) => card(page, i).locator(`[placeholder="${placeholder}"]`);
async function openSignature(tab) {
  await menu(tab, "signature_block");
  await dialogOpen(tab.page);
}
const save = (page) => page.click(".ov-dialog button.primary");
const corporate = (party, over = {}) => ({ party, name: "", capacity: "Authorized Signatory", execution: null, ...over });

describe("the signature block dialog", { skip }, () => {
  test("remove, insert Seller and Buyer, then each kind's records, as the core reads and prints them", async () => {
    const core = startPageCore({ selfTest: true });
    const tab = await openTab(core);
    const { page } = tab;
    try {
      // The sample's block: edited, and removed.
      await openSignature(tab);
      assert.equal(await page.textContent(".ov-dialog h2"), "Edit signature block");
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Execution line / place and date");
      await page.click("text=Remove Signature Block");
      await noticed(page, "Signature block removed.");
      assert.notEqual(await page.evaluate(() => window.__ov.view.state.doc.lastChild.type.name), "signature_block");
      assert.ok(await editorFocused(page));

      // No block: Seller and Buyer, saved as they are.
      await clearNotices(page);
      await openSignature(tab);
      assert.equal(await page.textContent(".ov-dialog h2"), "Insert signature block");
      assert.equal(await page.locator("text=Remove Signature Block").count(), 0);
      assert.deepEqual(await page.$$eval(".sig-card", (cs) => cs.map((c) => c.querySelector('[placeholder="Entity / Party name"]').value)), ["Seller", "Buyer"]);
      assert.equal(await page.inputValue('[aria-label="Execution line / place and date"]'), "IN WITNESS WHEREOF, the Parties have executed this Agreement as of the date first written above.");
      await save(page);
      await noticed(page, "Saved signature block with 2 entities.");
      await checkBlock(core, page, { line: "IN WITNESS WHEREOF, the Parties have executed this Agreement as of the date first written above.", signatories: [corporate("Seller"), corporate("Buyer")] });

      // An individual with a witness; a fund with an empty middle line in its chain; a blank card dropped.
      await clearNotices(page);
      await openSignature(tab);
      await card(page, 0).locator('select[aria-label="Entity execution type"]').selectOption("individual");
      assert.equal(await cardField(page, 0, "Display label (optional)").inputValue(), "Seller");
      await cardField(page, 0, "Display label (optional)").fill("");
      await cardField(page, 0, "Signatory name").fill("Jane Roe");
      await cardField(page, 0, "Title / capacity").fill("");
      await card(page, 0).getByLabel("Include Witness attestation block (In the presence of: …)").click();
      assert.equal(await card(page, 0).locator('[placeholder="2nd Signatory name"]').count(), 0);
      await card(page, 1).locator('select[aria-label="Entity execution type"]').selectOption("fund_gp");
      await cardField(page, 1, "Acting through (one line per GP / Managing Member level)").fill("By: Alpha GP LLC, its general partner\n\n  By: Beta Manager Inc., its managing member ");
      await cardField(page, 1, "Signatory name").fill("Max Fund");
      await page.click("text=+ Corporate");
      await cardField(page, 2, "Title / capacity").fill("");
      await save(page);
      await noticed(page, "Saved signature block with 2 entities.");
      await checkBlock(core, page, { signatories: [
        { party: "", name: "Jane Roe", capacity: "", execution: { kind: "individual", witness: true } },
        corporate("Buyer", { name: "Max Fund", execution: { kind: "fund_gp", acting_through: ["By: Alpha GP LLC, its general partner", "By: Beta Manager Inc., its managing member"] } }),
      ] });

      // A UK deed: unticking the witness shows the second row, whose values stay while hidden; ticked, they are not written.
      await openSignature(tab);
      assert.equal(await page.textContent(".ov-dialog h2"), "Edit signature block");
      await page.click("text=+ UK Deed");
      const deed = 2;
      assert.equal(await cardField(page, deed, "Title / capacity").inputValue(), "Director");
      const witness = card(page, deed).getByLabel("Single director executed in the presence of a witness (uncheck for two officers)");
      assert.equal(await witness.isChecked(), true);
      assert.equal(await cardField(page, deed, "2nd Signatory name").count(), 0);
      await witness.click();
      await cardField(page, deed, "2nd Signatory name").fill("Sam Second");
      await cardField(page, deed, "Director / Company Secretary").fill("Company Secretary");
      await witness.click();
      assert.equal(await cardField(page, deed, "2nd Signatory name").count(), 0);
      await witness.click();
      assert.equal(await cardField(page, deed, "2nd Signatory name").inputValue(), "Sam Second", "the values are kept while hidden");
      await witness.click();
      await cardField(page, deed, "Entity / Party name").fill("Deed Co Limited");
      await cardField(page, deed, "Signatory name").fill("Dan Director");
      await save(page);
      await noticed(page, "Saved signature block with 3 entities.");
      await checkBlock(core, page, { signatories: [
        { party: "", name: "Jane Roe", capacity: "", execution: { kind: "individual", witness: true } },
        corporate("Buyer", { name: "Max Fund", execution: { kind: "fund_gp", acting_through: ["By: Alpha GP LLC, its general partner", "By: Beta Manager Inc., its managing member"] } }),
        { party: "Deed Co Limited", name: "Dan Director", capacity: "Director", execution: { kind: "uk_deed", witness: true } },
      ] });

      // Neither a party nor a name anywhere: refused, the dialog stays; Escape changes nothing.
      await openSignature(tab);
      const before = await page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON()));
      for (let i = 0; i < 3; i++) {
        await cardField(page, i, i === 0 ? "Display label (optional)" : "Entity / Party name").fill("");
        await cardField(page, i, "Signatory name").fill("");
      }
      await save(page);
      assert.equal(await page.textContent(".ov-dialog .dialog-error"), "Enter at least one entity or signatory name.");
      await dialogOpen(page);
      await page.keyboard.press("Escape");
      await noDialog(page);
      assert.equal(await page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON())), before);
      assert.ok(await editorFocused(page));
      assert.deepEqual(tab.errors, []);
    } finally {
      await page.close();
      await core.close();
    }
  });

  test("Remove after a pull put other text last deletes nothing and says nothing", async () => {
    const core = startPageCore();
    const a = await openTab(core);
    const b = await openTab(core, { author: { peer: "918273647", name: "Other Writer" } });
    try {
      await openSignature(a);
      // Meanwhile the other writer removes the block, and a pull brings that in.
      await openSignature(b);
      await b.page.click("text=Remove Signature Block");
      await noticed(b.page, "Signature block removed.");
      await settled(b.page);
      assert.equal(await a.page.evaluate(() => window.__ov.page.link.pull()), true);
      const before = await a.page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON()));
      assert.notEqual(await a.page.evaluate(() => window.__ov.view.state.doc.lastChild.type.name), "signature_block");
      await clearNotices(a.page);
      await a.page.click("text=Remove Signature Block");
      await noDialog(a.page);
      await new Promise((ok) => setTimeout(ok, 200));
      assert.equal(await a.page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON())), before);
      assert.deepEqual(await notices(a.page), []);
    } finally {
      await a.page.close();
      await b.page.close();
      await core.close();
    }
  });

  test("by keys alone: the execution line first, Tab down each card, Remove disabled with one card, Escape changes nothing", async () => {
    const core = startPageCore();
    const tab = await openTab(core);
    const { page } = tab;
    try {
      await page.click(".ProseMirror p");
      const before = await page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON()));
      await openSignature(tab);
      const at = () => page.evaluate(() => {
        const e = document.activeElement;
        return e.getAttribute("aria-label") ?? e.textContent;
      });
      assert.equal(await at(), "Execution line / place and date");
      const seen = [];
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press("Tab");
        seen.push(await at());
      }
      assert.deepEqual(seen, ["Entity execution type", "Role (e.g. AS SELLER)", "Remove", "Entity / Party name", "Signatory name", "Title / capacity",
        "Closing options (place/date, address, SwissSign QES space)", "Entity execution type"]);
      // Remove the second card by keys: its Remove button is three Tabs on.
      for (let i = 0; i < 2; i++) await page.keyboard.press("Tab");
      assert.equal(await at(), "Remove");
      await page.keyboard.press("Enter");
      assert.equal(await page.locator(".sig-card").count(), 1);
      assert.equal(await card(page, 0).locator("button.sig-remove").isDisabled(), true);
      // The kind by keys: the card redraws and the kind list keeps the focus.
      await page.focus('.sig-card select[aria-label="Entity execution type"]');
      await page.keyboard.press("ArrowDown");
      assert.equal(await card(page, 0).locator("select").inputValue(), "joint_dual");
      assert.equal(await at(), "Entity execution type");
      assert.equal(await cardField(page, 0, "2nd Title / capacity").inputValue(), "Authorized Signatory");
      await page.keyboard.press("Escape");
      await noDialog(page);
      assert.ok(await editorFocused(page));
      assert.equal(await page.evaluate(() => JSON.stringify(window.__ov.view.state.doc.toJSON())), before);
    } finally {
      await page.close();
      await core.close();
    }
  });
});

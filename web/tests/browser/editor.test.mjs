// The page in a real browser, driven as a person would: keys typed, caret placed where a click would put it,
// clipboard events carrying what other programs put there. One browser for all cases.
// Usage: node --test tests/browser/  (OV_WEB_DIST names the bundle folder; default dist/)
import { after, afterEach, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { closeSite, openSite } from "./harness.mjs";

// The core's tools that read what the page wrote (see web/CMakeLists.txt). Without them (and without the
// CRDT library's WebAssembly build for the test page's replica) the comparisons with the core are left out.
const pmOfSnapshot = process.env.OV_PM_OF_SNAPSHOT?.trim() || null;
const seededIdsTool = process.env.OV_SEEDED_IDS?.trim() || null;

let site, server, url, browser, page, errors, dir;

before(async () => {
  // The page bundle as built, beside a test page that runs the editor on a test replica.
  site = await openSite((e) => errors.push(e));
  ({ dir, server, url, browser, page } = site);
});

after(() => closeSite(site));

/** Sorts object keys and leaves out empty "attrs", "content" and "marks", so two editor trees compare as values. */
function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v === null || typeof v !== "object") return v;
  const out = {};
  for (const k of Object.keys(v).sort()) {
    const x = v[k];
    if (x === undefined) continue;
    if (k === "attrs" && Object.keys(x).length === 0) continue;
    if ((k === "content" || k === "marks") && Array.isArray(x) && x.length === 0) continue;
    out[k] = canonical(x);
  }
  return out;
}

let compared = 0;

/**
 * The end of a session: the page's replica, exported as a snapshot and read by the core (pm_of_snapshot),
 * must hold exactly the editor's document. `snapshot` runs in the page and answers base64 or null.
 */
async function compareWithCore(snapshot = () => window.ovSnapshot()) {
  if (!pmOfSnapshot || !page) return;
  const got = await page.evaluate(snapshot).catch(() => null);
  if (!got) return;
  const editor = await page.evaluate(() => window.ov.view.state.doc.toJSON());
  const file = join(dir, `snapshot-${++compared}.bin`);
  writeFileSync(file, Buffer.from(got, "base64"));
  const run = spawnSync(pmOfSnapshot, [file], { encoding: "utf8", maxBuffer: 256 << 20 });
  assert.equal(run.status, 0, `pm_of_snapshot: ${run.stderr}`);
  assert.deepEqual(canonical(JSON.parse(run.stdout)), canonical(editor), "the core reads the replica as the editor's document");
}

/** The test page with the editor on the short agreement, its replica the in-memory double. */
async function openAgreement(mode = "agreement") {
  errors = [];
  await page.goto(url + "replica.html");
  await page.waitForSelector("body[data-ready]");
  await page.evaluate((mode) => window.startWith(mode), mode);
  // Let the start-up timers (the binding's fill, then the cursor to the start) run.
  await page.waitForFunction(() => window.ov.view.state.selection.from <= 2);
}

describe("the page", () => {
  test("shows the built-in sample with every block's id, the cursor at the start and nothing to undo", async () => {
    errors = [];
    await page.goto(url);
    await page.waitForSelector("body[data-ready]");
    await page.waitForFunction(() => window.ov.view.state.selection.from <= 2);
    assert.ok((await page.locator(".ProseMirror section.clause").count()) > 3);
    assert.ok((await page.locator(".ProseMirror .signatory").count()) >= 1);
    assert.equal(await page.getAttribute(".ProseMirror", "spellcheck"), "true", "spelling is on by default");
    const ids = await page.evaluate(() => {
      const out = [];
      window.ov.view.state.doc.descendants((n) => {
        if ("id" in n.attrs && n.type.name !== "xref") out.push(n.attrs.id);
      });
      return out;
    });
    assert.ok(ids.length > 10);
    assert.ok(ids.every((id) => /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/.test(id)));
    assert.equal(new Set(ids).size, ids.length);
    const sel = await page.evaluate(() => window.ov.view.state.selection.$from.parent.textContent);
    assert.equal(sel, await page.evaluate(() => window.ov.view.state.doc.firstChild.textContent));
    assert.equal(await page.evaluate(() => window.ov.run("undo")), false);
    // With the CRDT library in the bundle, the page's replica takes every edit.
    if (await page.evaluate(() => window.ov.replica !== null)) {
      await page.evaluate(() => window.ov.view.focus());
      await page.keyboard.type("Draft ");
      const first = await page.evaluate(() => {
        const tree = window.ov.replica.getMap("doc").toTree();
        return tree.entries.children.items[0].entries.children.items[0].delta.map((r) => r.insert).join("");
      });
      assert.ok(first.startsWith("Draft "), first);
      // The built-in sample as edited, read by the core from the replica's snapshot.
      await compareWithCore(() => {
        const bytes = window.ov.replica.exportSnapshot();
        let bin = "";
        for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(bin);
      });
    }
    assert.deepEqual(errors, []);
  });
});

/** Puts the caret in the text node holding `text`, at `offset` characters into `text` (like a click there). */
async function caret(text, offset = text.length, within = ".ProseMirror") {
  await page.evaluate(({ text, offset, within }) => {
    const root = document.querySelector(within);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.data.indexOf(text);
      if (i >= 0) {
        window.ov.view.focus();
        const sel = window.getSelection();
        sel.collapse(n, i + offset);
        return;
      }
    }
    throw new Error(`no text ${text}`);
  }, { text, offset, within });
  // ProseMirror reads the DOM selection on selectionchange.
  await page.waitForTimeout(30);
}

const docJson = () => page.evaluate(() => window.ov.view.state.doc.toJSON());
const idOfText = (text) => page.evaluate((text) => {
  const all = [...document.querySelectorAll(".ProseMirror [data-id]")];
  const hit = all.filter((e) => e.textContent.includes(text)).pop();
  return hit?.getAttribute("data-id") ?? null;
}, text);

async function paste(data) {
  await page.evaluate((data) => {
    const dt = new DataTransfer();
    for (const [type, value] of Object.entries(data)) dt.setData(type, value);
    window.ov.view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  }, data);
}

describe("page editor", () => {
  beforeEach(() => openAgreement());
  afterEach(() => compareWithCore());

  test("the agreement shows with its clauses, table, footnote and signatories; the cursor starts at the top", async () => {
    const text = await page.textContent(".ProseMirror");
    for (const t of ["Services Agreement", "Obligations", "Item", "EUR 200", "As updated from time to time.", "Ann Smith"]) {
      assert.ok(text.includes(t), t);
    }
    assert.equal(await page.locator(".ProseMirror section.clause").count(), 8);
    assert.equal(await page.locator(".ProseMirror .signatory").count(), 2);
    assert.equal(await page.getAttribute(".ProseMirror", "spellcheck"), "false");
    const sel = await page.evaluate(() => window.ov.view.state.selection.from);
    assert.equal(sel, 1);
    // Nothing to undo right after opening.
    assert.equal(await page.evaluate(() => window.ov.run("undo")), false);
    assert.deepEqual(errors, []);
  });

  test("typing, Enter and Backspace; the longer half of a split paragraph keeps the id; undo and redo", async () => {
    const id = await idOfText("The fees are set out");
    await caret("The fees are set out", 4);
    await page.keyboard.press("Enter");
    const ids = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror p")].map((p) => [p.textContent, p.getAttribute("data-id")]));
    const upper = ids.find(([t]) => t === "The ");
    const lower = ids.find(([t]) => t === "fees are set out in the table below.");
    assert.ok(upper && lower);
    assert.equal(lower[1], id);
    assert.notEqual(upper[1], id);
    assert.match(upper[1], /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/);
    await page.keyboard.press("Backspace");
    assert.ok((await page.textContent(".ProseMirror")).includes("The fees are set out in the table below."));
    await page.keyboard.type("all ");
    assert.ok((await page.textContent(".ProseMirror")).includes("The all fees are set out"));
    await page.keyboard.press("Control+z");
    assert.ok((await page.textContent(".ProseMirror")).includes("The fees are set out in the table below."));
    await page.keyboard.press("Control+Shift+z");
    assert.ok((await page.textContent(".ProseMirror")).includes("The all fees are set out"));
    // Every block still has a unique id.
    const all = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror [data-id]")].map((e) => e.getAttribute("data-id")));
    assert.equal(new Set(all).size, all.length);
    assert.deepEqual(errors, []);
  });

  test("Ctrl+End goes to the last place text can be typed, before the signatories; Ctrl+Home to the first; with Shift they select", async () => {
    await caret("The fees are set out", 4);
    await page.keyboard.press("Control+End");
    const end = await page.evaluate(() => {
      const s = window.ov.view.state.selection;
      return { empty: s.empty, parent: s.$head.parent.type.name, grand: s.$head.node(s.$head.depth - 1).type.name, atEnd: s.$head.parentOffset === s.$head.parent.content.size };
    });
    assert.deepEqual(end, { empty: true, parent: "paragraph", grand: "signature_block", atEnd: true });
    await page.keyboard.type(" qzx");
    assert.equal(await page.evaluate(() => window.ov.view.state.selection.$head.parent.textContent.endsWith(" qzx")), true);
    assert.equal(await page.locator(".ProseMirror .signatory").count(), 2);
    await page.keyboard.press("Control+Shift+Home");
    const sel = await page.evaluate(() => ({ from: window.ov.view.state.selection.from, to: window.ov.view.state.selection.to, size: window.ov.view.state.doc.content.size }));
    assert.equal(sel.from, 1);
    assert.ok(sel.to > sel.size - 200);
    await page.keyboard.press("Control+Home");
    assert.deepEqual(await page.evaluate(() => [window.ov.view.state.selection.from, window.ov.view.state.selection.empty]), [1, true]);
    assert.deepEqual(errors, []);
  });

  test("text typed at the end of a bold run is bold; after a link or a defined term it is plain", async () => {
    await caret("must");
    await page.keyboard.type("X");
    assert.equal(await page.textContent(".ProseMirror strong"), "mustX");
    await caret("the portal");
    await page.keyboard.type("Y");
    assert.equal(await page.textContent(".ProseMirror a"), "the portal");
    await caret("Services", "Services".length, ".ProseMirror .definition");
    await page.keyboard.type("Q");
    assert.equal(await page.textContent(".ProseMirror .definition"), "Services");
    const text = await page.textContent(".ProseMirror");
    assert.ok(text.includes("the portalY and mustX be") && text.includes("ServicesQ are"), text);
    // Ctrl+B on a half-bold selection makes it all bold; pressed again, all plain.
    await caret("mustX", 2);
    for (let i = 0; i < 6; i++) await page.keyboard.press("Shift+ArrowLeft");
    await page.keyboard.press("Control+b");
    assert.equal(await page.textContent(".ProseMirror strong"), "and mustX");
    await page.keyboard.press("Control+b");
    assert.equal(await page.textContent(".ProseMirror strong"), "stX");
    assert.deepEqual(errors, []);
  });

  test("bold over a cross-reference, a footnote and a hard break stays on the text, and the replica holds what shows", async () => {
    // A hard break inside the paragraph with the reference, as a paste would bring it.
    await page.evaluate(() => {
      const { view } = window.ov;
      let at = -1;
      view.state.doc.descendants((n, p) => {
        if (at < 0 && n.isText && n.text.startsWith("This agreement runs")) at = p + "This agreement".length;
      });
      view.dispatch(view.state.tr.insert(at, view.state.schema.nodes.hard_break.create()));
    });
    for (const text of ["runs for one year", " are described at "]) {
      // The whole paragraph selected, as a triple click would, then bold from the keyboard.
      await page.evaluate((text) => {
        const { view, TextSelection } = window.ov;
        let sel = null;
        view.state.doc.descendants((n, p) => {
          if (!sel && n.type.name === "paragraph" && n.textContent.includes(text)) sel = TextSelection.create(view.state.doc, p + 1, p + n.nodeSize - 1);
        });
        view.focus();
        view.dispatch(view.state.tr.setSelection(sel));
      }, text);
      await page.keyboard.press("Control+b");
    }
    const shown = await page.evaluate(() => ({
      xrefInBold: document.querySelectorAll(".ProseMirror strong .xref, .ProseMirror strong br, .ProseMirror strong > .footnote").length,
      boldAfterRef: [...document.querySelectorAll(".ProseMirror strong")].some((e) => e.textContent.includes("runs for one year")),
      noteBold: [...document.querySelectorAll(".ProseMirror .footnote strong")].some((e) => e.textContent.includes("As updated")),
      atomMarks: (() => {
        const found = [];
        window.ov.view.state.doc.descendants((n) => { if (n.isInline && !n.isText && n.marks.length) found.push(n.type.name); });
        return found;
      })(),
    }));
    assert.deepEqual(shown, { xrefInBold: 0, boldAfterRef: true, noteBold: true, atomMarks: [] });
    const [ed, rep] = await both();
    assert.equal(ed, rep, "the document read back from the replica is the one shown");
    // Undo takes the bold back in one step, marks on the inline nodes included.
    await page.keyboard.press("Control+z");
    assert.equal(await page.evaluate(() => [...document.querySelectorAll(".ProseMirror strong")].some((e) => e.textContent.includes("are described"))), false);
    assert.deepEqual(errors, []);
  });

  test("Tab moves through table cells and adds a plain row after the last cell; Shift-Tab stops in the first", async () => {
    await caret("EUR 200");
    await page.keyboard.press("Tab");
    assert.equal(await page.locator(".ProseMirror table tr").count(), 4);
    assert.equal(await page.getAttribute(".ProseMirror table tr:nth-child(4)", "data-header"), null);
    await page.keyboard.type("Travel");
    await page.keyboard.press("Tab");
    await page.keyboard.type("at cost");
    const cells = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror table tr:nth-child(4) td")].map((c) => c.textContent));
    assert.deepEqual(cells, ["Travel", "at cost"]);
    await caret("Item", 0);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.type(">");
    assert.equal(await page.textContent(".ProseMirror table tr:first-child td:first-child"), ">Item");
    // The table bar shows while the cursor is in the table, and its buttons keep the cursor there.
    assert.equal(await page.isVisible(".table-bar"), true);
    assert.equal(await page.getAttribute(".table-bar button.toggle", "aria-pressed"), "true");
    await page.click(".table-bar button:has-text('+ Col')");
    assert.equal(await page.locator(".ProseMirror table tr:first-child td").count(), 3);
    await page.click(".table-bar button.toggle");
    assert.equal(await page.getAttribute(".table-bar button.toggle", "aria-pressed"), "false");
    assert.equal(await page.getAttribute(".ProseMirror table tr:first-child", "data-header"), null);
    await page.keyboard.type("+");
    assert.equal(await page.textContent(".ProseMirror table tr:first-child td:nth-child(2)"), "+");
    const bar = await page.evaluate(() => {
      const b = document.querySelector(".table-bar").getBoundingClientRect(), t = document.querySelector(".ProseMirror table").getBoundingClientRect();
      const p = document.querySelector("#editor").getBoundingClientRect();
      // Above the table; at the table's left, but at least 8 pixels into the editor's parent.
      return { above: b.bottom <= t.top, left: Math.abs(b.left - Math.max(t.left, p.left + 8)) < 2 };
    });
    assert.deepEqual(bar, { above: true, left: true });
    await caret("Each party shall:");
    assert.equal(await page.isVisible(".table-bar"), false);
    assert.deepEqual(errors, []);
  });

  test("Tab in a clause title indents the clause, Shift-Tab outdents it, ids kept", async () => {
    const headings = () => page.evaluate(() => {
      const walk = (el, prefix) => [...el.querySelectorAll(":scope > section.clause, :scope > .clause-content > section.clause")]
        .flatMap((s, i) => {
          const n = prefix ? `${prefix}.${i + 1}` : `${i + 1}`;
          return [[n, s.querySelector(".clause-heading").textContent, s.getAttribute("data-id")], ...walk(s.querySelector(".clause-content"), n)];
        });
      return walk(document.querySelector(".ProseMirror"), "");
    });
    const before = await headings();
    const term = before.find((h) => h[1] === "Term");
    assert.equal(term[0], "4");
    // Clause 4 becomes the last sub-clause of clause 3.
    await caret("Term", 2);
    await page.keyboard.press("Tab");
    let now = await headings();
    assert.deepEqual(now.find((h) => h[1] === "Term"), ["3.5", "Term", term[2]]);
    await page.keyboard.press("Control+z");
    now = await headings();
    assert.deepEqual(now.find((h) => h[1] === "Term"), ["4", "Term", term[2]]);
    // 3.2 becomes 4; 3.3 and 3.4 become 4.1 and 4.2; the old 4 becomes 5.
    await caret("Information", 0, ".ProseMirror");
    await page.keyboard.press("Shift+Tab");
    now = await headings();
    const by = (t) => now.find((h) => h[1] === t);
    const was = (t) => before.find((h) => h[1] === t)[2];
    assert.deepEqual(by("Information"), ["4", "Information", was("Information")]);
    assert.deepEqual(by("Records"), ["4.1", "Records", was("Records")]);
    assert.deepEqual(by("Audits"), ["4.2", "Audits", was("Audits")]);
    assert.deepEqual(by("Cooperation"), ["3.1", "Cooperation", was("Cooperation")]);
    assert.equal(by("Term")[0], "5");
    // The cursor stayed in the moved title.
    await page.keyboard.type("!");
    assert.ok((await headings()).some((h) => h[1] === "!Information"));
    // A top-level clause cannot be outdented; Tab in an ordinary paragraph is not the editor's.
    await caret("Fees", 0);
    await page.keyboard.press("Shift+Tab");
    assert.equal((await headings()).find((h) => h[1] === "Fees")[0], "2");
    assert.equal(await page.evaluate(() => window.ov.run("outdent")), false);
    assert.deepEqual(errors, []);
  });

  test("Alt-click on a cross-reference jumps to its target, not for another document's; jumpTo flashes the block", async () => {
    await page.click(".ProseMirror .xref", { modifiers: ["Alt"] });
    const at = await page.evaluate(() => {
      const $f = window.ov.view.state.selection.$from;
      for (let d = $f.depth; d > 0; d--) if ($f.node(d).type.name === "clause") return $f.node(d).firstChild.textContent;
      return null;
    });
    assert.equal(at, "Services");
    // The same reference made to point into another document of a deal does not jump.
    await page.evaluate(() => {
      const { view } = window.ov;
      let pos = -1;
      view.state.doc.descendants((n, p) => { if (n.type.name === "xref") pos = p; });
      const tr = view.state.tr.setNodeAttribute(pos, "doc", "01M7NZ8100WTC4105TP4N04AEB");
      view.dispatch(tr.setSelection(window.ov.TextSelection.create(tr.doc, 1)));
    });
    await page.click(".ProseMirror .xref", { modifiers: ["Alt"] });
    assert.notEqual(await page.evaluate(() => window.ov.view.state.selection.$from.parent.textContent), "Services");
    const id = await idOfText("Audits applies");
    assert.equal(await page.evaluate((id) => window.ovJump(id), id), true);
    assert.equal(await page.evaluate((id) => document.querySelector(`[data-id="${id}"]`).classList.contains("flash"), id), true);
    assert.equal(await page.evaluate(() => window.ov.view.state.selection.$from.parent.textContent), "Audits applies as agreed.");
    assert.equal(await page.evaluate(() => window.ovJump("01M7NZ8100WTC4105TP4N04AEB")), false);
    assert.deepEqual(errors, []);
  });

  test("HTML from a word processor is cleaned before it is pasted", async () => {
    await caret("Signed by the parties on the date above.");
    const html = `<html><head><style>p{}</style></head><body>
      <h2>Definitions heading</h2>
      <p class=MsoListParagraph style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">·<span>&nbsp;</span></span>First item text</p>
      <p style="font-weight:700">Heavy words</p>
      <p style="font-weight:500">Medium words</p>
      <p>A <a href="javascript:alert(1)">bad link</a> and <a href="HTTPS://example.org" class="x" data-id="01M7NZ8100AAAAAAAAAAAAAAAA">a good one</a>.</p>
      <script>window.pwned = 1</script>
      </body></html>`;
    await paste({ "text/html": html, "text/plain": "ignored" });
    const doc = await docJson();
    const paras = [];
    const walk = (n) => {
      if (n.type === "paragraph") paras.push(n);
      (n.content ?? []).forEach(walk);
    };
    walk(doc);
    const find = (t) => paras.find((p) => (p.content ?? []).map((c) => c.text ?? "").join("").includes(t));
    const heading = find("Definitions heading");
    assert.ok(heading, "h2 pasted as a paragraph");
    assert.deepEqual(heading.content.find((c) => c.text === "Definitions heading").marks, [{ type: "strong" }]);
    assert.ok(!JSON.stringify(doc).includes("clause_heading\",\"content\":[{\"type\":\"text\",\"text\":\"Definitions"));
    const item = find("First item text");
    assert.ok(item);
    assert.ok(!(item.content.map((c) => c.text).join("")).includes("·"), "bullet dropped");
    assert.deepEqual(find("Heavy words").content[0].marks, [{ type: "strong" }]);
    assert.equal(find("Medium words").content[0].marks, undefined);
    const links = find("bad link").content;
    assert.equal(links.find((c) => c.text.includes("bad link")).marks, undefined, "javascript: link unwrapped");
    assert.deepEqual(links.find((c) => c.text === "a good one").marks, [{ type: "link", attrs: { href: "HTTPS://example.org" } }]);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    // Pasted blocks get fresh ids, never the ones the foreign HTML carried.
    assert.ok(!JSON.stringify(doc).includes("01M7NZ8100AAAAAAAAAAAAAAAA"));
    assert.ok(paras.every((p) => /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/.test(p.attrs.id)));
    assert.deepEqual(errors, []);
  });

  test("tab-separated text pastes as a table with a header row; ragged lines paste as text", async () => {
    await caret("Signed by the parties on the date above.");
    await paste({ "text/plain": "Name\tRole\tCity\r\nAnn\tLead\tParis\r\n" });
    const tables = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror table")].map((t) =>
      [...t.querySelectorAll("tr")].map((r) => [r.hasAttribute("data-header"), ...[...r.querySelectorAll("td")].map((c) => c.textContent)])));
    assert.deepEqual(tables[1], [[true, "Name", "Role", "City"], [false, "Ann", "Lead", "Paris"]]);
    await paste({ "text/plain": "a\tb\nc" });
    assert.equal(await page.locator(".ProseMirror table").count(), 2);
    assert.deepEqual(errors, []);
  });

  test("an own copy pastes back with its footnote; a copy of a block still present gets fresh ids, a cut keeps them", async () => {
    // Select the whole paragraph with the footnote and copy it.
    const copied = await page.evaluate(() => {
      const { view } = window.ov;
      const { TextSelection } = Object.getPrototypeOf(view.state.selection).constructor === undefined ? {} : {};
      let pos = -1, size = 0;
      view.state.doc.descendants((n, p) => {
        if (pos < 0 && n.type.name === "paragraph" && n.textContent.startsWith("The Services")) { pos = p; size = n.nodeSize; }
      });
      const Sel = view.state.selection.constructor;
      view.dispatch(view.state.tr.setSelection(Sel.create(view.state.doc, pos + 1, pos + size - 1)));
      const dt = new DataTransfer();
      view.dom.dispatchEvent(new ClipboardEvent("copy", { clipboardData: dt, bubbles: true, cancelable: true }));
      return { html: dt.getData("text/html"), text: dt.getData("text/plain"), own: dt.getData("application/x-quillmark") };
    });
    assert.ok(copied.own.includes("data-ov-clip="));
    assert.ok(copied.own.includes('data-ov-node="footnote"'));
    assert.ok(!copied.html.includes("data-"), "clean HTML has no data attributes");
    // The defined term stands in quotation marks, as a copy writes definitions out.
    assert.match(copied.text, /^The [«“]Services[»”] are described at the portal/);
    await caret("Signed by the parties on the date above.");
    await paste({ "text/html": copied.html, "text/plain": copied.text, "application/x-quillmark": copied.own });
    const footnotes = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror .footnote")].map((f) => [f.getAttribute("data-id"), f.textContent]));
    assert.equal(footnotes.length, 2);
    assert.equal(footnotes[1][1], "As updated from time to time.");
    assert.notEqual(footnotes[0][0], footnotes[1][0]);
    // The same HTML with another installation's marker is foreign: no footnote comes through.
    const foreign = copied.own.replace(/data-ov-clip="[^"]*"/g, 'data-ov-clip="00000000-0000-4000-8000-000000000000"');
    await paste({ "text/html": foreign, "application/x-quillmark": foreign });
    assert.equal(await page.locator(".ProseMirror .footnote").count(), 2);
    // Copy a whole clause and paste it elsewhere: the copy and every block inside it get fresh ids.
    const copyIds = await page.evaluate(() => {
      const { view } = window.ov;
      let pos = -1, node = null;
      view.state.doc.descendants((n, p) => {
        if (pos < 0 && n.type.name === "clause" && n.firstChild.textContent === "Records") { pos = p; node = n; }
      });
      view.dispatch(view.state.tr.setSelection(window.ov.NodeSelection.create(view.state.doc, pos)));
      const dt = new DataTransfer();
      view.dom.dispatchEvent(new ClipboardEvent("copy", { clipboardData: dt, bubbles: true, cancelable: true }));
      window.copyData = dt.getData("application/x-quillmark");
      return [node.attrs.id, node.lastChild.attrs.id];
    });
    await caret("Signed by the parties on the date above.");
    await paste({ "application/x-quillmark": await page.evaluate(() => window.copyData) });
    const records = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror section.clause")]
      .filter((e) => e.querySelector(".clause-heading").textContent === "Records")
      .map((s) => [s.getAttribute("data-id"), s.querySelector("p").getAttribute("data-id")]));
    assert.equal(records.length, 2);
    assert.deepEqual(records[0], copyIds);
    assert.ok(records[1].every((id) => /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/.test(id) && !copyIds.includes(id)));
    // Cut a whole clause and paste it elsewhere: it keeps its id and the ids inside it.
    const cutIds = await page.evaluate(() => {
      const { view } = window.ov;
      let pos = -1, node = null;
      view.state.doc.descendants((n, p) => {
        if (pos < 0 && n.type.name === "clause" && n.firstChild.textContent === "Audits") { pos = p; node = n; }
      });
      const ids = [node.attrs.id, node.lastChild.attrs.id];
      const Sel = view.state.selection.constructor;
      view.dispatch(view.state.tr.setSelection(Sel.create(view.state.doc, pos + 2, pos + node.nodeSize - 2)));
      // Select the clause as a whole node.
      const NodeSel = window.ov.NodeSelection;
      view.dispatch(view.state.tr.setSelection(NodeSel.create(view.state.doc, pos)));
      const dt = new DataTransfer();
      view.dom.dispatchEvent(new ClipboardEvent("cut", { clipboardData: dt, bubbles: true, cancelable: true }));
      window.cutData = dt.getData("application/x-quillmark");
      return ids;
    });
    assert.equal(await idOfText("Audits applies"), null);
    await caret("Cooperation applies as agreed.");
    await paste({ "application/x-quillmark": await page.evaluate(() => window.cutData) });
    const audits = await page.evaluate(() => {
      const s = [...document.querySelectorAll(".ProseMirror section.clause")].find((e) => e.querySelector(".clause-heading").textContent === "Audits");
      return s ? [s.getAttribute("data-id"), s.querySelector("p").getAttribute("data-id")] : null;
    });
    assert.deepEqual(audits, cutIds);
    assert.deepEqual(errors, []);
  });
});

const open = (mode) => openAgreement(mode === "sample" ? "agreement" : mode);

/** The editor's document and the replica's, as JSON, to compare. */
const both = () => page.evaluate(() => {
  const { view, replica } = window.ed;
  return [JSON.stringify(view.state.doc.toJSON()), JSON.stringify(window.ovTest.docFromReplica(replica, view.state.schema).toJSON())];
});

describe("replica binding in the page", () => {
  afterEach(() => compareWithCore());
  test("without a core: the replica is filled from the sample, and each edit is one commit", async () => {
    await open("sample");
    let [ed, rep] = await both();
    assert.equal(ed, rep);
    const commits = await page.evaluate(() => window.ed.replica.commits);
    await caret("must");
    await page.keyboard.type("ier");
    await caret("the portal");
    await page.keyboard.type("s");
    await caret("Each party shall:");
    await page.keyboard.press("Enter");
    [ed, rep] = await both();
    assert.equal(ed, rep);
    assert.equal(await page.evaluate(() => window.ed.replica.commits) - commits, 5);
    // In the replica too, bold extended and the link did not.
    const delta = await page.evaluate(() => {
      const find = (m) => {
        for (const k of ["children"]) {
          const l = m.get(k);
          for (let i = 0; i < l.length; i++) {
            const e = l.get(i);
            if (typeof e.toDelta === "function" && e.toString().includes("mustier")) return e.toDelta();
            if (typeof e.get === "function" && e.get("children")) {
              const r = find(e);
              if (r) return r;
            }
          }
        }
        return null;
      };
      return find(window.ed.replica.getMap("doc"));
    });
    assert.deepEqual(delta.find((r) => r.insert.includes("mustier")).attributes, { strong: {} });
    assert.deepEqual(delta.find((r) => r.insert === "the portal").attributes, { link: { href: "https://example.com/services" } });
    assert.deepEqual(errors, []);
  });

  test("a write the replica refuses is rolled back and the editor shows the replica again", async () => {
    await open("sample");
    const before = await both();
    await page.evaluate(() => {
      const { view } = window.ov;
      view.dispatch(view.state.tr.insertText("\ud800", 3));
    });
    await page.waitForFunction(() => window.ed.replica.rollbacks === 1);
    await page.waitForFunction(() => !window.ov.view.state.doc.textContent.includes("\ud800"));
    assert.deepEqual(await both(), before);
    errors = errors.filter((e) => !/lone surrogate/.test(e));
    assert.deepEqual(errors, []);
  });

  test("the start-up with a core sets the author's peer, timestamps and the merge interval before the import", async () => {
    errors = [];
    await page.goto(url + "replica.html");
    await page.waitForSelector("body[data-ready]");
    const calls = await page.evaluate(() => window.startWithCore());
    assert.deepEqual(calls, ["peer 42", "timestamps true", "merge 60", "import"]);
    await page.waitForFunction(() => window.ov.view.state.selection.from <= 2);
    assert.ok((await page.textContent(".ProseMirror")).startsWith("Services Agreement"));
    assert.equal(await page.evaluate(() => window.ovTest.undoDepth(window.ov.view.state)), 0);
    await caret("Each party shall:");
    await page.keyboard.type("!");
    const [ed, rep] = await both();
    assert.equal(ed, rep);
    assert.deepEqual(errors, []);
  });

  test("opened from a replica: nothing to undo, the cursor at the start; imported changes are not undone", async () => {
    // The blocks drawn at first stay the ones the view holds after the binding's fill: a fill that put
    // equal but new blocks in their place made the view compare every later edit's document in depth.
    errors = [];
    await page.goto(url + "replica.html");
    await page.waitForSelector("body[data-ready]");
    await page.evaluate(() => {
      window.startWith("opened");
      window.firstBlocks = [];
      window.ed.view.state.doc.forEach((n) => window.firstBlocks.push(n));
    });
    await page.waitForFunction(() => window.ov.view.state.selection.from <= 2);
    assert.deepEqual(await page.evaluate(() => {
      const { view } = window.ed;
      const same = [], drawn = [];
      view.state.doc.forEach((n, _o, i) => {
        same.push(n === window.firstBlocks[i]);
        drawn.push(view.docView.children[i]?.node === n);
      });
      return { same: same.every(Boolean), drawn: drawn.every(Boolean) };
    }), { same: true, drawn: true });
    assert.equal(await page.evaluate(() => window.ovTest.undoDepth(window.ed.view.state)), 0);
    assert.equal(await page.evaluate(() => window.ed.view.state.selection.from), 1);
    await caret("Each party shall:");
    await page.keyboard.type(" now");
    // Another writer changes the title in the replica; the editor takes it in without an undo entry.
    await page.evaluate(() => {
      window.ed.replica.applyRemote((r) => {
        const para = r.getMap("doc").get("children").get(0);
        const text = para.get("children").get(0);
        text.insert(0, "Remote ");
      });
    });
    assert.ok((await page.textContent(".ProseMirror")).startsWith("Remote Services Agreement"));
    const [ed, rep] = await both();
    assert.equal(ed, rep);
    await page.keyboard.press("Control+z");
    const text = await page.textContent(".ProseMirror");
    assert.ok(text.startsWith("Remote Services Agreement"), "the import stays");
    assert.ok(text.includes("Each party shall:") && !text.includes("shall: now"), "the local edit is undone");
    const [ed2, rep2] = await both();
    assert.equal(ed2, rep2);
    assert.deepEqual(errors, []);
  });
});

describe("dialogs of the command runner", () => {
  beforeEach(() => openAgreement());
  afterEach(() => compareWithCore());

  test("Insert table refuses sizes out of range, then inserts what was asked", async () => {
    await caret("Each party shall:");
    await page.evaluate(() => { window.tableDone = window.ov.run("insert_table"); });
    await page.fill('.ov-dialog input[name="rows"]', "60");
    await page.click(".ov-dialog button.primary");
    assert.equal(await page.textContent(".dialog-error"), "Enter between 1 and 50 rows.");
    await page.fill('.ov-dialog input[name="rows"]', "2");
    await page.fill('.ov-dialog input[name="cols"]', "13");
    await page.click(".ov-dialog button.primary");
    assert.equal(await page.textContent(".dialog-error"), "Enter between 1 and 12 columns.");
    await page.fill('.ov-dialog input[name="cols"]', "2");
    await page.uncheck('.ov-dialog input[name="header"]');
    await page.click(".ov-dialog button.primary");
    assert.equal(await page.evaluate(() => window.tableDone), true);
    assert.equal(await page.locator(".ov-dialog").count(), 0);
    const shape = await page.evaluate(() => [...document.querySelectorAll(".ProseMirror table")].map((t) =>
      [t.querySelectorAll("tr").length, t.querySelector("tr").children.length, t.querySelector("tr").hasAttribute("data-header")]));
    assert.deepEqual(shape[1], [2, 2, false]);
    await page.keyboard.type("cell");
    assert.equal(await page.textContent(".ProseMirror table:nth-of-type(1) td"), "Item");
  });

  test("Indents and Spacing sets lengths as typed; in a footnote it only tells where the look comes from", async () => {
    await caret("Each party shall:", 2);
    const done = page.evaluate(() => window.ov.run("paragraph"));
    await page.waitForSelector(".ov-dialog[open]");
    assert.equal(await page.evaluate(() => document.activeElement.name), "align", "the focus starts on the alignment");
    const refusedWith = async (name, text, message) => {
      await page.fill(`.ov-dialog input[name="${name}"]`, text);
      await page.click(".ov-dialog button.primary");
      assert.equal(await page.textContent(".dialog-error"), message);
      await page.fill(`.ov-dialog input[name="${name}"]`, "");
    };
    // 22 inches either way is the bound: minus 60 cm lies below it (minus 40 cm, 22,677 twips, does not).
    const example = (await page.evaluate(() => /[-_](US|LR|MM)\b/i.test(navigator.language))) ? "0.5 in" : "1.25 cm";
    await refusedWith("indent_left_tw", "-60 cm", `Left indent: write a length such as ${example}.`);
    await refusedWith("indent_right_tw", "23 in", `Right indent: write a length such as ${example}.`);
    await refusedWith("space_before_tw", "abc", "Space before: write a length such as 6 pt, not below zero.");
    await page.selectOption('.ov-dialog select[name="first_line"]', "hanging");
    assert.equal(await page.evaluate(() => document.activeElement.name), "indent_first_tw", "an empty By takes the focus");
    await page.click(".ov-dialog button.primary");
    assert.equal(await page.textContent(".dialog-error"), "Hanging: write by how much.");
    // A valid value clears the message as it is typed, without confirming.
    await page.focus('.ov-dialog input[name="indent_first_tw"]');
    await page.keyboard.type("1");
    assert.equal(await page.textContent(".dialog-error"), "");
    await page.fill('.ov-dialog input[name="indent_first_tw"]', "");
    await page.selectOption('.ov-dialog select[name="first_line"]', "style");
    await page.fill('.ov-dialog input[name="indent_left_tw"]', "1,5 cm");
    await page.fill('.ov-dialog input[name="space_after_tw"]', "6");
    await page.selectOption('.ov-dialog select[name="align"]', "justify");
    await page.click(".ov-dialog button.primary");
    assert.equal(await done, true);
    const local = await page.evaluate(() => {
      let found = null;
      window.ov.view.state.doc.descendants((n) => {
        if (n.type.name === "paragraph" && n.textContent === "Each party shall:") found = n.attrs.local;
      });
      return found;
    });
    assert.deepEqual(local, { align: "justify", indent_left_tw: 850, space_after_tw: 120 });
    assert.equal(await page.getAttribute('.ProseMirror p[data-local]', "style"), "text-align: justify; margin-left: 3.391em; margin-bottom: 0.479em;");
    await page.evaluate(() => {
      const { view } = window.ov;
      let pos = -1;
      view.state.doc.descendants((n, p) => { if (pos < 0 && n.type.name === "footnote") pos = p; });
      view.dispatch(view.state.tr.setSelection(window.ov.TextSelection.create(view.state.doc, pos + 2)));
    });
    assert.equal(await page.evaluate(() => window.ov.run("paragraph")), false);
    assert.equal(await page.textContent(".notice .notice-text"), "A footnote takes its look from the Footnote style.");
  });
});

describe("drawing, parse rules and the paste cleaner", () => {
  before(async () => {
    await page.goto(url + "replica.html");
    await page.waitForSelector("body[data-ready]");
  });

  test("the page's seeded ids are the core's sequence", { skip: !seededIdsTool && "the core's seeded_ids tool is not built" }, async () => {
    for (const seed of ["0", "7", "18446744073709551615"]) {
      const run = spawnSync(seededIdsTool, [seed, "20"], { encoding: "utf8" });
      assert.equal(run.status, 0, run.stderr);
      const core = run.stdout.trim().split("\n");
      assert.equal(core.length, 20);
      assert.deepEqual(await page.evaluate((seed) => window.ovTest.seeded(seed, 20), seed), core, `seed ${seed}`);
    }
  });

  test("the cleaner keeps text, structure, safe links and plain marks only", async () => {
    const cases = [
      ['<p><span style="font-style:italic">it</span> <span style="text-decoration:underline line-through">us</span></p>', "<p><em>it</em> <s><u>us</u></s></p>"],
      ['<b><span style="font-weight:bold">once</span></b>', "<b>once</b>"],
      ['<div><div><p>in</p></div></div><div>alone</div>', "<p>in</p><div>alone</div>"],
      ['<table><thead><tr><th>H</th></tr></thead><tbody><tr><td colspan="2" class="x" style="color:red">c</td></tr><tr><th>a</th><th>b</th></tr></tbody></table>',
        '<table><thead><tr data-header=""><th>H</th></tr></thead><tbody><tr><td colspan="2">c</td></tr><tr data-header=""><th>a</th><th>b</th></tr></tbody></table>'],
      ['<p><a href="mailto:x@y.test" target="_blank">mail</a><a href="data:text/html,x">d</a><a href=" javascript:1">j</a></p>', '<p><a href="mailto:x@y.test">mail</a>dj</p>'],
      ['<p>a<!-- c --><o:p></o:p><font face="x"><mark>b</mark></font><img src="x" onerror="alert(1)"><iframe></iframe></p>', "<p>ab</p>"],
      ['<h1 id="x">Big</h1>', "<p><strong>Big</strong></p>"],
      ['<p class="s-quote" data-id="01M7NZ8100CF5Y3S2S686XESGW" data-ov-node="paragraph" data-ov-clip="00000000-0000-4000-8000-000000000000">q</p>', "<p>q</p>"],
    ];
    for (const [html, want] of cases) assert.equal(await page.evaluate((h) => window.ovTest.sanitizeHtml(h), html), want, html);
  });

  test("plain HTML reads as paragraphs, lists, tables and plain marks; never footnotes, terms or references", async () => {
    const got = await page.evaluate(() => window.ovTest.parse(
      '<p class="x s-party">P</p><h2>H</h2><ol data-kind="legal"><li>L</li></ol><table><tr data-header><td colspan="0" rowspan="3">c</td></tr></table>' +
      '<p><b>b</b><i>i</i><del>d</del><a href="https://x.test">a</a><span class="definition" data-term="T">t</span><span class="footnote">f</span></p>'));
    assert.equal(got[0].attrs.style, "party");
    assert.equal(got[1].type, "clause_heading");
    assert.deepEqual([got[2].type, got[2].attrs.kind], ["list", "legal"]);
    assert.deepEqual([got[3].content[0].attrs.header, got[3].content[0].content[0].attrs.colspan, got[3].content[0].content[0].attrs.rowspan], [true, 1, 3]);
    const inl = got[4].content;
    assert.deepEqual(inl.map((n) => [n.text, (n.marks ?? []).map((m) => m.type)]), [["b", ["strong"]], ["i", ["em"]], ["d", ["strike"]], ["a", ["link"]], ["tf", []]]);
  });

  test("the own form carries every attribute and the marker; bad attributes are not read as own form", async () => {
    const json = { type: "doc", content: [
      { type: "paragraph", attrs: { id: "01M7NZ8100CF5Y3S2S686XESGW", style: "quote", local: { align: "center", page_break_before: true } }, content: [
        { type: "text", text: "Def", marks: [{ type: "definition", attrs: { term: "01M7NZ8100WTC4105TP4N04AEB" } }] },
        { type: "footnote", attrs: { id: "01M7NZ8100EF9KPSKA3RGXNAGH" }, content: [{ type: "paragraph", attrs: { id: null, style: "body", local: null }, content: [{ type: "text", text: "Note" }] }] },
        { type: "xref", attrs: { target: "01M7NZ8100CF5Y3S2S686XESGW", form: "title", doc: null, shown: null } },
      ] },
      { type: "paragraph", attrs: { id: null, style: "body", local: null }, content: [{ type: "text", text: "second", marks: [{ type: "font", attrs: { family: "Carlito", size_hpt: 21, color: "#1f4e9c" } }] }] },
    ] };
    const drawn = await page.evaluate((j) => window.ovTest.draw(j), json);
    // The browser normalises the style text it is given.
    assert.ok(drawn.startsWith('<p data-id="01M7NZ8100CF5Y3S2S686XESGW" class="s-quote break-before" data-local="" style="text-align: center;">'), drawn);
    assert.ok(drawn.includes('<span class="xref" data-target="01M7NZ8100CF5Y3S2S686XESGW" data-form="title">[ref]</span>'));
    assert.ok(/class="local-font" style="font-family: Carlito, sans-serif; font-size: 10.5pt; --hpt: 21; color: [^;]+; --fc: #1f4e9c;"/.test(drawn), drawn);
    const own = await page.evaluate((j) => window.ovTest.own(j, { "data-ov-clip": "tok" }), json);
    assert.ok(own.includes('data-ov-node="footnote"') && own.includes(" [Note]"));
    assert.equal((own.match(/data-ov-clip="tok"/g) ?? []).length, 2);
    const back = await page.evaluate((h) => window.ovTest.parse(h), own);
    assert.deepEqual(back, json.content);
    const bad = own.replace(/data-ov-attrs="[^"]*"/, 'data-ov-attrs="[1,2]"');
    const badBack = await page.evaluate((h) => window.ovTest.parse(h), bad);
    assert.equal(badBack[0].attrs.id, null, "the plain rule read it");
    const badNote = own.replace(/data-ov-content="[^"]*"/, 'data-ov-content="{nope"');
    const noteBack = await page.evaluate((h) => window.ovTest.parse(h), badNote);
    assert.equal(noteBack[0].content[1].type, "footnote");
  });
});

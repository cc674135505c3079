// A long contract in a real browser, most of it out of sight (and so not rendered): the clause and footnote
// numbers the style sheet draws, read back from the browser's own layout as each block is scrolled into
// view, are the core's; and typing after the selection was put into far-away content (by the program,
// by Ctrl+End and Ctrl+Home, by find, by a click after scrolling) puts the text exactly there.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { closeSite, drawnBefore, openSite } from "./harness.mjs";

// The core's numbering of an editor tree and its reading of a replica snapshot (see web/CMakeLists.txt).
const numbersOfTree = process.env.OV_NUMBERS_OF_TREE?.trim() || null;
const pmOfSnapshot = process.env.OV_PM_OF_SNAPSHOT?.trim() || null;

let site, server, url, browser, page, errors, dir;
let files = 0;

before(async () => {
  site = await openSite((e) => errors.push(e));
  ({ dir, server, url, browser, page } = site);
  // Wide enough for the sheet at its full width beside both side panels.
  await page.setViewportSize({ width: 1500, height: 800 });
});

after(() => closeSite(site));

async function openLong() {
  errors = [];
  await page.goto(url + "replica.html");
  await page.waitForSelector("body[data-ready]");
  await page.evaluate(() => window.startWith("long"));
  await page.waitForFunction(() => window.ov.view.state.selection.from <= 2);
  // Every clause built (a long document's are built in slices after its first screens).
  await page.evaluate(() => window.ovTest.building(window.ov.view).done);
  await frames();
}

/** Lets the browser draw (content coming into view is rendered at the next frames). */
const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(null)))));

/**
 * The numbers drawn in front of each clause and for each footnote (their ::before text, as laid out), by
 * the element's data-id; elements in skipped content are missing.
 */
async function drawnNow() {
  const out = {};
  for (const { cls, id, text } of await drawnBefore(browser, page)) {
    if (!id || !(/(^| )(clause|footnote)( |$)/.test(cls))) continue;
    out[id] = (out[id] ?? "") + text;
  }
  // A skipped box keeps the layout it had when it was last drawn; only what is rendered now counts.
  const live = new Set(await page.evaluate(() => [...document.querySelectorAll(".ProseMirror [data-id]")]
    .filter((e) => e.checkVisibility({ contentVisibilityAuto: true })).map((e) => e.getAttribute("data-id"))));
  return Object.fromEntries(Object.entries(out).filter(([id]) => live.has(id)));
}

/** The drawn numbers of the whole document, read while it is scrolled through from top to bottom. */
async function drawnScrolling() {
  const all = {};
  const conflicts = [];
  const step = await page.evaluate(() => Math.floor(document.getElementById("editor").clientHeight * 0.7));
  // The document grows or shrinks as its clauses are first drawn, so its end is read at every step.
  const height = () => page.evaluate(() => document.getElementById("editor").scrollHeight);
  for (let top = 0; top <= (await height()) + step; top += step) {
    await page.evaluate((top) => { document.getElementById("editor").scrollTop = top; }, top);
    await frames();
    for (const [id, n] of Object.entries(await drawnNow())) {
      if (id in all && all[id] !== n) conflicts.push(`${id}: ${all[id]} then ${n}`);
      all[id] = n;
    }
  }
  assert.deepEqual(conflicts, [], "a number changed while scrolling");
  return all;
}

/** The core's clause and footnote numbers of the editor's document, as the style sheet draws them. */
async function coreNumbers() {
  const file = join(dir, `tree-${++files}.json`);
  writeFileSync(file, JSON.stringify(await page.evaluate(() => window.ov.view.state.doc.toJSON())));
  const run = spawnSync(numbersOfTree, [file], { encoding: "utf8", maxBuffer: 64 << 20 });
  assert.equal(run.status, 0, `numbers_of_tree: ${run.stderr}`);
  const { clauses, footnotes } = JSON.parse(run.stdout);
  const out = {};
  for (const [id, n] of Object.entries(clauses)) out[id] = n;
  for (const [id, n] of Object.entries(footnotes)) out[id] = String(n);
  return out;
}

/** The ids of the footnotes inside collapsed footnotes (not drawn: their holder shows only its number). */
const hiddenFootnotes = () => page.evaluate(() => {
  const out = [];
  const walk = (node, hidden) => node.forEach((child) => {
    if (child.type.name === "footnote" && hidden) out.push(child.attrs.id);
    const open = document.querySelector(`.ProseMirror .footnote.open[data-id="${child.attrs.id}"]`);
    walk(child, hidden || (child.type.name === "footnote" && !open));
  });
  walk(window.ov.view.state.doc, false);
  return out;
});

/** The drawn numbers, all blocks scrolled through, are the core's. */
async function assertNumbersAreTheCores(what) {
  const [drawn, core, hidden] = [await drawnScrolling(), await coreNumbers(), new Set(await hiddenFootnotes())];
  const wrong = Object.keys(core).filter((id) => drawn[id] !== core[id] && !(hidden.has(id) && drawn[id] === undefined))
    .map((id) => `${id}: drawn ${drawn[id]}, core ${core[id]}`);
  assert.deepEqual(wrong, [], what);
  assert.deepEqual(Object.keys(drawn).filter((id) => !(id in core)), [], `${what}: numbers drawn for what the core does not number`);
  return core;
}

/** The position just after the first occurrence of the text in the document (or `offset` into it). */
const posOf = (text, offset = text.length) => page.evaluate(({ text, offset }) => {
  let at = -1;
  window.ov.view.state.doc.descendants((n, pos) => {
    if (at >= 0) return false;
    if (n.isText && n.text.includes(text)) at = pos + n.text.indexOf(text) + offset;
    return true;
  });
  if (at < 0) throw new Error(`no text ${text}`);
  return at;
}, { text, offset });

const setCursor = (pos, scroll) => page.evaluate(({ pos, scroll }) => {
  const { view, TextSelection } = window.ov;
  view.focus();
  const tr = view.state.tr.setSelection(TextSelection.create(view.state.doc, pos));
  view.dispatch(scroll ? tr.scrollIntoView() : tr);
}, { pos, scroll });

/** Whether the innermost paragraph holding the text is rendered now (false: skipped or hidden). */
const rendered = (text) => page.evaluate((text) => {
  const p = [...document.querySelectorAll(".ProseMirror p")].filter((e) => e.textContent.includes(text)).pop();
  return p.checkVisibility({ contentVisibilityAuto: true });
}, text);

/**
 * Types the text and checks that it went in exactly at the selection the editor held before (replacing
 * what was selected), that the page shows it there, and that the replica holds the editor's document.
 */
async function typeAtSelection(text) {
  const before = await page.evaluate(() => {
    const { view } = window.ov;
    const { from, to } = view.state.selection;
    return { doc: view.state.doc.toJSON(), from, to };
  });
  await page.keyboard.type(text);
  await frames();
  const got = await page.evaluate(({ before, text }) => {
    const { view } = window.ov;
    const schema = view.state.schema;
    const old = schema.nodeFromJSON(before.doc);
    const { Fragment, Slice } = window.ovTest;
    const want = old.replace(before.from, before.to, new Slice(Fragment.from(schema.text(text, old.resolve(before.from).marks())), 0, 0));
    // The paragraph that took the text, as the editor holds it and as the page shows it.
    const $at = view.state.doc.resolve(before.from);
    const dom = view.nodeDOM($at.before($at.depth));
    return {
      same: want.eq(view.state.doc),
      cursor: view.state.selection.from === before.from + text.length,
      shown: dom instanceof HTMLElement && dom.textContent === $at.parent.textContent,
      replica: JSON.stringify(view.state.doc.toJSON()) === JSON.stringify(window.ovTest.docFromReplica(window.ed.replica, schema).toJSON()),
    };
  }, { before, text });
  assert.deepEqual(got, { same: true, cursor: true, shown: true, replica: true }, `typing ${JSON.stringify(text)}`);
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
  const core = JSON.parse(run.stdout);
  const same = await page.evaluate((core) => window.ov.view.state.schema.nodeFromJSON(core).eq(window.ov.view.state.doc), core);
  assert.equal(same, true, "the core reads the replica as the editor's document");
}

describe("a long contract out of sight", () => {
  beforeEach(() => openLong());

  test("clause and footnote numbers drawn by the style sheet are the core's, through added and removed footnotes and clauses",
    { skip: !numbersOfTree && "the core's numbers_of_tree tool is not built" }, async () => {
      // Far content is not rendered at first.
      assert.equal(await rendered("c30p1"), false, "the content far below is skipped");
      const core = await assertNumbersAreTheCores("as opened");
      // With footnotes inline every footnote shows its text, and the numbers are the same.
      await page.evaluate(() => document.body.classList.remove("fn-collapsed"));
      await assertNumbersAreTheCores("footnotes inline");
      await page.evaluate(() => document.body.classList.add("fn-collapsed"));
      assert.ok(Object.values(core).includes("12.2.1") && Object.values(core).includes("30"));
      const edits = [
        ["a footnote added in clause 3", async () => {
          await setCursor(await posOf("c3p1"), true);
          assert.equal(await page.evaluate(() => window.ov.run("footnote")), true);
          await page.keyboard.type("Added");
        }],
        ["a footnote removed from clause 20 (Backspace after it)", async () => {
          const at = await page.evaluate(() => {
            const { view } = window.ov;
            let found = -1;
            view.state.doc.descendants((n, pos) => {
              if (found < 0 && n.type.name === "footnote" && n.textContent === "Note on 20.4.") found = pos + n.nodeSize;
              return found < 0;
            });
            return found;
          });
          await setCursor(at, true);
          await page.keyboard.press("Backspace");
          await page.keyboard.press("Backspace");
        }],
        ["a clause added after clause 5", async () => {
          await setCursor(await posOf("c5p1"), true);
          assert.equal(await page.evaluate(() => window.ov.run("new_clause")), true);
          await page.keyboard.type("New clause");
        }],
        ["clause 2 deleted whole", async () => {
          await page.evaluate(() => {
            const { view } = window.ov;
            let at = -1;
            view.state.doc.forEach((n, pos) => { if (n.firstChild?.textContent === "Clause 2") at = pos; });
            view.dispatch(view.state.tr.delete(at, at + view.state.doc.nodeAt(at).nodeSize));
          });
        }],
        ["the footnote holding a footnote opened", async () => {
          await setCursor(await posOf("Outer note on 11."), true);
          assert.equal((await hiddenFootnotes()).length, 0);
        }],
        ["the cursor in the footnote inside it, which shows with the one around it", async () => {
          await setCursor(await posOf("Inner note on 11."), true);
          assert.equal((await hiddenFootnotes()).length, 0);
          assert.equal(await rendered("Inner note on 11."), true);
        }],
        ["undone twice", async () => {
          await page.keyboard.press("Control+z");
          await page.keyboard.press("Control+z");
        }],
      ];
      for (const [what, edit] of edits) {
        await page.evaluate(() => { document.getElementById("editor").scrollTop = 0; });
        await edit();
        await frames();
        await assertNumbersAreTheCores(what);
      }
      await compareWithCore();
      assert.deepEqual(errors, []);
    });

  test("the clause at the cursor is laid out on its own, at the height its content takes", async () => {
    // The bound clauses, and how far the block after the one at the cursor lies from where the clause's
    // content alone would put it (the bound taken away for the reading); the clause's height as well.
    const lying = () => page.evaluate(() => {
      const bound = [...document.querySelectorAll(".ProseMirror > section.clause.ov-bound")];
      const at = window.getSelection().focusNode?.parentElement?.closest(".ProseMirror > section.clause");
      const el = bound[0];
      if (!el) return { bound: 0 };
      const next = el.nextElementSibling;
      const top = next.getBoundingClientRect().top;
      el.classList.remove("ov-bound");
      const free = next.getBoundingClientRect().top;
      el.classList.add("ov-bound");
      return { bound: bound.length, atCursor: el === at, contained: getComputedStyle(el).contain.includes("size"), off: Math.round(Math.abs(top - free) * 1000) / 1000 };
    });
    const heightOf = (id) => page.evaluate((id) => document.querySelector(`.ProseMirror > section.clause[data-id="${id}"]`).getBoundingClientRect().height, id);
    // The browser reports a content's new size at the next frame, after its layout.
    const settled = async () => { await frames(); await frames(); return lying(); };
    const want = { bound: 1, atCursor: true, contained: true, off: 0 };
    const lastParagraphOfClause = () => page.evaluate(() => {
      const { view } = window.ov;
      const $at = view.state.selection.$from;
      let last = -1;
      view.state.doc.child($at.index(0)).descendants((n, pos) => { if (n.type.name === "paragraph") last = pos; });
      return $at.posAtIndex($at.index(0), 0) + 1 + last;
    });
    await setCursor(await posOf("c25p3"), true);
    await frames();
    const id = await page.evaluate(() => window.ov.view.state.doc.child(window.ov.view.state.selection.$from.index(0)).attrs.id);
    assert.deepEqual(await settled(), want, "the cursor put into a clause");
    const edits = [
      ["lines typed", () => page.keyboard.type(" lorem ipsum dolor sit amet".repeat(10))],
      ["Enter, and a paragraph typed", async () => {
        await page.keyboard.press("Enter");
        await page.keyboard.type("A new paragraph");
      }],
      ["Backspace across a block boundary", async () => {
        for (let i = 0; i < "A new paragraph".length + 1; i++) await page.keyboard.press("Backspace");
      }],
      ["the clause's last paragraph given a style with larger margins", async () => {
        const at = await lastParagraphOfClause();
        await page.evaluate((at) => {
          const { view } = window.ov;
          const node = view.state.doc.nodeAt(at);
          view.dispatch(view.state.tr.setNodeMarkup(at, null, { ...node.attrs, style: "heading1" }));
        }, at);
      }],
      ["the window narrower", () => page.setViewportSize({ width: 1200, height: 800 })],
      ["paragraphs pasted", async () => {
        await page.evaluate(() => {
          const { view } = window.ov;
          const data = new DataTransfer();
          data.setData("text/html", "<p>First pasted</p><p>Second pasted</p><p>Third pasted</p>");
          view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        });
      }],
      ["undone", () => page.keyboard.press("Control+z")],
    ];
    for (const [what, edit] of edits) {
      await edit();
      assert.deepEqual(await settled(), want, what);
    }
    await page.setViewportSize({ width: 1500, height: 800 });
    await settled();
    // Left behind (still on screen), the clause keeps the height it had at the cursor, and the clause the
    // cursor went to is the one bound.
    const atCursor = await heightOf(id);
    await setCursor(await posOf("c26p1"), false);
    assert.deepEqual(await settled(), want, "the cursor in the next clause");
    await setCursor(await posOf("c3p1"), false);
    assert.deepEqual(await settled(), want, "the cursor moved far up");
    assert.equal(await heightOf(id), atCursor, "the clause is as high with the cursor elsewhere");
    await compareWithCore();
    assert.deepEqual(errors, []);
  });

  test("typing after the selection is put into far-away content lands exactly there", async () => {
    // By the program, without scrolling: the block stays out of sight but is rendered for the caret, from
    // the very update that set the selection.
    assert.equal(await rendered("c33p2"), false);
    const at = await posOf("c33p2", 6);
    assert.deepEqual(await page.evaluate((at) => {
      const { view, TextSelection } = window.ov;
      view.focus();
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
      const clause = window.getSelection().focusNode.parentElement.closest(".ProseMirror > section.clause");
      return { near: clause.classList.contains("ov-near"), shown: getComputedStyle(clause).contentVisibility };
    }, at), { near: true, shown: "visible" });
    assert.equal(await rendered("c33p2"), true, "the block with the cursor is rendered");
    await typeAtSelection("alpha ");
    // From the end of a far clause, out of sight, the arrow key goes on into the next clause's title.
    const endOf20 = await page.evaluate(() => {
      let at = -1;
      window.ov.view.state.doc.descendants((n, pos) => { if (n.type.name === "paragraph" && n.textContent.startsWith("c20p4")) at = pos + n.nodeSize - 1; });
      return at;
    });
    await setCursor(endOf20, false);
    await page.keyboard.press("ArrowDown");
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => window.ov.view.state.selection.$from.parent.textContent), "Clause 21");
    await typeAtSelection(" title");
    // By the program, scrolled into view; then Enter and Backspace there.
    await setCursor(await posOf("c25p3"), true);
    await typeAtSelection(" beta");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Backspace");
    await typeAtSelection("gamma");
    // Ctrl+End (the last clause's last paragraph) and Ctrl+Home (the title).
    await page.keyboard.press("Control+End");
    await frames();
    assert.equal(await page.evaluate(() => window.ov.view.state.selection.from), await page.evaluate(() => window.ov.view.state.doc.content.size - 2));
    await typeAtSelection(" end");
    await page.keyboard.press("Control+Home");
    await frames();
    assert.equal(await page.evaluate(() => window.ov.view.state.selection.from), 1);
    await typeAtSelection("Top ");
    // Find: the match far down selected, then typed over.
    await page.evaluate(() => {
      const { view, findKey } = window.ovTest;
      const v = window.ov.view;
      v.dispatch(v.state.tr.setMeta(findKey, { query: "c37p2", current: 0 }));
      const { matches, current } = findKey.getState(v.state);
      v.focus();
      v.dispatch(v.state.tr.setSelection(window.ov.TextSelection.create(v.state.doc, matches[current].from, matches[current].to)).scrollIntoView());
    });
    await typeAtSelection("found");
    // A click after scrolling far down: where the click put the caret, the text goes.
    await page.evaluate(() => { document.getElementById("editor").scrollTop = document.getElementById("editor").scrollHeight * 0.6; });
    await frames();
    const point = await page.evaluate(() => {
      const s = document.getElementById("editor").getBoundingClientRect();
      const ps = [...document.querySelectorAll(".ProseMirror > section.clause > .clause-content > p")].filter((p) => {
        const r = p.getBoundingClientRect();
        return r.top > s.top + 100 && r.bottom < s.bottom - 100;
      });
      const p = ps[0], r = p.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + 8, text: p.textContent.slice(0, 6) };
    });
    await page.mouse.click(point.x, point.y);
    await page.waitForTimeout(50);
    assert.ok(await page.evaluate((t) => window.ov.view.state.selection.$from.parent.textContent.startsWith(t), point.text), "the click put the caret in the paragraph under it");
    await typeAtSelection("clicked");
    await compareWithCore();
    assert.deepEqual(errors, []);
  });
});

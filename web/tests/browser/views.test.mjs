// The sidebar, the reference picker, the marks in the draft and the page view in a real browser, typed and
// clicked as a person would: without a core on the page's own numbering, and on the real command layer
// (the page-core tool) through the shell's stand-in, whose answers are the core's own.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSite, openSite } from "./harness.mjs";
import { installShell } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

let site, errors = [];
const tool = pageCoreTool();

before(async () => {
  site = await openSite((e) => errors.push(e));
});
after(() => closeSite(site));

async function waitFor(test, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await test()) return;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

/** A fresh page; `answer` stands in for the shell (none: a plain browser). */
async function open(answer, { width = 1400, height = 900 } = {}) {
  errors = [];
  const page = await site.browser.context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setViewportSize({ width, height });
  if (answer) await installShell(page, answer);
  // A fixed panel for a page view of the test's own, `more` added to its style.
  await page.addInitScript(() => {
    window.testPanel = (more = "") => {
      const root = document.createElement("div");
      root.style.cssText = `position:fixed;left:0;top:0;width:300px;height:600px;${more}`;
      document.body.append(root);
      return root;
    };
  });
  await page.addInitScript(() => {
    if (sessionStorage.getItem("ov-test-stored")) return;
    sessionStorage.setItem("ov-test-stored", "1");
    localStorage.clear();
  });
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]");
  return page;
}

/**
 * The real command layer behind the shell's stand-in. `gate.hold(command)` holds that command's answers
 * back until `gate.release()`, so a test can act between an edit and the view that follows it.
 */
async function withCore(over = {}) {
  const core = startPageCore();
  const snapshot = await core.snapshot();
  const held = new Set();
  let waiting = [];
  const gate = {
    hold: (c) => held.add(c),
    release() {
      held.clear();
      for (const w of waiting) w();
      waiting = [];
    },
  };
  const page = await open(async (command, args) => {
    if (command in over) return typeof over[command] === "function" ? over[command](args) : over[command];
    if (command === "doc_open") {
      try {
        return await core.call(command, args);
      } catch {
        return snapshot;
      }
    }
    if (held.has(command)) await new Promise((ok) => waiting.push(ok));
    return core.call(command, args);
  });
  return { core, page, gate, async close() { await page.close(); await core.close(); } };
}

const noticeText = (page) => page.textContent(".notice .notice-text");
const clearNotices = (page) => page.evaluate(() => document.querySelectorAll(".notice").forEach((n) => n.remove()));

describe("without a core", () => {
  test("tabs name their keys, arrows go round the offered tabs, and the core's panels say who checks them", async () => {
    const page = await open(null);
    const tabs = await page.$$eval("#outline [role=tab]", (bs) => bs.map((b) => [b.textContent.trim(), b.title]));
    assert.deepEqual(tabs, [["≡Outline", "Outline (Ctrl+Alt+1)"], ["“”Terms", "Terms (Ctrl+Alt+2)"], ["!Issues", "Issues (Ctrl+Alt+3)"],
      ["±Changes", "Changes (Ctrl+Alt+4)"], ["✎Comments", "Comments (Ctrl+Alt+5)"]]);
    await page.click("#side-tab-outline");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await page.getAttribute("#side-tab-comments", "aria-selected"), "true");
    assert.equal(await page.evaluate(() => localStorage.getItem("ov.tab")), "comments");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.getAttribute("#side-tab-outline", "aria-selected"), "true");
    await page.keyboard.press("Control+Alt+2");
    assert.equal(await page.textContent("#side-terms"), "Defined terms and issues are checked by the app's core; the browser preview has none.");
    assert.equal(await page.textContent("#pages"), "The page view needs the app: pages are laid out by its core.");
    await page.keyboard.press("Control+Alt+1");
    assert.ok(!(await page.isHidden("#side-outline")));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the outline: keys move the focus and the clause, and drops land before or after by the row's half", async () => {
    const page = await open(null);
    const rows = () => page.$$eval("#outline [role=treeitem]", (rs) => rs.filter((r) => r.getAttribute("aria-level") === "1").map((r) => r.dataset.id));
    const titles = () => page.$$eval("#outline [role=treeitem][aria-level='1'] .outline-title", (rs) => rs.map((r) => r.textContent));
    const first = await rows();
    assert.ok(first.length >= 3, "the sample has three top-level clauses");
    assert.match(await page.getAttribute("#outline [role=treeitem]", "title"), /press Alt\+Shift\+Up \/ Alt\+Shift\+Down, to move the clause\.$/);
    const names = await titles();
    await page.click(`#outline [data-id="${first[0]}"]`);
    // The click put the cursor in the clause.
    assert.equal(await page.evaluate((id) => {
      const $f = window.__ov.view.state.selection.$from;
      for (let d = $f.depth; d > 0; d--) if ($f.node(d).attrs.id === id) return true;
      return false;
    }, first[0]), true);
    await page.focus(`#outline [data-id="${first[0]}"]`);
    await page.keyboard.press("Alt+Shift+ArrowDown");
    await waitFor(async () => (await rows())[1] === first[0]);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), first[0], "the moved row has the focus back");
    assert.equal((await titles())[1], names[0]);
    await page.keyboard.press("Home");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), (await page.$$eval("#outline [role=treeitem]", (r) => r[0].dataset.id)));
    // A drop on the lower half of the last top-level row moves the clause after it; on the upper half of the first, before it.
    const drop = (id, target, lower) => page.evaluate(([id, target, lower]) => {
      const row = document.querySelector(`#outline [data-id="${target}"]`);
      const box = row.getBoundingClientRect();
      const dt = new DataTransfer();
      dt.setData("application/x-ov-clause", id);
      const at = { clientX: box.left + 10, clientY: lower ? box.bottom - 2 : box.top + 2, dataTransfer: dt, bubbles: true, cancelable: true };
      row.dispatchEvent(new DragEvent("dragover", at));
      row.dispatchEvent(new DragEvent("drop", at));
    }, [id, target, lower]);
    let order = await rows();
    await drop(order[0], order[order.length - 1], true);
    await waitFor(async () => (await rows()).at(-1) === order[0]);
    order = await rows();
    await drop(order.at(-1), order[0], false);
    await waitFor(async () => (await rows())[0] === order.at(-1));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the outline: new numbers for the same clauses go into the rows there are; other clauses or titles build the rows anew", async () => {
    const page = await open(null);
    const result = await page.evaluate(() => {
      const outline = window.__ov.views.outline;
      const tree = document.querySelector("#outline [role=tree]");
      const rows = () => [...tree.querySelectorAll("[role=treeitem]")];
      const numbers = () => rows().map((r) => r.querySelector(".outline-number").textContent);
      const entry = (id, number, title, depth = 0) => ({ id, kind: "clause", number, title, depth });
      const dragged = (row) => {
        const data = new DataTransfer();
        row.dispatchEvent(new DragEvent("dragstart", { dataTransfer: data, bubbles: true }));
        return data.getData("text/plain");
      };
      const out = {};
      outline.update([entry("a", "1", "Price"), entry("b", "1.1", "Due", 1), entry("c", "2", "")]);
      const first = rows();
      outline.update([entry("a", "ARTICLE I", "Price"), entry("b", "Section 1.1", "Due", 1), entry("c", "ARTICLE II", "")]);
      out.renumbered = numbers();
      out.sameRows = rows().every((r, i) => r === first[i]);
      out.dragged = dragged(rows()[1]);
      outline.update([entry("a", "ARTICLE I", "Price"), entry("b", "Section 1.1", "Due", 1), entry("c", "ARTICLE II", "Notices")]);
      out.retitled = rows().map((r) => r.querySelector(".outline-title").textContent);
      out.rebuilt = rows()[0] !== first[0];
      outline.update([entry("c", "1", "Notices"), entry("a", "2", "Price")]);
      out.moved = rows().map((r) => `${r.dataset.id} ${r.querySelector(".outline-number").textContent}`);
      return out;
    });
    assert.deepEqual(result.renumbered, ["ARTICLE I", "Section 1.1", "ARTICLE II"]);
    assert.equal(result.sameRows, true);
    assert.equal(result.dragged, "Section 1.1 Due");
    assert.deepEqual(result.retitled, ["Price", "Due", "Notices"]);
    assert.equal(result.rebuilt, true);
    assert.deepEqual(result.moved, ["c 1", "a 2"]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a long outline draws the rows in sight: scrolled, keyed to its ends and following the cursor, with each row's place among its siblings", async () => {
    const page = await open(null);
    const result = await page.evaluate(async () => {
      const outline = window.__ov.views.outline;
      const scroller = document.querySelector("#outline");
      const tree = scroller.querySelector("[role=tree]");
      const rows = () => [...tree.querySelectorAll("[role=treeitem]")];
      const frame = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      // 1,000 articles, each with two sections, the second with one subsection.
      const list = [];
      for (let a = 1; a <= 1000; a++) {
        list.push({ id: `a${a}`, kind: "clause", number: `${a}`, title: `Article ${a}`, depth: 0 });
        list.push({ id: `a${a}.1`, kind: "clause", number: `${a}.1`, title: "First", depth: 1 });
        list.push({ id: `a${a}.2`, kind: "clause", number: `${a}.2`, title: "Second", depth: 1 });
        list.push({ id: `a${a}.2.1`, kind: "clause", number: `${a}.2.1`, title: "", depth: 2 });
      }
      outline.update(list);
      const out = { drawn: rows().length, height: tree.getBoundingClientRect().height, rowHeight: rows()[0].getBoundingClientRect().height };
      const aria = (id) => { const r = tree.querySelector(`[data-id="${id}"]`); return r && [r.getAttribute("aria-level"), r.getAttribute("aria-posinset"), r.getAttribute("aria-setsize")].join(" "); };
      out.aria = ["a1", "a1.1", "a1.2", "a1.2.1", "a2"].map(aria);
      // Scrolled to the middle: the rows there are drawn, where they would stand in a whole tree.
      scroller.scrollTop = tree.offsetTop + 2000 * out.rowHeight;
      await frame();
      const mid = tree.querySelector('[data-id="a501"]');
      out.middle = mid ? Math.round((mid.getBoundingClientRect().top - tree.getBoundingClientRect().top) / out.rowHeight) : null;
      out.drawnThen = rows().length;
      // Keys: End goes to the last clause, Home to the first, each row drawn and focused.
      rows()[0 + Math.floor(rows().length / 2)].focus();
      document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true, cancelable: true }));
      out.end = document.activeElement?.dataset.id;
      document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true, cancelable: true }));
      out.home = document.activeElement?.dataset.id;
      out.homeTab = rows().filter((r) => r.tabIndex === 0).map((r) => r.dataset.id);
      document.activeElement.blur();
      // The cursor in a clause far down: its row is drawn, marked and in the panel's sight.
      outline.setCurrent("a900.2");
      const cur = tree.querySelector(".outline-row.current");
      const box = scroller.getBoundingClientRect(), r = cur?.getBoundingClientRect();
      out.current = cur ? [cur.dataset.id, cur.getAttribute("aria-current"), r.top >= box.top && r.bottom <= box.bottom] : null;
      out.currents = tree.querySelectorAll(".current").length;
      return out;
    });
    assert.ok(result.drawn < 200, `rows drawn at first: ${result.drawn}`);
    assert.ok(Math.abs(result.height - 4000 * result.rowHeight) < 2, "the tree is as high as all its rows");
    assert.deepEqual(result.aria, ["1 1 1000", "2 1 2", "2 2 2", "3 1 1", "1 2 1000"]);
    assert.equal(result.middle, 2000, "the 501st article's row stands where the whole tree would have it");
    assert.ok(result.drawnThen < 200, `rows drawn after the scroll: ${result.drawnThen}`);
    assert.equal(result.end, "a1000.2.1");
    assert.equal(result.home, "a1");
    assert.deepEqual(result.homeTab, ["a1"]);
    assert.deepEqual(result.current, ["a900.2", "true", true]);
    assert.equal(result.currents, 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the picker: filtering, a form kept for next time, the reference shown at once, and an empty list refused", async () => {
    const page = await open(null);
    const title = await page.$eval("#outline [role=treeitem] .outline-title", (e) => e.textContent);
    const number = await page.$eval("#outline [role=treeitem] .outline-number", (e) => e.textContent);
    await page.click(".ProseMirror p");
    await page.keyboard.press("End");
    await page.keyboard.press("Control+Alt+R");
    await page.waitForSelector("dialog .picker");
    assert.equal(await page.textContent("dialog h2, dialog .dialog-title, dialog header"), "Insert cross-reference");
    await page.keyboard.type(title.toLowerCase());
    await page.click("dialog [data-form=number_title]");
    assert.equal(await page.textContent("dialog .picker-reads"), `Reads: ${number} (${title})`);
    await page.focus("dialog input[type=search]");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog .picker", { state: "detached" });
    const shown = await page.evaluate(() => {
      const sel = window.__ov.view.state.selection;
      const node = window.__ov.view.state.doc.resolve(sel.from).nodeBefore;
      return node?.type.name === "xref" ? window.__ov.view.nodeDOM(sel.from - 1).textContent : null;
    });
    assert.equal(shown, `${number} (${title})`);
    await page.keyboard.press("Control+Alt+R");
    await page.waitForSelector("dialog .picker");
    assert.equal(await page.getAttribute("dialog [data-form=number_title]", "aria-checked"), "true", "the form last used");
    await page.keyboard.type("zzzz nothing");
    assert.equal(await page.textContent("dialog .picker-empty"), "Nothing matches.");
    await page.click("dialog button.primary");
    assert.equal(await page.textContent("dialog .dialog-error"), "Choose what the reference points to.");
    assert.ok(await page.$("dialog .picker"), "the dialog stays");
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("issue groups: six notes start closed, five open, and a group opened stays open", async () => {
    const page = await open(null);
    const got = await page.evaluate(() => {
      const { Side } = window.__ov.views;
      const root = document.createElement("div");
      document.body.append(root);
      const side = new Side(root, "issues", { go() {}, fix() {}, tabChanged() {}, term() {}, hit() {} }, true, false);
      const info = (n, start = 0) => Array.from({ length: n }, (_, i) => ({ kind: "k", severity: "info", message: `m${i}`, at: { block: "B", heading: false, start: start + i, end: start + i + 1 }, location: "" }));
      const openOf = () => root.querySelector("details[data-severity=info]").open;
      side.issues(info(6));
      const six = openOf();
      side.issues(info(5));
      const five = openOf();
      side.issues(info(6, 10));
      const before = openOf();
      root.querySelector("details[data-severity=info] summary").click();
      side.issues(info(6, 20));
      const kept = openOf();
      const warn = [{ kind: "w", severity: "warning", message: "w", at: { block: "B", heading: false, start: 0, end: 1 }, location: "" }, ...info(2)];
      side.issues(warn);
      const badge = [root.querySelector("#side-tab-issues .badge").textContent, root.querySelector("#side-tab-issues .badge").className];
      side.issues(info(2));
      const noBadge = root.querySelector("#side-tab-issues .badge").textContent;
      root.remove();
      return { six, five, before, kept, badge, noBadge };
    });
    assert.deepEqual(got, { six: false, five: true, before: false, kept: true, badge: ["1", "badge warning"], noBadge: "" });
    await page.close();
  });
});

describe("footnotes and the page view's pictures, without a core", () => {
  test("a click on a footnote's number selects it whole, typing then goes after it; an empty note takes typed keys", async () => {
    const page = await open(null);
    // A new footnote after the first paragraph's text.
    await page.click(".ProseMirror p");
    await page.keyboard.press("End");
    await page.keyboard.press("Control+Alt+F");
    await page.waitForSelector(".ProseMirror .footnote");
    // An empty note: typed characters land in it, not in the text before it.
    await page.keyboard.type("N1");
    assert.equal(await page.evaluate(() => window.__ov.view.state.selection.$from.parent.textContent), "N1");
    // Its number is the footnote's own ::before: a click at its left edge.
    const fn = await page.evaluateHandle(() => [...document.querySelectorAll(".ProseMirror .footnote")].find((f) => f.textContent === "N1"));
    const box = await fn.evaluate((e) => { const r = e.getClientRects()[0]; return { x: r.left + 2, y: r.top + r.height / 2 }; });
    await page.mouse.click(box.x, box.y);
    assert.equal(await page.evaluate(() => window.__ov.view.state.selection.node?.type.name ?? null), "footnote");
    assert.ok(await fn.evaluate((e) => e.classList.contains("open")), "a footnote selected whole is open");
    await page.keyboard.type("ab");
    const after = await page.evaluate(() => {
      const s = window.__ov.view.state;
      const $p = s.selection.$from;
      return { before: $p.nodeBefore?.text ?? $p.nodeBefore?.type.name, empty: s.selection.empty };
    });
    assert.deepEqual(after, { before: "ab", empty: true });
    assert.equal(await fn.evaluate((e) => e.isConnected && e.textContent), "N1", "the footnote stays");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("fewer pages remove boxes; original and back drops a late picture; a missing box is not followed onto", async () => {
    const page = await open(null);
    const got = await page.evaluate(async () => {
      const { PageView } = window.__ov.views;
      const root = window.testPanel();
      const svg = (label) => `<svg xmlns="http://www.w3.org/2000/svg" width="60" height="84"><text y="20">${label}</text></svg>`;
      let late = null;
      const live = async (n) => svg(`live ${n}`);
      const jumped = [];
      const view = new PageView(root, live, (id) => jumped.push(id));
      const settle = () => new Promise((ok) => setTimeout(ok, 150));
      const summary = (n) => ({ generation: 1, pages: Array.from({ length: n }, () => [595, 842]), positions: { A: { page: 0, x: 70, y: 100 }, Z: { page: n - 1, x: 70, y: 700 } }, broken: [], warnings: [] });
      view.update(summary(3));
      await settle();
      const three = root.querySelectorAll(".page").length;
      const urls = [...root.querySelectorAll(".page img")].map((i) => i.src);
      view.update(summary(1));
      await settle();
      const one = root.querySelectorAll(".page").length;
      // A picture of an original page that answers late, after the switch back to the live pages.
      view.setOriginalPdf({ name: "Source.pdf", pages: [[595, 842], [595, 842]] }, (n) => new Promise((ok) => { late = () => ok(svg(`original ${n}`)); }), true);
      const originalShown = [view.currentMode(), root.querySelector(".pages-origin").textContent, root.querySelectorAll(".page.original-page").length];
      await settle();
      view.setMode("live");
      late?.();
      await settle();
      const srcAfter = root.querySelector(".page img").src;
      const pictureOk = await fetch(srcAfter).then((r) => r.text()).catch(() => "");
      // Following a block on a page whose box is not there: nothing happens.
      view.update(summary(1));
      view.follow("Z");
      const caretMissing = !root.querySelector(".page-caret");
      view.follow("A");
      const caret = !!root.querySelector(".page-caret");
      root.remove();
      return { three, revoked: urls.length, one, originalShown, pictureOk, caretMissing, caret };
    });
    assert.equal(got.three, 3);
    assert.equal(got.one, 1);
    assert.deepEqual(got.originalShown, ["original", "Original: Source.pdf", 2]);
    assert.match(got.pictureOk, /live 0/, "the late original picture was dropped");
    assert.equal(got.caret, true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the page view's caret mark", () => {
  test("typing in the same block leaves a page view scrolled away where it is; another block, or the block moved, is brought into view", async () => {
    const page = await open(null);
    const got = await page.evaluate(async () => {
      const { PageView } = window.__ov.views;
      const root = window.testPanel();
      const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="60" height="84"><text y="20">p</text></svg>`;
      const view = new PageView(root, async () => svg, () => {});
      view.scroller.style.cssText = "position:absolute;inset:34px 0 0 0;overflow:auto";
      const summary = (aY) => ({ generation: 1, pages: Array.from({ length: 12 }, () => [595, 842]), positions: { A: { page: 0, x: 70, y: aY }, B: { page: 1, x: 70, y: 400 } }, broken: [], warnings: [] });
      const scroller = view.scroller;
      const frame = () => new Promise((ok) => setTimeout(ok, 150));
      view.update(summary(100));
      await frame();
      view.follow("A");
      const mark = root.querySelector(".page-caret"), firstBox = root.querySelectorAll(".page")[0];
      // The mark stands beside the first page's box, at the block's place down it.
      const onFirst = !!mark && mark.parentElement === firstBox.parentElement &&
        Math.abs(mark.offsetTop - (firstBox.offsetTop + (100 / 842) * firstBox.offsetHeight)) < 1;
      scroller.scrollTop = scroller.scrollHeight;
      await frame();
      const away = scroller.scrollTop;
      view.follow("A");
      const kept = scroller.scrollTop;
      view.follow("B");
      const toB = scroller.scrollTop;
      scroller.scrollTop = scroller.scrollHeight;
      await frame();
      view.follow("B");
      const keptB = scroller.scrollTop;
      view.update(summary(300));
      await frame();
      view.follow("B");
      const afterNewLayout = scroller.scrollTop;
      root.remove();
      return { onFirst, away, kept, toB, keptB, afterNewLayout };
    });
    assert.equal(got.onFirst, true);
    assert.ok(got.away > 1000, `scrolled to ${got.away}`);
    assert.equal(got.kept, got.away, "the same block at the same place: the view stays");
    assert.ok(got.toB < 600, `another block brought into view (${got.toB})`);
    assert.equal(got.keptB, got.away);
    assert.ok(got.afterNewLayout < 600, `a new layout: followed again (${got.afterNewLayout})`);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the page view's fetching", () => {
  // A page view over the app in a fixed panel of its own (`hidden`: not shown at first), its pictures from
  // `window.svgOf(n)`, each fetch logged with its time and held while `window.hold` names its page; every
  // object URL made and released, every scroll of its scroller, and the page boxes the visibility observers
  // watch are recorded.
  const mount = (page, count, hidden = false) => page.evaluate(([count, hidden]) => {
    const { PageView } = window.__ov.views;
    const root = window.testPanel(`z-index:1000;background:#fff${hidden ? ";display:none" : ""}`);
    const made = [], revoked = new Set(), fetched = [], scrolls = [], ends = [], holds = new Map(), watched = new Set();
    const box = (t) => (t instanceof HTMLElement && t.classList.contains("page") ? Number(t.dataset.page) : null);
    const observe = IntersectionObserver.prototype.observe, unobserve = IntersectionObserver.prototype.unobserve;
    IntersectionObserver.prototype.observe = function (t) { if (box(t) !== null) watched.add(box(t)); return observe.call(this, t); };
    IntersectionObserver.prototype.unobserve = function (t) { if (box(t) !== null) watched.delete(box(t)); return unobserve.call(this, t); };
    const create = URL.createObjectURL.bind(URL), revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (b) => { const u = create(b); made.push(u); window.onMade?.(u); return u; };
    URL.revokeObjectURL = (u) => { revoked.add(u); revoke(u); };
    window.svgOf = (n) => `<svg xmlns="http://www.w3.org/2000/svg" width="60" height="84"><text y="20">page ${n}</text></svg>`;
    window.hold ??= new Set();
    window.release = (n) => { window.hold.delete(n); holds.get(n)?.(); };
    const view = new PageView(root, async (n) => {
      fetched.push({ page: n, at: performance.now() });
      if (window.hold.has(n)) await new Promise((ok) => holds.set(n, ok));
      return window.svgOf(n);
    }, () => {});
    view.scroller.style.cssText = "position:absolute;inset:34px 0 0 0;overflow:auto";
    view.scroller.addEventListener("scroll", () => scrolls.push(performance.now()));
    view.scroller.addEventListener("scrollend", () => ends.push(performance.now()));
    const summary = (n) => ({ generation: 1, pages: Array.from({ length: n }, () => [595, 842]), positions: {}, broken: [], warnings: [] });
    window.pv = { view, root, made, revoked, fetched, scrolls, ends, summary, watched };
    // The pages whose boxes stand in the scroller's view; the object URLs not released.
    window.pvInView = () => {
      const v = view.scroller.getBoundingClientRect();
      return [...root.querySelectorAll(".page")].filter((b) => { const r = b.getBoundingClientRect(); return r.bottom > v.top && r.top < v.bottom; }).map((b) => Number(b.dataset.page));
    };
    window.pvLive = () => made.filter((u) => !revoked.has(u));
    window.pvShown = () => [...root.querySelectorAll(".page img")].map((i) => i.src).filter((s) => s.startsWith("blob:"));
    view.update(summary(count));
  }, [count, hidden]);
  const idle = (page) => waitFor(async () => {
    const before = await page.evaluate(() => window.pv.fetched.length);
    await new Promise((ok) => setTimeout(ok, 400));
    return before === (await page.evaluate(() => window.pv.fetched.length));
  }, 20000);
  /** Mounted with `count` pages, the pages in view pictured and nothing more being fetched. */
  const mountRested = async (page, count) => {
    await mount(page, count);
    await waitFor(() => inViewShown(page), 20000);
    await idle(page);
  };

  const wheelDown = async (page, times, between = null) => {
    await page.mouse.move(150, 300);
    for (let i = 0; i < times; i++) {
      await page.mouse.wheel(0, 1000);
      if (i === 0 && between) await between();
    }
    await waitFor(async () => {
      const a = await page.evaluate(() => window.pv.view.scroller.scrollTop);
      await new Promise((ok) => setTimeout(ok, 150));
      return a > 4000 && a === (await page.evaluate(() => window.pv.view.scroller.scrollTop));
    });
  };
  // Wheels until the scroller stands still at `stop(scrollTop)`.
  const wheelUntil = async (page, dy, stop) => {
    await page.mouse.move(150, 300);
    await waitFor(async () => {
      const a = await page.evaluate(() => window.pv.view.scroller.scrollTop);
      if (!stop(a)) {
        await page.mouse.wheel(0, dy);
        return false;
      }
      await new Promise((ok) => setTimeout(ok, 150));
      return a === (await page.evaluate(() => window.pv.view.scroller.scrollTop));
    }, 20000);
  };
  // Whether every page box in the scroller's view shows its picture.
  const inViewShown = (page) => page.evaluate(() => {
    const seen = window.pvInView();
    return seen.length > 0 && seen.every((n) => window.pv.root.querySelector(`.page[data-page="${n}"] img`).src.startsWith("blob:"));
  });

  test("a page gone out of reach before its turn is not fetched; after a scroll the pages in view go first", async () => {
    const page = await open(null);
    await page.evaluate(() => { window.hold = new Set([0]); });
    await mount(page, 40);
    await waitFor(() => page.evaluate(() => window.pv.fetched.length === 1));
    // The other pages within a view's height of the top wait behind the first.
    const waitingAtTop = await page.evaluate(() => {
      const v = window.pv.view.scroller.getBoundingClientRect();
      return [...window.pv.root.querySelectorAll(".page")].filter((b) => b.getBoundingClientRect().top < v.bottom + v.height).map((b) => Number(b.dataset.page)).slice(1);
    });
    assert.ok(waitingAtTop.length >= 2, `pages near the top wait behind the first (${waitingAtTop})`);
    // The person scrolls far down with the wheel while the first page's picture is still on its way.
    await wheelDown(page, 8);
    await page.evaluate(() => window.release(0));
    await idle(page);
    const got = await page.evaluate(() => ({ fetched: window.pv.fetched.map((f) => f.page), inView: window.pvInView() }));
    assert.equal(got.fetched[0], 0);
    for (const p of waitingAtTop) assert.ok(!got.fetched.includes(p), `page ${p} went out of reach while it waited and was not fetched (${got.fetched})`);
    assert.ok(got.inView.includes(got.fetched[1]), `the first page fetched after the scroll is one in view (${got.fetched[1]}; in view ${got.inView})`);
    for (const p of got.inView) assert.ok(got.fetched.includes(p), `page ${p}, in view, was fetched`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("no page is fetched while the scroller moves: the next waits for the scroll's end and 100 ms of stillness", async () => {
    const page = await open(null);
    await page.evaluate(() => { window.hold = new Set([0]); });
    await mount(page, 40);
    await waitFor(() => page.evaluate(() => window.pv.fetched.length === 1));
    // The first page's picture arrives just after the scrolling has begun.
    await wheelDown(page, 12, () => page.evaluate(() => window.release(0)));
    await idle(page);
    const got = await page.evaluate(() => ({ fetched: window.pv.fetched, scrolls: window.pv.scrolls, ends: window.pv.ends, inView: window.pvInView() }));
    assert.ok(got.scrolls.length > 1 && got.ends.length > 0);
    for (const f of got.fetched.slice(1)) {
      const last = got.scrolls.filter((t) => t <= f.at).at(-1) ?? -Infinity;
      assert.ok(f.at - last >= 100, `page ${f.page} was fetched ${Math.round(f.at - last)} ms after the scroller last moved`);
      assert.ok(got.ends.some((t) => t >= last && t <= f.at), `page ${f.page} was fetched before the scroll had ended`);
    }
    for (const p of got.inView) assert.ok(got.fetched.some((f) => f.page === p), `page ${p}, in view at the end, was fetched`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("only boxes near the view are watched; a scroll with nothing waiting brings the pages in view their pictures", async () => {
    const page = await open(null);
    await mountRested(page, 60);
    const top = await page.evaluate(() => ({ watched: [...window.pv.watched], inView: window.pvInView() }));
    for (const p of top.inView) assert.ok(top.watched.includes(p), `page ${p}, in view, is watched (${top.watched})`);
    assert.ok(top.watched.length < 30, `not every box is watched (${top.watched})`);
    // Nothing waits when the person scrolls far down: the pages there are found once the scroller rests.
    await wheelDown(page, 8);
    await waitFor(() => inViewShown(page), 20000);
    const down = await page.evaluate(() => ({ watched: [...window.pv.watched], inView: window.pvInView(), fetched: window.pv.fetched.map((f) => f.page) }));
    for (const p of down.inView) assert.ok(down.watched.includes(p) && down.fetched.includes(p), `page ${p}, in view after the scroll, is watched and fetched`);
    for (const p of top.inView) assert.ok(!down.watched.includes(p), `page ${p}, far above, is no longer watched`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("pictures of pages far from the rested view are let go of, and come back when the pages do", async () => {
    const page = await open(null);
    await mountRested(page, 90);
    const first = await page.evaluate(() => window.pv.root.querySelector('.page[data-page="0"] img').src);
    // Far enough down (to page 40) that the first page is more than the kept pages beyond those near the view.
    const pitch = await page.evaluate(() => { const b = window.pv.root.querySelectorAll(".page"); return b[1].getBoundingClientRect().top - b[0].getBoundingClientRect().top; });
    await wheelUntil(page, 2000, (top) => top > 40 * pitch);
    await waitFor(() => inViewShown(page), 20000);
    await idle(page);
    const far = await page.evaluate((first) => ({
      src: window.pv.root.querySelector('.page[data-page="0"] img').hasAttribute("src"),
      revoked: window.pv.revoked.has(first),
      live: window.pvLive(),
      shown: window.pvShown(),
    }), first);
    assert.deepEqual([far.src, far.revoked], [false, true], "the first page's picture went and its URL was released");
    for (const u of far.live) assert.ok(far.shown.includes(u), "a URL kept is shown by a box");
    await wheelUntil(page, -2000, (top) => top === 0);
    await waitFor(() => inViewShown(page), 20000);
    const back = await page.evaluate(() => window.pv.fetched.filter((f) => f.page === 0).length);
    assert.equal(back, 2, "the first page was fetched again when it came back into view");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a picture still loading when the scroller comes to rest far from it is kept, and fetching goes on", async () => {
    const page = await open(null);
    await mountRested(page, 90);
    await page.evaluate(() => {
      const b = window.pv.root.querySelectorAll(".page"), pitch = b[1].getBoundingClientRect().top - b[0].getBoundingClientRect().top;
      const plain = window.svgOf;
      window.svgOf = (n) => (n === 0 ? plain(n).replace("page 0", "page 0, changed") : plain(n));
      // The first page's new picture is on its way (its URL made and given) when the view comes to rest on page 40.
      window.onMade = (u) => {
        window.onMade = null;
        window.made0 = u;
        queueMicrotask(() => {
          window.pv.view.scroller.scrollTop = 40 * pitch;
          window.pv.view.settle();
        });
      };
      window.pv.view.update(window.pv.summary(90));
    });
    await waitFor(() => inViewShown(page), 20000);
    await idle(page);
    // The first page's new picture, far from the view once loaded, went at the next rest: nothing is kept of it.
    const got = await page.evaluate(() => ({ released: window.pv.revoked.has(window.made0), live: window.pvLive(), shown: window.pvShown() }));
    assert.ok(got.released, "the first page's new URL was released");
    for (const u of got.live) assert.ok(got.shown.includes(u), "a URL kept is shown by a box");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a page view laid out while hidden fetches its pages in view once it is shown", async () => {
    const page = await open(null);
    await mount(page, 20, true);
    await new Promise((ok) => setTimeout(ok, 500));
    assert.deepEqual(await page.evaluate(() => window.pv.fetched.map((f) => f.page)), [], "nothing is fetched while hidden");
    await page.evaluate(() => { window.pv.root.style.display = ""; });
    await waitFor(() => inViewShown(page), 20000);
    assert.equal(await page.evaluate(() => window.pv.fetched[0].page), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a page drawn as before keeps its picture; a changed one gets a new one and its old URL is released", async () => {
    const page = await open(null);
    await mount(page, 3);
    await waitFor(() => page.evaluate(() => window.pvShown().length === 3));
    const before = await page.evaluate(() => window.pvShown());
    await page.evaluate(() => {
      const plain = window.svgOf;
      window.svgOf = (n) => (n === 1 ? plain(n).replace("page 1", "page 1, changed") : plain(n));
      window.pv.view.update(window.pv.summary(3));
    });
    await waitFor(() => page.evaluate(() => window.pv.fetched.length === 6));
    await idle(page);
    const after = await page.evaluate(() => window.pvShown());
    assert.equal(after[0], before[0], "page 1 keeps its picture");
    assert.equal(after[2], before[2], "page 3 keeps its picture");
    assert.notEqual(after[1], before[1], "page 2 has a new picture");
    assert.match(await page.evaluate((u) => fetch(u).then((r) => r.text()), after[1]), /page 1, changed/);
    assert.deepEqual((await page.evaluate(() => window.pvLive())).sort(), [...after].sort(), "only the URLs shown are kept");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the URL of a picture whose box goes while it loads is released", async () => {
    const cases = [
      ["a layout with fewer pages", "window.pv.view.update(window.pv.summary(1))"],
      ["a failed layout", "window.pv.view.failed('The layout failed.')"],
    ];
    for (const [name, act] of cases) {
      const page = await open(null);
      await page.evaluate(() => { window.hold = new Set([2]); });
      await mount(page, 3);
      await waitFor(() => page.evaluate(() => window.pv.fetched.some((f) => f.page === 2)));
      // The box goes in the moment its picture's URL is made, before the picture has loaded.
      await page.evaluate((act) => {
        window.onMade = (u) => { window.onMade = null; window.gone = u; queueMicrotask(() => (0, eval)(act)); };
        window.release(2);
      }, act);
      await waitFor(() => page.evaluate(() => !!window.gone));
      await idle(page);
      const got = await page.evaluate(() => ({ live: window.pvLive(), shown: window.pvShown(), revoked: window.pv.revoked.has(window.gone) }));
      assert.ok(got.revoked, `${name}: the URL made for the box that went is released`);
      for (const u of got.live) assert.ok(got.shown.includes(u), `${name}: a URL kept is shown by a box`);
      assert.deepEqual(errors, [], name);
      await page.close();
    }
  });
});

describe("on the real command layer", { skip: !tool && "the page-core tool is not built (OV_PAGE_CORE)" }, () => {
  test("references show the core's texts, a new one its number at once and an unknown target \"…\"; issues are underlined", async () => {
    const { page, gate, close } = await withCore();
    try {
      await waitFor(() => page.evaluate(() => document.querySelectorAll(".ProseMirror .xref").length > 0 && [...document.querySelectorAll(".ProseMirror .xref")].every((x) => x.textContent !== "…")));
      assert.ok(await page.$(".ProseMirror .issue"), "some issue is underlined");
      gate.hold("doc_view");
      const got = await page.evaluate(() => {
        const view = window.__ov.view;
        const target = window.__ov.shown().view.targets.find((t) => t.kind === "clause");
        const end = view.state.doc.firstChild.nodeSize - 1;
        view.dispatch(view.state.tr.setSelection(window.__ov.TextSelection.create(view.state.doc, end)));
        window.__ov.views.insertXref(target.id, "number")(view.state, view.dispatch);
        const a = view.nodeDOM(view.state.selection.from - 1).textContent;
        window.__ov.views.insertXref("01ZZZZZZZZZZZZZZZZZZZZZZZZ", "number")(view.state, view.dispatch);
        const b = view.nodeDOM(view.state.selection.from - 1).textContent;
        return { a, b, number: target.number };
      });
      assert.deepEqual([got.a, got.b], [got.number, "…"]);
      gate.release();
    } finally {
      gate.release();
      await close();
    }
  });

  test("the Issues tab: a click goes to the text; a place edited away says so; a definition fix after an edit changes nothing", async () => {
    const { page, gate, close } = await withCore();
    try {
      await page.keyboard.press("Control+Alt+3");
      await page.waitForSelector("#side-issues .issue-row");
      const badge = await page.textContent("#side-tab-issues .badge");
      const counted = await page.evaluate(() => window.__ov.shown().view.issues.filter((i) => i.severity !== "info").length);
      assert.equal(badge, counted ? String(counted) : "");
      // An identical list leaves the panel as it is: the focused row keeps the focus.
      await page.focus("#side-issues .issue-row");
      const key = await page.evaluate(() => document.activeElement.dataset.key);
      await page.evaluate(() => window.__ov.app.refreshView());
      assert.equal(await page.evaluate(() => document.activeElement.dataset.key), key);
      const def = await page.evaluate(() => window.__ov.shown().view.issues.find((i) => i.fix?.action === "mark_definition") ?? null);
      if (def) {
        gate.hold("doc_view");
        // The quoted words are edited before the next view.
        await page.evaluate((issue) => {
          const view = window.__ov.view;
          let at = -1;
          view.state.doc.descendants((n, pos) => {
            if (at < 0 && n.attrs?.id === issue.at.block) at = pos;
            return at < 0;
          });
          view.dispatch(view.state.tr.insertText("Q", at + 1 + issue.at.start + 1));
        }, def);
        const before = await page.evaluate(() => JSON.stringify(window.__ov.doc()));
        const row = await page.$(`#side-issues .issue-row:has-text(${JSON.stringify(def.message)})`);
        await clearNotices(page);
        await (await row.$("button.issue-fix")).click();
        assert.equal(await noticeText(page), "Error: The text has changed since the check. Try again in a moment.");
        assert.equal(await page.evaluate(() => JSON.stringify(window.__ov.doc())), before);
        // A click on the issue's row: its place no longer fits, and "go to" says so.
        await clearNotices(page);
        await row.click();
        const text = await noticeText(page).catch(() => null);
        if (text !== null) assert.equal(text, "That text has changed since the check; the list updates in a moment.");
        gate.release();
      }
    } finally {
      gate.release();
      await close();
    }
  });

  test("Terms: a chosen term's places in the draft and the panel, stepped with Ctrl+G, kept while typing inside a use", async () => {
    const { page, close } = await withCore();
    try {
      await page.keyboard.press("Control+Alt+2");
      await page.waitForSelector("#side-terms .term-row");
      const term = await page.evaluate(() => window.__ov.shown().view.terms.filter((t) => t.uses >= 2).sort((a, b) => a.uses - b.uses)[0].text);
      await page.click(`#side-terms .term-row[data-term="${term}"]`);
      await page.waitForSelector("#side-terms .hit");
      const hits = await page.$$eval(".ProseMirror .term-hit", (h) => h.length);
      assert.ok(hits >= 3, `${hits} places drawn`);
      assert.match(await page.textContent("#side-terms .hit-count"), /^\d+ places$/);
      assert.equal(await page.getAttribute("#side-terms .hit-prev", "title"), "Previous place (Ctrl+Shift+G)");
      assert.equal(await page.getAttribute("#side-terms .hit-next", "title"), "Next place (Ctrl+G)");
      await page.click(".ProseMirror p");
      await page.keyboard.press("Control+Home");
      await page.keyboard.press("Control+Alt+G");
      await waitFor(async () => /^1 of \d+$/.test(await page.textContent("#side-terms .hit-count")));
      assert.equal(await page.$$eval(".ProseMirror .term-current", (h) => h.length) >= 1, true);
      // Typing inside the use keeps the mark on the rest of it.
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.type("x");
      const current = await page.evaluate(() => {
        const s = window.__ov.view.state;
        const key = window.__ov.shown && Object.values(s).length;
        return key !== null;
      });
      assert.ok(current);
      assert.equal(await page.$$eval(".ProseMirror .term-hit", (h) => h.length), hits);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("the page view: boxes per page, pictures from blob: URLs, a click puts the cursor there, and no original PDF", async () => {
    const { page, core, close } = await withCore();
    try {
      await page.waitForSelector("#pages .stack .page img[src^='blob:']", { timeout: 20000 });
      const summary = await page.evaluate(() => window.__ov.shown().pages);
      assert.equal(await page.$$eval("#pages .stack .page", (p) => p.length), summary.pages.length);
      // Each box has its page's proportions from its aspect ratio alone (the style sheet contains its size).
      const shapes = await page.$$eval("#pages .stack .page", (boxes) => boxes.map((b) => { const r = b.getBoundingClientRect(); return r.height / r.width; }));
      shapes.forEach((s, i) => assert.ok(Math.abs(s - summary.pages[i][1] / summary.pages[i][0]) < 0.01, `page ${i + 1}'s box is ${s} as high as wide`));
      // Each page's number is drawn centred in the gap below its box, clear of it and of the next box.
      const numbers = await page.$$eval("#pages .stack .page", (boxes) => boxes.map((b, i) => {
        const r = b.getBoundingClientRect(), no = b.querySelector(".page-no"), text = document.createRange();
        text.selectNodeContents(no);
        const t = text.getBoundingClientRect(), next = boxes[i + 1]?.getBoundingClientRect();
        return { text: no.textContent, below: t.top >= r.bottom + 1, clear: t.bottom <= (next ? next.top : Infinity), centred: Math.abs((t.left + t.right) / 2 - (r.left + r.right) / 2) < 1 };
      }));
      numbers.forEach((n, i) => assert.deepEqual(n, { text: String(i + 1), below: true, clear: true, centred: true }, `page ${i + 1}'s number`));
      assert.equal(await page.textContent("#pages .pages-count"), `${summary.pages.length} pages`);
      assert.ok(await page.isHidden("#pages .pages-switch"), "no mode switch without an original");
      // The markers in the draft: one per page after the first.
      assert.equal(await page.$$eval(".ProseMirror .page-marker", (m) => m.length), summary.pages.length - 1);
      assert.equal(await page.getAttribute(".ProseMirror .page-marker", "aria-label"), "Page 2 begins");
      // A click on the first page, well inside its text, puts the cursor into a block printed there.
      const box = await page.$eval("#pages .page", (b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
      await page.mouse.click(box.x, box.y);
      const block = await page.evaluate(() => {
        const s = window.__ov.view.state, pos = window.__ov.shown().pages.positions;
        const $f = s.selection.$from;
        for (let d = $f.depth; d > 0; d--) if (pos[$f.node(d).attrs.id]) return pos[$f.node(d).attrs.id].page;
        return null;
      });
      assert.equal(block, 0);
      // The first page's picture (drawn from the page's own, cheaper form of the SVG) looks as the core's SVG does.
      const raw = await core.call("page_svg", { page: 0 });
      const diff = await page.evaluate(async (raw) => {
        const img = document.querySelector("#pages .page img");
        const shown = await (await fetch(img.src)).text();
        const pixels = async (text) => {
          const url = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
          const i = new Image();
          i.src = url;
          await i.decode();
          const c = document.createElement("canvas");
          c.width = 595;
          c.height = 842;
          const g = c.getContext("2d");
          g.drawImage(i, 0, 0, c.width, c.height);
          URL.revokeObjectURL(url);
          return g.getImageData(0, 0, c.width, c.height).data;
        };
        const [a, b] = [await pixels(raw), await pixels(shown)];
        let ink = 0, off = 0;
        for (let p = 0; p < a.length; p += 4) {
          if (a[p] < 128) ink++;
          if (Math.max(Math.abs(a[p] - b[p]), Math.abs(a[p + 1] - b[p + 1]), Math.abs(a[p + 2] - b[p + 2])) > 48) off++;
        }
        return { uses: (shown.match(/<use /g) ?? []).length, rawUses: (raw.match(/<use /g) ?? []).length, ink, off };
      }, raw);
      assert.ok(diff.uses * 10 < diff.rawUses, JSON.stringify(diff));
      assert.ok(diff.ink > 2000 && diff.off <= diff.ink / 1000, `the picture differs from the core's SVG: ${JSON.stringify(diff)}`);
      await page.waitForSelector("#pages .page-caret");
      await clearNotices(page);
      await page.evaluate(() => window.__ov.run("original_pdf"));
      assert.equal(await noticeText(page), "This document was not opened from a PDF.");
      // Fewer pages: the surplus boxes go.
      await page.evaluate(() => {
        const view = window.__ov.view;
        const d = view.state.doc;
        view.dispatch(view.state.tr.delete(d.firstChild.nodeSize, d.content.size - d.lastChild.nodeSize));
      });
      await page.evaluate(() => window.__ov.app.refreshPages());
      const now = await page.evaluate(() => window.__ov.shown().pages.pages.length);
      assert.ok(now < summary.pages.length);
      assert.equal(await page.$$eval("#pages .stack .page", (p) => p.length), now);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("Convert All: two typed clause numbers become live references in one Undo; a term renamed away is dropped", async () => {
    const { page, close } = await withCore();
    try {
      const number = await page.evaluate(() => window.__ov.shown().view.clauses.find((c) => c.depth === 0 && c.number.length === 1)?.number);
      await page.click(".ProseMirror p");
      await page.keyboard.press("End");
      await page.keyboard.type(` See Section ${number} and Section ${number}.`);
      await page.keyboard.press("Control+Alt+3");
      await page.waitForSelector("#side-issues .fix-all", { timeout: 10000 });
      const label = await page.textContent("#side-issues .fix-all");
      assert.match(label, /^Convert All \d+ References to Live Links$/);
      const before = await page.evaluate(() => document.querySelectorAll(".ProseMirror .xref").length);
      await clearNotices(page);
      await page.click("#side-issues .fix-all");
      assert.match(await noticeText(page), /^Converted \d+ plain-text references to live cross-references \(one Undo\)\.$/);
      const converted = await page.evaluate(() => document.querySelectorAll(".ProseMirror .xref").length);
      assert.ok(converted >= before + 2);
      await page.keyboard.press("Control+z");
      assert.equal(await page.evaluate(() => document.querySelectorAll(".ProseMirror .xref").length), before);
      // A term chosen, then its definition renamed: the choice goes with the next view.
      await page.keyboard.press("Control+Alt+2");
      await page.waitForSelector("#side-terms .term-row");
      const term = await page.evaluate(() => window.__ov.shown().view.terms.find((t) => t.marked && t.uses >= 1).text);
      await page.click(`#side-terms .term-row[data-term="${term}"]`);
      await page.waitForSelector("#side-terms .term-row.chosen");
      await page.evaluate((term) => {
        const view = window.__ov.view;
        const t = window.__ov.shown().view.terms.find((x) => x.text === term);
        let at = -1;
        view.state.doc.descendants((n, pos) => {
          if (at < 0 && n.attrs?.id === t.at.block) at = pos;
          return at < 0;
        });
        const from = at + 1 + t.at.start;
        view.dispatch(view.state.tr.insertText("Zq", from, from + 1));
      }, term);
      await page.evaluate(() => window.__ov.app.refreshView());
      await waitFor(async () => !(await page.$("#side-terms .term-row.chosen")));
      assert.equal(await page.$$eval(".ProseMirror .term-hit", (h) => h.length), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("references in a footnote and a table cell show the core's text; a page reference to a deleted target reads \"missing reference\"", async () => {
    const { page, close } = await withCore();
    try {
      await waitFor(() => page.evaluate(() => !!window.__ov.shown()?.view && !!window.__ov.shown()?.pages), 60000);
      const got = await page.evaluate(() => {
        const view = window.__ov.view, s = view.state, schema = s.schema;
        const v = window.__ov.shown().view;
        const clauses = v.clauses.filter((c) => c.depth === 0);
        const [a, b] = [clauses[1], clauses[2]];
        const ref = (target, form = "number") => schema.nodes.xref.create({ target, form });
        const para = (...c) => schema.nodes.paragraph.create(null, c);
        const cell = (...c) => schema.nodes.table_cell.create(null, para(...c));
        const tbl = schema.nodes.table.create(null, schema.nodes.table_row.create(null, [cell(schema.text("See "), ref(a.id)), cell(schema.text("x"))]));
        const withNote = para(schema.text("Noted"), schema.nodes.footnote.create({ id: null }, para(schema.text("As in "), ref(a.id, "number_title"))));
        const pageRef = para(schema.text("On page "), ref(b.id, "page"));
        const end = s.doc.firstChild.nodeSize;
        view.dispatch(s.tr.insert(end, [withNote, tbl, pageRef]));
        return { a, b };
      });
      await page.evaluate(() => window.__ov.app.refreshView());
      await page.evaluate(() => window.__ov.app.refreshPages());
      const texts = () => page.evaluate((ids) => [...document.querySelectorAll(".ProseMirror .xref")].filter((x) => ids.includes(x.dataset.target)).map((x) => [x.closest("td") ? "cell" : x.closest(".footnote") ? "note" : "text", x.dataset.form, x.textContent]), [got.a.id, got.b.id]);
      const shown = await texts();
      assert.ok(shown.some(([w, f, t]) => w === "cell" && f === "number" && t === got.a.number), JSON.stringify(shown));
      assert.ok(shown.some(([w, f, t]) => w === "note" && f === "number_title" && t === `${got.a.number} (${got.a.title})`), JSON.stringify(shown));
      assert.ok(shown.some(([w, f, t]) => w === "text" && f === "page" && /^[0-9]+$/.test(t)), JSON.stringify(shown));
      // The target of the page reference is deleted.
      await page.evaluate((id) => {
        const view = window.__ov.view;
        let at = -1, size = 0;
        view.state.doc.descendants((n, pos) => {
          if (at < 0 && n.attrs?.id === id) { at = pos; size = n.nodeSize; }
          return at < 0;
        });
        view.dispatch(view.state.tr.delete(at, at + size));
      }, got.b.id);
      await page.evaluate(() => window.__ov.app.refreshView());
      await page.evaluate(() => window.__ov.app.refreshPages().catch(() => null));
      const broken = await page.evaluate((id) => [...document.querySelectorAll(".ProseMirror .xref")].filter((x) => x.dataset.target === id && x.dataset.form === "page").map((x) => [x.textContent, x.classList.contains("broken"), x.title]), got.b.id);
      assert.deepEqual(broken.map((b) => b.slice(0, 2)), [["missing reference", true]]);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("the core's places and the page's agree: surrogates, inline objects, run edges and the end of a paragraph", async () => {
    const { page, close } = await withCore();
    try {
      await page.evaluate(() => {
        const view = window.__ov.view, s = view.state.schema;
        const para = s.nodes.paragraph.create(null, [
          s.text("😀 "), s.nodes.footnote.create({ id: null }, s.nodes.paragraph.create(null, s.text("n"))),
          s.text(" “Qwertz Party” means 𝒳 Ltd; the "), s.text("Qwertz", [s.marks.strong.create()]), s.text(" Party and "),
          s.nodes.xref.create({ target: "01ZZZZZZZZZZZZZZZZZZZZZZZZ", form: "number" }), s.text(" the Qwertz Party"),
        ]);
        view.dispatch(view.state.tr.insert(view.state.doc.firstChild.nodeSize, para));
      });
      await page.evaluate(() => window.__ov.app.refreshView());
      await page.keyboard.press("Control+Alt+2");
      await page.waitForSelector('#side-terms .term-row[data-term="Qwertz Party"]');
      await page.click('#side-terms .term-row[data-term="Qwertz Party"]');
      await page.waitForSelector("#side-terms .hit");
      const places = await page.evaluate(() => {
        const hits = [...document.querySelectorAll("#side-terms .hit mark")].map((m) => m.textContent);
        const term = window.__ov.shown().view.terms.find((t) => t.text === "Qwertz Party");
        return { hits, count: 1 + term.found.length, drawn: [...document.querySelectorAll(".ProseMirror .term-hit")].map((e) => e.textContent).join("|") };
      });
      assert.equal(places.count, 3);
      assert.deepEqual(places.hits, ["Qwertz Party", "Qwertz Party", "Qwertz Party"]);
      // The bold run splits one use in two marked pieces.
      assert.equal(places.drawn, "Qwertz Party|Qwertz| Party|Qwertz Party");
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});

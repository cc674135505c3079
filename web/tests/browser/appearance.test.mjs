// The page's look in a real browser, worked as a person works it: the settings dialog by keys alone, the
// themes and what they colour, the window's layout at its breakpoints, densities and zooms, the draft's
// numbers and placeholders, and the contrast of every text drawn against what lies under it.
// Usage: node --test tests/browser/  (OV_WEB_DIST names the bundle folder; default dist/)
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSite, drawnBefore, openSite } from "./harness.mjs";

let site, url, browser, page, errors;

before(async () => {
  site = await openSite((e) => errors.push(e));
  ({ url, browser, page } = site);
});

after(() => closeSite(site));

const THEME_IDS = ["light", "paper", "dark", "night", "contrast-light", "contrast-dark"];

/** The page fresh: nothing stored, the window at the given size, the system light with no more contrast. */
async function openPage({ width = 1320, height = 860, stored = {} } = {}) {
  errors = [];
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ colorScheme: "light", contrast: "no-preference", reducedMotion: "no-preference" });
  await page.goto(url);
  await page.evaluate((stored) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  }, stored);
  await page.reload();
  await page.waitForSelector("body[data-ready]");
  await page.evaluate(() => document.fonts.ready);
}

const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(null)))));
const rootProp = (name) => page.evaluate((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim(), name);
const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("ov.settings") ?? "null"));
const focused = () => page.evaluate(() => {
  const a = document.activeElement;
  return a ? (a.getAttribute("aria-label") ?? a.getAttribute("name") ?? a.textContent.trim()) : null;
});

/** Opens the settings dialog as the page does; resolves once it shows. */
async function openSettings(host = {}) {
  await page.evaluate((host) => { window.settingsClosed = window.ov.openSettings(host); }, host);
  await page.waitForSelector("dialog.ov-dialog[open]");
}

/** The keyboard focus ring of the focused element: its outline, and the accent it should be. */
const focusRing = () => page.evaluate(() => {
  const a = document.activeElement, s = getComputedStyle(a);
  const probe = document.createElement("span");
  probe.style.color = "var(--accent)";
  document.body.append(probe);
  const accent = getComputedStyle(probe).color;
  probe.remove();
  return { what: a.getAttribute("aria-label") ?? a.getAttribute("name") ?? (a.closest("label") ?? a).textContent.trim().slice(0, 40), style: s.outlineStyle, width: s.outlineWidth, colour: s.outlineColor, accent };
});

describe("the frame", () => {
  test("the toolbar, the workspace's four areas and the status bar, as the scripts find them", async () => {
    await openPage();
    const frame = await page.evaluate(() => {
      const at = (sel) => document.querySelector(sel);
      const attrs = (e, names) => Object.fromEntries(names.map((n) => [n, e.getAttribute(n)]));
      const toggles = [...document.querySelectorAll("#toolbar .group.end > button.toggle.panel-toggle")];
      return {
        toolbar: at("body > header#toolbar > .tabrow > .tabstrip > .tabs") && attrs(at(".tabs"), ["role", "aria-label"]),
        end: [...at(".tabrow > .group.end").children].map((e) => e.className),
        palette: attrs(at(".palette-button"), ["data-cmd", "data-about", "aria-label"]),
        paletteParts: [...at(".palette-button").children].map((e) => [e.tagName.toLowerCase(), e.getAttribute("data-drop"), e.textContent]),
        toggles: toggles.map((t) => ({ ...attrs(t, ["data-cmd", "data-about", "aria-label"]), label: t.querySelector("[data-drop='4']")?.textContent })),
        workspace: [...at("#workspace").children].map((e) => [e.tagName.toLowerCase(), e.id, e.getAttribute("aria-label"), e.hidden]),
        status: [at("body > footer#status")?.getAttribute("role"), [...at("#status").children].map((e) => [e.className, e.hidden, e.textContent])],
        order: [...document.body.children].filter((e) => e.id).map((e) => e.id),
      };
    });
    assert.deepEqual(frame, {
      toolbar: { role: "tablist", "aria-label": "Command categories" },
      end: ["palette-button", "sep", "toggle panel-toggle", "toggle panel-toggle"],
      palette: { "data-cmd": "palette", "data-about": "Find and run any command", "aria-label": "Command palette" },
      paletteParts: [["svg", null, ""], ["span", "2", "Find any command"], ["span", "1", "CtrlK"]],
      toggles: [
        { "data-cmd": "toggle_outline", "data-about": "Show or hide the sidebar: outline, terms, issues, changes, comments and deal", "aria-label": "Sidebar", label: "Sidebar" },
        { "data-cmd": "toggle_pages", "data-about": "Show or hide the pages", "aria-label": "Pages", label: "Pages" },
      ],
      workspace: [["nav", "outline", "Sidebar", false], ["main", "editor", "Document", false], ["aside", "pages", "Pages", false], ["section", "beside", "Version beside the draft", true]],
      status: ["status", [["doc-name", false, "Sample contract"], ["doc-info", true, ""], ["tracking", true, ""], ["agent-chip", true, ""],
        ["zoom", true, "100 %"], ["save-state", false, "browser preview (no core)"]]],
      order: ["toolbar", "workspace", "status"],
    });
    assert.deepEqual(await page.$$eval(".palette-button kbd", (k) => k.map((x) => x.textContent)), ["Ctrl", "K"]);
  });
});

describe("the settings dialog", () => {
  beforeEach(() => openPage());

  test("is worked by keys alone: the theme list first, arrows round the swatches, Tab reaches only the chosen segment", async () => {
    await openSettings();
    assert.equal(await focused(), "theme");
    assert.equal(await page.inputValue("select[name=theme]"), "system");
    // The theme list: the next entry is Light, then Paper, each applied at once.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.inputValue("select[name=theme]"), "paper");
    assert.equal(await rootProp("--desk"), "#e7e2da");
    assert.equal(await page.evaluate(() => localStorage.getItem("ov.theme")), "paper");
    // Tab: the chosen swatch only; the arrows move the choice round the eight and take the focus along.
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "The theme's own");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(), "Slate");
    assert.equal((await stored()).accent, "slate");
    assert.equal(await rootProp("--accent"), "#586474");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(), "Ink");
    assert.deepEqual(await page.$$eval(".swatch[aria-checked=true]", (b) => b.map((x) => x.getAttribute("aria-label"))), ["Ink"]);
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), "The theme's own");
    assert.equal(await rootProp("--accent"), "#066c7e");
    // Tab: the chosen size, then the chosen density; other keys do nothing, arrows choose.
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Medium");
    await page.keyboard.press("x");
    assert.equal(await focused(), "Medium");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Regular");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(), "Roomy");
    assert.equal(await page.getAttribute("html", "data-density"), "comfortable");
    assert.equal((await stored()).density, "comfortable");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(), "Compact");
    // The zoom list, then the three panel boxes, then Done.
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "zoom");
    assert.equal(await page.$eval("select[name=zoom]", (s) => s.selectedOptions[0].textContent), "100 %");
    await page.keyboard.press("ArrowDown");
    assert.equal((await stored()).zoom, 1.1);
    assert.equal(await rootProp("--doc-zoom"), "1.1");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Space");
    assert.equal(await page.evaluate(() => document.body.classList.contains("no-outline")), true);
    assert.equal(await page.evaluate(() => localStorage.getItem("ov.outline")), "0");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Space");
    assert.equal(await page.evaluate(() => document.body.classList.contains("fn-collapsed")), true);
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Done");
    await page.keyboard.press("Enter");
    await page.evaluate(() => window.settingsClosed);
    assert.equal(await page.locator("dialog").count(), 0);
    // Everything stays as chosen, and comes back so on the next start.
    await page.reload();
    await page.waitForSelector("body[data-ready]");
    assert.deepEqual([await rootProp("--desk"), await rootProp("--doc-zoom"), await page.getAttribute("html", "data-density")], ["#e7e2da", "1.1", "compact"]);
    assert.equal(await page.evaluate(() => document.body.classList.contains("no-outline")), true);
    assert.deepEqual(errors, []);
  });

  test("the rows are labelled by their set- ids; the zoom list shows the nearest step; Escape closes it", async () => {
    await openPage({ stored: { "ov.settings": JSON.stringify({ zoom: 1.3 }) } });
    await openSettings();
    const rows = await page.$$eval(".set-row > .label, .set-check > label", (ls) => ls.map((l) => l.id));
    assert.deepEqual(rows, ["set-theme", "set-accent", "set-interface-size", "set-density", "set-draft-zoom", "set-sidebar", "set-page-view", "set-footnotes-inline"]);
    assert.equal(await page.getAttribute("select[name=theme]", "aria-labelledby"), "set-theme");
    assert.equal(await page.getAttribute(".segmented >> nth=1", "aria-labelledby"), "set-density");
    assert.equal(await page.getAttribute(".swatches", "aria-label"), "Accent colour");
    assert.equal(await page.$eval("select[name=zoom]", (s) => s.selectedOptions[0].textContent), "125 %");
    assert.equal(await rootProp("--doc-zoom"), "1.3");
    const agentsHeading = () => page.locator("dialog h3", { hasText: /^Agents$/ }).count();
    assert.equal(await agentsHeading(), 0, "no Agents section without a core and documents as files");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.settingsClosed);
    assert.equal(await page.locator("dialog").count(), 0);
    // Closing changed nothing: the zoom between steps stays.
    assert.equal(await rootProp("--doc-zoom"), "1.3");
    // With a core and documents as files, the Agents section is there and sets the setting.
    await openSettings({ agents: true });
    assert.equal(await agentsHeading(), 1);
    await page.click("text=Let your own agents work on documents");
    assert.equal((await stored()).agents, false);
    await page.click("text=Done");
  });

  test("Large zooms the whole view by 1.1 and stores it; the draft's own zoom is unchanged", async () => {
    const textSize = () => page.$eval(".ProseMirror p", (p) => p.getBoundingClientRect().height);
    const before = await textSize();
    await openSettings();
    await page.click(".segmented >> text=Large");
    assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "1.1");
    assert.equal((await stored()).size, "large");
    assert.equal(await rootProp("--doc-zoom"), "1");
    await page.click("text=Done");
    assert.ok(Math.abs((await textSize()) / before - 1.1) < 0.03, `${await textSize()} against ${before}`);
    await page.reload();
    await page.waitForSelector("body[data-ready]");
    assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "1.1");
  });

  test("under Paper the theme's own swatch is petrol and Blue the sand chrome's blue", async () => {
    await openSettings();
    await page.selectOption("select[name=theme]", "paper");
    const own = await page.$eval(".swatch.own", (b) => getComputedStyle(b).backgroundImage);
    assert.match(own, /^linear-gradient\(135deg, rgb\(6, 108, 126\) 50%, rgb\(255, 251, 244\) 50%\)$/);
    assert.equal(await page.$eval(".swatch[aria-label=Blue]", (b) => getComputedStyle(b).backgroundColor), "rgb(41, 93, 196)");
    // Back to Light: the swatches are drawn again for its chrome.
    await page.selectOption("select[name=theme]", "light");
    assert.equal(await page.$eval(".swatch[aria-label=Blue]", (b) => getComputedStyle(b).backgroundColor), "rgb(43, 95, 198)");
    await page.click("text=Done");
  });
});

describe("themes", () => {
  test("Match System follows the system's appearance and contrast as they change", async () => {
    await openPage();
    // The media queries tell their change a moment later.
    const theme = async (want) => {
      await page.waitForFunction((want) => window.ov.themes.current.id === want, want, { timeout: 10000 }).catch(() => {});
      return page.evaluate(() => window.ov.themes.current.id);
    };
    assert.equal(await theme("light"), "light");
    await page.emulateMedia({ colorScheme: "dark" });
    assert.equal(await theme("night"), "night");
    assert.equal(await rootProp("--sheet"), "#232528");
    assert.equal(await page.getAttribute("html", "data-sheet"), "dark");
    await page.emulateMedia({ contrast: "more" });
    assert.equal(await theme("contrast-dark"), "contrast-dark");
    await page.emulateMedia({ colorScheme: "light" });
    assert.equal(await theme("contrast-light"), "contrast-light");
    // The reader's own setting to keep the contrast off, and a light theme for the dark appearance.
    await openPage({ stored: { "ov.followContrast": "0", "ov.themeDark": "paper" } });
    await page.emulateMedia({ colorScheme: "dark", contrast: "more" });
    assert.equal(await theme("paper"), "paper");
  });

  test("a theme chosen keeps the draft's clauses far out of sight on their colours a moment, then every clause shows the new ones", async () => {
    // A low window, so that much of the sample stands more than two screens below the view.
    await openPage({ height: 420 });
    // In the page, in the task of the choice: the new theme's ink and paper (as the chrome outside the draft
    // takes them), the draft's paper as drawn, the top-level clauses, where they stand and their colours.
    const choose = (ids, then = null) => page.evaluate(({ ids, then }) => {
      for (const id of ids) window.ov.themes.choose(id);
      const [type, where] = then?.split(" ") ?? [];
      if (type === "scroll") document.getElementById("editor").dispatchEvent(new Event("scroll"));
      else if (type === "resize") window.dispatchEvent(new Event("resize"));
      else if (type) {
        const make = { keydown: () => new KeyboardEvent(type, { bubbles: true, key: "Shift" }), beforeinput: () => new InputEvent(type, { bubbles: true }),
          pointerdown: () => new PointerEvent(type, { bubbles: true }), wheel: () => new WheelEvent(type, { bubbles: true }) }[type];
        (where === "draft" ? document.querySelector(".ProseMirror p") : document.body).dispatchEvent(make());
      }
      const probe = document.createElement("span");
      probe.style.color = "var(--sheet-ink)";
      probe.style.backgroundColor = "var(--sheet)";
      document.body.append(probe);
      const ink = getComputedStyle(probe).color, sheet = getComputedStyle(probe).backgroundColor;
      probe.remove();
      const box = document.getElementById("editor").getBoundingClientRect();
      const clauses = [...document.querySelectorAll(".ProseMirror > section.clause")].map((c) => {
        const r = c.getBoundingClientRect();
        const away = r.bottom < box.top ? box.top - r.bottom : r.top > box.bottom ? r.top - box.bottom : 0;
        const text = c.querySelector("p") ?? c;
        return { screens: away / box.height, colour: getComputedStyle(text).color };
      });
      return { ink, sheet, paper: getComputedStyle(document.querySelector(".ProseMirror")).backgroundColor, clauses, doc: JSON.stringify(window.ov.view.state.doc.toJSON()) };
    }, { ids, then });
    const held = (got) => got.clauses.filter((c) => c.colour !== got.ink);
    const colours = (list) => new Set(list.map((c) => c.colour));
    // Every held class and the draft's own taken away; they are let go a few a frame, which takes longer on a busy machine.
    const none = () => page.waitForFunction(() => !document.querySelector('.ProseMirror[class*="ov-held-"], .ProseMirror [class*="ov-held-"]'));
    const light = await choose(["light"]);
    await none();

    const night = await choose(["night"]);
    assert.notEqual(night.ink, light.ink);
    assert.ok(held(night).length > 3, `${held(night).length} of ${night.clauses.length} clauses held`);
    assert.ok(held(night).every((c) => c.screens > 2), "only clauses beyond two screens are held");
    assert.deepEqual(colours(held(night)), new Set([light.ink]), "held on the colours before");
    assert.ok(night.clauses.some((c) => c.screens <= 2), "clauses near the view");
    assert.equal(night.paper, night.sheet, "the draft's paper in the new colours at once");
    // A few frames later none is held, and every clause shows the new colours; the document is as it was.
    await none();
    const settled = await choose([]);
    assert.deepEqual(colours(settled.clauses), new Set([night.ink]));
    assert.equal(settled.paper, night.sheet);
    assert.equal(settled.doc, light.doc, "holding and letting go changed nothing in the document");

    // Whatever might bring a held clause into view lets them all go at once, in the same task; keys and
    // clicks outside the draft (the settings' theme list worked by arrows) do not.
    const cases = [
      ["paper", "scroll", true], ["night", "resize", true], ["dark", "keydown draft", true], ["contrast-dark", "beforeinput draft", true],
      ["contrast-light", "pointerdown draft", true], ["light", "wheel draft", true], ["paper", "keydown", false], ["dark", "pointerdown", false],
    ];
    for (const [id, then, letGo] of cases) {
      await none();
      const got = await choose([id], then);
      assert.equal(got.paper, got.sheet, `${then}: the paper in the colours of ${id}`);
      if (letGo) {
        assert.deepEqual(held(got), [], `${then}: nothing held`);
        assert.deepEqual(colours(got.clauses), new Set([got.ink]), `${then}: every clause in the colours of ${id}`);
      } else assert.ok(held(got).length > 3, `${then}: still held`);
    }

    // Two choices in one task: the clauses held at the first keep the colours they have, and end in the last.
    await none();
    const before = (await choose([])).ink;
    const twice = await choose(["night", "paper"]);
    assert.ok(held(twice).length > 3);
    assert.deepEqual(colours(held(twice)), new Set([before]));
    assert.ok(twice.clauses.filter((c) => c.screens <= 2).every((c) => c.colour === twice.ink), "those near the view in the last");
    await none();
    assert.deepEqual(colours((await choose([])).clauses), new Set([twice.ink]));
    assert.equal((await choose([])).doc, light.doc);
    assert.deepEqual(errors, []);
  });

  test("a coloured paragraph on Night mixes 40 % of its colour with 60 % of the ink; highlights stay as they are", async () => {
    await openPage();
    await page.evaluate(() => {
      const { view } = window.ov;
      const schema = view.state.schema;
      let at = -1;
      view.state.doc.descendants((n, pos) => {
        if (at < 0 && n.isText && n.text.length > 20) at = pos;
        return at < 0;
      });
      const tr = view.state.tr.addMark(at, at + 5, schema.marks.font.create({ color: "#ff0000" }))
        .addMark(at + 6, at + 10, schema.marks.highlight.create({ color: "yellow" }));
      view.dispatch(tr);
    });
    const look = () => page.evaluate(() => {
      const f = getComputedStyle(document.querySelector(".ProseMirror .local-font"));
      const m = getComputedStyle(document.querySelector(".ProseMirror mark"));
      // The drawn colour read back through a canvas, whatever notation the browser reports it in.
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.fillStyle = f.color;
      ctx.fillRect(0, 0, 1, 1);
      return { font: [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)], mark: m.backgroundColor, markInk: m.color };
    });
    assert.deepEqual(await look(), { font: [255, 0, 0], mark: "rgb(255, 241, 166)", markInk: "rgb(26, 26, 26)" });
    await page.evaluate(() => window.ov.themes.choose("night"));
    const night = await look();
    // 0.4 × #ff0000 + 0.6 × #dad7d0
    const want = [0.4 * 255 + 0.6 * 0xda, 0.6 * 0xd7, 0.6 * 0xd0];
    assert.ok(night.font.every((c, i) => Math.abs(c - want[i]) <= 1), `${night.font} against ${want}`);
    assert.equal(night.mark, "rgb(255, 241, 166)");
    assert.equal(night.markInk, "rgb(26, 26, 26)");
    // Dark keeps a pale page, where the colour is shown as given.
    await page.evaluate(() => window.ov.themes.choose("dark"));
    assert.deepEqual((await look()).font, [255, 0, 0]);
  });

  test("pages of the page view are white under every theme", async () => {
    await openPage();
    await page.evaluate(() => {
      const p = document.createElement("div");
      p.className = "page";
      p.style.height = "200px";
      document.getElementById("pages").append(p);
    });
    for (const id of THEME_IDS) {
      await page.evaluate((id) => window.ov.themes.choose(id), id);
      assert.equal(await page.$eval("#pages .page", (p) => getComputedStyle(p).backgroundColor), "rgb(255, 255, 255)", id);
    }
  });

  test("in every theme the keyboard focus shows the 2px accent outline, and every text drawn meets the contract against what lies under it", async () => {
    await openPage();
    for (const id of THEME_IDS) {
      await page.evaluate((id) => window.ov.themes.choose(id), id);
      // The toolbar's controls, reached with Tab after a click on the toolbar's empty part.
      await page.mouse.click(4, 4);
      const rings = [];
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press("Tab");
        rings.push(await focusRing());
      }
      // The settings dialog's controls, and a dialog of the editor's commands.
      await openSettings();
      rings.push(await focusRing());
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press("Tab");
        rings.push(await focusRing());
      }
      const contrastInDialog = await drawnTextContrast(id);
      await page.keyboard.press("Escape");
      await page.evaluate(() => { window.tableAsked = window.ov.run("insert_table"); });
      await page.waitForSelector("dialog.ov-dialog[open]");
      rings.push(await focusRing());
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press("Tab");
        rings.push(await focusRing());
      }
      await page.keyboard.press("Escape");
      const bad = rings.filter((r) => r.style !== "solid" || r.width !== "2px" || r.colour !== r.accent);
      assert.deepEqual(bad, [], `${id}: focus rings`);
      assert.ok(rings.some((r) => r.what === "Command palette") && rings.some((r) => r.what === "Done") && rings.some((r) => r.what === "rows"), `${id}: ${rings.map((r) => r.what)}`);
      assert.deepEqual(contrastInDialog, [], `${id}: text in the settings dialog`);
      assert.deepEqual(await drawnTextContrast(id), [], `${id}: text of the window and the draft`);
    }
  });
});

/**
 * Every text drawn on screen (not hidden, not faded), with the contrast of its colour against the colours
 * under it painted together; answers those below the contract: 7 in the high contrast themes, else 4.5, and
 * 3 for the colours the contract holds to 3 (signals such as the warning colour on the sheet).
 */
function drawnTextContrast(themeId) {
  return page.evaluate((themeId) => {
    const { parseColor, over, contrast } = window.ov.colours;
    const root = getComputedStyle(document.documentElement);
    const token = (n) => parseColor(root.getPropertyValue(n).trim());
    const signals = ["--sheet-warn", "--sheet-note", "--sheet-comment", "--live", "--edge"].map((n) => token(n).join());
    const text = themeId.startsWith("contrast-") ? 7 : 4.5;
    const read = (c) => {
      const m = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(c);
      return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : null;
    };
    const under = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const bg = read(getComputedStyle(e).backgroundColor);
        if (bg && bg[3] > 0) layers.push(bg);
        if (bg && bg[3] === 1) break;
        if (e.tagName === "DIALOG") break;
      }
      let c = layers.length && layers[layers.length - 1][3] === 1 ? layers.pop() : token("--desk");
      while (layers.length) c = over(layers.pop(), c);
      return c;
    };
    const faded = (el) => {
      for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return true;
      return false;
    };
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const topDialog = [...document.querySelectorAll("dialog[open]")].pop();
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const el = n.parentElement;
      if (topDialog && !topDialog.contains(el)) continue;
      if (!el.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true })) continue;
      const r = el.getBoundingClientRect();
      if (r.bottom < 0 || r.top > innerHeight || r.width === 0 || faded(el)) continue;
      const fg = read(getComputedStyle(el).color);
      if (!fg) continue;
      const bg = under(el);
      const ratio = contrast(fg, bg);
      const min = signals.includes(fg.slice(0, 3).concat(1).join()) ? 3 : text;
      if (ratio < min - 0.005) out.push(`${el.tagName.toLowerCase()}.${el.className} "${n.textContent.trim().slice(0, 30)}": ${ratio.toFixed(2)} < ${min}`);
    }
    return [...new Set(out)];
  }, themeId);
}

describe("the window's layout", () => {
  const widths = () => page.evaluate(() => Object.fromEntries(["outline", "editor", "pages"].map((id) => {
    const e = document.getElementById(id);
    return [id, e.checkVisibility() ? Math.round(e.getBoundingClientRect().width) : 0];
  })));
  const wide = JSON.stringify({ sidebarWidth: 400, pagesWidth: 320 });

  test("the side columns at 1081, 1080, 900 and 899 pixels", async () => {
    const cases = [
      [1081, { outline: 400, editor: 1081 - 720, pages: 320 }],
      [1080, { outline: 288, editor: 1080 - 288, pages: 0 }],
      [900, { outline: 288, editor: 900 - 288, pages: 0 }],
      [899, { outline: 0, editor: 899, pages: 0 }],
    ];
    await openPage({ stored: { "ov.settings": wide } });
    for (const [width, want] of cases) {
      await page.setViewportSize({ width, height: 800 });
      await frames();
      assert.deepEqual(await widths(), want, `${width}px`);
    }
  });

  test("both panels hidden: the draft takes the whole width, its sheet at most 47.5em and centred", async () => {
    await openPage({ width: 1600, stored: { "ov.settings": wide, "ov.outline": "0", "ov.pages": "0" } });
    assert.deepEqual(await widths(), { outline: 0, editor: 1600, pages: 0 });
    const sheet = await page.$eval(".ProseMirror", (s) => {
      const r = s.getBoundingClientRect();
      return { width: Math.round(r.width), left: Math.round(r.left), right: Math.round(innerWidth - r.right) };
    });
    assert.equal(sheet.width, 760);
    assert.ok(Math.abs(sheet.left - sheet.right) <= 1, JSON.stringify(sheet));
  });

  test("density sets the height of controls: Compact 26px, Regular 28px, Comfortable 32px", async () => {
    for (const [density, px] of [["compact", 26], ["regular", 28], ["comfortable", 32]]) {
      await openPage({ stored: { "ov.settings": JSON.stringify({ density }) } });
      // The buttons laid out: those of the tabs not shown are not.
      const heights = await page.$$eval("#toolbar button", (bs) => bs.filter((b) => b.getClientRects().length).map((b) => b.getBoundingClientRect().height));
      assert.deepEqual([...new Set(heights)], [px], density);
    }
  });

  test("zoom 1.5 draws body text at 24px and 24 half points at about 26.2px", async () => {
    await openPage({ stored: { "ov.settings": JSON.stringify({ zoom: 1.5 }) } });
    await page.evaluate(() => {
      const { view } = window.ov;
      let at = -1;
      view.state.doc.descendants((n, pos) => {
        if (at < 0 && n.isText && n.text.length > 20) at = pos;
        return at < 0;
      });
      view.dispatch(view.state.tr.addMark(at, at + 5, view.state.schema.marks.font.create({ size_hpt: 24 })));
    });
    const sizes = await page.evaluate(() => ({
      body: getComputedStyle(document.querySelector(".ProseMirror p.s-body")).fontSize,
      local: parseFloat(getComputedStyle(document.querySelector(".ProseMirror .local-font")).fontSize),
    }));
    assert.equal(sizes.body, "24px");
    assert.ok(Math.abs(sizes.local - 26.18) < 0.05, String(sizes.local));
  });
});

describe("the draft", () => {
  beforeEach(() => openPage({ width: 1600 }));

  /** The numbers drawn before each clause, with where they stand, read from the browser's own layout. */
  const clauseNumbers = async () => (await drawnBefore(browser, page)).filter((b) => /(^| )clause( |$)/.test(b.cls));

  test("a sub-clause of clause 3 shows 3.1 in its parent's number column, its text in line with the parent's", async () => {
    await page.evaluate(() => document.querySelectorAll(".ProseMirror > section.clause")[2].scrollIntoView());
    await frames();
    const numbers = await clauseNumbers();
    const three = numbers.find((n) => n.text === "3"), sub = numbers.find((n) => n.text === "3.1");
    assert.ok(three && sub, numbers.map((n) => n.text).join(" "));
    assert.ok(Math.abs(three.x - sub.x) < 0.5, `${three.x} against ${sub.x}`);
    const textX = await page.evaluate(({ a, b }) => [a, b].map((id) =>
      document.querySelector(`[data-id="${id}"] > .clause-content > .clause-heading`).getBoundingClientRect().left), { a: three.id, b: sub.id });
    assert.ok(Math.abs(textX[0] - textX[1]) < 0.5, String(textX));
  });

  test("a new clause's empty title shows the placeholder Clause title", async () => {
    await page.evaluate(() => {
      const { view, TextSelection } = window.ov;
      let at = -1;
      view.state.doc.descendants((n, pos) => {
        if (at < 0 && n.type.name === "paragraph" && view.state.doc.resolve(pos).parent.type.name === "clause") at = pos + 1;
        return at < 0;
      });
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
      window.ov.run("new_clause");
    });
    const empty = await page.$$eval(".ProseMirror .clause-heading", (hs) =>
      hs.filter((h) => h.textContent === "").map((h) => getComputedStyle(h, "::before").content));
    assert.deepEqual(empty, ['"Clause title"']);
  });

  test("the carried font faces draw the draft", async () => {
    assert.match(await page.$eval(".ProseMirror", (s) => getComputedStyle(s).fontFamily), /^"Liberation Serif", /);
    const loaded = await page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight} ${f.style}`));
    assert.ok(loaded.includes("\"Liberation Serif\" 400 normal") || loaded.includes("Liberation Serif 400 normal"), loaded.join(", "));
    assert.equal(await page.evaluate(() => document.fonts.size), 16);
  });
});

describe("motion and the drop frame", () => {
  test("a notice rises into place, and shows without movement when reduced motion is asked for", async () => {
    const noticeMotion = async () => {
      await page.evaluate(() => {
        const { view, TextSelection } = window.ov;
        let pos = -1;
        view.state.doc.descendants((n, p) => { if (pos < 0 && n.type.name === "footnote") pos = p; });
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos + 2)));
        window.ov.run("paragraph");
      });
      await page.waitForSelector(".notice");
      // The animation the notice is given (read from its style: the animation itself may be over by now).
      return page.$eval(".notice", (n) => [getComputedStyle(n).animationName, getComputedStyle(n).transitionDuration]);
    };
    await openPage();
    assert.deepEqual(await noticeMotion(), ["ov-rise", "0s"]);
    await openPage();
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.deepEqual(await noticeMotion(), ["none", "0s"]);
  });

  test("while files are dragged over the window the whole window shows the drop frame", async () => {
    await openPage();
    const frame = () => page.evaluate(() => {
      const f = getComputedStyle(document.body, "::before"), words = getComputedStyle(document.body, "::after");
      return { frame: f.content, position: f.position, inset: [f.top, f.left], z: f.zIndex, border: f.borderTopStyle, words: words.content, wordsZ: words.zIndex };
    });
    assert.deepEqual(await frame(), { frame: "none", position: "static", inset: ["auto", "auto"], z: "auto", border: "none", words: "none", wordsZ: "auto" });
    await page.evaluate(() => window.ov.filesDragged(true));
    assert.deepEqual(await frame(), { frame: '""', position: "fixed", inset: ["10px", "10px"], z: "50", border: "dashed", words: '"Drop to open the Word or PDF document"', wordsZ: "50" });
    await page.evaluate(() => window.ov.filesDragged(false));
    assert.equal((await frame()).words, "none");
  });
});

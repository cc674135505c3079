// Peek cards in a real browser on the real command layer (the page-core tool) with a fresh copy of the
// sample: pointing, resting, Alt pressed alone and Escape, as a person would. Only the other deal
// document's answer is scripted, since the command layer here opens no deals.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSite, openSite } from "./harness.mjs";
import { openCoreTab } from "./shell.mjs";
import { pageCoreTool, startPageCore } from "../support/page-core.mjs";

const tool = pageCoreTool();
const skip = !tool && "the page-core tool is not built (OV_PAGE_CORE)";

let site;
before(async () => {
  site = await openSite(() => {});
});
after(() => closeSite(site));

/** A tab on a fresh core's sample; `over` answers some commands by script. */
async function openTab({ over = {} } = {}) {
  const core = startPageCore();
  const tab = await openCoreTab(site, core, { over });
  return {
    core, ...tab,
    async close() {
      await tab.page.close();
      await core.close();
    },
  };
}

const cards = (page) => page.$$eval(".peek", (xs) => xs.map((x) => ({
  depth: Number(x.dataset.depth),
  head: x.querySelector(".peek-head")?.textContent ?? "",
  sub: x.querySelector(".peek-sub")?.textContent ?? "",
  meta: x.querySelector(".peek-meta")?.textContent ?? "",
  body: x.querySelector(".peek-body")?.textContent ?? "",
  links: [...x.querySelectorAll(".peek-link")].map((b) => b.textContent),
})));
const cardCount = (page, n) => page.waitForFunction((n) => document.querySelectorAll(".peek").length === n, n);
const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** Moves the pointer onto the middle of the first element matching, in steps as a person's hand would. */
async function pointAt(page, selector) {
  const el = page.locator(selector).first();
  await el.scrollIntoViewIfNeeded();
  const box = await el.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
  return box;
}

/** The element of the term's place: its definition span, or the n-th use of its id. */
async function termSelector(page, text, kind) {
  const id = await page.evaluate((text) => {
    const spans = [...document.querySelectorAll(".ProseMirror .definition")];
    const span = spans.find((s) => s.textContent === text);
    return span?.dataset.term ?? null;
  }, text);
  assert.ok(id, `the definition of ${text} is in the draft`);
  return kind === "definition" ? `.ProseMirror .definition[data-term="${id}"]` : `.ProseMirror .term-ref[data-term="${id}"]`;
}

describe("peek cards on the real core", { skip }, () => {
  test("pointing: the own definition opens nothing; a use opens its term card; a term in it opens a second card; Escape closes only that", async () => {
    const s = await openTab();
    try {
      const { page } = s;
      await pointAt(page, await termSelector(page, "Escrow Agent", "definition"));
      await pause(700);
      assert.deepEqual(await cards(page), [], "a term's own definition opens nothing");

      await pointAt(page, await termSelector(page, "Escrow Agent", "use"));
      await cardCount(page, 1);
      const [card] = await cards(page);
      assert.equal(card.head, "“Escrow Agent”");
      assert.equal(card.sub, "defined in clause 1.1 (Definitions)");
      assert.equal(card.meta, "Used 2 times");
      assert.match(card.body, /^"Escrow Agent" means Pinecrest Trust Company, N\.A\., or any successor escrow agent appointed under the Escrow Agreement\.$/);
      assert.deepEqual(card.links, ["Go to Definition", "Show Uses"]);
      assert.equal(await page.locator(".peek .peek-here").first().textContent(), "Escrow Agent");

      // Into the card, then onto the Escrow Agreement in its text.
      await pointAt(page, ".peek .peek-term:text-is('Escrow Agreement')");
      await cardCount(page, 2);
      const second = (await cards(page))[1];
      assert.equal(second.head, "“Escrow Agreement”");
      assert.equal(second.depth, 1);
      await page.keyboard.press("Escape");
      await cardCount(page, 1);
      assert.equal((await cards(page))[0].head, "“Escrow Agent”");
      // Leaving the cards for empty paper: they linger, then go.
      await page.mouse.move(5, 880, { steps: 3 });
      await cardCount(page, 0);

      // Show Uses: the term is chosen under Terms and its first place after the cursor selected.
      await pointAt(page, await termSelector(page, "Escrow Agent", "use"));
      await cardCount(page, 1);
      await page.click(".peek .peek-link:text-is('Show Uses')");
      await cardCount(page, 0);
      await page.waitForFunction(() => window.__ov.views.side?.current === "terms");
      assert.equal(await page.evaluate(() => window.__ov.selection()), "Escrow Agent");
      assert.match(await page.textContent("#side-terms .hit-count"), /^1 of \d+$/, "the first of its places current");
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test("Alt alone with the cursor on a reference opens a card that stays until Escape; with Ctrl held it opens nothing", async () => {
    const s = await openTab();
    try {
      const { page } = s;
      const xref = page.locator(".ProseMirror .xref").first();
      await xref.scrollIntoViewIfNeeded();
      const box = await xref.boundingBox();
      // The cursor just after the reference.
      await page.mouse.click(box.x + box.width + 1, box.y + box.height / 2);
      const target = await page.evaluate(() => window.__ov.view.state.doc.resolve(window.__ov.view.state.selection.from).nodeBefore?.attrs.target);
      assert.ok(target, "the cursor stands after the reference");
      await page.mouse.move(5, 880);

      await page.keyboard.down("Control");
      await page.keyboard.press("Alt");
      await page.keyboard.up("Control");
      await pause(500);
      assert.equal((await cards(page)).length, 0, "Alt with Ctrl opens nothing");

      await page.keyboard.press("Alt");
      await cardCount(page, 1);
      const [card] = await cards(page);
      const clause = await page.evaluate((t) => window.__ov.shown().view.targets.find((x) => x.id === t), target);
      assert.equal(card.head, `Clause ${clause.number}`);
      assert.equal(card.sub, clause.title);
      assert.deepEqual(card.links, ["Go to Clause"]);
      await pause(600);
      assert.equal((await cards(page)).length, 1, "a card opened by the key stays when the pointer is elsewhere");
      // A scroll that leaves the text where it stood (the browser anchoring it while a block is laid out) keeps
      // the card; scrolling the text away closes it.
      await page.evaluate(() => document.getElementById("editor").dispatchEvent(new Event("scroll")));
      await pause(200);
      assert.equal((await cards(page)).length, 1, "a scroll that moved no text keeps the card");
      await page.evaluate(() => document.getElementById("editor").scrollBy(0, 120));
      await cardCount(page, 0);
      await page.evaluate(() => document.getElementById("editor").scrollBy(0, -120));
      await page.keyboard.press("Alt");
      await cardCount(page, 1);
      await page.keyboard.press("Escape");
      await cardCount(page, 0);

      // Alt again opens it; Go to Clause puts the cursor inside the clause.
      await page.keyboard.press("Alt");
      await cardCount(page, 1);
      await page.click(".peek .peek-link");
      await cardCount(page, 0);
      const at = await page.evaluate(() => {
        const $f = window.__ov.view.state.selection.$from;
        for (let d = $f.depth; d > 0; d--) if ($f.node(d).type.name === "clause") return $f.node(d).attrs.id;
        return null;
      });
      assert.equal(at, target);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("ProseMirror")), true);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test("Alt alone after the pointer left the text for the status bar opens the reference's card, not one where the pointer was", async () => {
    const s = await openTab();
    try {
      const { page } = s;
      const xref = page.locator(".ProseMirror .xref").first();
      await xref.scrollIntoViewIfNeeded();
      const box = await xref.boundingBox();
      await page.mouse.click(box.x + box.width + 1, box.y + box.height / 2);
      const target = await page.evaluate(() => window.__ov.view.state.doc.resolve(window.__ov.view.state.selection.from).nodeBefore?.attrs.target);
      assert.ok(target, "the cursor stands after the reference");
      // Resting on a term's use opens its card; the pointer leaves the text in one move and the card goes.
      await pointAt(page, await termSelector(page, "Escrow Agent", "use"));
      await cardCount(page, 1);
      const bar = await page.locator("#status").boundingBox();
      await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
      await cardCount(page, 0);

      await page.keyboard.press("Alt");
      await page.waitForFunction(() => document.querySelectorAll(".peek").length > 0, null, { timeout: 10000 })
        .catch(() => assert.fail("Alt alone opened no card"));
      await pause(600);
      const shown = await cards(page);
      const clause = await page.evaluate((t) => window.__ov.shown().view.targets.find((x) => x.id === t), target);
      assert.deepEqual(shown.map((c) => c.head), [`Clause ${clause.number}`]);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test("a term used 3 times whose definition has two open changes: Used 3 times · 2 open changes", async () => {
    const s = await openTab();
    try {
      const { page } = s;
      await page.click(".ProseMirror p");
      await page.keyboard.press("Control+Shift+T");
      await page.waitForFunction(() => window.__ov.review()?.counted === true && window.__ov.review()?.baseline);
      // Two edits in the definition of “Escrow Amount”, apart.
      const def = page.locator(await termSelector(page, "Escrow Amount", "definition"));
      await def.click();
      await page.keyboard.press("End");
      await page.keyboard.type(" Paid at the Closing.");
      await page.keyboard.press("Home");
      await page.keyboard.type("Also, ");
      await page.waitForFunction(() => {
        const r = window.__ov.review();
        return r.counted && r.changes.length >= 2;
      }, null, { timeout: 60000 });
      await pointAt(page, await termSelector(page, "Escrow Amount", "use"));
      await cardCount(page, 1);
      const [card] = await cards(page);
      assert.equal(card.meta, "Used 3 times · 2 open changes");
      // The comparison's words, however it cuts them, are marked as inserted in the card.
      const inserted = await page.$$eval(".peek .rl-ins", (xs) => xs.map((x) => x.textContent).join(""));
      assert.match(inserted, /Also,.*Paid at the/, "the inserted words are marked in the card");
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test("a reference into a deal document that cannot be read: the card says so", async () => {
    const s = await openTab({ over: { deal_peek: () => { throw "The document “Side Letter” could not be opened: it was moved."; } } });
    try {
      const { page } = s;
      // A reference into another document of the deal, inserted where the cursor is.
      await page.click(".ProseMirror p >> nth=3");
      await page.keyboard.press("End");
      await page.evaluate(() => {
        const v = window.__ov.view;
        window.__ov.views.insertXref("01M7NZ8100DEALCLAUSE000000", "number", { doc: "01M7NZ8100SIDELETTER0000000", shown: "Side Letter 2" })(v.state, v.dispatch);
      });
      await page.keyboard.press("Alt");
      await cardCount(page, 1);
      const [card] = await cards(page);
      assert.equal(card.head, "Another document of the deal");
      assert.equal(card.sub, "Side Letter 2");
      assert.equal(card.body, "The clause it points to cannot be read now. The Deal tab says why.");
      assert.equal(s.shell.calls.filter((c) => c.command === "deal_peek").length, 1);
      // Asked again within the minute: a failed read is not kept, so it is asked again.
      await page.keyboard.press("Escape");
      await page.keyboard.press("Alt");
      await cardCount(page, 1);
      assert.equal(s.shell.calls.filter((c) => c.command === "deal_peek").length, 2);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
});

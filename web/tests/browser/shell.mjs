// A stand-in for the program's shell in the browser tests: `window.__ovShell` is put into the page before
// its scripts run, and every command it is given is answered in node, by a script of answers or by the
// real command layer (the page-core tool). Events are pushed with `emit`.

import assert from "node:assert/strict";
import { openDocument } from "../support/page-core.mjs";

const b64 = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");

/**
 * Installs the shell on the page (before its next navigation). `answer(command, args)` gives the reply:
 * a JSON value, a Uint8Array for raw bytes, or throws the error text. Answers { calls, emit, zooms }.
 */
export async function installShell(page, answer) {
  const calls = [];
  const zooms = [];
  await page.exposeBinding("__ovTestCall", async (_source, command, arg) => {
    const args = arg && arg.bytes !== undefined ? new Uint8Array(Buffer.from(arg.bytes, "base64")) : arg?.json;
    calls.push({ command, args, at: Date.now() });
    try {
      const r = await answer(command, args);
      return r instanceof Uint8Array ? { bytes: b64(r) } : { json: r === undefined ? null : r };
    } catch (e) {
      return { error: typeof e === "string" ? e : String(e?.message ?? e) };
    }
  });
  await page.exposeBinding("__ovTestZoom", (_s, scale) => { zooms.push(scale); });
  await page.addInitScript(() => {
    const listeners = new Map();
    const toB64 = (u) => {
      let s = "";
      for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const fromB64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0)).buffer;
    window.__ovShell = {
      async invoke(command, args) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : ArrayBuffer.isView(args) ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength) : null;
        const r = await window.__ovTestCall(command, bytes ? { bytes: toB64(bytes) } : { json: args ?? {} });
        if (r.error !== undefined) throw r.error;
        return r.bytes !== undefined ? fromB64(r.bytes) : r.json;
      },
      async listen(event, handler) {
        const set = listeners.get(event) ?? new Set();
        set.add(handler);
        listeners.set(event, set);
        return () => set.delete(handler);
      },
      setZoom: (scale) => window.__ovTestZoom(scale),
    };
    window.__ovTestEmit = (event, payload) => {
      for (const h of listeners.get(event) ?? []) h(payload);
    };
  });
  return {
    calls,
    zooms,
    commands: () => calls.map((c) => c.command),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__ovTestEmit(e, p), [event, payload]),
  };
}

/** Keeps the text of every notice the page shows in `window.notices` (from the page's next navigation). */
export async function watchNotices(page) {
  await page.addInitScript(() => {
    window.notices = [];
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) if (n.classList?.contains("notice")) window.notices.push(n.querySelector(".notice-text").textContent);
    }).observe(document, { childList: true, subtree: true });
  });
}

/** Waits for a notice matching `pattern`, shown now or from now on (one gone before the check still counts). */
export async function lastNotice(page, pattern) {
  const seen = await page.evaluateHandle(() => {
    const list = [...document.querySelectorAll(".notice .notice-text")].map((x) => x.textContent);
    const watch = new MutationObserver(() => { for (const x of document.querySelectorAll(".notice .notice-text")) if (!list.includes(x.textContent)) list.push(x.textContent); });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    return list;
  });
  try {
    await page.waitForFunction(([p, list]) => list.some((t) => new RegExp(p).test(t)) || [...document.querySelectorAll(".notice .notice-text")].some((x) => new RegExp(p).test(x.textContent)), [pattern.source, seen]);
  } catch {
    throw new Error(`no notice ${pattern}: ${JSON.stringify(await seen.jsonValue())}`);
  }
}

/** Sends a command from the shell's native menu, as a click on its item does. */
export const menu = (tab, id) => tab.shell.emit("menu", id);
/** The notices seen since the page's load or the last `clearNotices` (with `watchNotices`). */
export const notices = (page) => page.evaluate(() => window.notices);
/** Waits for the notice (or the error notice) with exactly that text. */
export async function noticed(page, text) {
  await page.waitForFunction((t) => window.notices.includes(t) || window.notices.includes(`Error: ${t}`), text).catch(async () => {
    assert.fail(`no notice “${text}”; seen: ${JSON.stringify(await notices(page))}`);
  });
}
export const clearNotices = (page) => page.evaluate(() => { window.notices = []; document.querySelector(".notice")?.remove(); });
/** Waits until the page's pushes to the core have been answered. */
export const settled = (page) => page.evaluate(() => window.__ov.app.settled());
/** The computed view's clause with that number. */
export const clauseNumbered = (page, number) => page.evaluate((n) => window.__ov.shown().view.clauses.find((c) => c.number === n), number);
/** A clause's name as the page's notices give it. */
export const named = (c) => `Clause ${c.number}` + (c.title ? ` (${c.title})` : "");

/** A status as the core answers it. */
export const status = (over = {}) => ({ name: "Lease", location: "/home/ann/Deals", unsaved: false, last_saved_ms: null, save_error: null, merges: 0, unlocked: false, ...over });

/**
 * A tab of the test site's browser on the real command layer `core` (the page-core tool), waited for until
 * the start-up's document view and layout have answered, so the core is free for what the test asks. The
 * core answers one call at a time, and a layout of the sample takes seconds in a checked build on a loaded
 * machine: every wait allows for that. `over` answers some commands by script; `author` stands for another
 * writer's installation (its own peer); `width` is the window's. Answers { page, shell, errors, calls }.
 */
export async function openCoreTab(site, core, { over = {}, author = null, width = 1320, wait = 120000 } = {}) {
  const page = await site.browser.context.newPage();
  page.setDefaultTimeout(wait);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setViewportSize({ width, height: 900 });
  const shell = await installShell(page, async (command, args) => {
    if (command in over) return over[command](args);
    // A core in self-test mode would have the page run its self-check; the window's own answers are the shell's.
    if (command === "smoke" || command === "smoke_log" || command === "window_appearance" || command === "ui_scale") return null;
    if (command === "author" && author) return author;
    if (command === "agent_access") return [];
    if (command === "doc_open") return openDocument(core, args);
    return core.call(command, args);
  });
  await watchNotices(page);
  await page.goto(site.url);
  await page.waitForSelector("body[data-ready]");
  await page.waitForFunction(() => (window.__ov.shown()?.view?.clauses?.length ?? 0) > 0);
  await page.waitForFunction(() => !!window.__ov.shown()?.pages);
  return { page, shell, errors, calls: (command) => shell.calls.filter((c) => c.command === command) };
}

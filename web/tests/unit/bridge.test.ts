import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";
import * as bridge from "../../src/bridge";
import { scripted } from "../support/scripted";

const noCore = bridge.noCoreTransport();
afterEach(() => bridge.useTransport(noCore));

describe("without a core", () => {
  test("the neutral wrappers answer null, nothing or an empty list and call nothing", async () => {
    const t = scripted({ core: false, nativeMenu: false, files: false });
    bridge.useTransport(t);
    const neutral: [string, () => Promise<unknown>, unknown][] = [
      ["coreInfo", bridge.coreInfo, null],
      ["smokeMode", bridge.smokeMode, null],
      ["author", bridge.author, null],
      ["requestedDocument", bridge.requestedDocument, null],
      ["imported", bridge.imported, null],
      ["templated", bridge.templated, null],
      ["originalPdfInfo", bridge.originalPdfInfo, null],
      ["agentAccess", bridge.agentAccess, []],
      ["smokeReport", () => bridge.smokeReport({ ok: true }), undefined],
      ["windowAppearance", () => bridge.windowAppearance("system", "light", "#ffffff"), undefined],
      ["trackingChanged", () => bridge.trackingChanged(true), undefined],
      ["menuEnabled", () => bridge.menuEnabled(["save"], []), undefined],
    ];
    for (const [name, f, want] of neutral) assert.deepEqual(await f(), want, name);
    bridge.smokeLog("12 ms: page loaded");
    assert.deepEqual(t.calls, []);
  });

  test("every other wrapper rejects with the command's no-core text", async () => {
    bridge.useTransport(noCore);
    const rejecting: [string, () => Promise<unknown>][] = [
      ["doc_status", bridge.docStatus],
      ["doc_open", bridge.openDocument],
      ["doc_update", () => bridge.sendUpdate(new Uint8Array([1]))],
      ["doc_save", bridge.saveNow],
      ["export_pdf", () => bridge.exportPdf()],
      ["author_rename", () => bridge.authorRename("Ann")],
    ];
    for (const [command, f] of rejecting)
      await assert.rejects(f(), (e: unknown) => bridge.errorText(e) === `${command}: no core in this browser preview`);
  });

  test("events are not subscribed, and the interface size zooms the root element", async () => {
    const t = scripted({ core: true, nativeMenu: false, files: false });
    bridge.useTransport(t);
    await bridge.onMenu(() => {});
    await bridge.onOpenRequested(() => {});
    await bridge.onAgentActivity(() => {});
    await bridge.onFilesDragged(() => {});
    assert.equal(t.handlers.size, 0);
    const props = new Map<string, string>();
    const g = globalThis as { document?: unknown };
    const kept = g.document;
    g.document = { documentElement: { style: { setProperty: (k: string, v: string) => props.set(k, v) } } };
    try {
      await bridge.uiScale(1.1);
    } finally {
      g.document = kept;
    }
    assert.equal(props.get("zoom"), "1.1");
  });
});

describe("with a core", () => {
  test("a core whose documents are not files has no agent grants and is not asked", async () => {
    const t = scripted({ core: true, nativeMenu: false, files: false }, { agent_access: [{ code: "x" }] });
    bridge.useTransport(t);
    assert.deepEqual(await bridge.agentAccess(), []);
    assert.deepEqual(t.calls, []);
  });

  test("a command the core's layer does not have answers like no core where there is a neutral answer", async () => {
    const t = scripted();
    bridge.useTransport(t);
    assert.equal(await bridge.coreInfo(), null);
    assert.equal(await bridge.author(), null);
    assert.equal(await bridge.requestedDocument(), null);
    assert.deepEqual(await bridge.agentAccess(), []);
    assert.equal(await bridge.trackingChanged(true), undefined);
    await assert.rejects(bridge.docStatus(), (e) => e === "Command doc_status not found");
    await assert.rejects(bridge.openDocument(), (e) => e === "Command doc_open not found");
    t.fail("author", "the state file is unreadable");
    await assert.rejects(bridge.author(), (e) => e === "the state file is unreadable");
  });

  test("arguments travel as the command layer names them, defaults filled in", async () => {
    const t = scripted();
    t.otherwise(null);
    bridge.useTransport(t);
    const cases: [() => Promise<unknown>, string, unknown][] = [
      [() => bridge.compareWith("01VERSION"), "doc_compare", { from: "01VERSION", spacing: false, quotes: false }],
      [() => bridge.compareWith("v", { quotes: true }), "doc_compare", { from: "v", spacing: false, quotes: true }],
      [() => bridge.returnDocx(undefined, { path: "/a/b.docx", answers: "[]" }), "return_docx", { path: "/a/b.docx", answers: "[]" }],
      [() => bridge.returnDocx(undefined, { answers: "[]" }), "return_docx", { answers: "[]" }],
      [() => bridge.returnDocx(), "return_docx", {}],
      [() => bridge.layout(), "layout", { toc: null }],
      [() => bridge.layout(2), "layout", { toc: 2 }],
      [() => bridge.exportPdf(), "export_pdf", { options: {} }],
      [() => bridge.exportDocx({ recipient: "Client" }), "export_docx", { options: { recipient: "Client" } }],
      [() => bridge.agentAllow("Claude", "edit"), "agent_allow", { agent: "Claude", level: "edit" }],
      [() => bridge.dealAdd(null, "SPA"), "deal_add", { file: null, short: "SPA" }],
      [() => bridge.dealSet(null, "Price", "10"), "deal_set", { key: null, label: "Price", value: "10" }],
      [() => bridge.dealExportZip("closing", true), "deal_export_zip", { profile: "closing", refreshFirst: true, allowPlaceholders: false }],
      [() => bridge.dealPreviewSheetSync("a", "b"), "deal_preview_sheet_sync", { oldValue: "a", newValue: "b" }],
      [() => bridge.exportSignaturePacket(), "export_signature_packet", { archival: false }],
      [() => bridge.lockClause("01B", "Ann", true), "doc_lock", { block: "01B", by: "Ann", on: true }],
      [() => bridge.docStatus(), "doc_status", {}],
    ];
    for (const [f, command, args] of cases) {
      t.calls.length = 0;
      await f();
      assert.equal(t.calls.length, 1);
      assert.equal(t.calls[0].command, command);
      assert.deepEqual(t.calls[0].args, args, command);
      assert.deepEqual(Object.keys(t.calls[0].args), Object.keys(args as object), `${command}: exactly these keys`);
    }
  });

  test("raw requests are the bytes themselves, raw replies come back as byte arrays", async () => {
    const buf = new Uint8Array([7, 8, 9, 250]);
    const t = scripted({}, {
      doc_open: buf.buffer.slice(0),
      doc_version_vector: new DataView(buf.buffer, 1, 2),
      doc_updates_since: (args: unknown) => args,
      doc_update: null,
    });
    bridge.useTransport(t);
    assert.deepEqual([...await bridge.openDocument()], [7, 8, 9, 250]);
    assert.deepEqual([...await bridge.coreVersionVector()], [8, 9]);
    const vv = new Uint8Array([1, 2]);
    assert.deepEqual([...await bridge.coreUpdatesSince(vv)], [1, 2]);
    assert.equal(t.calls[2].args, vv);
    assert.equal(await bridge.sendUpdate(new Uint8Array([3])), undefined);
    t.answer("doc_open", { not: "bytes" });
    await assert.rejects(bridge.openDocument(), /doc_open answered something other than bytes/);
  });

  test("rejections pass through unchanged; the log line is not awaited and its failure ignored", async () => {
    const t = scripted();
    t.fail("doc_status", "the document is unavailable; restart the app");
    t.fail("smoke_log", "gone");
    bridge.useTransport(t);
    await assert.rejects(bridge.docStatus(), (e) => e === "the document is unavailable; restart the app");
    assert.equal(bridge.smokeLog("1 ms: page loaded"), undefined);
    await new Promise((ok) => setTimeout(ok, 0));
    assert.deepEqual(t.calls.at(-1), { command: "smoke_log", args: { line: "1 ms: page loaded" } });
  });

  test("events reach their handlers with their payloads", async () => {
    const t = scripted();
    bridge.useTransport(t);
    const seen: unknown[] = [];
    await bridge.onMenu((id) => seen.push(["menu", id]));
    await bridge.onOpenRequested(() => seen.push(["open"]));
    await bridge.onAgentActivity((a) => seen.push(["agent", a.agent]));
    await bridge.onFilesDragged((over) => seen.push(["drag", over]));
    await bridge.onImportProgress((text) => seen.push(["progress", text]));
    t.emit("menu", "footnote");
    t.emit("open_requested");
    t.emit("agent_activity", { code: "c", agent: "Claude", activity: "read", changed: false });
    t.emit("files_dragged", true);
    t.emit("files_dragged", "yes");
    t.emit("import_progress", { text: "page 2 of 9" });
    t.emit("import_progress", { text: "" });
    assert.deepEqual(seen, [["menu", "footnote"], ["open"], ["agent", "Claude"], ["drag", true], ["drag", false], ["progress", "page 2 of 9"], ["progress", null]]);
  });

  test("the web view's zoom and feedback go to the shell", async () => {
    const zooms: number[] = [];
    const t = { ...scripted({}, { feedback: null }), zoom: async (s: number) => zooms.push(s) };
    bridge.useTransport(t);
    await bridge.uiScale(0.92);
    await bridge.sendFeedback();
    assert.deepEqual(zooms, [0.92]);
    assert.deepEqual(t.calls.map((c) => c.command), ["feedback"]);
  });
});

describe("the feedback mail of the browser preview", () => {
  test("names the browser and system by the first token that matches", () => {
    const cases: [string, string, string][] = [
      ["Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120 Safari/537.36 Edg/120", "Edge", "Windows"],
      ["Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", "Firefox", "Linux"],
      ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605 Version/17 Safari/605", "Safari", "macOS"],
      ["Mozilla/5.0 (Linux; Android 14) Chrome/120 Mobile Safari/537.36", "Chrome", "Android"],
      ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) Mobile/15E148", "a browser", "iOS"],
      ["curl/8", "a browser", "an unknown system"],
    ];
    for (const [ua, browser, system] of cases) assert.deepEqual(bridge.browserAndSystem(ua), { browser, system }, ua);
  });

  test("writes the subject and three questions, URL-encoded", () => {
    const link = bridge.feedbackMailLink("Firefox/1 Linux", "1.2.3", "a@b.org");
    const [to, query] = link.split("?");
    assert.equal(to, "mailto:a@b.org");
    const q = new URLSearchParams(query.replace(/\+/g, "%2B"));
    assert.equal(q.get("subject"), "Orvane 1.2.3 feedback");
    assert.equal(q.get("body"), "What I tried:\n\nWhat I expected:\n\nWhat happened:\n\n\n--\nOrvane 1.2.3 in the browser, Firefox on Linux");
    assert.doesNotMatch(query, /[ \n]/);
  });
});

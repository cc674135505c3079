import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { CORE_ONLY, FILE_ONLY, keyCommand, makeRunner, NEEDS_CORE, unavailable, type KeyLike, type RunnerHost } from "../../src/runner";
import { ariaKeys, keysShown } from "../../src/keys";

const key = (code: string, mods: string, keyName = code): KeyLike => ({
  key: keyName, code, ctrlKey: mods.includes("ctrl"), metaKey: mods.includes("super"), altKey: mods.includes("alt"), shiftKey: mods.includes("shift"),
});

describe("the keyboard map", () => {
  test("goes by the physical key, the first matching line winning", () => {
    const cases: [KeyLike, string | null][] = [
      [key("KeyG", "ctrl"), "find_next"],
      [key("KeyG", "ctrl shift"), "find_prev"],
      [key("KeyG", "ctrl alt"), "next_term_use"],
      [key("KeyG", "ctrl alt shift"), "prev_term_use"],
      [key("KeyF", "ctrl"), "find"],
      [key("KeyF", "ctrl shift"), "focus_mode"],
      [key("KeyF", "ctrl alt"), null],
      [key("KeyA", "ctrl alt"), "new_note"],
      [key("KeyA", "ctrl alt shift"), "new_comment"],
      [key("KeyR", "ctrl alt shift"), "xref"],
      [key("Digit4", "ctrl alt"), "show_changes"],
      [key("Digit6", "ctrl alt"), "show_deal"],
      [key("BracketRight", "ctrl alt"), "next_change"],
      [key("KeyS", "ctrl"), "save"],
      [key("KeyS", "ctrl shift"), "version"],
      [key("KeyE", "ctrl shift"), "export_pdf"],
      [key("KeyE", "ctrl"), null],
      [key("Slash", "ctrl shift"), "shortcuts"],
      [key("Equal", "ctrl shift"), "zoom_in"],
      [key("Minus", "ctrl"), "zoom_out"],
      [key("Digit0", "ctrl"), "zoom_reset"],
      [key("Comma", "ctrl"), "settings"],
      [key("KeyK", "super"), "palette"],
      [key("KeyS", ""), null],
      [key("KeyB", "ctrl"), null],
      [key("F6", "", "F6"), "next_region"],
      [key("F6", "shift", "F6"), "prev_region"],
      [key("F6", "ctrl", "F6"), null],
    ];
    for (const [e, want] of cases) assert.equal(keyCommand(e), want, `${e.code} ${JSON.stringify(e)}`);
    // A layout whose keys type other characters still gives the same commands by position.
    assert.equal(keyCommand({ ...key("KeyG", "ctrl"), key: "ü" }), "find_next");
  });

  test("keys are shown and announced the Linux way", () => {
    assert.equal(keysShown("CmdOrCtrl+Alt+P"), "Ctrl+Alt+P");
    assert.equal(keysShown("CmdOrCtrl+Comma"), "Ctrl+,");
    assert.equal(keysShown("CmdOrCtrl+0"), "Ctrl+0");
    assert.equal(ariaKeys("CmdOrCtrl+Shift+S"), "Control+Shift+S");
  });
});

describe("availability", () => {
  test("core-only commands without a core, file-only ones without files", () => {
    assert.equal(CORE_ONLY.size, 28);
    assert.equal(FILE_ONLY.size, 6);
    const none = { core: false, nativeMenu: false, files: false }, noFiles = { core: true, nativeMenu: false, files: false };
    const desk = { core: true, nativeMenu: true, files: true };
    assert.deepEqual([unavailable("export_pdf", none), unavailable("export_pdf", noFiles), unavailable("export_pdf", desk)], [true, false, false]);
    assert.deepEqual([unavailable("open", none), unavailable("open", noFiles), unavailable("open", desk)], [true, true, false]);
    assert.equal(unavailable("find", none), false);
  });
});

function host(over: Partial<RunnerHost> = {}) {
  const notices: [string, string | undefined][] = [];
  let clock = 1000, dialog = false;
  const h: RunnerHost = {
    caps: () => ({ core: true, nativeMenu: true, files: true }),
    dialogOpen: () => dialog,
    now: () => clock,
    notice: (m, k) => notices.push([m, k]),
    focusEditor: () => {},
    ...over,
  };
  return { h, notices, tick: (ms: number) => { clock += ms; }, setDialog: (on: boolean) => { dialog = on; } };
}

function keyEvent(code: string, mods: string) {
  let prevented = false;
  const e = { ...key(code, mods), defaultPrevented: false, preventDefault() { prevented = true; } };
  return { e: e as unknown as KeyboardEvent, prevented: () => prevented };
}

describe("the runner", () => {
  test("a command that fails unhandled gives one error notice, and every entry point still works", async () => {
    const { h, notices, tick } = host();
    const r = makeRunner(h);
    const ran: string[] = [];
    r.handle("find", () => { throw new Error("the find bar broke"); });
    r.handle("save", async () => { ran.push("save"); });
    r.handle("palette", () => { ran.push("palette"); });
    await assert.rejects(r.run("find"), /the find bar broke/);
    assert.deepEqual(notices, [], "run rejects to its caller and shows nothing itself");
    r.onKey(keyEvent("KeyF", "ctrl").e);
    await new Promise((ok) => setTimeout(ok, 0));
    assert.deepEqual(notices, [["the find bar broke", "error"]]);
    tick(1000);
    r.onKey(keyEvent("KeyS", "ctrl").e);
    r.onMenu("palette");
    await new Promise((ok) => setTimeout(ok, 0));
    assert.deepEqual(ran, ["save", "palette"]);
    r.handle("save", () => Promise.reject("the document is unavailable; restart the app"));
    r.fire("save");
    await new Promise((ok) => setTimeout(ok, 0));
    assert.deepEqual(notices.at(-1), ["the document is unavailable; restart the app", "error"]);
    assert.equal(notices.length, 2);
  });

  test("a menu event echoing a key within 400 ms is dropped; later it runs", async () => {
    const { h, tick } = host();
    const r = makeRunner(h);
    let finds = 0;
    r.handle("find", () => { finds++; });
    r.onKey(keyEvent("KeyF", "ctrl").e);
    tick(300);
    r.onMenu("find");
    await Promise.resolve();
    assert.equal(finds, 1);
    tick(200);
    r.onMenu("find");
    r.onMenu("palette");
    await Promise.resolve();
    assert.equal(finds, 2);
  });

  test("keys and menu events do nothing under a dialog", async () => {
    const { h, setDialog } = host();
    const r = makeRunner(h);
    let runs = 0;
    r.handle("find", () => { runs++; });
    setDialog(true);
    const k = keyEvent("KeyF", "ctrl");
    r.onKey(k.e);
    r.onMenu("find");
    await Promise.resolve();
    assert.equal(runs, 0);
    assert.equal(k.prevented(), false, "the key is left to the dialog");
  });

  test("without a core the core's commands give the needs-the-app notice, and save nothing", async () => {
    const { h, notices } = host({ caps: () => ({ core: false, nativeMenu: false, files: false }) });
    const r = makeRunner(h);
    let ran = 0;
    for (const id of ["export_pdf", "save", "next_term_use", "header_footer"]) r.handle(id, () => { ran++; });
    for (const id of ["export_pdf", "save", "next_term_use"]) await r.run(id);
    assert.equal(ran, 0);
    assert.deepEqual(notices, [[NEEDS_CORE, "error"], [NEEDS_CORE, "error"]]);
  });

  test("families run by their prefix; an unknown id does nothing", async () => {
    const { h } = host();
    const r = makeRunner(h);
    const ran: string[] = [];
    r.handle("style:", (id) => { ran.push(id); });
    await r.run("style:heading2");
    await r.run("no_such_command");
    assert.deepEqual(ran, ["style:heading2"]);
  });
});

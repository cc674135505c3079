import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { COMMANDS, byId, caps, isNonMac, score, search, shown } from "../../src/registry";
import { ariaKeys, keysShown, spokenKeys } from "../../src/keys";

describe("the registry", () => {
  test("holds every command once, in order, with the two generated runs in place", () => {
    assert.equal(COMMANDS.length, 112);
    assert.equal(byId.size, 112, "ids are unique");
    const ids = COMMANDS.map((c) => c.id);
    const at = (id: string) => ids.indexOf(id);
    assert.deepEqual(ids.slice(at("format:sub") + 1, at("format:sub") + 10),
      ["body", "title", "subtitle", "party", "heading1", "heading2", "heading3", "quote", "signature"].map((s) => `style:${s}`));
    assert.equal(ids[at("style:signature") + 1], "highlight");
    assert.deepEqual(ids.slice(at("prev_region") + 1, at("prev_region") + 8),
      ["system", "light", "paper", "dark", "night", "contrast-light", "contrast-dark"].map((s) => `theme:${s}`));
    assert.deepEqual([ids[0], ids[6], ids[111]], ["settings", "save", "their_markup"]);
    for (const c of COMMANDS.filter((c) => c.id.startsWith("style:"))) assert.deepEqual([c.menu, c.words], ["Paragraph Style", "paragraph style"]);
    for (const c of COMMANDS.filter((c) => c.id.startsWith("theme:"))) assert.deepEqual([c.menu, c.words], ["Theme", "theme colour appearance dark light"]);
    assert.deepEqual(COMMANDS.filter((c) => c.offMenu).map((c) => c.id),
      ["save", "highlight", "remove_highlight", "new_clause", "indent", "outdent", "undo", "redo", "next_region", "prev_region", "tour", "start_over", "their_markup"]);
    assert.equal(COMMANDS.filter((c) => !c.offMenu).length, 99);
    assert.deepEqual(byId.get("their_markup"), {
      id: "their_markup", label: "See the Other Side’s Markup of the Sample", menu: "Review",
      words: "demo demonstration example return word counterparty markup sample try tracked changes bring in", offMenu: true,
    });
    assert.deepEqual(Object.keys(byId.get("footnote")!), ["id", "label", "menu", "keys", "words"]);
  });
});

describe("key caps", () => {
  test("on the Mac and elsewhere", () => {
    const cases: [string, string[], string, string][] = [
      ["CmdOrCtrl+Alt+F", ["⌥", "⌘", "F"], "⌥⌘F", "Ctrl+Alt+F"],
      ["CmdOrCtrl+Alt+Shift+G", ["⌥", "⇧", "⌘", "G"], "⌥⇧⌘G", "Ctrl+Alt+Shift+G"],
      ["Alt+Shift+Up", ["⌥", "⇧", "↑"], "⌥⇧↑", "Alt+Shift+Up"],
      ["CmdOrCtrl+Alt+BracketRight", ["⌥", "⌘", "]"], "⌥⌘]", "Ctrl+Alt+]"],
      ["Shift+F6", ["⇧", "F6"], "⇧F6", "Shift+F6"],
      ["CmdOrCtrl+Shift+S", ["⇧", "⌘", "S"], "⇧⌘S", "Ctrl+Shift+S"],
      ["CmdOrCtrl+Backslash", ["⌘", "\\"], "⌘\\", "Ctrl+\\"],
      ["Shift+Alt+Escape", ["⌥", "⇧", "⎋"], "⌥⇧⎋", "Alt+Shift+Esc"],
      ["Hyper+Ctrl+Tab", ["Hyper", "⌃", "⇥"], "Hyper⌃⇥", "Hyper+Ctrl+Tab"],
      ["CmdOrCtrl+Enter", ["⌘", "↩"], "⌘↩", "Ctrl+Enter"],
    ];
    for (const [keys, mac, macShown, other] of cases) {
      assert.deepEqual(caps(keys), mac, keys);
      assert.equal(shown(keys), macShown, keys);
      assert.equal(shown(keys, true), other, keys);
      assert.deepEqual(caps(keys, true), other.split("+"), keys);
    }
  });

  test("this program shows Ctrl and speaks Control", () => {
    assert.equal(keysShown("CmdOrCtrl+Alt+F"), "Ctrl+Alt+F");
    assert.equal(ariaKeys("CmdOrCtrl+Alt+BracketRight"), "Control+Alt+]");
    assert.equal(ariaKeys("Alt+Shift+Up"), "Alt+Shift+ArrowUp");
    assert.equal(spokenKeys("CmdOrCtrl+Shift+K"), "Control Shift K");
  });

  test("the platform is read from the navigator: Linux's web view is not the Mac", () => {
    const kept = Object.getOwnPropertyDescriptor(globalThis, "navigator");
    const as = (platform: string | undefined, userAgent: string | undefined) => {
      Object.defineProperty(globalThis, "navigator", { value: { platform, userAgent }, configurable: true, writable: true });
      return isNonMac();
    };
    try {
      const cases: [string | undefined, string | undefined, boolean][] = [
        ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", true],
        ["MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", false],
        ["Win32", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", true],
        ["", "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", true],
        ["iPad", "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", false],
        [undefined, undefined, false],
        ["Plan 9", "", false],
      ];
      for (const [platform, ua, want] of cases) assert.equal(as(platform, ua), want, `${platform} ${ua}`);
      Object.defineProperty(globalThis, "navigator", { value: undefined, configurable: true, writable: true });
      assert.equal(isNonMac(), false, "no navigator");
    } finally {
      if (kept) Object.defineProperty(globalThis, "navigator", kept);
      else delete (globalThis as { navigator?: unknown }).navigator;
    }
  });
});

describe("search", () => {
  const ids = (q: string, recent: string[] = []) => search(q, recent).map((c) => c.id);

  test("ranks by score, then the shorter label, then registry order", () => {
    assert.deepEqual(ids("zoom in"), ["zoom_in"]);
    assert.equal(score(byId.get("zoom_in")!, "zoom in"), 13);
    assert.deepEqual(ids("blackline"), ["compare", "export_blackline"]);
    assert.deepEqual(["compare", "export_blackline"].map((id) => score(byId.get(id)!, "blackline")), [5, 5]);
    assert.deepEqual(ids("lock"), ["lock_clause", "unlock_clause", "signature_block"]);
    assert.deepEqual(["lock_clause", "unlock_clause", "signature_block"].map((id) => score(byId.get(id)!, "lock")), [8, 2, 1]);
    const accept = ids("accept");
    assert.ok(accept.indexOf("accept_change") < accept.indexOf("accept_all") && accept.indexOf("accept_all") >= 0, accept.join());
    assert.deepEqual(ids("xref"), [], "ids are not searched");
    assert.deepEqual(ids("cross-reference"), ["xref"]);
    assert.equal(score(byId.get("xref")!, "cross-reference"), 8);
    assert.equal(score(byId.get("xref")!, "  CROSS-reference "), 8, "trimmed and lowered");
    // A word of the menu's name and the exact search-word bonus.
    assert.equal(score(byId.get("style:party")!, "paragraph"), 2 + 3);
    assert.equal(score(byId.get("zoom_reset")!, "100%"), 2 + 3);
    assert.equal(score(byId.get("settings")!, "settings …"), 0, "every query word must match");
  });

  test("with no query: the recent commands first, then the list in order", () => {
    const all = COMMANDS.map((c) => c.id);
    for (const q of ["", "   ", "\t"]) assert.deepEqual(ids(q), all, JSON.stringify(q));
    const recent = ids("  ", ["zoom_in", "nonsense", "find", "zoom_in"]);
    assert.deepEqual(recent.slice(0, 3), ["zoom_in", "find", "settings"]);
    assert.equal(recent.length, 112);
    assert.deepEqual(ids("zoom in", ["find"]), ["zoom_in"], "recent commands only order an empty query");
    const list = COMMANDS.filter((c) => c.menu === "Help");
    assert.deepEqual(search("", ["find", "feedback"], list).map((c) => c.id), ["feedback", "shortcuts", "tour"]);
  });
});

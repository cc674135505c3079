import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  ACCENT_IDS, DEFAULTS, DENSITIES, SIZES, WIDTH, ZOOMS, applyLayout, changeSettings, currentSettings, endEveryGrant, nearestZoom,
  onSettingsChanged, parseSettings, rowId, stepZoom, zoomText, type Settings,
} from "../../src/settings";
import { fakeRoot, fakeStorage } from "../support/page-globals";

describe("stored settings", () => {
  test("parseSettings reads every field with its own fallback", () => {
    const cases: [string | null | undefined, Partial<Settings>][] = [
      [undefined, {}],
      [null, {}],
      ["", {}],
      ["{", {}],
      ["[1,2]", {}],
      ["null", {}],
      ['"medium"', {}],
      ['{"zoom":5,"sidebarWidth":100.4,"pagesWidth":"wide","density":"roomy"}', { zoom: 2, sidebarWidth: 288 }],
      ['{"zoom":1.3,"sidebarWidth":300.6,"pagesWidth":479.5,"density":"compact"}', { zoom: 1.3, sidebarWidth: 301, pagesWidth: 480, density: "compact" }],
      ['{"zoom":0.1,"sidebarWidth":9999,"pagesWidth":-3}', { zoom: 0.6, sidebarWidth: 460, pagesWidth: 200 }],
      ['{"zoom":"1.5","sidebarWidth":null,"pagesWidth":true}', {}],
      ['{"accent":"plum","size":"large","agents":false}', { accent: "plum", size: "large", agents: false }],
      ['{"accent":"mauve","size":"huge","agents":"no"}', {}],
      ['{"accent":"theme","size":"small","density":"comfortable"}', { size: "small", density: "comfortable" }],
      ['{"size":"constructor","accent":"toString","density":"__proto__"}', {}],
    ];
    for (const [text, changed] of cases) assert.deepEqual(parseSettings(text), { ...DEFAULTS, ...changed }, String(text));
    // The sidebar's width out of range clamps to its limit; the page view's "wide" is no number at all.
    const odd = parseSettings('{"zoom":5,"sidebarWidth":100.4,"pagesWidth":"wide","density":"roomy"}');
    assert.deepEqual([odd.zoom, odd.sidebarWidth, odd.pagesWidth, odd.density], [2, 288, 300, "regular"]);
  });

  test("any stored text gives settings in range and never throws (seeded)", () => {
    let seed = 20240607;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const atoms = ["0", "1", "-1", "2.5", "1e400", "-1e400", "NaN", "null", "true", "false", '"x"', '"large"', '"roomy"', '"plum"', "[]", "{}", '"theme"', "288", "460.49"];
    const keys = ["accent", "size", "density", "zoom", "sidebarWidth", "pagesWidth", "agents", "__proto__", "constructor"];
    const value = (depth: number): string => {
      const k = rnd(depth > 2 ? 1 : 4);
      if (k === 0) return atoms[rnd(atoms.length)];
      if (k === 1) return `[${Array.from({ length: rnd(3) }, () => value(depth + 1)).join(",")}]`;
      return `{${Array.from({ length: rnd(5) }, () => `"${keys[rnd(keys.length)]}":${value(depth + 1)}`).join(",")}}`;
    };
    const texts: string[] = [];
    for (let i = 0; i < 400; i++) {
      const t = value(0);
      // Some texts damaged: cut short or with a stray character.
      texts.push(rnd(4) === 0 ? t.slice(0, rnd(t.length + 1)) : rnd(5) === 0 ? t.replace(/,/, ",,") : t);
    }
    for (const text of texts) {
      const s = parseSettings(text);
      assert.ok((ACCENT_IDS as readonly string[]).includes(s.accent), text);
      assert.ok(Object.hasOwn(SIZES, s.size), text);
      assert.ok((DENSITIES as readonly string[]).includes(s.density), text);
      assert.ok(Number.isFinite(s.zoom) && s.zoom >= 0.6 && s.zoom <= 2, text);
      assert.ok(Number.isInteger(s.sidebarWidth) && s.sidebarWidth >= WIDTH.sidebar.min && s.sidebarWidth <= WIDTH.sidebar.max, text);
      assert.ok(Number.isInteger(s.pagesWidth) && s.pagesWidth >= WIDTH.pages.min && s.pagesWidth <= WIDTH.pages.max, text);
      assert.equal(typeof s.agents, "boolean", text);
      assert.deepEqual(Object.keys(s), Object.keys(DEFAULTS), text);
    }
  });

  test("applyLayout puts the zoom, the widths and the density on the root", () => {
    const root = fakeRoot();
    applyLayout({ ...DEFAULTS, zoom: 1.25, sidebarWidth: 300, pagesWidth: 420, density: "compact" }, root as unknown as HTMLElement);
    assert.deepEqual(Object.fromEntries(root.props), { "--doc-zoom": "1.25", "--side-w": "300px", "--pages-w": "420px" });
    assert.equal(root.attrs.get("data-density"), "compact");
  });
});

describe("the draft's zoom", () => {
  test("stepZoom goes to the neighbouring step and stops at the ends", () => {
    const cases: [number, "up" | "down", number][] = [
      [1.3, "up", 1.5], [1.3, "down", 1.25], [1, "up", 1.1], [1, "down", 0.9],
      [2, "up", 2], [0.6, "down", 0.6], [0.9995, "up", 1.1], [1.0005, "down", 0.9], [0.6005, "down", 0.6],
      [0.5, "up", 0.6], [0.5, "down", 0.6], [3, "down", 2], [2.001, "down", 1.75], [1.9999, "up", 2],
    ];
    for (const [zoom, dir, want] of cases) assert.equal(stepZoom(zoom, dir), want, `${zoom} ${dir}`);
  });

  test("the list shows the nearest step, the smaller of two equally near", () => {
    const cases: [number, number][] = [[1.3, 1.25], [1, 1], [0.675, 0.6], [1.175, 1.1], [1.18, 1.25], [0.6, 0.6], [2, 2], [1.9, 2]];
    for (const [zoom, want] of cases) assert.equal(nearestZoom(zoom), want, String(zoom));
    assert.deepEqual(ZOOMS.map(zoomText), ["60 %", "75 %", "90 %", "100 %", "110 %", "125 %", "150 %", "175 %", "200 %"]);
    assert.equal(zoomText(nearestZoom(1.3)), "125 %");
  });
});

describe("the settings dialog's rows", () => {
  test("each row's label id is set- and its label as a slug", () => {
    const cases: [string, string][] = [
      ["Theme", "set-theme"], ["Interface size", "set-interface-size"], ["Draft zoom", "set-draft-zoom"],
      ["Footnotes inline", "set-footnotes-inline"], ["Let your own agents work on documents", "set-let-your-own-agents-work-on-documents"],
      ["A  --b_c", "set-a-b_c"], ["Größe (neu)", "set-größe-neu-"], ["x/y 2", "set-x-y-2"],
    ];
    for (const [label, want] of cases) assert.equal(rowId(label), want, label);
  });
});

describe("changing the settings", () => {
  test("a change is merged into the settings in force, held to its limits, stored, and told with what was before", () => {
    const storage = fakeStorage();
    try {
      storage.set({ "ov.settings": '{"zoom":1.3,"agents":true}' });
      assert.equal(currentSettings().zoom, 1.3);
      const told: [Settings, Settings][] = [];
      onSettingsChanged((now, before) => told.push([now, before]));
      // A field given as undefined keeps its value; a width out of range is held to its limit.
      const now = changeSettings({ zoom: undefined, sidebarWidth: 999.7, agents: false });
      assert.deepEqual(now, { ...DEFAULTS, zoom: 1.3, sidebarWidth: 460, agents: false });
      assert.deepEqual(JSON.parse(storage.get("ov.settings")!), now);
      assert.equal(told.length, 1);
      assert.equal(told[0][1].agents, true);
      assert.equal(told[0][0], currentSettings());
      // A storage that refuses the write: the change still holds for the page.
      storage.refuseWrites();
      assert.equal(changeSettings({ density: "compact" }).density, "compact");
      assert.equal(currentSettings().density, "compact");
    } finally {
      storage.remove();
    }
  });

  test("ending every grant: each in turn, past a failure, which is answered", async () => {
    const cases: [string, string[], string[], string | null][] = [
      // what the listing does, the codes listed, the codes whose ending fails, the failure answered
      ["lists", [], [], null],
      ["lists", ["A1", "B2", "C3"], [], null],
      ["lists", ["A1", "B2", "C3"], ["A1", "C3"], "could not end A1"],
      ["fails", [], [], "no listing"],
    ];
    for (const [listing, codes, failing, want] of cases) {
      const ended: string[] = [];
      const failure = await endEveryGrant(
        async () => {
          if (listing === "fails") throw "no listing";
          return codes.map((code) => ({ code }));
        },
        async (code) => {
          ended.push(code);
          if (failing.includes(code)) throw `could not end ${code}`;
        });
      assert.deepEqual(ended, codes, JSON.stringify(codes));
      assert.equal(failure, want);
    }
  });
});

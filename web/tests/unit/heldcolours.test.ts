import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { HOLD_SCREENS, farBlocks, heldRule, type Placed } from "../../src/services/heldcolours";
import { SHEETS, THEMES, setThemeApplier, startThemes, tokens } from "../../src/themes";
import { fakeRoot, fakeStorage, fakeSystem } from "../support/page-globals";

describe("which blocks are held across a theme change", () => {
  // A view from 100 to 500 px: 400 px high, so two screens are 800 px above its top and below its bottom.
  const top = 100, bottom = 500;
  const block = (id: string, from: number, to: number): Placed => ({ id, top: from, bottom: to });

  test("only blocks wholly beyond two screens of the view, the nearest first", () => {
    assert.equal(HOLD_SCREENS, 2);
    const cases: [string, Placed[], string[]][] = [
      ["on screen", [block("a", 120, 300)], []],
      ["just inside the margin below", [block("a", 1300, 1400)], []],
      ["just beyond the margin below", [block("a", 1301, 1400)], ["a"]],
      ["just inside the margin above", [block("a", -800, -700)], []],
      ["just beyond the margin above", [block("a", -900, -701)], ["a"]],
      ["reaching into the margin from far below", [block("a", 1200, 9000)], []],
      ["a block taller than the view and the margins around it", [block("a", -5000, 9000)], []],
      ["no id: never held", [block("", 5000, 5100)], []],
      ["nearest first, above and below", [block("far-below", 9000, 9100), block("above", -2000, -1900), block("below", 2000, 2100), block("far-above", -9100, -9000)],
        ["below", "above", "far-below", "far-above"]],
    ];
    for (const [what, blocks, want] of cases) assert.deepEqual(farBlocks(blocks, top, bottom), want, what);
  });
});

describe("the rule that holds them", () => {
  const light = tokens("light", "white");

  test("gives the held blocks every property as it was and the inherited colours taken from them", () => {
    const rule = heldRule(["c1", "c2"], light, "light");
    assert.ok(rule.startsWith('.ProseMirror > :is([data-id="c1"], [data-id="c2"]) { '), rule);
    for (const [name, value] of light) assert.ok(rule.includes(`${name}: ${value};`), name);
    assert.ok(rule.endsWith("color: var(--sheet-ink); caret-color: var(--sheet-ink); accent-color: var(--accent); color-scheme: light; }"), rule);
    assert.equal(light.length, 35);
  });

  test("nothing without blocks; a dark sheet's scheme, anything else light", () => {
    assert.equal(heldRule([], light, "light"), "");
    assert.ok(heldRule(["a"], light, "dark").includes("color-scheme: dark;"));
    assert.ok(heldRule(["a"], light, "dark; color: red").includes("color-scheme: light;"));
  });

  test("ids and values cannot leave the rule", () => {
    const cases: [string, string][] = [
      ['a"b', '[data-id="a\\"b"]'],
      ["a\\b", '[data-id="a\\\\b"]'],
      ["a\nb", '[data-id="a\\a b"]'],
      ["} body { display: none", '[data-id="} body { display: none"]'],
    ];
    for (const [id, want] of cases) assert.ok(heldRule([id], [], "light").includes(`:is(${want})`), JSON.stringify(id));
    const rule = heldRule(["a"], [["--sheet", "#fff; } body { display: none"], ["not-a-property", "x"], ["--ink", "#000"]], "light");
    assert.equal(rule, '.ProseMirror > :is([data-id="a"]) { --sheet: #fff  body  display: none; --ink: #000; color: var(--sheet-ink); caret-color: var(--sheet-ink); accent-color: var(--accent); color-scheme: light; }');
  });
});

describe("the theme's later changes go through the applier", () => {
  let storage: ReturnType<typeof fakeStorage>;
  beforeEach(() => {
    storage = fakeStorage();
  });
  afterEach(() => {
    setThemeApplier(null);
    storage.remove();
  });

  test("the first theme is applied at once; each later change is handed the properties and scheme of the theme before", () => {
    const system = fakeSystem({ dark: false, more: false });
    const root = fakeRoot();
    system.install(root);
    try {
      const handed: { before: string; scheme: string; sheetBefore: string | undefined; sheetAfter: string | undefined }[] = [];
      setThemeApplier((apply, before, scheme) => {
        const sheetBefore = root.props.get("--sheet");
        apply();
        handed.push({ before: before.find(([n]) => n === "--sheet")![1], scheme, sheetBefore, sheetAfter: root.props.get("--sheet") });
      });
      const themes = startThemes(() => {});
      assert.deepEqual(handed, [], "the first theme is not handed over");
      assert.equal(root.props.get("--sheet"), SHEETS.white.sheet);
      const sheetOf = (id: string) => SHEETS[THEMES.find((t) => t.id === id)!.sheet];
      themes.choose("night");
      themes.choose("paper");
      themes.accent("plum");
      assert.deepEqual(handed, [
        { before: SHEETS.white.sheet, scheme: "light", sheetBefore: SHEETS.white.sheet, sheetAfter: sheetOf("night").sheet },
        { before: sheetOf("night").sheet, scheme: "dark", sheetBefore: sheetOf("night").sheet, sheetAfter: sheetOf("paper").sheet },
        { before: sheetOf("paper").sheet, scheme: "light", sheetBefore: sheetOf("paper").sheet, sheetAfter: sheetOf("paper").sheet },
      ]);
      // Back to applying at once.
      setThemeApplier(null);
      themes.choose("dark");
      assert.equal(handed.length, 3);
      assert.equal(root.props.get("--sheet"), sheetOf("dark").sheet);
    } finally {
      system.remove();
    }
  });
});

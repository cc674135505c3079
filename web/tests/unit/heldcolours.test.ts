import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { HOLD_SCREENS, farBlocks, heldRules, heldStyle, paperClassOf, paperShadow, paperStyle, type Placed } from "../../src/services/heldcolours";
import { ACCENTS, SHEETS, THEMES, setThemeApplier, startThemes, tokens } from "../../src/themes";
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

describe("the style that holds them", () => {
  const light = tokens("light", "white");

  test("gives a held clause every property as it was and the inherited colours taken from them", () => {
    const style = heldStyle(light, "light");
    assert.equal(light.length, 35);
    for (const [name, value] of light) assert.ok(style.includes(`${name}: ${value};`), name);
    assert.ok(style.endsWith("color: var(--sheet-ink); caret-color: var(--sheet-ink); accent-color: var(--accent); color-scheme: light"), style);
  });

  test("a dark sheet's scheme, anything else light; values cannot leave their declaration", () => {
    assert.ok(heldStyle(light, "dark").endsWith("color-scheme: dark"));
    assert.ok(heldStyle(light, "dark; color: red").endsWith("color-scheme: light"));
    assert.equal(heldStyle([["--sheet", "#fff; } body { display: none"], ["not-a-property", "x"], ["--ink", "#000"]], "light"),
      "--sheet: #fff  body  display: none; --ink: #000; color: var(--sheet-ink); caret-color: var(--sheet-ink); accent-color: var(--accent); color-scheme: light");
  });
});

describe("the held draft's own paper", () => {
  test("the sheet and the line around it in the new colours, drawn as the style sheet draws the paper; values cannot leave their declaration", () => {
    const dark = tokens("graphite", "mist");
    const rule = dark.find(([n]) => n === "--rule")![1];
    const cases: [string, [string, string][], string][] = [
      ["a theme's properties", dark, `background-color: ${SHEETS.mist.sheet}; box-shadow: ${paperShadow(rule)}`],
      ["neither given", [["--ink", "#000"]], ""],
      ["a value reaching out of its declaration", [["--sheet", "#fff; } body { display: none"]], "background-color: #fff  body  display: none"],
    ];
    for (const [what, given, want] of cases) assert.equal(paperStyle(given), want, what);
    // The same paper as the style sheet's own, its line in the theme's rule colour.
    const css = readFileSync(existsSync("style.css") ? "style.css" : "web/style.css", "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    const draft = /^\.ProseMirror \{([^}]*)\}/m.exec(css)?.[1] ?? "";
    assert.match(draft, /\bbackground: var\(--sheet\);/);
    assert.equal(/\bbox-shadow: ([^;]+);/.exec(draft)?.[1], paperShadow("var(--rule)"));
  });
});

describe("the held colours' class rules", () => {
  test("one rule per distinct set of colours, every theme and accent, each holding all its properties over any other rule", () => {
    const variants = THEMES.flatMap((t) => [undefined, ...Object.keys(ACCENTS)].map((a) => ({ tokens: tokens(t.chrome, t.sheet, a), scheme: SHEETS[t.sheet].scheme })));
    const { css, classes } = heldRules(variants);
    const distinct = new Set(variants.map((v) => JSON.stringify(v))).size;
    assert.equal(classes.size, distinct, "an accent equal to the theme's own shares its rule");
    const rules = css.split("\n");
    assert.equal(rules.length, 2 * distinct, "a rule for the colours and one for the held draft's paper in them");
    variants.forEach((v, i) => {
      const cls = classes.get(`${v.scheme}|${v.tokens.map(([n, x]) => `${n}:${x}`).join(";")}`);
      // The draft itself held on them, or a block of it moved on to them.
      const rule = rules.find((r) => r.startsWith(`.ProseMirror.${cls}, .ProseMirror > .${cls} {`));
      assert.ok(rule, `variant ${i}`);
      for (const [name, value] of v.tokens) assert.ok(rule.includes(`${name}: ${value} !important;`), `${name} in ${rule}`);
      assert.ok(rule.includes(`color-scheme: ${v.scheme} !important;`));
      const paper = rules.find((r) => r.startsWith(`.ProseMirror.${paperClassOf(cls!)} {`));
      assert.equal(paper, `.ProseMirror.${paperClassOf(cls!)} { ${paperStyle(v.tokens)}; }`, `variant ${i}'s paper`);
    });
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

  test("the first theme is applied at once; each later change is handed the properties and scheme of the theme before and of the new one", () => {
    const system = fakeSystem({ dark: false, more: false });
    const root = fakeRoot();
    system.install(root);
    try {
      const handed: { before: string; scheme: string; after: string; afterScheme: string; sheetBefore: string | undefined; sheetAfter: string | undefined }[] = [];
      const sheet = (t: [string, string][]) => t.find(([n]) => n === "--sheet")![1];
      setThemeApplier((apply, before, after) => {
        const sheetBefore = root.props.get("--sheet");
        apply();
        handed.push({ before: sheet(before.tokens), scheme: before.scheme, after: sheet(after.tokens), afterScheme: after.scheme, sheetBefore, sheetAfter: root.props.get("--sheet") });
      });
      const themes = startThemes(() => {});
      assert.deepEqual(handed, [], "the first theme is not handed over");
      assert.equal(root.props.get("--sheet"), SHEETS.white.sheet);
      const sheetOf = (id: string) => SHEETS[THEMES.find((t) => t.id === id)!.sheet];
      themes.choose("night");
      themes.choose("paper");
      themes.accent("plum");
      assert.deepEqual(handed, [
        { before: SHEETS.white.sheet, scheme: "light", after: sheetOf("night").sheet, afterScheme: "dark", sheetBefore: SHEETS.white.sheet, sheetAfter: sheetOf("night").sheet },
        { before: sheetOf("night").sheet, scheme: "dark", after: sheetOf("paper").sheet, afterScheme: "light", sheetBefore: sheetOf("night").sheet, sheetAfter: sheetOf("paper").sheet },
        { before: sheetOf("paper").sheet, scheme: "light", after: sheetOf("paper").sheet, afterScheme: "light", sheetBefore: sheetOf("paper").sheet, sheetAfter: sheetOf("paper").sheet },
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

  test("what the style sheet takes on the root from the sheet's scheme is handed over with the colours, and no rule below the root reads the scheme's attribute", () => {
    const css = readFileSync(existsSync("style.css") ? "style.css" : "web/style.css", "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    const rule = (selector: RegExp) => {
      const body = new RegExp(`^${selector.source} \\{([^}]*)\\}`, "m").exec(css)?.[1] ?? "";
      return Object.fromEntries([...body.matchAll(/(--sheet-scheme|--sheet-fc-share):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
    };
    const light = rule(/:root/), dark = rule(/:root\[data-sheet="dark"\]/);
    assert.deepEqual(light, { "--sheet-scheme": "light", "--sheet-fc-share": "100%" });
    assert.deepEqual(dark, { "--sheet-scheme": "dark", "--sheet-fc-share": "40%" });
    // A rule keyed on the root's attribute below the root would make every change of scheme walk the document.
    const keyed = [...css.matchAll(/([^{}]*\[data-sheet[^{]*)\{/g)].map((m) => m[1].trim());
    assert.deepEqual(keyed, [':root[data-sheet="dark"]']);

    const system = fakeSystem({ dark: false, more: false });
    const root = fakeRoot();
    system.install(root);
    try {
      const handed: { [name: string]: string }[] = [];
      setThemeApplier((apply, before) => {
        handed.push(Object.fromEntries(before.tokens.filter(([n]) => n in light)));
        apply();
      });
      const themes = startThemes(() => {});
      themes.choose("night");
      themes.choose("paper");
      themes.choose("dark");
      assert.deepEqual(handed, [light, dark, light]);
    } finally {
      system.remove();
    }
  });
});

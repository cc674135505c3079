import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  ACCENTS, CHROMES, SHEETS, THEMES, applyTheme, chromeContract, contrast, loadPrefs, over, parseColor, resolveTheme,
  sheetContract, startThemes, tokens, windowAppearanceOf, type Theme, type ThemePrefs,
} from "../../src/themes";
import { fakeStorage, fakeRoot, fakeSystem, type FakeRoot } from "../support/page-globals";

const theme = (id: string) => THEMES.find((t) => t.id === id)!;

describe("colour arithmetic", () => {
  test("parseColor reads hexadecimal and functional colours and names what it cannot read", () => {
    const cases: [string, number[]][] = [
      ["#2b5fc6", [43, 95, 198, 1]],
      ["#FFF1A6", [255, 241, 166, 1]],
      ["rgb(0 0 0 / 0.055)", [0, 0, 0, 0.055]],
      ["rgb(255, 255, 255)", [255, 255, 255, 1]],
      ["rgba(12,34,56,0.5)", [12, 34, 56, 0.5]],
      ["rgba( 1 , 2 , 3 , .25 )", [1, 2, 3, 0.25]],
      ["RGB(1 2 3)", [1, 2, 3, 1]],
    ];
    for (const [text, want] of cases) assert.deepEqual(parseColor(text), want, text);
    for (const bad of ["#fff", "#12345g", "2b5fc6", "rgb(1 2)", "rgb(256 0 0)", "rgb(1.5 2 3)", "rgb(1 2 3 / 2)", "red", "", "rgb(1 2 3", " #2b5fc6"]) {
      assert.throws(() => parseColor(bad), { message: `not a colour: ${bad}` }, bad);
    }
  });

  test("over paints a translucent colour onto an opaque one, halves rounded up", () => {
    assert.deepEqual(over([0, 0, 0, 0.5], [255, 255, 255, 1]), [128, 128, 128, 1]);
    assert.deepEqual(over([255, 255, 255, 0.07], [28, 28, 28, 1]), [44, 44, 44, 1]);
    assert.deepEqual(over([10, 20, 30, 1], [200, 200, 200, 1]), [10, 20, 30, 1]);
    assert.deepEqual(over([10, 20, 30, 0], [200, 201, 202, 1]), [200, 201, 202, 1]);
  });

  test("contrast is the ratio of the luminances, a translucent foreground painted first", () => {
    const near = (got: number, want: number, what: string) => assert.ok(Math.abs(got - want) < 0.01, `${what}: ${got}`);
    near(contrast(parseColor("#ffffff"), parseColor("#2b5fc6")), 5.91, "white on the light chrome's blue");
    near(contrast(parseColor("#5f5f5c"), parseColor("#e9e9e7")), 5.27, "the light chrome's muted text on its desk");
    near(contrast(parseColor("#000000"), parseColor("#ffffff")), 21, "black on white");
    near(contrast(parseColor("#ffffff"), parseColor("#000000")), 21, "either way round");
    // Black at half opacity on white is the grey it paints, not black.
    near(contrast([0, 0, 0, 0.5], [255, 255, 255, 1]), contrast([128, 128, 128, 1], [255, 255, 255, 1]), "translucent");
  });
});

describe("the contrast contract", () => {
  test("every chrome with its own and each of the seven accents passes its 34 pairs", () => {
    assert.deepEqual(Object.keys(ACCENTS), ["ink", "blue", "petrol", "green", "violet", "plum", "slate"]);
    const failures: string[] = [];
    for (const chrome of Object.keys(CHROMES)) {
      for (const accent of [undefined, ...Object.keys(ACCENTS)]) {
        const pairs = chromeContract(chrome, accent);
        assert.equal(pairs.length, 34, chrome);
        for (const p of pairs) {
          const got = contrast(p.foreground, p.background);
          if (got < p.min) failures.push(`${chrome}/${accent ?? "own"}: ${p.what} ${got.toFixed(2)} < ${p.min}`);
        }
      }
    }
    assert.deepEqual(failures, []);
  });

  test("every sheet passes its 55 pairs; the high contrast ones at 7 for text", () => {
    const failures: string[] = [];
    for (const sheet of Object.keys(SHEETS)) {
      const pairs = sheetContract(sheet);
      assert.equal(pairs.length, 55, sheet);
      assert.equal(pairs.find((p) => p.what === "ink on sheet")!.min, SHEETS[sheet].contrast === "aaa" ? 7 : 4.5, sheet);
      for (const p of pairs) {
        const got = contrast(p.foreground, p.background);
        if (got < p.min) failures.push(`${sheet}: ${p.what} ${got.toFixed(2)} < ${p.min}`);
      }
    }
    assert.deepEqual(failures, []);
  });

  test("the contract catches a palette that fails it", () => {
    // A muted text too pale for the light chrome's field: the pair must come out below its minimum.
    const chrome = CHROMES.light as { muted: string };
    const kept = chrome.muted;
    chrome.muted = "#9a9a98";
    try {
      const failing = chromeContract("light").filter((p) => contrast(p.foreground, p.background) < p.min).map((p) => p.what);
      assert.ok(failing.includes("muted on field") && failing.includes("muted on field+hover"), failing.join(", "));
    } finally {
      chrome.muted = kept;
    }
  });

  test("the narrowest margins are where the data says", () => {
    const ratio = (pairs: ReturnType<typeof chromeContract>, what: string) => {
      const p = pairs.find((q) => q.what === what)!;
      return contrast(p.foreground, p.background);
    };
    assert.ok(Math.abs(ratio(chromeContract("sand"), "accent on chrome+accent-soft") - 4.51) < 0.01);
    assert.ok(Math.abs(ratio(chromeContract("contrast-light"), "accent on chrome+accent-soft") - 7.04) < 0.01);
    assert.ok(Math.abs(ratio(sheetContract("cream"), "ins on select") - 4.55) < 0.01);
  });
});

describe("tokens", () => {
  test("35 custom properties, the soft accent in the rgb form with the chrome's opacity", () => {
    const t = new Map(tokens("light", "white", "blue"));
    assert.equal(t.size, 35);
    assert.equal(t.get("--accent-soft"), "rgb(43 95 198 / 0.1)");
    assert.equal(t.get("--accent"), "#2b5fc6");
    assert.equal(t.get("--on-accent"), "#ffffff");
    assert.equal(t.get("--desk"), "#e9e9e7");
    assert.equal(t.get("--hover"), "rgb(0 0 0 / 0.055)");
    assert.equal(t.get("--sheet"), "#ffffff");
    assert.equal(t.get("--sheet-comment-tint"), "#dcf0f0");
    // No accent given: the chrome's own (petrol for sand).
    const paper = new Map(tokens("sand", "cream"));
    assert.equal(paper.get("--accent"), "#066c7e");
    assert.equal(paper.get("--accent-soft"), "rgb(6 108 126 / 0.12)");
    assert.equal(new Map(tokens("graphite", "mist", "nonsense")).get("--accent"), "#88abea");
  });

  test("each theme's own accent: petrol for Paper, blue for every other", () => {
    for (const t of THEMES) assert.equal(CHROMES[t.chrome].accent, t.id === "paper" ? "petrol" : "blue", t.id);
  });

  test("applyTheme sets every property, the sheet's scheme and the chrome's colour scheme", () => {
    const cases: [string, string, string, string][] = [
      // theme, the page's sheet, data-sheet, colour scheme
      ["dark", "#e8eaec", "light", "dark"],
      ["night", "#232528", "dark", "dark"],
      ["paper", "#fbf7e9", "light", "light"],
      ["contrast-dark", "#000000", "dark", "dark"],
    ];
    for (const [id, sheet, dataSheet, scheme] of cases) {
      const root = fakeRoot();
      applyTheme(theme(id), undefined, root as unknown as HTMLElement);
      assert.equal(root.props.size, 35, id);
      assert.equal(root.props.get("--sheet"), sheet, id);
      assert.equal(root.attrs.get("data-sheet"), dataSheet, id);
      assert.equal(root.style.colorScheme, scheme, id);
    }
  });
});

describe("the theme in use", () => {
  let storage: ReturnType<typeof fakeStorage>;
  beforeEach(() => {
    storage = fakeStorage();
  });
  afterEach(() => storage.remove());

  const prefs = (p: Partial<ThemePrefs> = {}): ThemePrefs => ({ theme: "system", themeLight: "light", themeDark: "night", followContrast: true, ...p });

  test("resolveTheme by preferences and the system's appearance", () => {
    const cases: [Partial<ThemePrefs>, boolean, boolean, string][] = [
      [{}, false, false, "light"],
      [{}, true, false, "night"],
      [{}, false, true, "contrast-light"],
      [{}, true, true, "contrast-dark"],
      [{ followContrast: false }, true, true, "night"],
      [{ theme: "dark" }, false, true, "dark"],
      [{ theme: "sepia" }, true, false, "light"],
      [{ themeDark: "paper" }, true, false, "paper"],
      [{ themeLight: "night" }, false, false, "night"],
      [{ themeDark: "nope" }, true, false, "night"],
      [{ themeLight: "nope" }, false, false, "light"],
    ];
    for (const [p, dark, more, want] of cases) assert.equal(resolveTheme(prefs(p), dark, more).id, want, JSON.stringify([p, dark, more]));
  });

  test("loadPrefs: defaults, stored values, and followContrast off only for the text 0", () => {
    assert.deepEqual(loadPrefs(), prefs());
    storage.set({ "ov.theme": "sepia", "ov.themeDark": "paper", "ov.followContrast": "0" });
    assert.deepEqual(loadPrefs(), prefs({ theme: "sepia", themeDark: "paper", followContrast: false }));
    storage.set({ "ov.followContrast": "false" });
    assert.equal(loadPrefs().followContrast, true);
    storage.unreadable();
    assert.deepEqual(loadPrefs(), prefs());
  });

  test("the Dark theme's page is the pale mist, Night's a dark one", () => {
    assert.equal(SHEETS[theme("dark").sheet].scheme, "light");
    assert.equal(CHROMES[theme("dark").chrome].scheme, "dark");
    assert.equal(SHEETS[theme("night").sheet].scheme, "dark");
  });

  test("startThemes follows the system, tells every change, and stores only a known choice", () => {
    const system = fakeSystem({ dark: false, more: false });
    const root: FakeRoot = fakeRoot();
    system.install(root);
    try {
      const told: ReturnType<typeof windowAppearanceOf>[] = [];
      const themes = startThemes((t: Theme, sys: boolean) => told.push(windowAppearanceOf(t, sys)));
      assert.deepEqual(told, [{ choice: "system", scheme: "light", background: "#e9e9e7" }]);
      assert.equal(root.props.get("--accent"), "#2b5fc6");
      themes.choose("dark");
      assert.deepEqual(told.at(-1), { choice: "dark", scheme: "dark", background: "#131313" });
      assert.equal(storage.get("ov.theme"), "dark");
      assert.equal(root.props.get("--sheet"), "#e8eaec");
      // An id that names nothing changes nothing and stores nothing.
      const before = told.length;
      themes.choose("sepia");
      assert.equal(told.length, before);
      assert.equal(storage.get("ov.theme"), "dark");
      // A fixed theme is told again when the system changes.
      system.set({ dark: true });
      assert.equal(told.length, before + 1);
      assert.equal(told.at(-1)!.choice, "dark");
      themes.choose("system");
      assert.deepEqual(told.at(-1), { choice: "system", scheme: "dark", background: "#131313" });
      assert.equal(themes.current.id, "night");
      system.set({ more: true });
      assert.equal(themes.current.id, "contrast-dark");
      // The accent: an accent id, "theme" back to the chrome's own, anything else ignored.
      themes.accent("plum");
      assert.equal(root.props.get("--accent"), "#f3aad3");
      themes.accent("mauve");
      assert.equal(root.props.get("--accent"), "#f3aad3");
      themes.accent("theme");
      assert.equal(root.props.get("--accent"), "#a2c3ff");
      // A storage that refuses the write: the choice still holds for the page.
      storage.refuseWrites();
      themes.choose("paper");
      assert.equal(themes.current.id, "paper");
      assert.equal(themes.prefs.theme, "paper");
    } finally {
      system.remove();
    }
  });

  test("startThemes: the initial accent, and a stored id naming nothing gives Light", () => {
    const system = fakeSystem({ dark: true, more: false });
    const root = fakeRoot();
    system.install(root);
    try {
      storage.set({ "ov.theme": "sepia" });
      const themes = startThemes(() => {}, "green");
      assert.equal(themes.current.id, "light");
      assert.equal(root.props.get("--accent"), "#1a7244");
      const other = startThemes(() => {}, "nonsense");
      assert.equal(other.current.id, "light");
      assert.equal(root.props.get("--accent"), "#2b5fc6");
    } finally {
      system.remove();
    }
  });
});

// The cheaper form of a typeset page's SVG: the outlines drawn, where they are drawn, in which fill and
// in which order must be exactly those of the engine's form; anything else is kept as it stands. Checked
// on small pages made here and on the real layout's pages (through the page-core tool, when built).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { compactGlyphs, relativeOutline } from "../../src/pagesvg";
import { pageCoreTool, startPageCore, type PageCore } from "../support/page-core.mjs";

type Matrix = [number, number, number, number, number, number];
/** One drawn contour: its fill and its commands (letter and points, in page coordinates). */
type Contour = { fill: string; cmds: { c: string; pts: number[] }[] };

const ARGS: Record<string, number> = { M: 2, L: 2, Q: 4, C: 6, Z: 0 };

/** The contours of path data (absolute or relative commands), each point mapped through `t`. */
function contours(d: string, t: Matrix, fill: string): Contour[] {
  const out: Contour[] = [];
  let cx = 0, cy = 0, sx = 0, sy = 0;
  let cur: Contour | null = null;
  const put = (x: number, y: number) => [t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5]];
  for (const m of d.matchAll(/([MLQCZmlqcz])([^MLQCZmlqcz]*)/g)) {
    const c = m[1], up = c.toUpperCase(), rel = c !== up;
    const n = m[2].trim() ? m[2].trim().split(/[\s,]+/).map(Number) : [];
    assert.equal(n.length, ARGS[up], `arguments of ${c} in ${d.slice(0, 60)}`);
    if (up === "Z") {
      cur!.cmds.push({ c: "Z", pts: [] });
      cx = sx;
      cy = sy;
      continue;
    }
    const abs = n.map((v, i) => (rel ? v + (i % 2 ? cy : cx) : v));
    if (up === "M") {
      cur = { fill, cmds: [] };
      out.push(cur);
      [sx, sy] = abs;
    }
    const pts: number[] = [];
    for (let i = 0; i < abs.length; i += 2) pts.push(...put(abs[i], abs[i + 1]));
    cur!.cmds.push({ c: up, pts });
    [cx, cy] = abs.slice(-2);
  }
  return out;
}

const matrixOf = (s: string | null): Matrix => {
  if (!s) return [1, 0, 0, 1, 0, 0];
  const m = /^matrix\(([^)]*)\)$/.exec(s);
  assert.ok(m, `a matrix transform: ${s}`);
  return m[1].trim().split(/\s+/).map(Number) as Matrix;
};

/** Everything the page draws, in paint order: glyph and path contours, and other elements as their text. */
function drawn(svg: string): (Contour | string)[] {
  const defs = new Map<string, string>();
  const body = svg.replace(/<defs>([\s\S]*?)<\/defs>/, (_, inner: string) => {
    for (const m of inner.matchAll(/<path id="([^"]+)" d="([^"]*)"\/>/g)) defs.set(m[1], m[2]);
    return "";
  });
  const out: (Contour | string)[] = [];
  for (const m of body.matchAll(/<(use|path|rect|image|line)\b([^>]*)\/>/g)) {
    const attrs = new Map([...m[2].matchAll(/([\w:-]+)="([^"]*)"/g)].map((a) => [a[1], a[2]]));
    const fill = attrs.get("fill") ?? "";
    if (m[1] === "use") {
      const d = defs.get(attrs.get("xlink:href")!.slice(1));
      assert.ok(d !== undefined, `the outline of ${m[0]}`);
      // An outline this reader does not draw (an arc) is compared as the element's text.
      if (/[^MLQCZ\d\s.,-]/.test(d)) out.push(m[0]);
      else out.push(...contours(d, matrixOf(attrs.get("transform") ?? null), fill));
    } else if (m[1] === "path" && !attrs.has("stroke")) out.push(...contours(attrs.get("d")!, matrixOf(attrs.get("transform") ?? null), fill));
    else out.push(m[0]);
  }
  return out;
}

/** Whether two drawings are the same: the same contours and elements in the same order, points within a thousandth of a point. */
function assertSameDrawing(got: (Contour | string)[], want: (Contour | string)[], what = "") {
  assert.equal(got.length, want.length, `${what} number of contours and elements`);
  want.forEach((w, i) => {
    const g = got[i];
    if (typeof w === "string" || typeof g === "string") return assert.equal(g, w, `${what} element ${i}`);
    assert.equal(g.fill, w.fill, `${what} fill of contour ${i}`);
    assert.deepEqual(g.cmds.map((c) => c.c), w.cmds.map((c) => c.c), `${what} commands of contour ${i}`);
    w.cmds.forEach((c, j) => {
      if (c.pts.some((v, n) => !(Math.abs(g.cmds[j].pts[n] - v) < 1e-3))) assert.fail(`${what} contour ${i}, command ${j}: ${g.cmds[j].pts} against ${c.pts}`);
    });
  });
}

const page = (defs: string, body: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="595.2756pt" height="841.8898pt" viewBox="0 0 595.2756 841.8898">\n` +
  `<defs>\n${defs}</defs>\n<rect width="595.2756" height="841.8898" fill="#ffffff"/>\n${body}</svg>\n`;
const use = (id: string, m: string, fill = "#000000") => `<use xlink:href="#${id}" transform="matrix(${m})" fill="${fill}"/>\n`;

const DEFS =
  `<path id="g0-1" d="M100 0L400 0L400 700L100 700ZM200 100L200 600L300 600L300 100Z"/>\n` + // a box with a counter
  `<path id="g0-2" d="M50 -20Q300 -20 300 250Q300 520 50 520C20 400 20 100 50 -20Z"/>\n` + // quadratic and cubic
  `<path id="g0-3" d=""/>\n` + // a space
  `<path id="g1-1" d="M0.25 0L512.5 0L256.125 1341.75Z"/>\n` + // another face, fractional units
  `<path id="g1-2" d="M0 0A10 10 0 0 1 20 0Z"/>\n`; // an arc: not the engine's outline form
const k = "0.00537109375";

describe("compactGlyphs", () => {
  const cases: { name: string; body: string; uses: number; paths: number }[] = [
    { name: "one run of one face", body: use("g0-1", `${k} 0 0 -${k} 72 100`) + use("g0-2", `${k} 0 0 -${k} 74.5 100`) + use("g0-3", `${k} 0 0 -${k} 77 100`) + use("g0-1", `${k} 0 0 -${k} 79.25 100`), uses: 0, paths: 1 },
    { name: "runs split by face, size and fill", body: use("g0-1", `${k} 0 0 -${k} 72 100`) + use("g1-1", `${k} 0 0 -${k} 75 100`) + use("g1-1", `0.01171875 0 0 -0.01171875 80 100`) + use("g1-1", `0.01171875 0 0 -0.01171875 90 100`, "#c00000") + use("g0-2", `${k} 0 0 -${k} 100 120.1234`), uses: 0, paths: 5 },
    { name: "paint order kept around other drawing", body: use("g0-1", `${k} 0 0 -${k} 72 100`) + `<path d="M72 110L300 110" stroke="#000000" stroke-width="0.5"/>\n` + use("g0-2", `${k} 0 0 -${k} 74 100`) + `<image x="10" y="10" width="5" height="5" href="data:image/png;base64,AAAA" preserveAspectRatio="none"/>\n` + use("g0-2", `${k} 0 0 -${k} 76 100`), uses: 0, paths: 3 },
    { name: "uses not in the engine's form kept as they are", body: use("g0-1", `${k} 0 0 -${k} 72 100`) + use("g0-1", `0 ${k} ${k} 0 72 100`) + use("g1-2", `${k} 0 0 -${k} 80 100`) + use("g0-2", `${k} 0 0 ${k} 82 100`) + use("g0-2", `${k} 0 0 -${k} 84 100`), uses: 3, paths: 2 },
    { name: "a glyph far down the page at a large size", body: use("g1-1", `0.0234375 0 0 -0.0234375 523.4567 812.0001`) + use("g1-1", `0.0234375 0 0 -0.0234375 535.1 812.0001`), uses: 0, paths: 1 },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const svg = page(DEFS, c.body);
      const out = compactGlyphs(svg);
      assertSameDrawing(drawn(out), drawn(svg));
      assert.equal((out.match(/<use /g) ?? []).length, c.uses, out);
      assert.equal((out.match(/<path (?!id=)(?![^>]*stroke=)/g) ?? []).length, c.paths, out);
      assert.equal(compactGlyphs(svg), out, "the same page gives the same text");
    });
  }

  test("texts without glyph uses come back unchanged", () => {
    for (const svg of [page("", ""), page(DEFS, ""), "<svg/>", "", page(DEFS, `<use xlink:href="#g0-1" transform="matrix(${k} 0 0 -${k} 72 100)" fill="#000000" opacity="0.5"/>\n`)]) {
      assert.equal(compactGlyphs(svg), svg);
    }
  });
});

describe("relativeOutline", () => {
  const cases: { d: string; want: ReturnType<typeof relativeOutline> }[] = [
    { d: "M100 0L400 0L400 700Z", want: { x: 100, y: 0, rest: "l300 0l0 700z" } },
    { d: "M0 0L10 0L10 10ZM2 2L8 2L8 8Z", want: { x: 0, y: 0, rest: "l10 0l0 10zm2 2l6 0l0 6z" } },
    { d: "M50 -20Q300 -20 300 250C20 400 20 100 50 -20Z", want: { x: 50, y: -20, rest: "q250 0 250 270c-280 150 -280 -150 -250 -270z" } },
    { d: "M0.25 0L512.5 0L256.125 1341.75Z", want: { x: 0.25, y: 0, rest: "l512.25 0l-256.375 1341.75z" } },
    { d: "", want: { x: 0, y: 0, rest: "" } },
    { d: "M0 0A10 10 0 0 1 20 0Z", want: null },
    { d: "L10 0Z", want: null },
    { d: "M0 0L10Z", want: null },
    { d: "M0 0L10 0 junk", want: null },
    { d: "M0 0Lx 1Z", want: null },
  ];
  for (const c of cases) test(JSON.stringify(c.d), () => assert.deepEqual(relativeOutline(c.d), c.want));
});

describe("compactGlyphs on the real layout's pages", { skip: !pageCoreTool() ? "the page-core tool is not built (OV_PAGE_CORE)" : false }, () => {
  let core: PageCore;
  before(() => { core = startPageCore(); });
  after(async () => { await core?.close(); });

  test("the first, a middle and the last page draw the same outlines, places and fills, with few elements", async () => {
    const summary = (await core.call("layout", { toc: null })) as { pages: unknown[] };
    const n = summary.pages.length;
    assert.ok(n > 2);
    for (const i of [0, n >> 1, n - 1]) {
      const svg = (await core.call("page_svg", { page: i })) as string;
      const out = compactGlyphs(svg);
      assertSameDrawing(drawn(out), drawn(svg), `page ${i + 1}:`);
      const uses = (svg.match(/<use /g) ?? []).length, elements = (out.match(/<(use|path) (?!id=)/g) ?? []).length;
      assert.ok(uses > 100 && elements * 5 < uses, `page ${i + 1}: ${uses} uses became ${elements} elements`);
    }
  });
});

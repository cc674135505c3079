// A cheaper form of a typeset page's SVG for the browser to draw. The layout engine writes each glyph
// drawn as a <use> of its outline in <defs>; a browser makes an element (and a copy of the outline) for
// each of the thousands of uses on a page, which makes a page slow to draw. Here each run of consecutive
// uses of one face, at one size and in one fill becomes one <path> holding the run's outlines moved into
// place: the same shapes at the same places, a few hundred elements in place of thousands.
//
// Anything not in the engine's own form (another transform, other attributes, an outline with commands
// other than straight lines, quadratic and cubic curves) is left as it is, so the picture never changes.

/** A glyph's outline in relative commands: where it starts (from the glyph's origin) and the rest. */
interface Outline {
  x: number;
  y: number;
  rest: string;
}

const OUTLINE = /<path id="(g\d+-\d+)" d="([^"]*)"\/>/g;
const ARGS: Record<string, number> = { M: 2, L: 2, Q: 4, C: 6, Z: 0 };

/** A number as the engine writes them: at most four decimals, no trailing zeros, no "-0". */
function num(v: number): string {
  const r = Math.round(v * 10000) / 10000;
  return String(r === 0 ? 0 : r);
}

/** A glyph's place in font units: two decimals (a ten-thousandth of a point at text sizes). */
function origin(v: number): string {
  const r = Math.round(v * 100) / 100;
  return String(r === 0 ? 0 : r);
}

/** An outline's absolute path data in relative commands, or null when it holds anything else. */
export function relativeOutline(d: string): Outline | null {
  const n = d.length;
  let i = 0, cx = 0, cy = 0, sx = 0, sy = 0;
  let start: [number, number] | null = null;
  const out: string[] = [];
  const skip = () => {
    for (let c = d.charCodeAt(i); c === 32 || c === 10 || c === 13 || c === 9 || c === 44; c = d.charCodeAt(++i));
  };
  const nums: number[] = [];
  for (skip(); i < n; skip()) {
    const c = d[i++];
    const count = ARGS[c];
    if (count === undefined) return null;
    nums.length = 0;
    for (let k = 0; k < count; k++) {
      skip();
      const from = i;
      for (let ch = d.charCodeAt(i); (ch >= 48 && ch <= 57) || ch === 46 || ch === 45 || ch === 43 || ch === 101 || ch === 69; ch = d.charCodeAt(++i));
      const v = from === i ? NaN : Number(d.slice(from, i));
      if (!Number.isFinite(v)) return null;
      nums.push(v);
    }
    if (c === "Z") {
      out.push("z");
      cx = sx;
      cy = sy;
      continue;
    }
    if (!start && c !== "M") return null;
    let rel = "";
    for (let k = 0; k < count; k++) rel += (k ? " " : "") + num(nums[k] - (k % 2 ? cy : cx));
    if (c === "M") {
      sx = nums[0];
      sy = nums[1];
      if (!start) start = [sx, sy];
      else out.push(`m${rel}`);
    } else out.push(c.toLowerCase() + rel);
    cx = nums[count - 2];
    cy = nums[count - 1];
  }
  if (!start) return out.length ? null : { x: 0, y: 0, rest: "" };
  return { x: start[0], y: start[1], rest: out.join("") };
}

/** Outlines by their path data: the same glyphs come back on page after page. */
const known = new Map<string, Outline | null>();

function outlineOf(d: string): Outline | null {
  let o = known.get(d);
  if (o === undefined) {
    if (known.size > 4000) known.clear();
    o = relativeOutline(d);
    known.set(d, o);
  }
  return o;
}

const USE_OPEN = '<use xlink:href="#';
const MATRIX = '" transform="matrix(';
const FILL = ')" fill="';
const FILL_COLOUR = /^#[0-9a-fA-F]{3,8}$/;

/** A glyph use in the engine's form at `lt`: its face, outline id, matrix, fill and end; else null. */
function useAt(svg: string, lt: number): { face: string; id: string; m: string[]; fill: string; end: number } | null {
  if (!svg.startsWith(USE_OPEN, lt)) return null;
  const idFrom = lt + USE_OPEN.length;
  const idTo = svg.indexOf('"', idFrom);
  if (idTo < 0 || !svg.startsWith(MATRIX, idTo)) return null;
  const mFrom = idTo + MATRIX.length;
  const mTo = svg.indexOf(FILL, mFrom);
  if (mTo < 0 || mTo - mFrom > 200) return null;
  const fFrom = mTo + FILL.length;
  const fTo = svg.indexOf('"/>', fFrom);
  if (fTo < 0 || fTo - fFrom > 9) return null;
  const id = svg.slice(idFrom, idTo), fill = svg.slice(fFrom, fTo);
  const dash = id.indexOf("-");
  if (id[0] !== "g" || dash < 2 || !FILL_COLOUR.test(fill)) return null;
  return { face: id.slice(1, dash), id, m: svg.slice(mFrom, mTo).split(" "), fill, end: fTo + 3 };
}

/**
 * The page's SVG with runs of glyph uses merged into paths (see above). Text not in the engine's form
 * comes back unchanged.
 */
export function compactGlyphs(svg: string): string {
  const outlines = new Map<string, Outline | null>();
  OUTLINE.lastIndex = 0;
  for (let m = OUTLINE.exec(svg); m; m = OUTLINE.exec(svg)) outlines.set(m[1], outlineOf(m[2]));
  if (!outlines.size) return svg;
  const first = svg.indexOf("<use ");
  if (first < 0) return svg;
  const out: string[] = [svg.slice(0, first)];
  let at = first;
  // The run being gathered: its face, scale and fill, its opening and its path data.
  let face = "", scale = "", fill = "", open = "", data: string[] = [];
  const flush = () => {
    if (data.length) out.push(`${open} d="${data.join("")}"/>`);
    face = scale = fill = "";
    data = [];
  };
  while (at < svg.length) {
    const lt = svg.indexOf("<", at);
    if (lt < 0) break;
    const use = useAt(svg, lt);
    const outline = use ? outlines.get(use.id) : undefined;
    const m = use?.m;
    const k = m && m.length === 6 && m[1] === "0" && m[2] === "0" ? Number(m[0]) : NaN;
    if (!use || !outline || !(k > 0) || Number(m![3]) !== -k) {
      // Not a glyph use in the engine's form: the run ends, and the text is kept as it stands.
      flush();
      const end = use ? use.end : svg.indexOf(">", lt) + 1 || svg.length;
      out.push(svg.slice(at, end));
      at = end;
      continue;
    }
    const x = Number(m![4]), y = Number(m![5]);
    if (!Number.isFinite(x) || !Number.isFinite(y)) {
      flush();
      out.push(svg.slice(at, use.end));
      at = use.end;
      continue;
    }
    if (use.face !== face || m![0] !== scale || use.fill !== fill) {
      flush();
      face = use.face;
      scale = m![0];
      fill = use.fill;
      open = `<path transform="matrix(${m![0]} 0 0 ${m![3]} 0 0)" fill="${use.fill}"`;
    }
    // The glyph's origin in the run's units (font units at the run's scale, y up).
    if (outline.rest) data.push(`M${origin(x / k + outline.x)} ${origin(-y / k + outline.y)}${outline.rest}`);
    at = use.end;
    // White space between uses of one run is dropped; elsewhere it is kept.
    let next = at;
    while (next < svg.length && (svg[next] === "\n" || svg[next] === " ")) next++;
    if (svg.startsWith("<use ", next)) at = next;
  }
  flush();
  out.push(svg.slice(at));
  return out.join("");
}

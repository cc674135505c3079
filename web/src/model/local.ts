// A paragraph's (or clause's) own formatting over its style, as the page keeps, merges and draws it.

export const LOCAL_KEYS = [
  "align", "indent_left_tw", "indent_right_tw", "indent_first_tw",
  "space_before_tw", "space_after_tw", "keep_with_next", "page_break_before",
] as const;

export type LocalKey = (typeof LOCAL_KEYS)[number];
export type Align = "left" | "center" | "right" | "justify";

export interface Local {
  align?: Align;
  indent_left_tw?: number;
  indent_right_tw?: number;
  indent_first_tw?: number;
  space_before_tw?: number;
  space_after_tw?: number;
  keep_with_next?: boolean;
  page_break_before?: boolean;
}

/** Per field: a value, or null meaning back to the style's. */
export type LocalChange = { [K in LocalKey]?: Local[K] | null };

const KEY_SET: ReadonlySet<string> = new Set(LOCAL_KEYS);

/** The record with the change applied; null when no field is left. Unknown fields are dropped. */
export function mergeLocal(current: unknown, change: LocalChange): Local | null {
  const out: { [k: string]: unknown } = {};
  if (typeof current === "object" && current !== null && !Array.isArray(current)) {
    for (const [k, v] of Object.entries(current)) if (KEY_SET.has(k)) out[k] = v;
  }
  for (const key of LOCAL_KEYS) {
    if (!(key in change)) continue;
    const v = change[key];
    if (v === null || v === undefined) delete out[key];
    else out[key] = v;
  }
  // Field order follows LOCAL_KEYS so equal records serialise alike.
  const ordered: { [k: string]: unknown } = {};
  for (const key of LOCAL_KEYS) if (key in out) ordered[key] = out[key];
  return Object.keys(ordered).length ? (ordered as Local) : null;
}

/** Twips as draft-view em: the A4 sheet (21 cm) is drawn 47.5em wide. */
export function twipsToEm(tw: number): string {
  const em = (tw * 47.5) / ((21 / 2.54) * 1440);
  const rounded = Math.round(em * 1000) / 1000;
  return `${Object.is(rounded, -0) ? 0 : rounded}em`;
}

const CSS_LENGTHS: [LocalKey, string][] = [
  ["indent_left_tw", "margin-left"],
  ["indent_right_tw", "margin-right"],
  ["indent_first_tw", "text-indent"],
  ["space_before_tw", "margin-top"],
  ["space_after_tw", "margin-bottom"],
];

/** The record as CSS for the draft view, or null when it gives none. */
export function localCss(local: unknown): string | null {
  if (typeof local !== "object" || local === null) return null;
  const rec = local as { [k: string]: unknown };
  const parts: string[] = [];
  if (typeof rec.align === "string" && /^(left|center|right|justify)$/.test(rec.align)) parts.push(`text-align: ${rec.align}`);
  for (const [key, prop] of CSS_LENGTHS) {
    const v = rec[key];
    if (typeof v === "number" && Number.isFinite(v)) parts.push(`${prop}: ${twipsToEm(v)}`);
  }
  return parts.length ? parts.join("; ") : null;
}

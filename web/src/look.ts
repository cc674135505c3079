// The document's own look mirrored onto the draft, so that a document made from a PDF or a Word template
// looks like its source while it is edited, and a default document is left alone.
import type { CrdtDoc } from "./model/crdt-api";

export interface DraftLook {
  /** The font family list, or null to keep the style sheet's. */
  fontFamily: string | null;
  textAlign: string | null;
  /** The draft's largest width, or null to keep the style sheet's. */
  maxWidth: string | null;
  /** The custom property `--margin`, or null to remove it. */
  margin: string | null;
}

const A4_WIDTH_TW = 11906;
const MARGIN_TW = 1418;
const NEAR_TW = 80;

function field(v: unknown, key: string): unknown {
  if (!v || typeof v !== "object") return undefined;
  const m = v as { get?: (k: string) => unknown };
  if (typeof m.get === "function") return m.get(key);
  return (v as { [k: string]: unknown })[key];
}

function positive(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function fontList(font: string): string {
  const lower = font.toLowerCase();
  const quoted = `"${font.replace(/["\\]/g, "")}"`;
  if (["sans", "carlito", "helvetica", "arial", "calibri"].some((w) => lower.includes(w))) return `${quoted}, "Helvetica Neue", Arial, sans-serif`;
  if (lower.includes("mono") || lower.includes("courier")) return `${quoted}, monospace`;
  return `${quoted}, Georgia, serif`;
}

/**
 * What the draft takes from the replica's "styles" body entry (font, alignment) and the house style's page
 * setup (width, left margin). Any value it cannot read leaves the style sheet's.
 */
export function draftLook(body: unknown, houseDef: unknown): DraftLook {
  const look: DraftLook = { fontFamily: null, textAlign: null, maxWidth: null, margin: null };
  try {
    const font = field(body, "font");
    if (typeof font === "string" && font.trim() && font.replace(/["\\]/g, "").trim()) look.fontFamily = fontList(font.trim());
    const align = field(body, "align");
    if (typeof align === "string" && ["justify", "left", "center", "right"].includes(align)) look.textAlign = align;
  } catch {
    // A damaged style leaves the style sheet's typography.
  }
  try {
    if (typeof houseDef === "string" && houseDef) {
      const house = JSON.parse(houseDef) as unknown;
      const setup = field(house, "setup");
      const width = positive(field(setup, "width_tw"));
      if (width !== null && Math.abs(width - A4_WIDTH_TW) > NEAR_TW) look.maxWidth = `${clamp((47.5 * width) / A4_WIDTH_TW, 36, 72).toFixed(2)}em`;
      const left = positive(field(setup, "left_tw"));
      if (left !== null && Math.abs(left - MARGIN_TW) > NEAR_TW) look.margin = `${clamp((5.65 * left) / MARGIN_TW, 2.5, 8.5).toFixed(2)}em`;
    }
  } catch {
    // A damaged house style leaves the page's proportions.
  }
  return look;
}

/** Reads the replica's look and puts it on the draft, once. */
export function applyDocStyles(replica: CrdtDoc | null, draft: HTMLElement): DraftLook {
  let body: unknown = undefined, def: unknown = undefined;
  try {
    if (replica) {
      body = field(replica.getMap("styles"), "body");
      def = field(replica.getMap("house"), "def");
    }
  } catch {
    // Nothing readable: the style sheet's look.
  }
  const look = draftLook(body, def);
  if (look.fontFamily) draft.style.fontFamily = look.fontFamily;
  if (look.textAlign) draft.style.textAlign = look.textAlign;
  if (look.maxWidth) draft.style.maxWidth = look.maxWidth;
  if (look.margin) draft.style.setProperty("--margin", look.margin);
  else draft.style.removeProperty("--margin");
  return look;
}

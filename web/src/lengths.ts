// Lengths as people type them in a dialog ("1.25 cm", "0.5 in", "6 pt"), to and from twips.

export type Unit = "cm" | "in";
export type LengthUnit = "cm" | "mm" | "in" | '"' | "pt";

const TWIPS: { [u in LengthUnit]: number } = { cm: 1440 / 2.54, mm: 144 / 2.54, in: 1440, '"': 1440, pt: 20 };

function defaultLocale(): string {
  const nav = (globalThis as { navigator?: { language?: string } }).navigator;
  return nav?.language || "en-GB";
}

/** Inches where Word uses them by default (US, LR, MM), centimetres everywhere else. */
export function indentUnit(locale: string = defaultLocale()): Unit {
  const m = /[-_]([A-Za-z]{2})/.exec(locale);
  const region = m ? m[1].toUpperCase() : "";
  return region === "US" || region === "LR" || region === "MM" ? "in" : "cm";
}

const LENGTH_RE = /^(-?(?:\d+(?:\.\d+)?|\.\d+)) *(cm|mm|in|"|pt)?$/;

/** Whole twips; null for an empty text; NaN for anything that is not a length. */
export function parseLength(text: string, unit: "cm" | "in" | "pt"): number | null {
  const t = text.trim().toLowerCase().replace(",", ".");
  if (!t) return null;
  const m = LENGTH_RE.exec(t);
  if (!m) return NaN;
  const u = (m[2] as LengthUnit | undefined) ?? unit;
  // Halves round upward (toward positive infinity).
  return Math.floor(Number(m[1]) * TWIPS[u] + 0.5);
}

/** The text a field shows for a length: "1.25 cm", "0.5 in", "6 pt". */
export function showLength(twips: number, unit: "cm" | "in" | "pt"): string {
  const v = twips / TWIPS[unit];
  const places = unit === "pt" ? 10 : 100;
  const r = Math.round(v * places) / places;
  return `${Object.is(r, -0) ? 0 : r} ${unit}`;
}

// Return triage: sorts changes by what they do to money, time and risk, by fixed rules over their words
// in English and German, and reads out every figure that differs (the ledger) and every qualifier that
// shifts (the lens). Pure functions; nothing is guessed.

export type Bucket = "alert" | "money" | "qualifier" | "other" | "cosmetic";
export const BUCKETS: readonly { id: Bucket; name: string; hint: string }[] = [
  { id: "alert", name: "Red alerts", hint: "Made with tracking off, inside a locked clause, reopening a settled point, or changing a definition" },
  { id: "money", name: "Money and dates", hint: "An amount, a percentage, a date or a period that differs" },
  { id: "qualifier", name: "Qualifiers and obligations", hint: "An obligation or a standard that shifts: shall or may, efforts, materiality, knowledge, a “not”" },
  { id: "other", name: "Other wording", hint: "Words changed in other ways" },
  { id: "cosmetic", name: "Cosmetic", hint: "Formatting, styles, quotes, dashes and spaces only" },
];

export type Line = "obligation" | "efforts" | "materiality" | "knowledge" | "discretion" | "time" | "liability" | "negation";
export const LINES: readonly Line[] = ["obligation", "efforts", "materiality", "knowledge", "discretion", "time", "liability", "negation"];
export const LINE_NAMES: { readonly [l in Line]: string } = {
  obligation: "Obligation", efforts: "Efforts", materiality: "Materiality", knowledge: "Knowledge",
  discretion: "Discretion and reasonableness", time: "Time", liability: "Liability", negation: "Negation",
};

export type FigureKind = "amount" | "percent" | "date" | "period" | "number";
export const FIGURE_KINDS: readonly FigureKind[] = ["amount", "percent", "date", "period", "number"];
export const FIGURE_LABELS: { readonly [k in FigureKind]: string } = { amount: "Amount", percent: "Percentage", date: "Date", period: "Period", number: "Number" };

export interface Figure {
  kind: FigureKind;
  text: string;
  at: number;
}
export interface Qualifier {
  line: Line;
  text: string;
  at: number;
}
export interface Shift<K> {
  key: K;
  gone: string[];
  come: string[];
}
export interface Sorted {
  bucket: Bucket;
  why: string[];
  what: string[];
}
export interface Around {
  before: string;
  after: string;
}
/** The parts of a change the triage reads. */
export interface ChangeIn {
  id: string;
  kind: string;
  context?: string;
  untracked?: boolean;
  old?: { text?: unknown } | null;
  new?: { text?: unknown } | null;
}
export interface TriageContext {
  reach?: readonly { change: string; term: string; deleted?: boolean }[];
  reopened?: readonly { change: string }[];
  locks?: readonly { changes?: readonly string[] }[];
  around?: (change: ChangeIn) => Around | null;
}
export interface LedgerRow {
  change: string;
  context: string;
  kind: FigureKind;
  before: string;
  after: string;
}
export interface LensRow {
  change: string;
  context: string;
  line: Line;
  gone: string[];
  come: string[];
}

// ---- patterns ------------------------------------------------------------------------------------------------

const W = "[\\p{L}\\p{N}_]";
const START = `(?<!${W})`;
const END = `(?!${W})`;
const NUM = "(?:\\d{1,3}(?:[,'’.\\u00A0\\u202F]\\d{3})+(?:[.,]\\d+)?|\\d+(?:[.,]\\d+)?)";
const CURRENCY = "(?:US\\$|\\$|€|£|CHF|USD|EUR|GBP|Fr\\.)";
const SCALE = `(?:Mio\\.|Mrd\\.|(?:Millionen|Milliarden|million|billion|thousand|Mio|Mrd|[mkMK])${END})`;
const AMOUNT = `${CURRENCY} ?${NUM}(?: ?${SCALE})?|${NUM}(?: ?${SCALE})? ?${CURRENCY}`;
const PERCENT = `${NUM} ?(?:%|per ?cent|Prozent)`;
const EN_MONTHS = "January|February|March|April|May|June|July|August|September|October|November|December|Sept|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Oct|Nov|Dec";
const DE_MONTHS = "Januar|Jänner|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember";
const DATE = `${START}(?:\\d{1,2}\\.?\\s+(?:${EN_MONTHS}|${DE_MONTHS})\\s+\\d{4}|(?:${EN_MONTHS})\\s+\\d{1,2},?\\s+\\d{4}|\\d{4}-\\d{2}-\\d{2}|\\d{1,2}\\.\\d{1,2}\\.\\d{4})${END}`;
const EN_WORDS = "forty-five|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fourteen|fifteen|twenty|thirty|forty|sixty|ninety|hundred";
const DE_WORDS = "einem|einen|einer|eine|ein|zwei|drei|vier|fünf|sechs|sieben|acht|neun|zehn|elf|zwölf|vierzehn|fünfzehn|zwanzig|dreissig|dreißig|vierzig|sechzig|neunzig|hundert";
const NUMBER_WORD = `(?:${EN_WORDS}|${DE_WORDS})`;
const COUNT = `(?:${NUMBER_WORD}\\s+\\(\\d+\\)|\\d+|${NUMBER_WORD})`;
const UNIT = "(?:business\\s+days?|calendar\\s+days?|days?|weeks?|months?|years?|bankwerktagen?|arbeitstagen?|werktagen?|tagen?|wochen|monaten?|jahren?|tag|woche|monat|jahr)";
const PERIOD = `${START}${COUNT}\\s+${UNIT}${END}`;
const NUMBER = `(?<![\\p{L}\\p{N}_.])${NUM}(?![\\p{L}\\p{N}_%])`;
const REFERENCE = /(?:section|clause|article|art\.|ziffer|ziff\.|schedule|annex|anhang|§)\s*$/u;

/**
 * Patterns read without regard to case run on the text in lower case with lower-case patterns: the
 * case-insensitive form of patterns this size takes the regular expression engine long to compile. A text
 * whose lower case is not of the same length (so its places would differ) is read with the
 * case-insensitive form, made the first time it is needed.
 */
function caseless(source: string): { low: RegExp; any: () => RegExp } {
  const low = new RegExp(source.toLowerCase().replace(/\\p\{l\}/g, "\\p{L}").replace(/\\p\{n\}/g, "\\p{N}").replace(/\\p\{m\}/g, "\\p{M}"), "gu");
  let any: RegExp | null = null;
  return { low, any: () => (any ??= new RegExp(source, "giu")) };
}

/** A text and its lower case, when that keeps every place. */
function lowered(text: string): string | null {
  const low = text.toLowerCase();
  return low.length === text.length ? low : null;
}

/** The matches of a caseless pattern in a text, as written in the text. */
function caselessMatches(p: { low: RegExp; any: () => RegExp }, text: string, low: string | null): { at: number; text: string }[] {
  const re = low === null ? p.any() : p.low;
  re.lastIndex = 0;
  return [...(low ?? text).matchAll(re)].map((m) => ({ at: m.index ?? 0, text: text.slice(m.index ?? 0, (m.index ?? 0) + m[0].length) }));
}

const PERIOD_PATTERN = caseless(PERIOD);
const PERIOD_UNIT = /day|week|month|year|tag|woche|monat|jahr/u;
const FIGURE_PATTERNS: readonly [FigureKind, RegExp | null][] = [
  ["amount", new RegExp(AMOUNT, "gu")],
  ["percent", new RegExp(PERCENT, "gu")],
  ["date", new RegExp(DATE, "gu")],
  ["period", null],
  ["number", new RegExp(NUMBER, "gu")],
];

const single = (s: string) => s.replace(/\s+/gu, " ").trim();

/** The figures of a text, in order: each part of the text counts once, for the first pattern that takes it. */
export function figures(text: string): Figure[] {
  const taken: [number, number][] = [];
  const out: Figure[] = [];
  const free = (a: number, b: number) => taken.every(([x, y]) => b <= x || a >= y);
  const low = lowered(text);
  // Every figure but a period in words holds a digit.
  const digits = /\d/u.test(text);
  for (const [kind, re] of FIGURE_PATTERNS) {
    if (!digits && kind !== "period") continue;
    if (!digits && !PERIOD_UNIT.test(low ?? text.toLowerCase())) continue;
    let found: { at: number; text: string }[];
    if (re) {
      re.lastIndex = 0;
      found = [...text.matchAll(re)].map((m) => ({ at: m.index ?? 0, text: m[0] }));
    } else found = caselessMatches(PERIOD_PATTERN, text, low);
    for (const m of found) {
      const a = m.at, b = a + m.text.length;
      if (!free(a, b)) continue;
      if (kind === "number" && REFERENCE.test(text.slice(Math.max(0, a - 12), a).toLowerCase())) continue;
      taken.push([a, b]);
      out.push({ kind, text: single(m.text), at: a });
    }
  }
  return out.sort((x, y) => x.at - y.at);
}

const word = (w: string) => w.replace(/ /g, "\\s+");
const ENDINGS = "(?:e|en|er|em|es)?";
const QUALIFIER_WORDS: { readonly [l in Line]: readonly string[] } = {
  obligation: ["shall not", "shall", "will not", "will", "must not", "must", "may not", "may(?!\\s+\\d)", "is entitled to", "is required to", "agrees to",
    "undertakes to", "has the right to", "muss", "müssen", "soll", "sollen", "kann", "können", "darf", "dürfen", "ist berechtigt", "ist verpflichtet",
    "verpflichtet sich"],
  efforts: ["best efforts", "best endeavours", "best endeavors", "reasonable best efforts", "commercially reasonable efforts", "reasonable efforts",
    "reasonable endeavours", "reasonable endeavors", "all reasonable efforts", "good faith", "nach besten Kräften", "alle zumutbaren Anstrengungen",
    "zumutbare Anstrengungen", "nach Treu und Glauben"],
  materiality: ["Material Adverse Effect", "materially", "material", "in all material respects", `wesentlich${ENDINGS}`, "in jeder wesentlichen Hinsicht"],
  knowledge: ["actual or constructive knowledge", "actual knowledge", "constructive knowledge", "deemed knowledge", "Kenntnis oder Kennenmüssen",
    "to the Knowledge of", "to the best of the Knowledge of", "Knowledge of the [\\p{L}\\p{N}_'’-]+", "to the knowledge of", "after due inquiry",
    "nach Wissen", "nach bestem Wissen", "Kenntnis"],
  discretion: ["sole and absolute discretion", "sole discretion", "absolute discretion", "reasonable discretion",
    "not (?:to be )?unreasonably (?:withheld|delayed|conditioned)(?:, conditioned or delayed| or delayed)?", "reasonably", "reasonable",
    "freies Ermessen", "billiges Ermessen", "nach eigenem Ermessen", "nicht unbillig verweigert", `angemessen${ENDINGS}`],
  time: ["promptly", "immediately", "forthwith", "without undue delay", "as soon as practicable", "as soon as reasonably practicable", "unverzüglich",
    "sofort", "umgehend", "ohne schuldhaftes Zögern"],
  liability: ["indemnify", "indemnification", "hold harmless", "exclusive remedy", "sole remedy", "gross negligence", "wilful misconduct",
    "willful misconduct", "fraud", "consequential", "joint and several", "jointly and severally", "schadlos halten", "Grobfahrlässigkeit",
    "grobe Fahrlässigkeit", "Vorsatz", "solidarisch"],
  negation: ["not", "no", "never", "nor", "without", "unless", "except", "nicht", `kein${ENDINGS}`, "nie", "ohne", "ausser", "außer", "sofern nicht"],
};
const QUALIFIER_PATTERNS: readonly [Line, ReturnType<typeof caseless>][] = LINES.map((l) =>
  [l, caseless(`${START}(?:${QUALIFIER_WORDS[l].map(word).join("|")})${END}`)]);

/**
 * The first word of each of a line's phrases (a stem where endings follow it): a line none of whose first
 * words is among a text's words cannot match, so its pattern is not run.
 */
const FIRST_WORDS = new Map<Line, { words: ReadonlySet<string>; stems: readonly string[] }>();
for (const l of LINES) {
  const words = new Set<string>(), stems: string[] = [];
  for (const phrase of QUALIFIER_WORDS[l]) {
    const m = /^[\p{L}]+/u.exec(phrase.toLowerCase())!;
    if (phrase.slice(m[0].length).startsWith("(?:")) stems.push(m[0]);
    else words.add(m[0]);
  }
  FIRST_WORDS.set(l, { words, stems });
}

function mayHold(line: Line, words: readonly string[]): boolean {
  const f = FIRST_WORDS.get(line)!;
  return words.some((w) => f.words.has(w) || f.stems.some((s) => w.startsWith(s)));
}

/** The qualifiers of a text, line by line in the fixed order; each part of the text counts for one line only. */
export function qualifiersIn(text: string): Qualifier[] {
  let rest = text;
  let low = lowered(text);
  const out: Qualifier[] = [];
  const words = (low ?? text.toLowerCase()).match(/[\p{L}\p{N}_]+/gu) ?? [];
  for (const [line, re] of QUALIFIER_PATTERNS) {
    if (!mayHold(line, words)) continue;
    const found = caselessMatches(re, rest, low);
    for (const m of found) out.push({ line, text: single(m.text), at: m.at });
    for (const m of found) {
      const blank = (s: string) => s.slice(0, m.at) + " ".repeat(m.text.length) + s.slice(m.at + m.text.length);
      rest = blank(rest);
      if (low !== null) low = blank(low);
    }
  }
  return out;
}

/** The entries of `a` left after each entry of `b` cancelled at most one equal entry (case aside). */
export function without(a: readonly string[], b: readonly string[]): string[] {
  if (!a.length) return [];
  if (!b.length) return [...a];
  const left = new Map<string, number>();
  for (const x of b) left.set(x.toLowerCase(), (left.get(x.toLowerCase()) ?? 0) + 1);
  const out: string[] = [];
  for (const x of a) {
    const k = x.toLowerCase(), n = left.get(k) ?? 0;
    if (n > 0) left.set(k, n - 1);
    else out.push(x);
  }
  return out;
}

/** The texts found, by their key (a line or a figure kind), in the order found. */
function byKey<T extends { text: string }, K extends string>(found: readonly T[], keyOf: (x: T) => K): Map<K, string[]> {
  const out = new Map<K, string[]>();
  for (const x of found) {
    const k = keyOf(x);
    const list = out.get(k);
    if (list) list.push(x.text);
    else out.set(k, [x.text]);
  }
  return out;
}

/** Gone and come per key, in the keys' order; keys with neither are left out. */
function shiftsOf<K extends string>(keys: readonly K[], b: Map<K, string[]>, a: Map<K, string[]>): Shift<K>[] {
  const out: Shift<K>[] = [];
  if (!b.size && !a.size) return out;
  for (const key of keys) {
    const bt = b.get(key) ?? [], at = a.get(key) ?? [];
    if (!bt.length && !at.length) continue;
    const gone = without(bt, at), come = without(at, bt);
    if (gone.length || come.length) out.push({ key, gone, come });
  }
  return out;
}

/** The qualifiers gone and come from one text to another, by line; lines with neither are left out. */
export function shifts(before: string, after: string): Shift<Line>[] {
  const line = (q: Qualifier) => q.line;
  return shiftsOf(LINES, byKey(qualifiersOf(before), line), byKey(qualifiersOf(after), line));
}

/** The figures gone and come, by kind; kinds with neither are left out. */
export function figureShifts(before: string, after: string): Shift<FigureKind>[] {
  const kind = (f: Figure) => f.kind;
  return shiftsOf(FIGURE_KINDS, byKey(figuresOf(before), kind), byKey(figuresOf(after), kind));
}

/**
 * The figures and qualifiers of texts already read: the Changes tab sorts the same comparison again after
 * every decision, and the ledger and the lens read the same texts as the triage. Kept for a bounded number
 * of texts; the results are shared, so they are read only.
 */
const KEEP_TEXTS = 8000;
const figuresKept = new Map<string, readonly Figure[]>();
const qualifiersKept = new Map<string, readonly Qualifier[]>();
function kept<T>(store: Map<string, readonly T[]>, text: string, read: (t: string) => T[]): readonly T[] {
  let got = store.get(text);
  if (got === undefined) {
    got = read(text);
    if (store.size >= KEEP_TEXTS) store.clear();
    store.set(text, got);
  }
  return got;
}
const figuresOf = (text: string) => kept(figuresKept, text, figures);
const qualifiersOf = (text: string) => kept(qualifiersKept, text, qualifiersIn);

/** "a, b → c": a side without texts reads "nothing". */
export function arrow(s: { gone: readonly string[]; come: readonly string[] }): string {
  const side = (x: readonly string[]) => (x.length ? x.join(", ") : "nothing");
  return `${side(s.gone)} → ${side(s.come)}`;
}

// ---- the two sides of a change --------------------------------------------------------------------------------

const textOf = (side: { text?: unknown } | null | undefined) => (side && typeof side.text === "string" ? side.text : "");

/**
 * The unchanged words around a change, the same on both sides: the last 40 characters before and the first 40
 * after, a word cut short at the cut dropped (a text that is whole keeps all of its words).
 */
export function leadAndTail(around: Around): { lead: string; tail: string } {
  let lead = around.before, tail = around.after;
  if (lead.length > 40) {
    lead = lead.slice(-40);
    const ws = lead.search(/\s/u);
    lead = ws < 0 ? "" : lead.slice(ws + 1);
  }
  if (tail.length > 40) {
    tail = tail.slice(0, 40);
    const m = /\s(?!.*\s)/su.exec(tail);
    tail = m ? tail.slice(0, m.index) : "";
  }
  return { lead, tail };
}

/** The old and new texts of a change, with the words around it when they are known. */
export function sidesOf(change: ChangeIn, around?: Around | null): { before: string; after: string } {
  const before = textOf(change.old), after = textOf(change.new);
  if (!around) return { before, after };
  const { lead, tail } = leadAndTail(around);
  return { before: lead + before + tail, after: lead + after + tail };
}

const WORDING: ReadonlySet<string> = new Set(["text", "insert", "delete"]);

/** Reads quotes, dashes and spaces alike. */
export function plain(s: string): string {
  return s.replace(/[“”„«»‹›]/gu, '"').replace(/[‘’‚`]/gu, "'").replace(/[\u2010-\u2014]/gu, "-")
    .replace(/[\s\u00A0\u202F]+/gu, " ").trim();
}

/** Sorts each change into its bucket; the result by change id. */
export function triage(changes: readonly ChangeIn[], ctx: TriageContext = {}): Map<string, Sorted> {
  const reach = new Map<string, { term: string; deleted?: boolean }[]>();
  for (const r of ctx.reach ?? []) if (r && typeof r.change === "string") reach.set(r.change, [...(reach.get(r.change) ?? []), r]);
  const reopened = new Set((ctx.reopened ?? []).map((r) => r?.change));
  const locked = new Set((ctx.locks ?? []).flatMap((l) => (Array.isArray(l?.changes) ? l.changes : [])));
  const out = new Map<string, Sorted>();
  for (const c of changes) {
    const wording = WORDING.has(c.kind);
    const { before, after } = wording ? sidesOf(c, ctx.around?.(c) ?? null) : { before: "", after: "" };
    const figs = wording ? figureShifts(before, after) : [];
    const quals = wording ? shifts(before, after) : [];
    const what = [...figs.map(arrow), ...quals.map(arrow)];
    const alerts: string[] = [];
    if (c.untracked) alerts.push("made with tracking off");
    if (locked.has(c.id)) alerts.push("breaks a lock");
    if (reopened.has(c.id)) alerts.push("reopens a settled point");
    for (const r of reach.get(c.id) ?? []) alerts.push(`${r.deleted ? "deletes" : "changes"} the definition of “${r.term}”`);
    let sorted: Sorted;
    if (alerts.length) sorted = { bucket: "alert", why: alerts, what };
    else if (c.kind === "format") sorted = { bucket: "cosmetic", why: ["formatting"], what };
    else if (c.kind === "style") sorted = { bucket: "cosmetic", why: ["style"], what };
    else if (c.kind === "move") sorted = { bucket: "other", why: ["moved"], what };
    else if (figs.length) sorted = { bucket: "money", why: figs.map(arrow), what };
    else if (quals.length) sorted = { bucket: "qualifier", why: quals.map(arrow), what };
    else if (c.kind === "text" && textOf(c.old) !== "" && textOf(c.new) !== "" && plain(textOf(c.old)) === plain(textOf(c.new)))
      sorted = { bucket: "cosmetic", why: ["quotes, dashes or spaces"], what };
    else sorted = { bucket: "other", why: [], what };
    out.set(c.id, sorted);
  }
  return out;
}

const readable = (c: ChangeIn) => WORDING.has(c.kind);
const contextOf = (c: ChangeIn) => (typeof c.context === "string" ? c.context : "");

/** Every figure that differs: gone and come paired in order, what is left over added or taken out. */
export function ledger(changes: readonly ChangeIn[], around?: (c: ChangeIn) => Around | null): LedgerRow[] {
  const out: LedgerRow[] = [];
  for (const c of changes) {
    if (!readable(c)) continue;
    const { before, after } = sidesOf(c, around?.(c) ?? null);
    for (const s of figureShifts(before, after)) {
      for (let i = 0; i < Math.max(s.gone.length, s.come.length); i++)
        out.push({ change: c.id, context: contextOf(c), kind: s.key, before: s.gone[i] ?? "", after: s.come[i] ?? "" });
    }
  }
  return out;
}

/** Every qualifier line that shifts, one row per change and line. */
export function lens(changes: readonly ChangeIn[], around?: (c: ChangeIn) => Around | null): LensRow[] {
  const out: LensRow[] = [];
  for (const c of changes) {
    if (!readable(c)) continue;
    const { before, after } = sidesOf(c, around?.(c) ?? null);
    for (const s of shifts(before, after)) out.push({ change: c.id, context: contextOf(c), line: s.key, gone: s.gone, come: s.come });
  }
  return out;
}

// The running header and footer as the page keeps them in its replica (the root map "page"): only what
// differs from the default is stored, and entries this module does not know (a newer version's) are left
// alone.
import type { CrdtDoc } from "./model/crdt-api";

export const PAGE_MAP = "page";
export const PAGE_NUMBER = "{page}";
export const PAGE_COUNT = "{pages}";
export const PARTS = ["left", "center", "right"] as const;
export type Part = (typeof PARTS)[number];

export interface Line {
  left: string;
  center: string;
  right: string;
}
export interface Pair {
  header: Line;
  footer: Line;
}
export interface Page {
  all: Pair;
  first: Pair | null;
}

const ROWS = ["header", "footer"] as const;
const emptyLine = (): Line => ({ left: "", center: "", right: "" });
const emptyPair = (): Pair => ({ header: emptyLine(), footer: emptyLine() });

/** No header; the page number in the footer's centre; the first page like the others. */
export function defaultPage(): Page {
  return { all: { header: emptyLine(), footer: { left: "", center: PAGE_NUMBER, right: "" } }, first: null };
}

/** A key this module owns: "first", or (optionally "first.") "header" or "footer", ".", a part. */
const OWNED = /^(?:first|(?:first\.)?(?:header|footer)\.(?:left|center|right))$/;

/** The entries to store for a page: the parts that differ from the default; the first page's own, when it has them. */
export function entries(page: Page): Map<string, string> {
  const out = new Map<string, string>();
  const def = defaultPage().all;
  for (const row of ROWS) for (const part of PARTS) {
    const v = page.all[row][part];
    if (v !== def[row][part]) out.set(`${row}.${part}`, v);
  }
  if (page.first) {
    out.set("first", "own");
    for (const row of ROWS) for (const part of PARTS) {
      const v = page.first[row][part];
      if (v !== "") out.set(`first.${row}.${part}`, v);
    }
  }
  return out;
}

/** Sets one part from a key's rest ("header.left"); any other key is ignored. */
function put(pair: Pair, rest: string, value: string): void {
  const [row, part, ...more] = rest.split(".");
  if (more.length || (row !== "header" && row !== "footer") || !(PARTS as readonly string[]).includes(part)) return;
  pair[row][part as Part] = value;
}

/** The page the stored entries describe; values that are not texts are skipped. */
export function fromEntries(list: Iterable<[string, unknown]>): Page {
  const page = defaultPage();
  const first = emptyPair();
  let own = false;
  for (const [key, value] of list) {
    if (typeof key !== "string" || typeof value !== "string") continue;
    if (key === "first") own = value === "own";
    else if (key.startsWith("first.")) put(first, key.slice("first.".length), value);
    else put(page.all, key, value);
  }
  page.first = own ? first : null;
  return page;
}

/** The running header and footer recorded in the replica. */
export function readPage(replica: CrdtDoc): Page {
  const map = replica.getMap(PAGE_MAP);
  return fromEntries(map.keys().map((k) => [k, map.get(k)] as [string, unknown]));
}

/** Makes the stored entries equal the page's; commits and answers true when anything changed. */
export function writePage(replica: CrdtDoc, page: Page): boolean {
  const want = entries(page);
  const map = replica.getMap(PAGE_MAP);
  let changed = false;
  for (const key of map.keys()) {
    if (typeof map.get(key) === "string" && !want.has(key) && OWNED.test(key)) {
      map.delete(key);
      changed = true;
    }
  }
  for (const [key, value] of want) {
    if (map.get(key) !== value) {
      map.set(key, value);
      changed = true;
    }
  }
  if (changed) replica.commit();
  return changed;
}

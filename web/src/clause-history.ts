// A clause's history: its text in every saved version, oldest first, and now, each step shown as the
// words that changed from the step before. Runs of versions in which the clause did not change fold into
// one row. A clause is found in each version by its id, so a clause renumbered or moved stays itself.
import type { Node as PMNode } from "prosemirror-model";
import type { Version } from "./bridge";
import { el } from "./services/dom";

// ---- the clause's text ---------------------------------------------------------------------------------

/** The text of the first node whose id is `id`: every text block inside it, in order, joined by "\n"; null when none. */
export function clauseText(doc: PMNode, id: string): string | null {
  let found: PMNode | null = null;
  doc.descendants((node) => {
    if (found) return false;
    if (node.attrs.id === id) {
      found = node;
      return false;
    }
    return !node.isTextblock;
  });
  if (!found) return null;
  const node = found as PMNode;
  if (node.isTextblock) return node.textContent;
  const lines: string[] = [];
  node.descendants((child) => {
    if (child.isTextblock) {
      lines.push(child.textContent);
      return false;
    }
    return true;
  });
  return lines.join("\n");
}

// ---- words -------------------------------------------------------------------------------------------------

export type BitKind = "same" | "ins" | "del";
/** A piece of a word difference. */
export interface Bit {
  kind: BitKind;
  text: string;
}

// A line break; white space without line breaks; a word (letters and digits, apostrophes followed by a
// letter inside it); any other single character.
const TOKEN = /\r\n|\n|\r|[^\S\r\n]+|[\p{L}\p{N}]+(?:['’](?=\p{L})[\p{L}\p{N}]+)*|[^]/gu;

/** The tokens of a text. */
export function tokens(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

/** Above this many pairs of middle tokens the middle is one deletion and one insertion. */
export const TABLE_MOST = 4_000_000;

const isLineBreak = (t: string) => t === "\n" || t === "\r" || t === "\r\n";
const isSpaceAlone = (t: string) => t !== "" && /^[^\S\r\n]+$/.test(t);

/** The word difference from `a` to `b`, tidied: each run of changes one deletion followed by one insertion. */
export function wordDiff(a: string, b: string): Bit[] {
  const x = tokens(a), y = tokens(b);
  let start = 0;
  while (start < x.length && start < y.length && x[start] === y[start]) start++;
  let endX = x.length, endY = y.length;
  while (endX > start && endY > start && x[endX - 1] === y[endY - 1]) {
    endX--;
    endY--;
  }
  const raw: Bit[] = [];
  for (let i = 0; i < start; i++) raw.push({ kind: "same", text: x[i] });
  const n = endX - start, m = endY - start;
  if (n * m > TABLE_MOST) {
    raw.push({ kind: "del", text: x.slice(start, endX).join("") });
    raw.push({ kind: "ins", text: y.slice(start, endY).join("") });
  } else if (n > 0 || m > 0) {
    // The longest common subsequence of the middles, filled from the end: row i, column j holds the length
    // for x[start+i..] against y[start+j..]. Its values never exceed the shorter middle, at most 2,000 here.
    const w = m + 1;
    const table = n * m > 0 ? new Uint16Array((n + 1) * w) : null;
    if (table) {
      for (let i = n - 1; i >= 0; i--) {
        const xi = x[start + i];
        const row = i * w, below = row + w;
        for (let j = m - 1; j >= 0; j--) {
          table[row + j] = xi === y[start + j] ? table[below + j + 1] + 1 : Math.max(table[below + j], table[row + j + 1]);
        }
      }
    }
    const at = (i: number, j: number) => (table ? table[i * w + j] : 0);
    let i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && x[start + i] === y[start + j]) {
        raw.push({ kind: "same", text: x[start + i] });
        i++;
        j++;
      } else if (j < m && (i >= n || at(i, j + 1) >= at(i + 1, j))) {
        raw.push({ kind: "ins", text: y[start + j] });
        j++;
      } else {
        raw.push({ kind: "del", text: x[start + i] });
        i++;
      }
    }
  }
  for (let i = endX; i < x.length; i++) raw.push({ kind: "same", text: x[i] });
  return tidy(raw);
}

/** White space alone between two changes goes into both; runs of changes become one deletion and one insertion; sames joined. */
export function tidy(bits: readonly Bit[]): Bit[] {
  const joined = join(bits.filter((b) => b.text !== ""));
  // White space between changes: into the deletion and the insertion both.
  const spread: Bit[] = [];
  for (let i = 0; i < joined.length; i++) {
    const b = joined[i];
    const before = spread.length ? spread[spread.length - 1] : null;
    const next = joined[i + 1];
    if (b.kind === "same" && isSpaceAlone(b.text) && before && before.kind !== "same" && next && next.kind !== "same") {
      spread.push({ kind: "del", text: b.text }, { kind: "ins", text: b.text });
    } else spread.push(b);
  }
  const out: Bit[] = [];
  for (let i = 0; i < spread.length; ) {
    if (spread[i].kind === "same") {
      out.push(spread[i]);
      i++;
      continue;
    }
    let del = "", ins = "";
    while (i < spread.length && spread[i].kind !== "same") {
      if (spread[i].kind === "del") del += spread[i].text;
      else ins += spread[i].text;
      i++;
    }
    if (del) out.push({ kind: "del", text: del });
    if (ins) out.push({ kind: "ins", text: ins });
  }
  return join(out);
}

function join(bits: readonly Bit[]): Bit[] {
  const out: Bit[] = [];
  for (const b of bits) {
    if (b.text === "") continue;
    const last = out[out.length - 1];
    if (last && last.kind === b.kind) out[out.length - 1] = { kind: b.kind, text: last.text + b.text };
    else out.push({ ...b });
  }
  return out;
}

// ---- the timeline --------------------------------------------------------------------------------------------

/** A version (null: the text now) and the clause's text in it (null: the clause is not in it). */
export interface Stage {
  version: Version | null;
  text: string | null;
}

export type RowKind = "first" | "added" | "changed" | "removed" | "unchanged" | "absent";
/** A row of the history: the versions it covers oldest first (null: now). */
export interface Row {
  kind: RowKind;
  versions: (Version | null)[];
  /** The clause's text, for "first" and "added". */
  text?: string;
  /** The words changed from the row before, for "changed". */
  diff?: Bit[];
}

/** The rows of a history, from its stages in order. */
export function timeline(stages: readonly Stage[]): Row[] {
  const rows: Row[] = [];
  let prev: string | null = null;
  stages.forEach((s, index) => {
    const last = rows[rows.length - 1];
    if (s.text === null) {
      if (prev !== null) rows.push({ kind: "removed", versions: [s.version] });
      else if (last?.kind === "absent") last.versions.push(s.version);
      else rows.push({ kind: "absent", versions: [s.version] });
    } else if (prev === null) {
      rows.push({ kind: index === 0 ? "first" : "added", versions: [s.version], text: s.text });
    } else if (s.text === prev) {
      if (last?.kind === "unchanged") last.versions.push(s.version);
      else rows.push({ kind: "unchanged", versions: [s.version] });
    } else {
      rows.push({ kind: "changed", versions: [s.version], diff: wordDiff(prev, s.text) });
    }
    prev = s.text;
  });
  return rows;
}

/** How many rows changed the clause: changed, removed or added. */
export function changedIn(rows: readonly Row[]): number {
  return rows.filter((r) => r.kind === "changed" || r.kind === "removed" || r.kind === "added").length;
}

// ---- a step's words, in brief -------------------------------------------------------------------------------

/** Words of a text, each with the white space after it (white space before the first goes with it). */
function wordsOf(text: string): string[] {
  const lead = /^\s*/.exec(text)![0];
  const words = text.slice(lead.length).match(/\S+\s*/g) ?? [];
  if (!words.length) return lead ? [lead] : [];
  words[0] = lead + words[0];
  return words;
}

const SIDE_WORDS = 10;
const MIDDLE_MOST = 22;

/** The lines of a step that changed, each as its pieces; long unchanged stretches cut to ten words with "…". */
export function brief(bits: readonly Bit[]): Bit[][] {
  // Split into lines at line breaks (the break itself belongs to no line). A line touched by a change
  // counts as changed even where the change there is only a line break added or taken out.
  const lines: { bits: Bit[]; touched: boolean }[] = [{ bits: [], touched: false }];
  for (const b of bits) {
    const parts = b.text.split(/\r\n|\n|\r/);
    parts.forEach((p, i) => {
      if (i > 0) lines.push({ bits: [], touched: false });
      const line = lines[lines.length - 1];
      if (b.kind !== "same") line.touched = true;
      if (p !== "") line.bits.push({ kind: b.kind, text: p });
    });
  }
  const out: Bit[][] = [];
  let skipped = false;
  let skippedAtEnd = false;
  for (const { bits: line, touched } of lines) {
    if (!touched) {
      skipped = true;
      skippedAtEnd = true;
      continue;
    }
    skippedAtEnd = false;
    const kept = line.map((b, i) => (b.kind === "same" ? { kind: b.kind, text: cut(b.text, i === 0, i === line.length - 1) } : b));
    if (skipped && !textOf(kept).startsWith("…")) kept.unshift({ kind: "same", text: "… " });
    skipped = false;
    out.push(join(kept));
  }
  if (skippedAtEnd && out.length) {
    const last = out[out.length - 1];
    if (!textOf(last).endsWith("…")) out[out.length - 1] = join([...last, { kind: "same", text: " …" }]);
  }
  return out;
}

const textOf = (line: readonly Bit[]) => line.map((b) => b.text).join("");

function cut(text: string, atStart: boolean, atEnd: boolean): string {
  const words = wordsOf(text);
  if (atStart && atEnd) return text;
  if (atStart) return words.length > SIDE_WORDS ? `… ${words.slice(-SIDE_WORDS).join("")}` : text;
  if (atEnd) return words.length > SIDE_WORDS ? `${words.slice(0, SIDE_WORDS).join("").trimEnd()} …` : text;
  if (words.length > MIDDLE_MOST) return `${words.slice(0, SIDE_WORDS).join("").trimEnd()} … ${words.slice(-SIDE_WORDS).join("")}`;
  return text;
}

// ---- the view ---------------------------------------------------------------------------------------------

const mediumDateShortTime = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

/** Names in typographic quotes (now as "now"): one alone, two joined by " and ", more as "a, b and c". */
export function namesOf(versions: readonly (Version | null)[]): string {
  const n = versions.map((v) => (v ? `“${v.name}”` : "now"));
  if (n.length <= 1) return n[0] ?? "";
  return `${n.slice(0, -1).join(", ")} and ${n[n.length - 1]}`;
}

/** The summary line: how many steps changed the clause and the agreed versions among them. */
export function summaryOf(rows: readonly Row[], stages: number): string {
  let s = `Changed in ${changedIn(rows)} of ${stages} ${stages === 1 ? "step" : "steps"}`;
  const agreed = rows.flatMap((r) => r.versions).filter((v): v is Version => !!v?.agreed);
  if (agreed.length) s += ` · agreed in ${namesOf(agreed)}`;
  return s;
}

/** A row's name. */
export function rowName(row: Row): string {
  const only = row.versions.length === 1 ? row.versions[0] : undefined;
  if (row.kind === "unchanged" && only === null) return "Now: unchanged";
  if (row.kind === "unchanged") return `Unchanged in ${namesOf(row.versions)}`;
  if (row.kind === "absent") return `Not in ${namesOf(row.versions)}`;
  return only ? only.name : "Now";
}

/** Puts a piece into a line: deletions struck through, insertions underlined, white space at their edges plain. */
function pieceDom(b: Bit, into: HTMLElement): void {
  if (b.kind === "same") {
    into.append(document.createTextNode(b.text));
    return;
  }
  const m = /^(\s*)([^]*?)(\s*)$/.exec(b.text)!;
  if (m[1]) into.append(document.createTextNode(m[1]));
  if (m[2]) into.append(el(b.kind === "del" ? "del" : "ins", {}, m[2]));
  if (m[3]) into.append(document.createTextNode(m[3]));
}

/** The history's view: the summary and a row each; `compare` is given the version of a pressed Compare. */
export function historyView(rows: readonly Row[], stages: number, compare: (version: Version) => void): HTMLElement {
  const list = el("ol", { class: "hist-rows" });
  for (const row of rows) {
    const only = row.versions.length === 1 ? row.versions[0] : undefined;
    const head = el("div", { class: "hist-head" }, el("span", { class: "hist-name" }, rowName(row)));
    if (only !== undefined && row.kind !== "unchanged" && row.kind !== "absent") {
      head.append(el("span", { class: "hist-when" }, only ? mediumDateShortTime(only.created_ms) : "the text as it stands"));
    }
    if (only && only.agreed) head.append(el("span", { class: "hist-tag" }, "agreed"));
    const lastVersion = row.versions[row.versions.length - 1];
    if (row.kind !== "absent" && lastVersion) {
      const b = el("button", { type: "button", class: "hist-compare", title: `Show the changes since “${lastVersion.name}” in the text` }, "Compare");
      b.addEventListener("click", () => compare(lastVersion));
      head.append(b);
    }
    const item = el("li", { class: `hist-row hist-${row.kind}` }, head);
    const body = el("div", { class: "hist-body" });
    if (row.kind === "first" || row.kind === "added") {
      if (row.kind === "added") body.append(el("p", { class: "hist-added" }, "Added"));
      for (const line of (row.text ?? "").split("\n")) body.append(el("p", {}, line));
    } else if (row.kind === "changed") {
      for (const line of brief(row.diff ?? [])) {
        const p = el("p");
        for (const b of line) pieceDom(b, p);
        body.append(p);
      }
    } else if (row.kind === "removed") body.append(el("p", { class: "hist-removed" }, "Taken out"));
    if (body.childNodes.length) item.append(body);
    list.append(item);
  }
  return el("div", { class: "clause-history" }, el("p", { class: "hist-summary" }, summaryOf(rows, stages)), list);
}

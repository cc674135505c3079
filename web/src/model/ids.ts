// Block ids: ULIDs made here, the reproducible source for tests, and the plugin that keeps every
// block's id present and unique.
import { Fragment, Slice, type Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { ID_TYPES } from "./schema";

const ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const ULID_RE = /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/;
const MASK64 = (1n << 64n) - 1n;
const SEEDED_TIME_MS = 1794960000000n;

/** An id source: each call gives a new id. */
export type IdSource = () => string;

/** The 26-character text of a 128-bit value, most significant 5 bits first. */
export function encodeUlid(value: bigint): string {
  let out = "";
  for (let k = 0; k < 26; k++) out += ALPHABET[Number((value >> BigInt(5 * (25 - k))) & 31n)];
  return out;
}

/** A new ULID from the current time and 10 bytes of the platform's cryptographic random source. */
export function ulid(): string {
  const bytes = new Uint8Array(10);
  globalThis.crypto.getRandomValues(bytes);
  let random = 0n;
  for (const b of bytes) random = (random << 8n) | BigInt(b);
  const time = BigInt(Math.max(0, Math.floor(Date.now()))) & ((1n << 48n) - 1n);
  return encodeUlid((time << 80n) | random);
}

/** True only for a string holding a valid ULID (upper case, first character 0 to 7). */
export function isUlid(v: unknown): v is string {
  return typeof v === "string" && ULID_RE.test(v);
}

function mix(z: bigint): bigint {
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & MASK64;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & MASK64;
  return z ^ (z >> 31n);
}

/** A reproducible id source (SplitMix64 at a fixed time): the same sequence as the core's seeded generator. */
export function seededIds(seed: bigint | number): IdSource {
  let s = BigInt.asUintN(64, BigInt(seed));
  const G = 0x9e3779b97f4a7c15n;
  return () => {
    s = (s + G) & MASK64;
    const z1 = mix(s);
    s = (s + G) & MASK64;
    const z2 = mix(s);
    const random = (z1 << 16n) | (z2 & 0xffffn);
    return encodeUlid((SEEDED_TIME_MS << 80n) | random);
  };
}

let source: IdSource = ulid;

/** Makes the given source the one fresh ids come from; returns a function restoring the previous one. */
export function setIdSource(next: IdSource): () => void {
  const previous = source;
  source = next;
  return () => {
    source = previous;
  };
}

/** A fresh id from the current source. */
export function newId(): string {
  return source();
}

/** Meta key marking a transaction that changes only ids. */
export const ID_FIX_META = "ov-ids-fix";

/**
 * Adds to the transaction the attribute changes giving missing and duplicate ids fresh ids; returns the
 * transaction, or null when every id is present and unique. Of duplicates the one with the longest text
 * keeps the id (the first on a tie), so the half of a split paragraph with more text keeps it.
 */
export function fixIds(doc: PMNode, tr: Transaction): Transaction | null {
  const missing: number[] = [];
  const seen = new Map<string, { pos: number; len: number }[]>();
  doc.descendants((node, pos) => {
    if (!ID_TYPES.has(node.type.name)) return true;
    const id: unknown = node.attrs.id;
    if (!isUlid(id)) missing.push(pos);
    else {
      let list = seen.get(id);
      if (!list) seen.set(id, (list = []));
      list.push({ pos, len: node.textContent.length });
    }
    return true;
  });
  const fresh = [...missing];
  for (const list of seen.values()) {
    if (list.length < 2) continue;
    let keep = 0;
    for (let i = 1; i < list.length; i++) if (list[i].len > list[keep].len) keep = i;
    list.forEach((occ, i) => {
      if (i !== keep) fresh.push(occ.pos);
    });
  }
  if (!fresh.length) return null;
  for (const pos of fresh) tr.setNodeAttribute(pos, "id", newId());
  return tr.setMeta(ID_FIX_META, true);
}

/** The set of all ids in a document. */
export function idsIn(doc: PMNode): Set<string> {
  const out = new Set<string>();
  doc.descendants((node) => {
    if (ID_TYPES.has(node.type.name) && typeof node.attrs.id === "string") out.add(node.attrs.id);
    return true;
  });
  return out;
}

function stripFragment(frag: Fragment, taken: (id: string) => boolean): Fragment {
  const out: PMNode[] = [];
  frag.forEach((node) => {
    if (node.isText) {
      out.push(node);
      return;
    }
    const content = stripFragment(node.content, taken);
    let attrs = node.attrs;
    if (ID_TYPES.has(node.type.name) && attrs.id !== null && (typeof attrs.id !== "string" || taken(attrs.id))) {
      attrs = { ...attrs, id: null };
    }
    out.push(attrs === node.attrs && content === node.content ? node : node.type.create(attrs, content, node.marks));
  });
  const changed = out.some((n, i) => n !== frag.child(i));
  return changed ? Fragment.fromArray(out) : frag;
}

/** The slice with the ids that the test marks as taken (default: all) set to null. */
export function stripSliceIds(slice: Slice, taken: (id: string) => boolean = () => true): Slice {
  const content = stripFragment(slice.content, taken);
  return content === slice.content ? slice : new Slice(content, slice.openStart, slice.openEnd);
}

export const idPluginKey = new PluginKey("ov-ids");

// The ids of documents known to have every id present and unique, so that the plugin checks only what an
// edit touched. A set moves on to the next document with the edit; a document reached any other way (an
// older state used again, a document from outside) is checked whole once.
const checkedIds = new WeakMap<PMNode, Set<string>>();

/** The region [start, endA) of a that differs from [start, endB) of b, or null when they are equal. */
function changedRegion(a: PMNode, b: PMNode): { start: number; endA: number; endB: number } | null {
  const start = a.content.findDiffStart(b.content);
  if (start === null) return null;
  const end = a.content.findDiffEnd(b.content)!;
  let endA = end.a, endB = end.b;
  const overlap = start - Math.min(endA, endB);
  if (overlap > 0) {
    endA += overlap;
    endB += overlap;
  }
  return { start, endA, endB };
}

/** The id-carrying nodes of the document that overlap [from, to), in document order. */
function idNodesIn(doc: PMNode, from: number, to: number): { node: PMNode; pos: number }[] {
  const out: { node: PMNode; pos: number }[] = [];
  doc.nodesBetween(from, Math.max(from, to), (node, pos) => {
    if (ID_TYPES.has(node.type.name)) out.push({ node, pos });
    return true;
  });
  return out;
}

/** fixIds for a change from a checked document: the same result, looking only at the changed region. */
function fixChangedIds(before: PMNode, ids: Set<string>, state: EditorState): Transaction | null | undefined {
  const doc = state.doc;
  const region = changedRegion(before, doc);
  if (!region) return null;
  const outside = ids;
  for (const { node } of idNodesIn(before, region.start, region.endA)) outside.delete(node.attrs.id as string);
  const added = idNodesIn(doc, region.start, region.endB);
  const missing: number[] = [];
  const seen = new Map<string, { pos: number; node: PMNode }[]>();
  for (const occ of added) {
    const id: unknown = occ.node.attrs.id;
    if (!isUlid(id)) missing.push(occ.pos);
    else {
      // Another occurrence outside the region: the whole document decides which one keeps the id.
      if (outside.has(id)) return undefined;
      let list = seen.get(id);
      if (!list) seen.set(id, (list = []));
      list.push(occ);
    }
  }
  const fresh = [...missing];
  for (const list of seen.values()) {
    if (list.length < 2) continue;
    const lens = list.map((o) => o.node.textContent.length);
    let keep = 0;
    for (let i = 1; i < list.length; i++) if (lens[i] > lens[keep]) keep = i;
    list.forEach((occ, i) => {
      if (i !== keep) fresh.push(occ.pos);
    });
  }
  for (const id of seen.keys()) outside.add(id);
  if (!fresh.length) return null;
  const tr = state.tr;
  for (const pos of fresh) {
    const id = newId();
    tr.setNodeAttribute(pos, "id", id);
    outside.add(id);
  }
  return tr.setMeta(ID_FIX_META, true);
}

/** How long one slice of the check ahead may take, in milliseconds (a frame leaves time for a key). */
const AHEAD_SLICE_MS = 6;

export interface CheckAhead {
  /** Runs the next slice later (default: after 16 ms, so that frames and keys come between). */
  later?: (slice: () => void) => void;
  /** Whether the check is still of use (the document still the editor's); it stops when not. */
  wanted?: () => boolean;
  /** The clock, in milliseconds. */
  now?: () => number;
}

/**
 * Checks a document's ids before its first edit, a few top-level blocks at a time, so that the first key
 * typed in a long contract does not walk the whole document (tens of milliseconds on a thousand pages).
 * What it finds serves the edits from this document on, as if an edit had checked it. A document with a
 * missing or duplicate id keeps nothing: its first edit mends it, as before. Answers whether the ids were
 * found present and unique (false too when the check stopped).
 */
export function checkIdsAhead(doc: PMNode, o: CheckAhead = {}): Promise<boolean> {
  const later = o.later ?? ((f: () => void) => void setTimeout(f, 16));
  const wanted = o.wanted ?? (() => true);
  const now = o.now ?? (() => performance.now());
  const ids = new Set<string>();
  let sound = true;
  const visit = (node: PMNode): boolean => {
    if (ID_TYPES.has(node.type.name)) {
      const id: unknown = node.attrs.id;
      if (!isUlid(id) || ids.has(id)) sound = false;
      else ids.add(id);
    }
    return sound;
  };
  return new Promise((resolve) => {
    let i = 0;
    const slice = () => {
      if (checkedIds.has(doc)) return resolve(true);
      if (!wanted()) return resolve(false);
      const t0 = now(), from = i;
      for (; sound && i < doc.childCount && (i === from || now() - t0 < AHEAD_SLICE_MS); i++) {
        const child = doc.child(i);
        if (visit(child)) child.descendants(visit);
      }
      if (!sound) return resolve(false);
      if (i < doc.childCount) return later(slice);
      if (!checkedIds.has(doc)) checkedIds.set(doc, ids);
      resolve(true);
    };
    slice();
  });
}

/** The ID plugin's check after a group of transactions from `before` to the state. */
function checkIds(before: PMNode, state: EditorState): Transaction | null {
  const ids = checkedIds.get(before);
  checkedIds.delete(before);
  let fix: Transaction | null | undefined;
  if (ids) fix = fixChangedIds(before, ids, state);
  if (fix === undefined || !ids) {
    fix = fixIds(state.doc, state.tr);
    checkedIds.set(fix ? fix.doc : state.doc, idsIn(fix ? fix.doc : state.doc));
  } else {
    checkedIds.set(fix ? fix.doc : state.doc, ids);
  }
  return fix;
}

interface Dragging {
  slice: Slice;
  move: boolean;
}

/** Keeps every block's id present and unique, and gives pasted copies of blocks still here fresh ids. */
export function idPlugin(): Plugin {
  return new Plugin({
    key: idPluginKey,
    appendTransaction(trs, old, state) {
      if (!trs.some((tr) => tr.docChanged)) return null;
      return checkIds(old.doc, state);
    },
    props: {
      transformPasted(slice: Slice, view: EditorView) {
        const dragging = (view as unknown as { dragging: Dragging | null }).dragging;
        if (dragging && dragging.move && dragging.slice === slice) return slice;
        const used = checkedIds.get(view.state.doc) ?? idsIn(view.state.doc);
        return stripSliceIds(slice, (id) => used.has(id));
      },
    },
  });
}

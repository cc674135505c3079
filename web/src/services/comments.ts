// Comment threads beside the text: the replica's "comments" map read and written, the anchor of a thread
// (where its passage is, in UTF-16 units of a block's anchor text), finding a passage again exactly as
// the core does, and the plugin that carries every passage through edits, draws it, tells when the
// cursor enters one and writes moved anchors back after a pause in typing.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import type { CrdtDoc, CrdtList, CrdtMap, Entry } from "../model/crdt-api";
import { syncTypeOf } from "../model/replica";
import { placeRange } from "./docview";
import { indexOf } from "./review";

export type Kind = "comment" | "note";
export type ThreadStatus = "open" | "resolved";
export interface Point {
  block: string;
  heading: boolean;
  offset: number;
}
export interface Anchor {
  from: Point;
  to: Point;
  quote: string;
}
export interface Message {
  id: string;
  peer?: string;
  name: string;
  at: number;
  text: string;
}
export interface LogEntry {
  what: string;
  peer?: string;
  name: string;
  at: number;
}
export interface Thread {
  id: string;
  kind: Kind;
  status: ThreadStatus;
  anchor: Anchor | null;
  messages: Message[];
  log: LogEntry[];
}
export interface Writer {
  peer?: string;
  name: string;
}
export type Found = "exact" | "moved" | "changed";

export const DELETED = "That comment was deleted.";
export const NO_REPLIES = "That comment cannot take replies.";
export const ANCHORS_ORIGIN = "ov-anchors";

// ---- reading ----------------------------------------------------------------------------------------------

type J = { [k: string]: unknown };
const isObj = (v: unknown): v is J => typeof v === "object" && v !== null && !Array.isArray(v);
const isMap = (v: Entry): v is CrdtMap => isObj(v) && typeof (v as { keys?: unknown }).keys === "function" && typeof (v as { setMap?: unknown }).setMap === "function";
const isList = (v: Entry): v is CrdtList => isObj(v) && typeof (v as { insertMap?: unknown }).insertMap === "function";

function pointOf(v: unknown): Point | null {
  if (!isObj(v) || typeof v.block !== "string" || v.block === "") return null;
  if (typeof v.offset !== "number" || !Number.isInteger(v.offset) || v.offset < 0) return null;
  if (v.heading !== undefined && typeof v.heading !== "boolean") return null;
  return { block: v.block, heading: v.heading === true, offset: v.offset };
}

/** An anchor from its JSON text; null when it cannot be read. */
export function parseAnchor(text: unknown): Anchor | null {
  if (typeof text !== "string") return null;
  let j: unknown;
  try {
    j = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObj(j)) return null;
  const from = pointOf(j.from), to = pointOf(j.to);
  if (!from || !to || typeof j.quote !== "string") return null;
  return { from, to, quote: j.quote };
}

export const anchorJson = (a: Anchor) =>
  JSON.stringify({ from: { block: a.from.block, heading: a.from.heading, offset: a.from.offset }, to: { block: a.to.block, heading: a.to.heading, offset: a.to.offset }, quote: a.quote });

function messageOf(v: unknown): Message | null {
  if (!isObj(v) || typeof v.text !== "string" || typeof v.name !== "string" || typeof v.at !== "number" || !Number.isFinite(v.at)) return null;
  const m: Message = { id: typeof v.id === "string" ? v.id : "", name: v.name, at: v.at, text: v.text };
  if (typeof v.peer === "string") m.peer = v.peer;
  return m;
}
function logOf(v: unknown): LogEntry | null {
  if (!isObj(v) || typeof v.what !== "string") return null;
  const e: LogEntry = { what: v.what, name: typeof v.name === "string" ? v.name : "", at: typeof v.at === "number" && Number.isFinite(v.at) ? v.at : 0 };
  if (typeof v.peer === "string") e.peer = v.peer;
  return e;
}

/** One thread of the map from its plain JSON form; null without a readable message. */
export function threadOf(id: string, v: unknown): Thread | null {
  if (!isObj(v)) return null;
  const messages = (Array.isArray(v.messages) ? v.messages : []).map(messageOf).filter((m): m is Message => m !== null);
  if (!messages.length) return null;
  return {
    id,
    kind: v.kind === "comment" ? "comment" : "note",
    status: v.status === "resolved" ? "resolved" : "open",
    anchor: parseAnchor(v.anchor),
    messages,
    log: (Array.isArray(v.log) ? v.log : []).map(logOf).filter((e): e is LogEntry => e !== null),
  };
}

/** The threads of the replica that have a readable message, by id. */
export function readThreads(replica: CrdtDoc | null | undefined): Thread[] {
  if (!replica) return [];
  const out: Thread[] = [];
  let map: CrdtMap;
  try {
    map = replica.getMap("comments");
  } catch {
    return [];
  }
  for (const id of map.keys()) {
    try {
      const v = map.get(id);
      const t = threadOf(id, isMap(v) ? v.toJSON() : v);
      if (t) out.push(t);
    } catch {
      // A thread that cannot be read is not shown.
    }
  }
  return out.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// ---- writing ----------------------------------------------------------------------------------------------

function put(m: CrdtMap, fields: { [k: string]: string | number | undefined }): void {
  for (const [k, v] of Object.entries(fields)) if (v !== undefined) m.set(k, v);
}

function threadMap(replica: CrdtDoc, id: string): CrdtMap {
  const v = replica.getMap("comments").get(id);
  if (!isMap(v)) throw new Error(DELETED);
  return v;
}

/** A new thread with its first message, in one commit. */
export function addThread(replica: CrdtDoc, id: string, kind: Kind, anchor: Anchor, first: Message): void {
  const m = replica.getMap("comments").setMap(id);
  m.set("kind", kind);
  m.set("status", "open");
  m.set("anchor", anchorJson(anchor));
  const messages = m.setList("messages");
  put(messages.insertMap(0), { id: first.id, peer: first.peer, name: first.name, at: first.at, text: first.text });
  m.setList("log");
  replica.commit();
}

/** A reply at the end of the thread's messages. */
export function reply(replica: CrdtDoc, id: string, message: Message): void {
  const m = threadMap(replica, id);
  const list = m.get("messages");
  if (!isList(list)) throw new Error(NO_REPLIES);
  put(list.insertMap(list.length), { id: message.id, peer: message.peer, name: message.name, at: message.at, text: message.text });
  replica.commit();
}

function logEvent(m: CrdtMap, what: string, by: Writer, at: number): void {
  let log = m.get("log");
  if (!isList(log)) log = m.setList("log");
  put((log as CrdtList).insertMap((log as CrdtList).length), { what, peer: by.peer, name: by.name, at });
}

/** Resolves or reopens a thread, logged; nothing when it is so already. */
export function setStatus(replica: CrdtDoc, id: string, status: ThreadStatus, by: Writer, at: number): boolean {
  const m = threadMap(replica, id);
  const now = m.get("status") === "resolved" ? "resolved" : "open";
  if (now === status) return false;
  m.set("status", status);
  logEvent(m, status === "resolved" ? "resolved" : "reopened", by, at);
  replica.commit();
  return true;
}

/** Makes a thread a comment for the other side or an internal note, logged; nothing when it is so already. */
export function setKind(replica: CrdtDoc, id: string, kind: Kind, by: Writer, at: number): boolean {
  const m = threadMap(replica, id);
  const now = m.get("kind") === "comment" ? "comment" : "note";
  if (now === kind) return false;
  m.set("kind", kind);
  logEvent(m, kind === "comment" ? "made_external" : "made_internal", by, at);
  replica.commit();
  return true;
}

export function deleteThread(replica: CrdtDoc, id: string): void {
  const map = replica.getMap("comments");
  if (map.get(id) === undefined) throw new Error(DELETED);
  map.delete(id);
  replica.commit();
}

/** Writes the anchors of the threads that still exist, in one commit with the anchors' origin. */
export function setAnchors(replica: CrdtDoc, anchors: ReadonlyMap<string, Anchor>): number {
  if (!anchors.size) return 0;
  const map = replica.getMap("comments");
  let n = 0;
  for (const [id, a] of anchors) {
    const m = map.get(id);
    if (!isMap(m)) continue;
    const text = anchorJson(a);
    if (m.get("anchor") === text) continue;
    m.set("anchor", text);
    n++;
  }
  if (n) replica.commit({ origin: ANCHORS_ORIGIN });
  return n;
}

// ---- text blocks and finding a passage ----------------------------------------------------------------------

export interface TextBlock {
  block: string;
  heading: boolean;
  text: string;
}

/** A block's anchor text: text as it is, a hard break as "\n", any other inline object as U+FFFC. */
export function anchorText(node: PMNode): string {
  let out = "";
  node.forEach((c) => {
    out += c.isText ? c.text! : c.type.name === "hard_break" ? "\n" : "\uFFFC";
  });
  return out;
}

/** The text blocks in document order: paragraphs with ids, clause headings of clauses with ids; figures left out. */
export function textBlocks(doc: PMNode): TextBlock[] {
  const out: TextBlock[] = [];
  doc.descendants((node, _pos, parent) => {
    if (node.type.name === "figure") return false;
    if (node.isText) return false;
    if (node.type.name === "paragraph") {
      if (typeof node.attrs.id === "string" && node.attrs.id) out.push({ block: node.attrs.id, heading: false, text: anchorText(node) });
      return true;
    }
    if (node.type.name === "clause_heading") {
      const id = parent?.type.name === "clause" ? parent.attrs.id : null;
      if (typeof id === "string" && id) out.push({ block: id, heading: true, text: anchorText(node) });
      return true;
    }
    return true;
  });
  return out;
}

const isHigh = (u: number) => u >= 0xd800 && u < 0xdc00;
const isLow = (u: number) => u >= 0xdc00 && u < 0xe000;

/** The text between two offsets of one block; null when they run backwards, past the end or cut a surrogate pair. */
export function slice16(text: string, from: number, to: number): string | null {
  if (from < 0 || to < from || to > text.length) return null;
  const s = text.slice(from, to);
  for (let i = 0; i < s.length; i++) {
    const u = s.charCodeAt(i);
    if (isHigh(u)) {
      if (i + 1 >= s.length || !isLow(s.charCodeAt(i + 1))) return null;
      i++;
    } else if (isLow(u)) return null;
  }
  return s;
}

/** The quote between two points given as block indexes and offsets. */
export function quoteBetween(blocks: readonly TextBlock[], i: number, a: number, j: number, b: number): string | null {
  if (i < 0 || i >= blocks.length) return null;
  if (i === j) return slice16(blocks[i].text, a, b);
  if (j < i || j >= blocks.length) return null;
  const head = slice16(blocks[i].text, a, blocks[i].text.length);
  const tail = slice16(blocks[j].text, 0, b);
  if (head === null || tail === null) return null;
  const mid = blocks.slice(i + 1, j).map((x) => x.text);
  return [head, ...mid, tail].join("\n");
}

export interface Resolved {
  from: Point;
  to: Point;
  state: Found;
}

/** Finds a passage again: exact where the anchor says, moved to the nearest occurrence of its quote, else changed at its old start. */
export function resolve(blocks: readonly TextBlock[], anchor: Anchor): Resolved | null {
  const indexOfPoint = (p: Point) => blocks.findIndex((b) => b.block === p.block && b.heading === p.heading);
  const i = indexOfPoint(anchor.from);
  if (i < 0) return null;
  const j = indexOfPoint(anchor.to);
  if (j >= 0 && j >= i) {
    const q = quoteBetween(blocks, i, anchor.from.offset, j, anchor.to.offset);
    if (q !== null && q === anchor.quote) return { from: anchor.from, to: anchor.to, state: "exact" };
  }
  const tb = blocks[i];
  const q = anchor.quote;
  if (q !== "" && !q.includes("\n")) {
    let best = -1;
    const dist = (k: number) => Math.abs(k - anchor.from.offset);
    for (let k = tb.text.indexOf(q); k >= 0; k = tb.text.indexOf(q, k + 1)) if (best < 0 || dist(k) < dist(best)) best = k;
    if (best >= 0) {
      return { from: { block: tb.block, heading: tb.heading, offset: best }, to: { block: tb.block, heading: tb.heading, offset: best + q.length }, state: "moved" };
    }
  }
  const p = { block: tb.block, heading: tb.heading, offset: Math.min(anchor.from.offset, tb.text.length) };
  return { from: p, to: { ...p }, state: "changed" };
}

// ---- points and positions -------------------------------------------------------------------------------------

/** The text block holding a resolved position: its id and heading flag, or null. */
function blockOf(doc: PMNode, pos: number): { block: string; heading: boolean; node: PMNode; start: number } | null {
  if (pos < 0 || pos > doc.content.size) return null;
  const $p = doc.resolve(pos);
  const node = $p.parent;
  if (node.type.name === "paragraph") {
    const id = node.attrs.id;
    return typeof id === "string" && id ? { block: id, heading: false, node, start: $p.start() } : null;
  }
  if (node.type.name === "clause_heading" && $p.depth >= 2) {
    const clause = $p.node($p.depth - 1);
    const id = clause.type.name === "clause" ? clause.attrs.id : null;
    return typeof id === "string" && id ? { block: id, heading: true, node, start: $p.start() } : null;
  }
  return null;
}

/** The point of an editor position: UTF-16 units of text before it, 1 for each inline object. */
export function pointAt(doc: PMNode, pos: number): Point | null {
  const b = blockOf(doc, pos);
  if (!b) return null;
  let offset = 0, at = b.start;
  let done = false;
  b.node.forEach((c) => {
    if (done) return;
    const end = at + c.nodeSize;
    if (c.isText) {
      if (pos <= end) {
        offset += pos - at;
        done = true;
      } else offset += c.nodeSize;
    } else if (pos >= end) offset += 1;
    else done = true;
    at = end;
  });
  return { block: b.block, heading: b.heading, offset };
}

/** The editor position of a point, through the place index; null when its block or offset is not there. */
export function posOf(doc: PMNode, p: Point): number | null {
  return placeRange(doc, { block: p.block, heading: p.heading, start: p.offset, end: p.offset }, indexOf(doc))?.from ?? null;
}

/** The text blocks from one position's block to another's, in order (a walk of that stretch only). */
function blocksBetween(doc: PMNode, from: number, to: number): TextBlock[] {
  const out: TextBlock[] = [];
  doc.nodesBetween(from, to, (node, _pos, parent) => {
    if (node.type.name === "figure" || node.isText) return false;
    if (node.type.name === "paragraph" && typeof node.attrs.id === "string" && node.attrs.id) out.push({ block: node.attrs.id, heading: false, text: anchorText(node) });
    else if (node.type.name === "clause_heading" && parent?.type.name === "clause" && typeof parent.attrs.id === "string" && parent.attrs.id)
      out.push({ block: parent.attrs.id, heading: true, text: anchorText(node) });
    return true;
  });
  return out;
}

/** The anchor of a range: null unless both ends are in text blocks and the quote can be made. */
export function anchorOf(doc: PMNode, from: number, to: number): Anchor | null {
  const a = pointAt(doc, from), b = pointAt(doc, to);
  if (!a || !b) return null;
  if (a.block === b.block && a.heading === b.heading) {
    const text = anchorText(doc.resolve(from).parent);
    const quote = slice16(text, a.offset, b.offset);
    return quote === null ? null : { from: a, to: b, quote };
  }
  const blocks = blocksBetween(doc, from, to);
  const i = blocks.findIndex((x) => x.block === a.block && x.heading === a.heading);
  const j = blocks.findIndex((x, k) => k > i && x.block === b.block && x.heading === b.heading);
  if (i < 0 || j < 0) return null;
  const quote = quoteBetween(blocks, i, a.offset, j, b.offset);
  return quote === null ? null : { from: a, to: b, quote };
}

export interface Placed {
  from: number;
  to: number;
  kind: Kind;
  status: ThreadStatus;
}

/** Where a passage mapped away stands: no block, no quote (it is never written, only found again). */
export const NOWHERE: Anchor = { from: { block: "", heading: false, offset: 0 }, to: { block: "", heading: false, offset: 0 }, quote: "" };

/**
 * The anchors of the placed passages, by thread id. A passage whose ends are no longer in text blocks (a
 * clause moved maps it between blocks) gives NOWHERE, so that it is found again from its anchor.
 */
export function anchorsOf(doc: PMNode, placed: ReadonlyMap<string, Placed>): Map<string, Anchor> {
  const out = new Map<string, Anchor>();
  for (const [id, p] of placed) out.set(id, anchorOf(doc, p.from, p.to) ?? NOWHERE);
  return out;
}

const WORD = /[\p{L}\p{M}\p{N}_'’-]/u;

/** The range to comment on: the selection; at an empty cursor in a text block, the word around it. */
export function commentRange(state: EditorState): { from: number; to: number } {
  const { from, to, empty } = state.selection;
  if (!empty) return { from, to };
  const $p = state.selection.$from;
  if (!$p.parent.isTextblock) return { from, to };
  // The parent's text in positions: only text children hold word characters.
  const start = $p.start();
  let a = from, b = from;
  const charAt = (pos: number): string | null => {
    if (pos < start || pos >= $p.end()) return null;
    const $x = state.doc.resolve(pos);
    const after = $x.nodeAfter;
    if (!after || !after.isText) return null;
    return after.text!.charAt(0);
  };
  const charBefore = (pos: number): string | null => {
    if (pos <= start) return null;
    const $x = state.doc.resolve(pos);
    const before = $x.nodeBefore;
    if (!before || !before.isText) return null;
    return before.text!.charAt(before.text!.length - 1);
  };
  for (let c = charBefore(a); c !== null && WORD.test(c); c = charBefore(a)) a--;
  for (let c = charAt(b); c !== null && WORD.test(c); c = charAt(b)) b++;
  return { from: a, to: b };
}

/** Which carried anchors to write, and whether the threads must be found again. */
export function anchorChanges(stored: ReadonlyMap<string, Anchor | null>, carried: ReadonlyMap<string, Anchor>, points: ReadonlySet<string>): { write: Map<string, Anchor>; findAgain: boolean } {
  const write = new Map<string, Anchor>();
  let findAgain = false;
  for (const [id, a] of carried) {
    const old = stored.get(id) ?? null;
    if (a.from.block === "" || a.to.block === "") {
      if (!points.has(id)) findAgain = true;
      continue;
    }
    if (a.quote === "" && old && old.quote !== "") {
      if (!points.has(id)) findAgain = true;
      continue;
    }
    if (a.quote === "" && old && old.quote === "" && a.from.block !== old.from.block) {
      findAgain = true;
      continue;
    }
    if (!old || !sameAnchor(old, a)) write.set(id, a);
  }
  return { write, findAgain };
}

const samePoint = (a: Point, b: Point) => a.block === b.block && a.heading === b.heading && a.offset === b.offset;
export const sameAnchor = (a: Anchor, b: Anchor) => a.quote === b.quote && samePoint(a.from, b.from) && samePoint(a.to, b.to);

// ---- the plugin ---------------------------------------------------------------------------------------------

export interface CommentsState {
  placed: ReadonlyMap<string, Placed>;
  active: string | null;
  drawing: DecorationSet;
  /** The replica replaced the text: nothing is drawn until the threads are placed again. */
  stale: boolean;
  /** The anchors as they stood before the replacement, possibly not written yet. */
  carry: ReadonlyMap<string, Anchor> | null;
}
interface CommentsMeta {
  places?: ReadonlyMap<string, Placed>;
  active?: string | null;
}

export const commentsKey = new PluginKey<CommentsState>("comments");

function draw(doc: PMNode, placed: ReadonlyMap<string, Placed>, active: string | null): DecorationSet {
  const out: Decoration[] = [];
  for (const [id, p] of placed) {
    if (p.status === "resolved" && id !== active) continue;
    const cls = `cm cm-${p.kind}${id === active ? " cm-active" : ""}`;
    if (p.to > p.from) out.push(Decoration.inline(p.from, p.to, { class: cls, "data-thread": id }, { thread: id }));
    else {
      const label = p.kind === "comment" ? "Comment for the other side" : "Internal note";
      out.push(Decoration.widget(p.from, () => {
        const s = document.createElement("span");
        s.className = `${cls} cm-point`;
        s.setAttribute("data-thread", id);
        s.setAttribute("aria-label", label);
        s.title = label;
        return s;
      }, { side: 1, key: `${id}|${cls}`, thread: id, ignoreSelection: true }));
    }
  }
  return DecorationSet.create(doc, out);
}

function mapPlaced(tr: Transaction, placed: ReadonlyMap<string, Placed>): Map<string, Placed> {
  const out = new Map<string, Placed>();
  for (const [id, p] of placed) {
    const point = p.to === p.from;
    const from = tr.mapping.map(p.from, point ? -1 : 1);
    const to = Math.max(from, tr.mapping.map(p.to, -1));
    out.set(id, { ...p, from, to });
  }
  return out;
}

export interface CommentsHooks {
  /** Anchors carried through edits, to be written. */
  moved(anchors: Map<string, Anchor>): void;
  /** The text was replaced from the replica: place every thread again from its anchor. */
  replaced(): void;
  /** The cursor entered a passage (or left them all). */
  entered(thread: string | null): void;
}
let hooks: CommentsHooks = { moved: () => {}, replaced: () => {}, entered: () => {} };
export function setCommentsHooks(h: Partial<CommentsHooks>): void {
  hooks = { ...hooks, ...h };
}

class CommentsView {
  timer: ReturnType<typeof setTimeout> | null = null;
  pending = false;
  staleTurn = false;
  constructor(readonly view: EditorView) {}
  write(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!this.pending) return;
    this.pending = false;
    const s = commentsKey.getState(this.view.state);
    if (!s || s.stale) return;
    hooks.moved(anchorsOf(this.view.state.doc, s.placed));
  }
  update(view: EditorView, before: EditorState): void {
    const s = commentsKey.getState(view.state)!;
    if (s.stale) {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
      this.pending = false;
      if (!this.staleTurn) {
        this.staleTurn = true;
        setTimeout(() => {
          this.staleTurn = false;
          const now = commentsKey.getState(this.view.state);
          if (!now?.stale) return;
          if (now.carry && now.carry.size) hooks.moved(new Map(now.carry));
          hooks.replaced();
        }, 0);
      }
      return;
    }
    if (view.state.doc !== before.doc && s.placed.size) {
      this.pending = true;
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = setTimeout(() => this.write(), 500);
    }
    if (!view.state.selection.eq(before.selection)) {
      const at = view.state.selection.from;
      let hit: string | null = null;
      for (const [id, p] of s.placed) {
        if (id === "draft" || p.status !== "open") continue;
        if (p.to > p.from ? at >= p.from && at <= p.to : at === p.from) {
          hit = id;
          break;
        }
      }
      if (hit !== s.active) hooks.entered(hit);
    }
  }
  destroy(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    views.delete(this.view);
  }
}
const views = new WeakMap<EditorView, CommentsView>();

/** Writes the anchors that typing moved, now. */
export function flushAnchors(view: EditorView | null | undefined): void {
  if (view) views.get(view)?.write();
}

/** The comments plugin; a transaction with meta { places, active } on its key places the passages. */
export function commentsPlugin(): Plugin<CommentsState> {
  return new Plugin<CommentsState>({
    key: commentsKey,
    state: {
      init: () => ({ placed: new Map(), active: null, drawing: DecorationSet.empty, stale: false, carry: null }),
      apply(tr, prev) {
        const meta = tr.getMeta(commentsKey) as CommentsMeta | undefined;
        if (meta?.places) {
          const active = meta.active !== undefined ? meta.active : prev.active;
          return { placed: meta.places, active, drawing: draw(tr.doc, meta.places, active), stale: false, carry: null };
        }
        let next = prev;
        if (tr.docChanged) {
          if (syncTypeOf(tr)) {
            const carry = prev.carry ?? (prev.stale ? null : anchorsOf(tr.before, prev.placed));
            next = { ...prev, placed: mapPlaced(tr, prev.placed), drawing: DecorationSet.empty, stale: true, carry };
          } else {
            next = { ...prev, placed: mapPlaced(tr, prev.placed), drawing: prev.stale ? DecorationSet.empty : prev.drawing.map(tr.mapping, tr.doc) };
          }
        }
        if (meta && meta.active !== undefined && meta.active !== next.active) {
          next = { ...next, active: meta.active, drawing: next.stale ? DecorationSet.empty : draw(tr.doc, next.placed, meta.active) };
        }
        return next;
      },
    },
    props: {
      decorations: (state) => commentsKey.getState(state)?.drawing ?? null,
      handleDOMEvents: {
        blur: (view) => {
          flushAnchors(view);
          return false;
        },
      },
    },
    view(view) {
      const v = new CommentsView(view);
      views.set(view, v);
      return v;
    },
  });
}

/** Makes a thread active (drawn as such), outside the undo history. */
export function setActive(view: EditorView, thread: string | null): void {
  view.dispatch(view.state.tr.setMeta(commentsKey, { active: thread }).setMeta("addToHistory", false));
}

/** The placed passages. */
export function placedOf(state: EditorState): ReadonlyMap<string, Placed> {
  return commentsKey.getState(state)?.placed ?? new Map();
}

export interface ShownThread {
  thread: Thread;
  state: Found | null;
  pos: number | null;
}

/**
 * Places every thread: a kept place that still holds its quote stays (exact); else its anchor is found
 * again. One transaction, outside the undo history.
 */
export function placeThreads(view: EditorView, threads: readonly Thread[], active: string | null, keep: ReadonlyMap<string, { from: number; to: number }> = new Map()): ShownThread[] {
  const doc = view.state.doc;
  let blocks: TextBlock[] | null = null;
  const places = new Map<string, Placed>();
  const out: ShownThread[] = [];
  for (const t of threads) {
    const k = keep.get(t.id);
    if (k && t.anchor && k.from >= 0 && k.to <= doc.content.size && k.from <= k.to) {
      const a = anchorOf(doc, k.from, k.to);
      if (a && a.quote === t.anchor.quote && a.from.block === t.anchor.from.block && a.to.block === t.anchor.to.block) {
        places.set(t.id, { from: k.from, to: k.to, kind: t.kind, status: t.status });
        out.push({ thread: t, state: "exact", pos: k.from });
        continue;
      }
    }
    if (!t.anchor) {
      out.push({ thread: t, state: null, pos: null });
      continue;
    }
    blocks ??= textBlocks(doc);
    const r = resolve(blocks, t.anchor);
    const from = r ? posOf(doc, r.from) : null, to = r ? posOf(doc, r.to) : null;
    if (r && from !== null && to !== null && to >= from) {
      places.set(t.id, { from, to, kind: t.kind, status: t.status });
      out.push({ thread: t, state: r.state, pos: from });
    } else out.push({ thread: t, state: null, pos: null });
  }
  view.dispatch(view.state.tr.setMeta(commentsKey, { places, active }).setMeta("addToHistory", false));
  return out;
}

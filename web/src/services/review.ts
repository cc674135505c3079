// The review plugin: the redline's changes drawn over the text and the reader's decisions on them.
// Decisions are history steps (so Undo takes one back) written through to the replica's "review" map;
// decisions made elsewhere come back through the replica, outside this window's history.
import type { Node as PMNode, Schema } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { Step, StepMap, StepResult } from "prosemirror-transform";
import { closeHistory } from "prosemirror-history";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import type { CrdtDoc } from "../model/crdt-api";
import { idIndex, placeRange } from "./docview";
import { scrollParent } from "./offscreen";
import { bylineOf } from "../who";

export type Status = "proposed" | "accepted" | "rejected" | "held";
export type Decision = Exclude<Status, "proposed">;
const DECISIONS: ReadonlySet<string> = new Set(["accepted", "rejected", "held"]);
const STATUSES: ReadonlySet<string> = new Set(["proposed", "accepted", "rejected", "held"]);

export interface Span {
  block: string;
  heading: boolean;
  start: number;
  end: number;
}
export type Piece =
  | { type: "text"; text: string; marks?: string[] }
  | { type: "xref"; target?: string; text: string }
  | { type: "footnote"; id?: string; number?: number | string | null; text: string }
  | { type: "break" };
export interface Side {
  at: Span | null;
  pieces: Piece[];
  text: string;
}
/** A change of the core's attributed comparison. */
export interface Change {
  id: string;
  kind: "insert" | "delete" | "move" | "text" | "format" | "style";
  object: string;
  others: string[];
  object_kind: string;
  context: string;
  old: Side | null;
  new: Side | null;
  from: { parent: string | null; after: string | null } | null;
  detail: string | null;
  by?: string[];
  at_ms?: number | null;
  untracked?: boolean;
}

export interface ReviewState {
  baseline: string | null;
  /** Recorded decisions by status key (baseline id "/" change id); proposed changes have none. */
  status: { readonly [key: string]: Decision };
  changes: readonly Change[];
  /** Whether `changes` is a finished comparison with this baseline. */
  counted: boolean;
  current: string | null;
  /** Every change's marks: what the list, the steps and the cursor read. */
  drawing: DecorationSet;
  /**
   * The top-level blocks (by id) on or near the screen, whose marks the view draws; null: every block's.
   * Marks in the rest of a long document are drawn as its blocks come near, so a comparison of many
   * changes costs the view only the ones in sight.
   */
  near: ReadonlySet<string> | null;
  /** The marks the view draws: those of the drawing inside the blocks near the screen. */
  shown: DecorationSet;
}
export interface ReviewMeta {
  baseline?: string | null;
  status?: { [key: string]: Decision };
  changes?: readonly Change[];
  counted?: boolean;
  current?: string | null;
  /** The blocks near the screen (the plugin's view tells them): the marks shown are made anew. */
  near?: ReadonlySet<string> | null;
}

export const reviewKey = new PluginKey<ReviewState>("ov-review");

export const statusKey = (baseline: string, change: string) => `${baseline}/${change}`;

/** A decision as a history step: entries (status key, from, to). It leaves the document as it is. */
export class ReviewStep extends Step {
  constructor(readonly set: readonly (readonly [string, Status, Status])[]) {
    super();
  }
  apply(doc: PMNode): StepResult {
    return StepResult.ok(doc);
  }
  invert(): Step {
    return new ReviewStep(this.set.map(([k, from, to]) => [k, to, from] as const));
  }
  map(): Step {
    return this;
  }
  override getMap(): StepMap {
    return StepMap.empty;
  }
  override merge(): Step | null {
    return null;
  }
  toJSON(): { stepType: string; set: [string, Status, Status][] } {
    return { stepType: "review", set: this.set.map(([k, a, b]) => [k, a, b]) };
  }
  static override fromJSON(_schema: Schema, json: { set?: unknown }): ReviewStep {
    if (!Array.isArray(json.set)) throw new RangeError("Invalid input for ReviewStep.fromJSON");
    const set = json.set.map((e: unknown) => {
      if (!Array.isArray(e) || e.length !== 3 || typeof e[0] !== "string" || !STATUSES.has(e[1]) || !STATUSES.has(e[2]))
        throw new RangeError("Invalid input for ReviewStep.fromJSON");
      return [e[0], e[1] as Status, e[2] as Status] as const;
    });
    return new ReviewStep(set);
  }
}
Step.jsonID("review", ReviewStep);

// ---- reading the replica ------------------------------------------------------------------------------------

/** The baseline and the decisions of the replica's "review" map; anything unreadable counts as none. */
export function readReview(replica: CrdtDoc | null | undefined): { baseline: string | null; status: { [key: string]: Decision } } {
  const out: { baseline: string | null; status: { [key: string]: Decision } } = { baseline: null, status: {} };
  if (!replica) return out;
  try {
    const map = replica.getMap("review");
    const baseline = map.get("baseline");
    if (typeof baseline === "string" && baseline !== "") out.baseline = baseline;
    for (const key of map.keys()) {
      if (!key.startsWith("status:")) continue;
      const v = map.get(key);
      if (typeof v === "string" && DECISIONS.has(v)) out.status[key.slice(7)] = v as Decision;
    }
  } catch {
    // A map that cannot be read holds no decisions.
  }
  return out;
}

/** The agreed marks of "review": version id to who marked it and when. */
export function agreedVersions(replica: CrdtDoc | null | undefined): Map<string, { by: string; at: number }> {
  const out = new Map<string, { by: string; at: number }>();
  if (!replica) return out;
  try {
    const map = replica.getMap("review");
    for (const key of map.keys()) {
      if (!key.startsWith("agreed:")) continue;
      const v = map.get(key);
      if (typeof v !== "string") continue;
      try {
        const j = JSON.parse(v) as { by?: unknown; at?: unknown };
        if (typeof j !== "object" || j === null) continue;
        out.set(key.slice(7), { by: typeof j.by === "string" ? j.by : "", at: typeof j.at === "number" ? j.at : 0 });
      } catch {
        // A mark that cannot be read is left out.
      }
    }
  } catch {
    // No marks.
  }
  return out;
}

/** The settled records of "review" ("settled:" keys) that can be read, by status key. */
export function settled(replica: CrdtDoc | null | undefined): Map<string, { kind: string; object: string; context: string; old: string; new: string; at: number }> {
  const out = new Map<string, { kind: string; object: string; context: string; old: string; new: string; at: number }>();
  if (!replica) return out;
  try {
    const map = replica.getMap("review");
    for (const key of map.keys()) {
      if (!key.startsWith("settled:")) continue;
      const v = map.get(key);
      if (typeof v !== "string") continue;
      try {
        const j = JSON.parse(v) as { [k: string]: unknown };
        if (typeof j !== "object" || j === null) continue;
        const s = (x: unknown) => (typeof x === "string" ? x : "");
        out.set(key.slice(8), { kind: s(j.kind), object: s(j.object), context: s(j.context), old: s(j.old), new: s(j.new), at: typeof j.at === "number" ? j.at : 0 });
      } catch {
        // Left out.
      }
    }
  } catch {
    // None.
  }
  return out;
}

// ---- status and places ------------------------------------------------------------------------------------

/** The recorded status of a change under the baseline, "proposed" when none. */
export function recordedOf(r: Pick<ReviewState, "baseline" | "status">, id: string): Status {
  return r.baseline ? r.status[statusKey(r.baseline, id)] ?? "proposed" : "proposed";
}

/** The effective status: accepted or held as recorded, proposed otherwise (rejected words that are there again count as proposed). */
export function statusOf(r: Pick<ReviewState, "baseline" | "status">, id: string): Status {
  const s = recordedOf(r, id);
  return s === "accepted" || s === "held" ? s : "proposed";
}

/** The open changes (not accepted): held first, then proposed, each in list order. */
export function openChanges(r: Pick<ReviewState, "baseline" | "status" | "changes">): Change[] {
  const held: Change[] = [], proposed: Change[] = [];
  for (const c of r.changes) {
    const s = statusOf(r, c.id);
    if (s === "held") held.push(c);
    else if (s === "proposed") proposed.push(c);
  }
  return [...held, ...proposed];
}

type Index = Map<string, { node: PMNode; pos: number }>;
const indexes = new WeakMap<PMNode, Index>();
/** The nodes by id, made once per document. */
export function indexOf(doc: PMNode): Index {
  let i = indexes.get(doc);
  if (!i) indexes.set(doc, (i = idIndex(doc)));
  return i;
}

/** Where an anchor stands: after the node `after`; else first inside `parent` (after a clause heading); else the start. */
export function anchorPos(doc: PMNode, from: Change["from"], index: Index = indexOf(doc)): number | null {
  if (from?.after) {
    const hit = index.get(from.after);
    return hit ? hit.pos + hit.node.nodeSize : null;
  }
  if (from?.parent) {
    const hit = index.get(from.parent);
    if (!hit) return null;
    const first = hit.node.firstChild;
    return hit.pos + 1 + (first && first.type.name === "clause_heading" ? first.nodeSize : 0);
  }
  return 0;
}

/** The editor range of a side's place, or null. */
export function rangeOf(doc: PMNode, at: Span | null | undefined, index: Index = indexOf(doc)): { from: number; to: number } | null {
  return at ? placeRange(doc, at, index) : null;
}

/** Where a change stands in the editor: its new place's start, a deletion's anchor, else its object's node. */
export function changePos(doc: PMNode, c: Change, index: Index = indexOf(doc)): number | null {
  if ((c.kind === "text" || c.kind === "format") && c.new?.at) return rangeOf(doc, c.new.at, index)?.from ?? null;
  if (c.kind === "delete") return anchorPos(doc, c.from, index);
  return index.get(c.object)?.pos ?? null;
}

interface Drawn {
  change: string;
  /** place: a text place (inline or the struck-through words); node: the object's node; anchor: a deletion's mark; from: a move's old place. */
  role: "place" | "node" | "anchor" | "from";
}

/** The open changes that have a place in the text with that place, in text order (read from the drawing, so no walk of the text). */
export function orderedPlaces(state: EditorState): { change: Change; pos: number }[] {
  const r = reviewKey.getState(state);
  if (!r || !r.baseline) return [];
  const at = new Map<string, number>();
  for (const d of r.drawing.find()) {
    const spec = d.spec as Drawn;
    if (!spec?.change || spec.role === "from") continue;
    const was = at.get(spec.change);
    if (was === undefined || d.from < was) at.set(spec.change, d.from);
  }
  const order = new Map(r.changes.map((c, i) => [c.id, i]));
  return openChanges(r).filter((c) => at.has(c.id)).map((change) => ({ change, pos: at.get(change.id)! }))
    .sort((a, b) => a.pos - b.pos || order.get(a.change.id)! - order.get(b.change.id)!);
}

/** The open changes that have a place in the text, by that place. */
export function openInOrder(state: EditorState): Change[] {
  return orderedPlaces(state).map((x) => x.change);
}

/** The open change that holds the selection: the current change when it is one of them, else the first in list order. */
export function changeAt(state: EditorState): Change | null {
  const r = reviewKey.getState(state);
  if (!r || !r.baseline || !r.changes.length) return null;
  const { from, to } = state.selection;
  const hits = new Set<string>();
  for (const d of r.drawing.find(from, to)) {
    const spec = d.spec as Drawn;
    if (!spec?.change) continue;
    if (spec.role === "place" ? d.from <= from && to <= d.to : spec.role === "node" ? d.from < from && to < d.to : spec.role === "anchor" ? d.from === from : false)
      hits.add(spec.change);
  }
  if (!hits.size) return null;
  if (r.current && hits.has(r.current) && statusOf(r, r.current) !== "accepted") return r.changes.find((c) => c.id === r.current) ?? null;
  return r.changes.find((c) => hits.has(c.id) && statusOf(r, c.id) !== "accepted") ?? null;
}

// ---- transactions ------------------------------------------------------------------------------------------

/** Sets any of baseline, changes, counted, current and status, outside the undo history. */
export function setReview(state: EditorState, meta: ReviewMeta): Transaction {
  return state.tr.setMeta(reviewKey, meta).setMeta("addToHistory", false);
}

/** Records the status for the changes as one undo step of its own; null without a baseline or when nothing changes. */
export function decide(state: EditorState, changes: readonly Change[], to: Status, tr: Transaction = state.tr): Transaction | null {
  const r = reviewKey.getState(state);
  if (!r || !r.baseline) return null;
  const set: [string, Status, Status][] = [];
  const seen = new Set<string>();
  for (const c of changes) {
    const key = statusKey(r.baseline, c.id);
    if (seen.has(key)) continue;
    seen.add(key);
    const now = r.status[key] ?? "proposed";
    if (now !== to) set.push([key, now, to]);
  }
  if (!set.length) return null;
  return closeHistory(tr.step(new ReviewStep(set)));
}

/** Accepts every proposed change; held ones stay open. */
export function acceptAll(state: EditorState): Transaction | null {
  const r = reviewKey.getState(state);
  if (!r) return null;
  return decide(state, r.changes.filter((c) => statusOf(r, c.id) === "proposed"), "accepted");
}

/** Whether a transaction holds only decisions (it changes no text). */
export function onlyDecisions(tr: Transaction): boolean {
  return tr.steps.length > 0 && tr.steps.every((s) => s instanceof ReviewStep);
}

export const CHANGED_HERE = "The text has changed here since the comparison. Try again in a moment.";
export const STYLE_ITSELF = "This changes the style itself, not the text, so it cannot be rejected from here. Accept it, or hold it.";

/** The shape of an inline range: its text, each inline object as U+FFFC. */
function shapeOf(doc: PMNode, from: number, to: number): string {
  const $from = doc.resolve(from);
  if (!$from.parent.inlineContent || doc.resolve(to).parent !== $from.parent) return "\u0000";
  let out = "";
  const start = $from.start();
  $from.parent.forEach((child, offset) => {
    const a = start + offset, b = a + child.nodeSize;
    if (b <= from || a >= to) return;
    if (child.isText) out += child.text!.slice(Math.max(0, from - a), Math.min(child.nodeSize, to - a));
    else out += "\uFFFC";
  });
  return out;
}
const piecesShape = (pieces: readonly Piece[] | undefined) => (pieces ?? []).map((p) => (p.type === "text" ? p.text : "\uFFFC")).join("");

/** Puts the baseline back for one change and records "rejected", as one undo step; or the reason it cannot. */
export function reject(state: EditorState, c: Change, baseline: PMNode): { tr: Transaction } | { error: string } {
  if (c.kind === "style" && c.object_kind === "style definition") return { error: STYLE_ITSELF };
  const doc = state.doc, index = indexOf(doc), base = indexOf(baseline);
  const tr = state.tr;
  try {
    switch (c.kind) {
      case "text":
      case "format": {
        const now = c.new?.at ? rangeOf(doc, c.new.at, index) : null;
        const was = c.old?.at ? rangeOf(baseline, c.old.at, base) : null;
        if (!now || !was) return { error: CHANGED_HERE };
        if (shapeOf(doc, now.from, now.to) !== piecesShape(c.new?.pieces)) return { error: CHANGED_HERE };
        tr.replace(now.from, now.to, baseline.slice(was.from, was.to));
        break;
      }
      case "insert": {
        const hit = index.get(c.object);
        if (!hit) return { error: CHANGED_HERE };
        tr.delete(hit.pos, hit.pos + hit.node.nodeSize);
        break;
      }
      case "delete": {
        const node = base.get(c.object)?.node;
        const at = anchorPos(doc, c.from, index);
        if (!node || at === null || index.has(c.object)) return { error: CHANGED_HERE };
        tr.insert(at, node);
        break;
      }
      case "move": {
        const hit = index.get(c.object);
        const at = anchorPos(doc, c.from, index);
        if (!hit || at === null) return { error: CHANGED_HERE };
        tr.delete(hit.pos, hit.pos + hit.node.nodeSize);
        tr.insert(tr.mapping.map(at), hit.node);
        break;
      }
      case "style": {
        for (const id of [c.object, ...(c.others ?? [])]) {
          const here = index.get(id), there = base.get(id);
          if (!here || !there || here.node.type !== there.node.type) return { error: CHANGED_HERE };
        }
        for (const id of [c.object, ...(c.others ?? [])]) {
          const here = index.get(id)!, there = base.get(id)!;
          tr.setNodeMarkup(tr.mapping.map(here.pos), undefined, { ...there.node.attrs, id: here.node.attrs.id });
        }
        break;
      }
      default:
        return { error: CHANGED_HERE };
    }
  } catch (e) {
    return { error: `This change cannot be undone here: ${e instanceof Error ? e.message : String(e)}` };
  }
  const done = decide(state, [c], "rejected", tr);
  return { tr: done ?? closeHistory(tr) };
}

// ---- the drawing ----------------------------------------------------------------------------------------------

const KIND_WORD: { [k: string]: string } = { insert: "Inserted", delete: "Deleted", move: "Moved", text: "Changed", format: "Formatting changed", style: "Style changed" };

function titleOf(c: Change, held: boolean, lead = KIND_WORD[c.kind] ?? "Changed", withDetail = true): string {
  const by = bylineOf(c);
  let t = lead;
  if (by) t += ` by ${by}`;
  if (held) t += " (held)";
  if (withDetail && c.detail) t += `: ${c.detail}`;
  return t;
}

const MARK_TAGS: { [m: string]: string } = { strong: "b", em: "i", underline: "u", sup: "sup", sub: "sub", small_caps: "span" };

/** Struck-through pieces, as elements with text nodes only. */
export function piecesDom(pieces: readonly Piece[], into: HTMLElement): HTMLElement {
  for (const p of pieces ?? []) {
    if (p.type === "text") {
      let node: Node = document.createTextNode(p.text);
      for (const m of [...(p.marks ?? [])].reverse()) {
        const tag = MARK_TAGS[m];
        if (!tag) continue;
        const e = document.createElement(tag);
        if (m === "small_caps") e.className = "sc";
        e.append(node);
        node = e;
      }
      into.append(node);
    } else if (p.type === "break") into.append(document.createElement("br"));
    else if (p.type === "footnote") {
      const s = document.createElement("sup");
      s.className = "rl-fn";
      s.textContent = p.number === null || p.number === undefined ? "*" : String(p.number);
      s.title = `Footnote: ${p.text ?? ""}`;
      into.append(s);
    } else if (p.type === "xref") into.append(document.createTextNode(p.text ?? ""));
  }
  return into;
}

function cap(s: string): string {
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

/** The decorations of the changes not accepted. */
export function drawChanges(doc: PMNode, r: Pick<ReviewState, "baseline" | "status" | "changes" | "current">): DecorationSet {
  const out = drawList(doc, r);
  return out.length ? DecorationSet.create(doc, out) : DecorationSet.empty;
}

function drawList(doc: PMNode, r: Pick<ReviewState, "baseline" | "status" | "changes" | "current">): Decoration[] {
  if (!r.baseline || !r.changes.length) return [];
  const index = indexOf(doc);
  const out: Decoration[] = [];
  for (const c of r.changes) {
    try {
      drawOne(c);
    } catch {
      // A change that cannot be drawn (its record malformed) is left out of the drawing; the list still shows it.
    }
  }
  return out;

  function drawOne(c: Change): void {
    if (!c || typeof c.id !== "string") return;
    const s = statusOf(r, c.id);
    if (s === "accepted") return;
    const held = s === "held";
    const extra = (held ? " rl-held" : "") + (c.id === r.current ? " rl-current" : "");
    const attrs = (cls: string, title = titleOf(c, held)) => ({ class: cls + extra, "data-change": c.id, title });
    const nodeDeco = (id: string, cls: string) => {
      const hit = index.get(id);
      if (hit) out.push(Decoration.node(hit.pos, hit.pos + hit.node.nodeSize, attrs(cls), { change: c.id, role: "node" } satisfies Drawn));
    };
    const key = `${c.id}${extra}|${bylineOf(c) ?? ""}`;
    switch (c.kind) {
      case "text":
      case "format": {
        const at = rangeOf(doc, c.new?.at, index);
        if (!at) break;
        if (c.kind === "format") {
          if (at.to > at.from) out.push(Decoration.inline(at.from, at.to, attrs("rl-fmt"), { change: c.id, role: "place" } satisfies Drawn));
          break;
        }
        if (at.to > at.from) out.push(Decoration.inline(at.from, at.to, attrs("rl-ins"), { change: c.id, role: "place" } satisfies Drawn));
        if (c.old?.pieces?.length) {
          const a = attrs("rl-del");
          out.push(Decoration.widget(at.from, () => {
            const del = document.createElement("del");
            del.className = a.class;
            del.setAttribute("data-change", c.id);
            del.title = a.title;
            del.contentEditable = "false";
            return piecesDom(c.old!.pieces, del);
          }, { side: -1, key: `del:${key}`, change: c.id, role: "place", ignoreSelection: true } as Drawn & { side: number; key: string }));
        }
        break;
      }
      case "insert":
        nodeDeco(c.object, "rl-ins-block");
        break;
      case "style":
        for (const id of [c.object, ...(c.others ?? [])]) nodeDeco(id, "rl-style");
        break;
      case "delete": {
        const pos = anchorPos(doc, c.from, index);
        if (pos === null) break;
        const title = titleOf(c, held, `Deleted ${c.object_kind}`, false);
        out.push(Decoration.widget(pos, () => {
          const box = document.createElement("div");
          box.className = `rl-del-block${extra}`;
          box.setAttribute("data-change", c.id);
          box.title = title;
          box.contentEditable = "false";
          const del = document.createElement("del");
          box.append(piecesDom(c.old?.pieces ?? [], del));
          return box;
        }, { side: -1, key: `delblock:${key}`, change: c.id, role: "anchor" } as Drawn & { side: number; key: string }));
        break;
      }
      case "move": {
        nodeDeco(c.object, "rl-move");
        const pos = anchorPos(doc, c.from, index);
        if (pos === null) break;
        out.push(Decoration.widget(pos, () => {
          const box = document.createElement("div");
          box.className = `rl-moved-from${extra}`;
          box.setAttribute("data-change", c.id);
          box.title = "Moved. Select the change in the list to go to where it is now.";
          box.contentEditable = "false";
          box.textContent = `${cap(c.object_kind)} moved from here`;
          return box;
        }, { side: -1, key: `moved:${key}`, change: c.id, role: "from" } as Drawn & { side: number; key: string }));
        break;
      }
    }
  }
}

/**
 * The marks inside the blocks near the screen (top-level blocks without an id always, and those holding
 * the selection), as a set for the view.
 */
export function nearOf(doc: PMNode, marks: readonly Decoration[], near: ReadonlySet<string>, selection?: { from: number; to: number }): DecorationSet {
  const ranges: [number, number][] = [];
  const sel = selection ? [Math.min(selection.from, doc.content.size), Math.min(selection.to, doc.content.size)] : null;
  doc.forEach((node, offset) => {
    const end = offset + node.nodeSize;
    const id = node.attrs.id;
    if (typeof id !== "string" || id === "" || near.has(id) || (sel !== null && sel[0] <= end && sel[1] >= offset)) {
      const last = ranges[ranges.length - 1];
      if (last && last[1] === offset) last[1] = end;
      else ranges.push([offset, end]);
    }
  });
  const inside = (from: number, to: number) => {
    let lo = 0, hi = ranges.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (ranges[mid][1] < from) lo = mid + 1;
      else if (ranges[mid][0] > from) hi = mid - 1;
      else return to <= ranges[mid][1] || (mid + 1 < ranges.length && ranges[mid + 1][0] <= from && to <= ranges[mid + 1][1]);
    }
    return false;
  };
  const picked = marks.filter((d) => inside(d.from, d.to));
  return picked.length ? DecorationSet.create(doc, picked) : DecorationSet.empty;
}

/** The view's marks for a drawing: all of them, or those near the screen. */
function shownOf(doc: PMNode, drawing: DecorationSet, marks: readonly Decoration[] | null, near: ReadonlySet<string> | null, selection: { from: number; to: number }): DecorationSet {
  if (near === null || drawing === DecorationSet.empty) return drawing;
  return nearOf(doc, marks ?? drawing.find(), near, selection);
}

/**
 * Tells the review plugin which top-level blocks are on or near the screen (a screen ahead and behind),
 * from the blocks' own elements; where the browser cannot say, every block is drawn.
 */
class NearBlocks {
  private observer: IntersectionObserver | null = null;
  private readonly near = new Set<string>();
  private readonly watched = new WeakSet<Element>();
  private frame: number | null = null;
  /** The view's top-level elements added since the last look (blocks made or drawn anew). */
  private readonly added: MutationObserver | null = null;

  constructor(private readonly view: EditorView) {
    if (typeof IntersectionObserver !== "function" || typeof requestAnimationFrame !== "function") return;
    this.observer = new IntersectionObserver((entries) => {
      let changed = false;
      for (const e of entries) {
        // An element the view has replaced (a block drawn anew) no longer speaks for its block.
        if (!e.target.isConnected) {
          this.observer?.unobserve(e.target);
          continue;
        }
        const id = e.target.getAttribute("data-id");
        if (!id) continue;
        if (e.isIntersecting && !this.near.has(id)) {
          this.near.add(id);
          changed = true;
        } else if (!e.isIntersecting && this.near.delete(id)) changed = true;
      }
      if (changed) this.tell();
    }, { root: scrollParent(view.dom as HTMLElement), rootMargin: "100% 0px" });
    if (typeof MutationObserver === "function") {
      this.added = new MutationObserver(() => this.watch(true));
      this.added.observe(view.dom, { childList: true });
    }
    this.watch(true);
  }

  /**
   * Watches the view's top-level elements not watched yet (new blocks, and blocks the view drew anew).
   * After a view update only when top-level elements were added: going through every block on every
   * keystroke cost time that grew with the document.
   */
  watch(all = false): void {
    if (!this.observer) return;
    if (!all && this.added && !this.added.takeRecords().length) return;
    for (const el of this.view.dom.children) {
      if (this.watched.has(el) || !el.hasAttribute("data-id")) continue;
      this.watched.add(el);
      this.observer.observe(el);
    }
  }

  /**
   * Tells the plugin at the next frame. The plugin keeps this set itself (the first telling hands it over),
   * so while there is nothing drawn the view need not hear of every block that scrolls by: a new drawing
   * reads the set as it stands.
   */
  private tell(): void {
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      if ((this.view as unknown as { isDestroyed?: boolean }).isDestroyed) return;
      const r = reviewKey.getState(this.view.state);
      if (r && r.near === this.near && r.drawing === DecorationSet.empty) return;
      this.view.dispatch(this.view.state.tr.setMeta(reviewKey, { near: this.near } satisfies ReviewMeta).setMeta("addToHistory", false));
    });
  }

  destroy(): void {
    this.observer?.disconnect();
    this.added?.disconnect();
    if (this.frame !== null) cancelAnimationFrame(this.frame);
  }
}

// ---- the plugin -------------------------------------------------------------------------------------------

/** What the page's wiring hears after each view update. */
export interface ReviewHooks {
  updated(view: EditorView, before: EditorState): void;
}
let hooks: ReviewHooks = { updated: () => {} };
export function setReviewHooks(h: ReviewHooks): void {
  hooks = h;
}

/** The JSON record of a decided change for "settled:". */
export function settledRecord(c: Change, at: number): string {
  return JSON.stringify({ kind: c.kind, object: c.object, context: c.context, old: c.old?.text ?? "", new: c.new?.text ?? "", at });
}

/** Writes the review state's differences to the replica's "review" map, in one commit. */
export function writeThrough(replica: CrdtDoc, before: ReviewState, after: ReviewState, now: number = Date.now()): boolean {
  const map = replica.getMap("review");
  let wrote = false;
  const put = (key: string, value: string | null) => {
    const has = map.get(key);
    if (value === null) {
      if (has !== undefined) {
        map.delete(key);
        wrote = true;
      }
    } else if (has !== value) {
      map.set(key, value);
      wrote = true;
    }
  };
  if (before.baseline !== after.baseline) put("baseline", after.baseline);
  if (before.status !== after.status) {
    const keys = new Set([...Object.keys(before.status), ...Object.keys(after.status)]);
    for (const key of keys) {
      const to = after.status[key];
      if (before.status[key] === to) continue;
      put(`status:${key}`, to ?? null);
      if ((to === "accepted" || to === "rejected") && map.get(`settled:${key}`) === undefined && after.baseline && key.startsWith(`${after.baseline}/`)) {
        const c = after.changes.find((x) => statusKey(after.baseline!, x.id) === key);
        if (c) put(`settled:${key}`, settledRecord(c, now));
      }
    }
  }
  if (wrote) replica.commit();
  return wrote;
}

function sameStatus(a: { [k: string]: string }, b: { [k: string]: string }): boolean {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
}

/** The review plugin, started from the replica's "review" map when there is one. */
export function reviewPlugin(replica?: CrdtDoc | null): Plugin<ReviewState> {
  return new Plugin<ReviewState>({
    key: reviewKey,
    state: {
      init: () => ({ ...readReview(replica), changes: [], counted: false, current: null, drawing: DecorationSet.empty, near: null, shown: DecorationSet.empty }),
      apply(tr, prev) {
        let meta = tr.getMeta(reviewKey) as ReviewMeta | undefined;
        let near = prev.near, told = false;
        if (meta && meta.near !== undefined) {
          near = meta.near;
          told = true;
          const { near: _told, ...rest } = meta;
          meta = Object.keys(rest).length ? rest : undefined;
        }
        let status = meta?.status ?? prev.status;
        for (const step of tr.steps) {
          if (!(step instanceof ReviewStep)) continue;
          const next = { ...status };
          for (const [key, , to] of step.set) {
            if (to === "proposed") delete next[key];
            else next[key] = to as Decision;
          }
          status = next;
        }
        if (!meta && status === prev.status) {
          if (told) {
            const drawing = tr.docChanged ? prev.drawing.map(tr.mapping, tr.doc) : prev.drawing;
            return { ...prev, drawing, near, shown: shownOf(tr.doc, drawing, null, near, tr.selection) };
          }
          if (!tr.docChanged) return prev;
          const drawing = prev.drawing.map(tr.mapping, tr.doc);
          return { ...prev, drawing, shown: prev.shown === prev.drawing ? drawing : prev.shown.map(tr.mapping, tr.doc) };
        }
        const baseline = meta && meta.baseline !== undefined ? meta.baseline : prev.baseline;
        let next: Omit<ReviewState, "drawing" | "near" | "shown">;
        if (baseline !== prev.baseline) {
          next = { baseline, status, changes: meta?.changes ?? [], counted: meta?.counted ?? false, current: meta?.current ?? null };
        } else {
          next = {
            baseline, status,
            changes: meta?.changes ?? prev.changes,
            counted: meta?.counted ?? prev.counted,
            current: meta && meta.current !== undefined ? meta.current : prev.current,
          };
        }
        const marks = drawList(tr.doc, next);
        const drawing = marks.length ? DecorationSet.create(tr.doc, [...marks]) : DecorationSet.empty;
        return { ...next, drawing, near, shown: shownOf(tr.doc, drawing, marks, near, tr.selection) };
      },
    },
    props: {
      decorations: (state) => reviewKey.getState(state)?.shown ?? null,
    },
    view(view) {
      const nearBlocks = new NearBlocks(view);
      // Decisions read from the replica are not written back to it.
      let fromReplica = false;
      const unsubscribe = replica?.subscribe((e) => {
        if (e.by === "local" || (e.roots.length && !e.roots.includes("review"))) return;
        queueMicrotask(() => {
          if ((view as unknown as { isDestroyed?: boolean }).isDestroyed) return;
          fromReplica = true;
          const read = readReview(replica);
          const r = reviewKey.getState(view.state)!;
          if (read.baseline === r.baseline && sameStatus(read.status, r.status)) return;
          const meta: ReviewMeta = { status: read.status };
          if (read.baseline !== r.baseline) meta.baseline = read.baseline;
          try {
            view.dispatch(setReview(view.state, meta));
          } finally {
            fromReplica = false;
          }
        });
      });
      return {
        update(v, before) {
          const a = reviewKey.getState(before), b = reviewKey.getState(v.state);
          if (replica && !fromReplica && a && b && a !== b && (a.baseline !== b.baseline || a.status !== b.status)) {
            try {
              writeThrough(replica, a, b);
            } catch {
              // The replica refused the write: the decision stays on the page and is written with the next one.
            }
          }
          nearBlocks.watch();
          hooks.updated(v, before);
        },
        destroy() {
          nearBlocks.destroy();
          unsubscribe?.();
        },
      };
    },
  });
}

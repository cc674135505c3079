// The page's CRDT replica and the binding that keeps it in step with the editor. The editor tree lives in
// the root map "doc": every non-text node is a map with "nodeName", "attributes" and "children"; each run
// of adjacent text nodes is one rich text whose styles are the marks, each style value a map of the mark's
// attributes.
import { Fragment, Mark, type Node as PMNode, type NodeType, type Schema } from "prosemirror-model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { AddMarkStep, AddNodeMarkStep, RemoveMarkStep, RemoveNodeMarkStep, type Step } from "prosemirror-transform";
import type { EditorView } from "prosemirror-view";
import type { CrdtDoc, CrdtDocFactory, CrdtList, CrdtMap, CrdtText, DeltaRun, Plain, TreeNode } from "./crdt-api";

export const ROOT_DOC_KEY = "doc";

/** The binding's table from CRDT container ids to the editor nodes (or text runs) they hold. */
export type Mapping = Map<string, PMNode | readonly PMNode[]>;

export type SyncType = "update-state" | "non-local-updates";
export const syncPluginKey = new PluginKey<SyncPluginState>("ov-sync");

interface SyncPluginState {
  doc: CrdtDoc;
  mapping: Mapping;
}

/** The sync metadata type of a transaction made by the binding, if it is one. */
export function syncTypeOf(tr: Transaction): SyncType | null {
  const meta = tr.getMeta(syncPluginKey) as { type?: SyncType } | undefined;
  return meta?.type ?? null;
}

let factory: CrdtDocFactory | null = null;

/** Registers how new CRDT documents are made (the CRDT library once it is loaded). */
export function setCrdtFactory(f: CrdtDocFactory | null): void {
  factory = f;
}

/** Whether a CRDT library has been registered. */
export function hasCrdt(): boolean {
  return factory !== null;
}

/** Text style configuration: marks that are not inclusive expand to neither side, all others after. */
export function configure(doc: CrdtDoc, schema: Schema): void {
  const rules: Record<string, "after" | "none"> = {};
  for (const [name, type] of Object.entries(schema.marks)) rules[name] = type.spec.inclusive === false ? "none" : "after";
  doc.configTextStyle(rules);
}

/** A new, empty replica configured for the schema, with the peer id when one is given. */
export function newReplica(schema: Schema, peer?: bigint | string): CrdtDoc {
  if (!factory) throw new Error("the CRDT library is not loaded");
  const doc = factory();
  if (peer !== undefined) doc.setPeerId(peer);
  configure(doc, schema);
  return doc;
}

// ---- writing ---------------------------------------------------------------------------------

type Item = { kind: "node"; node: PMNode } | { kind: "text"; run: PMNode[] };

function itemsOf(node: PMNode): Item[] {
  const items: Item[] = [];
  node.forEach((child) => {
    const last = items[items.length - 1];
    if (child.isText) {
      if (last && last.kind === "text") last.run.push(child);
      else items.push({ kind: "text", run: [child] });
    } else items.push({ kind: "node", node: child });
  });
  return items;
}

function sameRun(a: readonly PMNode[] | undefined, b: readonly PMNode[]): boolean {
  return !!a && a.length === b.length && a.every((n, i) => n === b[i]);
}

function toPlain(v: unknown): Plain {
  if (v === null || v === undefined) return null;
  if (typeof v === "number" || typeof v === "string" || typeof v === "boolean") return v;
  if (Array.isArray(v)) return v.map(toPlain);
  if (typeof v === "object") {
    const out: { [k: string]: Plain } = {};
    for (const [k, x] of Object.entries(v as object)) if (x !== undefined) out[k] = toPlain(x);
    return out;
  }
  return null;
}

function plainEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a === "bigint" || typeof b === "bigint") return typeof a === typeof b && a === b;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((x, i) => plainEqual(x, bb[i]));
  }
  const ka = Object.keys(a), kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && plainEqual((a as any)[k], (b as any)[k]));
}

function isContainer(e: unknown): e is CrdtMap | CrdtList | CrdtText {
  return typeof e === "object" && e !== null && "id" in e && typeof (e as { id: unknown }).id === "string" &&
    !(e instanceof Uint8Array) && !Array.isArray(e) && ("toTree" in e || "toDelta" in e);
}

function isText(e: unknown): e is CrdtText {
  return isContainer(e) && "toDelta" in e;
}

function isList(e: unknown): e is CrdtList {
  return isContainer(e) && "insertMap" in e;
}

function isMap(e: unknown): e is CrdtMap {
  return isContainer(e) && "setMap" in e;
}

// For each mapping, the node map owning each "attributes" map, "children" list and rich text, by container
// id, so that an import's list of touched containers leads to the nodes to read again. A container keeps
// its owner for good; the table is filled when containers are made or read.
const ownerTables = new WeakMap<Mapping, Map<string, string>>();

function ownersOf(mapping: Mapping): Map<string, string> {
  let owners = ownerTables.get(mapping);
  if (!owners) ownerTables.set(mapping, (owners = new Map()));
  return owners;
}

function syncAttributes(map: CrdtMap, node: PMNode, mapping: Mapping): void {
  let attrs = map.get("attributes");
  if (!isMap(attrs)) {
    attrs = map.setMap("attributes");
    ownersOf(mapping).set(attrs.id, map.id);
  }
  const want = new Map<string, Plain>();
  for (const [k, v] of Object.entries(node.attrs)) if (v !== null && v !== undefined) want.set(k, toPlain(v));
  for (const k of attrs.keys()) if (!want.has(k)) attrs.delete(k);
  for (const [k, v] of want) {
    const cur = attrs.get(k);
    if (isContainer(cur) || !plainEqual(cur, v)) attrs.set(k, v);
  }
}

// The mapping holds, for each container, the node last written into it or read from it; a node map's
// "children" list then holds one entry per item of that node, in order. Writing a changed node compares it
// with that node first (plain objects, no calls into the library), so an edit costs what it changed, not
// the number of blocks around it.
function writeNode(map: CrdtMap, node: PMNode, mapping: Mapping): void {
  const known = mapping.get(map.id);
  const prev = known && !Array.isArray(known) ? (known as PMNode) : undefined;
  if (!prev || prev.type !== node.type) {
    if (map.get("nodeName") !== node.type.name) map.set("nodeName", node.type.name);
  }
  if (!prev || prev.attrs !== node.attrs) syncAttributes(map, node, mapping);
  let children = map.get("children");
  if (!isList(children)) {
    children = map.setList("children");
    ownersOf(mapping).set(children.id, map.id);
  }
  syncChildren(children, node, mapping, prev, map);
  mapping.set(map.id, node);
}

function sameItem(a: Item, b: Item): boolean {
  if (a.kind === "node") return b.kind === "node" && a.node === b.node;
  return b.kind === "text" && sameRun(a.run, b.run);
}

function matches(entry: unknown, item: Item, mapping: Mapping): boolean {
  if (!isContainer(entry)) return false;
  const mapped = mapping.get(entry.id);
  if (item.kind === "node") return mapped === item.node && isMap(entry);
  return isText(entry) && Array.isArray(mapped) && sameRun(mapped, item.run);
}

function compatible(entry: unknown, item: Item): boolean {
  if (item.kind === "text") return isText(entry);
  return isMap(entry) && entry.get("nodeName") === item.node.type.name;
}

function syncChildren(list: CrdtList, node: PMNode, mapping: Mapping, prev: PMNode | undefined, owner: CrdtMap): void {
  const items = itemsOf(node);
  const len = list.length;
  let left = 0;
  let right = 0;
  const old = prev ? itemsOf(prev) : null;
  if (old && old.length === len) {
    // The list mirrors the node last written: the unchanged ends are found on the nodes alone.
    while (left < items.length && left < len && sameItem(old[left], items[left])) left++;
    while (right < items.length - left && right < len - left && sameItem(old[len - 1 - right], items[items.length - 1 - right])) right++;
  } else {
    while (left < items.length && left < len && matches(list.get(left), items[left], mapping)) left++;
    while (right < items.length - left && right < len - left &&
      matches(list.get(len - 1 - right), items[items.length - 1 - right], mapping)) right++;
  }
  // The middle. A block keeps its container as long as its id is there (so a split paragraph's half that
  // keeps the id keeps the container); other entries of the same kind are reused in place, the rest
  // deleted, and what is left over inserted.
  let i = left;
  let crdtEnd = len - right;
  const itemEnd = items.length - right;
  const entryIds: (string | null)[] = [];
  for (let j = left; j < crdtEnd; j++) entryIds.push(entryId(list.get(j)));
  const itemIds = new Set<string>();
  for (let k = left; k < itemEnd; k++) {
    const id = itemId(items[k]);
    if (id) itemIds.add(id);
  }
  let k = left;
  while (k < itemEnd) {
    const item = items[k];
    const id = itemId(item);
    if (i < crdtEnd) {
      const entry = list.get(i);
      const eid = entryIds[0];
      if (id !== null && eid === id && compatible(entry, item)) {
        writeItem(entry as CrdtMap | CrdtText, item, mapping);
        entryIds.shift();
        i++;
        k++;
        continue;
      }
      const later = id === null ? -1 : entryIds.indexOf(id);
      if (later > 0) {
        // Entries before the one holding this id are gone (or moved away): drop them.
        list.delete(i, later);
        entryIds.splice(0, later);
        crdtEnd -= later;
        continue;
      }
      if (compatible(entry, item) && (eid === null || !itemIds.has(eid))) {
        writeItem(entry as CrdtMap | CrdtText, item, mapping);
        entryIds.shift();
        i++;
        k++;
        continue;
      }
    }
    if (item.kind === "text") {
      const text = list.insertText(i);
      ownersOf(mapping).set(text.id, owner.id);
      writeText(text, item.run, mapping);
    } else writeNode(list.insertMap(i), item.node, mapping);
    i++;
    crdtEnd++;
    k++;
  }
  if (i < crdtEnd) list.delete(i, crdtEnd - i);
}

function itemId(item: Item): string | null {
  if (item.kind !== "node") return null;
  const id: unknown = item.node.attrs.id;
  return typeof id === "string" ? id : null;
}

function entryId(entry: unknown): string | null {
  if (!isMap(entry)) return null;
  const attrs = entry.get("attributes");
  if (!isMap(attrs)) return null;
  const id = attrs.get("id");
  return typeof id === "string" ? id : null;
}

function writeItem(entry: CrdtMap | CrdtText, item: Item, mapping: Mapping): void {
  if (item.kind === "text") writeText(entry as CrdtText, item.run, mapping);
  else writeNode(entry as CrdtMap, item.node, mapping);
}

function markValue(mark: Mark): Plain {
  return toPlain(mark.attrs ?? {}) ?? {};
}

function hasLoneSurrogate(s: string): boolean {
  return /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);
}

/** Brings one rich text in line with a run of text nodes: one changed middle, then the marks. */
function writeText(text: CrdtText, run: readonly PMNode[], mapping: Mapping): void {
  const want = run.map((n) => n.text ?? "").join("");
  if (hasLoneSurrogate(want)) throw new Error("text holds a lone surrogate");
  const have = text.toString();
  if (have !== want) {
    let pre = 0;
    const max = Math.min(have.length, want.length);
    while (pre < max && have.charCodeAt(pre) === want.charCodeAt(pre)) pre++;
    let suf = 0;
    while (suf < max - pre && have.charCodeAt(have.length - 1 - suf) === want.charCodeAt(want.length - 1 - suf)) suf++;
    // Never cut a surrogate pair.
    if (pre > 0 && /[\uD800-\uDBFF]/.test(have[pre - 1])) pre--;
    if (suf > 0 && /[\uDC00-\uDFFF]/.test(have[have.length - suf])) suf--;
    const del = have.length - pre - suf;
    if (del > 0) text.delete(pre, del);
    const ins = want.slice(pre, want.length - suf);
    if (ins) text.insert(pre, ins);
  }
  syncMarks(text, run, want.length);
  mapping.set(text.id, [...run]);
}

function syncMarks(text: CrdtText, run: readonly PMNode[], length: number): void {
  const wantAt: { [k: string]: Plain }[] = new Array(length);
  let p = 0;
  for (const n of run) {
    const len = (n.text ?? "").length;
    const attrs: { [k: string]: Plain } = {};
    for (const m of n.marks) attrs[m.type.name] = markValue(m);
    for (let i = 0; i < len; i++) wantAt[p + i] = attrs;
    p += len;
  }
  const haveAt: { [k: string]: Plain }[] = new Array(length);
  p = 0;
  for (const r of text.toDelta()) {
    const attrs = r.attributes ?? {};
    for (let i = 0; i < r.insert.length && p + i < length; i++) haveAt[p + i] = attrs;
    p += r.insert.length;
  }
  const keys = new Set<string>();
  for (const a of wantAt) if (a) for (const k of Object.keys(a)) keys.add(k);
  for (const a of haveAt) if (a) for (const k of Object.keys(a)) keys.add(k);
  for (const key of keys) {
    let start = 0;
    while (start < length) {
      const w = wantAt[start]?.[key];
      const h = haveAt[start]?.[key];
      if (plainEqual(w, h)) {
        start++;
        continue;
      }
      let end = start + 1;
      while (end < length && plainEqual(wantAt[end]?.[key], w) && !plainEqual(wantAt[end]?.[key], haveAt[end]?.[key])) end++;
      if (w === undefined) text.unmark(start, end, key);
      else text.mark(start, end, key, w);
      start = end;
    }
  }
}

/** Mirrors the editor state's document into the replica's root map "doc", changing only what differs. */
export function syncToReplica(doc: CrdtDoc, mapping: Mapping, state: EditorState): void {
  writeNode(doc.getMap(ROOT_DOC_KEY), state.doc, mapping);
}

// ---- reading ---------------------------------------------------------------------------------

function isTree(v: unknown): v is TreeNode {
  return typeof v === "object" && v !== null && !Array.isArray(v) && !(v instanceof Uint8Array) && "kind" in v && "id" in v;
}

function fromPlain(v: Plain): unknown {
  if (typeof v === "bigint") return Number(v);
  if (v instanceof Uint8Array) return null;
  if (Array.isArray(v)) return v.map(fromPlain);
  if (typeof v === "object" && v !== null) {
    const out: { [k: string]: unknown } = {};
    for (const k of Object.keys(v).sort()) out[k] = fromPlain(v[k]);
    return out;
  }
  if (typeof v === "number" && !Number.isFinite(v)) return null;
  return v;
}

function marksOf(schema: Schema, attrs: { [k: string]: Plain } | undefined): readonly Mark[] {
  if (!attrs) return Mark.none;
  let marks: Mark[] | null = null;
  for (const key in attrs) {
    const value = attrs[key];
    const type = schema.marks[key];
    if (!type || value === null) continue;
    const a = typeof value === "object" && !Array.isArray(value) && !(value instanceof Uint8Array)
      ? (fromPlain(value) as { [k: string]: unknown })
      : {};
    (marks ??= []).push(type.create(a));
  }
  return marks ? Mark.setFrom(marks) : Mark.none;
}

/** The text runs of a rich text, neighbours with the same marks joined, onto `out`; answers the runs alone. */
function buildText(schema: Schema, delta: DeltaRun[], out: PMNode[]): PMNode[] {
  const runs: PMNode[] = [];
  let text = "";
  let marks: readonly Mark[] = Mark.none;
  for (const run of delta) {
    if (!run.insert) continue;
    const m = marksOf(schema, run.attributes);
    if (text && Mark.sameSet(marks, m)) {
      text += run.insert;
      continue;
    }
    if (text) runs.push(schema.text(text, marks));
    text = run.insert;
    marks = m;
  }
  if (text) runs.push(schema.text(text, marks));
  for (const r of runs) out.push(r);
  return runs;
}

/** The attributes a node type knows, read from the node map's "attributes" entry. */
function knownAttrs(type: NodeType, v: TreeNode | Plain | undefined): { [k: string]: unknown } {
  const known: { [k: string]: unknown } = {};
  if (!isTree(v) || v.kind !== "map") return known;
  for (const k in type.spec.attrs ?? {}) {
    if (!Object.prototype.hasOwnProperty.call(v.entries, k)) continue;
    const x = v.entries[k];
    if (isTree(x)) continue;
    known[k] = fromPlain(x);
  }
  return known;
}

/** The node type a node map names. */
function typeOf(schema: Schema, name: unknown): NodeType {
  if (typeof name !== "string") throw new Error("a node of the replica has no node name");
  const type = schema.nodes[name];
  if (!type || name === "text") throw new Error(`the replica holds an unknown node type "${name}"`);
  return type;
}

/** What reading the replica's tree shares: the schema, the binding's tables. */
interface Reading {
  schema: Schema;
  mapping: Mapping;
  owners: Map<string, string>;
}

/** The children of a node map, built onto a list; `items` may hand them out one by one. */
function buildChildren(r: Reading, items: Iterable<TreeNode | Plain>, owner: string, depth: number): PMNode[] {
  const content: PMNode[] = [];
  for (const item of items) {
    if (!isTree(item)) continue;
    if (item.kind === "text") {
      r.owners.set(item.id, owner);
      r.mapping.set(item.id, buildText(r.schema, item.delta, content));
    } else if (item.kind === "map") {
      content.push(buildNode(r, item, depth + 1));
    }
  }
  return content;
}

function buildNode(r: Reading, tree: TreeNode, depth: number): PMNode {
  if (tree.kind !== "map") throw new Error("a node of the replica is not a map");
  if (depth > 200) throw new Error("the replica's tree is nested too deeply");
  const type = typeOf(r.schema, tree.entries.nodeName);
  const attributes = tree.entries.attributes;
  if (isTree(attributes)) r.owners.set(attributes.id, tree.id);
  const children = tree.entries.children;
  let content: PMNode[] = [];
  if (isTree(children) && children.kind === "list") {
    r.owners.set(children.id, tree.id);
    content = buildChildren(r, children.items, tree.id, depth);
  }
  const node = type.create(knownAttrs(type, attributes), Fragment.fromArray(content));
  r.mapping.set(tree.id, node);
  return node;
}

/** The items of a list read one at a time, so that each block's tree goes once its node is built. */
function* treesOf(list: CrdtList): Iterable<TreeNode | Plain> {
  for (let i = 0; i < list.length; i++) {
    const e = list.get(i);
    if (isText(e)) yield { kind: "text", id: e.id, delta: e.toDelta() };
    else if (isMap(e) || isList(e)) yield e.toTree();
    else if (e !== undefined) yield e;
  }
}

/**
 * The editor document built from the replica's root map "doc"; fails when it holds no root node. The root's
 * blocks are read from the replica one at a time and built at once, so the tree read of the whole document
 * is never alive beside the document built from it.
 */
export function docFromReplica(doc: CrdtDoc, schema: Schema, mapping: Mapping = new Map()): PMNode {
  const root = doc.getMap(ROOT_DOC_KEY);
  if (typeof root.get("nodeName") !== "string") throw new Error("the replica has no root node");
  const r: Reading = { schema, mapping, owners: ownersOf(mapping) };
  const type = typeOf(schema, root.get("nodeName"));
  const attrs = root.get("attributes");
  const attributes = isMap(attrs) ? attrs.toTree() : undefined;
  if (attributes) r.owners.set(attributes.id, root.id);
  const list = root.get("children");
  let content: PMNode[] = [];
  if (isList(list)) {
    r.owners.set(list.id, root.id);
    content = buildChildren(r, treesOf(list), root.id, 0);
  }
  const node = type.create(knownAttrs(type, attributes), Fragment.fromArray(content));
  mapping.set(root.id, node);
  node.check();
  return node;
}

// ---- marks on inline nodes ---------------------------------------------------------------------
// The layout keeps marks on text only: a footnote, cross-reference or hard break is a node map with its
// name, attributes and children, and nothing else. The editor toolkit puts a mark on every inline node of
// a marked range (bold over "see <ref> below" makes the reference bold too), and such a mark would show
// until the document is next read from the replica and then be gone. The binding therefore takes marks
// off inline nodes as soon as they appear, so the editor never shows what the replica cannot hold.

/** Adds to the transaction the removal of every mark on a non-text inline node between from and to. */
export function dropInlineNodeMarks(tr: Transaction, from = 0, to = tr.doc.content.size): Transaction {
  tr.doc.nodesBetween(Math.max(0, from), Math.min(to, tr.doc.content.size), (node, pos) => {
    if (node.isInline && !node.isText && node.marks.length > 0) {
      for (const mark of node.marks) tr.removeNodeMark(pos, mark);
    }
    return true;
  });
  return tr;
}

/** The ranges of the final document that the steps of the transactions touched, mark steps included. */
function touchedRanges(trs: readonly Transaction[]): [number, number][] {
  const steps: Step[] = [];
  for (const tr of trs) steps.push(...tr.steps);
  const maps = steps.map((s) => s.getMap());
  const ranges: [number, number][] = [];
  steps.forEach((step, i) => {
    const own: [number, number][] = [];
    if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) own.push([step.from, step.to]);
    else if (step instanceof AddNodeMarkStep || step instanceof RemoveNodeMarkStep) own.push([step.pos, step.pos + 1]);
    else maps[i].forEach((_a, _b, start, end) => own.push([start, end]));
    for (let [from, to] of own) {
      for (let j = i + 1; j < maps.length; j++) {
        from = maps[j].map(from, -1);
        to = maps[j].map(to, 1);
      }
      ranges.push([from, Math.max(from, to)]);
    }
  });
  return ranges;
}

function inlineNodeMarksFix(trs: readonly Transaction[], state: EditorState): Transaction | null {
  if (!trs.some((tr) => tr.docChanged)) return null;
  const tr = state.tr;
  for (const [from, to] of touchedRanges(trs)) dropInlineNodeMarks(tr, from, to);
  return tr.docChanged ? tr.setMeta("addToHistory", trs.every((t) => t.getMeta("addToHistory") !== false)) : null;
}

// ---- reading only what an import touched ----------------------------------------------------

/**
 * The nodes of the editor document `shown` that an import changed, read again from the replica: for each
 * outermost node whose node map, attributes, children or text an applied operation touched, its range in
 * `shown` and the node as the replica now holds it. Null when the change is not confined to known nodes
 * below the root (then the whole document is read again). The mapping is updated for the nodes read.
 */
export function touchedFromReplica(doc: CrdtDoc, schema: Schema, mapping: Mapping, shown: PMNode, containers: readonly string[]): { from: number; to: number; node: PMNode }[] | null {
  const owners = ownerTables.get(mapping);
  if (!owners || !containers.length) return null;
  const root = doc.getMap(ROOT_DOC_KEY).id;
  const wanted = new Map<PMNode, string>();
  for (const id of containers) {
    const mapped = mapping.get(id);
    const owner = mapped && !Array.isArray(mapped) ? id : owners.get(id);
    // Not one of ours: another root map, or a container this import made inside a list it touched.
    if (owner === undefined) continue;
    if (owner === root) return null;
    const node = mapping.get(owner);
    if (!node || Array.isArray(node)) return null;
    wanted.set(node as PMNode, owner);
  }
  if (!wanted.size) return null;
  const found: { pos: number; node: PMNode; id: string }[] = [];
  shown.descendants((node, pos) => {
    if (node.isText) return false;
    const id = wanted.get(node);
    if (id === undefined) return true;
    // An inner touched node is read with this one.
    found.push({ pos, node, id });
    return false;
  });
  // A touched node not found (deleted here meanwhile, or a mapping that does not match what is shown):
  // the whole document is read again.
  if (found.length + nestedCount(found, wanted) < wanted.size) return null;
  const out: { from: number; to: number; node: PMNode }[] = [];
  for (const f of found) {
    const map = doc.getContainer(f.id);
    if (!isMap(map)) return null;
    const node = buildNode({ schema, mapping, owners: ownersOf(mapping) }, map.toTree(), 0);
    if (node.type !== f.node.type) return null;
    out.push({ from: f.pos, to: f.pos + f.node.nodeSize, node });
  }
  return out;
}

/** How many of the wanted nodes lie inside the found ones (and are read with them). */
function nestedCount(found: { node: PMNode }[], wanted: Map<PMNode, string>): number {
  let n = 0;
  for (const f of found) {
    f.node.descendants((node) => {
      if (node.isText) return false;
      if (wanted.has(node)) n++;
      return true;
    });
  }
  return n;
}

// ---- the sync plugin -------------------------------------------------------------------------

/**
 * Points the mapping, made while reading `read` from the replica, at the equal nodes of `shown`. When the
 * two trees are not equal the mapping stays as it is (correct, only slower on the next write).
 */
function remapTo(mapping: Mapping, read: PMNode, shown: PMNode): void {
  if (read === shown || !read.eq(shown)) return;
  const nodes = new Map<PMNode, string>();
  const runs = new Map<PMNode, { id: string; length: number }>();
  for (const [id, v] of mapping) {
    if (Array.isArray(v)) {
      if (v.length) runs.set(v[0], { id, length: v.length });
    } else nodes.set(v as PMNode, id);
  }
  const walk = (a: PMNode, b: PMNode): void => {
    if (a === b) return;
    const id = nodes.get(a);
    if (id !== undefined) mapping.set(id, b);
    for (let i = 0; i < a.childCount; i++) {
      const child = a.child(i);
      const run = child.isText ? runs.get(child) : undefined;
      if (run) {
        const shownRun: PMNode[] = [];
        for (let j = 0; j < run.length; j++) shownRun.push(b.child(i + j));
        mapping.set(run.id, shownRun);
      } else if (!child.isText) walk(child, b.child(i));
    }
  };
  walk(read, shown);
}

class SyncView {
  private lastDoc: PMNode | null = null;
  private readonly unsubscribe: () => void;
  private timer: ReturnType<typeof setTimeout> | null;

  constructor(private readonly view: EditorView, private readonly doc: CrdtDoc, private mapping: Mapping) {
    this.unsubscribe = doc.subscribe((e) => {
      if (e.by !== "import") return;
      // Another root (comments, review state) changed: nothing to show in the editor.
      if (e.roots.length && !e.roots.includes(ROOT_DOC_KEY)) return;
      if (!this.patch(e.containers)) this.fill("non-local-updates");
    });
    // A binding whose mapping was made while the editor's document was read from the replica (or written
    // into it) starts in step; one without fills the editor from the replica on the next tick.
    this.timer = mapping.size ? null : setTimeout(() => {
      this.timer = null;
      this.fill("update-state");
    }, 0);
  }

  /** Fills the editor from the replica: the whole document on start-up, the changed range on imports. */
  fill(type: SyncType): void {
    if ((this.view as unknown as { isDestroyed?: boolean }).isDestroyed) return;
    const mapping: Mapping = new Map();
    let next: PMNode;
    try {
      next = docFromReplica(this.doc, this.view.state.schema, mapping);
    } catch (err) {
      // The replica changed under the mapping: the next write compares with the replica itself.
      this.mapping.clear();
      console.error(err);
      return;
    }
    const state = this.view.state;
    const tr = state.tr.setMeta(syncPluginKey, { type }).setMeta("addToHistory", false);
    // Only the range that differs is replaced. The nodes around it stay the very objects the view
    // drew: the view matches its nodes by identity first, and a whole document of equal but new nodes
    // would make it compare every later edit's document deeply, all of it, for as long as it runs.
    const start = state.doc.content.findDiffStart(next.content);
    if (start === null && type === "non-local-updates") {
      remapTo(mapping, next, state.doc);
      this.setMapping(mapping);
      return;
    }
    if (start !== null) {
      const end = state.doc.content.findDiffEnd(next.content);
      let endA = end ? end.a : state.doc.content.size, endB = end ? end.b : next.content.size;
      const overlap = start - Math.min(endA, endB);
      if (overlap > 0) {
        endA += overlap;
        endB += overlap;
      }
      tr.replace(start, endA, next.slice(start, endB));
    }
    // The containers now stand for the editor's nodes (equal to the ones read, and mostly the old ones).
    remapTo(mapping, next, tr.doc);
    this.setMapping(mapping);
    this.lastDoc = tr.doc;
    this.view.dispatch(tr);
  }

  /** Takes in an import by reading again only the nodes it touched; false when it cannot. */
  private patch(containers: readonly string[]): boolean {
    if ((this.view as unknown as { isDestroyed?: boolean }).isDestroyed) return true;
    const state = this.view.state;
    let tr: Transaction;
    try {
      const touched = touchedFromReplica(this.doc, state.schema, this.mapping, state.doc, containers);
      if (!touched) return false;
      if (!touched.length) return true;
      tr = state.tr.setMeta(syncPluginKey, { type: "non-local-updates" }).setMeta("addToHistory", false);
      for (let i = touched.length - 1; i >= 0; i--) tr.replaceWith(touched[i].from, touched[i].to, touched[i].node);
      tr.doc.check();
    } catch {
      // What the replica holds does not fit in place: the whole document is read again.
      return false;
    }
    this.lastDoc = tr.doc;
    this.view.dispatch(tr);
    return true;
  }

  private setMapping(mapping: Mapping): void {
    this.mapping.clear();
    for (const [k, v] of mapping) this.mapping.set(k, v);
    const owners = ownersOf(this.mapping);
    for (const [k, v] of ownersOf(mapping)) owners.set(k, v);
  }

  update(view: EditorView, prev: EditorState): void {
    const cur = view.state.doc;
    if (cur === prev.doc || cur === this.lastDoc) return;
    this.lastDoc = cur;
    try {
      syncToReplica(this.doc, this.mapping, view.state);
      this.doc.commit();
    } catch (err) {
      // A write the library refused: drop the half-done change and show what the replica holds.
      console.error(err);
      this.doc.rollback();
      this.mapping.clear();
      // Not from inside the view's update: the editor takes the replica's state on the next tick.
      setTimeout(() => this.fill("non-local-updates"), 0);
    }
  }

  destroy(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.unsubscribe();
  }
}

/** The binding's sync plugin on a replica and mapping. */
export function syncPlugin(doc: CrdtDoc, mapping: Mapping): Plugin<SyncPluginState> {
  return new Plugin<SyncPluginState>({
    key: syncPluginKey,
    state: {
      init: () => ({ doc, mapping }),
      apply: (_tr, value) => value,
    },
    appendTransaction: (trs, _old, state) => inlineNodeMarksFix(trs, state),
    view: (view) => new SyncView(view, doc, mapping),
  });
}

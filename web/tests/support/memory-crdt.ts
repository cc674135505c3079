// A single-replica, in-memory stand-in for the CRDT library's page API, for tests of the binding.
// It keeps containers, text with marks and the expansion rules; it does not merge or encode anything.
import type {
  CrdtDoc, CrdtEvent, CrdtList, CrdtMap, CrdtText, DeltaRun, Entry, Plain, TreeNode,
} from "../../src/model/crdt-api";

type Container = MemMap | MemList | MemText;

class Registry {
  next = 1;
  all = new Map<string, Container>();
  rules: Record<string, "after" | "none"> = {};
  ops = 0;
  make<T extends Container>(c: T): T {
    this.all.set(c.id, c);
    return c;
  }
  id(): string {
    return `c${this.next++}`;
  }
}

function clone(v: Plain): Plain {
  return v === null || typeof v !== "object" || v instanceof Uint8Array ? v : JSON.parse(JSON.stringify(v));
}

function treeOf(v: Plain | Container): TreeNode | Plain {
  return v instanceof MemMap || v instanceof MemList || v instanceof MemText ? v.toTree() : clone(v);
}

class MemMap implements CrdtMap {
  entries = new Map<string, Plain | Container>();
  constructor(private reg: Registry, readonly id: string) {}
  get(k: string): Entry {
    return this.entries.get(k) as Entry;
  }
  set(k: string, v: Plain): void {
    this.reg.ops++;
    this.entries.set(k, clone(v));
  }
  delete(k: string): void {
    this.reg.ops++;
    this.entries.delete(k);
  }
  keys(): string[] {
    return [...this.entries.keys()];
  }
  get size(): number {
    return this.entries.size;
  }
  setMap(k: string): CrdtMap {
    this.reg.ops++;
    const m = this.reg.make(new MemMap(this.reg, this.reg.id()));
    this.entries.set(k, m);
    return m;
  }
  setList(k: string): CrdtList {
    this.reg.ops++;
    const l = this.reg.make(new MemList(this.reg, this.reg.id()));
    this.entries.set(k, l);
    return l;
  }
  getOrCreateMergeableMap(k: string): CrdtMap {
    const cur = this.entries.get(k);
    return cur instanceof MemMap ? cur : this.setMap(k);
  }
  toJSON(): { [k: string]: Plain } {
    const out: { [k: string]: Plain } = {};
    for (const [k, v] of this.entries) out[k] = v instanceof MemMap || v instanceof MemList ? v.toJSON() : v instanceof MemText ? v.toString() : v;
    return out;
  }
  toTree(): TreeNode {
    const entries: { [k: string]: TreeNode | Plain } = {};
    for (const [k, v] of this.entries) entries[k] = treeOf(v);
    return { kind: "map", id: this.id, entries };
  }
}

class MemList implements CrdtList {
  items: (Plain | Container)[] = [];
  constructor(private reg: Registry, readonly id: string) {}
  get length(): number {
    return this.items.length;
  }
  get(i: number): Entry {
    return this.items[i] as Entry;
  }
  insertMap(i: number): CrdtMap {
    this.reg.ops++;
    const m = this.reg.make(new MemMap(this.reg, this.reg.id()));
    this.items.splice(i, 0, m);
    return m;
  }
  insertText(i: number): CrdtText {
    this.reg.ops++;
    const t = this.reg.make(new MemText(this.reg, this.reg.id()));
    this.items.splice(i, 0, t);
    return t;
  }
  insert(i: number, v: Plain): void {
    this.reg.ops++;
    this.items.splice(i, 0, clone(v));
  }
  delete(i: number, n: number): void {
    if (i < 0 || n < 0 || i + n > this.items.length) throw new Error("list range out of bounds");
    this.reg.ops++;
    this.items.splice(i, n);
  }
  toJSON(): Plain[] {
    return this.items.map((v) => (v instanceof MemMap || v instanceof MemList ? v.toJSON() : v instanceof MemText ? v.toString() : v));
  }
  toTree(): TreeNode {
    return { kind: "list", id: this.id, items: this.items.map(treeOf) };
  }
}

type Char = { ch: string; attrs: { [k: string]: Plain } };

class MemText implements CrdtText {
  chars: Char[] = [];
  constructor(private reg: Registry, readonly id: string) {}
  get length(): number {
    return this.chars.length;
  }
  toString(): string {
    return this.chars.map((c) => c.ch).join("");
  }
  insert(pos: number, s: string): void {
    if (pos < 0 || pos > this.chars.length) throw new Error(`offset ${pos} is out of range`);
    this.reg.ops++;
    const before = this.chars[pos - 1]?.attrs ?? {};
    const after = this.chars[pos]?.attrs ?? {};
    const attrs: { [k: string]: Plain } = {};
    for (const [k, v] of Object.entries(before)) {
      const rule = this.reg.rules[k];
      if (rule === "after" || JSON.stringify(after[k]) === JSON.stringify(v)) attrs[k] = v;
    }
    this.chars.splice(pos, 0, ...Array.from({ length: s.length }, (_, i) => ({ ch: s[i], attrs: { ...attrs } })));
  }
  delete(pos: number, n: number): void {
    if (pos < 0 || n < 0 || pos + n > this.chars.length) throw new Error("text range out of bounds");
    this.reg.ops++;
    this.chars.splice(pos, n);
  }
  mark(start: number, end: number, key: string, value: Plain): void {
    if (!(key in this.reg.rules)) throw new Error(`no text style rule for key "${key}"`);
    this.reg.ops++;
    for (let i = start; i < end; i++) this.chars[i].attrs = { ...this.chars[i].attrs, [key]: clone(value) };
  }
  unmark(start: number, end: number, key: string): void {
    if (!(key in this.reg.rules)) throw new Error(`no text style rule for key "${key}"`);
    this.reg.ops++;
    for (let i = start; i < end; i++) {
      const a = { ...this.chars[i].attrs };
      delete a[key];
      this.chars[i].attrs = a;
    }
  }
  toTree(): TreeNode {
    return { kind: "text", id: this.id, delta: this.toDelta() };
  }
  toDelta(): DeltaRun[] {
    const out: DeltaRun[] = [];
    for (const c of this.chars) {
      const last = out[out.length - 1];
      const key = JSON.stringify(c.attrs);
      if (last && JSON.stringify(last.attributes ?? {}) === key) last.insert += c.ch;
      else out.push(Object.keys(c.attrs).length ? { insert: c.ch, attributes: clone(c.attrs) as { [k: string]: Plain } } : { insert: c.ch });
    }
    return out;
  }
}

export class MemoryDoc implements CrdtDoc {
  private reg = new Registry();
  private roots = new Map<string, MemMap>();
  private listeners: ((e: CrdtEvent) => void)[] = [];
  peerId = "1";
  commits = 0;
  rollbacks = 0;
  recordTimestamp = false;
  mergeInterval = 0;

  setPeerId(peer: bigint | string): void {
    this.peerId = String(peer);
  }
  setRecordTimestamp(on: boolean): void {
    this.recordTimestamp = on;
  }
  setChangeMergeInterval(seconds: number): void {
    this.mergeInterval = seconds;
  }
  configTextStyle(rules: Record<string, "after" | "none">): void {
    this.reg.rules = { ...rules };
  }
  get rules(): Record<string, "after" | "none"> {
    return this.reg.rules;
  }
  get ops(): number {
    return this.reg.ops;
  }
  getMap(name: string): CrdtMap {
    let m = this.roots.get(name);
    if (!m) this.roots.set(name, (m = new MemMap(this.reg, `root:${name}`)));
    return m;
  }
  getContainer(id: string): CrdtMap | CrdtList | CrdtText | undefined {
    return this.reg.all.get(id);
  }
  commit(): void {
    this.commits++;
  }
  rollback(): void {
    this.rollbacks++;
  }
  oplogVersion(): unknown {
    return null;
  }
  oplogFrontiers(): Uint8Array {
    return new Uint8Array();
  }
  importBatch(): { pending: boolean } {
    return { pending: false };
  }
  exportUpdates(): Uint8Array {
    return new Uint8Array();
  }
  exportSnapshot(): Uint8Array {
    return new Uint8Array();
  }
  import(_blob?: Uint8Array): { pending: boolean } {
    return { pending: false };
  }
  subscribeLocalUpdates(): () => void {
    return () => {};
  }
  subscribe(cb: (e: CrdtEvent) => void): () => void {
    this.listeners.push(cb);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== cb);
    };
  }
  /** Runs changes as if they had been imported from another replica, then tells the listeners. */
  applyRemote(fn: (doc: MemoryDoc) => void): void {
    fn(this);
    for (const l of this.listeners) l({ by: "import", origin: "", roots: ["doc"], containers: [] });
  }
  free(): void {}
}

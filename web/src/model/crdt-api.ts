// The parts of the CRDT library's page API that the replica binding uses. The library's WebAssembly
// build implements them; tests may pass any object of this shape.

export type Plain = null | boolean | number | bigint | string | Uint8Array | Plain[] | { [k: string]: Plain };
export type DeltaRun = { insert: string; attributes?: { [k: string]: Plain } };
export type Entry = undefined | Plain | CrdtMap | CrdtList | CrdtText;

export type TreeNode =
  | { kind: "map"; id: string; entries: { [k: string]: TreeNode | Plain } }
  | { kind: "list"; id: string; items: (TreeNode | Plain)[] }
  | { kind: "text"; id: string; delta: DeltaRun[] };

export interface CrdtMap {
  readonly id: string;
  get(k: string): Entry;
  set(k: string, v: Plain): void;
  delete(k: string): void;
  keys(): string[];
  readonly size: number;
  setMap(k: string): CrdtMap;
  setList(k: string): CrdtList;
  getOrCreateMergeableMap(k: string): CrdtMap;
  toJSON(): { [k: string]: Plain };
  toTree(): TreeNode;
}

export interface CrdtList {
  readonly id: string;
  readonly length: number;
  get(i: number): Entry;
  insertMap(i: number): CrdtMap;
  insertText(i: number): CrdtText;
  insert(i: number, v: Plain): void;
  delete(i: number, n: number): void;
  toJSON(): Plain[];
  toTree(): TreeNode;
}

export interface CrdtText {
  readonly id: string;
  readonly length: number;
  toString(): string;
  insert(pos: number, s: string): void;
  delete(pos: number, n: number): void;
  mark(start: number, end: number, key: string, value: Plain): void;
  unmark(start: number, end: number, key: string): void;
  toDelta(): DeltaRun[];
}

export interface CrdtEvent {
  by: "local" | "import";
  origin: string;
  roots: string[];
  containers: string[];
}

export interface CrdtDoc {
  readonly peerId: string;
  setPeerId(peer: bigint | string): void;
  setRecordTimestamp(on: boolean): void;
  setChangeMergeInterval(seconds: number): void;
  configTextStyle(rules: Record<string, "after" | "none">): void;
  getMap(name: string): CrdtMap;
  getContainer(id: string): CrdtMap | CrdtList | CrdtText | undefined;
  commit(opts?: { origin?: string; timestamp?: number }): void;
  rollback(): void;
  /** The version vector of what the document holds (the library's VersionVector). */
  oplogVersion(): unknown;
  oplogFrontiers(): Uint8Array;
  exportUpdates(since?: unknown): Uint8Array;
  exportSnapshot(): Uint8Array;
  import(blob: Uint8Array): { pending: boolean };
  importBatch(blobs: Uint8Array[]): { pending: boolean };
  subscribeLocalUpdates(cb: (update: Uint8Array) => void): () => void;
  subscribe(cb: (e: CrdtEvent) => void): () => void;
  free(): void;
}

/** Makes a new, empty CRDT document (the library's Doc constructor, or a test double). */
export type CrdtDocFactory = (peer?: bigint | string) => CrdtDoc;

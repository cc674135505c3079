// A small stand-in for a CRDT document as the replica link sees it: a log of operations, each named by
// its peer and counter. An update is the JSON of operations; a version vector the JSON of the highest
// counter per peer. Imports that skip an operation wait (as the library's pending updates do), and the
// core's side refuses them, as the core refuses an update that builds on changes it has not received.
import type { CrdtDoc, CrdtEvent } from "../../src/model/crdt-api";
import type { VersionCodec } from "../../src/link";

type Op = [peer: string, counter: number];
type Vector = { [peer: string]: number };

const enc = (v: unknown) => new TextEncoder().encode(JSON.stringify(v));
const dec = (b: Uint8Array) => JSON.parse(new TextDecoder().decode(b));

export const logCodec: VersionCodec = {
  encode: (v) => enc(v),
  decode: (b) => dec(b),
  equal: (a, b) => JSON.stringify(sorted(a as Vector)) === JSON.stringify(sorted(b as Vector)),
  empty: (u) => u.length === 0 || (dec(u) as Op[]).length === 0,
};

function sorted(v: Vector): Vector {
  return Object.fromEntries(Object.entries(v).filter(([, c]) => c > 0).sort(([a], [b]) => a.localeCompare(b)));
}

export class OpLog {
  ops: Op[] = [];
  version(): Vector {
    const v: Vector = {};
    for (const [p, c] of this.ops) v[p] = Math.max(v[p] ?? 0, c);
    return v;
  }
  since(v: Vector): Op[] {
    return this.ops.filter(([p, c]) => c > (v[p] ?? 0));
  }
  /** Takes in the operations that follow on what it has; answers those that would leave a gap. */
  take(ops: Op[]): Op[] {
    let waiting = [...ops];
    for (let moved = true; moved;) {
      moved = false;
      const have = this.version();
      for (const op of waiting) {
        if (op[1] <= (have[op[0]] ?? 0)) {
          waiting = waiting.filter((o) => o !== op);
          moved = true;
        } else if (op[1] === (have[op[0]] ?? 0) + 1) {
          this.ops.push(op);
          waiting = waiting.filter((o) => o !== op);
          moved = true;
          break;
        }
      }
    }
    return waiting;
  }
}

/** The page's replica: `edit()` is one local transaction. */
export class LogDoc extends OpLog {
  private local: ((u: Uint8Array) => void)[] = [];
  private events: ((e: CrdtEvent) => void)[] = [];
  imports = 0;
  constructor(readonly peer: string) {
    super();
  }
  edit(): void {
    const op: Op = [this.peer, (this.version()[this.peer] ?? 0) + 1];
    this.ops.push(op);
    for (const f of [...this.local]) f(enc([op]));
    for (const f of [...this.events]) f({ by: "local", origin: "", roots: ["doc"], containers: [] });
  }
  oplogVersion(): unknown {
    return this.version();
  }
  exportUpdates(since?: unknown): Uint8Array {
    return enc(this.since((since as Vector) ?? {}));
  }
  import(blob: Uint8Array): { pending: boolean } {
    this.imports++;
    const before = this.ops.length;
    const pending = this.take(dec(blob));
    if (this.ops.length !== before) for (const f of [...this.events]) f({ by: "import", origin: "", roots: ["doc"], containers: [] });
    return { pending: pending.length > 0 };
  }
  subscribeLocalUpdates(cb: (u: Uint8Array) => void): () => void {
    this.local.push(cb);
    return () => {
      this.local = this.local.filter((f) => f !== cb);
    };
  }
  subscribe(cb: (e: CrdtEvent) => void): () => void {
    this.events.push(cb);
    return () => {
      this.events = this.events.filter((f) => f !== cb);
    };
  }
  asReplica(): CrdtDoc {
    return this as unknown as CrdtDoc;
  }
}

/** The core's replica behind the three commands of the link. */
export class LogCore extends OpLog {
  refused = 0;
  script() {
    return {
      doc_update: (u: unknown) => {
        const rest = this.take(dec(u as Uint8Array));
        if (rest.length) {
          this.refused++;
          throw "the update builds on changes the core has not received";
        }
        return null;
      },
      doc_version_vector: () => enc(this.version()),
      doc_updates_since: (v: unknown) => enc(this.since(dec(v as Uint8Array))),
    };
  }
  /** A change another writer made, taken in by the core. */
  theirs(peer: string): void {
    this.ops.push([peer, (this.version()[peer] ?? 0) + 1]);
  }
}

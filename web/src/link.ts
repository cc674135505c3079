// The replica link: keeps the core's replica in step with the page's. Every local change goes to the core
// as one update, strictly in order; a lost or refused update never loses an edit, because the link then
// sends everything the core lacks, computed from the core's version vector; and `pull` brings in what the
// core took in from elsewhere. The link never pulls by itself: the page decides when.
import { coreUpdatesSince, coreVersionVector, errorText, sendUpdate } from "./bridge";
import type { CrdtDoc } from "./model/crdt-api";
import { isEmptyUpdate, VersionVector } from "ov-crdt";

/** What `settled` rejects with while the core may lack edits. */
export class NotSettled extends Error {
  constructor(cause: string) {
    super(`The latest edits have not reached the core yet (${cause}). They are kept here and resent; try again in a moment.`);
    this.name = "NotSettled";
  }
}

export interface CoreLink {
  /** Resolves when everything edited so far has reached the core; else rejects with `NotSettled`. */
  settled(): Promise<void>;
  /** Imports what the core holds and the page's replica does not; resolves to whether anything arrived. */
  pull(): Promise<boolean>;
  /** Ends both subscriptions and the timer. */
  stop(): void;
}

/** How the link reads version vectors: the CRDT library's encoding, or a test's. */
export interface VersionCodec {
  encode(v: unknown): Uint8Array;
  decode(bytes: Uint8Array): unknown;
  equal(a: unknown, b: unknown): boolean;
  /** Whether an update carries no change at all. */
  empty(update: Uint8Array): boolean;
}

type Vector = { encode(): Uint8Array; equals(o: unknown): boolean };

/** The CRDT library's own version vectors. */
export const libraryCodec: VersionCodec = {
  encode: (v) => (v as Vector).encode(),
  decode: (bytes) => {
    if (!VersionVector) throw new Error("the CRDT library is not loaded");
    return VersionVector.decode(bytes);
  },
  equal: (a, b) => (a as Vector).equals(b),
  empty: (update) => update.length === 0 || (isEmptyUpdate ? isEmptyUpdate(update) : false),
};

/**
 * Starts the link on the replica (loaded from `doc_open`'s snapshot). `onError` hears every failed send
 * or catch-up; while behind, a catch-up runs every `resendAfterMs`.
 */
export function linkToCore(replica: CrdtDoc, onError: (error: unknown) => void, resendAfterMs = 2000, codec: VersionCodec = libraryCodec): CoreLink {
  let behind = false;
  let lastError: unknown = null;
  // The queue of sends and catch-ups: each step starts when the one before has finished, either way.
  let chain: Promise<void> = Promise.resolve();
  let catching: Promise<void> | null = null;
  let stopped = false;

  const failed = (e: unknown) => {
    behind = true;
    lastError = e;
    onError(e);
  };
  const append = (step: () => Promise<void>): Promise<void> => {
    chain = chain.then(() => (stopped ? undefined : step())).then(undefined, failed);
    return chain;
  };
  const catchUp = (): Promise<void> => {
    // One catch-up waiting is enough: it sends everything the core lacks when its turn comes.
    if (catching) return catching;
    const run = append(async () => {
      catching = null;
      const theirs = codec.decode(await coreVersionVector());
      await sendUpdate(replica.exportUpdates(theirs));
      behind = false;
    });
    catching = run;
    run.then(() => {
      if (catching === run) catching = null;
    });
    return run;
  };

  const unLocal = replica.subscribeLocalUpdates((update) => {
    append(() => sendUpdate(update));
  });
  // Whatever entered the replica by import (a pull, or any other source) is sent on too, so the core is
  // never behind the page. After a pull the core lacks nothing and the update is empty.
  const unEvents = replica.subscribe((e) => {
    if (e.by === "import") catchUp();
  });
  const timer = setInterval(() => {
    if (behind) catchUp();
  }, resendAfterMs);

  return {
    async settled() {
      await chain;
      if (behind) await catchUp();
      if (behind) throw new NotSettled(errorText(lastError));
    },
    async pull() {
      const reply = await coreUpdatesSince(codec.encode(replica.oplogVersion()));
      // Read after the reply: edits typed while the core answered are not arrivals.
      const before = replica.oplogVersion();
      if (!codec.empty(reply)) replica.import(reply);
      return !codec.equal(before, replica.oplogVersion());
    },
    stop() {
      stopped = true;
      unLocal();
      unEvents();
      clearInterval(timer);
    },
  };
}

// Stands in for the CRDT library's WebAssembly build in a bundle built without it.
import type { CrdtDoc } from "./model/crdt-api";

export const loadCrdt: (() => Promise<void>) | null = null;
export const Doc: (new (peer?: bigint | string) => CrdtDoc) | null = null;
export const VersionVector: { decode(bytes: Uint8Array): unknown } | null = null;
export const isEmptyUpdate: ((update: Uint8Array) => boolean) | null = null;

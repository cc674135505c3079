import type { Transport, Caps, CallArgs } from "../../src/bridge";

export interface PageCore {
  doc: string;
  dir: string;
  events: { event: string; payload: unknown }[];
  call(command: string, args?: CallArgs): Promise<unknown>;
  snapshot(): Promise<Uint8Array>;
  onEvent(f: (event: string, payload: unknown) => void): void;
  close(): Promise<void>;
}
export function pageCoreTool(): string | null;
export function startPageCore(o?: { doc?: string; autosaveMs?: number; selfTest?: boolean }): PageCore;
export function transport(core: PageCore, caps?: Caps): Transport;

// A scripted transport for the page's tests: it records every call and event subscription, and answers
// each command by a script (a value, a function of the arguments, or a rejection).
import type { CallArgs, Caps, Transport } from "../../src/bridge";

export type Answer = unknown | ((args: CallArgs) => unknown);

export interface Scripted extends Transport {
  calls: { command: string; args: CallArgs }[];
  handlers: Map<string, ((payload: unknown) => void)[]>;
  /** Sets the answer of a command; a function is called with the arguments and may throw to reject. */
  answer(command: string, a: Answer): void;
  /** Makes the command reject with this value. */
  fail(command: string, error: unknown): void;
  /** The answer of every command without one of its own (by default: not found). */
  otherwise(a: Answer): void;
  /** Hands the payload to every handler of the event. */
  emit(event: string, payload?: unknown): void;
  commands(): string[];
}

export function scripted(caps: Partial<Caps> = {}, script: { [command: string]: Answer } = {}): Scripted {
  const c: Caps = Object.freeze({ core: true, nativeMenu: true, files: true, ...caps });
  const answers = new Map<string, Answer>(Object.entries(script));
  const failures = new Map<string, unknown>();
  let fallback: { a: Answer } | null = null;
  const t: Scripted = {
    calls: [],
    handlers: new Map(),
    answer(command, a) {
      failures.delete(command);
      answers.set(command, a);
    },
    fail(command, error) {
      failures.set(command, error);
    },
    otherwise(a) {
      fallback = { a };
    },
    emit(event, payload) {
      for (const h of t.handlers.get(event) ?? []) h(payload);
    },
    commands: () => t.calls.map((x) => x.command),
    async call(command, args) {
      t.calls.push({ command, args });
      if (failures.has(command)) throw failures.get(command);
      if (!answers.has(command) && !fallback) throw `Command ${command} not found`;
      const a = answers.has(command) ? answers.get(command) : fallback!.a;
      return typeof a === "function" ? await (a as (args: CallArgs) => unknown)(args) : a;
    },
    async on(event, handler) {
      const list = t.handlers.get(event) ?? [];
      list.push(handler);
      t.handlers.set(event, list);
    },
    caps: () => c,
  };
  return t;
}

// Stand-ins for what the page reads of its window, for unit tests under node: the local storage, the
// root element's style and attributes, and the system's appearance through media queries.

type Globals = { localStorage?: unknown; matchMedia?: unknown; document?: unknown };
const g = globalThis as unknown as Globals;

/** A local storage on a map, installed as the global one; `unreadable` and `refuseWrites` make it fail. */
export function fakeStorage() {
  const map = new Map<string, string>();
  let readable = true, writable = true;
  const storage = {
    getItem(k: string) {
      if (!readable) throw new Error("SecurityError");
      return map.has(k) ? map.get(k)! : null;
    },
    setItem(k: string, v: string) {
      if (!writable) throw new Error("QuotaExceededError");
      map.set(k, String(v));
    },
  };
  const kept = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
  Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true, writable: true });
  return {
    get: (k: string) => map.get(k),
    set(values: { [k: string]: string }) {
      map.clear();
      for (const [k, v] of Object.entries(values)) map.set(k, v);
    },
    unreadable: () => { readable = false; },
    refuseWrites: () => { writable = false; },
    remove() {
      if (kept) Object.defineProperty(globalThis, "localStorage", kept);
      else delete g.localStorage;
    },
  };
}

export interface FakeRoot {
  props: Map<string, string>;
  attrs: Map<string, string>;
  style: { colorScheme: string; setProperty(name: string, value: string): void };
  setAttribute(name: string, value: string): void;
}

/** A root element that records the custom properties and attributes put on it. */
export function fakeRoot(): FakeRoot {
  const props = new Map<string, string>(), attrs = new Map<string, string>();
  return {
    props,
    attrs,
    style: { colorScheme: "", setProperty: (name, value) => void props.set(name, value) },
    setAttribute: (name, value) => void attrs.set(name, value),
  };
}

/** The system's appearance as the two media queries the page reads; `set` changes it and tells listeners. */
export function fakeSystem(state: { dark: boolean; more: boolean }) {
  const listeners = new Map<string, Set<() => void>>();
  const query = (q: string) => (/prefers-color-scheme: dark/.test(q) ? "dark" : /prefers-contrast: more/.test(q) ? "more" : null);
  const matchMedia = (q: string) => {
    const which = query(q);
    return {
      get matches() {
        return which === "dark" ? state.dark : which === "more" ? state.more : false;
      },
      addEventListener(_type: string, fn: () => void) {
        if (!which) return;
        if (!listeners.has(which)) listeners.set(which, new Set());
        listeners.get(which)!.add(fn);
      },
    };
  };
  return {
    install(root: FakeRoot) {
      g.matchMedia = matchMedia;
      g.document = { documentElement: root };
    },
    set(change: Partial<typeof state>) {
      for (const [k, v] of Object.entries(change) as [keyof typeof state, boolean][]) {
        if (state[k] === v) continue;
        state[k] = v;
        for (const fn of listeners.get(k) ?? []) fn();
      }
    },
    remove() {
      delete g.matchMedia;
      delete g.document;
    },
  };
}

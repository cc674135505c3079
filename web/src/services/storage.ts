// The web view's local storage as the page uses it: a storage that cannot be read answers nothing, and
// one that refuses a write is ignored, so a value then lasts only until the page is closed.

function store(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The text stored under the key, or null when there is none or the storage cannot be read. */
export function readStored(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores the text under the key; a storage that refuses it is ignored. */
export function writeStored(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // Full, private or forbidden: the value holds in memory only.
  }
}

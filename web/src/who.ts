// Bylines: who made a change and when, in words, in local time.

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** The names: the last joined by " and ", the others by ", ". */
export function names(list: readonly string[] | null | undefined): string {
  const n = (list ?? []).filter((x) => typeof x === "string" && x !== "");
  if (n.length <= 1) return n[0] ?? "";
  return `${n.slice(0, -1).join(", ")} and ${n[n.length - 1]}`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The local day holding a moment: its first and its last millisecond. */
let day = { from: 0, to: -1 };
/** The moments already told today, by their milliseconds: a comparison's bylines are read again and again. */
let told = new Map<number, string>();

/** The first millisecond of the local day holding `now` (what is told changes only with the day). */
function today(now: number): number {
  if (now < day.from || now > day.to) {
    const d = new Date(now);
    day = { from: new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), to: new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() - 1 };
    told = new Map();
  }
  return day.from;
}

/** A moment in local time: the time alone today, else the day and short month, with the year when not this one. */
export function when(ms: number, now: number = Date.now()): string {
  today(now);
  let text = told.get(ms);
  if (text === undefined) {
    text = tell(ms, now);
    if (told.size >= 20000) told.clear();
    told.set(ms, text);
  }
  return text;
}

function tell(ms: number, now: number): string {
  const d = new Date(ms), today = new Date(now);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const sameYear = d.getFullYear() === today.getFullYear();
  if (sameYear && d.getMonth() === today.getMonth() && d.getDate() === today.getDate()) return `today, ${time}`;
  const day = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return sameYear ? `${day}, ${time}` : `${day} ${d.getFullYear()}, ${time}`;
}

/** The byline of a change's `by` and `at_ms`: names and time joined by " · "; null when both are empty. */
export function byline(by: unknown, atMs: unknown, now: number = Date.now()): string | null {
  const who = names(Array.isArray(by) ? (by as unknown[]).filter((x): x is string => typeof x === "string") : typeof by === "string" ? [by] : []);
  const at = typeof atMs === "number" && Number.isFinite(atMs) && atMs > 0 ? when(atMs, now) : "";
  const parts = [who, at].filter((x) => x !== "");
  return parts.length ? parts.join(" · ") : null;
}

/** The bylines of change records already read, with the day they were read on. */
const read = new WeakMap<object, { from: number; by: unknown; at: unknown; text: string | null }>();

/** The byline of a change record. */
export function bylineOf(change: { by?: unknown; at_ms?: unknown } | null | undefined, now: number = Date.now()): string | null {
  if (!change) return null;
  const from = today(now);
  const kept = read.get(change);
  if (kept && kept.from === from && kept.by === change.by && kept.at === change.at_ms) return kept.text;
  const text = byline(change.by, change.at_ms, now);
  read.set(change, { from, by: change.by, at: change.at_ms, text });
  return text;
}

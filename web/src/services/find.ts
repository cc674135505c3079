// Find and replace in the draft: the search (an editor plugin keeping the matches in the editor state) and
// the replacing. Matching is what a reader expects rather than byte-exact: case is ignored unless asked,
// typographic quotes match straight ones, a protected space matches a space and a non-breaking hyphen a
// hyphen. Footnote text is searched where the footnote stands; a cross-reference's shown number is no text.
import type { Node as PMNode } from "prosemirror-model";
import { NodeSelection, Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import { docViewOf } from "./shown";
import { locksOf } from "./docview";

export interface FindOptions {
  matchCase: boolean;
  wholeWord: boolean;
}

export interface Match {
  from: number;
  to: number;
}

/** A stretch of the document whose matches are marked when there are many. */
export interface Stretch {
  from: number;
  to: number;
}

export interface FindState {
  query: string;
  options: FindOptions;
  matches: Match[];
  /** The index of the match last gone to, or -1. */
  current: number;
  near: Stretch | null;
  decorations: DecorationSet;
}

/** Beyond this many matches no further one is looked for. */
export const MAX_MATCHES = 10_000;
/** Up to this many matches are all marked; beyond it only those near the screen. */
export const MARK_ALL = 600;
/** The most ticks on the overview strip. */
export const TICKS = 400;

export const NO_OPTIONS: FindOptions = Object.freeze({ matchCase: false, wholeWord: false });

/** Characters that match as another, one UTF-16 unit for one, so offsets into the text stay offsets. */
export const SAME: ReadonlyMap<string, string> = new Map([
  ..."\u2018\u2019\u201A\u201B\u2032".split("").map((c) => [c, "'"] as const),
  ..."\u201C\u201D\u201E\u201F\u2033\u00AB\u00BB".split("").map((c) => [c, '"'] as const),
  ..."\u00A0\u202F\u2009\u2007".split("").map((c) => [c, " "] as const),
  ..."\u2010\u2011".split("").map((c) => [c, "-"] as const),
]);
const SAME_RE = /[\u2018\u2019\u201A\u201B\u2032\u201C\u201D\u201E\u201F\u2033\u00AB\u00BB\u00A0\u202F\u2009\u2007\u2010\u2011]/g;

/** The text with the characters of `SAME` replaced. */
export function normalise(text: string): string {
  return text.replace(SAME_RE, (c) => SAME.get(c)!);
}

const lowered = new Map<string, string>();
/** Lower case, each character lowered only where that keeps its length in UTF-16 units. */
export function lowerKeep(text: string): string {
  // Elsewhere each character alone: a whole-string lowering would make a Greek final sigma of the query
  // differ from the same letter inside a word.
  // The one context-dependent lowering is the Greek capital sigma's; without it (and with the length
  // kept, so no character grew) the whole-string lowering is each character's own.
  if (!text.includes("\u03a3")) {
    const l = text.toLowerCase();
    if (l.length === text.length) return l;
  }
  let out = "";
  for (const c of text) {
    let l = lowered.get(c);
    if (l === undefined) {
      const t = c.toLowerCase();
      l = t.length === c.length ? t : c;
      lowered.set(c, l);
    }
    out += l;
  }
  return out;
}

/** A text block's searchable text, kept per node while the node is unchanged. */
interface Searchable {
  exact: string;
  lower: string;
  /**
   * Where each unit of the text lies in the block's content, by runs: run k starts at unit `units[k]` and
   * content offset `offsets[k]`; a text run's units follow one by one, an object is one unit. The content's
   * end closes the last run.
   */
  units: Uint32Array;
  offsets: Uint32Array;
  size: number;
}

/** The content offset of a unit (the text's length gives the content's end). */
function offsetOf(s: Searchable, unit: number): number {
  if (unit >= s.exact.length) return s.size;
  let lo = 0, hi = s.units.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (s.units[mid] <= unit) lo = mid;
    else hi = mid - 1;
  }
  return s.offsets[lo] + (unit - s.units[lo]);
}

/** Inline objects that are not text (a footnote, a cross-reference) stand as this character. */
const OBJECT = "\uffff";
const texts = new WeakMap<PMNode, Searchable>();

function searchable(block: PMNode): Searchable {
  let s = texts.get(block);
  if (s) return s;
  let exact = "";
  const units: number[] = [], offsets: number[] = [];
  block.forEach((child, offset) => {
    units.push(exact.length);
    offsets.push(offset);
    exact += child.isText ? normalise(child.text!) : OBJECT;
  });
  s = { exact, lower: lowerKeep(exact), units: Uint32Array.from(units), offsets: Uint32Array.from(offsets), size: block.content.size };
  texts.set(block, s);
  return s;
}

const WORD = /[\p{L}\p{M}\p{Nd}_]/u;

function wordBefore(text: string, i: number): boolean {
  if (i <= 0) return false;
  let j = i - 1;
  const c = text.charCodeAt(j);
  if (c >= 0xdc00 && c < 0xe000 && j > 0) j--;
  return WORD.test(String.fromCodePoint(text.codePointAt(j)!));
}

function wordAfter(text: string, i: number): boolean {
  return i < text.length && WORD.test(String.fromCodePoint(text.codePointAt(i)!));
}

/** The query as it is compared: the replacements of `SAME`, lowered without match case. */
export function queryText(query: string, options: FindOptions): string {
  const q = normalise(query);
  return options.matchCase ? q : lowerKeep(q);
}

/** Adds the matches of the compared query in one text block (at `pos`), up to the limit. */
function scanBlock(node: PMNode, pos: number, q: string, options: FindOptions, out: Match[], limit: number): void {
  const s = searchable(node);
  const text = options.matchCase ? s.exact : s.lower;
  const start = pos + 1;
  let i = text.indexOf(q);
  while (i >= 0 && out.length < limit) {
    const end = i + q.length;
    if (options.wholeWord && (wordBefore(text, i) || wordAfter(text, end))) {
      i = text.indexOf(q, i + 1);
      continue;
    }
    out.push({ from: start + offsetOf(s, i), to: start + offsetOf(s, end) });
    i = text.indexOf(q, end);
  }
}

/** Every match of the query in reading order, at most `limit` of them. */
export function findAll(doc: PMNode, query: string, options: FindOptions = NO_OPTIONS, limit = MAX_MATCHES): Match[] {
  const q = queryText(query, options);
  const out: Match[] = [];
  if (!q) return out;
  doc.descendants((node, pos) => {
    if (out.length >= limit) return false;
    // A footnote's paragraphs lie inside this one: searched in their turn.
    if (node.isTextblock) scanBlock(node, pos, q, options, out, limit);
    return true;
  });
  out.sort((a, b) => a.from - b.from);
  return out;
}

/** Where a match stands in the search's walk: the start of the text block it lies in, then its position. */
interface WalkKey {
  block: number;
  from: number;
}

const beforeOrAt = (block: number, from: number, k: WalkKey) => block < k.block || (block === k.block && from <= k.from);

/** Two lists of matches in document order as one. */
function merge(a: readonly Match[], b: readonly Match[]): Match[] {
  if (!b.length) return a as Match[];
  if (!a.length) return b as Match[];
  // Grown by push: a list made at its full length first is a holey one, which engines read more slowly.
  const out: Match[] = [];
  let i = 0, j = 0;
  while (i < a.length && j < b.length) out.push(a[i].from < b[j].from ? a[i++] : b[j++]);
  while (i < a.length) out.push(a[i++]);
  while (j < b.length) out.push(b[j++]);
  return out;
}

/**
 * The indexes of the `count` matches (in document order) that the walk reaches last. The walk takes the
 * text blocks in the order they start, so it differs from document order only inside a paragraph with
 * footnotes (its own text first, then its footnotes'): the last ones are found from the end, one
 * outermost text block at a time.
 */
function walkLast(doc: PMNode, ms: readonly Match[], count: number): number[] {
  const out: number[] = [];
  let end = ms.length;
  while (out.length < count && end > 0) {
    const $p = doc.resolve(ms[end - 1].from);
    let d = 1;
    while (d < $p.depth && !$p.node(d).isTextblock) d++;
    const from = $p.before(d);
    let i = end;
    while (i > 0 && ms[i - 1].from >= from) i--;
    const group: { at: number; block: number }[] = [];
    for (let j = i; j < end; j++) group.push({ at: j, block: doc.resolve(ms[j].from).start() });
    group.sort((x, y) => x.block - y.block || ms[x.at].from - ms[y.at].from);
    for (let g = group.length - 1; g >= 0 && out.length < count; g--) out.push(group[g].at);
    end = i;
  }
  return out;
}

/**
 * The matches after an edit: those of the text blocks the edit touched are sought again, the others are
 * carried through it. The same as searching the whole document anew. When the matches had reached the
 * limit, the walk had stopped at its last match: the blocks the edit left alone keep their matches up to
 * there, a touched block's count only up to there, and the limit then cuts the last ones the walk reaches,
 * or the walk goes on from there to make up the number.
 */
export function findAfter(before: readonly Match[], tr: Transaction, query: string, options: FindOptions, limit = MAX_MATCHES): Match[] {
  const doc = tr.doc;
  const q = queryText(query, options);
  if (!q) return [];
  const size = doc.content.size;
  const touched = new Map<number, PMNode>();
  const maps = tr.mapping.maps;
  maps.forEach((map, i) => {
    const rest = tr.mapping.slice(i + 1);
    map.forEach((_a, _b, from, to) => {
      const a = Math.max(0, rest.map(from, -1) - 1), b = Math.min(size, rest.map(to, 1) + 1);
      doc.nodesBetween(a, b, (node, pos) => {
        if (node.isTextblock) touched.set(pos, node);
        return true;
      });
    });
  });
  // A touched paragraph's footnotes are sought again with it.
  for (const [pos, node] of [...touched]) {
    node.descendants((n, p) => {
      if (n.isTextblock) touched.set(pos + 1 + p, n);
      return true;
    });
  }
  const mapped = before.map((m) => {
    const a = tr.mapping.map(m.from, 1), b = tr.mapping.map(m.to, -1);
    return a === m.from && b === m.to ? m : { from: a, to: b };
  });
  // A match the edit changed lies in a touched block, or lost its length (cut into or deleted with its block).
  const kept = (m: Match, i: number) => m.to - m.from === before[i].to - before[i].from;
  // At the limit, edits only where the walk had not come to leave the matches as they were.
  if (before.length >= limit && mapped.every(kept)) {
    const last = mapped.reduce((x, m) => Math.max(x, m.to), 0);
    if ([...touched.keys()].every((pos) => pos > last)) return mapped;
  }
  const blocks = [...touched].map(([pos, node]) => ({ from: pos, to: pos + node.nodeSize }));
  const within = (m: Match) => blocks.some((b) => m.from >= b.from && m.to <= b.to);
  const carried = mapped.filter((m, i) => kept(m, i) && !within(m));
  // Below the limit every match was known; at it, those up to the last carried one the walk reaches.
  let reached: WalkKey | null = null;
  if (before.length >= limit) {
    if (!carried.length) return findAll(doc, query, options, limit);
    const last = carried[walkLast(doc, carried, 1)[0]];
    reached = { block: doc.resolve(last.from).start(), from: last.from };
  }
  const found: Match[] = [];
  for (const [pos, node] of touched) {
    const own: Match[] = [];
    scanBlock(node, pos, q, options, own, Infinity);
    for (const m of own) if (!reached || beforeOrAt(pos + 1, m.from, reached)) found.push(m);
  }
  found.sort((a, b) => a.from - b.from);
  let out = merge(carried, found);
  if (out.length > limit) {
    const drop = new Set(walkLast(doc, out, out.length - limit));
    out = out.filter((_m, i) => !drop.has(i));
  } else if (reached && out.length < limit) {
    out = merge(out, walkOn(doc, reached, q, options, limit - out.length));
  }
  return out;
}

/** The next matches of the walk after the key, at most `count`, in document order. */
function walkOn(doc: PMNode, key: WalkKey, q: string, options: FindOptions, count: number): Match[] {
  const out: Match[] = [];
  const home = doc.resolve(key.block).parent;
  const rest: Match[] = [];
  scanBlock(home, key.block - 1, q, options, rest, Infinity);
  for (const m of rest) if (m.from > key.from && out.length < count) out.push(m);
  doc.nodesBetween(key.block, doc.content.size, (node, pos) => {
    if (out.length >= count) return false;
    if (node.isTextblock && pos + 1 > key.block) scanBlock(node, pos, q, options, out, count);
    return true;
  });
  return out.sort((a, b) => a.from - b.from);
}

// ---- the search state ----------------------------------------------------------------------------------------

export const findKey = new PluginKey<FindState>("ov-find");

/** What a transaction can set: a query or options search anew; a current match or a stretch redraws. */
export interface FindMeta {
  query?: string;
  options?: Partial<FindOptions>;
  current?: number;
  near?: Stretch | null;
}

/** The indexes of the matches that are marked. */
export function markedRange(matches: readonly Match[], current: number, near: Stretch | null): [number, number] {
  const n = matches.length;
  if (n <= MARK_ALL) return [0, n];
  if (near) {
    const a = firstAtOrAfter(matches, near.from);
    const b = firstAtOrAfter(matches, near.to);
    if (b - a <= MARK_ALL) return [a, b];
    // More in the stretch than can be marked: those around the current match when it lies in the
    // stretch, else around the stretch's middle, where the screen is, so that dense matches above the
    // screen do not use up the marks.
    const mid = current >= a && current < b ? current : firstAtOrAfter(matches, (near.from + near.to) / 2);
    const start = Math.max(a, Math.min(mid - MARK_ALL / 2, b - MARK_ALL));
    return [start, start + MARK_ALL];
  }
  const start = Math.max(0, Math.min((current < 0 ? 0 : current) - MARK_ALL / 2, n - MARK_ALL));
  return [start, start + MARK_ALL];
}

/** The index of the first match starting at or after the position (the count when none does). */
export function firstAtOrAfter(matches: readonly Match[], pos: number): number {
  let lo = 0, hi = matches.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (matches[mid].from < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function marks(doc: PMNode, matches: readonly Match[], current: number, near: Stretch | null): DecorationSet {
  if (!matches.length) return DecorationSet.empty;
  const [a, b] = markedRange(matches, current, near);
  const decos: Decoration[] = [];
  for (let i = a; i < b; i++) {
    if (i !== current) decos.push(Decoration.inline(matches[i].from, matches[i].to, { class: "find-hit" }));
  }
  if (current >= 0 && current < matches.length) {
    decos.push(Decoration.inline(matches[current].from, matches[current].to, { class: "find-hit find-current" }));
  }
  return DecorationSet.create(doc, decos);
}

const EMPTY: FindState = { query: "", options: NO_OPTIONS, matches: [], current: -1, near: null, decorations: DecorationSet.empty };

/** The search plugin; its state changes through `FindMeta` on its key and follows every edit. */
export function findPlugin(): Plugin<FindState> {
  return new Plugin<FindState>({
    key: findKey,
    state: {
      init: () => EMPTY,
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(findKey) as FindMeta | undefined;
        if (!meta && !tr.docChanged) return value;
        if (meta && (meta.query !== undefined || meta.options !== undefined)) {
          const query = meta.query ?? value.query;
          const options = { ...value.options, ...meta.options };
          if (!query) return { ...EMPTY, options };
          const matches = findAll(state.doc, query, options);
          const current = meta.current !== undefined && meta.current >= 0 && meta.current < matches.length ? meta.current : -1;
          const near = meta.near !== undefined ? meta.near : value.near;
          return { query, options, matches, current, near, decorations: marks(state.doc, matches, current, near) };
        }
        let { matches, current, near } = value;
        if (tr.docChanged && value.query) {
          const was = current >= 0 ? tr.mapping.map(value.matches[current].from, -1) : null;
          matches = findAfter(value.matches, tr, value.query, value.options);
          near = near ? { from: tr.mapping.map(near.from, -1), to: tr.mapping.map(near.to, 1) } : null;
          current = -1;
          if (was !== null) {
            const i = firstAtOrAfter(matches, was);
            if (i < matches.length && matches[i].from === was) current = i;
          }
        }
        if (meta?.current !== undefined) current = meta.current >= 0 && meta.current < matches.length ? meta.current : -1;
        if (meta?.near !== undefined) near = meta.near;
        if (!value.query) return value;
        return { ...value, matches, current, near, decorations: marks(state.doc, matches, current, near) };
      },
    },
    props: {
      decorations: (state) => findKey.getState(state)?.decorations,
    },
    view: (view) => new FindWatcher(view),
  });
}

/** The scrolling box of the draft: the nearest ancestor of the editor that scrolls. */
export function scrollBox(view: EditorView): HTMLElement | null {
  let box: HTMLElement | null = view.dom.parentElement;
  while (box && box !== document.body) {
    if (/(auto|scroll)/.test(getComputedStyle(box).overflowY)) return box;
    box = box.parentElement;
  }
  return null;
}

/**
 * Follows the search state in the page: fires "ov-find" on the editor's element at every change, redraws
 * the overview strip (once a frame), and with many matches moves the marked stretch as the draft scrolls.
 */
class FindWatcher {
  private strip: HTMLElement | null = null;
  private drawn = false;
  private scrolled = false;
  private box: HTMLElement | null = null;
  private readonly onScroll = () => {
    if (this.scrolled) return;
    this.scrolled = true;
    requestAnimationFrame(() => {
      this.scrolled = false;
      this.follow();
    });
  };

  constructor(private readonly view: EditorView) {}

  update(view: EditorView, prev: EditorState): void {
    const now = findKey.getState(view.state), before = findKey.getState(prev);
    if (now === before) return;
    if (now?.query && !this.box) {
      this.box = scrollBox(view);
      this.box?.addEventListener("scroll", this.onScroll, { passive: true });
    }
    if (!this.drawn) {
      this.drawn = true;
      requestAnimationFrame(() => {
        this.drawn = false;
        if (!this.view.isDestroyed) this.drawStrip();
      });
    }
    view.dom.dispatchEvent(new CustomEvent("ov-find"));
  }

  /** With many matches, marks those near the screen once the screen nears the marked stretch's edge. */
  private follow(): void {
    const view = this.view;
    if (view.isDestroyed || !this.box) return;
    const s = findOf(view.state);
    if (!s.query || s.matches.length <= MARK_ALL) return;
    const screen = onScreen(view, this.box);
    if (!screen) return;
    const size = view.state.doc.content.size;
    // The edge is that of what is marked: with dense matches the marks cover less than the stretch.
    const [a, b] = markedRange(s.matches, s.current, s.near);
    const marked = s.near && b > a ? { from: a > 0 ? s.matches[a].from : 0, to: b < s.matches.length ? s.matches[b - 1].to : size } : null;
    if (nearEdge(screen, marked, size)) setNear(view, widen(screen, size));
  }

  private drawStrip(): void {
    const s = findOf(this.view.state);
    const host = this.view.dom.parentElement;
    if (!s.query || !host) {
      this.strip?.remove();
      this.strip = null;
      return;
    }
    if (!this.strip || !this.strip.isConnected) {
      this.strip = document.createElement("div");
      this.strip.className = "find-map";
      this.strip.setAttribute("aria-hidden", "true");
      this.strip.addEventListener("mousedown", (e) => e.preventDefault());
      this.strip.addEventListener("click", (e) => {
        const i = Number((e.target as HTMLElement).dataset?.match);
        if (Number.isInteger(i)) goToMatch(this.view, i);
      });
      host.append(this.strip);
    }
    const n = s.matches.length;
    const picks = new Set<number>();
    if (n <= TICKS) for (let i = 0; i < n; i++) picks.add(i);
    else for (let k = 0; k < TICKS; k++) picks.add(Math.floor((k * n) / TICKS));
    if (s.current >= 0) picks.add(s.current);
    const size = Math.max(1, this.view.state.doc.content.size);
    const count = n.toLocaleString();
    const frag = document.createDocumentFragment();
    for (const i of [...picks].sort((a, b) => a - b)) {
      const t = document.createElement("span");
      t.className = i === s.current ? "find-tick current" : "find-tick";
      t.style.top = `${((s.matches[i].from / size) * 100).toFixed(3)}%`;
      t.title = `Match ${(i + 1).toLocaleString()} of ${count}`;
      t.dataset.match = String(i);
      frag.append(t);
    }
    this.strip.replaceChildren(frag);
  }

  destroy(): void {
    this.box?.removeEventListener("scroll", this.onScroll);
    this.strip?.remove();
  }
}

/** The query, the options, the matches and the current match. */
export function findOf(state: EditorState): FindState {
  return findKey.getState(state) ?? EMPTY;
}

function setMeta(view: EditorView, meta: FindMeta, tr: Transaction = view.state.tr): void {
  view.dispatch(tr.setMeta(findKey, meta).setMeta("addToHistory", false));
}

/** Searches anew; an empty query stops searching. */
export function setFind(view: EditorView, query: string, options?: Partial<FindOptions>, current = -1, near?: Stretch | null): void {
  const meta: FindMeta = { query, current };
  if (options) meta.options = options;
  if (near !== undefined) meta.near = near;
  setMeta(view, meta);
}

/** Sets the stretch whose matches are marked. */
export function setNear(view: EditorView, near: Stretch | null): void {
  setMeta(view, { near });
}

/** Selects the match and brings it into view; it becomes the current match. */
export function goToMatch(view: EditorView, index: number, focus = false): void {
  const s = findOf(view.state);
  const m = s.matches[index];
  if (!m) return;
  const doc = view.state.doc;
  const node = doc.nodeAt(m.from);
  const atom = node && !node.isText && node.nodeSize === m.to - m.from;
  const tr = view.state.tr.setSelection(atom ? NodeSelection.create(doc, m.from) : TextSelection.create(doc, m.from, m.to));
  const meta: FindMeta = { current: index };
  if (s.near && s.matches.length > MARK_ALL && (m.from < s.near.from || m.from >= s.near.to)) {
    const half = Math.round((s.near.to - s.near.from) / 2);
    meta.near = { from: Math.max(0, m.from - half), to: m.from + half };
  }
  setMeta(view, meta, tr);
  scrollToMiddle(view, m.from);
  if (focus) view.focus();
}

/** Scrolls the draft so the position stands in its middle. */
function scrollToMiddle(view: EditorView, pos: number): void {
  const box = scrollBox(view);
  try {
    const c = view.coordsAtPos(pos);
    if (!box) {
      window.scrollBy(0, (c.top + c.bottom) / 2 - window.innerHeight / 2);
      return;
    }
    const r = box.getBoundingClientRect();
    box.scrollTop += (c.top + c.bottom) / 2 - (r.top + r.height / 2);
  } catch {
    // Not laid out: nothing to scroll.
  }
}

/** The index of the next (1) or previous (-1) match, or -1 when there is none. */
export function stepMatch(state: EditorState, dir: 1 | -1): number {
  const { matches, current } = findOf(state);
  const n = matches.length;
  if (!n) return -1;
  if (current >= 0) return (current + dir + n) % n;
  const sel = state.selection;
  if (dir === 1) {
    const i = firstAtOrAfter(matches, sel.from);
    return i < n ? i : 0;
  }
  for (let i = n - 1; i >= 0; i--) if (matches[i].to <= sel.to) return i;
  return n - 1;
}

// ---- replacing -----------------------------------------------------------------------------------------------

/** The ranges of the clauses the last computed view lists as locked. */
function lockedRanges(state: EditorState): { from: number; to: number }[] {
  const { locked } = locksOf(docViewOf(state));
  if (!locked.size) return [];
  const out: { from: number; to: number }[] = [];
  state.doc.descendants((node, pos) => {
    if (node.type.name === "clause" && locked.has(node.attrs.id)) {
      out.push({ from: pos, to: pos + node.nodeSize });
      return false;
    }
    return true;
  });
  return out;
}

const inside = (m: Match, ranges: readonly { from: number; to: number }[]) => ranges.some((r) => m.from > r.from && m.to < r.to);

/** Puts the text in place of the range, carrying the marks of the range's first character. */
export function putText(tr: Transaction, text: string, from: number, to: number): Transaction {
  if (!text) return tr.delete(from, to);
  const first = tr.doc.nodeAt(from);
  const marks = first?.isText ? first.marks : tr.doc.resolve(from).marks();
  return tr.replaceWith(from, to, tr.doc.type.schema.text(text, marks));
}

/** Replaces one match; the cursor goes after it, so the next match is the one after. */
export function replaceMatch(view: EditorView, index: number, text: string): "done" | "locked" | "none" {
  const m = findOf(view.state).matches[index];
  if (!m) return "none";
  if (inside(m, lockedRanges(view.state))) return "locked";
  const tr = putText(view.state.tr, text, m.from, m.to);
  const end = tr.mapping.map(m.to);
  tr.setSelection(TextSelection.create(tr.doc, end));
  view.dispatch(tr.scrollIntoView());
  return "done";
}

/**
 * Replaces every match outside the locked clauses in one transaction (one undo step). Every match counts
 * here, not only the first `MAX_MATCHES` the marks and the count go by: "Replace All" leaves none behind.
 */
export function replaceAll(view: EditorView, text: string): { replaced: number; locked: number } {
  const s = findOf(view.state);
  if (!s.query) return { replaced: 0, locked: 0 };
  const all = findAll(view.state.doc, s.query, s.options, Infinity);
  const ranges = lockedRanges(view.state);
  const tr = view.state.tr;
  let replaced = 0, locked = 0;
  for (let i = all.length - 1; i >= 0; i--) {
    if (inside(all[i], ranges)) {
      locked++;
      continue;
    }
    putText(tr, text, all[i].from, all[i].to);
    replaced++;
  }
  if (replaced) view.dispatch(tr);
  return { replaced, locked };
}

/** The positions at the top and the bottom edge of the draft's visible area, mid-column; null when not laid out. */
export function onScreen(view: EditorView, box: HTMLElement): Stretch | null {
  const r = box.getBoundingClientRect();
  const content = view.dom.getBoundingClientRect();
  if (!r.height || !content.width) return null;
  const x = content.left + content.width / 2;
  const top = view.posAtCoords({ left: x, top: Math.max(r.top, content.top) + 1 });
  const bottom = view.posAtCoords({ left: x, top: Math.max(Math.min(r.bottom, content.bottom) - 1, Math.max(r.top, content.top) + 1) });
  if (!top || !bottom) return null;
  return { from: Math.min(top.pos, bottom.pos), to: Math.max(top.pos, bottom.pos) };
}

/** What is on screen widened by two screens on either side, a screen being at least 2000 positions. */
export function widen(screen: Stretch, size: number): Stretch {
  const one = Math.max(2000, screen.to - screen.from);
  return { from: Math.max(0, screen.from - 2 * one), to: Math.min(size, screen.to + 2 * one) };
}

/** Whether the marks need to move: what is on screen comes within a fifth of its size of the stretch's edge. */
export function nearEdge(screen: Stretch, near: Stretch | null, size: number): boolean {
  if (!near) return true;
  const margin = (screen.to - screen.from) / 5;
  return (near.from > 0 && screen.from - margin < near.from) || (near.to < size && screen.to + margin > near.to);
}

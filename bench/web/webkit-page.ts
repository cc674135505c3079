// The page of the WebKitGTK typing benchmark: the typing benchmark's page (typing-page.ts, its timing
// hooks and window.bench) and the caret check (window.caret). The check sets the selection somewhere in
// the document, the program types a word there with real keys, and the check then says whether the word
// landed at the selection in the editor's document, and where it landed when it did not.
import { editorView } from "./webkit-view";
import "./typing-page";
import { Selection, TextSelection } from "prosemirror-state";
import type { Node as PmNode } from "prosemirror-model";

/** What the page reported as errors: uncaught exceptions, rejected promises, console.error. */
const errors: string[] = [];
window.addEventListener("error", (e) => errors.push(e.message));
window.addEventListener("unhandledrejection", (e) => errors.push(String(e.reason?.message ?? e.reason)));
const consoleError = console.error.bind(console);
console.error = (...args: unknown[]) => {
  errors.push(args.map(String).join(" "));
  consoleError(...args);
};

/** The last keydowns the page saw, as "Control+End", for a key that did not do what it should. */
const keys: string[] = [];
window.addEventListener("keydown", (e) => {
  keys.push(`${e.ctrlKey ? "Control+" : ""}${e.shiftKey ? "Shift+" : ""}${e.key}${e.defaultPrevented ? " (prevented)" : ""}`);
  if (keys.length > 8) keys.shift();
}, { capture: true });

/** Where a selection was put, for the check after typing. */
interface Pending {
  pos: number;
  before: PmNode;
}

interface Placed {
  pos: number;
  /** The block around the position was inside the viewport when the selection was set. */
  inView: boolean;
  /** The block or one around it has content-visibility: auto (its content is not rendered out of sight). */
  skippable: boolean;
  /** The first characters of the block. */
  block: string;
}

interface Landing {
  ok: boolean;
  intended: number;
  /** Where the document first differs from the one before typing (the typed text's start when ok). */
  landed: number | null;
  /** How many textblocks lie between the intended and the landing position (0: the same block). */
  blocksAway: number;
  caret: number;
  expectedCaret: number;
  /** The browser's own caret, read back as a document position (null when outside the editor). */
  domCaret: number | null;
  /** Text around the intended position and around the landing position, after typing. */
  intendedText: string;
  landedText: string;
  sameAsReplica: boolean;
}

let pending: Pending | null = null;

function blockInfo(pos: number): Omit<Placed, "pos"> {
  const v = editorView();
  const $p = v.state.doc.resolve(pos);
  const dom = v.nodeDOM($p.before($p.depth)) as HTMLElement | null;
  let inView = false;
  let skippable = false;
  if (dom && dom.nodeType === 1) {
    const r = dom.getBoundingClientRect();
    inView = r.bottom > 0 && r.top < window.innerHeight;
    for (let e: HTMLElement | null = dom; e && e !== v.dom; e = e.parentElement)
      if (getComputedStyle(e).contentVisibility === "auto") skippable = true;
  }
  return { inView, skippable, block: $p.parent.textContent.slice(0, 40) };
}

/** The browser's own caret as a document position, or null when it is not in the editor. */
function browserCaret(): number | null {
  const v = editorView();
  const sel = document.getSelection();
  if (!sel?.focusNode || !v.dom.contains(sel.focusNode)) return null;
  try {
    return v.posAtDOM(sel.focusNode, sel.focusOffset);
  } catch {
    return null;
  }
}

function textblockIndex(doc: PmNode, pos: number): number {
  let n = 0;
  doc.nodesBetween(0, Math.min(pos, doc.content.size), (node, at) => {
    if (node.isTextblock && at < pos) n++;
    return !node.isTextblock;
  });
  return n;
}

function around(doc: PmNode, pos: number): string {
  return doc.textBetween(Math.max(0, pos - 30), Math.min(doc.content.size, pos + 30), "¶");
}

const caret = {
  errors,
  keys,

  /**
   * Puts the selection between two words in the middle of the long clause paragraph at `at` (0..1) of the
   * document, as the editor does when it moves the cursor itself (with or without scrolling it into view).
   */
  select(at: number, scroll: boolean): Placed {
    const v = editorView();
    const paras: { pos: number; size: number }[] = [];
    v.state.doc.descendants((n, pos, parent) => {
      if (n.type.name === "paragraph" && parent?.type.name === "clause" && n.textContent.length > 200) paras.push({ pos, size: n.nodeSize });
      return n.type.name !== "paragraph";
    });
    const target = paras[Math.min(paras.length - 1, Math.floor(paras.length * at))];
    const text = v.state.doc.textBetween(target.pos + 1, target.pos + target.size - 1);
    const space = text.indexOf(" ", Math.floor(text.length / 2));
    const pos = target.pos + 1 + (space >= 0 ? space + 1 : Math.floor(text.length / 2));
    const info = blockInfo(pos);
    v.focus();
    const tr = v.state.tr.setSelection(TextSelection.create(v.state.doc, pos));
    v.dispatch(scroll ? tr.scrollIntoView() : tr);
    pending = { pos, before: v.state.doc };
    return { pos, ...info };
  },

  /** Takes the selection as it is now (after a key moved it) as the place typing must go. */
  here(): Placed & { start: number; end: number; domCaret: number | null } {
    const v = editorView();
    const pos = v.state.selection.from;
    pending = { pos, before: v.state.doc };
    return { pos, ...blockInfo(pos), start: Selection.atStart(v.state.doc).from, end: Selection.atEnd(v.state.doc).from, domCaret: browserCaret() };
  },

  /** How much the document has grown since select() or here(). */
  grown(): number {
    return pending ? editorView().state.doc.content.size - pending.before.content.size : 0;
  },

  /** The selection's head. */
  head(): number {
    return editorView().state.selection.head;
  },

  /** Takes the signature block off the end of the document, so that the document ends in text. */
  endInText(): number {
    const v = editorView();
    const doc = v.state.doc;
    const last = doc.lastChild;
    if (last?.type.name === "signature_block") v.dispatch(v.state.tr.delete(doc.content.size - last.nodeSize, doc.content.size));
    return v.state.doc.content.size;
  },

  /** Whether `word`, typed since select() or here(), is in the document exactly at that place, and nothing else changed. */
  verify(word: string): Landing {
    const v = editorView();
    if (!pending) throw new Error("no selection to check");
    const { pos, before } = pending;
    pending = null;
    const after = v.state.doc;
    const end = pos + word.length;
    const ok =
      after.content.size === before.content.size + word.length &&
      end <= after.content.size &&
      after.textBetween(pos, end) === word &&
      after.slice(0, pos).eq(before.slice(0, pos)) &&
      after.slice(end).eq(before.slice(pos));
    const landed = before.content.findDiffStart(after.content);
    const bench = (window as unknown as { bench: { roundTrip(): boolean } }).bench;
    return {
      ok,
      intended: pos,
      landed,
      blocksAway: landed === null ? 0 : textblockIndex(after, landed) - textblockIndex(before, pos),
      caret: v.state.selection.from,
      expectedCaret: end,
      domCaret: browserCaret(),
      intendedText: around(after, pos),
      landedText: landed === null ? "" : around(after, landed),
      sameAsReplica: bench.roundTrip(),
    };
  },
};

(window as unknown as { caret: typeof caret }).caret = caret;

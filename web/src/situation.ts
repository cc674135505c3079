// What the document and the cursor offer now, read from the editor and the page, and the verdicts of
// relevance applied to the toolbar and the native menu bar.
import type { EditorState } from "prosemirror-state";
import { changeAt, reviewKey, statusOf } from "./services/review";
import { docViewOf } from "./services/shown";
import { locksOf } from "./services/docview";
import { termAt, termKey } from "./services/term";
import { setDisabled, setTitle } from "./services/dom";
import { GOVERNED, greyed, relevance, whyOff, type Situation } from "./relevance";

/** The parts of the page the situation is read from. */
export interface SituationSource {
  state: EditorState | null;
  versions: number;
  fromWord: boolean;
  fromPdf: boolean;
  beside: boolean;
}

/** A change of the review state as far as the situation needs it. */

/** The innermost clause around the selection's start, footnotes skipped. */
function clauseAt(state: EditorState): { id: string; pos: number; end: number } | null {
  const $from = state.selection.$from;
  for (let d = $from.depth; d > 0; d--) {
    const node = $from.node(d);
    if (node.type.name === "clause") {
      const pos = $from.before(d);
      return { id: String(node.attrs.id ?? ""), pos, end: pos + node.nodeSize };
    }
  }
  return null;
}

/** The lock at the selection's start: the innermost locked clause holding it strictly inside. */
function lockAt(state: EditorState, locked: ReadonlySet<string>, broken: ReadonlySet<string>): Situation["lockHere"] {
  const $from = state.selection.$from;
  for (let d = $from.depth; d > 0; d--) {
    const node = $from.node(d);
    if (node.type.name !== "clause" || !locked.has(node.attrs.id)) continue;
    const pos = $from.before(d);
    if ($from.pos > pos && $from.pos < pos + node.nodeSize) return broken.has(node.attrs.id) ? "broken" : "intact";
  }
  return "none";
}

/** Whether the selection lies wholly inside one place of a defined term. */
function inTermPlace(state: EditorState): boolean {
  const { from, to } = state.selection;
  if (termAt(state, docViewOf(state)?.terms)) return true;
  return (termKey.getState(state)?.hits ?? []).some((p) => from >= p.from && to <= p.to);
}

/** The situation now. */
export function readSituation(src: SituationSource): Situation {
  const state = src.state;
  const review = state ? reviewKey.getState(state) : undefined;
  const accepted = (id: string) => !!review && statusOf(review, id) === "accepted";
  const changes = review?.changes ?? [];
  const open = changes.filter((c) => !c.id || !accepted(c.id));
  const view = state ? docViewOf(state) : null;
  const { locked, broken } = locksOf(view);
  let atChange = false;
  if (state && open.length) {
    atChange = changeAt(state) !== null;
    const current = (review as { current?: string } | undefined)?.current;
    if (!atChange && current && !accepted(current)) atChange = true;
  }
  return {
    versions: src.versions,
    baseline: !!review?.baseline,
    open: open.length,
    atChange,
    inClause: state ? clauseAt(state) !== null : false,
    locks: locked.size,
    lockHere: state ? lockAt(state, locked, broken) : "none",
    inTerm: state ? inTermPlace(state) : false,
    fromWord: src.fromWord,
    fromPdf: src.fromPdf,
    beside: src.beside,
  };
}

/** The host the verdicts are applied through. */
export interface RelevanceHost {
  /** Whether a core is connected (without one no verdict is applied). */
  core: boolean;
  nativeMenu: boolean;
  /** Whether the command cannot run with this transport. */
  unavailable(id: string): boolean;
  /** Sends the governed list and the greyed ones to the native menu bar. */
  menuEnabled(governed: string[], off: string[]): Promise<unknown>;
  /** Hides the groups and separators that hidden tools left (called only when a tool was hidden or shown). */
  tidy(): void;
}

/** Applies verdicts; remembers the greyed list last sent so the menu hears only of changes. */
export class RelevanceApplier {
  private sent: string | null = "";

  constructor(private readonly host: RelevanceHost) {}

  /** Whether the command is of use now (for the palette). */
  ofUse(id: string, s: Situation | null): boolean {
    return !this.host.core || !s || relevance(id, s) === "shown";
  }

  apply(root: ParentNode, s: Situation): void {
    if (!this.host.core) return;
    let moved = false;
    for (const b of root.querySelectorAll<HTMLElement>("[data-cmd]")) {
      const id = b.dataset.cmd!;
      if (!GOVERNED.includes(id)) continue;
      const verdict = relevance(id, s);
      const hide = verdict === "hidden" || this.host.unavailable(id);
      if (b.hidden !== hide) {
        b.hidden = hide;
        moved = true;
      }
      const off = verdict === "off";
      setDisabled(b as HTMLButtonElement, off);
      const base = b.dataset.baseTitle ?? b.dataset.about ?? b.title;
      const why = off ? whyOff(id, s) : "";
      const title = why ? `${base} (${why})` : base;
      if (title) setTitle(b, title);
    }
    if (moved) this.host.tidy();
    if (this.host.nativeMenu) {
      const off = greyed(s);
      const key = off.join(" ");
      if (key !== this.sent) {
        this.sent = key;
        this.host.menuEnabled([...GOVERNED], off).catch(() => {});
      }
    }
  }
}

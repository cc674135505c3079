// The comments plugin: each thread's passage carried through edits, drawn, and the threads around the
// cursor. When the binding replaces the whole document the passages are not drawn until placed again.
import { Plugin, PluginKey, type EditorState } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";
import { syncTypeOf } from "../model/replica";

export interface Passage {
  thread: string;
  from: number;
  to: number;
}
interface CommentsState {
  passages: Passage[];
  /** False after a whole-document synchronisation, until the passages are placed again. */
  placed: boolean;
}

export const commentsKey = new PluginKey<CommentsState>("ov-comments");

/** The comments plugin; a transaction with meta { passages } on its key places the passages. */
export function commentsPlugin(): Plugin<CommentsState> {
  return new Plugin<CommentsState>({
    key: commentsKey,
    state: {
      init: () => ({ passages: [], placed: true }),
      apply(tr, value) {
        const meta = tr.getMeta(commentsKey) as { passages?: Passage[] } | undefined;
        if (meta?.passages) return { passages: meta.passages, placed: true };
        if (!tr.docChanged) return value;
        if (syncTypeOf(tr)) return { ...value, placed: false };
        return {
          placed: value.placed,
          passages: value.passages.map((p) => ({ ...p, from: tr.mapping.map(p.from, 1), to: tr.mapping.map(p.to, -1) }))
            .filter((p) => p.from < p.to),
        };
      },
    },
    props: {
      decorations(state) {
        const s = commentsKey.getState(state);
        if (!s || !s.placed || !s.passages.length) return null;
        return DecorationSet.create(state.doc, s.passages.map((p) =>
          Decoration.inline(p.from, p.to, { class: "comment", "data-thread": p.thread })));
      },
    },
  });
}

/** The threads whose passages hold the cursor. */
export function threadsAtCursor(state: EditorState): string[] {
  const s = commentsKey.getState(state);
  if (!s?.placed) return [];
  const pos = state.selection.head;
  return s.passages.filter((p) => p.from <= pos && pos <= p.to).map((p) => p.thread);
}

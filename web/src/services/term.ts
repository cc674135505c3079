// The chosen-term plugin: the places of the defined term chosen in the terms panel, kept through edits.
import { Plugin, PluginKey } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

export interface TermPlace {
  from: number;
  to: number;
  /** "definition", "use" and the like; drawn as the class "term-" followed by it. */
  kind: string;
  current?: boolean;
}
interface TermState {
  places: (TermPlace & { text: string })[];
}

export const termKey = new PluginKey<TermState>("ov-term");

/** The chosen-term plugin; a transaction with meta { places } on its key replaces the places. */
export function termPlugin(): Plugin<TermState> {
  return new Plugin<TermState>({
    key: termKey,
    state: {
      init: () => ({ places: [] }),
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(termKey) as { places?: TermPlace[] } | undefined;
        if (meta?.places) {
          const size = state.doc.content.size;
          return {
            places: meta.places.filter((p) => p.from >= 0 && p.to <= size && p.from < p.to)
              .map((p) => ({ ...p, text: state.doc.textBetween(p.from, p.to) })),
          };
        }
        if (!tr.docChanged || !value.places.length) return value;
        const places: TermState["places"] = [];
        for (const p of value.places) {
          const from = tr.mapping.map(p.from, 1), to = tr.mapping.map(p.to, -1);
          // A place typed over (its text changed) is dropped.
          if (from < to && state.doc.textBetween(from, to) === p.text) places.push({ ...p, from, to });
        }
        return { places };
      },
    },
    props: {
      decorations(state) {
        const s = termKey.getState(state);
        if (!s?.places.length) return null;
        return DecorationSet.create(state.doc, s.places.map((p) =>
          Decoration.inline(p.from, p.to, { class: `term-hit term-${p.kind}${p.current ? " term-current" : ""}` })));
      },
    },
  });
}

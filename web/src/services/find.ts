// The find plugin: the search text, its options, the matches and the current one, drawn as decorations.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

export interface FindOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
}
export interface FindState {
  query: string;
  options: FindOptions;
  matches: { from: number; to: number }[];
  current: number;
}

export const findKey = new PluginKey<FindState>("ov-find");

function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** The places of the query in the document's text blocks, in document order. */
export function search(doc: PMNode, query: string, options: FindOptions): { from: number; to: number }[] {
  if (!query) return [];
  const re = new RegExp((options.wholeWord ? "\\b" : "") + escapeRe(query) + (options.wholeWord ? "\\b" : ""), options.caseSensitive ? "gu" : "giu");
  const out: { from: number; to: number }[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    // One character per inline node keeps offsets aligned with positions.
    let text = "";
    node.forEach((child) => {
      text += child.isText ? child.text : "\ufffc".repeat(child.nodeSize);
    });
    for (const m of text.matchAll(re)) {
      if (!m[0].length) continue;
      out.push({ from: pos + 1 + m.index!, to: pos + 1 + m.index! + m[0].length });
    }
    return true;
  });
  return out;
}

/** The find plugin; a transaction with meta { query?, options?, current? } on its key searches again. */
export function findPlugin(): Plugin<FindState> {
  return new Plugin<FindState>({
    key: findKey,
    state: {
      init: () => ({ query: "", options: {}, matches: [], current: -1 }),
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(findKey) as Partial<FindState> | undefined;
        if (!meta && !tr.docChanged) return value;
        const query = meta?.query ?? value.query;
        const options = meta?.options ?? value.options;
        const matches = search(state.doc, query, options);
        let current = meta?.current ?? value.current;
        if (current >= matches.length) current = matches.length - 1;
        if (current < 0 && matches.length) current = 0;
        return { query, options, matches, current };
      },
    },
    props: {
      decorations(state) {
        const s = findKey.getState(state);
        if (!s || !s.matches.length) return null;
        return DecorationSet.create(state.doc, s.matches.map((m, i) =>
          Decoration.inline(m.from, m.to, { class: i === s.current ? "find-hit find-current" : "find-hit" })));
      },
    },
  });
}

// Seeded random editing of an editor document, for the tests that keep a replica in step with the
// editor, and the form the layout stores such a document in.
import type { EditorState, Transaction } from "prosemirror-state";
import type { Node as PMNode, Schema } from "prosemirror-model";

/** The node without marks on anything but text: the layout keeps marks on text only. */
export function withoutAtomMarks(node: PMNode): PMNode {
  if (node.isText) return node;
  const content: PMNode[] = [];
  node.forEach((c) => content.push(withoutAtomMarks(c)));
  return node.type.create(node.attrs, content, node.isInline ? [] : node.marks);
}

/**
 * A seeded source of random edits: each call answers one transaction on `state` (typing, deleting,
 * marking, unmarking, splitting or joining at a random place) that changes a valid document, or null
 * when the drawn edit does not apply there.
 */
export function randomEdits(schema: Schema, seed: number): (state: EditorState) => Transaction | null {
  const rnd = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const marks = [schema.marks.strong.create(), schema.marks.em.create(), schema.marks.link.create({ href: "https://r.test" })];
  return (state) => {
    const size = state.doc.content.size;
    const a = 1 + rnd(Math.max(1, size - 1)), b = Math.min(size, a + rnd(6));
    const tr = state.tr;
    try {
      switch (rnd(6)) {
        case 0: tr.insertText(["x", "yz", "\u00e9", "\ud83d\ude00"][rnd(4)], a); break;
        case 1: tr.delete(a, b); break;
        case 2: tr.addMark(a, b, marks[rnd(3)]); break;
        case 3: tr.removeMark(a, b, marks[rnd(3)].type); break;
        case 4: tr.split(a); break;
        case 5: tr.join(a); break;
      }
      if (!tr.docChanged) return null;
      tr.doc.check();
    } catch {
      return null;
    }
    return tr;
  };
}

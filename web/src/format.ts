// Character formats, paragraph styles, typeface, size, colour and highlight.
import type { Attrs, MarkType, Node as PMNode } from "prosemirror-model";
import type { Command, EditorState } from "prosemirror-state";
import { toggleMark } from "prosemirror-commands";

export const FORMATS = ["strong", "em", "underline", "strike", "small_caps", "sup", "sub"] as const;
export type Format = (typeof FORMATS)[number];

export const FORMATTING_MARKS: ReadonlySet<string> = new Set(["strong", "em", "underline", "strike", "small_caps", "caps", "sup", "sub", "font", "highlight"]);

export const STYLES = ["body", "title", "subtitle", "party", "heading1", "heading2", "heading3", "quote", "signature"] as const;

export const TYPEFACES = [
  { family: "Liberation Serif", label: "Times New Roman", about: "Liberation Serif, with the metrics of Times New Roman" },
  { family: "Liberation Sans", label: "Arial", about: "Liberation Sans, with the metrics of Arial" },
  { family: "Carlito", label: "Calibri", about: "Carlito, with the metrics of Calibri" },
  { family: "Caladea", label: "Cambria", about: "Caladea, with the metrics of Cambria" },
  { family: "Libertinus Serif", label: "Libertinus Serif", about: "Libertinus Serif" },
] as const;

export const SIZES = [8, 9, 10, 10.5, 11, 12, 13, 14, 16, 18, 20, 24, 28] as const;

export const COLOURS = [
  { color: "#b3261e", label: "Red" },
  { color: "#1f4e9c", label: "Blue" },
  { color: "#1e6b34", label: "Green" },
  { color: "#6a3d9a", label: "Purple" },
  { color: "#5f6368", label: "Grey" },
] as const;

export const HIGHLIGHTS = [
  { color: "yellow", label: "Yellow", paint: "#fff1a6" },
  { color: "green", label: "Green", paint: "#c9f2c7" },
  { color: "blue", label: "Blue", paint: "#cfe3ff" },
  { color: "pink", label: "Pink", paint: "#ffd3dd" },
  { color: "grey", label: "Grey", paint: "#e3e3e6" },
] as const;

export interface FormatState {
  on: Set<Format>;
  allowed: Set<Format>;
  style: string | null;
}

export interface FontState {
  family: string | null;
  size_hpt: number | string | null;
  color: string | null;
  highlight: string | null;
  allowed: boolean;
}

export interface FontChange {
  family?: string | null;
  size_hpt?: number | null;
  color?: string | null;
}

/** The marks for what is typed next. */
function nextMarks(state: EditorState) {
  return state.storedMarks ?? state.selection.$from.marks();
}

/** Switches a format: a selection only partly carrying it gets it throughout. */
export function toggleFormat(format: Format): Command {
  return (state, dispatch) => {
    const type = state.schema.marks[format];
    if (!type) return false;
    return toggleMark(type, null, { removeWhenPresent: false })(state, dispatch);
  };
}

/** Removes the formatting marks; definitions, term references and links stay. */
export const clearFormatting: Command = (state, dispatch) => {
  const sel = state.selection;
  if (sel.empty) {
    const marks = nextMarks(state);
    if (!marks.some((m) => FORMATTING_MARKS.has(m.type.name))) return false;
    if (dispatch) dispatch(state.tr.setStoredMarks(marks.filter((m) => !FORMATTING_MARKS.has(m.type.name))));
    return true;
  }
  let any = false;
  for (const r of sel.ranges) {
    state.doc.nodesBetween(r.$from.pos, r.$to.pos, (node) => {
      if (node.isInline && node.marks.some((m) => FORMATTING_MARKS.has(m.type.name))) any = true;
      return !any;
    });
  }
  if (!any) return false;
  if (dispatch) {
    const tr = state.tr;
    for (const r of sel.ranges) {
      for (const name of FORMATTING_MARKS) {
        const t = state.schema.marks[name];
        if (t) tr.removeMark(r.$from.pos, r.$to.pos, t);
      }
    }
    dispatch(tr);
  }
  return true;
};

function inFootnote(state: EditorState, which: "from" | "to"): boolean {
  const $p = which === "from" ? state.selection.$from : state.selection.$to;
  for (let d = $p.depth; d > 0; d--) if ($p.node(d).type.name === "footnote") return true;
  return false;
}

/** The paragraphs a style or paragraph format applies to, with their positions. */
export function paragraphs(state: EditorState): { node: PMNode; pos: number }[] {
  if (inFootnote(state, "from") || inFootnote(state, "to")) return [];
  const out: { node: PMNode; pos: number }[] = [];
  const { from, to } = state.selection;
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name === "footnote") return false;
    if (node.type.name === "paragraph") {
      out.push({ node, pos });
      return false;
    }
    return true;
  });
  return out;
}

/** Sets the paragraph style of the paragraphs touched; their own formatting stays. */
export function setStyle(style: string): Command {
  return (state, dispatch) => {
    const ps = paragraphs(state);
    if (!ps.length) return false;
    const differ = ps.filter((p) => p.node.attrs.style !== style);
    if (differ.length && dispatch) {
      const tr = state.tr;
      for (const p of differ) tr.setNodeAttribute(p.pos, "style", style);
      dispatch(tr);
    }
    return true;
  };
}

/** The name people see for a style name. */
export function styleName(name: string): string {
  const m = /^heading(\d)$/.exec(name);
  if (m) return `Heading ${m[1]}`;
  return name ? name[0].toUpperCase() + name.slice(1).replace(/_/g, " ") : name;
}

/** The label of a family among the offered typefaces, else the family itself. */
export function typefaceName(family: string): string {
  return TYPEFACES.find((t) => t.family === family)?.label ?? family;
}

export function formatState(state: EditorState): FormatState {
  const on = new Set<Format>(), allowed = new Set<Format>();
  const sel = state.selection;
  for (const f of FORMATS) {
    const type = state.schema.marks[f];
    if (!type) continue;
    if (toggleMark(type)(state)) allowed.add(f);
    if (sel.empty) {
      if (type.isInSet(nextMarks(state))) on.add(f);
    } else {
      let texts = 0, all = true;
      state.doc.nodesBetween(sel.from, sel.to, (node) => {
        if (node.isText) {
          texts++;
          if (!type.isInSet(node.marks)) all = false;
        }
        return all;
      });
      if (texts > 0 && all) on.add(f);
    }
  }
  const ps = paragraphs(state);
  let style: string | null = null;
  if (ps.length) {
    const names = new Set(ps.map((p) => p.node.attrs.style as string));
    style = names.size === 1 ? [...names][0] : "";
  }
  return { on, allowed, style };
}

type Piece = { from: number; to: number; node: PMNode };

function pieces(state: EditorState, type: MarkType): Piece[] {
  const out: Piece[] = [];
  const start = state.selection.from;
  for (const r of state.selection.ranges) {
    const from = r.$from.pos, to = r.$to.pos;
    state.doc.nodesBetween(from, to, (node, pos, parent) => {
      // A footnote's text counts only when the selection starts inside it: a footnote marker is not text.
      if (node.type.name === "footnote" && !(start > pos && start < pos + node.nodeSize)) return false;
      if (node.isText && parent && parent.type.allowsMarkType(type)) {
        out.push({ from: Math.max(from, pos), to: Math.min(to, pos + node.nodeSize), node });
      }
      return true;
    });
  }
  return out;
}

function canCarryHere(state: EditorState, type: MarkType): boolean {
  const sel = state.selection;
  if (sel.empty) {
    const parent = sel.$from.parent;
    return parent.inlineContent && parent.type.allowsMarkType(type);
  }
  return pieces(state, type).length > 0;
}

function replaceMark(type: MarkType, attrsFor: (old: Attrs | null) => Attrs | null): Command {
  return (state, dispatch) => {
    if (!canCarryHere(state, type)) return false;
    if (!dispatch) return true;
    const tr = state.tr;
    if (state.selection.empty) {
      const marks = nextMarks(state);
      const old = type.isInSet(marks);
      let next = type.removeFromSet(marks);
      const attrs = attrsFor(old ? old.attrs : null);
      if (attrs) next = type.create(attrs).addToSet(next);
      dispatch(tr.setStoredMarks(next));
      return true;
    }
    for (const p of pieces(state, type)) {
      const old = type.isInSet(p.node.marks);
      tr.removeMark(p.from, p.to, type);
      const attrs = attrsFor(old ? old.attrs : null);
      if (attrs) tr.addMark(p.from, p.to, type.create(attrs));
    }
    dispatch(tr);
    return true;
  };
}

/** Changes typeface, size or colour; a piece whose three values end empty loses the font mark. */
export function setFont(change: FontChange): Command {
  return (state, dispatch) => {
    const type = state.schema.marks.font;
    return replaceMark(type, (old) => {
      const attrs = {
        family: old?.family ?? null,
        size_hpt: old?.size_hpt ?? null,
        color: old?.color ?? null,
      };
      for (const k of ["family", "size_hpt", "color"] as const) if (k in change) (attrs as Attrs as { [k: string]: unknown })[k] = change[k] ?? null;
      const empty = (v: unknown) => v === null || v === undefined || v === "";
      return empty(attrs.family) && empty(attrs.size_hpt) && empty(attrs.color) ? null : attrs;
    })(state, dispatch);
  };
}

/** Sets a highlight of the colour, or removes it with null. */
export function setHighlight(color: string | null): Command {
  return (state, dispatch) => replaceMark(state.schema.marks.highlight, () => (color === null ? null : { color }))(state, dispatch);
}

export function fontState(state: EditorState): FontState {
  const font = state.schema.marks.font, hl = state.schema.marks.highlight;
  const seen: { family: unknown[]; size_hpt: unknown[]; color: unknown[]; highlight: unknown[] } = { family: [], size_hpt: [], color: [], highlight: [] };
  let allowed = canCarryHere(state, font);
  const take = (marks: readonly import("prosemirror-model").Mark[]) => {
    const f = font.isInSet(marks), h = hl.isInSet(marks);
    seen.family.push(f?.attrs.family ?? null);
    seen.size_hpt.push(f?.attrs.size_hpt ?? null);
    seen.color.push(f?.attrs.color ?? null);
    seen.highlight.push(h?.attrs.color ?? null);
  };
  if (state.selection.empty) {
    if (allowed) take(nextMarks(state));
  } else {
    const ps = pieces(state, font);
    allowed = ps.length > 0;
    for (const p of ps) take(p.node.marks);
  }
  const one = (vals: unknown[]) => {
    if (!vals.length) return null;
    const distinct = new Set(vals);
    return distinct.size === 1 ? (vals[0] as never) : ("" as never);
  };
  return { family: one(seen.family), size_hpt: one(seen.size_hpt), color: one(seen.color), highlight: one(seen.highlight), allowed };
}
